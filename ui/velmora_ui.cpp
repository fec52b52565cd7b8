// The plug-in's window: an LV2 X11 UI drawn with cairo on its own Xlib
// connection, embedded by the host in the parent window it passes.
//
// Threads: every callback here runs on the host's GUI thread. The X
// connection is used only there; impulse responses are rendered by the
// RenderWorker's thread, which never touches X. idle() only drains pending
// X events, picks up a finished analysis without waiting and redraws.
//
// The keyboard stays with the host: the window never takes the focus. Keys
// reach it only while the pointer is over it (X sends them to the window
// under the pointer inside the focused top-level); those it does not use,
// and all of them until a knob has been clicked, go on to the parent.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <lv2/ui/ui.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "control_mapping.h"
#include "knob_input.h"
#include "knob_text.h"
#include "layout.h"
#include "ports.h"
#include "probe.h"
#include "render_worker.h"
#include "studio_ui.h"
#include "ui_instance.h"
#include "velmora_config.h"
#include "view.h"
#include "x11_window.h"

using namespace VelmoraUi;

namespace {

struct Instance : UiInstance, KnobInput::Knobs {
    RenderSetting Setting() const override { return SettingOfControls(controls); }
    void Relayout() override;
    void HandleEvent(XEvent& e) override;
    int Paint(cairo_t* cr) override;

    KnobInput input{*this};

    Layout layout;

    Velmora::Controls controls;

    static uint32_t PortOf(int knob) { return VelmoraPorts::Size + static_cast<uint32_t>(knob); }

    // Sets a knob from the user's side and tells the host.
    void SetKnob(int knob, float value)
    {
        if (!(value == value))
            return;
        value = value < VelmoraPorts::kControlMin   ? VelmoraPorts::kControlMin
                : value > VelmoraPorts::kControlMax ? VelmoraPorts::kControlMax
                                                    : value;
        const float old = ControlOf(controls, static_cast<Knob>(knob));
        if (old == value)
            return;
        SetControl(controls, static_cast<Knob>(knob), value);
        WritePort(PortOf(knob), value);
        requestDue = true;
        dirty = true;
    }

    // The knobs' travel is their 0..2 setting.
    int Count() const override { return KnobCount; }
    int At(double x, double y) const override
    {
        for (int k = 0; k < KnobCount; ++k)
            if (layout.column[k].Contains(x, y))
                return k;
        return -1;
    }
    double Travel(int k) const override
    {
        return ControlOf(controls, static_cast<Knob>(k)) / VelmoraPorts::kControlMax;
    }
    void SetTravel(int k, double travel) override
    {
        SetKnob(k, static_cast<float>(travel * static_cast<double>(VelmoraPorts::kControlMax)));
    }
    void Nudge(int k, double share) override
    {
        SetKnob(k, ControlOf(controls, static_cast<Knob>(k))
                       + static_cast<float>(share * static_cast<double>(VelmoraPorts::kControlMax)));
    }
    void Reset(int k) override { SetKnob(k, VelmoraPorts::kControlDefault); }
    void Touch(int k, bool grabbed) override { TouchPort(PortOf(k), grabbed); }
};

void Instance::Relayout()
{
    layout = ComputeLayout(win.width, win.height, win.scale);
    dirty = true;
}

int Instance::Paint(cairo_t* cr)
{
    ViewState state;
    state.controls = controls;
    state.display.analysis = analysis.get();
    state.display.rendering = !UpToDate();
    state.display.renderFailed = worker->Failed();
    // The ring shows which knob keys would turn, while they would reach it.
    state.focused = pointerInside ? input.focused : -1;
    state.active = input.active;
    return DrawView(cr, layout, state);
}

void OnKey(Instance* ui, XKeyEvent& e)
{
    const KeySym sym = XLookupKeysym(&e, 0);
    if (!ui->input.UsesKey(e, sym)) {
        ui->win.PassKey(e);
        return;
    }
    if (e.type == KeyPress)
        ui->input.Key(e, sym);
}

void Instance::HandleEvent(XEvent& e)
{
    switch (e.type) {
    case ButtonPress: input.Press(e.xbutton, win.scale); break;
    case ButtonRelease: input.Release(e.xbutton); break;
    case MotionNotify: {
        // Only the newest position matters.
        while (XCheckTypedWindowEvent(win.display, win.window, MotionNotify, &e)) {
        }
        input.Motion(e.xmotion, win.scale);
        break;
    }
    case KeyPress:
    case KeyRelease: OnKey(this, e.xkey); break;
    case EnterNotify:
    case LeaveNotify:
        pointerInside = e.type == EnterNotify;
        dirty = true;
        break;
    default: break;
    }
    if (input.dirty) {
        input.dirty = false;
        dirty = true;
    }
}

// ---- LV2 UI callbacks (GUI thread) ----

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
    if (!pluginUri || std::strcmp(pluginUri, VELMORA_URI) != 0)
        return nullptr;
    Instance* ui = new (std::nothrow) Instance;
    return OpenInstance(ui, write, controller, widget, features,
                        {"velmora-ui", kDefaultWidth, kDefaultHeight, kMinWidth, kMinHeight});
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    Instance* ui = static_cast<Instance*>(handle);
    if (!ui || format != 0 || size != sizeof(float) || !buffer)
        return;
    if (port < VelmoraPorts::Size || port > VelmoraPorts::Mix)
        return;
    float v;
    std::memcpy(&v, buffer, sizeof v);
    if (!std::isfinite(v))
        return;
    const Knob k = static_cast<Knob>(port - VelmoraPorts::Size);
    if (ControlOf(ui->controls, k) == v)
        return;
    SetControl(ui->controls, k, v);
    ui->requestDue = true;
    ui->dirty = true;
}

const LV2UI_Descriptor kDescriptor = {VELMORA_UI_URI, Instantiate, CleanupInstance, PortEvent,
                                      InstanceExtensionData};

} // namespace

// Both windows live in this library: Velmora's first, then Studio's.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    switch (index) {
    case 0: return &kDescriptor;
    case 1: return &VelmoraUi::StudioUiDescriptor();
    default: return nullptr;
    }
}
