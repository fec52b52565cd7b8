// A small LV2 UI host for the window's tests: loads the bundle's UI binary
// with dlopen as hosts do, gives it a real parent window on the X server in
// DISPLAY and the features a host offers, and records what the UI sends.
#pragma once

#include <X11/Xlib.h>
#include <lv2/ui/ui.h>

#include <functional>
#include <string>
#include <vector>

#include "layout.h"
#include "probe.h"
#include "studio_layout.h"
#include "velmora_config.h"

struct WriteCall {
    uint32_t port;
    float value;
};

struct TouchCall {
    uint32_t port;
    bool grabbed;
};

class UiHost {
public:
    // The library's window `index` (0: Velmora's, 1: Studio's), for the
    // plug-in of `pluginUri`.
    explicit UiHost(uint32_t index = 0, const char* pluginUri = VELMORA_URI);
    ~UiHost();

    // Instantiates the window at `scale` (0: no scale option offered).
    bool Open(double scale, std::string* error = nullptr)
    {
        return OpenWith(scale, nullptr, pluginUri, error);
    }
    // Without the feature of that URI, or for another plug-in.
    bool OpenWithout(const char* featureUri) { return OpenWith(1.0, featureUri, pluginUri); }
    bool OpenForPlugin(const char* pluginUri) { return OpenWith(1.0, nullptr, pluginUri); }
    // With this id as the parent instead of the host's window.
    bool OpenInParent(Window id)
    {
        parentOverride = id;
        const bool ok = OpenWith(1.0, nullptr, pluginUri);
        parentOverride = 0;
        return ok;
    }
    bool OpenWith(double scale, const char* omitFeature, const char* pluginUri, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return ui != nullptr; }

    // Calls idle and flushes until `done` holds, at most `seconds`.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 60.0);
    // The window's first analysis is drawn and matches its knobs.
    bool WaitUpToDate(double seconds = 120.0);
    void PortEvent(uint32_t port, float value);
    void PortEventRaw(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
    // Resizes the parent as a host does; true once the window has followed
    // and drawn itself at the new size.
    bool Resize(int width, int height);
    // Key presses that reached the parent window since the last call.
    int KeysAtParent();

    int ClippedTexts() const { return probe->clipped_texts(ui); }
    bool UpToDate() const { return probe->up_to_date(ui); }
    unsigned Frames() const { return probe->frames(ui); }
    unsigned Analyses() const { return probe->analyses(ui); }
    VelmoraUi::Layout CurrentLayout() const;
    VelmoraUi::StudioLayout CurrentStudioLayout() const;
    // Pixels (0xRRGGBB) of a rectangle of the UI window.
    std::vector<uint32_t> Grab(const VelmoraUi::Rect& r) const;
    bool SavePng(const std::string& path) const;

    // Lets the window take in what the X server has queued for it.
    void Pump();
    // Presses at (x, y), moves up by `dy` pixels in five steps, releases;
    // Shift held throughout when `fine`.
    void Drag(double x, double y, double dy, bool fine);

    // Synthetic input through XTest, at window coordinates.
    void MoveTo(double x, double y);
    void Button(unsigned button, bool press);
    void Key(unsigned long keysym, bool press);

    Display* display = nullptr;
    Window parent = 0;
    Window window = 0; // the UI's
    const VelmoraUiProbe* probe = nullptr;
    std::vector<WriteCall> writes;
    std::vector<TouchCall> touches;
    // The window's size hints: preferred (base) and minimum size.
    int requestedWidth = 0, requestedHeight = 0;
    int minWidth = 0, minHeight = 0;

private:
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    Window parentOverride = 0;
    const char* pluginUri;
    std::vector<std::string> uris;
};

// Threads of this process, from /proc.
int ThreadCount();
