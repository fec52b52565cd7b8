// One reverb channel as a whole: construction state, input section, output
// mix, the stage chain's bus forming, clearing and sample-rate changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "block_samples.h"
#include "channel_state.h"
#include "fixtures.h"
#include "modulated_allpass.h"
#include "modulated_delay.h"
#include "multitap_delay.h"
#include "one_pole_highpass.h"
#include "one_pole_lowpass.h"
#include "process_checks.h"
#include "reverb_channel.h"

using namespace Velmora;
using VelmoraTest::ChannelSettings;
using VelmoraTest::MakeChannel;
using VelmoraTest::Noise;
using VelmoraTest::SameSettings;

namespace {

// The input goes through as one block into a separate output array. The channel keeps its state
// between calls, so successive calls on one channel continue the same stream, and tests that
// compare two channels must feed both the same blocks in the same order.
std::vector<float> Feed(ReverbChannel& c, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    c.Process(in.data(), out.data(), static_cast<int>(in.size()));
    return out;
}

// The comparison is exact: a denormal or a NaN makes it false, while -0.0f counts as zero. An
// empty vector is all zero.
bool AllZero(const std::vector<float>& v)
{
    for (float x : v)
        if (x != 0.0f)
            return false;
    return true;
}

::testing::AssertionResult SameSamples(const std::vector<float>& a, const std::vector<float>& b)
{
    // This has to come before the loop, which indexes both vectors up to a.size().
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        // Samples must be equal without a tolerance. NaN never equals itself, so two NaNs at the
        // same place are accepted explicitly. A test that must rule out NaN in both outputs has to
        // check for finite values itself.
        const bool same = a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]));
        if (!same)
            return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

// Only the dry path reaches the output: 0 dB dry, silent early and late.
void DryOnly(ReverbChannel& c)
{
    // SetParameter takes values in the parameter's own unit, here dB, so 0.0 is unity gain and not
    // silence.
    c.SetParameter(DryOut, 0.0);
    c.SetParameter(EarlyOut, kSilenceDb);
    c.SetParameter(LateOut, kSilenceDb);
    c.SetParameter(LateLineCount, 1.0);
}

// Every parameter reads 0, and the derived fields must agree with that: 0 dB is a gain of 1, zero
// lines run and each switch is off. Only the cross-seed depends on the side.
TEST(ReverbChannel, FreshChannelHoldsTheAllZeroParameterState)
{
    for (ChannelLR side : {Left, Right}) {
        auto c = MakeChannel(44100, side);
        EXPECT_EQ(c->channelLr, side);
        EXPECT_EQ(c->samplerate, 44100);
        EXPECT_EQ(c->lineCount, 0);
        // In RandomBuffer::Generate a cross-seed of 1 selects the sequence of the complemented
        // seed and 0 that of the seed itself, so the two sides start at opposite ends of the
        // blend.
        EXPECT_EQ(c->crossSeed, side == Left ? 1.0f : 0.0f);
        EXPECT_EQ(c->dryOut, 1.0f);
        EXPECT_EQ(c->earlyOut, 1.0f);
        EXPECT_EQ(c->lateOut, 1.0f);
        EXPECT_FALSE(c->highPassEnabled);
        EXPECT_FALSE(c->lowPassEnabled);
        EXPECT_FALSE(c->multitapEnabled);
        EXPECT_FALSE(c->earlyDiffuseEnabled);
        EXPECT_EQ(c->highPass.cutoff, 0.0f);
        EXPECT_EQ(c->lowPass.cutoff, 0.0f);
        EXPECT_EQ(c->highPass.samplerate, 44100.0f);
        EXPECT_EQ(c->lowPass.samplerate, 44100.0f);
        for (int i = 0; i < ParameterCount; ++i)
            EXPECT_EQ(c->parameters[i], 0.0) << i;
        for (const DelayLine& l : c->lines) {
            EXPECT_FALSE(l.diffuserEnabled);
            EXPECT_FALSE(l.lateStageTap);
        }
    }
}

// The case to guard is the 1/sqrt(count) scale of the late bus, which is infinite for a count of
// 0; an infinity times an empty sum of 0 would be NaN.
TEST(ReverbChannel, NoLinesGiveASilentLateBus)
{
    // A fresh channel runs 0 lines at late gain 1; its output must equal
    // that of the same channel with the late gain at 0.
    auto a = MakeChannel(48000, Left);
    auto b = MakeChannel(48000, Left);
    ASSERT_EQ(a->lineCount, 0);
    b->SetParameter(LateOut, kSilenceDb);
    Noise noise(3);
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> in = noise.Block(1024, 0.5f);
        const std::vector<float> outA = Feed(*a, in);
        // SameSamples accepts matching NaNs, so finiteness is checked on its own.
        for (float x : outA)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_TRUE(SameSamples(outA, Feed(*b, in))) << "block " << block;
    }
}

TEST(ReverbChannel, MoreThanTwelveLinesRunAsTwelve)
{
    auto twelve = MakeChannel(48000, Right);
    auto many = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*twelve);
    VelmoraTest::ApplyTypical(*many);
    // The counts are set after ApplyTypical so that the values given here are the ones in force.
    twelve->SetParameter(LateLineCount, 12);
    many->SetParameter(LateLineCount, 40);
    // Long enough for the longest line's first output.
    Noise noise(4);
    // Ten blocks are 10240 samples, about 213 ms at 48 kHz.
    for (int block = 0; block < 10; ++block) {
        const std::vector<float> in = noise.Block(1024, 0.5f);
        const std::vector<float> out = Feed(*twelve, in);
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_TRUE(SameSamples(out, Feed(*many, in))) << "block " << block;
    }
}

// The dry signal must be taken before the filters and before the flush of tiny samples. The filter
// cutoffs of 800 and 1200 Hz would visibly change noise, so a dry path tapped after them could not
// match the input exactly.
TEST(ReverbChannel, DryPathIsTheUnfilteredInput)
{
    struct Case {
        bool filters;
        float level; // 1e-5 has a square below 1e-9: the chain sees silence
        int count;
    };
    // Filters on and off are crossed with loud and flushed input at 1024 samples; the last two
    // cases repeat the loud, filtered one with a single sample and with a partial block.
    const Case cases[] = {{false, 0.5f, 1024},  {true, 0.5f, 1024}, {true, 1e-5f, 1024},
                          {false, 1e-5f, 1024}, {true, 0.5f, 1},    {true, 0.5f, 700}};
    for (const Case& k : cases) {
        auto c = MakeChannel(48000, Left);
        VelmoraTest::ApplyTypical(*c);
        // Applied after ApplyTypical so that these gains replace whatever the typical settings
        // chose.
        DryOnly(*c);
        c->SetParameter(InputHighpassEnabled, k.filters ? 1.0 : 0.0);
        c->SetParameter(InputLowpassEnabled, k.filters ? 1.0 : 0.0);
        c->SetParameter(InputHighpassFreq, 800.0);
        c->SetParameter(InputLowpassFreq, 1200.0);
        Noise noise(11);
        for (int block = 0; block < 3; ++block) {
            const std::vector<float> in = noise.Block(static_cast<size_t>(k.count), k.level);
            EXPECT_TRUE(SameSamples(Feed(*c, in), in))
                << "filters " << k.filters << " level " << k.level << " count " << k.count;
        }
    }
}

TEST(ReverbChannel, TinyInputEntersTheChainAsSilence)
{
    // Only the early bus reaches the output, and with no pre-delay, taps or
    // diffusion it is the flushed input itself.
    auto c = MakeChannel(48000, Left);
    c->SetParameter(DryOut, kSilenceDb);
    c->SetParameter(EarlyOut, 0.0);
    c->SetParameter(LateOut, kSilenceDb);
    c->SetParameter(LateLineCount, 1.0);
    // These three preconditions make the early bus a straight wire behind the flush. If one
    // failed, the comparisons below would measure a delay or a diffuser instead.
    ASSERT_EQ(c->preDelay.delaySamples, 0);
    ASSERT_FALSE(c->multitapEnabled);
    ASSERT_FALSE(c->earlyDiffuseEnabled);

    std::vector<float> below(256), above(256);
    for (size_t i = 0; i < below.size(); ++i) {
        // The sign alternates because the threshold applies to the square: negative samples must
        // be flushed, or kept, just like positive ones.
        below[i] = (i % 2 ? 1.0f : -1.0f) * 3.1e-5f; // square 9.6e-10
        above[i] = (i % 2 ? 1.0f : -1.0f) * 3.2e-5f; // square 1.02e-9
    }
    EXPECT_TRUE(AllZero(Feed(*c, below)));
    EXPECT_TRUE(SameSamples(Feed(*c, above), above));

    // A NaN is not small: it passes the flush.
    std::vector<float> withNaN(16, 0.25f);
    // The flush asks whether the square is less than 1e-9, and any such comparison with NaN is
    // false, so the sample is left as it is. Its neighbour at index 4 shows that the value before
    // it is not disturbed.
    withNaN[5] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> out = Feed(*c, withNaN);
    EXPECT_TRUE(std::isnan(out[5]));
    EXPECT_EQ(out[4], 0.25f);
}

// The expected signal is rebuilt from separate blocks with the same settings, which pins both the
// order of the stages and the conversion of milliseconds to samples.
TEST(ReverbChannel, EarlyBusIsTheFilteredInputThroughPreDelayAndTaps)
{
    struct Case {
        const char* name;
        double preDelayMs;
        bool taps;
    };
    const Case cases[] = {{"direct", 0, false}, {"pre-delayed", 10, false}, {"tapped", 5, true}};
    for (const Case& k : cases) {
        // Only the early bus reaches the output.
        auto c = MakeChannel(48000, Left);
        c->SetParameter(DryOut, kSilenceDb);
        c->SetParameter(EarlyOut, 0.0);
        c->SetParameter(LateOut, kSilenceDb);
        c->SetParameter(LateLineCount, 1.0);
        c->SetParameter(InputHighpassEnabled, 1.0);
        c->SetParameter(InputLowpassEnabled, 1.0);
        c->SetParameter(InputHighpassFreq, 200.0);
        c->SetParameter(InputLowpassFreq, 3000.0);
        c->SetParameter(PreDelay, k.preDelayMs);
        c->SetParameter(TapSeed, 329);
        c->SetParameter(TapCount, 52);
        c->SetParameter(TapLength, 100);
        c->SetParameter(TapDecay, 1);
        c->SetParameter(MultitapEnabled, k.taps ? 1.0 : 0.0);

        // The same chain from stand-alone blocks: highpass, lowpass, flush,
        // pre-delay, taps.
        OnePoleHighpass hp;
        hp.SetSamplerate(48000.0f);
        hp.SetCutoff(200.0f);
        OnePoleLowpass lp;
        lp.SetSamplerate(48000.0f);
        lp.SetCutoff(3000.0f);
        auto delay = std::make_unique<ModulatedDelay>();
        // There are 48 samples per millisecond at 48 kHz, so 10 ms gives 480 and 5 ms gives 240.
        // The assertion below checks that the channel arrives at the same number.
        delay->delaySamples = static_cast<int>(k.preDelayMs * 48);
        auto taps = std::make_unique<MultitapDelay>();
        // The seed and cross-seed are plain fields, so UpdateSeeds is called once both are set.
        // The cross-seed is copied from the channel because it depends on the side.
        taps->seed = 329;
        taps->crossSeed = c->crossSeed;
        taps->UpdateSeeds();
        taps->SetTapCount(52);
        // The channel's tap length of 100 ms is 4800 samples at this rate.
        taps->SetTapLength(4800);
        taps->SetTapDecay(1.0f);
        ASSERT_EQ(c->preDelay.delaySamples, delay->delaySamples) << k.name;

        Noise noise(15);
        for (int block = 0; block < 6; ++block) {
            // Two noisy blocks are followed by four silent ones, so the later blocks compare what
            // the filters, the pre-delay and the taps still hold.
            const std::vector<float> in = noise.Block(1024, block < 2 ? 0.5f : 0.0f);
            std::vector<float> expected = in;
            hp.Process(expected.data(), 1024);
            lp.Process(expected.data(), 1024);
            // The flush works sample by sample between the lowpass and the pre-delay. The square
            // is formed in float and only then widened, and the same arithmetic is needed here for
            // samples near the threshold to fall on the same side.
            for (float& x : expected)
                if (static_cast<double>(x * x) < 1e-9)
                    x = 0.0f;
            delay->Process(expected.data(), expected.data(), 1024);
            if (k.taps)
                taps->Process(expected.data(), expected.data(), 1024);
            EXPECT_TRUE(SameSamples(Feed(*c, in), expected)) << k.name << " block " << block;
        }
    }
}

TEST(ReverbChannel, EmptyBlockWritesNothingAndChangesNothing)
{
    auto c = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*c);
    Noise noise(6);
    Feed(*c, noise.Block(1024, 0.5f)); // some tail in every block
    // The lambda calls Process directly because Feed takes its count from a vector's size and
    // cannot pass a negative one.
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*c, {0, -1, -1024},
                                                            [](ReverbChannel& ch, const float* in, float* out,
                                                               int n) { ch.Process(in, out, n); }));
}

TEST(ReverbChannel, InPlaceProcessingMatchesSeparateArrays)
{
    auto separate = MakeChannel(48000, Left);
    auto inPlace = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*separate);
    VelmoraTest::ApplyTypical(*inPlace);
    // The block lengths add up to the 2639 noise samples. They mix full, single-sample and odd
    // lengths, so that positions inside the buffers do not stay aligned to 1024. Process is called
    // directly since Feed always writes to a separate array.
    EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(
        *separate, *inPlace, Noise(8).Block(1024 + 1 + 513 + 1024 + 77, 0.5f), {1024, 1, 513, 1024, 77},
        [](ReverbChannel& ch, const float* in, float* out, int n) { ch.Process(in, out, n); }));
}

TEST(ReverbChannel, ClearBuffersSilencesTheTailAndKeepsEverySetting)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    Noise noise(9);
    for (int block = 0; block < 6; ++block)
        Feed(*c, noise.Block(1024, 0.5f));
    const std::vector<float> silence(1024, 0.0f);
    // Without this check the silence after ClearBuffers would prove nothing, because a channel
    // that never had a tail would pass too.
    ASSERT_FALSE(AllZero(Feed(*c, silence))) << "there must be a tail to drop";

    const VelmoraTest::Settings before = ChannelSettings(*c);
    c->ClearBuffers();
    EXPECT_TRUE(SameSettings(before, ChannelSettings(*c)));
    // Eight blocks are 8192 samples, about 171 ms, which gives leftovers deep in a delay time to
    // come out.
    for (int block = 0; block < 8; ++block)
        EXPECT_TRUE(AllZero(Feed(*c, silence))) << "block " << block;
}

TEST(ReverbChannel, SetSamplerateToTheSameRateStillDropsTheTail)
{
    auto c = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*c);
    c->ReapplyAllParams(); // settle the order-dependent modulation
    // The settings are recorded after the reapply, so that another pass over the parameters has
    // nothing left to settle and any difference comes from SetSamplerate.
    const VelmoraTest::Settings before = ChannelSettings(*c);
    Noise noise(10);
    for (int block = 0; block < 4; ++block)
        Feed(*c, noise.Block(1024, 0.5f));

    // The rate does not change, so a shortcut that returned early for an equal rate would leave
    // the tail in place and fail the loop below.
    c->SetSamplerate(48000);
    EXPECT_TRUE(SameSettings(before, ChannelSettings(*c)));
    const std::vector<float> silence(1024, 0.0f);
    for (int block = 0; block < 4; ++block)
        EXPECT_TRUE(AllZero(Feed(*c, silence))) << "block " << block;
}

TEST(ReverbChannel, LateBusIsTheSumOfTheLinesScaledByOneOverRootCount)
{
    // With no size, no modulation and nothing switched on in the lines, all
    // twelve lines are the same 2-sample feedback delay: n of them must give
    // n times one line's output, summed in line order, times 1/sqrt(n).
    auto configure = [](ReverbChannel& c, int lines) {
        c.SetParameter(DryOut, kSilenceDb);
        c.SetParameter(EarlyOut, kSilenceDb);
        c.SetParameter(LateOut, 0.0);
        c.SetParameter(LateLineDecay, 1.0);
        c.SetParameter(LateLineCount, lines);
    };
    auto one = MakeChannel(48000, Left);
    configure(*one, 1);
    // The reasoning above depends on this length; a line of any other length would not be the
    // delay it describes.
    ASSERT_EQ(one->lines[0].delay.delaySamples, 2);

    Noise noise(12);
    std::vector<std::vector<float>> input;
    input.push_back(noise.Block(1024, 0.5f));
    input.push_back(noise.Block(1024, 0.5f));
    // With the input at zero, whatever this block puts out comes from the feedback path, which the
    // assertion below makes sure is running.
    input.push_back(std::vector<float>(300, 0.0f));
    std::vector<std::vector<float>> single;
    // The blocks run through one channel in order because its state carries over. The same order
    // is kept for each count below.
    for (const auto& in : input)
        single.push_back(Feed(*one, in));
    ASSERT_FALSE(AllZero(single[2])) << "the line must feed back";

    for (int n : {1, 2, 4, 7, 12}) {
        // The root is taken in double and rounded to float once, which the exact comparison relies
        // on.
        const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
        // With one line the scale is exactly 1, so the reference outputs are the plain output of a
        // line and need no correction before they are summed.
        if (n == 1) {
            ASSERT_EQ(scale, 1.0f);
        }
        if (n == 4) {
            ASSERT_EQ(scale, 0.5f);
        }
        auto c = MakeChannel(48000, Left);
        configure(*c, n);
        for (size_t b = 0; b < input.size(); ++b) {
            std::vector<float> expected(single[b].size());
            for (size_t i = 0; i < expected.size(); ++i) {
                // The sum is built by repeated addition and not as n times the sample, because
                // each float addition rounds. For 7 lines the two could differ in the last bit,
                // and SameSamples allows no difference.
                float sum = 0.0f;
                for (int l = 0; l < n; ++l)
                    sum = single[b][i] + sum;
                expected[i] = sum * scale;
            }
            EXPECT_TRUE(SameSamples(Feed(*c, input[b]), expected)) << n << " lines, block " << b;
        }
    }
}

// Lowering the line count must only pause the lines above it. Their bytes are compared before and
// after, then the count is raised again and each of them must move on.
TEST(ReverbChannel, StoppedLinesKeepTheirTailUntilTheyRunAgain)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    c->SetParameter(LateLineCount, 8);
    Noise noise(13);
    for (int block = 0; block < 4; ++block)
        Feed(*c, noise.Block(1024, 0.5f));

    std::vector<std::vector<unsigned char>> images;
    for (int k = 2; k < 8; ++k) {
        // An empty line would stay unchanged whether or not it ran on silence, so each one must
        // hold signal before its image is worth comparing.
        bool holdsTail = false;
        for (float x : VelmoraTest::Samples(c->lines[k].delay))
            holdsTail |= x != 0.0f;
        ASSERT_TRUE(holdsTail) << "line " << k;
        images.push_back(VelmoraTest::Snapshot(c->lines[k]));
    }

    c->SetParameter(LateLineCount, 2);
    for (int block = 0; block < 3; ++block)
        Feed(*c, noise.Block(1024, 0.5f));
    for (int k = 2; k < 8; ++k)
        EXPECT_TRUE(VelmoraTest::SameSnapshot(images[k - 2], c->lines[k]))
            << "line " << k << " changed while stopped";

    c->SetParameter(LateLineCount, 8);
    Feed(*c, noise.Block(1024, 0.5f));
    for (int k = 2; k < 8; ++k)
        EXPECT_FALSE(VelmoraTest::SameSnapshot(images[k - 2], c->lines[k]))
            << "line " << k << " did not resume";
}

TEST(ReverbChannel, ClearBuffersEmptiesLinesBeyondLineCount)
{
    auto c = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*c);
    Noise noise(14);
    for (int block = 0; block < 4; ++block)
        Feed(*c, noise.Block(1024, 0.5f));
    c->SetParameter(LateLineCount, 2);
    c->ClearBuffers();
    for (int k = 0; k < kLateLines; ++k) {
        const DelayLine& l = c->lines[k];
        // A line holds signal in its delay and in its feedback buffer, so both are searched, along
        // with the count of pending feedback samples.
        bool empty = l.feedbackCount == 0;
        for (float x : VelmoraTest::Samples(l.delay))
            empty &= x == 0.0f;
        for (float x : l.feedbackBuffer)
            empty &= x == 0.0f;
        EXPECT_TRUE(empty) << "line " << k;
    }
    // Raising the count makes every line audible again, so the contents checked above are also
    // checked by ear of the output.
    c->SetParameter(LateLineCount, 12);
    const std::vector<float> silence(1024, 0.0f);
    for (int block = 0; block < 4; ++block)
        EXPECT_TRUE(AllZero(Feed(*c, silence))) << "block " << block;
}

// The 169 initial modulation phases in construction order.
std::vector<float> Phases(const ReverbChannel& c)
{
    // The order here must follow the order of construction, since the tests compare by index. A
    // delay and its 12 allpasses make 13 phases, and the early section plus 12 lines make 13 such
    // groups, hence 169. Index 0 is the pre-delay, 1 to 12 the early diffuser and 13 the first
    // line's delay.
    std::vector<float> p;
    p.push_back(c.preDelay.modPhase);
    for (const ModulatedAllpass& a : c.earlyDiffuser.allpasses)
        p.push_back(a.modPhase);
    for (const DelayLine& l : c.lines) {
        p.push_back(l.delay.modPhase);
        for (const ModulatedAllpass& a : l.diffuser.allpasses)
            p.push_back(a.modPhase);
    }
    return p;
}

TEST(ReverbChannel, ConstructionDraws169PhasesInMemberOrder)
{
    std::srand(7);
    auto c = std::make_unique<ReverbChannel>(48000, Left);
    // The next value of rand() marks how far construction moved the sequence. It matches the value
    // after 169 discarded draws only if the channel took that many.
    const int after = std::rand();
    std::srand(7);
    for (int i = 0; i < 169; ++i)
        std::rand();
    EXPECT_EQ(std::rand(), after) << "a channel takes exactly 169 draws";

    // Stand-alone blocks built from the same draws, in member order.
    std::srand(7);
    std::vector<float> expected;
    // Each block is built only for the phase it draws and is destroyed at once, so one draw of the
    // sequence ends up in one entry.
    auto delay = [&] { expected.push_back(std::make_unique<ModulatedDelay>()->modPhase); };
    auto stages = [&] {
        for (int k = 0; k < kDiffuserStages; ++k)
            expected.push_back(std::make_unique<ModulatedAllpass>()->modPhase);
    };
    delay();
    stages();
    for (int l = 0; l < kLateLines; ++l) {
        delay();
        stages();
    }
    const std::vector<float> actual = Phases(*c);
    ASSERT_EQ(actual.size(), 169u);
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "phase " << i;
}

TEST(ReverbChannel, ChannelsBuiltInTurnStartWithDifferentPhases)
{
    std::srand(1);
    auto a = std::make_unique<ReverbChannel>(48000, Left);
    auto b = std::make_unique<ReverbChannel>(48000, Right);
    const std::vector<float> pa = Phases(*a), pb = Phases(*b);
    int same = 0;
    for (size_t i = 0; i < pa.size(); ++i)
        same += pa[i] == pb[i] ? 1 : 0;
    // Two channels may share a phase by chance, so up to two matches are let through; a channel
    // that restarted the sequence would match in all 169.
    EXPECT_LT(same, 3);

    // The second channel's phases are those of a channel built after 169 draws.
    std::srand(1);
    for (int i = 0; i < 169; ++i)
        std::rand();
    auto c = std::make_unique<ReverbChannel>(48000, Right);
    EXPECT_EQ(Phases(*c), pb);
}

// Replays a recorded list of draws.
class ListedPhases : public PhaseSource {
public:
    std::vector<int> draws;
    size_t next = 0;
    // Past the end of the list it returns 0 and leaves next alone, so next never exceeds the
    // number of recorded draws.
    int Next() noexcept override { return next < draws.size() ? draws[next++] : 0; }
};

TEST(ReverbChannel, APhaseSourceReplacesRandAndLeavesItAlone)
{
    // Built from a source that hands out rand()'s own sequence, a channel on
    // an arena is the channel rand() builds, and rand() has not moved.
    const ChannelLayout layout = ChannelLayout::Largest();
    std::srand(11);
    ListedPhases source;
    for (int i = 0; i < 169; ++i)
        source.draws.push_back(std::rand());
    // Each channel gets its own zeroed arena, because two channels on one would overwrite each
    // other. The arenas and the source are declared before the channels and so are destroyed after
    // them, which keeps the raw pointers valid.
    std::unique_ptr<float[]> arenaA(new float[layout.Samples()]());
    std::unique_ptr<float[]> arenaB(new float[layout.Samples()]());
    std::srand(3);
    auto withSource = std::make_unique<ReverbChannel>(48000, Left, layout, arenaA.get(), &source);
    // This draw is compared with the first one after the same seed. They agree only if
    // construction left rand() where srand(3) had put it.
    const int next = std::rand();
    std::srand(3);
    EXPECT_EQ(std::rand(), next) << "the source's channel drew from rand()";
    EXPECT_EQ(source.next, 169u);
    // Seeding with 11 again replays the values recorded in the source, so both channels start from
    // the same phases.
    std::srand(11);
    auto fromRand = std::make_unique<ReverbChannel>(48000, Left, layout, arenaB.get());
    EXPECT_EQ(Phases(*withSource), Phases(*fromRand));
    for (ReverbChannel* c : {withSource.get(), fromRand.get()})
        VelmoraTest::ApplyTypical(*c);
    const std::vector<float> in = VelmoraTest::NoiseBlock(48000, 5);
    EXPECT_TRUE(SameSamples(Feed(*withSource, in), Feed(*fromRand, in)));
}

} // namespace

// The late lines' runaway bound sits far above anything a steady loop plays:
// over the five controls' corners and the engine's own extremes (60 s
// decays, the shortest and longest lines, every line, full diffusion, no
// modulation), with noise, sustained sines, impulses and bursts, no line
// comes within a quarter of it. Measured over a wider grid the largest
// share was 0.19 of the bound.
TEST(ReverbChannel, SteadyLoopsStayFarInsideTheRunawayBound)
{
    struct Setting {
        const char* name;
        // Overrides on the 0 to 1 control scale, laid over the baseline that the loop below
        // builds; an empty list runs the baseline itself.
        std::vector<std::pair<Parameter, double>> normalized;
    };
    const Setting settings[] = {
        {"defaults", {}},
        {"60 s, shortest lines", {{LateLineDecay, 1.0}, {LateLineSize, 0.0}}},
        {"60 s, every line, longest", {{LateLineDecay, 1.0}, {LateLineSize, 1.0}, {LateLineCount, 1.0}}},
        {"60 s, full diffusion",
         {{LateLineDecay, 1.0}, {LateDiffuseFeedback, 1.0}, {LateDiffuseStages, 1.0}}},
        {"60 s, no modulation",
         {{LateLineDecay, 1.0}, {LateLineSize, 0.0}, {LateLineModAmount, 0.0}, {LateDiffuseModAmount, 0.0}}},
        {"shortest decay", {{LateLineDecay, 0.0}}},
        {"wide, dense", {{LateLineSize, 1.0}, {TapCount, 1.0}, {EarlyDiffuseStages, 1.0}}},
    };
    enum Input { kNoise, kSine, kImpulse, kBursts };
    const int rates[] = {8000, 48000};
    const double seconds = VelmoraTest::LightRun() ? 0.75 : 6.0;
    for (int rate : rates)
        for (const Setting& s : settings)
            for (Input input : {kNoise, kSine, kImpulse, kBursts}) {
                // Each of the 56 combinations of rate, setting and input starts with a new
                // channel, so no tail or peak carries over from the one before.
                auto channel = std::make_unique<ReverbChannel>(rate, Left);
                double normalized[ParameterCount];
                for (int i = 0; i < ParameterCount; ++i)
                    normalized[i] = 0.5;
                normalized[Interpolation] = normalized[InputHighpassEnabled] = 0.0;
                normalized[MultitapEnabled] = normalized[EarlyDiffuseEnabled] = 1.0;
                normalized[LateMode] = normalized[LateDiffuseEnabled] = 1.0;
                normalized[EqLowShelfEnabled] = normalized[EqHighShelfEnabled] = 0.0;
                // The overrides come last so that they win over both the midpoint of 0.5 and the
                // switches set above.
                for (const auto& [p, v] : s.normalized)
                    normalized[p] = v;
                // ScaleParam turns the 0 to 1 value into the unit that SetParameter expects.
                for (int i = 0; i < ParameterCount; ++i)
                    channel->SetParameter(i, ScaleParam(normalized[i], i));
                channel->ClearBuffers();

                VelmoraTest::Noise noise(11);
                const int total = static_cast<int>(rate * seconds);
                std::vector<float> in(256), out(256);
                double share = 0.0;
                // Only whole blocks are run, so the last may go past total: 6000 samples at 8000
                // Hz take 24 blocks, or 6144 samples.
                for (int done = 0; done < total; done += 256) {
                    for (int i = 0; i < 256; ++i) {
                        const int t = done + i;
                        switch (input) {
                        case kNoise: in[i] = noise.Next(); break;
                        case kSine:
                            in[i] = std::sin(6.2831853f * 220.0f * static_cast<float>(t) / rate);
                            break;
                        case kImpulse: in[i] = t == 0 ? 1.0f : 0.0f; break;
                        // Each half second opens with 64 samples of noise and is silent after
                        // that, so the loop is hit again while it is still decaying.
                        case kBursts: in[i] = t % (rate / 2) < 64 ? noise.Next() : 0.0f; break;
                        }
                    }
                    channel->Process(in.data(), out.data(), 256);
                    for (int l = 0; l < channel->lineCount; ++l) {
                        const DelayLine& line = channel->lines[l];
                        ASSERT_EQ(line.runawayResets, 0)
                            << s.name << " at " << rate << " Hz, input " << input;
                        // With no input peak the bound below would be 0 and the share a division
                        // by zero.
                        if (line.inputPeak <= 0.0f)
                            continue;
                        // The block just handed over ends at the write index.
                        float peak = 0.0f;
                        // Counting starts at 1 because the write index is the slot after the
                        // newest sample. The mask wraps indices that fall below 0: with a write
                        // index of 10, i = 11 gives -1, which becomes the last slot. The 256 must
                        // match the block length passed to Process.
                        for (int i = 1; i <= 256; ++i)
                            peak = std::max(peak,
                                            std::fabs(line.feedbackBuffer[(line.feedbackWriteIndex - i)
                                                                          & (DelayLine::kFeedbackSize - 1)]));
                        // A loop that returns the fraction f of its signal and is fed peaks of at
                        // most p can build up to p / (1 - f), for example 4p at a feedback of
                        // 0.75. The margin multiplies that sum, and the feedback must stay below 1
                        // for the bound to be positive.
                        const double bound = DelayLine::kRunawayMargin * line.inputPeak
                                             / (1.0f - line.feedback);
                        // The largest share over all running lines and all blocks is kept, and one
                        // check at the end of the run covers them.
                        share = std::max(share, peak / bound);
                    }
                }
                EXPECT_LT(share, 0.25) << s.name << " at " << rate << " Hz, input " << input;
            }
}
