/*
 * Draws text, rounded outlines and knobs with cairo. Painter carries the context, the scale and a
 * count of texts that did not fit, while SelectFont gives Text and TextWidth the same font. Boxes,
 * radii and font sizes arrive already scaled; the fixed insets and line widths in DrawDial are
 * multiplied by the scale here.
 */
#include "paint.h"

#include <algorithm>
#include <cmath>

namespace VelmoraUi {

namespace {

// The knobs turn through 270 degrees, from lower left to lower right.
constexpr double kArcStart = 0.75 * kPi;
// Cairo's angles grow clockwise on a y axis pointing down, so travel 0.5 gives 0.75 pi + 0.75 pi =
// 1.5 pi, straight up.
constexpr double kArcSweep = 1.5 * kPi;

void SelectFont(cairo_t* cr, double size, bool bold, bool italic)
{
    cairo_select_font_face(cr, "DejaVu Sans", italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

} // namespace

void Painter::Text(const Rect& box, const std::string& text, double size, bool bold, const Colour& colour,
                   Align align, double alpha, bool italic)
{
    cairo_save(cr);
    // A path left over from the drawing before would join the text.
    cairo_new_path(cr);
    SelectFont(cr, size, bold, italic);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // Half a pixel of slack keeps rounding from counting as a misfit. A text that is counted is
    // still drawn, cut off at the box.
    if (te.x_advance > box.w + 0.5 || fe.ascent + fe.descent > box.h + 0.5 * scale)
        ++clipped;
    double x = box.x;
    if (align == AlignCentre)
        x = box.x + (box.w - te.x_advance) / 2;
    else if (align == AlignRight)
        x = box.x + box.w - te.x_advance;
    // The baseline that centres ascent plus descent: in a box 16 high with ascent 12 and descent 3
    // it lies at 12.5, so the line runs from 0.5 to 15.5.
    const double y = box.y + (box.h + fe.ascent - fe.descent) / 2;
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_clip(cr);
    SetColour(cr, colour, alpha);
    cairo_move_to(cr, std::round(x), std::round(y));
    cairo_show_text(cr, text.c_str());
    // show_text leaves the current point at the text's end.
    cairo_new_path(cr);
    cairo_restore(cr);
}

void Painter::RoundedRect(const Rect& r, double radius)
{
    const double x = r.x, y = r.y, w = r.w, h = r.h;
    // Only adds to the path; the caller fills or strokes it. The new sub-path keeps cairo from
    // drawing a line from an earlier point to the first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, kPi / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, x + radius, y + radius, radius, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

double TextWidth(cairo_t* cr, const std::string& text, double size, bool bold)
{
    cairo_save(cr);
    SelectFont(cr, size, bold, false);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text.c_str(), &te);
    cairo_restore(cr);
    return te.x_advance;
}

void DrawDial(Painter& p, const Rect& d, double travel, double origin, bool focused, bool active)
{
    cairo_t* cr = p.cr;
    const double s = p.scale;
    // The inset leaves room for the focus ring, drawn 3 logical pixels outside the track.
    const double cx = d.Cx(), cy = d.Cy(), radius = d.w * 0.5 - 3 * s;
    const double angle = kArcStart + kArcSweep * travel;

    if (focused) {
        SetColour(cr, kAccent, 0.35);
        cairo_set_line_width(cr, 1.5 * s);
        cairo_arc(cr, cx, cy, radius + 3 * s, 0, 2 * kPi);
        cairo_stroke(cr);
    }
    // Body, track, value arc from the origin, pointer.
    SetColour(cr, active ? Colour{0.22, 0.24, 0.27} : Colour{0.19, 0.205, 0.23});
    cairo_arc(cr, cx, cy, radius - 5 * s, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 4 * s);
    SetColour(cr, kTrack);
    cairo_arc(cr, cx, cy, radius, kArcStart, kArcStart + kArcSweep);
    cairo_stroke(cr);
    const double from = kArcStart + kArcSweep * origin;
    SetColour(cr, kAccent);
    // cairo_arc adds full turns to an end angle below its start, so a value below the origin needs
    // the negative arc: origin 0.5 and travel 0.25 run back from 1.5 pi to 1.125 pi. The 0.001
    // keeps the arc from being empty when both are equal, so the round caps still leave a dot.
    if (angle >= from)
        cairo_arc(cr, cx, cy, radius, from, std::max(from + 0.001, angle));
    else
        cairo_arc_negative(cr, cx, cy, radius, from, std::min(from - 0.001, angle));
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5 * s);
    SetColour(cr, kText);
    cairo_move_to(cr, cx + std::cos(angle) * radius * 0.25, cy + std::sin(angle) * radius * 0.25);
    cairo_line_to(cr, cx + std::cos(angle) * (radius - 7 * s), cy + std::sin(angle) * (radius - 7 * s));
    cairo_stroke(cr);
    // There is no save and restore around the dial, so the round cap would carry over to later
    // strokes.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

} // namespace VelmoraUi
