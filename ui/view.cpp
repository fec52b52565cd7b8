/*
 * Draws Velmora's window, and the decay display that Studio's window shows as well. DrawView and
 * DrawDecayDisplay both go through DrawDisplay, which lays the grid first, then the shading, the
 * cap line and the curves, and at last any message and the figures. PlotAxes is the shared mapping
 * from seconds and decibels to pixels, so grid, curves and fits line up. A missing analysis is a
 * normal state: the axes still appear, with dashes for figures.
 */
#include "view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "decay_axes.h"
#include "knob_text.h"
#include "paint.h"

namespace VelmoraUi {

namespace {

// Decimals follow the step rather than the value, so labels on one axis match: a step of 0.5 gives
// 0.0, 0.5, 1.0 and a step of 2 gives 0, 2, 4.
std::string TickLabel(double seconds, double step)
{
    char buf[32];
    if (step < 1.0)
        std::snprintf(buf, sizeof buf, "%.1f", seconds);
    else
        std::snprintf(buf, sizeof buf, "%.0f", seconds);
    return buf;
}

// Time and level to the plot's pixels: the span shown across, 0 to -60 dB
// down.
struct PlotAxes {
    // A reference into the layout, so a PlotAxes must not outlive it.
    const Rect& plot;
    double span;
    // Held at the right edge but not at the left, so times must not be negative.
    double X(double t) const { return plot.x + plot.w * std::min(1.0, t / span); }
    // With a floor of -60 dB, -30 dB lands halfway down. Levels above 0 dB stay on the top edge
    // and those under the floor on the bottom one.
    double Y(double db) const { return plot.y + plot.h * std::min(1.0, std::max(0.0, db / kDecayFloorDb)); }
};

// The title and the legend above the axes.
void DrawTitleAndLegend(Painter& p, const Layout& l, const PlotAxes& ax)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = ax.plot;
    // Ends 164 units before the plot's right edge, and the legend's three keys take up 46 + 50 +
    // 64 = 160, which leaves a gap of 4 between them. Changing a key width means changing this box
    // too.
    const Rect title{plot.x - 34 * s, l.display.y + 4 * s, plot.w - 130 * s, 20 * s};
    p.Text(title, "Reverb alone, dB", l.fontSmall, false, kCaption, AlignLeft);
    const char* names[3] = {"left", "right", "T30 fit"};
    const double keyW[3] = {46 * s, 50 * s, 64 * s};
    double keyX = plot.x + plot.w - keyW[0] - keyW[1] - keyW[2];
    for (int k = 0; k < 3; ++k) {
        const Rect key{keyX, l.display.y + 4 * s, keyW[k], 20 * s};
        keyX += keyW[k];
        if (k < 2) {
            SetColour(cr, kSide[k]);
            cairo_set_line_width(cr, 2.0 * s);
        } else {
            const double dash[] = {4.0 * s, 3.0 * s};
            cairo_set_dash(cr, dash, 2, 0);
            SetColour(cr, kText, 0.75);
            cairo_set_line_width(cr, 1.2 * s);
        }
        cairo_move_to(cr, key.x, key.Cy());
        cairo_line_to(cr, key.x + 12 * s, key.Cy());
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        p.Text({key.x + 15 * s, key.y, key.w - 15 * s, key.h}, names[k], l.fontSmall, false, kText,
               AlignLeft);
    }
}

// The grid: every 10 dB, and time ticks.
void DrawGrid(Painter& p, const Layout& l, const PlotAxes& ax)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = ax.plot;
    const double span = ax.span;
    cairo_set_line_width(cr, 1.0 * s);
    for (int db = 0; db >= -60; db -= 10) {
        const double y = std::round(ax.Y(db)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.x + plot.w, y);
        cairo_stroke(cr);
        char label[16];
        // The bytes are a true minus sign, wider than a hyphen, so the number itself is passed as
        // positive.
        std::snprintf(label, sizeof label, db == 0 ? "0" : "\xe2\x88\x92%d", -db);
        p.Text({plot.x - 38 * s, y - 8 * s, 32 * s, 16 * s}, label, l.fontSmall, false, kCaption, AlignRight);
    }
    const double step = NiceStep(span / 5.0);
    // Adding the step repeatedly gathers rounding error. The hundredth of a step allowed here
    // keeps a final tick that lands a hair past the span.
    for (double t = 0.0; t <= span + step * 0.01; t += step) {
        const double x = std::round(ax.X(t)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.h);
        cairo_stroke(cr);
        // The last tick carries the unit.
        const bool last = t + step > span + step * 0.01;
        // The tick is the last when the next would pass the same limit. A span of 2.2 s with a
        // step of 0.5 ends in "2.0 s".
        p.Text({x - 24 * s, plot.y + plot.h + 3 * s, 48 * s, 16 * s}, TickLabel(t, step) + (last ? " s" : ""),
               l.fontSmall, false, kCaption);
        if (last)
            break;
    }
}

void DrawEarlyReflections(Painter& p, const Layout& l, const DecayAnalysis& a, const PlotAxes& ax)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = ax.plot;
    // Where the early reflections still arrive: they hold the start of
    // the curve up, which is why EDT can exceed T30.
    const double x1 = ax.X(a.earlyEndS);
    // The tint is faint and goes down before the curves, so it does not hide them. An early part
    // longer than the span shades the whole plot, as X stops at the right edge.
    SetColour(cr, kAccent, 0.07);
    cairo_rectangle(cr, plot.x, plot.y, x1 - plot.x, plot.h);
    cairo_fill(cr);
    // The lower left stays clear of the curves, which start at the top.
    const Rect label{plot.x + 4 * s, plot.y + plot.h - 18 * s, plot.w * 0.5, 16 * s};
    p.Text(label, "early reflections", l.fontSmall, false, kAccent, AlignLeft, 0.8);
}

void DrawCap(Painter& p, const Layout& l, const DecayAnalysis& a, const PlotAxes& ax)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = ax.plot;
    // The render stops here while the tail still rings: T30 is longer
    // than can be measured.
    const double x = std::round(ax.X(a.capS)) - 0.5;
    // The line sits half a pixel left of the rounded position, not right as the grid's do: a cap
    // at the plot's right edge then still falls on the plot's last pixel column.
    SetColour(cr, kAccent, 0.9);
    cairo_set_line_width(cr, 1.5 * s);
    cairo_move_to(cr, x, plot.y);
    cairo_line_to(cr, x, plot.y + plot.h);
    cairo_stroke(cr);
    char cap[48];
    std::snprintf(cap, sizeof cap, "render stops at %.0f s", a.capS);
    // The box ends 6 units left of the line, so the text stays inside the plot.
    p.Text({x - 160 * s, plot.y + 2 * s, 154 * s, 16 * s}, cap, l.fontSmall, false, kText, AlignRight);
}

// Both sides' decay curves and their T30 fits, in the plot.
void DrawCurves(Painter& p, const Layout& l, const DecayAnalysis& a, const PlotAxes& ax, double fade)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = ax.plot;
    const double span = ax.span;
    cairo_save(cr);
    // Taller than the plot by one unit at each end. The curves are 1.8 wide, so along the top or
    // bottom edge 0.9 of the stroke lies outside and would be cut off.
    cairo_rectangle(cr, plot.x, plot.y - 1 * s, plot.w, plot.h + 2 * s);
    cairo_clip(cr);
    for (int side = 0; side < 2; ++side) {
        const SideDecay& sd = a.side[side];
        // One point per pixel column at most.
        const double pxPerPoint = plot.w * a.curveStepS / span;
        // A plot 600 wide showing 4 s with a 1 ms step has 0.15 pixels per point; 1 / 0.15 is
        // 6.67, cut to a stride of 6. When points are more than a pixel apart the quotient becomes
        // 0, and the minimum of 1 keeps the loop moving.
        const size_t stride = std::max<size_t>(1, static_cast<size_t>(1.0 / pxPerPoint));
        SetColour(cr, kSide[side], fade);
        cairo_set_line_width(cr, 1.8 * s);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool started = false;
        // A response cut while it rings bends its integral down towards
        // the cut; the last stretch before it says nothing.
        const double end = a.capped ? 0.85 * a.capS : span;
        for (size_t i = 0; i < sd.curveDb.size(); i += stride) {
            // Curve points count from the side's own onset, so a side that starts later is drawn
            // further right.
            const double t = sd.onsetS + static_cast<double>(i) * a.curveStepS;
            // For a render capped at 20 s the curve ends at 17 s.
            if (t > end)
                break;
            const double db = sd.curveDb[i];
            if (started)
                cairo_line_to(cr, ax.X(t), ax.Y(db));
            else
                cairo_move_to(cr, ax.X(t), ax.Y(db));
            started = true;
            // Tested after the point is added, so the line reaches the bottom edge but does not
            // run on along it.
            if (db <= kDecayFloorDb)
                break;
        }
        cairo_stroke(cr);
    }
    // The T30 fits, dashed, over the -5 to -35 dB they were fitted on.
    const double dash[] = {4.0 * s, 3.0 * s};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2 * s);
    for (int side = 0; side < 2; ++side) {
        const DecayFit& f = a.side[side].t30;
        if (!f.valid)
            continue;
        const double on = a.side[side].onsetS;
        const double t0 = f.fromS, t1 = f.toS;
        SetColour(cr, kText, 0.75 * fade);
        // The fit's times are measured from the onset: it is added for the position but left out
        // of the level. With intercept 0 and slope -20 dB/s, a fit from 0.25 to 1.75 s runs from
        // -5 to -35 dB; an onset of 0.02 s puts it at 0.27 to 1.77 s.
        cairo_move_to(cr, ax.X(on + t0), ax.Y(f.interceptDb + f.slopeDbPerS * t0));
        cairo_line_to(cr, ax.X(on + t1), ax.Y(f.interceptDb + f.slopeDbPerS * t1));
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_restore(cr);
}

// The figures beside the plot: label line, then value line.
void DrawFigures(Painter& p, const Layout& l, const DisplayState& st)
{
    const double s = l.scale;
    const DecayAnalysis* a = st.analysis;
    const Rect& sr = l.stats;
    const double lineH = 15 * s, gap = 3 * s;
    double y = sr.y;
    // Moves y down by 15 + 17 + 3 = 35 units at scale 1 with every call, so the order of calls is
    // the order on screen. The branch without an analysis lists the same labels in the same order,
    // which keeps the rows from jumping when figures arrive.
    auto item = [&](const std::string& label, const std::string& value, bool current) {
        p.Text({sr.x, y, sr.w, lineH}, label, l.fontSmall, false, kCaption, AlignLeft);
        y += lineH;
        p.Text({sr.x, y, sr.w, lineH + 2 * s}, value, l.fontNormal, true, current ? kText : kMuted, AlignLeft,
               1.0, !current);
        y += lineH + 2 * s + gap;
    };
    const std::string dash = "\xe2\x80\x93";
    if (a) {
        const SideDecay& L = a->side[0];
        const SideDecay& R = a->side[1];
        const bool cur = !st.rendering;
        const double t30[2] = {L.t30.seconds, R.t30.seconds};
        const bool t30Valid[2] = {L.t30.valid, R.t30.valid};
        const double cap = a->capped ? a->capS : 0.0;
        item("T30 left \xc2\xb7 right", FormatSecondsList(t30, t30Valid, 2, cap), cur);
        const double edt[2] = {L.edt.seconds, R.edt.seconds};
        const bool edtValid[2] = {L.edt.valid, R.edt.valid};
        item("EDT left \xc2\xb7 right", FormatSecondsList(edt, edtValid, 2, cap), cur);
        char buf[64];
        // The mean of both sides in dB: +3 and +5 show as "+4.0 dB". An infinite or undefined mean
        // reads as reverb off, and a finite one of 200 dB or more either way means that one part
        // is practically absent, so words replace the number.
        const double el = 0.5 * (L.earlyLateDb + R.earlyLateDb);
        if (!std::isfinite(el))
            std::snprintf(buf, sizeof buf, "reverb off");
        else if (std::fabs(el) < 200.0)
            std::snprintf(buf, sizeof buf, "%+.1f dB", el);
        else
            std::snprintf(buf, sizeof buf, "%s", el > 0 ? "early only" : "late only");
        std::string elText(buf);
        // Swaps a leading hyphen for the minus sign used on the axis; the worded results do not
        // start with one.
        if (elText[0] == '-')
            elText.replace(0, 1, "\xe2\x88\x92");
        item("Early / late energy", elText, cur);
        const double wet = 0.5 * (L.wetDb + R.wetDb);
        std::string level;
        // Checked first, because with the dry signal at or below the off level there is nothing to
        // compare against. Otherwise the wet mean less the dry level is shown: -18 against -6 dB
        // gives -12.0 dB.
        if (a->dryDb <= a->setting.levelOffDb)
            level = "reverb only";
        else if (wet < -200.0)
            level = "dry only";
        else {
            std::snprintf(buf, sizeof buf, "%.1f dB", wet - a->dryDb);
            level = buf;
            if (level[0] == '-')
                level.replace(0, 1, "\xe2\x88\x92");
        }
        item("Reverb against dry", level, cur);
        // The bands have no valid flag of their own; a time of 0 or less stands for no result.
        const bool bandValid[3] = {a->bandT30[0] > 0.0, a->bandT30[1] > 0.0, a->bandT30[2] > 0.0};
        item("T30 low \xc2\xb7 mid \xc2\xb7 high", FormatSecondsList(a->bandT30, bandValid, 3, cap), cur);
        // A smooth decay's 50 ms envelope never climbs back by more than
        // about 3 dB; a surge does.
        std::snprintf(buf, sizeof buf, "%.0f dB%s", a->riseDb, a->riseDb > 3.0 ? ", surges" : "");
        item("Rise of the envelope", buf, cur);
    } else {
        for (const char* label :
             {"T30 left \xc2\xb7 right", "EDT left \xc2\xb7 right", "Early / late energy",
              "Reverb against dry", "T30 low \xc2\xb7 mid \xc2\xb7 high", "Rise of the envelope"})
            item(label, dash, false);
    }
}

void DrawDisplay(Painter& p, const Layout& l, const DisplayState& st)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const DecayAnalysis* a = st.analysis;
    SetColour(cr, kPanel);
    p.RoundedRect(l.display, 6 * s);
    cairo_fill(cr);

    const Rect& plot = l.plot;
    // The analysis may still be null here, and the span is needed regardless because the grid is
    // drawn before the first result.
    const PlotAxes ax{plot, DecaySpanSeconds(a)};
    DrawTitleAndLegend(p, l, ax);
    DrawGrid(p, l, ax);
    const double fade = st.rendering ? 0.55 : 1.0;
    if (a && a->earlyEndS > 0.0)
        DrawEarlyReflections(p, l, *a, ax);
    if (a && a->capped)
        DrawCap(p, l, *a, ax);
    if (a)
        DrawCurves(p, l, *a, ax, fade);
    // A failure takes precedence over the rendering notice and is written over whatever older
    // curves are still shown.
    if (st.renderFailed)
        p.Text(plot, "could not render this setting", l.fontNormal, true, kSide[1]);
    else if (!a)
        p.Text(plot, "rendering\xe2\x80\xa6", l.fontNormal, false, kCaption);
    DrawFigures(p, l, st);
}

void DrawKnob(Painter& p, const Layout& l, const ViewState& st, int k)
{
    static const char* const kNames[KnobCount] = {"Size", "Tone", "Decay", "Density", "Mix"};
    const Knob knob = static_cast<Knob>(k);
    const KnobText text = DescribeKnob(knob, st.controls, st.display.analysis);
    // Clamped for the dial, whereas DescribeKnob above is given the controls as they are.
    const float v = ControlOf(Velmora::ClampControls(st.controls), knob);

    p.Text(l.name[k], kNames[k], l.fontNormal, true, kText);
    // The 0 to 2 setting becomes a 0 to 1 travel with its origin in the middle, at setting 1: a
    // value of 1.5 sits at 0.75.
    DrawDial(p, l.dial[k], static_cast<double>(v) / 2.0, 0.5, st.focused == k, st.active == k);

    p.Text(l.value[k], text.value, l.fontNormal, false, kText);
    const Colour& caption = text.stale ? kMuted : kCaption;
    p.Text(l.meaning[k], text.meaning, l.fontSmall, false, caption, AlignCentre, 1.0, text.stale);
    if (!text.meaning2.empty())
        p.Text(l.meaning2[k], text.meaning2, l.fontSmall, false, caption, AlignCentre, 1.0, text.stale);
}

} // namespace

// Paints no background, so the caller must have filled the window before.
int DrawDecayDisplay(cairo_t* cr, const Layout& l, const DisplayState& st)
{
    Painter p(cr, l.scale);
    DrawDisplay(p, l, st);
    return p.clipped;
}

int DrawView(cairo_t* cr, const Layout& l, const ViewState& st)
{
    Painter p(cr, l.scale);
    SetColour(cr, kBackground);
    // Covers the entire surface, so it has to come before any other drawing.
    cairo_paint(cr);
    const double s = l.scale;
    p.Text({l.header.x + 2 * s, l.header.y, 140 * s, l.header.h}, "Velmora", l.fontTitle, true, kText,
           AlignLeft);
    if (st.display.rendering)
        p.Text({l.header.x + l.header.w - 160 * s, l.header.y, 160 * s, l.header.h}, "rendering\xe2\x80\xa6",
               l.fontSmall, false, kCaption, AlignRight);
    DrawDisplay(p, l, st.display);
    for (int k = 0; k < KnobCount; ++k)
        DrawKnob(p, l, st, k);
    return p.clipped;
}

} // namespace VelmoraUi
