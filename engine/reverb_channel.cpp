#include "reverb_channel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "memo.h"
#include "random_buffer.h"
#include "simd.h"
#include "truncate.h"

namespace Velmora {

namespace {

bool Switch(double value) noexcept { return value >= 0.5; }

// Above this share of the rate a high shelf's poles sit just inside z = -1,
// nearly cancelled by its zeros, where any rewrite of its coefficients
// under a running state excites them.
constexpr float kShelfRestartShare = 0.30f;
// A change of any coefficient by more than this is a jump, not a glide.
constexpr float kShelfJump = 0.05f;

// Applies a shelf's new frequency or gain. A direct-form filter whose
// coefficients jump under its running state rings out of the mismatch, and
// jumps repeated run after run (a control toggled each run) add up to a
// gain of tens or hundreds, which the line's feedback turns into a runaway.
// So on a jump, or on any change close to half the rate, the shelf starts
// again from silence; small steps (a control gliding) and a setting that
// stays run on exactly as before.
void RetuneShelf(Biquad& shelf, float previousFrequency) noexcept
{
    const float before[5] = {shelf.b0, shelf.b1, shelf.b2, shelf.a1, shelf.a2};
    shelf.Update();
    const float after[5] = {shelf.b0, shelf.b1, shelf.b2, shelf.a1, shelf.a2};
    if (std::memcmp(before, after, sizeof before) == 0)
        return;
    const float edge = kShelfRestartShare * shelf.samplerate;
    bool restart = previousFrequency > edge || shelf.frequency > edge;
    for (int i = 0; i < 5; ++i)
        restart = restart || !(std::fabs(after[i] - before[i]) <= kShelfJump);
    if (restart)
        shelf.ClearBuffers();
}

// A block switched on or off starts again from silence; one left as it was
// keeps its audio.
template <typename Block>
void SwitchBlock(bool& enabled, double value, Block& block) noexcept
{
    const bool on = Switch(value);
    if (on != enabled)
        block.ClearBuffers();
    enabled = on;
}

int Whole(double value) noexcept { return TruncToInt(value); }

float Single(double value) noexcept { return static_cast<float>(value); }

// An allpass coefficient of magnitude 1 turns a stage into an integrator
// whose state grows without bound while its output hides it; a later, lower
// coefficient then releases it as a burst. Diffuser feedback stops at the
// value Decay 1.98 gives, where the state stays bounded.
constexpr float kMaxDiffuserFeedback = 0.99f;

float DiffuserFeedback(double value) noexcept
{
    const float g = Single(value);
    if (g > kMaxDiffuserFeedback)
        return kMaxDiffuserFeedback;
    if (g < -kMaxDiffuserFeedback)
        return -kMaxDiffuserFeedback;
    return g;
}

// The early diffuser's stages modulate only above this depth, in ms; a
// shallower setting leaves them on their fixed delays. The late lines'
// diffusers switch at any depth above 0 (DelayLine::SetDiffuserModAmount).
constexpr double kEarlyModulationMinMs = 0.5;

// The input gate's threshold on the squared sample: 1e-9 is -90 dBFS.
constexpr double kInputGateSquared = 1e-9;

// dB to linear; kSilenceDb or less is silence.
float Gain(double value) noexcept
{
    if (value <= kSilenceDb)
        return 0.0f;
    return std::pow(10.0f, static_cast<float>(value) * 0.05f);
}

} // namespace

ReverbChannel::ReverbChannel(int rate, ChannelLR side, const ChannelLayout& layout, float* samples,
                             PhaseSource* phases) noexcept
    : ReverbChannel(rate, side, layout, SampleCursor(samples, phases), std::make_index_sequence<kLateLines>())
{}

ReverbChannel::ReverbChannel(int rate, ChannelLR side) noexcept
    : ReverbChannel(rate, side, std::unique_ptr<float[]>(new float[ChannelLayout::Largest().Samples()]()))
{}

ReverbChannel::ReverbChannel(int rate, ChannelLR side, std::unique_ptr<float[]> samples) noexcept
    : ReverbChannel(rate, side, ChannelLayout::Largest(), samples.get())
{
    ownedSamples = std::move(samples);
}

void ReverbChannel::Init(int rate, ChannelLR side) noexcept
{
    for (double& p : parameters)
        p = 0.0;
    channelLr = side;
    crossSeed = 0.0f;
    earlyDiffuser.SetInterpolationEnabled(true);
    // The filters' coefficients and the line count come from the all-zero
    // cache that SetSamplerate applies.
    SetSamplerate(rate);
}

void ReverbChannel::SetSamplerate(int rate) noexcept
{
    samplerate = rate;
    highPass.SetSamplerate(static_cast<float>(rate));
    lowPass.SetSamplerate(static_cast<float>(rate));
    earlyDiffuser.SetSamplerate(rate);
    for (DelayLine& line : lines)
        line.SetSamplerate(rate);
    ReapplyAllParams();
    ClearBuffers();
    UpdateLines();
}

void ReverbChannel::ClearBuffers() noexcept
{
    lowPass.ClearBuffers();
    highPass.ClearBuffers();
    preDelay.ClearBuffers();
    multitap.ClearBuffers();
    earlyDiffuser.ClearBuffers();
    for (DelayLine& line : lines)
        line.ClearBuffers();
}

void ReverbChannel::SetParameter(int index, double value) noexcept
{
    if (index < 0 || index >= ParameterCount)
        return;
    parameters[index] = value;

    const Parameter parameter = static_cast<Parameter>(index);
    if (parameter < LateMode)
        SetInputOrEarly(parameter, value);
    else if (parameter < EqLowShelfEnabled)
        SetLate(parameter, value);
    else if (parameter < CrossSeed)
        SetLateEq(parameter, value);
    else
        SetSeed(parameter, value);
}

// Milliseconds to whole samples, in single precision.
int ReverbChannel::MsToSamples(double ms) const noexcept
{
    return TruncToInt(static_cast<float>(ms) / 1000.0f * static_cast<float>(samplerate));
}

void ReverbChannel::SetInputOrEarly(Parameter parameter, double value) noexcept
{
    switch (parameter) {
    case Interpolation:
        // The early diffuser always interpolates; only the lines follow this.
        for (DelayLine& line : lines)
            line.diffuser.SetInterpolationEnabled(Switch(value));
        break;
    // Unlike the blocks behind them, the input filters lose their state
    // every time they are switched on, even when they already were.
    case InputHighpassEnabled:
        highPassEnabled = Switch(value);
        if (highPassEnabled)
            highPass.ClearBuffers();
        break;
    case InputLowpassEnabled:
        lowPassEnabled = Switch(value);
        if (lowPassEnabled)
            lowPass.ClearBuffers();
        break;
    case InputMix: inputMix = Single(value); break;
    case InputHighpassFreq: highPass.SetCutoff(Single(value)); break;
    case InputLowpassFreq: lowPass.SetCutoff(Single(value)); break;
    case DryOut: dryOut = Gain(value); break;
    case EarlyOut: earlyOut = Gain(value); break;
    case LateOut: lateOut = Gain(value); break;
    case MultitapEnabled: SwitchBlock(multitapEnabled, value, multitap); break;
    case TapCount: multitap.SetTapCount(Whole(value)); break;
    case TapDecay: multitap.SetTapDecay(Single(value)); break;
    case PreDelay: preDelay.delaySamples = MsToSamples(value); break;
    case TapLength: multitap.SetTapLength(MsToSamples(value)); break;
    case EarlyDiffuseEnabled: SwitchBlock(earlyDiffuseEnabled, value, earlyDiffuser); break;
    case EarlyDiffuseStages: earlyDiffuser.stageCount = Whole(value); break;
    case EarlyDiffuseDelay: earlyDiffuser.SetDelay(MsToSamples(value)); break;
    case EarlyDiffuseModAmount:
        earlyDiffuser.SetModulationEnabled(value > kEarlyModulationMinMs);
        earlyDiffuser.SetModAmount(static_cast<float>(value) / 1000.0f * static_cast<float>(samplerate));
        break;
    case EarlyDiffuseFeedback: earlyDiffuser.SetFeedback(DiffuserFeedback(value)); break;
    case EarlyDiffuseModRate: earlyDiffuser.SetModRate(Single(value)); break;
    default: break;
    }
}

void ReverbChannel::SetLate(Parameter parameter, double value) noexcept
{
    switch (parameter) {
    case LateMode:
        for (DelayLine& line : lines)
            line.lateStageTap = Switch(value);
        break;
    case LateLineCount: lineCount = Whole(value); break;
    case LateDiffuseEnabled:
        for (DelayLine& line : lines)
            SwitchBlock(line.diffuserEnabled, value, line.diffuser);
        break;
    case LateDiffuseStages:
        for (DelayLine& line : lines)
            line.diffuser.stageCount = Whole(value);
        break;
    case LateLineSize:
    case LateLineModAmount:
    case LateDiffuseModAmount:
    case LateLineDecay:
    case LateLineModRate:
    case LateDiffuseModRate: UpdateLines(); break;
    case LateDiffuseDelay: {
        const int delay = MsToSamples(value);
        for (DelayLine& line : lines)
            line.diffuser.SetDelay(delay);
        break;
    }
    case LateDiffuseFeedback:
        for (DelayLine& line : lines)
            line.diffuser.RetuneFeedback(DiffuserFeedback(value));
        break;
    default: break;
    }
}

void ReverbChannel::SetLateEq(Parameter parameter, double value) noexcept
{
    switch (parameter) {
    case EqLowShelfEnabled:
        for (DelayLine& line : lines)
            line.lowShelfEnabled = Switch(value);
        break;
    case EqHighShelfEnabled:
        for (DelayLine& line : lines)
            line.highShelfEnabled = Switch(value);
        break;
    case EqLowpassEnabled:
        for (DelayLine& line : lines)
            line.lowPassEnabled = Switch(value);
        break;
    case EqLowFreq:
        for (DelayLine& line : lines) {
            const float previous = line.lowShelf.frequency;
            line.lowShelf.frequency = Single(value);
            RetuneShelf(line.lowShelf, previous);
        }
        break;
    case EqHighFreq:
        for (DelayLine& line : lines) {
            const float previous = line.highShelf.frequency;
            line.highShelf.frequency = Single(value);
            RetuneShelf(line.highShelf, previous);
        }
        break;
    case EqCutoff:
        // Each line clamps its own copy; the cache keeps the value as given.
        for (DelayLine& line : lines)
            line.lowPass.SetCutoff(Single(value));
        break;
    case EqLowGain:
        for (DelayLine& line : lines) {
            line.lowShelf.SetGainDb(Single(value));
            RetuneShelf(line.lowShelf, line.lowShelf.frequency);
        }
        break;
    case EqHighGain:
        for (DelayLine& line : lines) {
            line.highShelf.SetGainDb(Single(value));
            RetuneShelf(line.highShelf, line.highShelf.frequency);
        }
        break;
    default: break;
    }
}

void ReverbChannel::SetSeed(Parameter parameter, double value) noexcept
{
    switch (parameter) {
    case CrossSeed: {
        // The two sides blend their sequences from opposite ends.
        const double x = channelLr == Right ? 0.5 * value : 1.0 - 0.5 * value;
        crossSeed = static_cast<float>(x);
        multitap.crossSeed = crossSeed;
        multitap.UpdateSeeds();
        earlyDiffuser.crossSeed = crossSeed;
        earlyDiffuser.Reseed();
        UpdateLines();
        UpdatePostDiffusion();
        break;
    }
    case TapSeed:
        multitap.seed = Whole(value);
        multitap.UpdateSeeds();
        break;
    case DiffusionSeed:
        earlyDiffuser.seed = Whole(value);
        earlyDiffuser.Reseed();
        break;
    case DelaySeed:
        delayLineSeed = Whole(value);
        UpdateLines();
        break;
    case PostDiffusionSeed:
        postDiffusionSeed = Whole(value);
        UpdatePostDiffusion();
        break;
    default: break;
    }
}

void ReverbChannel::ReapplyAllParams() noexcept
{
    for (int i = 0; i < ParameterCount; ++i)
        SetParameter(i, parameters[i]);
}

void ReverbChannel::UpdateLines() noexcept
{
    const float fs = static_cast<float>(samplerate);
    const int lengthBase = TruncToInt(static_cast<float>(parameters[LateLineSize]) / 1000.0f * fs);
    const float decaySamples = static_cast<float>(parameters[LateLineDecay] * 1000.0) / 1000.0f * fs;
    const float depthBase = static_cast<float>(parameters[LateLineModAmount]) / 1000.0f * fs;
    const float diffuserDepth = static_cast<float>(parameters[LateDiffuseModAmount]) / 1000.0f * fs;
    const float diffuserRate = static_cast<float>(parameters[LateDiffuseModRate]);
    const double lineModRate = parameters[LateLineModRate];

    lineSequence.Fill(SeedFromInt(delayLineSeed), kLineSeedCount, crossSeed);
    const float* s = lineSequence.values;
    const uint64_t sequence = lineSequence.generation();

    for (int k = 0; k < kLateLines; ++k) {
        DelayLine& line = lines[k];
        LineMemo& m = lineMemo[k];
        const bool same = m.valid && m.samplerate == samplerate && m.lengthBase == lengthBase
                          && SameBits(m.decaySamples, decaySamples) && SameBits(m.depthBase, depthBase)
                          && SameBits(m.lineModRate, lineModRate) && m.sequence == sequence;
        if (same) {
            line.SetDiffuserModAmount(diffuserDepth);
            line.diffuser.SetModRate(diffuserRate);
            continue;
        }
        const double depth = (static_cast<double>(s[k]) * 0.3 + 0.7) * static_cast<double>(depthBase);
        const double rate = (static_cast<double>(s[kLateLines + k]) * 0.3 + 0.7) * lineModRate
                            / static_cast<double>(samplerate);
        const double candidate = (static_cast<double>(s[2 * kLateLines + k]) + 0.5)
                                 * static_cast<double>(lengthBase);
        // Never shorter than the modulation depth plus 2 samples.
        const double length = depth + 2.0 > candidate ? depth + 2.0 : candidate;
        // Per-pass gain for -60 dB after decaySamples, from the untruncated
        // length. A decay of 0 (the all-zero cache at construction) gives no
        // feedback, as the division's -inf exponent would, without dividing.
        const int before = line.delay.delaySamples;
        line.delay.delaySamples = TruncToInt(length);
        if (line.delay.delaySamples > before)
            line.delay.HoldGrowth(before, line.delay.delaySamples, line.framesRun);
        if (decaySamples > 0.0f) {
            const float exponent = static_cast<float>(length / static_cast<double>(decaySamples) * -60.0)
                                   * 0.05f;
            line.feedback = std::pow(10.0f, exponent);
        } else {
            line.feedback = 0.0f;
        }
        line.delay.modAmount = static_cast<float>(depth);
        line.delay.modRate = static_cast<float>(rate);
        line.SetDiffuserModAmount(diffuserDepth);
        line.diffuser.SetModRate(diffuserRate);
        m = {true, samplerate, lengthBase, decaySamples, depthBase, lineModRate, sequence};
    }
}

void ReverbChannel::UpdatePostDiffusion() noexcept
{
    for (int k = 0; k < kLateLines; ++k) {
        // 32-bit product that wraps on overflow.
        const int seed = static_cast<int>(static_cast<uint32_t>(postDiffusionSeed)
                                          * static_cast<uint32_t>(k + 1));
        lines[k].SetDiffuserSeed(seed, crossSeed);
    }
}

void ReverbChannel::Process(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
        ProcessBlock(input + offset, output + offset, n);
    }
}

void ReverbChannel::ProcessBuses(const float* input, float* early, float* late, int count) noexcept
{
    if (count <= 0)
        return;
    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
        RunChain(input + offset, early + offset, late + offset, n);
    }
}

VELMORA_AUDIO_LOOP void ReverbChannel::ProcessBlock(const float* input, float* output, int count) noexcept
{
    float early[kMaxBlock];
    float late[kMaxBlock];
    RunChain(input, early, late, count);
    for (int i = 0; i < count; ++i)
        output[i] = lateOut * late[i] + (dryOut * input[i] + earlyOut * early[i]);
}

VELMORA_AUDIO_LOOP void ReverbChannel::RunChain(const float* input, float* earlyBus, float* lateBus,
                                                int count) noexcept
{
    float work[kMaxBlock];
    float lineOut[kMaxBlock];
    float late[kMaxBlock];

    if (highPassEnabled && lowPassEnabled) {
        // In one loop the two filters' recurrences overlap rather than run
        // one after the other.
        float s = highPass.lowpassState, y = lowPass.output;
        for (int i = 0; i < count; ++i)
            work[i] = y = lowPass.Next(highPass.Next(input[i], s), y);
        highPass.lowpassState = s;
        lowPass.output = y;
    } else {
        std::memcpy(work, input, sizeof(float) * static_cast<size_t>(count));
        if (highPassEnabled)
            highPass.Process(work, count);
        if (lowPassEnabled)
            lowPass.Process(work, count);
    }
    // A gate, not just denormal protection: filtered input below -90 dBFS
    // becomes exact zero, so a signal that quiet gets no reverb at all (the
    // dry path still carries it). NaN passes.
    for (int i = 0; i < count; ++i) {
        const float x = work[i];
        if (static_cast<double>(x * x) < kInputGateSquared)
            work[i] = 0.0f;
    }

    preDelay.Process(work, work, count);
    if (multitapEnabled)
        multitap.Process(work, work, count);
    if (earlyDiffuseEnabled)
        earlyDiffuser.Process(work, work, count);

    std::memset(late, 0, sizeof(float) * static_cast<size_t>(count));
    const int running = lineCount > kLateLines ? kLateLines : lineCount;
    for (int l = 0; l < running; ++l) {
        lines[l].Process(work, lineOut, count);
        for (int i = 0; i < count; ++i)
            late[i] = lineOut[i] + late[i];
    }
    // With no line running the late bus stays silent rather than 0 x inf.
    if (running > 0) {
        const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(running)));
        for (int i = 0; i < count; ++i)
            late[i] = late[i] * scale;
    }
    std::memcpy(earlyBus, work, sizeof(float) * static_cast<size_t>(count));
    std::memcpy(lateBus, late, sizeof(float) * static_cast<size_t>(count));
}

} // namespace Velmora
