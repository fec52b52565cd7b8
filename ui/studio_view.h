// Drawing Studio's window with cairo: presets, the decay display and the
// opening 200 ms, the controls in their groups. Pure drawing: everything it
// shows comes in through StudioViewState.
#pragma once

#include <cairo.h>

#include <string>

#include "studio_layout.h"
#include "view.h"

namespace VelmoraUi {

struct StudioViewState {
    Velmora::StudioControls controls;
    DisplayState display;
    int focused = -1; // control keys turn, while they reach the window; or -1
    int active = -1;  // control being dragged, or -1
    int editing = -1; // control whose value is being typed, or -1
    std::string editText;
    int preset = -1; // the preset the controls are set to, or -1
    int hover = -1;  // preset row under the pointer, or -1
};

// Draws the whole window. Returns how many texts did not fit their box.
int DrawStudioView(cairo_t* cr, const StudioLayout& layout, const StudioViewState& state);

} // namespace VelmoraUi
