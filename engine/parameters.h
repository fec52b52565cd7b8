// The engine's 45 parameters as one table: index, name, display label,
// scaling from a normalized value (nominally 0..1) to engine units, unit and
// range. ScaleParam and its inverse, the tests' names and ranges, and any
// front end's mapping read this table.
#pragma once

namespace Velmora {

enum Parameter : int {
    Interpolation = 0,
    InputHighpassEnabled,
    InputLowpassEnabled,
    InputMix,
    InputHighpassFreq,
    InputLowpassFreq,
    DryOut,
    EarlyOut,
    LateOut,
    MultitapEnabled,
    TapCount,
    TapDecay,
    PreDelay,
    TapLength,
    EarlyDiffuseEnabled,
    EarlyDiffuseStages,
    EarlyDiffuseDelay,
    EarlyDiffuseModAmount,
    EarlyDiffuseFeedback,
    EarlyDiffuseModRate,
    LateMode,
    LateLineCount,
    LateDiffuseEnabled,
    LateDiffuseStages,
    LateLineSize,
    LateLineModAmount,
    LateDiffuseDelay,
    LateDiffuseModAmount,
    LateLineDecay,
    LateLineModRate,
    LateDiffuseFeedback,
    LateDiffuseModRate,
    EqLowShelfEnabled,
    EqHighShelfEnabled,
    EqLowpassEnabled,
    EqLowFreq,
    EqHighFreq,
    EqCutoff,
    EqLowGain,
    EqHighGain,
    CrossSeed,
    TapSeed,
    DiffusionSeed,
    DelaySeed,
    PostDiffusionSeed,
    ParameterCount
};

// How a normalized value v becomes a scaled one (p is v rounded to float):
//   Switch      0 below 0.5, else 1 (NaN is on)
//   Identity    v
//   Linear      v a + b, in double
//   Count       v a + 1, in double, truncated
//   Seed        floor(v 999.999), truncated
//   Octave      ((2^(k p) - 1) c) fa + fb, in float
//   Decade      ((10^(k p) - 1) c) fa + fb, in float
//   DecayCurve  double((10^(3 p) - 1) c) 59.95 + 0.05
// Each c makes its bracket run from 0 to exactly 1.
enum class Scaling : int { Switch, Identity, Linear, Count, Seed, Octave, Decade, DecayCurve };

struct ParameterInfo {
    Parameter index;
    const char* name;  // the enumerator, e.g. "LateLineDecay"
    const char* label; // display label; several repeat
    Scaling scaling;
    double a, b;        // Linear, Count
    float k, c, fa, fb; // Octave, Decade (c also DecayCurve)
    double min, max;    // scaled values at 0 and 1
    const char* unit;   // "on/off", "Hz", "dB", "ms", "s", ...
};

// In index order: kParameters[i].index == i.
extern const ParameterInfo kParameters[ParameterCount];

// Scaled value of parameter index for a normalized value. Returns 0 for an
// index outside 0..44. Pure.
double ScaleParam(double value, int index);

// The inverse: a normalized value in 0..1 whose scaled value is scaled, or
// the nearest end of the range; counts and seeds land inside their step,
// switches on 0 or 1. Returns 0 for an index outside 0..44. Pure.
double NormalizeParam(double scaled, int index);

} // namespace Velmora
