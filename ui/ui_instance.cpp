/*
 * Runs a plug-in window from opening to cleanup, leaving settings, layout, input and painting to
 * the derived class. OpenInstance wires up the host's callbacks, then the render worker, then the
 * window. After that the host's repeated idle calls do the work: events change the controls and
 * raise flags, and the flags lead to one render request and one redraw per call at most.
 */
#include "ui_instance.h"

#include <cstring>
#include <new>

#include "probe.h"

namespace VelmoraUi {

UiInstance::~UiInstance()
{
    // Stops a render in progress and joins the thread before the window goes.
    worker.reset();
    win.Destroy();
}

bool UiInstance::UpToDate() const
{
    // A change not yet handed over shows in requestDue; one still being rendered shows as an
    // analysis whose setting differs from the controls.
    return analysis && !requestDue && SameSetting(analysis->setting, Setting());
}

void UiInstance::Draw()
{
    win.Draw([&](cairo_t* cr) { clipped = Paint(cr); });
    ++frames;
    dirty = false;
}

int UiInstance::Idle()
{
    if (win.broken)
        return 1;
    // Xlib's default error handler ends the process, so errors are caught here for as long as this
    // call talks to the server.
    ErrorTrap trap(win.display);
    while (XPending(win.display)) {
        XEvent e;
        XNextEvent(win.display, &e);
        bool resized = false;
        if (!win.HandleStructure(e, &dirty, &resized))
            HandleEvent(e);
        else if (resized)
            Relayout();
    }
    // Asked for after the queue is empty, so ten knob moves in one call cost one request, for the
    // last value. The redraw brings up the rendering notice.
    if (requestDue) {
        worker->Request(Setting());
        requestDue = false;
        dirty = true;
    }
    if (std::shared_ptr<const DecayAnalysis> a = worker->Take()) {
        analysis = std::move(a);
        ++analyses;
        dirty = true;
    }
    if (dirty && !trap.Failed())
        Draw();
    XFlush(win.display);
    if (trap.Failed()) {
        // Our window or the parent is gone: ask the host to close the UI.
        win.broken = true;
        return 1;
    }
    return 0;
}

LV2UI_Handle OpenInstance(UiInstance* ui, LV2UI_Write_Function write, LV2UI_Controller controller,
                          LV2UI_Widget* widget, const LV2_Feature* const* features, const WindowSizes& sizes)
{
    HostFeatures host;
    if (!ui || !write || !widget || !ReadHostFeatures(features, &host)) {
        delete ui;
        return nullptr;
    }
    ui->write = write;
    ui->controller = controller;
    ui->touch = host.touch;
    // The caller is reached through a C interface, which an exception must not cross.
    try {
        ui->worker.reset(new RenderWorker(host.rate));
    } catch (...) {
        delete ui;
        return nullptr;
    }
    if (!ui->win.Create(host.parent, host.scale, sizes)) {
        delete ui;
        return nullptr;
    }
    // Needs the size and scale that Create has just settled.
    ui->Relayout();
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->win.window));
    return ui;
}

namespace {

// The handle was made from a UiInstance pointer, so it is cast back to that same type.
UiInstance* Of(LV2UI_Handle h) { return static_cast<UiInstance*>(h); }

int Idle(LV2UI_Handle h) { return Of(h)->Idle(); }
unsigned ProbeAnalyses(LV2UI_Handle h) { return Of(h)->analyses; }
unsigned ProbeFrames(LV2UI_Handle h) { return Of(h)->frames; }
int ProbeClipped(LV2UI_Handle h) { return Of(h)->clipped; }
bool ProbeUpToDate(LV2UI_Handle h) { return Of(h)->UpToDate(); }
void ProbeGeometry(LV2UI_Handle h, int* w, int* hgt, double* scale)
{
    const UiInstance* ui = Of(h);
    *w = ui->win.width;
    *hgt = ui->win.height;
    *scale = ui->win.scale;
}

} // namespace

void CleanupInstance(LV2UI_Handle handle) { delete Of(handle); }

const void* InstanceExtensionData(const char* uri)
{
    // Static, because the host goes on using the returned pointer after this call.
    static const LV2UI_Idle_Interface idle = {Idle};
    static const VelmoraUiProbe probe = {ProbeAnalyses, ProbeFrames, ProbeClipped, ProbeUpToDate,
                                         ProbeGeometry};
    if (!uri)
        return nullptr;
    if (!std::strcmp(uri, LV2_UI__idleInterface))
        return &idle;
    if (!std::strcmp(uri, VELMORA_UI_PROBE_URI))
        return &probe;
    return nullptr;
}

} // namespace VelmoraUi
