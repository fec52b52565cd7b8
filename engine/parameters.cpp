/*
 * Converts parameter values between the normalized range 0..1 and the units the engine works in.
 * One table row per parameter holds its display text, the kind of curve and that curve's
 * constants; ScaleParam applies the curve and NormalizeParam inverts it. Both look a row up by
 * position, so the rows must stand in the order of the Parameter values. The small builder
 * functions above the table derive each row's limits from its constants, and NormalizeParam relies
 * on those limits to settle out-of-range input before it inverts anything.
 */
#include "parameters.h"

#include <cmath>

#include "constants.h"
#include "truncate.h"

namespace Velmora {

namespace {

// Each factor is one over the rise of an exponential across 0..1: 2^4 - 1 = 15, 2^3 - 1 = 7, 10^1
// - 1 = 9, 10^2 - 1 = 99 and 10^3 - 1 = 999. A row's factor must therefore match its exponent k,
// or the curve misses its upper limit.
constexpr float k15 = 0.06666667f;   // 1/15
constexpr float k7 = 0.14285715f;    // 1/7
constexpr float k9 = 0.11111111f;    // 1/9
constexpr float k99 = 0.01010101f;   // 1/99
constexpr float k999 = 0.001001001f; // 1/999

// Just under 1000, so a value of 1 floors to seed 999 and not 1000.
constexpr double kSeedSpan = 999.999;
// Span plus floor gives the 60 s maximum set in DecayCurve.
constexpr double kDecaySpan = 59.95;
constexpr double kDecayFloor = 0.05;

struct Row {
    Parameter index;
    const char* name;
    const char* label;
    const char* unit;
};

// The builders fill ParameterInfo by position: after the scaling come a, b, k, c, fa, fb, min, max
// and the unit. Unused constants are 0.
constexpr ParameterInfo Sw(Row r)
{
    return {r.index, r.name, r.label, Scaling::Switch, 0, 0, 0, 0, 0, 0, 0, 1, r.unit};
}
constexpr ParameterInfo Id(Row r, double max = 1)
{
    return {r.index, r.name, r.label, Scaling::Identity, 0, 0, 0, 0, 0, 0, 0, max, r.unit};
}
// a is the span and b the value at 0, so 990 and 10 run from 10 to 1000. NormalizeParam divides by
// a and expects min below max, so a must be positive.
constexpr ParameterInfo Lin(Row r, double a, double b)
{
    return {r.index, r.name, r.label, Scaling::Linear, a, b, 0, 0, 0, 0, b, a + b, r.unit};
}
// The count is the integer part of value * a + 1. With a = 11.999 the twelve steps are almost
// equally wide and 12 starts near 0.917; with a = 255 the top count of 256 is reached at exactly
// 1.
constexpr ParameterInfo Cnt(Row r, double a, double max)
{
    return {r.index, r.name, r.label, Scaling::Count, a, 0, 0, 0, 0, 0, 1, max, r.unit};
}
constexpr ParameterInfo Sd(Row r)
{
    return {r.index, r.name, r.label, Scaling::Seed, 0, 0, 0, 0, 0, 0, 0, 999, r.unit};
}
// Runs from b to a + b, rising by powers of two. With k = 3, a = 980 and b = 20, the midpoint is
// (2^1.5 - 1) / 7 * 980 + 20, about 276.
constexpr ParameterInfo Oct(Row r, float k, float c, float a, float b)
{
    return {r.index, r.name, r.label, Scaling::Octave, 0, 0, k, c, a, b, b, double(a) + double(b), r.unit};
}
// The same shape in powers of ten: k = 1, a = 500 and b = 0 put the midpoint near 120.
constexpr ParameterInfo Dec(Row r, float k, float c, float a, float b)
{
    return {r.index, r.name, r.label, Scaling::Decade, 0, 0, k, c, a, b, b, double(a) + double(b), r.unit};
}
// The 3 stored here is repeated as a literal in ScaleParam and NormalizeParam, so all three must
// change together. The midpoint is about 1.89 s.
constexpr ParameterInfo DecayCurve(Row r)
{
    return {r.index, r.name, r.label, Scaling::DecayCurve, 0, 0, 3, k999, 0, 0, kDecayFloor, 60, r.unit};
}

// Takes the name from the enumerator's own spelling, so the two cannot drift apart.
#define VELMORA_ROW(id, label, unit)                                                                         \
    Row { id, #id, label, unit }

} // namespace

// The labels call the input highpass "High Cut" and the input lowpass "Low
// Cut", the reverse of what they remove; they are display text only.
const ParameterInfo kParameters[ParameterCount] = {
    Sw(VELMORA_ROW(Interpolation, "Interpolation", "on/off")),
    Sw(VELMORA_ROW(InputHighpassEnabled, "High Cut", "on/off")),
    Sw(VELMORA_ROW(InputLowpassEnabled, "Low Cut", "on/off")),
    Id(VELMORA_ROW(InputMix, "Input Mix", "fraction")),
    Oct(VELMORA_ROW(InputHighpassFreq, "High Cut", "Hz"), 4, k15, 980, 20),
    Oct(VELMORA_ROW(InputLowpassFreq, "Low Cut", "Hz"), 4, k15, 19600, 400),
    Lin(VELMORA_ROW(DryOut, "Dry", "dB"), -kSilenceDb, kSilenceDb),
    Lin(VELMORA_ROW(EarlyOut, "Early", "dB"), -kSilenceDb, kSilenceDb),
    Lin(VELMORA_ROW(LateOut, "Late", "dB"), -kSilenceDb, kSilenceDb),
    Sw(VELMORA_ROW(MultitapEnabled, "Multitap Delay", "on/off")),
    Cnt(VELMORA_ROW(TapCount, "Count", "taps"), 255, 256),
    Id(VELMORA_ROW(TapDecay, "Decay", "fraction")),
    Dec(VELMORA_ROW(PreDelay, "Pre-delay", "ms"), 1, k9, 500, 0),
    Lin(VELMORA_ROW(TapLength, "Length", "ms"), 990, 10),
    Sw(VELMORA_ROW(EarlyDiffuseEnabled, "Diffusion", "on/off")),
    Cnt(VELMORA_ROW(EarlyDiffuseStages, "Diffusion Stages", "stages"), 11.999, 12),
    Lin(VELMORA_ROW(EarlyDiffuseDelay, "Delay", "ms"), 90, 10),
    Lin(VELMORA_ROW(EarlyDiffuseModAmount, "Mod Amt", "ms"), 2.5, 0),
    Id(VELMORA_ROW(EarlyDiffuseFeedback, "Feedback", "gain")),
    Dec(VELMORA_ROW(EarlyDiffuseModRate, "Mod Rate", "Hz"), 2, k99, 5, 0),
    Sw(VELMORA_ROW(LateMode, "Mode", "on/off")),
    Cnt(VELMORA_ROW(LateLineCount, "Line Count", "lines"), 11.999, 12),
    Sw(VELMORA_ROW(LateDiffuseEnabled, "Diffusion", "on/off")),
    Cnt(VELMORA_ROW(LateDiffuseStages, "Diffusion Stages", "stages"), 7.999, 8),
    Dec(VELMORA_ROW(LateLineSize, "Size", "ms"), 2, k99, 980, 20),
    Lin(VELMORA_ROW(LateLineModAmount, "Mod Amt", "ms"), 2.5, 0),
    Lin(VELMORA_ROW(LateDiffuseDelay, "Delay", "ms"), 90, 10),
    Lin(VELMORA_ROW(LateDiffuseModAmount, "Mod Amt", "ms"), 2.5, 0),
    DecayCurve(VELMORA_ROW(LateLineDecay, "Decay", "s")),
    Dec(VELMORA_ROW(LateLineModRate, "Mod Rate", "Hz"), 2, k99, 5, 0),
    Id(VELMORA_ROW(LateDiffuseFeedback, "Feedback", "gain")),
    Dec(VELMORA_ROW(LateDiffuseModRate, "Mod Rate", "Hz"), 2, k99, 5, 0),
    Sw(VELMORA_ROW(EqLowShelfEnabled, "Low Shelf", "on/off")),
    Sw(VELMORA_ROW(EqHighShelfEnabled, "High Shelf", "on/off")),
    Sw(VELMORA_ROW(EqLowpassEnabled, "Lowpass", "on/off")),
    Oct(VELMORA_ROW(EqLowFreq, "Low Freq", "Hz"), 3, k7, 980, 20),
    Oct(VELMORA_ROW(EqHighFreq, "High Freq", "Hz"), 4, k15, 19600, 400),
    Oct(VELMORA_ROW(EqCutoff, "Cutoff", "Hz"), 4, k15, 19600, 400),
    Lin(VELMORA_ROW(EqLowGain, "Low Gain", "dB"), 20, -20),
    Lin(VELMORA_ROW(EqHighGain, "High Gain", "dB"), 20, -20),
    Id(VELMORA_ROW(CrossSeed, "Cross Seed", "fraction")),
    Sd(VELMORA_ROW(TapSeed, "Tap Seed", "seed")),
    Sd(VELMORA_ROW(DiffusionSeed, "Diffusion Seed", "seed")),
    Sd(VELMORA_ROW(DelaySeed, "Delay Seed", "seed")),
    Sd(VELMORA_ROW(PostDiffusionSeed, "Late Diffusion Seed", "seed")),
};

#undef VELMORA_ROW

// The value is not clamped: outside 0..1 most curves simply continue past their limits. An index
// outside the table gives 0.
double ScaleParam(double value, int index)
{
    if (index < 0 || index >= ParameterCount)
        return 0.0;
    const ParameterInfo& s = kParameters[index];
    // The exponential curves use this single-precision copy; the others work on the double.
    const float p = static_cast<float>(value);
    switch (s.scaling) {
    case Scaling::Switch: return value < 0.5 ? 0.0 : 1.0; // NaN is on
    case Scaling::Identity: return value;
    case Scaling::Linear: return value * s.a + s.b;
    case Scaling::Count: return TruncToInt(value * s.a + 1.0);
    // 0.5 gives floor(499.9995), seed 499.
    case Scaling::Seed: return TruncToInt(std::floor(value * kSeedSpan));
    case Scaling::Octave: {
        // Single-precision power of two; one float operation per step.
        const float e = std::exp2(s.k * p);
        return static_cast<double>(((e - 1.0f) * s.c) * s.fa + s.fb);
    }
    case Scaling::Decade: {
        const float e = std::pow(10.0f, s.k * p);
        return static_cast<double>(((e - 1.0f) * s.c) * s.fa + s.fb);
    }
    case Scaling::DecayCurve: {
        // Single precision up to the bracket, then double for span and floor, unlike the two
        // curves above, which widen at the end.
        const float bracket = (std::pow(10.0f, 3.0f * p) - 1.0f) * s.c;
        return static_cast<double>(bracket) * kDecaySpan + kDecayFloor;
    }
    }
    return 0.0;
}

// Inverse of ScaleParam, with results held in 0..1. Counts and seeds return the middle of their
// step: count 3 with a = 11.999 gives 2.5 / 11.999, about 0.208, which scales back to 3.5 and
// truncates to 3.
double NormalizeParam(double scaled, int index)
{
    if (index < 0 || index >= ParameterCount)
        return 0.0;
    const ParameterInfo& s = kParameters[index];
    // Past this test scaled lies above the lower limit, so the logarithms below get arguments
    // above 1.
    if (!(scaled > s.min))
        return 0.0; // NaN too
    if (scaled >= s.max)
        return 1.0;
    double v = 0.0;
    switch (s.scaling) {
    case Scaling::Switch: return scaled < 0.5 ? 0.0 : 1.0;
    case Scaling::Identity: return scaled;
    case Scaling::Linear: return (scaled - s.b) / s.a;
    // The middle of the step, so that rounding cannot cross into the next.
    case Scaling::Count: v = (std::floor(scaled) - 1.0 + 0.5) / s.a; break;
    // Mid-step like the counts: seed 500 becomes 500.5 / 999.999, which floors back to 500.
    case Scaling::Seed: v = (std::floor(scaled) + 0.5) / kSeedSpan; break;
    case Scaling::Octave:
        // Undoes the curve in double, so a round trip through the single-precision forward path
        // agrees closely but not bit for bit.
        v = std::log2((scaled - static_cast<double>(s.fb))
                          / (static_cast<double>(s.fa) * static_cast<double>(s.c))
                      + 1.0)
            / static_cast<double>(s.k);
        break;
    case Scaling::Decade:
        v = std::log10((scaled - static_cast<double>(s.fb))
                           / (static_cast<double>(s.fa) * static_cast<double>(s.c))
                       + 1.0)
            / static_cast<double>(s.k);
        break;
    case Scaling::DecayCurve:
        v = std::log10((scaled - kDecayFloor) / kDecaySpan / static_cast<double>(s.c) + 1.0) / 3.0;
        break;
    }
    // Rounding in the divisions and logarithms can land slightly outside the range.
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

} // namespace Velmora
