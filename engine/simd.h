// Four-lane float vectors for the block loops, in the compiler's generic
// vector extension: SSE on x86-64, NEON on arm64. Lane arithmetic is the
// same IEEE single-precision operation as the scalar code, so results are
// bit-identical; only independent samples share a vector. On armhf GCC runs
// the float lanes as scalar VFP operations: ARMv7 NEON always flushes
// subnormals and is left alone without -funsafe-math-optimizations.
#pragma once

#include <cstdint>
#include <cstring>

namespace Velmora {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof(v)); }

inline Float4 Splat4(float x) noexcept { return Float4{x, x, x, x}; }

// Four int32 lanes: comparison results, and float bits.
typedef int32_t Int4 __attribute__((vector_size(16)));

// |x| of four lanes, as fabs: the sign bit cleared.
inline Float4 Abs4(Float4 x) noexcept
{
    Int4 bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits &= Int4{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    std::memcpy(&x, &bits, sizeof(x));
    return x;
}

} // namespace Velmora
