// Coefficient rule shared by the one-pole lowpass and highpass.
#pragma once

#include <cmath>

namespace Velmora {

struct OnePoleCoefficients {
    float cutoff;
    float b0;
    float a1;
};

// A cutoff at or above half the rate is pulled down to 0.499 of the rate; a
// NaN fails that test and stays. w is formed in double, the rest in float.
inline OnePoleCoefficients ComputeOnePole(float cutoff, float samplerate) noexcept
{
    if (cutoff >= 0.5f * samplerate)
        cutoff = 0.499f * samplerate;
    const float w = static_cast<float>(static_cast<double>(cutoff) * 6.283185307179586
                                       / static_cast<double>(samplerate));
    const float x = 2.0f - std::cos(w);
    const float a1 = x - std::sqrt(x * x - 1.0f);
    return {cutoff, 1.0f - a1, a1};
}

} // namespace Velmora
