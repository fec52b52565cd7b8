// The windows' palette and the few drawing helpers they share: text fitted
// into a box (and counted when it does not fit), rounded panels, a knob.
#pragma once

#include <cairo.h>

#include <string>

#include "layout.h"

namespace VelmoraUi {

struct Colour {
    double r, g, b;
};

// A dark, quiet palette: the two sides of the reverb in blue and amber.
constexpr Colour kBackground{0.114, 0.125, 0.145};
constexpr Colour kPanel{0.153, 0.165, 0.188};
constexpr Colour kGrid{0.235, 0.251, 0.282};
constexpr Colour kText{0.86, 0.88, 0.90};
// Captions, and figures of a previous setting while the next one renders:
// both at least 4.5:1 against the panel and the background.
constexpr Colour kCaption{0.66, 0.69, 0.73};
constexpr Colour kMuted{0.56, 0.59, 0.63};
constexpr Colour kTrack{0.26, 0.28, 0.31};
constexpr Colour kSide[2] = {{0.40, 0.72, 0.90}, {0.93, 0.66, 0.36}};
constexpr Colour kAccent{0.52, 0.80, 0.74};

constexpr double kPi = 3.14159265358979323846;

inline void SetColour(cairo_t* cr, const Colour& c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

enum Align { AlignLeft, AlignCentre, AlignRight };

class Painter {
public:
    Painter(cairo_t* c, double s) : cr(c), scale(s) {}

    // Draws `text` inside `box`, vertically centred; counts it when it does
    // not fit.
    void Text(const Rect& box, const std::string& text, double size, bool bold, const Colour& colour,
              Align align = AlignCentre, double alpha = 1.0, bool italic = false);
    void RoundedRect(const Rect& r, double radius);

    cairo_t* cr;
    double scale;
    int clipped = 0;
};

// The width the text takes in the windows' font.
double TextWidth(cairo_t* cr, const std::string& text, double size, bool bold);

// A knob in `dial` (a square): its track through 270 degrees, the value arc
// from `origin` to `travel` (both 0..1) and the pointer; a ring when it is
// the one keys turn, a lighter body while it is dragged.
void DrawDial(Painter& p, const Rect& dial, double travel, double origin, bool focused, bool active);

} // namespace VelmoraUi
