// Early reflections: the input is written into a long circular buffer and up
// to 256 seeded taps are summed behind the write position, spread evenly over
// tapLength with a seeded offset in each slot and shaped by an exponential
// envelope whose strength is tapDecay. Tap i uses sequence values 3i (sign),
// 3i + 1 (level) and 3i + 2 (offset in its slot).
#pragma once

#include <cstdint>

#include "constants.h"
#include "random_buffer.h"
#include "sample_storage.h"

namespace Velmora {

class MultitapDelay {
public:
    // The longest buffer any rate needs; a multitap built on its own gets it.
    static constexpr int kSize = kLongDelaySamples;

    CircularStorage ring;         // the samples, circular
    float tapGains[kMaxTaps];     // signed linear gains, |g| in 0.1..1
    float tapPositions[kMaxTaps]; // in tap slots: tap i lies in i..i+1
    SeedSequence<kTapSeedCount> seedValues;
    int writeIndex = 0;
    int seed = 0;
    float crossSeed = 0.0f;
    // Settings, changed through their setters: the tap reads are formed
    // from them there, not in Process.
    int tapCount = 1;          // taps summed, 1..256
    float tapLength = 1000.0f; // span of the taps, samples, >= 10
    float tapDecay = 1.0f;     // envelope strength, 0..1

    // ---- Setup ----
    // On its own: owns a zeroed buffer of kSize samples.
    MultitapDelay() noexcept;
    // On a zeroed slice of samples samples (at least 1) of the owner's arena.
    MultitapDelay(SampleCursor& storage, int samples) noexcept;
    MultitapDelay(const MultitapDelay&) = delete;
    MultitapDelay& operator=(const MultitapDelay&) = delete;

    // ---- Control: bounded work, no allocation ----
    void UpdateSeeds() noexcept; // redraws the sequence, then UpdateTaps
    void UpdateTaps() noexcept;  // the table from the current sequence
    void SetTapCount(int n) noexcept;
    void SetTapLength(int samples) noexcept;
    void SetTapDecay(float strength) noexcept;
    // Each tap's read offset and envelope weight, from the table and the
    // settings. The setters call it; so must anyone who writes the table or
    // a setting by hand.
    void UpdateTapReads() noexcept;
    void ClearBuffers() noexcept; // samples only

    // ---- Audio ----
    // Writes before the taps read, so a tap less than one sample behind reads
    // the current input. input and output may be the same array.
    void Process(const float* input, float* output, int count) noexcept;

    // Energy gain of the taps for white noise: the sum of the squared
    // products each tap's sample is multiplied by. Control thread only.
    float EnergyGain() const noexcept;

private:
    void Init() noexcept;
    // Process's paths: no taps; the block written first, then summed tap by
    // tap; sample by sample, when a tap could read what the block writes.
    void WriteOnly(const float* input, float* output, int count) noexcept;
    void ProcessByTap(const float* input, float* output, int count, int taps, float scale) noexcept;
    int SumBySixteen(const int* starts, int count, int taps, float scale, float* sum) const noexcept;
    void ProcessBySample(const float* input, float* output, int count, int taps, float scale) noexcept;

    // Memos of the control path (see memo.h): the sequence behind the
    // current tap table, and the inputs of the current tap reads, so that
    // re-applying unchanged settings skips 256 powf and 256 expf.
    bool tableValid = false;
    uint64_t tableSequence = 0; // seedValues.generation()
    struct TapReads {
        bool valid = false;
        int tapCount = 0;
        float tapLength = 0.0f, tapDecay = 0.0f;
        float positions[kMaxTaps] = {};
        int offsets[kMaxTaps] = {};
        float weights[kMaxTaps] = {};
        int maxOffset = 0;
    } tapReads;
};

} // namespace Velmora
