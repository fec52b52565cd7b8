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
//
// Xlib's default error handler ends the process. Every entry point that
// talks to the server runs inside an ErrorTrap, which catches the errors
// of the UI's own connection (a parent that never existed or is gone) so
// that instantiation fails cleanly and a vanished window only closes the UI.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "control_mapping.h"
#include "knob_text.h"
#include "layout.h"
#include "ports.h"
#include "probe.h"
#include "render_worker.h"
#include "velmora_config.h"
#include "view.h"

using namespace VelmoraUi;

namespace {

// Drag distance, in logical pixels, that turns a knob through its range.
constexpr double kDragRange = 200.0;
constexpr float kFineFactor = 0.1f;
constexpr float kWheelStep = 0.05f;
constexpr float kKeyStep = 0.05f;
constexpr unsigned long kDoubleClickMs = 400;
constexpr int kDefaultRate = 48000;

struct Instance {
    Display* display = nullptr;
    Window window = 0;
    // On the usual 24-bit true-colour visuals the view is drawn into an image
    // in memory and put on the window whole; cairo's Xlib surface keeps
    // per-connection caches that outlive the connection. Other visuals fall
    // back to that surface.
    bool drawInMemory = false;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    cairo_surface_t* image = nullptr;
    cairo_surface_t* surface = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;
    Window parent = 0;
    bool broken = false; // the server refused a request: the window is gone

    double scale = 1.0;
    int width = 0, height = 0; // pixels
    Layout layout;

    Velmora::Controls controls;
    std::unique_ptr<RenderWorker> worker;
    std::shared_ptr<const DecayAnalysis> analysis;
    bool requestDue = true;
    bool dirty = true;

    bool pointerInside = false;
    int focused = -1; // the knob clicked last, which keys turn
    int dragKnob = -1;
    double dragAnchorY = 0.0;
    float dragAnchorValue = 0.0f;
    bool dragFine = false;
    int lastClickKnob = -1;
    Time lastClickTime = 0;

    unsigned analyses = 0, frames = 0;
    int clipped = 0;
};

// Installs a handler that records errors of one connection and passes the
// others on to whichever handler was there before; restores it when done.
// Only the host's GUI thread comes here.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : display(d)
    {
        outer = current;
        current = this;
        previous = XSetErrorHandler(Handler);
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(previous);
        current = outer;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server's answers; true when none was an error.
    bool Sync()
    {
        XSync(display, False);
        return !failed;
    }
    bool Failed() const { return failed; }

private:
    static int Handler(Display* d, XErrorEvent* e)
    {
        for (ErrorTrap* t = current; t; t = t->outer)
            if (t->display == d) {
                t->failed = true;
                return 0;
            }
        return current && current->previous ? current->previous(d, e) : 0;
    }

    static ErrorTrap* current;
    Display* display;
    ErrorTrap* outer = nullptr;
    XErrorHandler previous = nullptr;
    bool failed = false;
};

ErrorTrap* ErrorTrap::current = nullptr;

uint32_t PortOf(int knob) { return VelmoraPorts::Size + static_cast<uint32_t>(knob); }

void Touch(Instance* ui, int knob, bool grabbed)
{
    if (ui->touch && ui->touch->touch)
        ui->touch->touch(ui->touch->handle, PortOf(knob), grabbed);
}

// Sets a knob from the user's side and tells the host.
void SetKnob(Instance* ui, int knob, float value)
{
    if (!(value == value))
        return;
    value = value < VelmoraPorts::kControlMin   ? VelmoraPorts::kControlMin
            : value > VelmoraPorts::kControlMax ? VelmoraPorts::kControlMax
                                                : value;
    const float old = ControlOf(ui->controls, static_cast<Knob>(knob));
    if (old == value)
        return;
    SetControl(ui->controls, static_cast<Knob>(knob), value);
    ui->write(ui->controller, PortOf(knob), sizeof(float), 0, &value);
    ui->requestDue = true;
    ui->dirty = true;
}

// A single step (wheel, keys, double-click) is its own touch gesture.
void StepKnob(Instance* ui, int knob, float value)
{
    Touch(ui, knob, true);
    SetKnob(ui, knob, value);
    Touch(ui, knob, false);
}

int KnobAt(const Instance* ui, double x, double y)
{
    for (int k = 0; k < KnobCount; ++k)
        if (ui->layout.column[k].Contains(x, y))
            return k;
    return -1;
}

void Relayout(Instance* ui)
{
    ui->layout = ComputeLayout(ui->width, ui->height, ui->scale);
    if (ui->surface)
        cairo_xlib_surface_set_size(ui->surface, ui->width, ui->height);
    ui->dirty = true;
}

bool UpToDate(const Instance* ui)
{
    return ui->analysis && !ui->requestDue
           && SameSetting(ui->analysis->setting, SettingOfControls(ui->controls));
}

cairo_surface_t* Target(Instance* ui)
{
    if (!ui->drawInMemory)
        return ui->surface;
    if (ui->image
        && (cairo_image_surface_get_width(ui->image) != ui->width
            || cairo_image_surface_get_height(ui->image) != ui->height)) {
        cairo_surface_destroy(ui->image);
        ui->image = nullptr;
    }
    if (!ui->image)
        ui->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ui->width, ui->height);
    return ui->image;
}

void PutImage(Instance* ui)
{
    cairo_surface_flush(ui->image);
    XImage* xi = XCreateImage(ui->display, ui->visual, static_cast<unsigned>(ui->depth), ZPixmap, 0,
                              reinterpret_cast<char*>(cairo_image_surface_get_data(ui->image)),
                              static_cast<unsigned>(ui->width), static_cast<unsigned>(ui->height), 32,
                              cairo_image_surface_get_stride(ui->image));
    if (!xi)
        return;
    // cairo's pixels are 32-bit words in this machine's byte order.
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    xi->byte_order = first ? LSBFirst : MSBFirst;
    XPutImage(ui->display, ui->window, ui->gc, xi, 0, 0, 0, 0, static_cast<unsigned>(ui->width),
              static_cast<unsigned>(ui->height));
    xi->data = nullptr; // cairo's, not Xlib's to free
    XDestroyImage(xi);
}

void Draw(Instance* ui)
{
    cairo_surface_t* target = Target(ui);
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(target);
    // Drawn off-screen first, so a redraw never flickers.
    if (!ui->drawInMemory)
        cairo_push_group(cr);
    ViewState state;
    state.controls = ui->controls;
    state.display.analysis = ui->analysis.get();
    state.display.rendering = !UpToDate(ui);
    state.display.renderFailed = ui->worker->Failed();
    // The ring shows which knob keys would turn, while they would reach it.
    state.focused = ui->pointerInside ? ui->focused : -1;
    state.active = ui->dragKnob;
    ui->clipped = DrawView(cr, ui->layout, state);
    if (!ui->drawInMemory) {
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    if (ui->drawInMemory)
        PutImage(ui);
    else
        cairo_surface_flush(ui->surface);
    ++ui->frames;
    ui->dirty = false;
}

void OnButtonPress(Instance* ui, const XButtonEvent& e)
{
    const int k = KnobAt(ui, e.x, e.y);
    const bool fine = (e.state & ShiftMask) != 0;
    if (e.button == Button4 || e.button == Button5) {
        if (k < 0)
            return;
        const float step = (fine ? kWheelStep * kFineFactor : kWheelStep)
                           * (e.button == Button4 ? 1.0f : -1.0f);
        StepKnob(ui, k, ControlOf(ui->controls, static_cast<Knob>(k)) + step);
        return;
    }
    if (e.button != Button1 || k < 0)
        return;
    // The knob clicked is the one keys turn; the focus stays with the host.
    ui->focused = k;
    ui->dirty = true;
    if (k == ui->lastClickKnob && e.time - ui->lastClickTime < kDoubleClickMs) {
        ui->lastClickKnob = -1;
        StepKnob(ui, k, VelmoraPorts::kControlDefault);
        return;
    }
    ui->lastClickKnob = k;
    ui->lastClickTime = e.time;
    ui->dragKnob = k;
    ui->dragAnchorY = e.y;
    ui->dragAnchorValue = ControlOf(ui->controls, static_cast<Knob>(k));
    ui->dragFine = fine;
    Touch(ui, k, true);
}

void OnMotion(Instance* ui, const XMotionEvent& e)
{
    if (ui->dragKnob < 0)
        return;
    const bool fine = (e.state & ShiftMask) != 0;
    const Knob k = static_cast<Knob>(ui->dragKnob);
    if (fine != ui->dragFine) {
        // Pressing or releasing Shift mid-drag continues from where the knob is.
        ui->dragFine = fine;
        ui->dragAnchorY = e.y;
        ui->dragAnchorValue = ControlOf(ui->controls, k);
    }
    // A press that turned the knob does not count towards a double-click.
    ui->lastClickKnob = -1;
    const double perPixel = (VelmoraPorts::kControlMax - VelmoraPorts::kControlMin) / (kDragRange * ui->scale)
                            * (fine ? kFineFactor : 1.0);
    SetKnob(ui, k, static_cast<float>(ui->dragAnchorValue + (ui->dragAnchorY - e.y) * perPixel));
}

void OnButtonRelease(Instance* ui, const XButtonEvent& e)
{
    if (e.button != Button1 || ui->dragKnob < 0)
        return;
    Touch(ui, ui->dragKnob, false);
    ui->dragKnob = -1;
    ui->dirty = true;
}

// The keys the window uses once a knob has been clicked; no modifier but
// Shift, so the host's shortcuts pass.
bool UsesKey(const Instance* ui, const XKeyEvent& e, KeySym sym)
{
    if (ui->focused < 0 || (e.state & ~(ShiftMask | LockMask | Mod2Mask)) != 0)
        return false;
    switch (sym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_Escape:
    case XK_Up:
    case XK_Right:
    case XK_KP_Up:
    case XK_KP_Right:
    case XK_Down:
    case XK_Left:
    case XK_KP_Down:
    case XK_KP_Left:
    case XK_Page_Up:
    case XK_Page_Down:
    case XK_Home: return true;
    default: return false;
    }
}

// A key the window does not use goes to the parent as if the window were
// not there, so the host's shortcuts (Space, say) still work over it.
void PassKey(Instance* ui, XKeyEvent e)
{
    e.window = ui->parent;
    e.subwindow = None;
    e.send_event = True;
    Window child;
    XTranslateCoordinates(ui->display, ui->window, ui->parent, e.x, e.y, &e.x, &e.y, &child);
    XSendEvent(ui->display, ui->parent, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&e));
}

void OnKey(Instance* ui, XKeyEvent& e)
{
    const KeySym sym = XLookupKeysym(&e, 0);
    if (!UsesKey(ui, e, sym)) {
        PassKey(ui, e);
        return;
    }
    if (e.type != KeyPress)
        return;
    if (sym == XK_Escape) {
        ui->focused = -1;
        ui->dirty = true;
        return;
    }
    if (sym == XK_Tab || sym == XK_ISO_Left_Tab) {
        const bool back = (e.state & ShiftMask) != 0 || sym == XK_ISO_Left_Tab;
        ui->focused = (ui->focused + (back ? KnobCount - 1 : 1)) % KnobCount;
        ui->dirty = true;
        return;
    }
    const Knob k = static_cast<Knob>(ui->focused);
    const float v = ControlOf(ui->controls, k);
    const float step = (e.state & ShiftMask) ? kKeyStep * kFineFactor : kKeyStep;
    switch (sym) {
    case XK_Up:
    case XK_Right:
    case XK_KP_Up:
    case XK_KP_Right: StepKnob(ui, k, v + step); break;
    case XK_Down:
    case XK_Left:
    case XK_KP_Down:
    case XK_KP_Left: StepKnob(ui, k, v - step); break;
    case XK_Page_Up: StepKnob(ui, k, v + 0.25f); break;
    case XK_Page_Down: StepKnob(ui, k, v - 0.25f); break;
    default: StepKnob(ui, k, VelmoraPorts::kControlDefault); break;
    }
}

void Resized(Instance* ui, int width, int height)
{
    if (width == ui->width && height == ui->height)
        return;
    ui->width = width;
    ui->height = height;
    Relayout(ui);
}

void HandleEvent(Instance* ui, XEvent& e)
{
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0)
            ui->dirty = true;
        break;
    case ConfigureNotify:
        if (e.xconfigure.window == ui->window) {
            Resized(ui, e.xconfigure.width, e.xconfigure.height);
        } else if (e.xconfigure.window == ui->parent && e.xconfigure.width > 0 && e.xconfigure.height > 0
                   && (e.xconfigure.width != ui->width || e.xconfigure.height != ui->height)) {
            // The host resized its window: fill it.
            XResizeWindow(ui->display, ui->window, static_cast<unsigned>(e.xconfigure.width),
                          static_cast<unsigned>(e.xconfigure.height));
            Resized(ui, e.xconfigure.width, e.xconfigure.height);
        }
        break;
    case ButtonPress: OnButtonPress(ui, e.xbutton); break;
    case ButtonRelease: OnButtonRelease(ui, e.xbutton); break;
    case MotionNotify: {
        // Only the newest position matters.
        while (XCheckTypedWindowEvent(ui->display, ui->window, MotionNotify, &e)) {
        }
        OnMotion(ui, e.xmotion);
        break;
    }
    case KeyPress:
    case KeyRelease: OnKey(ui, e.xkey); break;
    case EnterNotify:
    case LeaveNotify:
        ui->pointerInside = e.type == EnterNotify;
        ui->dirty = true;
        break;
    default: break;
    }
}

// ---- LV2 UI callbacks (GUI thread) ----

void Cleanup(LV2UI_Handle handle);

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
    if (!write || !widget || !pluginUri || std::strcmp(pluginUri, VELMORA_URI) != 0)
        return nullptr;
    Window parent = 0;
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    Instance* ui = new (std::nothrow) Instance;
    if (!ui)
        return nullptr;
    for (int i = 0; features && features[i]; ++i) {
        const char* uri = features[i]->URI;
        void* data = features[i]->data;
        if (!std::strcmp(uri, LV2_UI__parent))
            parent = static_cast<Window>(reinterpret_cast<uintptr_t>(data));
        else if (!std::strcmp(uri, LV2_UI__touch))
            ui->touch = static_cast<const LV2UI_Touch*>(data);
        else if (!std::strcmp(uri, LV2_URID__map))
            map = static_cast<const LV2_URID_Map*>(data);
        else if (!std::strcmp(uri, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>(data);
    }
    int rate = kDefaultRate;
    if (map && options) {
        const LV2_URID scaleKey = map->map(map->handle, LV2_UI__scaleFactor);
        const LV2_URID rateKey = map->map(map->handle, LV2_PARAMETERS__sampleRate);
        const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
        const LV2_URID doubleType = map->map(map->handle, LV2_ATOM__Double);
        for (const LV2_Options_Option* o = options; o->key; ++o) {
            double v = 0.0;
            if (o->type == floatType && o->size == sizeof(float) && o->value)
                v = *static_cast<const float*>(o->value);
            else if (o->type == doubleType && o->size == sizeof(double) && o->value)
                v = *static_cast<const double*>(o->value);
            else
                continue;
            if (o->key == scaleKey && v >= 0.5 && v <= 8.0)
                ui->scale = v;
            else if (o->key == rateKey && v >= 8000.0 && v <= 384000.0)
                rate = static_cast<int>(v);
        }
    }
    if (!parent) {
        delete ui;
        return nullptr;
    }
    ui->parent = parent;
    ui->write = write;
    ui->controller = controller;

    ui->display = XOpenDisplay(nullptr);
    if (!ui->display) {
        delete ui;
        return nullptr;
    }
    try {
        ui->worker.reset(new RenderWorker(rate));
    } catch (...) {
        XCloseDisplay(ui->display);
        delete ui;
        return nullptr;
    }

    ErrorTrap trap(ui->display);
    ui->width = static_cast<int>(std::lround(kDefaultWidth * ui->scale));
    ui->height = static_cast<int>(std::lround(kDefaultHeight * ui->scale));
    const int screen = DefaultScreen(ui->display);
    Visual* visual = DefaultVisual(ui->display, screen);
    XSetWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof attrs);
    attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
                       | PointerMotionMask | KeyPressMask | KeyReleaseMask | EnterWindowMask
                       | LeaveWindowMask;
    // The background the view paints, so a resize does not flash white.
    attrs.background_pixel = visual->c_class == TrueColor ? 0x1d2025 : BlackPixel(ui->display, screen);
    // Hosts' parents may have another visual (GTK's are often 32-bit ARGB):
    // colormap and border must then be given, not copied from the parent.
    attrs.border_pixel = 0;
    attrs.colormap = DefaultColormap(ui->display, screen);
    ui->window = XCreateWindow(ui->display, parent, 0, 0, ui->width, ui->height, 0,
                               DefaultDepth(ui->display, screen), InputOutput, visual,
                               CWEventMask | CWBackPixel | CWBorderPixel | CWColormap, &attrs);
    XStoreName(ui->display, ui->window, "velmora-ui");
    // How hosts learn the window's sizes: the preferred one (base), the
    // smallest that holds every text, and any size in between or above.
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        hints->flags = PMinSize | PBaseSize | PResizeInc;
        hints->min_width = static_cast<int>(std::lround(kMinWidth * ui->scale));
        hints->min_height = static_cast<int>(std::lround(kMinHeight * ui->scale));
        hints->base_width = ui->width;
        hints->base_height = ui->height;
        hints->width_inc = 1;
        hints->height_inc = 1;
        XSetWMNormalHints(ui->display, ui->window, hints);
        XFree(hints);
    }
    // The parent's size changes, so the window can follow them.
    XSelectInput(ui->display, parent, StructureNotifyMask);
    ui->visual = visual;
    ui->depth = DefaultDepth(ui->display, screen);
    ui->drawInMemory = visual->c_class == TrueColor && (ui->depth == 24 || ui->depth == 32)
                       && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
                       && visual->blue_mask == 0xff;
    ui->gc = XCreateGC(ui->display, ui->window, 0, nullptr);
    if (!ui->drawInMemory)
        ui->surface = cairo_xlib_surface_create(ui->display, ui->window, visual, ui->width, ui->height);
    Relayout(ui);
    XMapRaised(ui->display, ui->window);
    // The host looks at the window as soon as this returns, through its own
    // connection: the window must exist on the server by then.
    XWindowAttributes created;
    if (!trap.Sync() || !XGetWindowAttributes(ui->display, ui->window, &created) || !trap.Sync()) {
        // The server refused the window (a parent that does not exist, say).
        ui->broken = true;
        Cleanup(ui);
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window));
    return ui;
}

void Cleanup(LV2UI_Handle handle)
{
    Instance* ui = static_cast<Instance*>(handle);
    if (!ui)
        return;
    // Stops a render in progress and joins the thread.
    ui->worker.reset();
    if (ui->surface) {
        // cairo keeps per-display state in the surface's device; finishing
        // it releases that before the connection closes, or every open
        // would leave a copy behind.
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(ui->surface));
        cairo_surface_destroy(ui->surface);
        if (device) {
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
    }
    if (ui->image)
        cairo_surface_destroy(ui->image);
    if (ui->display) {
        {
            ErrorTrap trap(ui->display);
            if (ui->gc)
                XFreeGC(ui->display, ui->gc);
            XEvent e;
            // The host may have destroyed its window, and ours with it, already.
            trap.Sync();
            if (ui->window && !XCheckTypedWindowEvent(ui->display, ui->window, DestroyNotify, &e))
                XDestroyWindow(ui->display, ui->window);
            if (!ui->broken)
                XSelectInput(ui->display, ui->parent, NoEventMask);
            trap.Sync();
        }
        XCloseDisplay(ui->display);
    }
    delete ui;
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

int Idle(LV2UI_Handle handle)
{
    Instance* ui = static_cast<Instance*>(handle);
    if (ui->broken)
        return 1;
    ErrorTrap trap(ui->display);
    while (XPending(ui->display)) {
        XEvent e;
        XNextEvent(ui->display, &e);
        HandleEvent(ui, e);
    }
    if (ui->requestDue) {
        ui->worker->Request(SettingOfControls(ui->controls));
        ui->requestDue = false;
        ui->dirty = true;
    }
    if (std::shared_ptr<const DecayAnalysis> a = ui->worker->Take()) {
        ui->analysis = std::move(a);
        ++ui->analyses;
        ui->dirty = true;
    }
    if (ui->dirty && !trap.Failed())
        Draw(ui);
    XFlush(ui->display);
    if (trap.Failed()) {
        // Our window or the parent is gone: ask the host to close the UI.
        ui->broken = true;
        return 1;
    }
    return 0;
}

unsigned ProbeAnalyses(LV2UI_Handle h) { return static_cast<Instance*>(h)->analyses; }
unsigned ProbeFrames(LV2UI_Handle h) { return static_cast<Instance*>(h)->frames; }
int ProbeClipped(LV2UI_Handle h) { return static_cast<Instance*>(h)->clipped; }
bool ProbeUpToDate(LV2UI_Handle h) { return UpToDate(static_cast<Instance*>(h)); }
void ProbeGeometry(LV2UI_Handle h, int* w, int* hgt, double* scale)
{
    const Instance* ui = static_cast<Instance*>(h);
    *w = ui->width;
    *hgt = ui->height;
    *scale = ui->scale;
}

const void* ExtensionData(const char* uri)
{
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

const LV2UI_Descriptor kDescriptor = {VELMORA_UI_URI, Instantiate, Cleanup, PortEvent, ExtensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
