/*
 * Works out the window's rectangles from its pixel size and scale factor. The sums are done in
 * logical pixels and each result is multiplied by the scale when stored, so the Rects are in the
 * same pixels as the size passed in. Header and knob row have fixed heights; the display panel
 * takes what they leave.
 */
#include "layout.h"

#include <algorithm>

namespace VelmoraUi {

Layout ComputeLayout(double pixelWidth, double pixelHeight, double scale)
{
    Layout l;
    // The size is divided by the scale below, so zero or less falls back to 1.
    l.scale = scale > 0.0 ? scale : 1.0;
    const double s = l.scale;
    const double w = std::max(pixelWidth / s, static_cast<double>(kMinWidth));
    const double h = std::max(pixelHeight / s, static_cast<double>(kMinHeight));
    l.width = w * s;
    l.height = h * s;
    l.fontSmall = 11 * s;
    l.fontNormal = 12.5 * s;
    l.fontTitle = 15 * s;

    const double margin = 10, headerH = 30, knobRowH = 136;
    l.header = {margin * s, 0, (w - 2 * margin) * s, headerH * s};
    const double displayH = h - headerH - knobRowH - margin;
    l.display = {margin * s, headerH * s, (w - 2 * margin) * s, displayH * s};
    const double statsW = 176;
    // Left room for the dB labels, bottom room for the time labels.
    l.plot = {(margin + 40) * s, (headerH + 26) * s, (w - 2 * margin - statsW - 40 - 14) * s,
              (displayH - 26 - 24) * s};
    l.stats = {(w - margin - statsW) * s, (headerH + 8) * s, (statsW - 8) * s, (displayH - 16) * s};

    const double rowTop = h - knobRowH;
    const double colW = (w - 2 * margin) / KnobCount;
    // At the minimum width a column is (540 - 20) / 5 = 104 wide and 60% of it is 62.4, so the
    // dial stays at 56.
    const double dialD = std::min(56.0, colW * 0.6);
    for (int k = 0; k < KnobCount; ++k) {
        const double x = margin + colW * k;
        l.column[k] = {x * s, rowTop * s, colW * s, (knobRowH - 4) * s};
        l.name[k] = {x * s, (rowTop + 4) * s, colW * s, 16 * s};
        l.dial[k] = {(x + (colW - dialD) / 2) * s, (rowTop + 22) * s, dialD * s, dialD * s};
        // With a dial of 56 this is 82 below the row's top, and the last text line ends at 82 + 31
        // + 15 = 128, inside the column's 132.
        const double below = rowTop + 22 + dialD + 4;
        l.value[k] = {x * s, below * s, colW * s, 16 * s};
        l.meaning[k] = {x * s, (below + 16) * s, colW * s, 15 * s};
        l.meaning2[k] = {x * s, (below + 31) * s, colW * s, 15 * s};
    }
    return l;
}

} // namespace VelmoraUi
