// One allpass stage of a diffuser: v[n] = x[n] + g v[n-D], y[n] = v[n-D] - g v[n],
// around a circular buffer (at most 19200 samples), D moved by a slow sine and read with
// or without linear interpolation. Modulation is recomputed every 8 samples;
// a stage with modulation off runs the cheaper fixed-delay path.
#pragma once

#include <cstdint>

#include "constants.h"
#include "sample_storage.h"
#include "sine_cache.h"

namespace Velmora {

class ModulatedAllpass {
public:
    // The longest buffer any rate needs; a stage built on its own gets it.
    static constexpr int kSize = kAllpassSamples;

    CircularStorage ring;          // the samples, circular
    int index = 0;                 // position written on the current sample; starts at ring.size - 1
    uint64_t samplesProcessed = 0; // since the last modulation update
    float modPhase = 0.0f;         // cycles, 0..1
    int delayA = 100;              // integer part of the current delay
    int delayB = 101;              // delayA + 1
    float gainA = 1.0f;            // 1 - fraction
    float gainB = 0.0f;            // fraction
    int delaySamples = 100;        // nominal delay, samples
    float feedback = 0.5f;         // allpass coefficient
    float modAmount = 0.0f;        // depth, samples; reduced below delaySamples at updates
    float modRate = 0.0f;          // cycles per sample
    bool interpolationEnabled = true;
    bool modulationEnabled = true; // read by the diffuser to pick the path
    SineCache sine;                // the last modulation sine, by phase
    // 18 dB: the energy grown delays may add to the state in all between
    // two clears before HoldGrowth scales what they read again.
    static constexpr double kGrowthAllowance = 64.0;
    double growthAllowance = kGrowthAllowance;

    // ---- Setup ----
    // Draws one rand() for the initial phase (from the arena's phase source,
    // if it has one): construction order matters.
    // On its own: owns a zeroed buffer of kSize samples.
    ModulatedAllpass() noexcept;
    // On a zeroed slice of samples samples (at least 2) of the owner's arena.
    ModulatedAllpass(SampleCursor& storage, int samples) noexcept;
    ModulatedAllpass(const ModulatedAllpass&) = delete;
    ModulatedAllpass& operator=(const ModulatedAllpass&) = delete;

    // ---- Control ----
    void ClearBuffers() noexcept; // samples, and the growth allowance
    // After delaySamples grew from `from` to `to` (CircularStorage::HoldGrowth).
    // `quiet` and `frames` are the owner's, kept out of the stages, which the
    // run loops stride over.
    void HoldGrowth(int from, int to, QuietAges& quiet, uint64_t frames) noexcept;

    // ---- Audio: input and output may be the same array ----
    void ProcessWithMod(const float* input, float* output, int count) noexcept;
    // Integer delaySamples, no modulation, no interpolation; leaves the
    // modulation state alone but counts the samples, so the next modulated
    // call updates at once.
    void ProcessFixedDelay(const float* input, float* output, int count) noexcept;
    // stages[0..count) in series, as each stage's own call in turn would run
    // them (input to output, then output in place), with the modulation of
    // short pieces planned for all stages at once. count at most
    // kDiffuserStages, n at most kMaxBlock.
    static void ProcessChain(ModulatedAllpass* stages, int count, const float* input, float* output,
                             int n) noexcept;

private:
    void Init(int draw) noexcept;
    void UpdateModulation() noexcept;
    // A call shorter than one interval, sample by sample.
    void ProcessShort(const float* input, float* output, int count) noexcept;
};

} // namespace Velmora
