/*
 * Reads what a host hands over, opens a window inside the host's own and puts cairo frames on it.
 * ReadHostFeatures yields the parent and scale that Create takes. Create picks one of two drawing
 * paths from the visual, and Target and Draw follow that choice. HandleStructure records a new
 * width and height, which the next Draw picks up. Create and Destroy hold an ErrorTrap while they
 * talk to the server; traps share the unlocked static `current`, so they belong on one thread.
 */
#include "x11_window.h"

#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace VelmoraUi {

ErrorTrap* ErrorTrap::current = nullptr;

// Pushes this trap on a stack linked through `outer`. Traps must end in reverse order of creation,
// as local variables do, or the wrong handler would be restored.
ErrorTrap::ErrorTrap(Display* d) : display(d)
{
    outer = current;
    current = this;
    previous = XSetErrorHandler(Handler);
}

// Does not wait for the server: errors of requests still in flight arrive later and reach the
// older handler, so call Sync before the trap ends.
ErrorTrap::~ErrorTrap()
{
    XSetErrorHandler(previous);
    current = outer;
}

bool ErrorTrap::Sync()
{
    // False keeps queued events for the event loop. `failed` is not reset, so the answer covers
    // everything since the trap was made.
    XSync(display, False);
    return !failed;
}

int ErrorTrap::Handler(Display* d, XErrorEvent* e)
{
    // Innermost first, so an error marks just the nearest trap of its connection and leaves the
    // outer ones unmarked.
    for (ErrorTrap* t = current; t; t = t->outer)
        if (t->display == d) {
            t->failed = true;
            return 0;
        }
    return current && current->previous ? current->previous(d, e) : 0;
}

// Fields of `out` keep their earlier values when the host passes nothing usable, so the defaults
// in HostFeatures stand. A null `features` is accepted and gives false unless a parent was already
// set.
bool ReadHostFeatures(const LV2_Feature* const* features, HostFeatures* out)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        const char* uri = features[i]->URI;
        void* data = features[i]->data;
        if (!std::strcmp(uri, LV2_UI__parent))
            out->parent = static_cast<Window>(reinterpret_cast<uintptr_t>(data));
        else if (!std::strcmp(uri, LV2_UI__touch))
            out->touch = static_cast<const LV2UI_Touch*>(data);
        else if (!std::strcmp(uri, LV2_URID__map))
            map = static_cast<const LV2_URID_Map*>(data);
        else if (!std::strcmp(uri, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>(data);
    }
    // Options can be read only once the map is known, and features come in whatever order the host
    // likes, hence a second pass.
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
            // Out-of-range values are ignored, not clamped: a scale of 0.25 leaves 1.0 in place. A
            // rate of 44100.0 becomes 44100.
            if (o->key == scaleKey && v >= 0.5 && v <= 8.0)
                out->scale = v;
            else if (o->key == rateKey && v >= 8000.0 && v <= 384000.0)
                out->rate = static_cast<int>(v);
        }
    }
    return out->parent != 0;
}

bool X11Window::Create(Window parentId, double scaleFactor, const WindowSizes& sizes)
{
    parent = parentId;
    scale = scaleFactor;
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    ErrorTrap trap(display);
    // Logical to physical pixels, rounded: 333 at scale 1.25 is 416.25, so 416.
    width = static_cast<int>(std::lround(sizes.defaultWidth * scale));
    height = static_cast<int>(std::lround(sizes.defaultHeight * scale));
    const int screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    depth = DefaultDepth(display, screen);
    XSetWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof attrs);
    attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
                       | PointerMotionMask | KeyPressMask | KeyReleaseMask | EnterWindowMask
                       | LeaveWindowMask;
    // The background the view paints, so a resize does not flash white.
    attrs.background_pixel = visual->c_class == TrueColor ? 0x1d2025 : BlackPixel(display, screen);
    // Hosts' parents may have another visual (GTK's are often 32-bit ARGB):
    // colormap and border must then be given, not copied from the parent.
    attrs.border_pixel = 0;
    attrs.colormap = DefaultColormap(display, screen);
    window = XCreateWindow(display, parent, 0, 0, width, height, 0, depth, InputOutput, visual,
                           CWEventMask | CWBackPixel | CWBorderPixel | CWColormap, &attrs);
    XStoreName(display, window, sizes.name);
    // How hosts learn the window's sizes: the preferred one (base), the
    // smallest that holds every text, and any size in between or above.
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        hints->flags = PMinSize | PBaseSize | PResizeInc;
        hints->min_width = static_cast<int>(std::lround(sizes.minWidth * scale));
        hints->min_height = static_cast<int>(std::lround(sizes.minHeight * scale));
        hints->base_width = width;
        hints->base_height = height;
        hints->width_inc = 1;
        hints->height_inc = 1;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
    }
    // The parent's size changes, so the window can follow them.
    XSelectInput(display, parent, StructureNotifyMask);
    // These masks match cairo's RGB24 words, so PutImage can hand the pixels over without
    // converting them.
    drawInMemory = visual->c_class == TrueColor && (depth == 24 || depth == 32)
                   && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
                   && visual->blue_mask == 0xff;
    gc = XCreateGC(display, window, 0, nullptr);
    if (!drawInMemory)
        surface = cairo_xlib_surface_create(display, window, visual, width, height);
    XMapRaised(display, window);
    // The host looks at the window as soon as instantiate returns, through
    // its own connection: the window must exist on the server by then.
    XWindowAttributes created;
    // The first Sync flushes the requests above and collects their errors; the second does so for
    // the attribute query.
    if (!trap.Sync() || !XGetWindowAttributes(display, window, &created) || !trap.Sync()) {
        // The server refused the window (a parent that does not exist, say).
        broken = true;
        // Destroy closes the connection while `trap` still exists; that works because the trap's
        // destructor does not use the display.
        Destroy();
        return false;
    }
    return true;
}

// Clears the handles it releases, so a second call, such as the one from the destructor after a
// failed Create, finds nothing to do.
void X11Window::Destroy()
{
    if (surface) {
        // cairo keeps per-display state in the surface's device; finishing
        // it releases that before the connection closes, or every open
        // would leave a copy behind.
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface));
        cairo_surface_destroy(surface);
        if (device) {
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
        surface = nullptr;
    }
    if (image)
        cairo_surface_destroy(image);
    image = nullptr;
    if (display) {
        {
            // This scope ends the trap before the connection is closed.
            ErrorTrap trap(display);
            if (gc)
                XFreeGC(display, gc);
            XEvent e;
            // The host may have destroyed its window, and ours with it, already.
            trap.Sync();
            // The Sync has pulled pending events into the queue, so a DestroyNotify for our window
            // is found here and the dead id is not destroyed again.
            if (window && !XCheckTypedWindowEvent(display, window, DestroyNotify, &e))
                XDestroyWindow(display, window);
            if (!broken)
                XSelectInput(display, parent, NoEventMask);
            trap.Sync();
        }
        XCloseDisplay(display);
    }
    display = nullptr;
    gc = nullptr;
    window = 0;
}

// The surface stays owned by the window. The image is replaced lazily: after a change from 600x400
// to 800x400, the next call frees the old one and allocates 800 wide.
cairo_surface_t* X11Window::Target()
{
    if (!drawInMemory)
        return surface;
    if (image
        && (cairo_image_surface_get_width(image) != width
            || cairo_image_surface_get_height(image) != height)) {
        cairo_surface_destroy(image);
        image = nullptr;
    }
    if (!image)
        image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    return image;
}

void X11Window::PutImage()
{
    // Finishes cairo's pending drawing before the pixels are read directly.
    cairo_surface_flush(image);
    XImage* xi = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                              reinterpret_cast<char*>(cairo_image_surface_get_data(image)),
                              static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                              cairo_image_surface_get_stride(image));
    if (!xi)
        return;
    // cairo's pixels are 32-bit words in this machine's byte order.
    const uint32_t one = 1;
    // The lowest byte of 1 comes first on a little-endian machine, giving LSBFirst. Xlib swaps
    // bytes if the server's order differs.
    unsigned char first;
    std::memcpy(&first, &one, 1);
    xi->byte_order = first ? LSBFirst : MSBFirst;
    XPutImage(display, window, gc, xi, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    xi->data = nullptr; // cairo's, not Xlib's to free
    XDestroyImage(xi);
}

// Needs a successful Create before it. `paint` works in pixels; `scale` is not applied here.
void X11Window::Draw(const std::function<void(cairo_t*)>& paint)
{
    cairo_surface_t* target = Target();
    // A surface in an error state skips the frame, and `paint` is not called.
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(target);
    // Drawn off-screen first, so a redraw never flickers.
    if (!drawInMemory)
        cairo_push_group(cr);
    paint(cr);
    if (!drawInMemory) {
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    if (drawInMemory)
        PutImage();
    else
        cairo_surface_flush(surface);
}

// Sets `dirty` and `resized` but does not clear them, so the caller must initialise both.
bool X11Window::HandleStructure(const XEvent& e, bool* dirty, bool* resized)
{
    auto resize = [&](int w, int h) {
        if (w == width && h == height)
            return;
        width = w;
        height = h;
        if (surface)
            cairo_xlib_surface_set_size(surface, width, height);
        *resized = true;
        *dirty = true;
    };
    switch (e.type) {
    case Expose:
        // `count` is the number of Expose events still to follow; waiting for 0 gives one redraw
        // per batch.
        if (e.xexpose.count == 0)
            *dirty = true;
        return true;
    case ConfigureNotify:
        if (e.xconfigure.window == window) {
            resize(e.xconfigure.width, e.xconfigure.height);
        } else if (e.xconfigure.window == parent && e.xconfigure.width > 0 && e.xconfigure.height > 0
                   && (e.xconfigure.width != width || e.xconfigure.height != height)) {
            // The host resized its window: fill it.
            XResizeWindow(display, window, static_cast<unsigned>(e.xconfigure.width),
                          static_cast<unsigned>(e.xconfigure.height));
            // Recorded at once: if the parent grows to 800x500, our own ConfigureNotify with
            // 800x500 later finds no change and causes no second redraw.
            resize(e.xconfigure.width, e.xconfigure.height);
        }
        return true;
    default: return false;
    }
}

// Takes the event by value, so readdressing it leaves the caller's copy alone.
void X11Window::PassKey(XKeyEvent e)
{
    e.window = parent;
    e.subwindow = None;
    e.send_event = True;
    Window child;
    // x and y are relative to the event's window, so they must be converted to match the new one.
    XTranslateCoordinates(display, window, parent, e.x, e.y, &e.x, &e.y, &child);
    // True lets the key travel on to the parent's ancestors when no client selected it on the
    // parent.
    XSendEvent(display, parent, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&e));
}

} // namespace VelmoraUi
