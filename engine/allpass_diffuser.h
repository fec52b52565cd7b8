// A chain of up to 12 modulated allpass stages in series. Stage delays,
// depths and rates are spread around three common settings by a 36-value
// seed sequence: stage i uses values i (delay), 12 + i (depth), 24 + i (rate).
#pragma once

#include <cstddef>
#include <utility>

#include "constants.h"
#include "memo.h"
#include "modulated_allpass.h"
#include "random_buffer.h"

namespace Velmora {

class AllpassDiffuser {
public:
    int samplerate = 48000;                       // Hz
    ModulatedAllpass allpasses[kDiffuserStages];
    int delaySamples = 0;                         // base delay, samples
    float modRate = 0.0f;                         // base rate, Hz
    SeedSequence<kDiffuserSeedCount> seedValues;
    int seed = 23456;
    float crossSeed = 0.0f;
    int stageCount = 1;                           // stages run; written directly, 1..12

    // ---- Setup ----
    // On its own: every stage owns a buffer of the largest size.
    AllpassDiffuser() noexcept;
    // Stage i on a zeroed slice of stageSamples[i] samples of the owner's arena.
    AllpassDiffuser(SampleCursor& storage, const int (&stageSamples)[kDiffuserStages]) noexcept
        : AllpassDiffuser(storage, stageSamples, std::make_index_sequence<kDiffuserStages>())
    {
    }
    void SetSamplerate(int rate) noexcept;        // rates follow the new rate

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
    void ClearBuffers() noexcept;

    // ---- Audio ----
    // Stage 0 always runs; the result is copied out at the end, so output
    // may alias input. count is at most kMaxBlock.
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

    bool StageValuesAre(float ModulatedAllpass::*member, const float* values) const noexcept
    {
        for (int i = 0; i < kDiffuserStages; ++i) {
            if (!SameBits(allpasses[i].*member, values[i]))
                return false;
        }
        return true;
    }

    // Memos of the control path (see memo.h): the last inputs and results
    // of Update, SetModRate, SetModAmount and the sequence fill, so that
    // re-applying unchanged settings costs a comparison instead of pow and
    // division per stage.
    struct DelayMemo {
        bool valid = false;
        int base = 0;
        float values[kDiffuserStages] = {};
        int stageDelays[kDiffuserStages] = {};
    } delayMemo;
    struct StageMemo {
        bool valid = false;
        float setting = 0.0f;
        int samplerate = 0;
        float values[kDiffuserStages] = {};
        float results[kDiffuserStages] = {};
    } rateMemo, amountMemo;
    struct FillMemo {
        bool valid = false;
        int seed = 0;
        float crossSeed = 0.0f;
        float values[kDiffuserSeedCount] = {};
    } fillMemo;
};

} // namespace Velmora
