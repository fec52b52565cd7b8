#include "view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "knob_text.h"

namespace VelmoraUi {

namespace {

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
// The knobs turn through 270 degrees, from lower left to lower right.
constexpr double kArcStart = 0.75 * kPi;
constexpr double kArcSweep = 1.5 * kPi;

void SetColour(cairo_t* cr, const Colour& c, double alpha = 1.0)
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
              Align align = AlignCentre, double alpha = 1.0, bool italic = false)
    {
        cairo_save(cr);
        // A path left over from the drawing before would join the text.
        cairo_new_path(cr);
        cairo_select_font_face(cr, "DejaVu Sans", italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t te;
        cairo_text_extents(cr, text.c_str(), &te);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        if (te.x_advance > box.w + 0.5 || fe.ascent + fe.descent > box.h + 0.5 * scale)
            ++clipped;
        double x = box.x;
        if (align == AlignCentre)
            x = box.x + (box.w - te.x_advance) / 2;
        else if (align == AlignRight)
            x = box.x + box.w - te.x_advance;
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

    void RoundedRect(const Rect& r, double radius)
    {
        const double x = r.x, y = r.y, w = r.w, h = r.h;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - radius, y + radius, radius, -kPi / 2, 0);
        cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, kPi / 2);
        cairo_arc(cr, x + radius, y + h - radius, radius, kPi / 2, kPi);
        cairo_arc(cr, x + radius, y + radius, radius, kPi, 1.5 * kPi);
        cairo_close_path(cr);
    }

    cairo_t* cr;
    double scale;
    int clipped = 0;
};

// A step for axis ticks: 1, 2 or 5 times a power of ten, about `target`.
double NiceStep(double target)
{
    const double p = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= target)
            return m * p;
    return 10.0 * p;
}

std::string TickLabel(double seconds, double step)
{
    char buf[32];
    if (step < 1.0)
        std::snprintf(buf, sizeof buf, "%.1f", seconds);
    else
        std::snprintf(buf, sizeof buf, "%.0f", seconds);
    return buf;
}

constexpr double kFloorDb = -60.0;

// The time span shown: to where the slower side falls 60 dB (or the render
// ends), with a little room, not rounded up to a tick.
double ShownSeconds(const DecayAnalysis* a)
{
    if (!a)
        return 2.0;
    double end = 0.0;
    for (const SideDecay& s : a->side) {
        double sideEnd = s.onsetS + s.curveDb.size() * a->curveStepS;
        for (size_t i = 0; i < s.curveDb.size(); ++i)
            if (s.curveDb[i] <= kFloorDb) {
                sideEnd = s.onsetS + i * a->curveStepS;
                break;
            }
        end = std::max(end, sideEnd);
    }
    if (end <= 0.0)
        end = a->lengthS;
    return std::max(0.2, end * 1.03);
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
    const double span = ShownSeconds(a);
    auto X = [&](double t) { return plot.x + plot.w * std::min(1.0, t / span); };
    auto Y = [&](double db) { return plot.y + plot.h * std::min(1.0, std::max(0.0, db / kFloorDb)); };

    // Title and legend above the axes.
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

    // Grid: every 10 dB, and time ticks.
    cairo_set_line_width(cr, 1.0 * s);
    for (int db = 0; db >= -60; db -= 10) {
        const double y = std::round(Y(db)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.x + plot.w, y);
        cairo_stroke(cr);
        char label[16];
        std::snprintf(label, sizeof label, db == 0 ? "0" : "\xe2\x88\x92%d", -db);
        p.Text({plot.x - 38 * s, y - 8 * s, 32 * s, 16 * s}, label, l.fontSmall, false, kCaption, AlignRight);
    }
    const double step = NiceStep(span / 5.0);
    for (double t = 0.0; t <= span + step * 0.01; t += step) {
        const double x = std::round(X(t)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.h);
        cairo_stroke(cr);
        // The last tick carries the unit.
        const bool last = t + step > span + step * 0.01;
        p.Text({x - 24 * s, plot.y + plot.h + 3 * s, 48 * s, 16 * s}, TickLabel(t, step) + (last ? " s" : ""),
               l.fontSmall, false, kCaption);
        if (last)
            break;
    }

    const double fade = st.rendering ? 0.55 : 1.0;
    if (a && a->earlyEndS > 0.0) {
        // Where the early reflections still arrive: they hold the start of
        // the curve up, which is why EDT can exceed T30.
        const double x1 = X(a->earlyEndS);
        SetColour(cr, kAccent, 0.07);
        cairo_rectangle(cr, plot.x, plot.y, x1 - plot.x, plot.h);
        cairo_fill(cr);
        // The lower left stays clear of the curves, which start at the top.
        const Rect label{plot.x + 4 * s, plot.y + plot.h - 18 * s, plot.w * 0.5, 16 * s};
        p.Text(label, "early reflections", l.fontSmall, false, kAccent, AlignLeft, 0.8);
    }
    if (a && a->capped) {
        // The render stops here while the tail still rings: T30 is longer
        // than can be measured.
        const double x = std::round(X(a->capS)) - 0.5;
        SetColour(cr, kAccent, 0.9);
        cairo_set_line_width(cr, 1.5 * s);
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.h);
        cairo_stroke(cr);
        char cap[48];
        std::snprintf(cap, sizeof cap, "render stops at %.0f s", a->capS);
        p.Text({x - 160 * s, plot.y + 2 * s, 154 * s, 16 * s}, cap, l.fontSmall, false, kText, AlignRight);
    }
    if (a) {
        cairo_save(cr);
        cairo_rectangle(cr, plot.x, plot.y - 1 * s, plot.w, plot.h + 2 * s);
        cairo_clip(cr);
        for (int side = 0; side < 2; ++side) {
            const SideDecay& sd = a->side[side];
            // One point per pixel column at most.
            const double pxPerPoint = plot.w * a->curveStepS / span;
            const size_t stride = std::max<size_t>(1, static_cast<size_t>(1.0 / pxPerPoint));
            SetColour(cr, kSide[side], fade);
            cairo_set_line_width(cr, 1.8 * s);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            bool started = false;
            // A response cut while it rings bends its integral down towards
            // the cut; the last stretch before it says nothing.
            const double end = a->capped ? 0.85 * a->capS : span;
            for (size_t i = 0; i < sd.curveDb.size(); i += stride) {
                const double t = sd.onsetS + i * a->curveStepS;
                if (t > end)
                    break;
                const double db = sd.curveDb[i];
                if (started)
                    cairo_line_to(cr, X(t), Y(db));
                else
                    cairo_move_to(cr, X(t), Y(db));
                started = true;
                if (db <= kFloorDb)
                    break;
            }
            cairo_stroke(cr);
        }
        // The T30 fits, dashed, over the -5 to -35 dB they were fitted on.
        const double dash[] = {4.0 * s, 3.0 * s};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.2 * s);
        for (int side = 0; side < 2; ++side) {
            const DecayFit& f = a->side[side].t30;
            if (!f.valid)
                continue;
            const double on = a->side[side].onsetS;
            const double t0 = f.fromS, t1 = f.toS;
            SetColour(cr, kText, 0.75 * fade);
            cairo_move_to(cr, X(on + t0), Y(f.interceptDb + f.slopeDbPerS * t0));
            cairo_line_to(cr, X(on + t1), Y(f.interceptDb + f.slopeDbPerS * t1));
            cairo_stroke(cr);
        }
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_restore(cr);
    }
    if (st.renderFailed)
        p.Text(plot, "could not render this setting", l.fontNormal, true, kSide[1]);
    else if (!a)
        p.Text(plot, "rendering\xe2\x80\xa6", l.fontNormal, false, kCaption);

    // Figures beside the plot: label line, then value line.
    const Rect& sr = l.stats;
    const double lineH = 15 * s, gap = 3 * s;
    double y = sr.y;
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
        const double el = 0.5 * (L.earlyLateDb + R.earlyLateDb);
        if (!std::isfinite(el))
            std::snprintf(buf, sizeof buf, "reverb off");
        else if (std::fabs(el) < 200.0)
            std::snprintf(buf, sizeof buf, "%+.1f dB", el);
        else
            std::snprintf(buf, sizeof buf, "%s", el > 0 ? "early only" : "late only");
        std::string elText(buf);
        if (elText[0] == '-')
            elText.replace(0, 1, "\xe2\x88\x92");
        item("Early / late energy", elText, cur);
        const double wet = 0.5 * (L.wetDb + R.wetDb);
        std::string level;
        if (a->dryDb <= -30.0)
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

void DrawKnob(Painter& p, const Layout& l, const ViewState& st, int k)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    static const char* const kNames[KnobCount] = {"Size", "Tone", "Decay", "Density", "Mix"};
    const Knob knob = static_cast<Knob>(k);
    const KnobText text = DescribeKnob(knob, st.controls, st.display.analysis);
    const float v = ControlOf(Velmora::ClampControls(st.controls), knob);

    p.Text(l.name[k], kNames[k], l.fontNormal, true, kText);
    const Rect& d = l.dial[k];
    const double cx = d.Cx(), cy = d.Cy(), radius = d.w * 0.5 - 3 * s;
    const double angle = kArcStart + kArcSweep * (v / 2.0);

    if (st.focused == k) {
        SetColour(cr, kAccent, 0.35);
        cairo_set_line_width(cr, 1.5 * s);
        cairo_arc(cr, cx, cy, radius + 3 * s, 0, 2 * kPi);
        cairo_stroke(cr);
    }
    // Body, track, value arc from the default at the top, pointer.
    SetColour(cr, st.active == k ? Colour{0.22, 0.24, 0.27} : Colour{0.19, 0.205, 0.23});
    cairo_arc(cr, cx, cy, radius - 5 * s, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 4 * s);
    SetColour(cr, kTrack);
    cairo_arc(cr, cx, cy, radius, kArcStart, kArcStart + kArcSweep);
    cairo_stroke(cr);
    const double mid = kArcStart + kArcSweep * 0.5;
    SetColour(cr, kAccent);
    if (angle >= mid)
        cairo_arc(cr, cx, cy, radius, mid, std::max(mid + 0.001, angle));
    else
        cairo_arc_negative(cr, cx, cy, radius, mid, std::min(mid - 0.001, angle));
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5 * s);
    SetColour(cr, kText);
    cairo_move_to(cr, cx + std::cos(angle) * radius * 0.25, cy + std::sin(angle) * radius * 0.25);
    cairo_line_to(cr, cx + std::cos(angle) * (radius - 7 * s), cy + std::sin(angle) * (radius - 7 * s));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

    p.Text(l.value[k], text.value, l.fontNormal, false, kText);
    const Colour& caption = text.stale ? kMuted : kCaption;
    p.Text(l.meaning[k], text.meaning, l.fontSmall, false, caption, AlignCentre, 1.0, text.stale);
    if (!text.meaning2.empty())
        p.Text(l.meaning2[k], text.meaning2, l.fontSmall, false, caption, AlignCentre, 1.0, text.stale);
}

} // namespace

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
