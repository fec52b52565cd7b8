// The modulation sine of one block, remembered for the phase it was taken
// at: with a rate of 0 the phase stands still and every update would take
// the same sine again.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "constants.h"

namespace Velmora {

// One update's phase step: one modulation interval at rate cycles per
// sample, wrapped by fmod in double only above 1 (exactly 1 and negative
// phases stay).
inline float NextModulationPhase(float phase, float rate) noexcept
{
    phase = rate * static_cast<float>(kModulationInterval) + phase;
    if (phase > 1.0f)
        phase = static_cast<float>(std::fmod(static_cast<double>(phase), 1.0));
    return phase;
}

struct SineCache {
    uint32_t phaseBits = 0;
    float value = 0.0f;
    bool valid = false;

    // sinf of the float nearest to 2 pi phase, the doubling in float and the
    // product with pi in double.
    float SinOfPhase(float phase) noexcept
    {
        uint32_t bits;
        std::memcpy(&bits, &phase, sizeof(bits));
        if (!valid || bits != phaseBits) {
            valid = true;
            phaseBits = bits;
            value = std::sin(static_cast<float>(static_cast<double>(phase + phase) * kPi));
        }
        return value;
    }
};

} // namespace Velmora
