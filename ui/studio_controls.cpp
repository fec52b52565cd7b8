/*
 * Joins a table of display facts, one row per control, by index to StudioPorts::kRanges, and works
 * out from the two how values, knob travel and text turn into one another. StudioStep goes from
 * value to travel and back; FormatStudioValue and ParseStudioValue both pass through ClampStudio,
 * so shown and typed values meet the same limits. The bank and preset lists are the only state:
 * they are built from the included tables on first use and then kept, and asking for the presets
 * builds the banks too.
 */
#include "studio_controls.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "knob_text.h"

namespace VelmoraUi {

namespace {

using StudioPorts::kRanges;

// Row i describes the same control as kRanges[i], so the two must keep the same order. A group's
// rows have to stay together, because the layout finds the first one and counts on from there. A
// logarithmic row needs a range that starts above zero, since StudioPosition divides by the
// minimum.
constexpr StudioControlInfo kInfo[StudioPorts::kControls] = {
    {"Pre-delay", GroupInput, Unit::Ms, false, false},
    {"Cross-feed", GroupInput, Unit::Percent, false, false},
    {"Low Cut", GroupInput, Unit::Hz, true, false},
    {"High Cut", GroupInput, Unit::Hz, true, false},
    {"Span", GroupEarly, Unit::Ms, true, false},
    {"Count", GroupEarly, Unit::Count, true, true},
    {"Fade", GroupEarly, Unit::Percent, false, false},
    {"Diffusion", GroupEarly, Unit::Percent, false, false},
    {"Decay", GroupLate, Unit::Seconds, true, false},
    {"Size", GroupLate, Unit::Ms, true, false},
    {"Lines", GroupLate, Unit::Count, false, true},
    {"Diffusion", GroupLate, Unit::Percent, false, false},
    {"Mod Depth", GroupLate, Unit::Ms, false, false},
    {"Mod Rate", GroupLate, Unit::Hz, false, false},
    {"Variation", GroupLate, Unit::Count, false, true},
    {"Low Freq", GroupTone, Unit::Hz, true, false},
    {"Low Gain", GroupTone, Unit::Db, false, false},
    {"High Freq", GroupTone, Unit::Hz, true, false},
    {"High Gain", GroupTone, Unit::Db, false, false},
    {"Damping", GroupTone, Unit::Hz, true, false},
    {"Dry", GroupOutput, Unit::Level, false, false},
    {"Early", GroupOutput, Unit::Level, false, false},
    {"Late", GroupOutput, Unit::Level, false, false},
};

// An index outside the table is held to the first or last control, which keeps the array reads
// below in bounds.
int Index(int control)
{
    return control < 0 ? 0 : (control >= StudioPorts::kControls ? StudioPorts::kControls - 1 : control);
}

struct PresetBankSource {
    const char* slug;
    const char* label;
};
struct PresetValue {
    const char* symbol;
    double value;
};
// The bank field refers to a PresetBankSource by its slug; a preset whose bank matches none is
// left out of StudioPresets().
struct PresetSource {
    const char* slug;
    const char* label;
    const char* bank;
    std::vector<PresetValue> values;
};

#include "studio_presets.inc"

} // namespace

const char* const kStudioGroupNames[GroupCount] = {"Input", "Early", "Late", "Tone", "Output"};

const StudioControlInfo& StudioInfo(int control) { return kInfo[Index(control)]; }

double StudioPosition(int control, double value)
{
    const int i = Index(control);
    const double lo = kRanges[i].min, hi = kRanges[i].max;
    // Only NaN differs from itself. Both comparisons below are false for it, so it would slip
    // through the limits.
    if (!(value == value))
        value = kRanges[i].def;
    value = value < lo ? lo : (value > hi ? hi : value);
    // Equal ratios take equal travel: on a range of 100 to 10000, the value 1000 gives log(10) /
    // log(100) = 0.5.
    if (kInfo[i].logarithmic)
        return std::log(value / lo) / std::log(hi / lo);
    return (value - lo) / (hi - lo);
}

float StudioValueAt(int control, double position)
{
    const int i = Index(control);
    const double lo = kRanges[i].min, hi = kRanges[i].max;
    if (!(position == position))
        position = StudioPosition(i, kRanges[i].def);
    position = position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position);
    // The inverse of StudioPosition: on that same range, 0.5 gives 100 * 100^0.5 = 1000.
    double v = kInfo[i].logarithmic ? lo * std::pow(hi / lo, position) : lo + (hi - lo) * position;
    if (kInfo[i].integer)
        v = std::floor(v + 0.5);
    // The power can land a hair past an end through rounding error, so the limits are applied once
    // more.
    v = v < lo ? lo : (v > hi ? hi : v);
    return static_cast<float>(v);
}

float StudioStep(int control, float value, double share)
{
    const int i = Index(control);
    float next = StudioValueAt(i, StudioPosition(i, value) + share);
    // A small share can round back to the same whole number and leave the knob stuck. On a linear
    // range of 1 to 16, a share of 0.01 moves 8 to 8.15, which rounds to 8; this makes it 9. At an
    // end of the range the value stays put.
    if (kInfo[i].integer && next == value && share != 0.0) {
        const float lo = kRanges[i].min, hi = kRanges[i].max;
        next = value + (share > 0.0 ? 1.0f : -1.0f);
        next = next < lo ? lo : (next > hi ? hi : next);
    }
    return next;
}

std::string FormatStudioValue(int control, float raw)
{
    // ClampStudio works on a whole set of controls, so the single value travels in a set of its
    // own and only its slot is read back.
    const int i = Index(control);
    Velmora::StudioControls c;
    c.v[i] = raw;
    const double v = Velmora::ClampStudio(c).v[i];
    switch (kInfo[i].unit) {
    case Unit::Ms: return FormatNumber(v < 10.0 ? "%.1f ms" : "%.0f ms", v);
    case Unit::Seconds: return FormatNumber(v < 10.0 ? "%.2f s" : "%.1f s", v);
    case Unit::Hz:
        // Of the controls in Hz, only the damping reads as off at its top; the others show their
        // number there.
        if (i == StudioPorts::Damping - StudioPorts::kFirstControl
            && v >= static_cast<double>(kRanges[i].max))
            return "off";
        if (v < 10.0)
            return FormatNumber("%.2f Hz", v);
        if (v < 1000.0)
            return FormatNumber("%.0f Hz", v);
        return FormatNumber(v < 10000.0 ? "%.2f kHz" : "%.1f kHz", v / 1000.0);
    case Unit::Percent: return FormatNumber("%.0f %%", v * 100.0);
    case Unit::Level:
        if (v <= static_cast<double>(StudioPorts::kLevelOff))
            return "off";
        // Without this, a value such as -0.03 would print with a minus sign in front of a zero.
        return FormatNumber("%.1f dB", std::fabs(v) < 0.05 ? 0.0 : v);
    case Unit::Db: return FormatNumber("%.1f dB", std::fabs(v) < 0.05 ? 0.0 : v);
    case Unit::Count: return FormatNumber("%.0f", v);
    }
    return FormatNumber("%g", v);
}

bool ParseStudioValue(int control, const std::string& text, float* value)
{
    const int i = Index(control);
    std::string t;
    for (char ch : text)
        if (ch != ' ')
            t += ch;
    // The typographic minus the window shows, typed back.
    for (size_t at; (at = t.find("\xe2\x88\x92")) != std::string::npos;)
        t.replace(at, 3, "-");
    const char* start = t.c_str();
    char* end = nullptr;
    double v = std::strtod(start, &end);
    // The first test catches text that doesn't start with a number, the second the "inf" and "nan"
    // that strtod accepts.
    if (end == start || !std::isfinite(v))
        return false;
    std::string unit(end);
    for (char& ch : unit)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    const Unit u = kInfo[i].unit;
    // A bare number counts in the control's own unit. "1.5k" becomes 1500, "250 ms" on a control
    // in seconds 0.25, and "2 s" on one in milliseconds 2000; a suffix outside the lists fails.
    if (unit == "k" || unit == "khz")
        v *= 1000.0;
    else if (u == Unit::Seconds && unit == "ms")
        v *= 0.001;
    else if (u == Unit::Ms && unit == "s")
        v *= 1000.0;
    else if (!(unit.empty() || unit == "%" || unit == "hz" || unit == "ms" || unit == "s" || unit == "db"))
        return false;
    // The control holds a fraction, so "40 %" and a plain "40" both become 0.4, the reverse of the
    // factor in FormatStudioValue.
    if (u == Unit::Percent)
        v *= 0.01;
    // A number beyond the range is held to it rather than refused. The caller's value is written
    // only on success.
    Velmora::StudioControls c;
    c.v[i] = static_cast<float>(v);
    *value = Velmora::ClampStudio(c).v[i];
    return true;
}

const std::vector<StudioBank>& StudioBanks()
{
    static const std::vector<StudioBank> banks = [] {
        std::vector<StudioBank> b;
        for (const PresetBankSource& s : kBankSource)
            b.push_back({s.slug, s.label});
        return b;
    }();
    return banks;
}

const std::vector<StudioPreset>& StudioPresets()
{
    static const std::vector<StudioPreset> presets = [] {
        std::vector<StudioPreset> list;
        const std::vector<StudioBank>& banks = StudioBanks();
        // Going bank by bank sorts the list by bank and keeps the table's order inside each.
        for (size_t b = 0; b < banks.size(); ++b)
            for (const PresetSource& s : kPresetSource) {
                if (banks[b].slug != s.bank)
                    continue;
                StudioPreset p;
                p.slug = s.slug;
                p.label = s.label;
                p.bank = static_cast<int>(b);
                // Values are matched by symbol, so their order is free, an unknown symbol is
                // ignored and a repeated one takes its last value. They go in unclamped, while
                // MatchPreset compares against clamped controls, so a value well outside its range
                // would keep the preset from being recognised.
                for (const PresetValue& v : s.values)
                    for (int i = 0; i < StudioPorts::kControls; ++i)
                        if (!std::strcmp(v.symbol, kRanges[i].symbol))
                            p.controls.v[i] = static_cast<float>(v.value);
                list.push_back(p);
            }
        return list;
    }();
    return presets;
}

} // namespace VelmoraUi
