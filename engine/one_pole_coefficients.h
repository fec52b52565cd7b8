// Coefficient rule shared by the one-pole lowpass and highpass.
#pragma once

#include <cmath>

#include "constants.h"

namespace Velmora {

struct OnePoleCoefficients {
    float cutoff;
    float b0;
    float a1;
};

// The cutoff is held below half the rate (HoldBelowNyquist). w is formed in
// double, the rest in float.
inline OnePoleCoefficients ComputeOnePole(float cutoff, float samplerate) noexcept
{
    cutoff = HoldBelowNyquist(cutoff, samplerate);
    const float w = static_cast<float>(static_cast<double>(cutoff) * kTwoPi
                                       / static_cast<double>(samplerate));
    const float x = 2.0f - std::cos(w);
    const float a1 = x - std::sqrt(x * x - 1.0f);
    return {cutoff, 1.0f - a1, a1};
}

} // namespace Velmora
