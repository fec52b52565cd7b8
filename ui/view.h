// Drawing the window with cairo: the decay display above, the five knobs
// below. Pure drawing: everything it shows comes in through ViewState.
#pragma once

#include <cairo.h>

#include "control_mapping.h"
#include "decay_analysis.h"
#include "layout.h"

namespace VelmoraUi {

struct ViewState {
    Velmora::Controls controls;
    const DecayAnalysis* analysis = nullptr; // may be null
    bool rendering = false;                  // the display lags the knobs
    bool renderFailed = false;
    int focused = -1; // knob with the keyboard focus, or -1
    int active = -1;  // knob being dragged, or -1
};

// Draws the whole window. Returns how many texts did not fit their box
// (and were clipped): 0 unless the window is too small for its fonts.
int DrawView(cairo_t* cr, const Layout& layout, const ViewState& state);

} // namespace VelmoraUi
