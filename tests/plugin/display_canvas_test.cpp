// The mixer-strip display's own drawing: every text it can show has its
// glyphs, and lines stay inside the image whatever their ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "knob_text.h"
#include "pixel_canvas.h"

namespace {

using VelmoraDisplay::PixelCanvas;
using VelmoraDisplay::Rgb;

// A missing glyph would show as a box in the strip.
TEST(DisplayCanvas, EveryTimeTheDisplayCanShowHasItsGlyphs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double seconds[] = {0.004, 0.05, 0.48, 0.996, 1.0, 2.34, 9.96, 10.0, 14.5, 29.9, 250.0, nan};
    for (double capS : {0.0, 30.0, 15.6}) {
        for (double a : seconds) {
            for (bool valid : {true, false}) {
                SCOPED_TRACE(testing::Message() << a << " valid " << valid << " cap " << capS);
                EXPECT_TRUE(PixelCanvas::Covers("T30 " + VelmoraUi::FormatSeconds(a, valid, capS)));
                const double pair[2] = {a, 1.7};
                const bool pairValid[2] = {valid, true};
                EXPECT_TRUE(
                    PixelCanvas::Covers("T30 " + VelmoraUi::FormatSecondsList(pair, pairValid, 2, capS)));
            }
        }
    }
    for (const char* text : {"\xe2\x80\xa6", "n/a", "0.05 s", "20 s"})
        EXPECT_TRUE(PixelCanvas::Covers(text)) << text;
    // What has no glyph, and broken UTF-8, are told apart.
    for (const char* text : {"dB", "\xe2\x80", "\xc2", "\xff"})
        EXPECT_FALSE(PixelCanvas::Covers(text)) << text;
}

int Marked(const PixelCanvas& c)
{
    int n = 0;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x)
            n += c.At(x, y) != 0xff000000u;
    return n;
}

TEST(DisplayCanvas, LinesAreClippedToTheImage)
{
    const Rgb white{1.0, 1.0, 1.0};
    PixelCanvas c;
    c.Resize(10, 6);
    // Along a pixel row: that row, each pixel fully.
    c.Line(0, 2, 9, 2, white);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(c.At(x, 2), 0xffffffffu) << x;
    EXPECT_EQ(Marked(c), 10);

    // Far outside, or with ends the arithmetic cannot place: nothing.
    const double inf = std::numeric_limits<double>::infinity();
    c.Fill({0, 0, 0});
    c.Line(-50, -40, -10, -20, white);
    c.Line(20, 0, 60, 5, white);
    c.Line(0, 0, inf, 3, white);
    c.Line(std::nan(""), 0, 5, 3, white);
    EXPECT_EQ(Marked(c), 0);

    // Through the image from far away on both sides: at most two pixels a
    // column (at 1e300 the offset of 3 rounds away: along the top row).
    for (double far : {1e6, 1e300}) {
        c.Fill({0, 0, 0});
        c.Line(-far, -far * 0.5 + 3, far, far * 0.5 + 3, white);
        const int marked = Marked(c);
        EXPECT_GE(marked, 6) << far;
        EXPECT_LE(marked, 2 * 10) << far;
    }
}

} // namespace
