// Four single-precision sines at once, each bit for bit the sinf of the C
// library. On x86-64 the library's sinf reduces the argument by pi/2 and
// evaluates a polynomial in double; the same operations in the same order,
// two doubles per SSE2 instruction, give the same double and so the same
// float. Where the library fuses multiply-adds (its FMA variant) the double
// may differ in its last bits, and only the exhaustive check (the
// velmora-sine-check benchmark tool, over every float of the domain) shows
// that the floats still agree. Arguments outside that domain, and every
// argument on other processors, go to the library one by one.
#pragma once

#include <cmath>
#include <cstdint>

#include "simd.h"
#include "sine_cache.h"

namespace Velmora {

#if defined(__x86_64__) && defined(__SSE2__)
constexpr bool kVectorSine = true;
#else
constexpr bool kVectorSine = false;
#endif

// The arguments the vector path takes, [-0, 8): the modulation sines need
// [0, 2 pi], and the exhaustive check covers exactly this range.
constexpr float kVectorSineLimit = 8.0f;

namespace Sine4Detail {

typedef double Double4 __attribute__((vector_size(32)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));

inline Float4 LibrarySin4(Float4 x) noexcept
{
    return Float4{std::sin(x[0]), std::sin(x[1]), std::sin(x[2]), std::sin(x[3])};
}

#if defined(__x86_64__) && defined(__SSE2__)
// Arguments at least 2^-12 and below the limit: the library's reduction
// x - n pi/2 with n from the scaled product's truncation, then the sine
// polynomial for even n, the cosine one for odd, negated in quadrants 2, 3
// (the library negates the argument or the coefficients, which rounds the
// same).
inline Float4 PolySin4(Float4 y) noexcept
{
    const Double4 x = __builtin_convertvector(y, Double4);
    const Int4 scaled = __builtin_convertvector(x * 0x1.45F306DC9C883p+23, Int4);
    const Int4 n = (scaled + 0x800000) >> 24;
    const Double4 r = x - __builtin_convertvector(n, Double4) * 0x1.921FB54442D18p0;
    const Double4 r2 = r * r;

    const Double4 r3 = r * r2;
    const Double4 s1 = 0x1.1107605230bc4p-7 + r2 * -0x1.994eb3774cf24p-13;
    const Double4 r7 = r3 * r2;
    const Double4 s = r + r3 * -0x1.555545995a603p-3;
    const Double4 sinPoly = s + r7 * s1;

    const Double4 r4 = r2 * r2;
    const Double4 c2 = -0x1.6c087e89a359dp-10 + r2 * 0x1.99343027bf8c3p-16;
    const Double4 c1 = 0x1p0 + r2 * -0x1.ffffffd0c621cp-2;
    const Double4 r6 = r4 * r2;
    const Double4 c = c1 + r4 * 0x1.55553e1068f19p-5;
    const Double4 cosPoly = c + r6 * c2;

    const Long4 wide = __builtin_convertvector(n, Long4);
    const Double4 poly = (wide & 1) != 0 ? cosPoly : sinPoly;
    const Double4 result = (wide & 2) != 0 ? -poly : poly;
    return __builtin_convertvector(result, Float4);
}
#endif

} // namespace Sine4Detail

// sinf of each lane.
inline Float4 Sin4(Float4 x) noexcept
{
#if defined(__x86_64__) && defined(__SSE2__)
    typedef int32_t Mask4 __attribute__((vector_size(16)));
    // -0 and NaN compare as the library treats them: -0 is tiny, NaN is
    // outside.
    const Mask4 inside = (x >= 0.0f) & (x < kVectorSineLimit);
    if (!(inside[0] & inside[1] & inside[2] & inside[3]))
        return Sine4Detail::LibrarySin4(x);
    // Below 2^-12 the library returns the argument itself.
    const Mask4 tiny = x < 0x1p-12f;
    return tiny ? x : Sine4Detail::PolySin4(x);
#else
    return Sine4Detail::LibrarySin4(x);
#endif
}

// The modulation sine of four phases: the sinf of the float nearest to
// 2 pi phase, the doubling in float and the product with pi in double
// (SineCache::SinOfPhase, lane by lane).
inline Float4 SinOfPhases4(Float4 phase) noexcept
{
    typedef double Double4 __attribute__((vector_size(32)));
    const Double4 twice = __builtin_convertvector(phase + phase, Double4);
    return Sin4(__builtin_convertvector(twice * 3.141592653589793, Float4));
}

// The sines of count phases (the arrays padded to a multiple of four, the
// padding computed on and left as garbage): four at a time where the vector
// path exists, else one by one through the cache, which saves the library
// call when a phase repeats.
inline void SinesOfPhases(SineCache& cache, const float* phases, float* sines, int count) noexcept
{
    if (kVectorSine) {
        for (int u = 0; u < count; u += 4)
            Store4(sines + u, SinOfPhases4(Load4(phases + u)));
    } else {
        for (int u = 0; u < count; ++u)
            sines[u] = cache.SinOfPhase(phases[u]);
    }
}

} // namespace Velmora
