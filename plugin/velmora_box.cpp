#include "velmora_box.h"

#include <cmath>

#include "denormal_guard.h"
#include "ports.h"

using namespace Velmora;

namespace {

constexpr int kBlock = kMaxBlock;

// The mapping is built for controls in 0..2; a host may send anything.
float ClampControl(float v) noexcept
{
    if (v != v)
        return VelmoraPorts::kControlDefault;
    if (v < VelmoraPorts::kControlMin)
        return VelmoraPorts::kControlMin;
    if (v > VelmoraPorts::kControlMax)
        return VelmoraPorts::kControlMax;
    return v;
}

// A control port the host has not connected yet reads as its default.
float ReadControl(const float* port) noexcept
{
    return port ? *port : VelmoraPorts::kControlDefault;
}

// A NaN or infinity from upstream would otherwise live in the feedback loops
// for the rest of the session.
float FiniteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

} // namespace

velmoraBox::velmoraBox(double rate) noexcept
    : samplerate(static_cast<int>(rate)),
      leftChannel(static_cast<int>(rate), Left),
      rightChannel(static_cast<int>(rate), Right),
      hostSamplerate(rate)
{
    for (int i = 0; i < ParameterCount; ++i) {
        normalizedParams[i] = 0.0;
        mappedParams[i] = 0.0f;
    }
}

bool velmoraBox::SupportsSamplerate(double rate) noexcept
{
    // Below 8 kHz the filters' corners no longer fit; above 384 kHz the long
    // delays would be cut well short of their design.
    return rate >= 8000.0 && rate <= 384000.0;
}

void velmoraBox::connectPort(uint32_t port, void* data) noexcept
{
    float* p = static_cast<float*>(data);
    switch (port) {
    case VelmoraPorts::InLeft: inLeft = p; break;
    case VelmoraPorts::InRight: inRight = p; break;
    case VelmoraPorts::OutLeft: outLeft = p; break;
    case VelmoraPorts::OutRight: outRight = p; break;
    case VelmoraPorts::Size: size = p; break;
    case VelmoraPorts::Tone: tone = p; break;
    case VelmoraPorts::Decay: decay = p; break;
    case VelmoraPorts::Density: density = p; break;
    case VelmoraPorts::Mix: mix = p; break;
    default: break;
    }
}

void velmoraBox::activate() noexcept
{
    DenormalGuard guard;
    samplerate = static_cast<int>(hostSamplerate);
    leftChannel.SetSamplerate(samplerate);
    rightChannel.SetSamplerate(samplerate);
    setParams();
    leftChannel.ClearBuffers();
    rightChannel.ClearBuffers();
}

void velmoraBox::setParams() noexcept
{
    lastSize = ReadControl(size);
    lastTone = ReadControl(tone);
    lastDecay = ReadControl(decay);
    lastDensity = ReadControl(density);
    lastMix = ReadControl(mix);

    const float S = ClampControl(lastSize);
    const float T = ClampControl(lastTone);
    const float D = ClampControl(lastDecay);
    const float N = ClampControl(lastDensity);
    const float M = ClampControl(lastMix);

    // Tone splits at 1: lo acts below it, hi above it.
    const float u = T - 1.0f;
    const float lo = u < 0.0f ? 1.0f - T : 0.0f;
    const float hi = u < 0.0f ? 0.0f : u;
    const float k = 1.0f - S * 0.5f;
    const float w = 1.0f - M * 0.5f;
    const float r = std::sqrt(1.0f - w);
    // Entries 4, 16 and 26 finish in double on purpose.
    const float diffuseDelay = static_cast<float>(static_cast<double>(k) * 0.1);

    float* m = mappedParams;
    m[Interpolation] = 1.0f;
    m[InputHighpassEnabled] = 1.0f;
    m[InputLowpassEnabled] = 1.0f;
    // InputMix is never written: it keeps the 0 of instantiation.
    m[InputHighpassFreq] = static_cast<float>(static_cast<double>(lo * 0.25f) + 0.3);
    m[InputLowpassFreq] = 0.3f;
    m[DryOut] = std::sqrt(w);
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

    for (int i = 0; i < ParameterCount; ++i) {
        normalizedParams[i] = static_cast<double>(mappedParams[i]);
        const double v = ScaleParam(normalizedParams[i], i);
        leftChannel.SetParameter(i, v);
        rightChannel.SetParameter(i, v);
    }
}

void velmoraBox::run(uint32_t frames) noexcept
{
    DenormalGuard guard;

    // Ordered comparison: a NaN never equals, so it re-applies every run.
    if (!(lastSize == ReadControl(size)) || !(lastTone == ReadControl(tone))
        || !(lastDecay == ReadControl(decay)) || !(lastDensity == ReadControl(density))
        || !(lastMix == ReadControl(mix)))
        setParams();

    // Hosts connect every port before running; one that didn't gets nothing
    // written rather than a crash.
    if (frames == 0 || !inLeft || !inRight || !outLeft || !outRight)
        return;

    float leftIn[kBlock];
    float rightIn[kBlock];
    float leftOut[kBlock];
    float rightOut[kBlock];

    uint32_t done = 0;
    while (done < frames) {
        const uint32_t remaining = frames - done;
        const int n = remaining < static_cast<uint32_t>(kBlock) ? static_cast<int>(remaining) : kBlock;
        const float x = 0.5f * static_cast<float>(normalizedParams[InputMix]);
        const float y = 1.0f - x;
        const float* inL = inLeft + done;
        const float* inR = inRight + done;
        for (int i = 0; i < n; ++i) {
            const float l = FiniteOrZero(inL[i]);
            const float r = FiniteOrZero(inR[i]);
            leftIn[i] = l * y + x * r;
            rightIn[i] = r * y + x * l;
        }
        leftChannel.Process(leftIn, leftOut, n);
        rightChannel.Process(rightIn, rightOut, n);
        // Outputs are written only after both inputs of the block were read,
        // so an output may share its buffer with an input.
        float* outL = outLeft + done;
        float* outR = outRight + done;
        for (int i = 0; i < n; ++i)
            outL[i] = leftOut[i];
        for (int i = 0; i < n; ++i)
            outR[i] = rightOut[i];
        done += static_cast<uint32_t>(n);
    }
}
