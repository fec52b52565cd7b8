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

#include "memo.h"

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
// place, so re-seeding on the audio thread allocates nothing. A fill for the
// seed, length and cross-seed of the last one is skipped: it would give the
// same values. values are written only by Fill; generation() changes with
// every fill that ran, so a block can tell that the values behind its own
// results are still the same ones.
template <int Capacity>
class SeedSequence {
public:
    float values[Capacity] = {};
    int count = 0;

    void Fill(unsigned long seed, int n, float crossSeed) noexcept
    {
        n = n < 0 ? 0 : (n > Capacity ? Capacity : n);
        if (generation_ != 0 && seed == seed_ && n == count && SameBits(crossSeed, crossSeed_))
            return;
        count = n;
        seed_ = seed;
        crossSeed_ = crossSeed;
        ++generation_;
        RandomBuffer::Fill(seed, count, crossSeed, values);
    }
    float operator[](int i) const noexcept { return values[i]; }
    int size() const noexcept { return count; }
    // 0 until the first fill.
    uint64_t generation() const noexcept { return generation_; }

private:
    unsigned long seed_ = 0;
    float crossSeed_ = 0.0f;
    uint64_t generation_ = 0;
};

// Seeds are held as 32-bit signed ints and handed to the generator sign-extended.
inline unsigned long SeedFromInt(int seed) noexcept
{
    return static_cast<unsigned long>(static_cast<long>(seed));
}

} // namespace Velmora
