// Drawing the window with cairo: the decay display above, the five knobs
// below. Pure drawing: everything it shows comes in through ViewState.
#pragma once

#include <cairo.h>

#include "control_mapping.h"
#include "decay_analysis.h"
#include "layout.h"

namespace VelmoraUi {

// What the decay display shows; nothing in it depends on the front end's
// controls, so another window can draw the same display.
struct DisplayState {
    const DecayAnalysis* analysis = nullptr; // may be null
    bool rendering = false;                  // the display lags the controls
    bool renderFailed = false;
};

struct ViewState {
    Velmora::Controls controls;
    DisplayState display;
    int focused = -1; // knob keys turn, while they reach the window; or -1
    int active = -1;  // knob being dragged, or -1
};

// Draws the whole window. Returns how many texts did not fit their box
// (and were clipped): 0 unless the window is too small for its fonts.
int DrawView(cairo_t* cr, const Layout& layout, const ViewState& state);
// The decay display alone, in layout's display, plot and stats boxes.
int DrawDecayDisplay(cairo_t* cr, const Layout& layout, const DisplayState& state);

} // namespace VelmoraUi
