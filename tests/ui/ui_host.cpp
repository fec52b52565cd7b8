/*
 * Plays the host for an LV2 plugin window: it loads the UI library, opens the UI in a parent
 * window of its own, and drives it with port events and XTest input. The constructor prepares the
 * display, the parent and the descriptor; OpenWith then creates the UI and fetches the idle and
 * probe interfaces that the waiting and layout calls need, so it must succeed first. PumpUntil
 * gives the UI its idle calls, so input is sent first and its effect looked for after a pump. What
 * the UI sends back collects in writes and touches, and Grab reads what it has drawn.
 */
#include "ui_host.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <dirent.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Gives a URI its position in the list plus one, since 0 is not a valid URID: the first gets 1,
// the second 2. A known URI gets the same number again, as the list belongs to the host and is not
// cleared between openings.
LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
{
    auto* uris = static_cast<std::vector<std::string>*>(handle);
    for (size_t i = 0; i < uris->size(); ++i)
        if ((*uris)[i] == uri)
            return static_cast<LV2_URID>(i + 1);
    uris->push_back(uri);
    return static_cast<LV2_URID>(uris->size());
}

// The UI's way to change a port. Format 0 with the size of a float is a plain control value;
// anything else is left out of the list.
void Write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    auto* host = static_cast<UiHost*>(controller);
    if (format == 0 && size == sizeof(float)) {
        float v;
        std::memcpy(&v, buffer, sizeof v);
        host->writes.push_back({port, v});
    }
}

void Touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
{
    static_cast<UiHost*>(handle)->touches.push_back({port, grabbed});
}

} // namespace

// Linux lists each thread of the process as an entry in this directory; the names starting with a
// dot are the directory itself and its parent. The result is 0 if it cannot be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Reports no failure itself: without a display, library or descriptor it stops early, and OpenWith
// then returns false with a reason.
UiHost::UiHost(uint32_t index, const char* plugin) : pluginUri(plugin)
{
    // A busy shared machine has been seen refusing a connection now and
    // then; a few tries over some seconds tell that from no server at all.
    for (int attempt = 0; attempt < 100 && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!display)
        return;
    const int screen = DefaultScreen(display);
    parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, VelmoraUi::kDefaultWidth,
                                 VelmoraUi::kDefaultHeight, 0, 0, 0);
    // Keys the window passes on arrive here.
    XSelectInput(display, parent, KeyPressMask | KeyReleaseMask);
    XMapRaised(display, parent);
    XSync(display, False);
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a test; RTLD_LOCAL keeps
    // the library's symbols out of the test program's own lookup.
    library = dlopen(VELMORA_UI_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2ui_descriptor"));
    descriptor = entry ? entry(index) : nullptr;
}

// The order matters: Close runs cleanup code that lives in the library, so it comes before
// dlclose, and the parent window goes before its display connection.
UiHost::~UiHost()
{
    Close();
    if (library)
        dlclose(library);
    if (display) {
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
    }
}

// Opens the UI with the features a host offers, less the one named by omitFeature; null offers the
// full set. A scale of 0 or less leaves out the scale option. On failure error, if given, holds
// the reason.
bool UiHost::OpenWith(double scale, const char* omitFeature, const char* pluginUri, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    if (!display)
        return fail("no X display");
    if (!descriptor)
        return fail(dlerror() ? dlerror() : "no UI descriptor");
    writes.clear();
    touches.clear();
    // The UI receives pointers to the map, the options and the touch feature; being static, they
    // stay valid after this call returns.
    static LV2_URID_Map map;
    map = {&uris, Map};
    static float scaleValue;
    static float rateValue = 48000.0f;
    scaleValue = static_cast<float>(scale);
    const LV2_URID floatType = Map(&uris, LV2_ATOM__Float);
    static LV2_Options_Option options[3];
    options[0] = {LV2_OPTIONS_INSTANCE, 0,         Map(&uris, LV2_UI__scaleFactor),
                  sizeof(float),        floatType, &scaleValue};
    options[1] = {LV2_OPTIONS_INSTANCE, 0,         Map(&uris, LV2_PARAMETERS__sampleRate),
                  sizeof(float),        floatType, &rateValue};
    // An entry of zeros ends the list.
    options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    // Moves the sample rate to the front and the end mark after it, so the scale is not offered at
    // all.
    if (scale <= 0.0)
        options[0] = options[1], options[1] = options[2];
    static LV2UI_Touch touch;
    touch = {this, Touch};
    const Window parentId = parentOverride ? parentOverride : parent;
    // LV2 passes the parent's window id as the data pointer itself, not as a pointer to it.
    const LV2_Feature parentFeature = {LV2_UI__parent,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(parentId))};
    const LV2_Feature mapFeature = {LV2_URID__map, &map};
    const LV2_Feature optionsFeature = {LV2_OPTIONS__options, options};
    const LV2_Feature touchFeature = {LV2_UI__touch, &touch};
    const LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};
    const LV2_Feature* all[] = {&parentFeature, &mapFeature, &optionsFeature, &touchFeature, &idleFeature};
    std::vector<const LV2_Feature*> features;
    for (const LV2_Feature* f : all)
        if (!omitFeature || std::strcmp(f->URI, omitFeature) != 0)
            features.push_back(f);
    // The feature list ends with a null pointer.
    features.push_back(nullptr);
    LV2UI_Widget widget = nullptr;
    // Passing this as the controller is what lets Write find the host again.
    ui = descriptor->instantiate(descriptor, pluginUri, VELMORA_BUNDLE_PATH, Write, this, &widget,
                                 features.data());
    if (!ui)
        return fail("instantiate returned null");
    window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    probe = static_cast<const VelmoraUiProbe*>(descriptor->extension_data(VELMORA_UI_PROBE_URI));
    // Pumping needs the first and waiting needs the second, so a UI without them is closed again.
    if (!idle || !probe) {
        Close();
        return fail("no idle interface or probe");
    }
    // What the window asks for, as a host (or its toolkit) reads it.
    XSizeHints hints;
    long supplied = 0;
    // Zeroed first, so a size the window does not ask for reads as 0 and not as one from an
    // earlier opening.
    requestedWidth = requestedHeight = minWidth = minHeight = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied)) {
        if (hints.flags & PBaseSize)
            requestedWidth = hints.base_width, requestedHeight = hints.base_height;
        if (hints.flags & PMinSize)
            minWidth = hints.min_width, minHeight = hints.min_height;
    }
    // A host sizes its window to what the UI asks for.
    if (requestedWidth > 0 && requestedHeight > 0)
        XResizeWindow(display, parent, requestedWidth, requestedHeight);
    XSync(display, False);
    return true;
}

// Can be called again, or with nothing open, because ui is null after the first time.
void UiHost::Close()
{
    if (ui)
        descriptor->cleanup(ui);
    ui = nullptr;
    window = 0;
}

// Gives the UI an idle call before each test of the condition, so done is checked at least once,
// even with no time allowed. Returns false when the time runs out.
bool UiHost::PumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        if (ui)
            idle->idle(ui);
        XSync(display, False);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        // About the rate at which hosts call idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Asks for a frame drawn after this call, so a display that was up to date before a change is not
// taken for the result of it.
bool UiHost::WaitUpToDate(double seconds)
{
    const unsigned before = probe->frames(ui);
    return PumpUntil([&] { return probe->up_to_date(ui) && probe->frames(ui) > before; }, seconds);
}

void UiHost::PortEvent(uint32_t port, float value)
{
    descriptor->port_event(ui, port, sizeof(float), 0, &value);
}

// Passes size, format and buffer on as they are, for events that do not follow the rules.
void UiHost::PortEventRaw(uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    descriptor->port_event(ui, port, size, format, buffer);
}

bool UiHost::Resize(int width, int height)
{
    // The window follows its parent.
    const unsigned before = probe->frames(ui);
    // The frame count is taken before this request, so that a frame drawn in answer to it counts
    // as new.
    XResizeWindow(display, parent, width, height);
    XSync(display, False);
    return PumpUntil(
        [&] {
            int w = 0, h = 0;
            double scale = 1.0;
            probe->geometry(ui, &w, &h, &scale);
            return w == width && h == height && probe->frames(ui) > before;
        },
        30.0);
}

// Takes the waiting key events off the parent's queue and counts the presses, so each call tells
// what came since the last one. Releases are removed without being counted.
int UiHost::KeysAtParent()
{
    int keys = 0;
    XEvent e;
    XSync(display, False);
    while (XCheckWindowEvent(display, parent, KeyPressMask | KeyReleaseMask, &e))
        keys += e.type == KeyPress ? 1 : 0;
    return keys;
}

VelmoraUi::Layout UiHost::CurrentLayout() const
{
    int w = 0, h = 0;
    double scale = 1.0;
    probe->geometry(ui, &w, &h, &scale);
    return VelmoraUi::ComputeLayout(w, h, scale);
}

// Computes the layout from the size and scale the UI itself reports, so clicks land where its
// controls are, also after a resize.
VelmoraUi::StudioLayout UiHost::CurrentStudioLayout() const
{
    int w = 0, h = 0;
    double scale = 1.0;
    probe->geometry(ui, &w, &h, &scale);
    return VelmoraUi::ComputeStudioLayout(w, h, scale);
}

// Reads the pixels row by row, with the top byte cleared so that colours compare equal. The
// rectangle is cut to whole pixels and must lie inside the window, as X answers one that does not
// with an error.
std::vector<uint32_t> UiHost::Grab(const VelmoraUi::Rect& r) const
{
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display, window, static_cast<int>(r.x), static_cast<int>(r.y),
                              static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return pixels;
}

bool UiHost::SavePng(const std::string& path) const
{
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs))
        return false;
    const VelmoraUi::Rect all{0, 0, static_cast<double>(attrs.width), static_cast<double>(attrs.height)};
    const std::vector<uint32_t> pixels = Grab(all);
    // Grab returns an empty list when it gets no image; this stops before the rows are indexed.
    if (pixels.size() != static_cast<size_t>(attrs.width) * attrs.height)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so they are copied one by one, each to its own stride.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < attrs.height; ++y)
        std::memcpy(data + y * stride, &pixels[static_cast<size_t>(y) * attrs.width],
                    static_cast<size_t>(attrs.width) * 4);
    // Cairo has to be told that its pixels were written directly.
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Two rounds of one idle call and one sync each, so events caused by the first round can be
// handled in the second.
void UiHost::Pump()
{
    PumpUntil([] { return true; });
    PumpUntil([] { return true; });
}

// Moves in five equal steps with a pump after each, so the UI sees a drag and not one jump: with
// dy 50 the pointer goes up 10 pixels at a time. Shift goes down before the button and up after
// it, so it covers the whole drag.
void UiHost::Drag(double x, double y, double dy, bool fine)
{
    MoveTo(x, y);
    if (fine)
        Key(XK_Shift_L, true);
    Button(1, true);
    Pump();
    for (int i = 1; i <= 5; ++i) {
        MoveTo(x, y - dy * i / 5);
        Pump();
    }
    Button(1, false);
    if (fine)
        Key(XK_Shift_L, false);
    Pump();
}

void UiHost::MoveTo(double x, double y)
{
    int rx = 0, ry = 0;
    Window child;
    // XTest moves the pointer in screen coordinates, so the point in the window is translated
    // first.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(x),
                          static_cast<int>(y), &rx, &ry, &child);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
}

void UiHost::Button(unsigned button, bool press)
{
    XTestFakeButtonEvent(display, button, press, 0);
    XSync(display, False);
}

// Sends the physical key that carries the keysym; a Shift it might need has to be pressed
// separately.
void UiHost::Key(unsigned long keysym, bool press)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press, 0);
    XSync(display, False);
}
