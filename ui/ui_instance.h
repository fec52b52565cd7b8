// What both windows' instances share besides the X window: the render
// thread and the analysis it last gave, when to ask for the next one and
// to redraw, and the LV2 callbacks that only deal with those (idle, cleanup,
// extension data with the tests' probe).
#pragma once

#include <X11/Xlib.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <memory>

#include "render_worker.h"
#include "x11_window.h"

namespace VelmoraUi {

class UiInstance {
public:
    virtual ~UiInstance();

    // The setting the controls stand for now.
    virtual RenderSetting Setting() const = 0;
    // Lays the window out for its size and scale.
    virtual void Relayout() = 0;
    // Input: everything but exposure and size changes.
    virtual void HandleEvent(XEvent& e) = 0;
    // Draws into the window; returns how many texts were clipped.
    virtual int Paint(cairo_t* cr) = 0;

    // The display shows the controls as they are (no render due).
    bool UpToDate() const;
    void Draw();
    // Drains X events, hands the newest setting to the worker, takes a
    // finished analysis without waiting, redraws when due; non-zero when
    // the window is gone.
    int Idle();

    void WritePort(uint32_t port, float value) { write(controller, port, sizeof(float), 0, &value); }
    void TouchPort(uint32_t port, bool grabbed)
    {
        if (touch && touch->touch)
            touch->touch(touch->handle, port, grabbed);
    }

    X11Window win;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::shared_ptr<const DecayAnalysis> analysis;
    bool requestDue = true;
    bool dirty = true;
    bool pointerInside = false;
    unsigned analyses = 0, frames = 0;
    int clipped = 0;
};

// Instantiation for any UiInstance: `ui` (from new, or null) gets the host's
// callbacks and features, its render thread and its window. Null, with `ui`
// deleted, when the host offers no parent or the X server refuses.
LV2UI_Handle OpenInstance(UiInstance* ui, LV2UI_Write_Function write, LV2UI_Controller controller,
                          LV2UI_Widget* widget, const LV2_Feature* const* features, const WindowSizes& sizes);

// The LV2 callbacks for any UiInstance.
void CleanupInstance(LV2UI_Handle handle);
const void* InstanceExtensionData(const char* uri);

} // namespace VelmoraUi
