// The engine's 45 parameters: their indices, display labels, and the scaling
// from a normalized value (nominally 0..1) to engine units.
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

// Display labels; several repeat, so a label never identifies a parameter.
extern const char* const ParameterLabel[ParameterCount];

// Scaled value of parameter index for a normalized value: ms, Hz, dB, s,
// counts, seeds or switches (see the table in parameters.cpp). Returns 0 for
// an index outside 0..44. Pure.
double ScaleParam(double value, int index);

} // namespace Velmora
