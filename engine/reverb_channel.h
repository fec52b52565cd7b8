// One side's complete reverb: input filters and flush, pre-delay, multitap
// early reflections, early diffuser, and a bank of 12 late lines of which the
// first lineCount run in parallel on the early signal; output mix of dry,
// early and late.
//
// Threads: everything runs on the owner's thread; SetParameter and friends
// never overlap Process. Construction, SetSamplerate and ClearBuffers belong
// outside audio processing (a channel on its own allocates its buffers);
// SetParameter and Process allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "allpass_diffuser.h"
#include "channel_layout.h"
#include "constants.h"
#include "delay_line.h"
#include "modulated_delay.h"
#include "multitap_delay.h"
#include "one_pole_highpass.h"
#include "one_pole_lowpass.h"
#include "parameters.h"
#include "phase_source.h"
#include "random_buffer.h"

namespace Velmora {

enum ChannelLR : int { Left = 0, Right = 1 };

class ReverbChannel {
public:
    double parameters[ParameterCount]; // last scaled value of each parameter
    int samplerate = 0;                // Hz
    ModulatedDelay preDelay;
    MultitapDelay multitap;
    AllpassDiffuser earlyDiffuser;
    DelayLine lines[kLateLines];
    OnePoleHighpass highPass;
    OnePoleLowpass lowPass;
    int delayLineSeed = 0;
    int postDiffusionSeed = 0;
    int lineCount = 0; // lines run by Process, 1..12 in use
    bool highPassEnabled = false;
    bool lowPassEnabled = false;
    bool multitapEnabled = false;
    bool earlyDiffuseEnabled = false;
    float inputMix = 0.0f; // cached only; the shell blends the inputs
    float dryOut = 0.0f;   // linear gains
    float earlyOut = 0.0f;
    float lateOut = 0.0f;
    float crossSeed = 0.0f; // this side's seed blend, 0..1
    ChannelLR channelLr = Left;

    // ---- Setup ----
    // Builds every block (169 rand() draws, in member order), then applies
    // the all-zero parameter cache at the given rate. The buffers are
    // layout's, taken in member order from samples, which holds
    // layout.Samples() zeroed floats and outlives the channel. The draws come
    // from phases instead, when given.
    ReverbChannel(int samplerate, ChannelLR side, const ChannelLayout& layout, float* samples,
                  PhaseSource* phases = nullptr) noexcept;
    // On its own: allocates buffers of the largest layout, for any setting.
    ReverbChannel(int samplerate, ChannelLR side) noexcept;
    ReverbChannel(const ReverbChannel&) = delete;
    ReverbChannel& operator=(const ReverbChannel&) = delete;
    // Re-derives every setting for the new rate and drops the tail.
    void SetSamplerate(int samplerate) noexcept;
    void ClearBuffers() noexcept;

    // ---- Control: bounded work, no allocation ----
    // index 0..44 (others ignored), value in engine units (ScaleParam).
    void SetParameter(int index, double value) noexcept;
    void ReapplyAllParams() noexcept;
    // Late-line lengths, feedback gains and modulation from the cache.
    void UpdateLines() noexcept;
    // Seeds of the line diffusers from postDiffusionSeed and crossSeed.
    void UpdatePostDiffusion() noexcept;

    // ---- Audio ----
    // input and output may be the same array; longer counts than kMaxBlock
    // run in pieces.
    void Process(const float* input, float* output, int count) noexcept;
    // The two reverb buses without the output mix: early as the lines hear
    // it, late summed and scaled by 1 / sqrt(lines); the gains are the
    // caller's. input may alias either bus.
    void ProcessBuses(const float* input, float* early, float* late, int count) noexcept;

private:
    std::unique_ptr<float[]> ownedSamples;

    ReverbChannel(int rate, ChannelLR side, std::unique_ptr<float[]> samples) noexcept;
    template <size_t... Line>
    ReverbChannel(int rate, ChannelLR side, const ChannelLayout& layout, SampleCursor&& storage,
                  std::index_sequence<Line...>) noexcept
        : preDelay(storage, layout.preDelay), multitap(storage, layout.multitap),
          earlyDiffuser(storage, layout.earlyStages), lines{DelayLine(storage, layout.lineDelays[Line],
                                                                      layout.lineStages)...}
    {
        Init(rate, side);
    }
    void Init(int rate, ChannelLR side) noexcept;
    // SetParameter's groups, in the table's order: the input, outputs and
    // early blocks; the late lines; their filters; the seeds.
    void SetInputOrEarly(Parameter parameter, double value) noexcept;
    void SetLate(Parameter parameter, double value) noexcept;
    void SetLateEq(Parameter parameter, double value) noexcept;
    void SetSeed(Parameter parameter, double value) noexcept;
    int MsToSamples(double ms) const noexcept;

    // The late lines' sequence of (delayLineSeed, crossSeed): depth, rate
    // and length factors, 12 each.
    SeedSequence<kLineSeedCount> lineSequence;
    // What each line's settings were last computed from (see memo.h), so
    // re-applying unchanged settings costs comparisons instead of powf.
    struct LineMemo {
        bool valid = false;
        int samplerate = 0;
        int lengthBase = 0;
        float decaySamples = 0.0f, depthBase = 0.0f;
        double lineModRate = 0.0;
        uint64_t sequence = 0; // lineSequence.generation()
    } lineMemo[kLateLines];

    void ProcessBlock(const float* input, float* output, int count) noexcept;
    // At most kMaxBlock frames; reads all of input before writing a bus.
    void RunChain(const float* input, float* early, float* late, int count) noexcept;
};

} // namespace Velmora
