// First-order lowpass y = b0*x + a1*y, used at a channel's input and inside
// every late line. Processes in place.
#pragma once

#include "one_pole_coefficients.h"

namespace Velmora {

struct OnePoleLowpass {
    float samplerate = kDefaultSamplerateF; // Hz
    float b0 = 0.0f;
    float a1 = 0.0f;
    float cutoff = 0.0f; // Hz, after the ceiling of SetCutoff
    float output = 0.0f; // last output: the filter's state

    // ---- Setup ----
    // Stores the rate only; the owner sets the cutoff again afterwards.
    void SetSamplerate(float rate) noexcept { samplerate = rate; }

    // ---- Control ----
    void SetCutoff(float hz) noexcept
    {
        const OnePoleCoefficients c = ComputeOnePole(hz, samplerate);
        cutoff = c.cutoff;
        b0 = c.b0;
        a1 = c.a1;
    }
    void ClearBuffers() noexcept { output = 0.0f; }

    // ---- Audio ----
    void Process(float* buffer, int count) noexcept
    {
        if (count <= 0)
            return;
        float y = output;
        for (int i = 0; i < count; ++i)
            buffer[i] = y = Next(buffer[i], y);
        output = y;
    }

    // One sample from the last output y (the caller's copy of the state).
    float Next(float x, float y) const noexcept
    {
        // Settles to exact zero on digital silence instead of decaying into
        // denormals; signed, so a negative y is zeroed at once.
        if (y < 1e-7f && x == 0.0f)
            return 0.0f;
        return b0 * x + a1 * y;
    }
};

} // namespace Velmora
