// Long circular delay read at a delay that a slow sine moves around
// delaySamples, with linear interpolation between the two straddling
// samples. Pre-delay (unmodulated) and the core of every late line.
// The modulation is recomputed once every 8 samples.
#pragma once

#include <cstdint>

#include "constants.h"
#include "sample_storage.h"
#include "sine_cache.h"

namespace Velmora {

class ModulatedDelay {
public:
    // The longest buffer any rate needs; a delay built on its own gets it.
    static constexpr int kSize = kLongDelaySamples;

    CircularStorage ring; // the samples, circular
    int writeIndex = 0;
    int readIndexA = 0;            // integer delay d behind writeIndex
    int readIndexB = 0;            // d + 1 behind
    uint64_t samplesProcessed = 0; // since the last modulation update
    float modPhase = 0.0f;         // cycles, 0..1
    float gainA = 1.0f;            // 1 - fraction
    float gainB = 0.0f;            // fraction
    int delaySamples = 100;        // nominal delay, samples
    float modAmount = 0.0f;        // peak deviation, samples
    float modRate = 0.0f;          // cycles per sample
    SineCache sine;                // the last modulation sine, by phase
    // What a grown delay may bring back before HoldGrowth scales it, as
    // for the allpass stages (ModulatedAllpass::kGrowthAllowance).
    static constexpr double kGrowthAllowance = 64.0;
    double growthAllowance = kGrowthAllowance;
    QuietAges quiet; // of the ring, for HoldGrowth

    // ---- Setup ----
    // Draws one rand() for the initial phase (from the arena's phase source,
    // if it has one): construction order matters.
    // On its own: owns a zeroed buffer of kSize samples.
    ModulatedDelay() noexcept;
    // On a zeroed slice of samples samples (at least 2) of the owner's arena.
    ModulatedDelay(SampleCursor& storage, int samples) noexcept;
    ModulatedDelay(const ModulatedDelay&) = delete;
    ModulatedDelay& operator=(const ModulatedDelay&) = delete;

    // ---- Control ----
    // Zeroes the samples and restores the growth allowance; positions,
    // phase and counter run on.
    void ClearBuffers() noexcept;
    // After delaySamples grew from `from` to `to`; `frames`: the owner's
    // count of frames run (CircularStorage::HoldGrowth).
    void HoldGrowth(int from, int to, uint64_t frames) noexcept;

    // ---- Audio ----
    // Writes before it reads, so a delay of 0 returns the current input.
    // input and output may be the same array.
    void Process(const float* input, float* output, int count) noexcept;

private:
    void Init(int draw) noexcept;
    inline void UpdateModulation() noexcept;
    // The common block: a whole number of update intervals starting on an
    // update, away from the buffer's end. Returns false, having changed
    // nothing, when the block doesn't qualify.
    bool ProcessAligned(const float* input, float* output, int count) noexcept;
};

} // namespace Velmora
