// A long tail decaying towards silence must not run through subnormal
// arithmetic, and run must hand the host its floating-point modes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fp_env.h"
#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

#ifdef VELMORA_TEST_FP_ENV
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
    double seconds;      // of silence after the burst
    double lightSeconds; // the same under sanitizers
};

void PrintTo(const TailCase& t, std::ostream* os) { *os << t.name; }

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
        FpEnv::ClearFlags();
        inst->Run(silence.left.data(), silence.right.data(), out.left.data(), out.right.data(), 1024);
        if (FpEnv::Flags() & FpEnv::kDenormalFlag) {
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
    const uint64_t original = FpEnv::Modes();
    for (const FpEnv::HostMode& host : FpEnv::HostModes()) {
        FpEnv::SetModes(host.bits);
        inst->Run(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 512);
        const uint64_t after = FpEnv::Modes();
        FpEnv::SetModes(original);
        EXPECT_EQ(after, host.bits) << host.name << ": host " << FpEnv::kRegister << " 0x" << std::hex
                                    << host.bits;
    }
}
#else
TEST(Denormals, NeedsAKnownFloatingPointUnit)
{
    GTEST_SKIP() << "no access to the floating-point status flags on this architecture";
}
#endif

} // namespace
