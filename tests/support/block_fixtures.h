// Shared fixtures of the block tests: deterministic noise and a raw image of
// an object, for "this call changed nothing" checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace VelmoraTest {

// Noise in -1..1 from a 32-bit LCG, independent of the C library's rand().
inline std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
    }
    return v;
}

template <typename T>
std::vector<unsigned char> Snapshot(const T& object)
{
    std::vector<unsigned char> bytes(sizeof object);
    std::memcpy(bytes.data(), &object, sizeof object);
    return bytes;
}

} // namespace VelmoraTest
