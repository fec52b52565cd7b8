// A chain of up to 12 modulated allpass stages in series. Stage delays,
// depths and rates are spread around three common settings by a 36-value
// seed sequence: stage i uses values i (delay), 12 + i (depth), 24 + i (rate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "constants.h"
#include "memo.h"
#include "modulated_allpass.h"
#include "random_buffer.h"

namespace Velmora {

class AllpassDiffuser {
public:
    // 12 dB: what coefficient drops may add to the stages' state in all
    // between two clears before RetuneFeedback starts scaling it.
    static constexpr double kReleaseAllowance = 16.0;
    // Owed scaling below this (about -1 dB) is applied to the buffers.
    static constexpr double kScaleStep = 0.89;

    int samplerate = kDefaultSamplerate; // Hz
    ModulatedAllpass allpasses[kDiffuserStages];
    int delaySamples = 0; // base delay, samples
    float modRate = 0.0f; // base rate, Hz
    SeedSequence<kDiffuserSeedCount> seedValues;
    int seed = 23456;
    float crossSeed = 0.0f;
    int stageCount = 1; // stages run; written directly, 1..12
    // A line's diffuser points at its line's count of frames run: a stage
    // delay that grows is held in check (ModulatedAllpass::HoldGrowth), as
    // drops of its coefficient are.
    const uint64_t* loopFrames = nullptr;
    // Energy factor that coefficient drops may still add to the stages'
    // state unscaled, until the next clear (RetuneFeedback).
    double releaseAllowance = kReleaseAllowance;
    double pendingScale = 1.0; // owed to the stages' state, not yet applied

    // ---- Setup ----
    // On its own: every stage owns a buffer of the largest size.
    AllpassDiffuser() noexcept;
    // Stage i on a zeroed slice of stageSamples[i] samples of the owner's arena.
    AllpassDiffuser(SampleCursor& storage, const int (&stageSamples)[kDiffuserStages]) noexcept
        : AllpassDiffuser(storage, stageSamples, std::make_index_sequence<kDiffuserStages>())
    {}
    void SetSamplerate(int rate) noexcept; // rates follow the new rate

    // ---- Control: bounded work, no allocation ----
    // Stage delays from delaySamples and the sequence: 0.1..1 x base, log-uniform.
    void Update() noexcept;
    void SetDelay(int samples) noexcept;
    // Stage rates 0.85..1.15 x rate, in cycles per sample.
    void SetModRate(float rate) noexcept;
    // Stage depths 0.85..1.15 x samples.
    void SetModAmount(float samples) noexcept;
    // Redraws the sequence from seed and crossSeed; recomputes stage delays
    // only, rates and depths keep following the previous sequence.
    void Reseed() noexcept;
    void SetModulationEnabled(bool on) noexcept;
    void SetInterpolationEnabled(bool on) noexcept;
    void SetFeedback(float g) noexcept;
    // SetFeedback for a diffuser inside a feedback loop: a lower |g| also
    // scales the stages' state, once the release allowance is spent.
    void RetuneFeedback(float g) noexcept;
    void ClearBuffers() noexcept; // and restores the release allowance

    // ---- Audio ----
    // Stage 0 always runs. output is input itself or an array apart from it
    // (each stage reads a sample before writing it). count is at most
    // kMaxBlock.
    void Process(const float* input, float* output, int count) noexcept;

private:
    // Stages are built in order: each draws its rand() and takes its slice.
    template <size_t... Stage>
    AllpassDiffuser(SampleCursor& storage, const int (&stageSamples)[kDiffuserStages],
                    std::index_sequence<Stage...>) noexcept
        : allpasses{ModulatedAllpass(storage, stageSamples[Stage])...}
    {
        Init();
    }
    void Init() noexcept;

    // Memos of the control path (see memo.h): what the stage delays, rates
    // and depths were last computed from, so that re-applying unchanged
    // settings costs a comparison instead of pow and division per stage.
    struct StageMemo {
        bool valid = false;
        uint64_t sequence = 0; // seedValues.generation()
        int delay = 0;         // base delay, samples
        float setting = 0.0f;  // base rate or depth
        int samplerate = 0;
    } delayMemo, rateMemo, amountMemo;
    // The depths the last SetModAmount gave: a running stage lowers its own
    // depth below its delay, and then the depths are set anew.
    float amountResults[kDiffuserStages] = {};
    // What each stage's HoldGrowth found silent, here rather than in the
    // stages so that their run loops stride over no more than they use.
    QuietAges quietStages[kDiffuserStages];
};

} // namespace Velmora
