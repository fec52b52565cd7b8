// Non-finite audio from upstream must not silence or poison the reverb.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "plugin_host.h"
#include "velmora_box.h"

namespace {

using namespace VelmoraTest;

constexpr double kRate = 48000.0;
constexpr size_t kQuarter = 12000;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct BadSamples {
    const char* name;
    bool left;    // which channel
    size_t first; // first bad frame of the burst
    size_t count;
    float value;
};

void PrintTo(const BadSamples& b, std::ostream* os) { *os << b.name; }

const BadSamples kCases[] = {
    {"NaN_left", true, 300, 1, kNaN},
    {"NaN_right", false, 300, 1, kNaN},
    {"negative_NaN_left", true, 300, 1, -kNaN},
    {"signaling_NaN_right", false, 300, 1, std::numeric_limits<float>::signaling_NaN()},
    {"inf_left", true, 300, 1, kInf},
    {"inf_right", false, 300, 1, kInf},
    {"minus_inf_left", true, 300, 1, -kInf},
    {"minus_inf_right", false, 300, 1, -kInf},
    {"first_frame_NaN", true, 0, 1, kNaN},
    {"whole_block_NaN", false, 1024, 1024, kNaN},
};

// Burst (with the bad samples, or zeros in their place), a quarter second of
// silence, a second burst and its tail.
Stereo Session(const BadSamples& bad, bool replaceWithZero)
{
    Stereo first = NoiseBurst(4096, 3);
    std::vector<float>& ch = bad.left ? first.left : first.right;
    for (size_t i = bad.first; i < bad.first + bad.count; ++i)
        ch[i] = replaceWithZero ? 0.0f : bad.value;
    Stereo in = first;
    in.Append(Stereo(kQuarter));
    in.Append(NoiseBurst(kQuarter, 4));
    in.Append(Stereo(kQuarter));
    auto inst = Plugin::Create(kRate, Heaviest(1.0f));
    return inst->Process(in, 512);
}

class BadAudio : public testing::TestWithParam<BadSamples> {};

// A non-finite sample counts as 0; every finite sample is processed exactly
// as if the bad one had been 0 all along.
TEST_P(BadAudio, CountsAsZeroAndTheReverbGoesOn)
{
    const BadSamples& bad = GetParam();
    const Stereo out = Session(bad, false);
    ASSERT_TRUE(AllFinite(out));

    const Stereo reference = Session(bad, true);
    EXPECT_TRUE(BitIdentical(out, reference))
        << "first difference at frame " << FirstDifference(out, reference);

    // The second burst still makes a tail.
    const size_t tailStart = out.frames() - kQuarter;
    EXPECT_GT(Rms(out, tailStart, out.frames()), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Samples, BadAudio, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadSamples>& i) { return i.param.name; });

// A NaN that gets into the loops anyway (here straight into the channels,
// past the shell's input guard) is gone after deactivate + activate.
class PoisonedLoops : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.ok()); }

    // Burst and tail; returns the tail's RMS after checking it is finite.
    double BurstAndTail()
    {
        const Stereo out = plugin.Process(NoiseBurst(kQuarter, 5));
        const Stereo tail = plugin.Silence(2 * kQuarter);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_TRUE(AllFinite(tail));
        return Rms(tail, 0, tail.frames());
    }

    Plugin plugin{kRate, Heaviest(1.0f)};
    velmoraBox* box = plugin.box();
};

TEST_F(PoisonedLoops, NaNInputToTheChannelsIsClearedByActivate)
{
    const double healthy = BurstAndTail();
    ASSERT_GT(healthy, 1e-3);

    std::vector<float> nan(64, kNaN), scratch(64);
    box->leftChannel.Process(nan.data(), scratch.data(), 64);
    box->rightChannel.Process(nan.data(), scratch.data(), 64);
    const Stereo poisoned = plugin.Silence(kQuarter);
    ASSERT_FALSE(AllFinite(poisoned)) << "the injection did not reach the loops; the test proves nothing";

    plugin.Deactivate();
    plugin.Activate();
    const double recovered = BurstAndTail();
    // Same settings, different modulation phases: about the same level.
    EXPECT_GT(recovered, healthy * 0.5);
    EXPECT_LT(recovered, healthy * 2.0);
}

TEST_F(PoisonedLoops, NaNEngineParametersAreClearedByActivate)
{
    const double healthy = BurstAndTail();
    ASSERT_GT(healthy, 1e-3);

    for (int i = 0; i < Velmora::ParameterCount; ++i) {
        box->leftChannel.SetParameter(i, std::numeric_limits<double>::quiet_NaN());
        box->rightChannel.SetParameter(i, std::numeric_limits<double>::quiet_NaN());
    }
    plugin.Process(NoiseBurst(kQuarter, 6)); // anything but a crash will do here

    plugin.Deactivate();
    plugin.Activate();
    const double recovered = BurstAndTail();
    EXPECT_GT(recovered, healthy * 0.5);
    EXPECT_LT(recovered, healthy * 2.0);
}

} // namespace
