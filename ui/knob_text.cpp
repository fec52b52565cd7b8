#include "knob_text.h"

#include <cmath>
#include <cstdio>

namespace VelmoraUi {

namespace {

std::string Format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    std::string s(buf);
    // A typographic minus reads better than a hyphen.
    if (!s.empty() && s[0] == '-')
        s.replace(0, 1, "\xe2\x88\x92");
    return s;
}

bool SameExceptMix(const Velmora::Controls& a, const Velmora::Controls& b)
{
    return a.size == b.size && a.tone == b.tone && a.decay == b.decay && a.density == b.density;
}

} // namespace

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

std::string FormatSeconds(double s, bool valid)
{
    if (!valid || !std::isfinite(s))
        return "n/a";
    if (s < 1.0)
        return Format("%.0f ms", s * 1000.0);
    return Format(s < 10.0 ? "%.2f s" : "%.1f s", s);
}

std::string FormatSecondsList(const double* seconds, const bool* valid, int count)
{
    bool anyLong = false;
    for (int i = 0; i < count; ++i)
        anyLong = anyLong || (valid[i] && seconds[i] >= 1.0);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += " \xc2\xb7 ";
        if (!valid[i] || !std::isfinite(seconds[i]))
            text += "n/a";
        else if (anyLong)
            text += Format(seconds[i] < 10.0 ? "%.2f" : "%.1f", seconds[i]);
        else
            text += Format("%.0f", seconds[i] * 1000.0);
    }
    return text + (anyLong ? " s" : " ms");
}

std::string FormatGainDb(double db)
{
    if (!(db > -30.0))
        return "off";
    return Format("%.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
}

KnobText DescribeKnob(Knob knob, const Velmora::Controls& raw, const DecayAnalysis* analysis)
{
    const Velmora::Controls c = Velmora::ClampControls(raw);
    const float v = ControlOf(c, knob);
    KnobText t;
    t.value = Format("%.2f", v);
    const bool current = analysis && SameExceptMix(analysis->controls, c);
    switch (knob) {
    case KnobSize:
        t.meaning = v < 0.3f    ? "very small"
                    : v < 0.7f  ? "small"
                    : v <= 1.3f ? "medium"
                    : v <= 1.7f ? "large"
                                : "very large";
        break;
    case KnobTone:
        t.meaning = std::fabs(v - 1.0f) < 0.005f ? "neutral" : v < 1.0f ? "thinner" : "darker";
        break;
    case KnobDecay:
        if (analysis) {
            const SideDecay& l = analysis->side[0];
            const SideDecay& r = analysis->side[1];
            const bool valid = l.t30.valid && r.t30.valid;
            t.meaning = "T30 " + FormatSeconds((l.t30.seconds + r.t30.seconds) * 0.5, valid);
            t.stale = !current;
        } else {
            t.meaning = "T30 \xe2\x80\xa6";
            t.stale = true;
        }
        break;
    case KnobDensity: {
        double normalized[Velmora::ParameterCount];
        Velmora::MapControls(c, normalized);
        const int taps = static_cast<int>(
            Velmora::ScaleParam(normalized[Velmora::TapCount], Velmora::TapCount));
        t.meaning = std::to_string(taps) + (taps == 1 ? " reflection" : " reflections");
        break;
    }
    default: {
        double dryDb, earlyDb, lateDb;
        OutputGainsDb(c, dryDb, earlyDb, lateDb);
        t.meaning = "dry " + FormatGainDb(dryDb);
        if (earlyDb <= -30.0 && lateDb <= -30.0) {
            t.meaning2 = "wet off";
        } else if (analysis) {
            const double wet = 0.5 * (analysis->side[0].wetDb + analysis->side[1].wetDb);
            t.meaning2 = "wet " + (wet > -200.0 ? Format("%.1f dB", wet) : std::string("silent"));
            t.stale = !(current && analysis->controls.mix == c.mix);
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
