// Golden output: hashes of the plug-in's output for fixed sessions. Any change
// to a single output bit fails here; optimisations must keep them all.
// Regenerate only for a deliberate change of sound: VELMORA_PRINT_GOLDEN=1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin_host.h"

using namespace VelmoraTest;

namespace {

struct Automation {
    int block; // before this block
    Port control;
    float value;
};

struct GoldenCase {
    const char* name;
    double rate;
    Controls controls;
    std::vector<int> blockPattern; // block sizes, cycled
    int seconds10;                 // length in tenths of a second
    std::vector<Automation> automation;
    uint64_t expected;
};

uint64_t Render(const GoldenCase& c)
{
    Plugin p(c.rate, c.controls);
    EXPECT_TRUE(p.ok()) << c.name;
    if (!p.ok())
        return 0;
    const int total = static_cast<int>(c.rate * c.seconds10 / 10.0);
    Noise noise(12345);
    std::vector<float> l(total), r(total);
    // An impulse, a burst of noise, then silence for the tail.
    for (int i = 0; i < total; ++i) {
        const bool burst = i >= total / 10 && i < total / 10 + static_cast<int>(c.rate * 0.05);
        l[i] = burst ? noise.Next() * 0.5f : 0.0f;
        r[i] = burst ? noise.Next() * 0.5f : 0.0f;
    }
    l[0] = 1.0f;
    r[7] = -0.5f;

    uint64_t h = 1469598103934665603ull;
    int pos = 0;
    size_t next = 0;
    for (int block = 0; pos < total; ++block) {
        for (const Automation& a : c.automation) {
            if (a.block == block)
                p.controls[a.control] = a.value;
        }
        int n = c.blockPattern[next++ % c.blockPattern.size()];
        if (n > total - pos)
            n = total - pos;
        std::vector<float> outL(n), outR(n);
        p.Run(&l[pos], &r[pos], outL.data(), outR.data(), static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << c.name << " frame " << pos + i;
        }
        h = HashSamples(outL, h);
        h = HashSamples(outR, h);
        pos += n;
    }
    return h;
}

// A setting with a biquad prewarped by tanf(0x1.389962p-1), which arm64's
// libm rounds one ulp below x86-64's and armhf's; the output moves by about
// 1e-10 (docs/arm.md). The only reason for a hash per architecture.
#if defined(__aarch64__)
constexpr uint64_t kTanfRoundingHash = 0xa7769cb83734dbc3ull;
#else
constexpr uint64_t kTanfRoundingHash = 0x84545c259a7e5151ull;
#endif

const std::vector<GoldenCase>& Cases()
{
    static const std::vector<GoldenCase> cases = {
        {"Defaults48k", 48000, {}, {256}, 20, {}, 0xd75d6837ad3eed64ull},
        {"Heaviest48k", 48000, {2, 1, 2, 2, 1}, {256}, 20, {}, 0x73886a8c731c8fbcull},
        {"Lightest48k", 48000, {0, 0, 0, 0, 0}, {256}, 10, {}, 0x4f186f01026177d6ull},
        {"AllTwo44k", 44100, {2, 2, 2, 2, 2}, {64}, 15, {}, 0xda26a371d64a6900ull},
        {"DarkSmall96k", 96000, {0.3f, 1.7f, 0.8f, 0.6f, 1.4f}, {1024}, 10, {}, 0x5007cda3c268d96dull},
        {"ThinBright32k",
         32000,
         {1.2f, 0.25f, 1.5f, 1.3f, 0.7f},
         {1, 7, 64, 1023, 1024, 1025},
         10,
         {},
         0x27946f86c95a3cd9ull},
        {"MixedBlocks48k",
         48000,
         {1.6f, 0.9f, 1.1f, 0.4f, 1.0f},
         {64, 256, 64, 17, 4096},
         15,
         {},
         0x3749eab6dfd28e43ull},
        {"Automated48k",
         48000,
         {},
         {64},
         15,
         {{10, Size, 1.8f},
          {40, Tone, 0.2f},
          {80, Decay, 1.9f},
          {120, Density, 2.0f},
          {160, Mix, 1.6f},
          {300, Tone, 1.8f},
          {400, Size, 0.1f},
          {500, Density, 0.3f},
          {600, Decay, 0.4f}},
         0x3129eeafa1ab6cf3ull},
        {"OutOfRange48k", 48000, {-1, 3, 1e9f, -0.5f, 2.5f}, {512}, 10, {}, 0x9fe84c5dce28b123ull},
        {"Rate192k", 192000, {2, 1, 2, 2, 1}, {512}, 5, {}, 0xd477f98cad28e9f7ull},
        {"Rate8k", 8000, {1, 0, 1, 1, 1}, {100}, 10, {}, 0x25c6ffeed262057full},
        {"TanfRounding22k",
         22050,
         {0x1.1f1706p+0f, 0x1.3b52p-8f, 0x1.3380fap+0f, 0x1.1772cp-4f, 0x1.1b991p-3f},
         {512},
         10,
         {},
         kTanfRoundingHash},
    };
    return cases;
}

class Golden : public ::testing::TestWithParam<size_t> {};

TEST_P(Golden, OutputHashIsUnchanged)
{
    const GoldenCase& c = Cases()[GetParam()];
    const uint64_t h = Render(c);
    if (std::getenv("VELMORA_PRINT_GOLDEN"))
        std::printf("GOLDEN %s 0x%016llxull\n", c.name, static_cast<unsigned long long>(h));
    EXPECT_EQ(h, c.expected) << c.name << " hashed to 0x" << std::hex << h;
}

// Rendering twice gives the same bits: nothing depends on leftover state.
TEST(Golden, RenderIsDeterministic) { EXPECT_EQ(Render(Cases()[0]), Render(Cases()[0])); }

// One test per case, however many there are.
INSTANTIATE_TEST_SUITE_P(Sessions, Golden, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Cases()[info.param].name);
                         });

} // namespace
