// Four-lane float vectors for the block loops, in the compiler's generic
// vector extension: SSE on x86-64, NEON on arm64. Lane arithmetic is the
// same IEEE single-precision operation as the scalar code, so results are
// bit-identical; only independent samples share a vector. On armhf GCC runs
// the float lanes as scalar VFP operations: ARMv7 NEON always flushes
// subnormals and is left alone without -funsafe-math-optimizations.
#pragma once

#include <cstdint>
#include <cstring>

// The audio loops' functions built twice on x86-64, for AVX (three-operand
// forms, eight floats a vector where the compiler vectorises a loop) and for
// any x86-64, the loader picking one for the processor. No FMA: each lane's
// operations still round one by one, as in the scalar code, so both give
// the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELMORA_AUDIO_LOOP __attribute__((target_clones("avx", "default")))
#else
#define VELMORA_AUDIO_LOOP
#endif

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

// Eight float lanes: one AVX vector in the AVX build of the audio loops,
// two SSE vectors in the other. Only ever inlined, so the vector's passing
// convention (which the compiler warns differs with AVX) never applies.
typedef float Float8 __attribute__((vector_size(32)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__((always_inline)) inline Float8 Load8(const float* p) noexcept
{
    Float8 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

__attribute__((always_inline)) inline void Store8(float* p, Float8 v) noexcept
{
    std::memcpy(p, &v, sizeof(v));
}

// From a four-lane splat: AVX has no broadcast from a register, and lane by
// lane the compiler inserts all eight.
__attribute__((always_inline)) inline Float8 Splat8(float x) noexcept
{
    const Float4 half = {x, x, x, x};
    return __builtin_shufflevector(half, half, 0, 1, 2, 3, 0, 1, 2, 3);
}
#pragma GCC diagnostic pop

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
