/*
 * Works out the window's rectangles in logical pixels and multiplies them by the scale as they are
 * stored. The two control rows have a fixed height and are set up from the bottom edge; the preset
 * list, the decay display and the opening's picture share what remains above. Control counts and
 * preset rows come from studio_controls, so a change to its tables moves the layout with it.
 */
#include "studio_layout.h"

#include <algorithm>

namespace VelmoraUi {

namespace {

// Two rows of groups: the sound's way in and out above, the tail below.
constexpr StudioGroup kRows[2][3] = {{GroupInput, GroupEarly, GroupOutput},
                                     {GroupLate, GroupTone, GroupCount}};

// Gives a usable start only while a group's controls follow one another in the table; a group
// without controls yields 0.
int FirstOf(StudioGroup g)
{
    for (int i = 0; i < StudioPorts::kControls; ++i)
        if (StudioInfo(i).group == g)
            return i;
    return 0;
}

int CountOf(StudioGroup g)
{
    int n = 0;
    for (int i = 0; i < StudioPorts::kControls; ++i)
        n += StudioInfo(i).group == g ? 1 : 0;
    return n;
}

} // namespace

StudioLayout ComputeStudioLayout(double pixelWidth, double pixelHeight, double scale)
{
    StudioLayout l;
    // Zero, a negative scale and NaN all fail this test and become 1, which keeps the divisions
    // below sound.
    l.scale = scale > 0.0 ? scale : 1.0;
    const double s = l.scale;
    const double w = std::max(pixelWidth / s, static_cast<double>(kStudioMinWidth));
    const double h = std::max(pixelHeight / s, static_cast<double>(kStudioMinHeight));
    l.width = w * s;
    l.height = h * s;
    l.fontSmall = 11 * s;
    l.fontNormal = 12.5 * s;
    l.fontTitle = 15 * s;
    auto R = [s](double x, double y, double rw, double rh) { return Rect{x * s, y * s, rw * s, rh * s}; };

    const double margin = 10, headerH = 32, gap = 8;
    const double rowH = 110, groupGap = 8, groupPad = 6;
    l.header = R(margin, 0, w - 2 * margin, headerH);
    // At a height of 680 the rows start at 680 - 10 - 220 - 8 = 442, leaving 402 for the panels.
    // Extra height goes to the panels alone.
    const double rowsTop = h - margin - 2 * rowH - gap;
    const double panelH = rowsTop - gap - headerH;

    // Presets: bank headings and one row per preset.
    const double presetW = 180;
    l.presetPanel = R(margin, headerH, presetW, panelH);
    l.presetTitle = R(margin + 10, headerH + 4, presetW - 20, 18);
    const std::vector<StudioBank>& banks = StudioBanks();
    const std::vector<StudioPreset>& presets = StudioPresets();
    // The list isn't cut off at the panel's bottom. At the minimum height the panel ends at 404,
    // so 18 per bank and 16 per preset have to fit into 350.
    double y = headerH + 22;
    const double bankH = 18, presetH = 16;
    for (size_t b = 0; b < banks.size(); ++b) {
        l.bankTitle.push_back(R(margin + 10, y, presetW - 20, bankH));
        y += bankH;
        for (size_t p = 0; p < presets.size(); ++p)
            if (presets[p].bank == static_cast<int>(b)) {
                // Rows are stored under the preset's own index, which PresetAt hands on to
                // LoadPreset, so the vector needs its full size before the first one is placed.
                if (l.presetRow.size() < presets.size())
                    l.presetRow.resize(presets.size());
                l.presetRow[p] = R(margin + 4, y, presetW - 8, presetH);
                y += presetH;
            }
    }
    l.presetRow.resize(presets.size());

    // The decay display over the opening's picture.
    const double dx = margin + presetW + gap, dw = w - dx - margin;
    // At a height of 680, 34 % of 402 is about 137, so the cap of 130 applies; at the minimum of
    // 650 it is about 126.
    const double openingH = std::min(130.0, panelH * 0.34);
    const double displayH = panelH - openingH - gap;
    Layout& d = l.decay;
    d.scale = s;
    d.width = l.width;
    d.height = l.height;
    d.fontSmall = l.fontSmall;
    d.fontNormal = l.fontNormal;
    d.fontTitle = l.fontTitle;
    d.display = R(dx, headerH, dw, displayH);
    const double statsW = 176;
    d.plot = R(dx + 40, headerH + 26, dw - statsW - 40 - 14, displayH - 26 - 24);
    d.stats = R(dx + dw - statsW, headerH + 8, statsW - 8, displayH - 16);
    l.opening = R(dx, headerH + displayH + gap, dw, openingH);
    // Same left edge and width as the decay plot, so the two pictures line up.
    l.openingPlot = R(dx + 40, headerH + displayH + gap + 24, dw - statsW - 40 - 14, openingH - 24 - 20);

    // The controls: each row's cells share its width.
    const double dialD = 40;
    for (int r = 0; r < 2; ++r) {
        int cells = 0, groups = 0;
        for (StudioGroup g : kRows[r])
            if (g != GroupCount) {
                cells += CountOf(g);
                ++groups;
            }
        // At a width of 1000 the upper row has 11 cells in 3 groups: (1000 - 20 - 16 - 36) / 11,
        // about 84. The lower has 12 in 2: (1000 - 20 - 8 - 24) / 12 = 79. Once the cap of 96 is
        // reached, the row stays at the left and the rest is empty.
        const double cellW = std::min(96.0, (w - 2 * margin - (groups - 1) * groupGap - 2 * groupPad * groups)
                                                / cells);
        const double top = rowsTop + r * (rowH + gap);
        double x = margin;
        for (StudioGroup g : kRows[r]) {
            // GroupCount marks an empty place in kRows; as an index it would lie past the end of
            // the group array.
            if (g == GroupCount)
                continue;
            const int first = FirstOf(g), n = CountOf(g);
            const double gw = n * cellW + 2 * groupPad;
            l.group[g] = R(x, top, gw, rowH);
            for (int k = 0; k < n; ++k) {
                const int c = first + k;
                const double cx = x + groupPad + k * cellW;
                // The cell starts below a strip of 20 left free at the group's top, and encloses
                // the name, dial and value, so a click on any of them finds the control.
                l.cell[c] = R(cx, top + 20, cellW, rowH - 22);
                l.name[c] = R(cx, top + 22, cellW, 16);
                l.dial[c] = R(cx + (cellW - dialD) / 2, top + 40, dialD, dialD);
                l.value[c] = R(cx, top + 40 + dialD + 4, cellW, 18);
            }
            x += gw + groupGap;
        }
    }
    return l;
}

} // namespace VelmoraUi
