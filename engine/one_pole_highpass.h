// First-order highpass: the input minus a one-pole lowpass of it at the same
// cutoff. Processes in place.
#pragma once

#include "one_pole_coefficients.h"

namespace Velmora {

struct OnePoleHighpass {
    float samplerate = kDefaultSamplerateF; // Hz
    float b0 = 0.0f;                        // of the internal lowpass
    float a1 = 0.0f;
    float lowpassState = 0.0f; // the filter's state
    float cutoff = 0.0f;       // Hz, after the ceiling of SetCutoff

    // ---- Setup ----
    void SetSamplerate(float rate) noexcept { samplerate = rate; }

    // ---- Control ----
    void SetCutoff(float hz) noexcept
    {
        const OnePoleCoefficients c = ComputeOnePole(hz, samplerate);
        cutoff = c.cutoff;
        b0 = c.b0;
        a1 = c.a1;
    }
    void ClearBuffers() noexcept { lowpassState = 0.0f; }

    // ---- Audio ----
    void Process(float* buffer, int count) noexcept
    {
        if (count <= 0)
            return;
        float s = lowpassState;
        for (int i = 0; i < count; ++i)
            buffer[i] = Next(buffer[i], s);
        lowpassState = s;
    }

    // One sample, with the state s in the caller's hands (a register).
    float Next(float x, float& s) const noexcept
    {
        // On silence with a small (or negative) state, output 0 and freeze
        // the state rather than run it into denormals. The threshold
        // differs from the lowpass's on purpose.
        if (x == 0.0f && s < 1e-6f)
            return 0.0f;
        s = s * a1 + b0 * x;
        return x - s;
    }
};

} // namespace Velmora
