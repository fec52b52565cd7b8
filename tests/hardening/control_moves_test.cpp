// Controls moved after a long, loud session: whatever the reverb stored
// while it was driven must come out as a tail, not as a burst louder than
// anything it played before.
#include <gtest/gtest.h>

#include <ostream>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

struct MoveCase {
    const char* name;
    Controls before;
    float decayAfter;
};

void PrintTo(const MoveCase& m, std::ostream* os) { *os << m.name; }

class ControlMoves : public testing::TestWithParam<MoveCase> {};

// Full-scale noise for a while, then Decay moved down in silence. Decay 2
// asks the diffusers for an allpass coefficient of 1, under which a stage's
// state would integrate the input without bound and lowering Decay would
// release it as a burst; the channel holds the coefficient to 0.99, the value
// Decay 1.98 gives, so the move from 2 must give the same ordinary tail as
// the move from just below it.
TEST_P(ControlMoves, LoweringDecayReleasesNoBurst)
{
    const MoveCase& mc = GetParam();
    auto inst = Plugin::Create(48000.0, mc.before);
    ASSERT_TRUE(inst);
    const size_t seconds = LightRun() ? 8 : 20;
    double drivenPeak = 0.0;
    for (size_t s = 0; s < seconds; ++s)
        drivenPeak = std::max(drivenPeak,
                              Peak(inst->Process(NoiseBurst(48000, 50 + static_cast<uint32_t>(s)))));

    inst->controls.decay = mc.decayAfter;
    const Stereo tail = inst->Silence(4 * 48000);
    ASSERT_TRUE(AllFinite(tail));
    // Switching a coefficient under stored energy lifts the first peaks a
    // little (about 5% from Decay 1.98); half again as loud is a burst.
    EXPECT_LE(Peak(tail), 1.5 * drivenPeak) << "peak while driven " << drivenPeak;
    EXPECT_LE(Peak(tail), 1.0) << "the tail went past full scale";
}

INSTANTIATE_TEST_SUITE_P(
    AfterLongNoise, ControlMoves,
    testing::Values(MoveCase{"decay_1_98_to_1_5", {1.0f, 1.0f, 1.98f, 1.0f, 1.0f}, 1.5f},
                    MoveCase{"decay_2_to_1_5", {1.0f, 1.0f, 2.0f, 1.0f, 1.0f}, 1.5f},
                    MoveCase{"size_2_decay_2_to_0", {2.0f, 1.0f, 2.0f, 1.0f, 1.0f}, 0.0f}),
    [](const testing::TestParamInfo<MoveCase>& i) { return i.param.name; });

} // namespace
