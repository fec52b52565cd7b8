// Where everything sits in Studio's window, in pixels, for a window size and
// the host's scale factor: the preset list on the left, the decay display
// and the opening 200 ms beside it, the controls below in their five
// groups. Shared with the tests, which aim their input through it.
#pragma once

#include <vector>

#include "layout.h"
#include "studio_controls.h"

namespace VelmoraUi {

// Sizes in logical pixels (times the scale factor on screen).
constexpr int kStudioDefaultWidth = 1000;
constexpr int kStudioDefaultHeight = 680;
constexpr int kStudioMinWidth = 940;
constexpr int kStudioMinHeight = 650;

struct StudioLayout {
    double scale = 1.0;
    double width = 0, height = 0;
    Rect header, presetTitle;
    Rect presetPanel;
    std::vector<Rect> bankTitle; // per bank
    std::vector<Rect> presetRow; // per preset, as StudioPresets() lists them
    Layout decay;                // display, plot and stats of the decay display
    Rect opening, openingPlot;   // the first 200 ms
    Rect group[GroupCount];
    Rect cell[StudioPorts::kControls]; // a control's whole hit area
    Rect name[StudioPorts::kControls], dial[StudioPorts::kControls], value[StudioPorts::kControls];
    double fontSmall = 11, fontNormal = 12.5, fontTitle = 15;
};

// A window smaller than the minimum is laid out at the minimum (and clipped
// by the host); the minimum holds every text at full size.
StudioLayout ComputeStudioLayout(double pixelWidth, double pixelHeight, double scale);

} // namespace VelmoraUi
