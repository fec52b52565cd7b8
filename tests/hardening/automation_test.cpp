// Controls automated on every run: whatever sequence of values a host sends,
// the reverb stays bounded and finite, and Mix 0 stays the dry signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

struct ToggleCase {
    double rate;
    uint32_t run;    // frames per run()
    float mix;       // 0: the output must be the input
    float toneOther; // Tone alternates between 0 and this
};

void PrintTo(const ToggleCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, runs of " << c.run << ", Mix " << c.mix << ", Tone 0/" << c.toneOther;
}

class ToneToggle : public testing::TestWithParam<ToggleCase> {};

// Near half the rate the late lines' high shelf has poles just inside z = -1,
// nearly cancelled by its zeros. Steady it is harmless; rewritten every run
// between two such settings, inside the lines' feedback, it used to grow
// without bound and end in infinities, even at Mix 0 (0 x inf).
TEST_P(ToneToggle, StaysBoundedAndMixZeroStaysDry)
{
    const ToggleCase& c = GetParam();
    auto inst = Plugin::Create(c.rate, Controls{1.0f, 0.0f, 1.0f, 1.0f, c.mix});
    ASSERT_TRUE(inst);
    const size_t frames = static_cast<size_t>(c.rate * (LightRun() ? 1.5 : 4.0));
    const Stereo in = NoiseBurst(frames, 7, 0.5f);
    Stereo out(frames);
    bool toneLow = true;
    for (size_t done = 0; done < frames;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(c.run, frames - done));
        inst->controls.tone = toneLow ? 0.0f : c.toneOther;
        toneLow = !toneLow;
        inst->Run(in.left.data() + done, in.right.data() + done, out.left.data() + done,
                  out.right.data() + done, n);
        done += n;
    }
    ASSERT_TRUE(AllFinite(out));
    if (c.mix == 0.0f) {
        // Compared as values: the sum may turn -0 into +0.
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(out.left[i], in.left[i]) << "frame " << i;
            ASSERT_EQ(out.right[i], in.right[i]) << "frame " << i;
        }
    } else {
        // Held still, these settings peak near 0.25 on this input.
        EXPECT_LE(Peak(out), 1.0);
    }
    // And silence afterwards dies away instead of running on.
    inst->controls.tone = 0.0f;
    const Stereo tail = inst->Silence(static_cast<size_t>(c.rate * 2.0), c.run);
    ASSERT_TRUE(AllFinite(tail));
    EXPECT_LE(Peak(tail), 1.0);
}

std::vector<ToggleCase> ToggleCases()
{
    std::vector<ToggleCase> cases;
    for (double rate : {8000.0, 8640.0, 9000.0})
        for (uint32_t run : {1u, 8u, 64u})
            cases.push_back({rate, run, 1.0f, 0.5f});
    // Other partners of Tone 0, a longer run, and the dry-only mix.
    cases.push_back({8000.0, 256, 1.0f, 0.82f});
    cases.push_back({8000.0, 64, 1.0f, 0.95f});
    cases.push_back({8000.0, 64, 0.0f, 0.5f});
    cases.push_back({9000.0, 1, 0.0f, 0.5f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LowRates, ToneToggle, testing::ValuesIn(ToggleCases()),
                         [](const testing::TestParamInfo<ToggleCase>& i) {
                             const ToggleCase& c = i.param;
                             return std::to_string(static_cast<int>(c.rate)) + "Hz_run"
                                    + std::to_string(c.run) + "_mix" + std::to_string(static_cast<int>(c.mix))
                                    + "_tone" + std::to_string(static_cast<int>(c.toneOther * 100));
                         });

} // namespace

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#include <fenv.h>

namespace {

// A host may run with division-by-zero traps on; construction used to divide
// by the all-zero settings' decay of 0 and die with SIGFPE.
TEST(FloatingPointTraps, DivisionByZeroTrapsSurviveASession)
{
    if (feenableexcept(FE_DIVBYZERO) == -1)
        GTEST_SKIP() << "this floating-point unit cannot trap";
    {
        auto inst = VelmoraTest::Plugin::Create(48000.0);
        const bool created = inst != nullptr;
        if (created)
            inst->Process(VelmoraTest::NoiseBurst(4096, 5));
        fedisableexcept(FE_DIVBYZERO);
        ASSERT_TRUE(created);
    }
}

} // namespace
#endif
