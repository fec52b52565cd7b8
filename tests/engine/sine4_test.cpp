// The four-lane sine against the C library, sampled: the exhaustive check
// over every input is bench/velmora-sine-check (too long for the test run).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sine4.h"
#include "sine_cache.h"

using Velmora::Float4;

namespace {

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

float FromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

// The kernels this processor can run.
std::vector<Velmora::SineKernel> Kernels()
{
    using Velmora::SineKernel;
    if (!Velmora::kVectorSine)
        return {SineKernel::Library};
    if (Velmora::BestSineKernel() == SineKernel::Avx)
        return {SineKernel::Sse2, SineKernel::Avx};
    return {SineKernel::Sse2};
}

// Each value in every lane position, beside neighbours that take the other
// path, so a lane mix-up or a wrong select shows.
void ExpectSinf(const std::vector<float>& values)
{
    const float other[] = {0.5f, 3.0f, 1e-30f, std::numeric_limits<float>::quiet_NaN()};
    for (Velmora::SineKernel kernel : Kernels()) {
        for (float v : values) {
            for (int lane = 0; lane < 4; ++lane) {
                Float4 x{other[0], other[1], other[2], other[3]};
                x[lane] = v;
                const Float4 got = Velmora::Sin4(x, kernel);
                for (int k = 0; k < 4; ++k) {
                    const float want = std::sin(x[k]);
                    if (std::isnan(want))
                        EXPECT_TRUE(std::isnan(got[k])) << x[k];
                    else
                        EXPECT_EQ(Bits(want), Bits(got[k])) << std::hexfloat << x[k] << " lane " << k;
                }
            }
        }
    }
}

TEST(Sine4, EqualsSinfAtThePathBoundaries)
{
    std::vector<float> values;
    // Where the library switches path (2^-12, 0.75), each quadrant
    // boundary, the vector domain's ends, and outside it.
    const float centres[] = {0x1p-12f, 0.75f, 1.5707964f, 3.1415927f, 4.712389f, 6.2831855f, 8.0f};
    for (float c : centres)
        for (int d = -3; d <= 3; ++d)
            values.push_back(FromBits(static_cast<uint32_t>(static_cast<int64_t>(Bits(c)) + d)));
    const float edges[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           -1.0f,
                           -7.0f,
                           100.0f,
                           1e6f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    values.insert(values.end(), std::begin(edges), std::end(edges));
    ExpectSinf(values);
}

TEST(Sine4, EqualsSinfOnASampleOfTheDomain)
{
    // Every 1009th float of [0, 8): about a million, a prime stride so the
    // sample walks through every low-bit pattern.
    const uint32_t end = Bits(Velmora::kVectorSineLimit);
    for (Velmora::SineKernel kernel : Kernels()) {
        int differ = 0;
        for (uint32_t b = 0; b < end; b += 4 * 1009) {
            const Float4 x{FromBits(b), FromBits(b + 1009), FromBits(b + 2018), FromBits(b + 3027)};
            const Float4 got = Velmora::Sin4(x, kernel);
            for (int k = 0; k < 4; ++k)
                if (x[k] < Velmora::kVectorSineLimit && Bits(std::sin(x[k])) != Bits(got[k]) && ++differ < 10)
                    ADD_FAILURE() << std::hexfloat << x[k];
        }
        EXPECT_EQ(differ, 0) << static_cast<int>(kernel);
    }
}

TEST(Sine4, PhasesGiveTheSineCacheValues)
{
    int differ = 0;
    Velmora::SineCache cache;
    for (uint32_t b = 0; b <= Bits(1.0f); b += 4 * 997) {
        Float4 phase;
        for (uint32_t k = 0; k < 4; ++k)
            phase[k] = FromBits(b + k * 997 <= Bits(1.0f) ? b + k * 997 : Bits(1.0f));
        const Float4 got = Velmora::SinOfPhases4(phase);
        for (int k = 0; k < 4; ++k)
            if (Bits(cache.SinOfPhase(phase[k])) != Bits(got[k]) && ++differ < 10)
                ADD_FAILURE() << std::hexfloat << phase[k];
    }
    EXPECT_EQ(differ, 0);
}

} // namespace
