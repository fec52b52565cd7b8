// Seeded pseudo-random sequences: the only source of the engine's random
// choices (tap table, stage delays, line lengths, modulation spread).
//
// A 32-bit LCG; value = state * 2^-32 in float, so states at or above
// 2^32 - 128 give exactly 1.0. The cross-seed form blends the sequence of a
// seed with that of its bitwise complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmora {

class RandomBuffer {
public:
    // ---- Setup: returns a new vector (allocates) ----
    static std::vector<float> Generate(unsigned long seed, int count);
    static std::vector<float> Generate(unsigned long seed, int count, float crossSeed);

    // ---- Control: same values as the cross-seed Generate, written into
    // caller-owned storage of at least count floats; never allocates ----
    static void Fill(unsigned long seed, int count, float crossSeed, float* out) noexcept;
};

// A seed sequence with storage reserved for its largest length, refilled in
// place, so re-seeding on the audio thread allocates nothing.
template <int Capacity>
struct SeedSequence {
    float values[Capacity] = {};
    int count = 0;

    void Fill(unsigned long seed, int n, float crossSeed) noexcept
    {
        count = n < 0 ? 0 : (n > Capacity ? Capacity : n);
        RandomBuffer::Fill(seed, count, crossSeed, values);
    }
    float operator[](int i) const noexcept { return values[i]; }
    int size() const noexcept { return count; }
};

// Seeds are held as 32-bit signed ints and handed to the generator sign-extended.
inline unsigned long SeedFromInt(int seed) noexcept
{
    return static_cast<unsigned long>(static_cast<long>(seed));
}

} // namespace Velmora
