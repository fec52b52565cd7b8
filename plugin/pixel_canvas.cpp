/*
 * Draws rectangles, anti-aliased lines and pixel-font text into an opaque 32-bit image held in
 * memory. Lines and rectangles reach the pixels through Blend, which clips, so callers may pass
 * shapes that hang over the edges; Fill alone overwrites without blending. Text is decoded from
 * UTF-8, looked up in a small glyph table and drawn as one rectangle for each set bit, and
 * TextWidth takes the same path, so measured and drawn widths agree. Resize has to come first:
 * until then the image is 0 by 0 and drawing leaves no mark.
 */
#include "pixel_canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VelmoraDisplay {

namespace {

struct Glyph {
    char32_t code;
    int width;            // columns used, from the left
    unsigned char row[7]; // bit 4 is the leftmost column
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {U'0', 5, {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {U'1', 3, {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x1c}},
    {U'2', 5, {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {U'3', 5, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {U'4', 5, {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {U'5', 5, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {U'6', 5, {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {U'7', 5, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {U'8', 5, {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {U'9', 5, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {U'.', 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
    {U'\u00b7', 1, {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}},
    {U'\u2026', 5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15}},
    {U'>', 4, {0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10}},
    {U'/', 3, {0x04, 0x04, 0x08, 0x08, 0x08, 0x10, 0x10}},
    {U'T', 5, {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {U'a', 4, {0x00, 0x00, 0x0c, 0x02, 0x0e, 0x12, 0x0e}},
    {U'm', 5, {0x00, 0x00, 0x1a, 0x15, 0x15, 0x15, 0x15}},
    {U'n', 4, {0x00, 0x00, 0x1c, 0x12, 0x12, 0x12, 0x12}},
    {U's', 4, {0x00, 0x00, 0x0e, 0x10, 0x0c, 0x02, 0x1c}},
    {U' ', 2, {0, 0, 0, 0, 0, 0, 0}},
};
// clang-format on
constexpr Glyph kUnknown{0, 4, {0x1e, 0x12, 0x12, 0x12, 0x12, 0x12, 0x1e}};

// A linear search is enough for a table this short. Null means no glyph, which Covers reports and
// GlyphOf turns into the box.
const Glyph* FindGlyph(char32_t code)
{
    for (const Glyph& g : kGlyphs)
        if (g.code == code)
            return &g;
    return nullptr;
}

const Glyph& GlyphOf(char32_t code)
{
    const Glyph* g = FindGlyph(code);
    return g ? *g : kUnknown;
}

// The code points of UTF-8 text; a broken sequence gives one unknown each.
std::vector<char32_t> Decode(const std::string& text)
{
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character.
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80           ? 0
                          : (b >> 5) == 0x6  ? 1
                          : (b >> 4) == 0xe  ? 2
                          : (b >> 3) == 0x1e ? 3
                                             : -1;
        // The length is checked before the continuation bytes are read, so text cut off inside a
        // character is not read past its end.
        bool whole = extra >= 0 && i + extra < text.size();
        for (int k = 1; whole && k <= extra; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        // Only one byte is skipped, so a valid character right after a bad byte is still read.
        // 0xfffd has no glyph and shows as the box.
        if (!whole) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0xc2 0xb7 gives 0x02, then 0x02 << 6 | 0x37 =
        // 0xb7, the middle dot.
        char32_t c = extra == 0 ? b : b & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

// Clamps before scaling, so the result fits eight bits and cannot spill into a neighbouring
// channel once shifted. 0.5 gives 128, and NaN gives 0 because std::max keeps its first argument.
uint32_t Channel(double v)
{
    return static_cast<uint32_t>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
}

uint32_t Pack(const Rgb& c) { return 0xff000000u | Channel(c.r) << 16 | Channel(c.g) << 8 | Channel(c.b); }

// Measured from the floor, so it stays positive below zero: -0.25 gives 0.75, which matches Line
// taking row -1 as its base.
double Frac(double x) { return x - std::floor(x); }

} // namespace

// Also clears: every pixel becomes opaque black even when the size stays the same. Pointers taken
// from Data earlier may no longer be valid.
void PixelCanvas::Resize(int w, int h)
{
    w = std::max(0, w);
    h = std::max(0, h);
    // The size changes only with the memory for it.
    pixels.assign(static_cast<size_t>(w) * h, 0xff000000u);
    width = w;
    height = h;
}

void PixelCanvas::Fill(const Rgb& c) { std::fill(pixels.begin(), pixels.end(), Pack(c)); }

void PixelCanvas::Blend(int x, int y, const Rgb& c, double alpha)
{
    // Written as a negated comparison so that a NaN alpha is dropped along with zero and negative
    // ones.
    if (x < 0 || y < 0 || x >= width || y >= height || !(alpha > 0.0))
        return;
    alpha = std::min(1.0, alpha);
    uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
    // Moves one channel from its old value towards v by alpha: white at alpha 0.5 over black gives
    // 128. The lambda reads p, which is replaced only after all three channels are mixed.
    auto mix = [&](int shift, double v) {
        const double old = ((p >> shift) & 0xff) / 255.0;
        return Channel(old + (v - old) * alpha) << shift;
    };
    p = 0xff000000u | mix(16, c.r) | mix(8, c.g) | mix(0, c.b);
}

void PixelCanvas::FillRect(int x, int y, int w, int h, const Rgb& c, double alpha)
{
    // The rectangle is cut to the image before the loops: x = -2 with w = 5 leaves columns 0 to 2.
    // A zero or negative size leaves nothing to visit.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px)
            Blend(px, py, c, alpha);
}

// Xiaolin Wu's line: each step along the major axis shares its coverage
// between the two pixels the line passes between.
void PixelCanvas::Line(double x0, double y0, double x1, double y1, const Rgb& c, double alpha)
{
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    // The loop walks the axis with the larger extent, so the line has no gaps; steep lines swap x
    // and y here and plot swaps them back.
    const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    auto plot = [&](int major, int minor, double coverage) {
        if (steep)
            Blend(minor, major, c, alpha * coverage);
        else
            Blend(major, minor, c, alpha * coverage);
    };
    const double dx = x1 - x0;
    // Ends that coincide would divide by zero; a gradient of 0 leaves a single dot.
    const double gradient = dx > 1e-9 ? (y1 - y0) / dx : 0.0;
    // Whole steps only, from the first pixel centre to the last (a line
    // shorter than a pixel still marks its pixel), and only those that can
    // reach the image, however far the ends lie.
    const double major = steep ? height : width, minor = steep ? width : height;
    const int from = static_cast<int>(std::max(-1.0, std::round(x0)));
    const int to = static_cast<int>(std::min(major, std::max(std::round(x0), std::round(x1))));
    for (int m = from; m <= to; ++m) {
        const double y = y0 + gradient * (m - x0);
        // Rows just outside are kept because the line touches two: at y = -0.5 the base row -1 is
        // clipped by Blend, but row 0 still gets half.
        if (!(y > -2.0 && y < minor + 1.0))
            continue;
        const int base = static_cast<int>(std::floor(y));
        const double f = Frac(y);
        // From (0, 0) to (4, 2) the gradient is 0.5, so at m = 1 rows 0 and 1 get half each; at m
        // = 2, y is exactly 1 and row 1 gets everything.
        plot(m, base, 1.0 - f);
        plot(m, base + 1, f);
    }
}

bool PixelCanvas::Covers(const std::string& text)
{
    for (char32_t code : Decode(text))
        if (!FindGlyph(code))
            return false;
    return true;
}

int PixelCanvas::TextWidth(const std::string& text, int scale) const
{
    int w = 0;
    for (char32_t code : Decode(text))
        w += (GlyphOf(code).width + 1) * scale;
    // Each glyph brings one blank column after it, and the last one does not count: "30" at scale
    // 1 is 6 + 6 - 1 = 11. Empty text is 0 wide.
    return w > 0 ? w - scale : 0;
}

void PixelCanvas::Text(int x, int y, const std::string& text, int scale, const Rgb& c)
{
    for (char32_t code : Decode(text)) {
        // A character without a glyph is drawn as the box and advances by the box's width, just as
        // TextWidth counts it.
        const Glyph& g = GlyphOf(code);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < g.width; ++col)
                if (g.row[row] & (0x10 >> col))
                    FillRect(x + col * scale, y + row * scale, scale, scale, c);
        x += (g.width + 1) * scale;
    }
}

} // namespace VelmoraDisplay
