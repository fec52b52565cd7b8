/*
 * Turns the five control values into normalized engine parameters and passes them, scaled, to one
 * or two reverb channels. ClampControls has to come first: MapControls checks nothing and takes
 * square roots that need mix within 0..2. Its array then goes to ApplyParameters, where ScaleParam
 * converts each entry just before SetParameter. No state is kept here between calls.
 */
#include "control_mapping.h"

#include <cmath>

#include "ports.h"

namespace Velmora {

float ClampControl(float raw) noexcept
{
    // NaN is the one value unequal to itself. Both range tests below are false for it, so without
    // this line it would be returned as is.
    if (raw != raw)
        return VelmoraPorts::kControlDefault;
    if (raw < VelmoraPorts::kControlMin)
        return VelmoraPorts::kControlMin;
    if (raw > VelmoraPorts::kControlMax)
        return VelmoraPorts::kControlMax;
    return raw;
}

Controls ClampControls(const Controls& raw) noexcept
{
    Controls c;
    c.size = ClampControl(raw.size);
    c.tone = ClampControl(raw.tone);
    c.decay = ClampControl(raw.decay);
    c.density = ClampControl(raw.density);
    c.mix = ClampControl(raw.mix);
    return c;
}

void MapControls(const Controls& clamped, double normalized[ParameterCount]) noexcept
{
    const float S = clamped.size;
    const float T = clamped.tone;
    const float D = clamped.decay;
    const float N = clamped.density;
    const float M = clamped.mix;

    // Tone splits at 1: lo acts below it, hi above it.
    const float u = T - 1.0f;
    // At most one of lo and hi is nonzero: T = 0.5 gives lo 0.5, hi 0; T = 1 gives 0 for both,
    // which turns off the high shelf and the lowpass.
    const float lo = u < 0.0f ? 1.0f - T : 0.0f;
    const float hi = u < 0.0f ? 0.0f : u;
    const float k = 1.0f - S * 0.5f;
    const float w = 1.0f - M * 0.5f;
    // Dry and wet keep constant power, since w + r * r = 1: M = 1 gives about 0.707 for each, M =
    // 2 wet alone.
    const float r = std::sqrt(1.0f - w);
    // The input highpass and the two diffusion delays finish in double on
    // purpose, then round back to float like every other entry.
    const float diffuseDelay = static_cast<float>(static_cast<double>(k) * 0.1);

    // Starts uninitialized, so each index needs an assignment before the copy loop reads it.
    float m[ParameterCount];
    m[Interpolation] = 1.0f;
    m[InputHighpassEnabled] = 1.0f;
    m[InputLowpassEnabled] = 1.0f;
    m[InputMix] = 0.0f;
    m[InputHighpassFreq] = static_cast<float>(static_cast<double>(lo * 0.25f) + 0.3);
    m[InputLowpassFreq] = 0.3f;
    m[DryOut] = std::sqrt(w);
    // Size shifts the balance from early to late: the inner factors are 1 and 0.5 at S = 0, 0.75
    // each at S = 1, 0.5 and 1 at S = 2.
    m[EarlyOut] = (r * ((2.0f - S) * 0.25f + 0.5f)) * 0.5f;
    m[LateOut] = (r * (S * 0.25f + 0.5f)) * 0.5f;
    m[MultitapEnabled] = 1.0f;
    m[TapCount] = N / 5.0f;
    m[TapDecay] = 1.0f;
    m[PreDelay] = 0.0f;
    m[TapLength] = 0.98f;
    m[EarlyDiffuseEnabled] = 1.0f;
    m[EarlyDiffuseStages] = N * 0.5f;
    m[EarlyDiffuseDelay] = diffuseDelay;
    m[EarlyDiffuseModAmount] = (S * 0.5f) * 0.5f;
    m[EarlyDiffuseFeedback] = D * 0.5f;
    m[EarlyDiffuseModRate] = k;
    m[LateMode] = 1.0f;
    m[LateLineCount] = 1.0f;
    m[LateDiffuseEnabled] = 1.0f;
    m[LateDiffuseStages] = N * 0.5f;
    m[LateLineSize] = S * 0.5f;
    m[LateLineModAmount] = (S * 0.5f) * 0.5f;
    m[LateDiffuseDelay] = diffuseDelay;
    m[LateDiffuseModAmount] = (S * 0.5f) * 0.5f;
    m[LateLineDecay] = (D * 3.0f) * 0.125f;
    m[LateLineModRate] = k;
    m[LateDiffuseFeedback] = D * 0.5f;
    m[LateDiffuseModRate] = k;
    m[EqLowShelfEnabled] = 0.0f;
    m[EqHighShelfEnabled] = lo != 0.0f ? 1.0f : 0.0f;
    // Above 1, Tone darkens the late reverb through the lines' lowpass.
    m[EqLowpassEnabled] = hi != 0.0f ? 1.0f : 0.0f;
    m[EqLowFreq] = 0.4f;
    m[EqHighFreq] = lo * 0.5f;
    m[EqCutoff] = 1.0f - hi;
    m[EqLowGain] = 0.5f;
    m[EqHighGain] = (lo * 3.0f) * 0.125f;
    m[CrossSeed] = 1.0f;
    m[TapSeed] = 0.33f;
    m[DiffusionSeed] = N * 0.25f;
    m[DelaySeed] = k * 0.5f;
    m[PostDiffusionSeed] = N / 3.0f;

    for (int i = 0; i < ParameterCount; ++i)
        normalized[i] = static_cast<double>(m[i]);
}

void ApplyParameters(const double normalized[ParameterCount], ReverbChannel& channel) noexcept
{
    for (int i = 0; i < ParameterCount; ++i)
        channel.SetParameter(i, ScaleParam(normalized[i], i));
}

void ApplyParameters(const double normalized[ParameterCount], ReverbChannel& left,
                     ReverbChannel& right) noexcept
{
    for (int i = 0; i < ParameterCount; ++i) {
        // Scaled once, so both channels receive the identical value.
        const double v = ScaleParam(normalized[i], i);
        left.SetParameter(i, v);
        right.SetParameter(i, v);
    }
}

} // namespace Velmora
