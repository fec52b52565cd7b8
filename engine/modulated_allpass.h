// One allpass stage of a diffuser: v[n] = x[n] + g v[n-D], y[n] = v[n-D] - g v[n],
// around a 19200-sample circular buffer, D moved by a slow sine and read with
// or without linear interpolation. Modulation is recomputed every 8 samples;
// a stage with modulation off runs the cheaper fixed-delay path.
#pragma once

#include <cstdint>

#include "constants.h"
#include "sine_cache.h"

namespace Velmora {

class ModulatedAllpass {
public:
    static constexpr int kSize = kAllpassSamples;

    float buffer[kSize];
    int index = kSize - 1;             // position written on the current sample
    uint64_t samplesProcessed = 0;     // since the last modulation update
    float modPhase = 0.0f;             // cycles, 0..1
    int delayA = 100;                  // integer part of the current delay
    int delayB = 101;                  // delayA + 1
    float gainA = 1.0f;                // 1 - fraction
    float gainB = 0.0f;                // fraction
    int delaySamples = 100;            // nominal delay, samples
    float feedback = 0.5f;             // allpass coefficient
    float modAmount = 0.0f;            // depth, samples; reduced below delaySamples at updates
    float modRate = 0.0f;              // cycles per sample
    bool interpolationEnabled = true;
    bool modulationEnabled = true;     // read by the diffuser to pick the path
    SineCache sine;                    // the last modulation sine, by phase

    // ---- Setup ----
    // Draws one rand() for the initial phase: construction order matters.
    ModulatedAllpass() noexcept;
    ModulatedAllpass(const ModulatedAllpass&) = delete;
    ModulatedAllpass& operator=(const ModulatedAllpass&) = delete;

    // ---- Control ----
    void ClearBuffers() noexcept;  // samples only

    // ---- Audio: input and output may be the same array ----
    void ProcessWithMod(const float* input, float* output, int count) noexcept;
    // Integer delaySamples, no modulation, no interpolation; leaves the
    // modulation state alone but counts the samples, so the next modulated
    // call updates at once.
    void ProcessFixedDelay(const float* input, float* output, int count) noexcept;

private:
    void UpdateModulation() noexcept;
};

} // namespace Velmora
