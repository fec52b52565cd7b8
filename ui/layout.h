// Where everything sits in the window, in pixels, for a window size and the
// host's scale factor. Shared with the tests, which aim their synthetic
// input at the knobs through it.
#pragma once

namespace VelmoraUi {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    double Cx() const { return x + w * 0.5; }
    double Cy() const { return y + h * 0.5; }
};

enum Knob { KnobSize = 0, KnobTone, KnobDecay, KnobDensity, KnobMix, KnobCount };

// Sizes in logical pixels (times the scale factor on screen).
constexpr int kDefaultWidth = 760;
constexpr int kDefaultHeight = 460;
constexpr int kMinWidth = 540;
constexpr int kMinHeight = 405;

struct Layout {
    double scale = 1.0;
    double width = 0, height = 0;
    Rect header;
    Rect display;           // the panel holding plot and figures
    Rect plot;              // axes area of the decay plot
    Rect stats;             // figures beside the plot
    Rect column[KnobCount]; // a knob's whole hit area
    Rect dial[KnobCount];   // the knob itself (square around the circle)
    Rect name[KnobCount], value[KnobCount], meaning[KnobCount], meaning2[KnobCount];
    double fontSmall = 11, fontNormal = 12.5, fontTitle = 15;
};

// A window smaller than the minimum is laid out at the minimum (and
// clipped by the host); the minimum holds every text at full size.
Layout ComputeLayout(double pixelWidth, double pixelHeight, double scale);

} // namespace VelmoraUi
