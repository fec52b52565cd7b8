/*
 * Paints one whole frame of Studio's window from a layout and a state, keeping nothing between
 * frames. DrawStudioView fills the background first, then lays down panels with their text, bars
 * and dials, so later calls paint over earlier ones. The preset list, the opening picture and the
 * controls share one Painter, whose clipped count becomes the return value. The decay display is
 * borrowed from view.cpp and reports its own count, which is added. The opening picture shows the
 * setting that was analysed, while the dials show the controls as they stand now, so the two can
 * differ during a render.
 */
#include "studio_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "paint.h"

namespace VelmoraUi {

namespace {

// The opening picture's floor: taps quieter than this against the loudest
// sit on the axis.
constexpr double kOpeningFloorDb = -40.0;

void DrawPresets(Painter& p, const StudioLayout& l, const StudioViewState& st)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    SetColour(cr, kPanel);
    p.RoundedRect(l.presetPanel, 6 * s);
    cairo_fill(cr);
    p.Text(l.presetTitle, "Presets", l.fontNormal, true, kText, AlignLeft);
    const std::vector<StudioBank>& banks = StudioBanks();
    // Titles and banks pair up by index. The loop ends at the shorter of the two, so a layout with
    // too few rectangles leaves banks out instead of reading past its end.
    for (size_t b = 0; b < banks.size() && b < l.bankTitle.size(); ++b)
        p.Text(l.bankTitle[b], banks[b].label, l.fontSmall, true, kCaption, AlignLeft);
    const std::vector<StudioPreset>& presets = StudioPresets();
    for (size_t i = 0; i < presets.size() && i < l.presetRow.size(); ++i) {
        const Rect& r = l.presetRow[i];
        // Compared as int because the state uses -1 for none, which then matches no row.
        const bool current = static_cast<int>(i) == st.preset;
        if (current || static_cast<int>(i) == st.hover) {
            // The current preset wins over hovering: a row that is both gets the stronger tint,
            // 0.22 rather than 0.10.
            SetColour(cr, kAccent, current ? 0.22 : 0.10);
            p.RoundedRect(r, 3 * s);
            cairo_fill(cr);
        }
        p.Text({r.x + 10 * s, r.y, r.w - 12 * s, r.h}, presets[i].label, l.fontSmall, current, kText,
               AlignLeft);
    }
}

// The title and the ticks in DrawOpeningFrame spell out 200 ms themselves, so they do not follow a
// change of kOpeningS.
constexpr double kOpeningSpanMs = kOpeningS * 1000.0;

// Where a time of the opening falls across its plot, held to the plot.
double OpeningX(const Rect& plot, double ms)
{
    return plot.x + plot.w * std::min(1.0, std::max(0.0, ms / kOpeningSpanMs));
}

// Height above (left) or below (right) the axis for a level.
double OpeningHeight(const Rect& plot, double db)
{
    // The ratio is 0 at 0 dB and 1 at the floor. So 0 dB fills the half plot, -10 dB gives three
    // quarters of it, and -40 dB or less gives exactly 0, which DrawOpeningSides takes as nothing
    // to draw. Levels above 0 dB are held to the full half.
    return plot.h / 2 * (1.0 - std::min(1.0, std::max(0.0, db / kOpeningFloorDb)));
}

// The opening's panel, title, the two sides' rows and the time ticks.
void DrawOpeningFrame(Painter& p, const StudioLayout& l, double axis)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = l.openingPlot;
    SetColour(cr, kPanel);
    p.RoundedRect(l.opening, 6 * s);
    cairo_fill(cr);
    const Rect title{plot.x - 34 * s, l.opening.y + 3 * s, plot.w * 0.55, 18 * s};
    p.Text(title, "First 200 ms: early taps, late onset", l.fontSmall, false, kCaption, AlignLeft);

    cairo_set_line_width(cr, 1.0 * s);
    const struct {
        double y;
        const char* label;
    } rows[] = {{plot.y, "left"}, {axis, ""}, {plot.y + plot.h, "right"}};
    for (const auto& row : rows) {
        // Cairo's whole coordinates lie between pixels. At scale 1 a line centred on 100.5 covers
        // exactly one pixel row, where one centred on 100 would blur over two.
        const double y = std::round(row.y) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.x + plot.w, y);
        cairo_stroke(cr);
        p.Text({plot.x - 40 * s, y - 8 * s, 36 * s, 16 * s}, row.label, l.fontSmall, false, kCaption,
               AlignRight);
    }
    for (int ms = 0; ms <= 200; ms += 50) {
        const double x = std::round(OpeningX(plot, ms)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.h);
        cairo_stroke(cr);
        char label[16];
        // Just the last tick carries the unit: 0, 50, 100, 150, 200 ms.
        std::snprintf(label, sizeof label, ms == 200 ? "%d ms" : "%d", ms);
        p.Text({x - 26 * s, plot.y + plot.h + 2 * s, 52 * s, 15 * s}, label, l.fontSmall, false, kCaption);
    }
}

// Each side's early taps as bars, the late part's envelope as a line.
void DrawOpeningSides(Painter& p, const StudioLayout& l, const DecayAnalysis& a, double fade, double axis)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const Rect& plot = l.openingPlot;
    const double stepMs = a.openingStepS * 1000.0;
    // A bar is as wide as one step, so neighbours touch. For a 200 ms span on a plot 600 wide, a 1
    // ms step gives 3; a 0.25 ms step would give 0.75 and is raised to 1 at scale 1, so that bars
    // stay visible.
    const double barW = std::max(1.0 * s, plot.w * stepMs / kOpeningSpanMs);
    // The clip cuts off what a last bar or line would draw past the right edge. The matching
    // restore lifts it again; without that, later drawing would be confined to this plot.
    cairo_save(cr);
    cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
    cairo_clip(cr);
    for (int side = 0; side < 2; ++side) {
        // Cairo's y grows downwards, so -1 sends the left side up from the axis.
        const double dir = side == 0 ? -1.0 : 1.0;
        SetColour(cr, kSide[side], 0.9 * fade);
        const std::vector<float>& early = a.openingEarlyDb[side];
        for (size_t i = 0; i < early.size(); ++i) {
            const double h = OpeningHeight(plot, static_cast<double>(early[i]));
            if (h > 0.0)
                cairo_rectangle(cr, OpeningX(plot, static_cast<double>(i) * stepMs),
                                side == 0 ? axis - h : axis, barW, h);
        }
        // One fill for the side's whole set of bars: where widened bars overlap, the translucent
        // colour is not laid on twice. It also empties the path before the envelope starts.
        cairo_fill(cr);
        const std::vector<float>& late = a.openingLateDb[side];
        SetColour(cr, kText, 0.8 * fade);
        cairo_set_line_width(cr, 1.2 * s);
        // Nothing is drawn where the late part is still silent.
        bool drawing = false;
        // A level is reached at the end of its step. With 1 ms steps and levels of silence, -20
        // and -10 dB, the line starts at 1 ms at half height, runs flat to 2 ms, then slopes to
        // three quarters at 3 ms.
        for (size_t i = 0; i < late.size(); ++i) {
            const double h = OpeningHeight(plot, static_cast<double>(late[i]));
            if (h <= 0.0) {
                // Ends the current stretch, so the next audible step starts with a fresh move_to
                // and no line bridges the silence.
                drawing = false;
                continue;
            }
            if (!drawing)
                cairo_move_to(cr, OpeningX(plot, static_cast<double>(i) * stepMs), axis + dir * h);
            cairo_line_to(cr, OpeningX(plot, static_cast<double>(i + 1) * stepMs), axis + dir * h);
            drawing = true;
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// The first 200 ms, the left side above the axis and the right below it:
// the early taps as bars, the late part's envelope as a line over them.
void DrawOpening(Painter& p, const StudioLayout& l, const StudioViewState& st)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const DecayAnalysis* a = st.display.analysis;
    const Rect& plot = l.openingPlot;
    const double axis = plot.y + plot.h / 2;
    DrawOpeningFrame(p, l, axis);
    // Without taps to show, the frame stays empty but for a word. After a failed render even that
    // is left out, since the decay display already carries the failure message.
    if (!a || a->openingEarlyDb[0].empty()) {
        p.Text(plot, st.display.renderFailed ? "" : "rendering\xe2\x80\xa6", l.fontSmall, false, kCaption);
        return;
    }
    DrawOpeningSides(p, l, *a, st.display.rendering ? 0.55 : 1.0, axis);

    // Pre-delay, from the setting drawn. The span is the taps' spread as
    // set; diffusion smears them past it, which the picture shows.
    const Velmora::StudioControls c = Velmora::ClampStudio(a->setting.studioControls);
    // Port numbers count from the plug-in's first port and the control array from kFirstControl,
    // hence the subtraction. Reading the analysed setting keeps the marker with the taps drawn
    // while a knob has already moved on.
    const double preMs = static_cast<double>(c.v[StudioPorts::PreDelay - StudioPorts::kFirstControl]);
    const double dash[] = {3.0 * s, 3.0 * s};
    // OpeningX would pin a longer pre-delay to the right edge and mark a wrong time. The figure in
    // the text is still given.
    if (preMs <= kOpeningSpanMs) {
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.2 * s);
        SetColour(cr, kText, 0.7);
        const double x = std::round(OpeningX(plot, preMs)) + 0.5;
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.h);
        cairo_stroke(cr);
        // The dash pattern stays in the cairo context, so later strokes would come out dashed
        // without this.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    char figures[96];
    std::snprintf(figures, sizeof figures, "pre-delay %.0f ms \xc2\xb7 span %.0f ms \xc2\xb7 %d taps", preMs,
                  static_cast<double>(c.v[StudioPorts::EarlySpan - StudioPorts::kFirstControl]), a->tapCount);
    // This box may overlap the title's, which starts further left; the two texts are aligned to
    // opposite ends to keep apart.
    const Rect right{plot.x + plot.w * 0.45, l.opening.y + 3 * s, plot.w * 0.55, 18 * s};
    p.Text(right, figures, l.fontSmall, false, st.display.rendering ? kMuted : kText, AlignRight);
}

void DrawControl(Painter& p, const StudioLayout& l, const StudioViewState& st, int c)
{
    cairo_t* cr = p.cr;
    const double s = l.scale;
    const StudioControlInfo& info = StudioInfo(c);
    const float v = Velmora::ClampStudio(st.controls).v[c];
    p.Text(l.name[c], info.label, l.fontSmall, true, kText);
    // Cut and gain knobs fill from their neutral end, the rest from the left.
    const double origin = info.unit == Unit::Db || info.unit == Unit::Level
                              ? StudioPosition(c, 0.0)
                              : (c == StudioPorts::Damping - StudioPorts::kFirstControl ? 1.0 : 0.0);
    // Origin and position share the dial's 0 to 1 travel. Decibel and level controls start from
    // wherever the value 0 lies, Damping from the far end at 1.0, the others from 0.0.
    DrawDial(p, l.dial[c], StudioPosition(c, v), origin, st.focused == c, st.active == c);
    if (st.editing == c) {
        const Rect& r = l.value[c];
        SetColour(cr, kBackground);
        p.RoundedRect(r, 3 * s);
        // Keeps the path, so the stroke below can outline the same box.
        cairo_fill_preserve(cr);
        SetColour(cr, kAccent);
        cairo_set_line_width(cr, 1.0 * s);
        cairo_stroke(cr);
        // The thin block character appended here serves as the caret. It is not part of editText.
        p.Text(r, st.editText + "\xe2\x96\x8f", l.fontNormal, false, kText);
    } else {
        p.Text(l.value[c], FormatStudioValue(c, v), l.fontNormal, false, kText);
    }
}

} // namespace

int DrawStudioView(cairo_t* cr, const StudioLayout& l, const StudioViewState& st)
{
    Painter p(cr, l.scale);
    SetColour(cr, kBackground);
    cairo_paint(cr);
    const double s = l.scale;
    const Rect& h = l.header;
    p.Text({h.x + 2 * s, h.y, 150 * s, h.h}, "Velmora Studio", l.fontTitle, true, kText, AlignLeft);
    if (st.preset >= 0) {
        // The index is used without an upper check, so whoever fills the state must keep it below
        // the number of presets.
        const StudioPreset& preset = StudioPresets()[static_cast<size_t>(st.preset)];
        const std::string name = preset.label + "  \xc2\xb7  " + StudioBanks()[preset.bank].label;
        p.Text({h.x + 170 * s, h.y, 320 * s, h.h}, name, l.fontNormal, true, kAccent, AlignLeft);
    }
    if (st.display.rendering)
        p.Text({h.x + h.w - 160 * s, h.y, 160 * s, h.h}, "rendering\xe2\x80\xa6", l.fontSmall, false,
               kCaption, AlignRight);
    DrawPresets(p, l, st);
    // This call builds its own Painter on the same context and counts from zero, so its result has
    // to be added or its clipped texts would be lost.
    p.clipped += DrawDecayDisplay(cr, l.decay, st.display);
    DrawOpening(p, l, st);
    // Group panels come before the controls because their fill would otherwise cover the dials.
    for (int g = 0; g < GroupCount; ++g) {
        SetColour(cr, kPanel);
        p.RoundedRect(l.group[g], 6 * s);
        cairo_fill(cr);
        const Rect& r = l.group[g];
        p.Text({r.x + 8 * s, r.y + 2 * s, r.w - 16 * s, 18 * s}, kStudioGroupNames[g], l.fontSmall, true,
               kCaption, AlignLeft);
    }
    for (int c = 0; c < StudioPorts::kControls; ++c)
        DrawControl(p, l, st, c);
    return p.clipped;
}

} // namespace VelmoraUi
