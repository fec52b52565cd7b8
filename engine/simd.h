// Four-lane float vectors for the block loops, in the compiler's generic
// vector extension: it emits the target's own instructions, or scalar code
// where there are none. Lane arithmetic is the same IEEE single-precision operation as the scalar code,
// so results are bit-identical; only independent samples share a vector.
#pragma once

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

} // namespace Velmora
