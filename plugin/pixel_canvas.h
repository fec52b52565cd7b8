// Drawing into a small ARGB32 image without a graphics library: the
// mixer-strip display needs only lines, rectangles and a few short texts,
// and the plug-in stays free of libraries a host may not have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VelmoraDisplay {

struct Rgb {
    double r, g, b; // 0..1
};

// An opaque image, rows top to bottom, each pixel 0xAARRGGBB in native byte
// order (cairo's ARGB32; with alpha 255 premultiplying changes nothing).
class PixelCanvas {
public:
    void Resize(int width, int height);
    int Width() const { return width; }
    int Height() const { return height; }
    uint32_t* Data() { return pixels.data(); }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

    void Fill(const Rgb& c);
    // Pixel-aligned, clipped to the image.
    void FillRect(int x, int y, int w, int h, const Rgb& c, double alpha = 1.0);
    // Anti-aliased, one pixel wide, between pixel centres at (x + 0.5, y + 0.5).
    void Line(double x0, double y0, double x1, double y1, const Rgb& c, double alpha = 1.0);

    // Texts in a 5x7 pixel font, each pixel `scale` pixels square: digits,
    // ". · … > / T a m n s" and the space, UTF-8; anything else shows as a
    // box. (x, y) is the top left corner.
    int TextWidth(const std::string& text, int scale) const;
    // Whether every character of text has a glyph of its own.
    static bool Covers(const std::string& text);
    static int TextHeight(int scale) { return 7 * scale; }
    void Text(int x, int y, const std::string& text, int scale, const Rgb& c);

private:
    void Blend(int x, int y, const Rgb& c, double alpha);

    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

} // namespace VelmoraDisplay
