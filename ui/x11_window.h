// What every window of the bundle does on X the same way: read the host's
// features, create a child of the host's window on its own Xlib connection
// with size hints, draw a frame with cairo, follow the parent's size, give
// unused keys back to the parent, and survive a parent that is gone.
//
// Threads: the host's GUI thread only. The connection is used only there.
//
// Xlib's default error handler ends the process. Every entry point that
// talks to the server runs inside an ErrorTrap, which catches the errors
// of the UI's own connection (a parent that never existed or is gone) so
// that instantiation fails cleanly and a vanished window only closes the UI.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <functional>

namespace VelmoraUi {

// Installs a handler that records errors of one connection and passes the
// others on to whichever handler was there before; restores it when done.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server's answers; true when none was an error.
    bool Sync();
    bool Failed() const { return failed; }

private:
    static int Handler(Display* d, XErrorEvent* e);

    static ErrorTrap* current;
    Display* display;
    ErrorTrap* outer = nullptr;
    XErrorHandler previous = nullptr;
    bool failed = false;
};

struct HostFeatures {
    Window parent = 0;
    const LV2UI_Touch* touch = nullptr;
    double scale = 1.0;
    int rate = 48000;
};

// The features and options a host passes; false without a parent.
bool ReadHostFeatures(const LV2_Feature* const* features, HostFeatures* out);

struct WindowSizes {
    const char* name;                                     // WM_NAME, which tests look the window up by
    int defaultWidth, defaultHeight, minWidth, minHeight; // logical pixels
};

class X11Window {
public:
    X11Window() = default;
    ~X11Window() { Destroy(); }
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Opens a connection and the window in `parent` at the default size
    // times `scale`; false (and nothing left open) when the server refuses.
    bool Create(Window parent, double scale, const WindowSizes& sizes);
    void Destroy();

    // Draws a frame with `paint` and puts it on the window whole.
    void Draw(const std::function<void(cairo_t*)>& paint);
    // Exposure and size changes (the window's and the parent's). True when
    // the event was one of them; `resized` tells when the size changed.
    bool HandleStructure(const XEvent& e, bool* dirty, bool* resized);
    // A key the window does not use goes to the parent as if the window were
    // not there, so the host's shortcuts (Space, say) still work over it.
    void PassKey(XKeyEvent e);

    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    bool broken = false; // the server refused a request: the window is gone
    double scale = 1.0;
    int width = 0, height = 0; // pixels

private:
    cairo_surface_t* Target();
    void PutImage();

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
};

} // namespace VelmoraUi
