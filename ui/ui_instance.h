// What both windows' instances share besides the X window: the render
// thread and the analysis it last gave, when to ask for the next one and
// to redraw, and the LV2 callbacks that only deal with those (idle, cleanup,
// extension data with the tests' probe).
#pragma once

#include <X11/Xlib.h>
#include <lv2/ui/ui.h>

#include <memory>

#include "render_worker.h"
#include "x11_window.h"

namespace VelmoraUi {

class UiInstance {
public:
    virtual ~UiInstance();

    // The setting the controls stand for now.
    virtual RenderSetting Setting() const = 0;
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

    X11Window win;
    std::unique_ptr<RenderWorker> worker;
    std::shared_ptr<const DecayAnalysis> analysis;
    bool requestDue = true;
    bool dirty = true;
    bool pointerInside = false;
    unsigned analyses = 0, frames = 0;
    int clipped = 0;
};

// The LV2 callbacks for any UiInstance.
void CleanupInstance(LV2UI_Handle handle);
const void* InstanceExtensionData(const char* uri);

} // namespace VelmoraUi
