// Zeroing of the big sample buffers. Reading is much cheaper than writing,
// and activation clears buffers that are mostly silent already; a stretch
// whose bits are all zero is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Velmora {

inline void ClearSamples(float* samples, size_t count) noexcept
{
    typedef uint32_t Bits4 __attribute__((vector_size(16)));
    constexpr size_t kChunk = 4096; // floats: 16 KiB, checked as a whole
    size_t start = 0;
    for (; start + kChunk <= count; start += kChunk) {
        Bits4 acc = {0, 0, 0, 0};
        for (size_t i = 0; i < kChunk; i += 4) {
            Bits4 v;
            std::memcpy(&v, samples + start + i, sizeof(v));
            acc |= v;
        }
        if ((acc[0] | acc[1] | acc[2] | acc[3]) != 0)
            std::memset(samples + start, 0, sizeof(float) * kChunk);
    }
    for (size_t i = start; i < count; ++i)
        samples[i] = 0.0f;
}

} // namespace Velmora
