/*
 * Turns a seed into a repeatable run of floats by stepping a 32-bit state; the allocating
 * cross-seed form only sizes a vector and leaves the blending to Fill.
 */
#include "random_buffer.h"

namespace Velmora {

namespace {

constexpr uint32_t kMultiplier = 22695477u;
constexpr float kScale = 0x1p-32f;

// The state is 32 bits: a seed's higher bits are dropped.
inline float Next(uint32_t& state) noexcept
{
    // Steps before reading and wraps modulo 2^32: seed 0 yields 1 * 2^-32, then 22695478 * 2^-32,
    // about 0.0053.
    state = state * kMultiplier + 1u;
    return static_cast<float>(state) * kScale;
}

} // namespace

std::vector<float> RandomBuffer::Generate(unsigned long seed, int count)
{
    std::vector<float> out;
    uint32_t state = static_cast<uint32_t>(seed);
    for (int i = 0; i < count; ++i)
        out.push_back(Next(state));
    return out;
}

std::vector<float> RandomBuffer::Generate(unsigned long seed, int count, float crossSeed)
{
    // A negative count becomes 0 first, as the cast alone would make it huge.
    std::vector<float> out(count > 0 ? static_cast<size_t>(count) : 0u);
    Fill(seed, count, crossSeed, out.data());
    return out;
}

void RandomBuffer::Fill(unsigned long seed, int count, float crossSeed, float* out) noexcept
{
    uint32_t a = static_cast<uint32_t>(seed);
    uint32_t b = static_cast<uint32_t>(~seed);
    const float w = 1.0f - crossSeed;
    for (int i = 0; i < count; ++i) {
        const float va = Next(a);
        const float vb = Next(b);
        // A crossSeed of 0 gives the seed's own sequence, 1 the complement's, 0.5 their mean.
        out[i] = vb * crossSeed + va * w;
    }
}

} // namespace Velmora
