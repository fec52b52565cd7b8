// The instance's buffers are sized for its rate from the controls' reach.
// Over the controls' range at rates across 8..384 kHz, every delay a block
// is set to, with its modulation swing and interpolation neighbour, stays
// inside that block's buffer, so no read is held at a buffer's end; only
// at the highest rates the longest late lines are held at the fixed
// 384000 samples, as they always were.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "instance_layout.h"
#include "velmora_box.h"

namespace {

using namespace Velmora;

// The farthest sample behind the write position a delay reads: the nominal
// delay plus the modulation's peak, and the interpolation's second sample.
template <typename Block>
long Reach(const Block& b)
{
    return b.delaySamples + static_cast<long>(std::ceil(std::fabs(b.modAmount))) + 1;
}

// A stage reads before it writes, so a reach of its whole buffer is fine;
// the delays write first and need one sample more.
std::string CheckChannel(const ReverbChannel& c, int rate)
{
    std::string faults;
    auto fault = [&](const std::string& what, long reach, int size) {
        faults += what + " reaches " + std::to_string(reach) + " of " + std::to_string(size) + "; ";
    };
    if (Reach(c.preDelay) > c.preDelay.ring.size - 1)
        fault("pre-delay", Reach(c.preDelay), c.preDelay.ring.size);
    if (c.multitap.tapLength > c.multitap.ring.size - 1)
        fault("multitap", static_cast<long>(c.multitap.tapLength), c.multitap.ring.size);
    auto stages = [&](const AllpassDiffuser& d, const std::string& name) {
        for (int i = 0; i < d.stageCount && i < kDiffuserStages; ++i) {
            const ModulatedAllpass& s = d.allpasses[i];
            if (Reach(s) > s.ring.size)
                fault(name + " stage " + std::to_string(i), Reach(s), s.ring.size);
        }
    };
    stages(c.earlyDiffuser, "early diffuser");
    const bool held = rate > 192000;
    for (int k = 0; k < c.lineCount && k < kLateLines; ++k) {
        const DelayLine& line = c.lines[k];
        const std::string name = "line " + std::to_string(k);
        if (Reach(line.delay) > line.delay.ring.size - 1
            && !(held && line.delay.ring.size == kLongDelaySamples))
            fault(name, Reach(line.delay), line.delay.ring.size);
        stages(line.diffuser, name + " diffuser");
    }
    return faults;
}

TEST(BufferReach, EverySettingOfTheControlsFitsTheBuffersAtEveryRate)
{
    // Tone and Mix move no delay; their ends and default are enough.
    const float steps[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    const float ends[] = {0.0f, 1.0f, 2.0f};
    for (int rate : {8000, 22050, 44100, 48000, 96000, 192000, 256000, 352800, 384000}) {
        velmoraBox box(rate);
        float controls[5] = {1, 1, 1, 1, 1};
        for (int p = 0; p < 5; ++p)
            box.connectPort(4 + p, &controls[p]);
        int checked = 0;
        for (float s : steps)
            for (float t : ends)
                for (float d : steps)
                    for (float n : steps)
                        for (float m : ends) {
                            controls[0] = s, controls[1] = t, controls[2] = d, controls[3] = n,
                            controls[4] = m;
                            box.setParams();
                            const std::string faults = CheckChannel(box.leftChannel, rate)
                                                       + CheckChannel(box.rightChannel, rate);
                            ASSERT_EQ(faults, "") << rate << " Hz, controls " << s << ", " << t << ", " << d
                                                  << ", " << n << ", " << m;
                            ++checked;
                        }
        EXPECT_EQ(checked, 5 * 3 * 5 * 5 * 3);
    }
}

// Up to 192 kHz every line is as long as designed; above, the longest are
// held at the fixed size, and never beyond it.
TEST(BufferReach, OnlyTheHighestRatesHoldTheLongestLines)
{
    for (int rate : {8000, 48000, 192000, 352800, 384000}) {
        const ChannelLayout layout = ControlsLayout(rate);
        for (int k = 0; k < kLateLines; ++k) {
            EXPECT_LE(layout.lineDelays[k], kLongDelaySamples) << rate;
            if (rate <= 192000) {
                EXPECT_LT(layout.lineDelays[k], kLongDelaySamples) << rate;
            }
        }
        if (rate >= 352800) {
            EXPECT_EQ(layout.lineDelays[0], kLongDelaySamples) << rate;
        }
        EXPECT_LE(layout.preDelay, kLongDelaySamples);
        EXPECT_LE(layout.multitap, kLongDelaySamples);
        for (int i = 0; i < kDiffuserStages; ++i) {
            EXPECT_LE(layout.earlyStages[i], kAllpassSamples);
            EXPECT_LE(layout.lineStages[i], kAllpassSamples);
        }
    }
}

// Buffers grow with the rate, and the whole instance stays far below the
// fixed layout's 64 MiB at the common rates.
TEST(BufferReach, BuffersGrowWithTheRate)
{
    size_t previous = 0;
    for (int rate : {8000, 44100, 48000, 96000, 192000, 384000}) {
        const size_t samples = ControlsLayout(rate).Samples();
        EXPECT_GT(samples, previous) << rate;
        previous = samples;
    }
    EXPECT_LT(2 * ControlsLayout(48000).Samples() * sizeof(float), size_t{12} << 20);
    EXPECT_LE(ControlsLayout(384000).Samples(), ChannelLayout::Largest().Samples());
}

} // namespace
