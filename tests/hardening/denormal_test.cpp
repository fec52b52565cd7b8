// A long tail decaying towards silence must not run through subnormal
// arithmetic, and run must hand the host its floating-point modes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plugin_host.h"

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#define VELMORA_TEST_MXCSR 1
#endif

namespace {

using namespace VelmoraTest;

#ifdef VELMORA_TEST_MXCSR
constexpr unsigned kFlags = 0x3F;      // exception status flags
constexpr unsigned kDenormalFlag = 0x02;
constexpr unsigned kModeBits = ~kFlags;

bool NoSubnormals(const Stereo& s)
{
    for (size_t i = 0; i < s.frames(); ++i)
        if (std::fpclassify(s.left[i]) == FP_SUBNORMAL || std::fpclassify(s.right[i]) == FP_SUBNORMAL)
            return false;
    return true;
}

struct TailCase {
    const char* name;
    float decay;
    double seconds;       // of silence after the burst
    double lightSeconds;  // the same under sanitizers
};

void PrintTo(const TailCase& t, std::ostream* os)
{
    *os << t.name;
}

class Denormals : public testing::TestWithParam<TailCase> {};

// Loud burst, then a long silence in which every block starts with clean
// status flags: no block may see a denormal operand, and every output sample
// is 0 or normal. Checking each block matters: the tail passes through the
// subnormal range during a few seconds only (at Decay 0, about 1.6 to 3 s
// after the burst; at Decay 2 the tail settles above it), and once it has
// become exact zeros nothing would show any more.
TEST_P(Denormals, SilentTailRaisesNoDenormalFlag)
{
    const TailCase& tc = GetParam();
    auto inst = Plugin::Create(48000.0, Controls{1.0f, 1.0f, tc.decay, 1.0f, 1.0f});
    ASSERT_TRUE(inst);
    inst->Process(NoiseBurst(24000, 31));

    const Stereo silence(1024);
    Stereo out(1024);
    const double seconds = LightRun() ? tc.lightSeconds : tc.seconds;
    const size_t blocks = static_cast<size_t>(48000.0 * seconds / 1024.0);
    size_t flagged = 0, subnormalBlocks = 0, firstFlagged = blocks;
    for (size_t b = 0; b < blocks; ++b) {
        _mm_setcsr(_mm_getcsr() & ~kFlags);
        inst->Run(silence.left.data(), silence.right.data(), out.left.data(), out.right.data(), 1024);
        if (_mm_getcsr() & kDenormalFlag) {
            ++flagged;
            firstFlagged = std::min(firstFlagged, b);
        }
        if (!NoSubnormals(out))
            ++subnormalBlocks;
        ASSERT_TRUE(AllFinite(out)) << "block " << b;
    }
    EXPECT_EQ(flagged, 0u) << "denormal operands in " << flagged << " blocks, first at "
                           << firstFlagged * 1024 / 48000.0 << " s";
    EXPECT_EQ(subnormalBlocks, 0u) << "blocks with subnormal output samples";
}

INSTANTIATE_TEST_SUITE_P(Tails, Denormals,
                         testing::Values(TailCase{"decay2_120s", 2.0f, 120.0, 20.0},
                                         TailCase{"decay0_6s", 0.0f, 6.0, 6.0}),
                         [](const testing::TestParamInfo<TailCase>& i) { return i.param.name; });

// The host's rounding, flush and exception-mask bits are its own: run may
// set its modes for its duration but must restore them, whatever they were.
TEST(FloatingPointModes, RunRestoresTheHostsModeBits)
{
    auto inst = Plugin::Create(48000.0, Heaviest(1.0f));
    ASSERT_TRUE(inst);
    const Stereo in = NoiseBurst(512, 32);
    Stereo out(512);
    const unsigned original = _mm_getcsr();
    for (unsigned host : {0x1F80u,                     // default: all masked, nearest
                          0x1F80u | 0x8040u,           // host already flushes
                          0x1F80u | 0x6000u,           // round toward zero
                          0x1F80u | 0x2000u}) {        // round down
        _mm_setcsr(host);
        inst->Run(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 512);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_EQ(after & kModeBits, host & kModeBits) << std::hex << "host MXCSR 0x" << host;
    }
}
#else
TEST(Denormals, NeedsX86)
{
    GTEST_SKIP() << "MXCSR flags are x86-only";
}
#endif

} // namespace
