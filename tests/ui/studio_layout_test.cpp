// Studio's window laid out and its texts measured without X: at its default
// and smallest size, at scale 1 and 2, nothing overlaps, everything sits in
// the window, and every text it can show fits its box in the window's font.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "paint.h"
#include "studio_controls.h"
#include "studio_layout.h"
#include "studio_view.h"

using namespace VelmoraUi;

namespace {

// A rectangle with the name that is printed when a check on it fails.
struct Named {
    std::string name;
    Rect r;
};

// True when the two share an area more than a millionth of a pixel deep on both axes. Parts that
// only touch are apart: with a from x 0 to 10 and b from 10 to 20, 10.000001 < 10 is false. The
// result is the same with a and b swapped.
bool Overlap(const Rect& a, const Rect& b)
{
    constexpr double e = 1e-6;
    return a.x + e < b.x + b.w && b.x + e < a.x + a.w && a.y + e < b.y + b.h && b.y + e < a.y + a.h;
}

// Here the tolerance works for the inner rectangle: it may stick out by a millionth of a pixel, so
// rounding in the layout's sums does not fail an edge that lies exactly on the outer one.
bool Inside(const Rect& inner, const Rect& outer)
{
    constexpr double e = 1e-6;
    return inner.x + e >= outer.x && inner.y + e >= outer.y && inner.x + inner.w <= outer.x + outer.w + e
           && inner.y + inner.h <= outer.y + outer.h + e;
}

// Every text a control can show: its label, and its value at both ends, the
// default and along its travel.
std::vector<std::string> ValuesOf(int c)
{
    std::vector<std::string> v;
    // 101 positions from 0 to 1 in steps of 0.01, so both ends are among them.
    for (int i = 0; i <= 100; ++i)
        v.push_back(FormatStudioValue(c, StudioValueAt(c, i / 100.0)));
    // The default may lie between two of the steps, so it is added by itself.
    v.push_back(FormatStudioValue(c, StudioPorts::kRanges[c].def));
    return v;
}

// A window size in pixels, with the scale it is laid out at.
struct Size {
    double w, h, scale;
};

// At scale 2 the pixels are doubled as well, so the scaled sizes leave the layout as much room in
// proportion as the plain ones.
const Size kSizes[] = {
    {kStudioDefaultWidth, kStudioDefaultHeight, 1.0},
    {kStudioMinWidth, kStudioMinHeight, 1.0},
    {kStudioDefaultWidth * 2.0, kStudioDefaultHeight * 2.0, 2.0},
    {kStudioMinWidth * 2.0, kStudioMinHeight * 2.0, 2.0},
};

TEST(StudioLayout, NothingOverlapsAndEverythingIsInTheWindow)
{
    for (const Size& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        const StudioLayout l = ComputeStudioLayout(size.w, size.h, size.scale);
        // The window is taken from the layout's own width and height, and its corner is at 0, 0
        // like the coordinates of the parts.
        const Rect window{0, 0, l.width, l.height};
        // The window's top-level parts: none overlaps another.
        std::vector<Named> parts = {{"header", l.header},
                                    {"presets", l.presetPanel},
                                    {"decay display", l.decay.display},
                                    {"opening", l.opening}};
        // Group names and group rectangles share one index.
        for (int g = 0; g < GroupCount; ++g)
            parts.push_back({kStudioGroupNames[g], l.group[g]});
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_TRUE(Inside(parts[i].r, window)) << parts[i].name;
            // Starting at i + 1 compares each pair once and no part with itself.
            for (size_t j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE(Overlap(parts[i].r, parts[j].r)) << parts[i].name << " / " << parts[j].name;
        }
        // Inside each part, its pieces, apart from each other.
        std::vector<Named> rows;
        // Titles and preset rows go into one list, so a bank's title is also checked against the
        // presets of the other banks.
        rows.push_back({"preset title", l.presetTitle});
        for (size_t b = 0; b < l.bankTitle.size(); ++b)
            rows.push_back({"bank " + std::to_string(b), l.bankTitle[b]});
        // The loop below uses one index for both lists. A layout with more rows than presets would
        // read past the end, so a mismatch stops the test here.
        ASSERT_EQ(l.presetRow.size(), StudioPresets().size());
        for (size_t p = 0; p < l.presetRow.size(); ++p)
            rows.push_back({StudioPresets()[p].label, l.presetRow[p]});
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(Inside(rows[i].r, l.presetPanel)) << rows[i].name;
            for (size_t j = i + 1; j < rows.size(); ++j)
                EXPECT_FALSE(Overlap(rows[i].r, rows[j].r)) << rows[i].name << " / " << rows[j].name;
        }
        EXPECT_TRUE(Inside(l.decay.plot, l.decay.display));
        EXPECT_TRUE(Inside(l.decay.stats, l.decay.display));
        EXPECT_FALSE(Overlap(l.decay.plot, l.decay.stats));
        EXPECT_TRUE(Inside(l.openingPlot, l.opening));
        for (int c = 0; c < StudioPorts::kControls; ++c) {
            SCOPED_TRACE(StudioPorts::kRanges[c].symbol);
            // A cell must lie in the group that StudioInfo names for its control, not just in some
            // group.
            EXPECT_TRUE(Inside(l.cell[c], l.group[StudioInfo(c).group]));
            for (const Rect* r : {&l.name[c], &l.dial[c], &l.value[c]})
                EXPECT_TRUE(Inside(*r, l.cell[c]));
            EXPECT_FALSE(Overlap(l.name[c], l.dial[c]));
            EXPECT_FALSE(Overlap(l.dial[c], l.value[c]));
            // Cells are compared across groups too, with each pair taken once.
            for (int d = c + 1; d < StudioPorts::kControls; ++d)
                EXPECT_FALSE(Overlap(l.cell[c], l.cell[d])) << StudioPorts::kRanges[d].symbol;
        }
    }
}

TEST(StudioLayout, EveryTextFitsItsBox)
{
    // This small surface is there to give TextWidth a context to measure with; nothing in it is
    // looked at.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    for (const Size& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        const StudioLayout l = ComputeStudioLayout(size.w, size.h, size.scale);
        for (int c = 0; c < StudioPorts::kControls; ++c) {
            SCOPED_TRACE(StudioPorts::kRanges[c].symbol);
            EXPECT_LE(TextWidth(cr, StudioInfo(c).label, l.fontSmall, true), l.name[c].w);
            for (const std::string& v : ValuesOf(c))
                EXPECT_LE(TextWidth(cr, v, l.fontNormal, false), l.value[c].w) << v;
            // The longest text that can be typed, and the caret.
            EXPECT_LE(TextWidth(cr, "0000.000\xe2\x96\x8f", l.fontNormal, false), l.value[c].w);
        }
        // The label must leave 12 units of its row free, scaled like the rest: 12 pixels at scale
        // 1, 24 at scale 2.
        for (size_t p = 0; p < StudioPresets().size(); ++p)
            EXPECT_LE(TextWidth(cr, StudioPresets()[p].label, l.fontSmall, true),
                      l.presetRow[p].w - 12 * l.scale)
                << StudioPresets()[p].label;
        // The whole window drawn with no analysis yet: no text clipped.
        StudioViewState state;
        // A chosen preset and a value being typed, so the drawing is not limited to the state a
        // new window starts in.
        state.preset = 0;
        state.editing = 0;
        state.editText = "120";
        // The frame depends on the size, so it is made and freed in each round, while the
        // measuring surface serves the whole test.
        cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(l.width),
                                                            static_cast<int>(l.height));
        cairo_t* fcr = cairo_create(frame);
        EXPECT_EQ(DrawStudioView(fcr, l, state), 0);
        cairo_destroy(fcr);
        cairo_surface_destroy(frame);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(StudioControls, ValuesReadAndTypedInTheirUnits)
{
    // A control's port, a value in its own unit and the exact text expected for it.
    struct Case {
        StudioPorts::Port port;
        float value;
        const char* shown;
    };
    // The number of decimals follows the size of the value: 2.0 s reads "2.00 s" but 12.0 s reads
    // "12.0 s". Width is held as a fraction, so 0.4 reads "40 %". The minus is the UTF-8 minus
    // sign, not the ASCII hyphen; its literal is split because the 8 that follows would otherwise
    // be read as part of the hex escape.
    const Case shown[] = {
        {StudioPorts::PreDelay, 12.0f, "12 ms"},
        {StudioPorts::PreDelay, 2.5f, "2.5 ms"},
        {StudioPorts::Decay, 2.0f, "2.00 s"},
        {StudioPorts::Decay, 12.0f, "12.0 s"},
        {StudioPorts::HighCut, 14000.0f, "14.0 kHz"},
        {StudioPorts::LowCut, 60.0f, "60 Hz"},
        {StudioPorts::ModRate, 0.7f, "0.70 Hz"},
        {StudioPorts::Width, 0.4f, "40 %"},
        {StudioPorts::Dry, -60.0f, "off"},
        {StudioPorts::Late, -8.0f,
         "\xe2\x88\x92"
         "8.0 dB"},
        {StudioPorts::Damping, 20000.0f, "off"},
        {StudioPorts::EarlyCount, 48.0f, "48"},
    };
    // Ports are numbered for the host, while the formatter takes an index from 0, hence the
    // subtraction.
    for (const Case& c : shown)
        EXPECT_EQ(FormatStudioValue(c.port - StudioPorts::kFirstControl, c.value), c.shown);

    // A text as typed, whether it must be accepted, and the value it gives if so.
    struct Typed {
        StudioPorts::Port port;
        const char* text;
        bool ok;
        float value;
    };
    // A typed unit is converted to the control's own: "1500 ms" gives 1.5 for Decay, held in
    // seconds, and "0.1 s" gives 100 for Pre-delay, held in milliseconds. Numbers beyond the range
    // are accepted and stop at its end, as -100 becomes -60 and 1000 becomes 256. Text without a
    // number, an unknown unit and empty text are refused.
    const Typed typed[] = {
        {StudioPorts::HighCut, "8.5k", true, 8500.0f},
        {StudioPorts::HighCut, "8500 Hz", true, 8500.0f},
        {StudioPorts::Decay, "1500 ms", true, 1.5f},
        {StudioPorts::PreDelay, "0.1 s", true, 100.0f},
        {StudioPorts::Width, "25 %", true, 0.25f},
        {StudioPorts::Late,
         "\xe2\x88\x92"
         "6",
         true, -6.0f},
        {StudioPorts::Late, "-100", true, -60.0f},
        {StudioPorts::EarlyCount, "1000", true, 256.0f},
        {StudioPorts::Decay, "abc", false, 0.0f},
        {StudioPorts::Decay, "2 parsecs", false, 0.0f},
        {StudioPorts::Decay, "", false, 0.0f},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        float v = 0.0f;
        EXPECT_EQ(ParseStudioValue(t.port - StudioPorts::kFirstControl, t.text, &v), t.ok);
        if (t.ok) {
            // The tolerance grows with the value but does not go below 1e-4: 8500 may be off by
            // 0.85, 0.25 by 0.0001.
            EXPECT_NEAR(v, t.value, 1e-4f * std::max(1.0f, std::fabs(t.value)));
        }
    }
}

TEST(StudioControls, PresetsComeFromTheBundleInFiveBanks)
{
    ASSERT_EQ(StudioBanks().size(), 5u);
    ASSERT_EQ(StudioPresets().size(), 16u);
    // Starting at 0 also makes a negative bank fail.
    int previousBank = 0;
    for (const StudioPreset& p : StudioPresets()) {
        SCOPED_TRACE(p.slug);
        EXPECT_FALSE(p.label.empty());
        EXPECT_GE(p.bank, previousBank) << "listed bank by bank";
        previousBank = p.bank;
    }
    // Every bank holds a preset.
    for (size_t b = 0; b < StudioBanks().size(); ++b) {
        // The comparison adds 1 for a preset of this bank and 0 for another.
        int n = 0;
        for (const StudioPreset& p : StudioPresets())
            n += p.bank == static_cast<int>(b);
        EXPECT_GT(n, 0) << StudioBanks()[b].label;
    }
}

} // namespace
