/*
 * Builds the texts for a knob from the controls and, where there is one, a decay analysis.
 * DescribeKnob clamps the controls and maps them to the engine's parameters, which is enough for
 * Tone, Density and the dry level. Size, Decay and an audible wet level need measured figures and
 * show an ellipsis until an analysis exists. An analysis of other settings is still shown, but
 * marked stale.
 */
#include "knob_text.h"

#include <cmath>
#include <cstdio>

namespace VelmoraUi {

// `fmt` must take exactly one double. Text beyond 63 characters is cut off by snprintf.
std::string FormatNumber(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    std::string s(buf);
    // A typographic minus reads better than a hyphen.
    if (!s.empty() && s[0] == '-')
        s.replace(0, 1, "\xe2\x88\x92");
    return s;
}

namespace {

std::string Frequency(double hz)
{
    // 850 gives "850 Hz", 2500 "2.5 kHz" and 12000 "12 kHz".
    return hz < 1000.0 ? FormatNumber("%.0f Hz", hz)
                       : FormatNumber(hz < 10000.0 ? "%.1f kHz" : "%.0f kHz", hz / 1000.0);
}

} // namespace

// The default case is Mix, and has to stay the same in SetControl, so that a value written for a
// knob is read back from the same field.
float ControlOf(const Velmora::Controls& c, Knob knob)
{
    switch (knob) {
    case KnobSize: return c.size;
    case KnobTone: return c.tone;
    case KnobDecay: return c.decay;
    case KnobDensity: return c.density;
    default: return c.mix;
    }
}

void SetControl(Velmora::Controls& c, Knob knob, float value)
{
    switch (knob) {
    case KnobSize: c.size = value; break;
    case KnobTone: c.tone = value; break;
    case KnobDecay: c.decay = value; break;
    case KnobDensity: c.density = value; break;
    default: c.mix = value; break;
    }
}

// Two significant digits at most: the figures move by a few per cent with
// the phases and the analysis window, so a third would be noise.
std::string FormatSeconds(double s, bool valid, double capS)
{
    if (!valid || !std::isfinite(s))
        return capS > 0.0 ? FormatNumber("> %.0f s", capS) : "n/a";
    // Rounds to the nearest 10 ms: 0.478 s becomes 47.8, then 48, and reads "480 ms".
    if (s < 1.0)
        return FormatNumber("%.0f ms", std::round(s * 100.0) * 10.0);
    return FormatNumber(s < 10.0 ? "%.1f s" : "%.0f s", s);
}

std::string FormatSecondsList(const double* seconds, const bool* valid, int count, double capS)
{
    // The unit has to be known before the first entry is written. One valid entry of a second or
    // more puts them all in seconds: 0.48 and 1.7 read "0.5 · 1.7 s".
    bool anyLong = false;
    for (int i = 0; i < count; ++i)
        anyLong = anyLong || (valid[i] && seconds[i] >= 1.0);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += " \xc2\xb7 ";
        if (!valid[i] || !std::isfinite(seconds[i]))
            text += capS > 0.0 ? FormatNumber(">%.0f", capS) : "n/a";
        else if (anyLong)
            text += FormatNumber(seconds[i] < 10.0 ? "%.1f" : "%.0f", seconds[i]);
        else
            text += FormatNumber("%.0f", std::round(seconds[i] * 100.0) * 10.0);
    }
    return text + (anyLong || (capS > 0.0 && count > 0) ? " s" : " ms");
}

std::string FormatGainDb(double db)
{
    // Written as a negated comparison so that NaN reads "off" as well.
    if (!(db > -30.0))
        return "off";
    // Without this, -0.03 would be printed as a zero with a minus sign.
    return FormatNumber("%.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
}

KnobText DescribeKnob(Knob knob, const Velmora::Controls& raw, const DecayAnalysis* analysis)
{
    // Everything below uses the clamped copy, so the number, the meaning and the setting compared
    // with the analysis agree even for controls out of range.
    const Velmora::Controls c = Velmora::ClampControls(raw);
    const float v = ControlOf(c, knob);
    KnobText t;
    t.value = FormatNumber("%.2f", v);
    const RenderSetting setting = SettingOfControls(c);
    // Enough for Size and Decay: a change in the output levels alone leaves their figures current.
    // Mix shows a level and needs the stricter SameSetting below.
    const bool current = analysis && SameDecay(analysis->setting, setting);
    double normalized[Velmora::ParameterCount];
    Velmora::MapControls(c, normalized);
    auto scaled = [&](Velmora::Parameter p) { return Velmora::ScaleParam(normalized[p], p); };
    switch (knob) {
    case KnobSize:
        // What Size measurably does: the stereo image, and above about 1.2
        // a tail that swells back.
        if (analysis) {
            // The finite test has to come first: NaN fails the comparison with 0.999 and would be
            // printed as if it were a figure.
            const double corr = analysis->correlation;
            t.meaning = !std::isfinite(corr) ? "L/R corr. n/a"
                        : corr > 0.999       ? "mono (L = R)"
                                             : FormatNumber("L/R corr. %.2f", corr);
            if (analysis->riseDb > 3.0)
                t.meaning2 = FormatNumber("surges +%.0f dB", analysis->riseDb);
            t.stale = !current;
        } else {
            t.meaning = "L/R corr. \xe2\x80\xa6";
            t.stale = true;
        }
        break;
    case KnobTone:
        // Any value below 1 switches the late lines' high shelf on at its
        // deepest: the cut is strongest just below 1, not at 0.
        if (!(normalized[Velmora::EqHighShelfEnabled] >= 0.5)
            && !(normalized[Velmora::EqLowpassEnabled] >= 0.5)) {
            t.meaning = "neutral";
        } else if (normalized[Velmora::EqHighShelfEnabled] >= 0.5) {
            // When shelf and lowpass are both on, only the shelf is described.
            t.meaning = "late shelf " + FormatNumber("%.0f dB", scaled(Velmora::EqHighGain));
            t.meaning2 = "above " + Frequency(scaled(Velmora::EqHighFreq));
        } else {
            t.meaning = "late lowpass";
            t.meaning2 = Frequency(scaled(Velmora::EqCutoff));
        }
        break;
    case KnobDecay:
        if (analysis) {
            const SideDecay& l = analysis->side[0];
            const SideDecay& r = analysis->side[1];
            // The figure is the mean of the two sides, so both must be valid: 2.0 and 2.4 s read
            // "T30 2.2 s". The cap is passed on only if the render was cut short; otherwise an
            // invalid time reads "n/a".
            const bool valid = l.t30.valid && r.t30.valid;
            t.meaning = "T30 "
                        + FormatSeconds((l.t30.seconds + r.t30.seconds) * 0.5, valid,
                                        analysis->capped ? analysis->capS : 0.0);
            t.stale = !current;
        } else {
            t.meaning = "T30 \xe2\x80\xa6";
            t.stale = true;
        }
        break;
    case KnobDensity: {
        const int taps = static_cast<int>(scaled(Velmora::TapCount));
        t.meaning = std::to_string(taps) + (taps == 1 ? " reflection" : " reflections");
        break;
    }
    default: {
        t.meaning = "dry " + FormatGainDb(setting.dryDb);
        // Known from the setting alone, so it needs no analysis and is never stale.
        if (setting.earlyDb <= -30.0 && setting.lateDb <= -30.0) {
            t.meaning2 = "wet off";
        } else if (analysis) {
            // A mean of the two dB figures, not of their powers. At -200 dB or below, and for NaN,
            // the text is "silent".
            const double wet = 0.5 * (analysis->side[0].wetDb + analysis->side[1].wetDb);
            t.meaning2 = "wet " + (wet > -200.0 ? FormatNumber("%.1f dB", wet) : std::string("silent"));
            t.stale = !SameSetting(analysis->setting, setting);
        } else {
            t.meaning2 = "wet \xe2\x80\xa6";
            t.stale = true;
        }
        break;
    }
    }
    return t;
}

} // namespace VelmoraUi
