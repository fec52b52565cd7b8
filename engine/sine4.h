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

#include "memo.h"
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
__attribute__((always_inline)) inline Float4 PolySin4(Float4 y) noexcept
{
    const Double4 x = __builtin_convertvector(y, Double4);
    const Int4 scaled = __builtin_convertvector(x * 0x1.45F306DC9C883p+23, Int4);
    const Int4 n = (scaled + 0x800000) >> 24;
    const Double4 r = x - __builtin_convertvector(n, Double4) * 0x1.921FB54442D18p0;
    const Double4 r2 = r * r;

    // One polynomial per lane in the shape both of the library's share,
    // (x0 + x1 c1) + x2 c2 + x3 (c3 + r2 c4), with the sine's terms in the
    // lanes of even n and the cosine's in the others. The sine has no third
    // term: x2 c2 is +0 there, and adding it leaves the sum (never a zero)
    // as it was, so each lane rounds exactly as its own polynomial does.
    const Double4 q = __builtin_convertvector(n & 3, Double4);
    const Long4 odd = (q == 1.0) | (q == 3.0);
    const Double4 zero = {}, one = zero + 1.0;
    const Double4 r4 = r2 * r2;
    const Double4 x0 = odd ? one : r;
    const Double4 x1 = x0 * r2; // r2, or r3 = r r2
    const Double4 x2 = odd ? r4 : zero;
    const Double4 x3 = x1 * (odd ? r4 : r2); // r6 = r4 r2, or r5 = r3 r2
    const Double4 c1 = odd ? zero - 0x1.ffffffd0c621cp-2 : zero - 0x1.555545995a603p-3;
    const Double4 c2 = odd ? zero + 0x1.55553e1068f19p-5 : zero;
    const Double4 c3 = odd ? zero - 0x1.6c087e89a359dp-10 : zero + 0x1.1107605230bc4p-7;
    const Double4 c4 = odd ? zero + 0x1.99343027bf8c3p-16 : zero - 0x1.994eb3774cf24p-13;
    const Double4 poly = ((x0 + x1 * c1) + x2 * c2) + x3 * (c3 + r2 * c4);

    // The sign as a bit mask from a compare of the quadrant in double: SSE2
    // has no 64-bit integer compare, and a branch per lane costs more.
    const Long4 flip = (q >= 2.0) & INT64_MIN;
    const Long4 bits = reinterpret_cast<Long4>(poly) ^ flip;
    return __builtin_convertvector(reinterpret_cast<Double4>(bits), Float4);
}

// The same operations on four doubles per instruction where the processor
// has AVX (no FMA: each operation still rounds on its own), chosen at run
// time so that the module runs on any x86-64.
__attribute__((target("avx"))) inline Float4 PolySin4Avx(Float4 y) noexcept { return PolySin4(y); }

inline const bool kHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

} // namespace Sine4Detail

// How Sin4 computes: the library lane by lane, or one of the vector kernels
// (each checked against the library by velmora-sine-check).
enum class SineKernel { Library, Sse2, Avx };

// Two doubles a vector, the SSE2 kernel takes longer than the library
// (about 5 ns a sine against 4): only AVX pays.
inline SineKernel BestSineKernel() noexcept
{
#if defined(__x86_64__) && defined(__SSE2__)
    return Sine4Detail::kHasAvx ? SineKernel::Avx : SineKernel::Library;
#else
    return SineKernel::Library;
#endif
}

// sinf of each lane, by the given kernel.
__attribute__((always_inline)) inline Float4 Sin4(Float4 x, SineKernel kernel) noexcept
{
#if defined(__x86_64__) && defined(__SSE2__)
    typedef int32_t Mask4 __attribute__((vector_size(16)));
    // -0 and NaN compare as the library treats them: -0 is tiny, NaN is
    // outside.
    const Mask4 inside = (x >= 0.0f) & (x < kVectorSineLimit);
    if (kernel == SineKernel::Library || __builtin_ia32_movmskps(reinterpret_cast<Float4>(inside)) != 0xf)
        return Sine4Detail::LibrarySin4(x);
    // Below 2^-12 the library returns the argument itself.
    const Mask4 tiny = x < 0x1p-12f;
    return tiny ? x : (kernel == SineKernel::Avx ? Sine4Detail::PolySin4Avx(x) : Sine4Detail::PolySin4(x));
#else
    (void)kernel;
    return Sine4Detail::LibrarySin4(x);
#endif
}

// sinf of each lane.
__attribute__((always_inline)) inline Float4 Sin4(Float4 x) noexcept { return Sin4(x, BestSineKernel()); }

// The modulation sine of four phases: the sinf of the float nearest to
// 2 pi phase, the doubling in float and the product with pi in double
// (SineCache::SinOfPhase, lane by lane).
__attribute__((always_inline)) inline Float4 SinOfPhases4(Float4 phase) noexcept
{
    typedef double Double4 __attribute__((vector_size(32)));
    const Double4 twice = __builtin_convertvector(phase + phase, Double4);
    return Sin4(__builtin_convertvector(twice * 3.141592653589793, Float4));
}

// The next count modulation phases from phase at rate cycles per sample,
// and their sines into sines (padded to a multiple of four; the padding
// lanes take sin 0). Returns the last phase. Four lanes are put together in
// registers, in either path: stored one at a time and loaded four at once
// they would wait for the store queue. Without the vector path the sines go one by one
// through the cache, which saves the library call when a phase repeats;
// so do batches of fewer than four.
VELMORA_AUDIO_LOOP inline float ModulationSines(SineCache& cache, float phase, float rate, float* sines,
                                                int count) noexcept
{
    // Fewer than four (blocks of under 32 frames) cost less one by one, and
    // a phase that stands still takes its sine from the cache.
    if (kVectorSine && count >= 4 && BestSineKernel() != SineKernel::Library
        && !SameBits(NextModulationPhase(phase, rate), phase)) {
        // The phases first, then their sines: apart, each loop keeps its
        // constants in registers.
        auto next = [&phase, rate] { return phase = NextModulationPhase(phase, rate); };
        for (int u = 0; u < count; u += 4) {
            const float p0 = next();
            const float p1 = u + 1 < count ? next() : 0.0f;
            const float p2 = u + 2 < count ? next() : 0.0f;
            const float p3 = u + 3 < count ? next() : 0.0f;
            Store4(sines + u, Float4{p0, p1, p2, p3});
        }
        for (int u = 0; u < count; u += 4)
            Store4(sines + u, SinOfPhases4(Load4(sines + u)));
    } else {
        auto next = [&cache, &phase, rate] {
            phase = NextModulationPhase(phase, rate);
            return cache.SinOfPhase(phase);
        };
        for (int u = 0; u < count; u += 4) {
            const float s0 = next();
            const float s1 = u + 1 < count ? next() : 0.0f;
            const float s2 = u + 2 < count ? next() : 0.0f;
            const float s3 = u + 3 < count ? next() : 0.0f;
            Store4(sines + u, Float4{s0, s1, s2, s3});
        }
    }
    return phase;
}

} // namespace Velmora
