// The parameter set: scaling from normalized values, how scaled values reach
// a channel's members, and the late-line tuning derived from them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_samples.h"
#include "channel_state.h"
#include "parameters.h"
#include "random_buffer.h"
#include "reverb_channel.h"

using namespace Velmora;
using VelmoraTest::ChannelSettings;
using VelmoraTest::MakeChannel;
using VelmoraTest::SameSettings;

namespace {

// NaN fails every ordered comparison, so the tests below use it to pin which side of a threshold
// or clamp it falls on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- scaling

// Every row's scaled value at both ends of the normalized range is the range
// the table declares; the float curves must land on their ends exactly.
TEST(ScaleParam, EveryRowReachesItsRangeEndsExactly)
{
    for (int i = 0; i < ParameterCount; ++i) {
        const ParameterInfo& p = kParameters[i];
        // The loop uses i both as a table row and as a parameter index, so a row stored out of
        // order would make the comparisons below meaningless; stop there.
        ASSERT_EQ(p.index, i) << p.name;
        EXPECT_EQ(ScaleParam(0.0, i), p.min) << p.name << " at 0";
        EXPECT_EQ(ScaleParam(1.0, i), p.max) << p.name << " at 1";
    }
}

// The inverse lands on the value asked for (within the float curves'
// rounding), on the step that holds it for counts and seeds, and on the
// nearest end outside the range.
TEST(NormalizeParam, InvertsEveryScaling)
{
    for (int i = 0; i < ParameterCount; ++i) {
        const ParameterInfo& p = kParameters[i];
        for (double v : {0.0, 0.013, 0.25, 0.5, 0.77, 0.999, 1.0}) {
            // The round trip is compared after scaling, not before: many normalized values share
            // one count, so the inverse can return a different normalized value that still scales
            // to the same step.
            const double scaled = ScaleParam(v, i);
            const double back = ScaleParam(NormalizeParam(scaled, i), i);
            // Discrete scalings must come back exactly. The continuous ones get a tolerance
            // relative to their range: a level running from -30 to 0 dB may be off by 0.0003.
            if (p.scaling == Scaling::Count || p.scaling == Scaling::Seed || p.scaling == Scaling::Switch)
                EXPECT_EQ(back, scaled) << p.name << " at " << v;
            else
                EXPECT_NEAR(back, scaled, 1e-5 * (p.max - p.min)) << p.name << " at " << v;
        }
        // One unit outside either end clamps to 0 or 1, and NaN goes to 0 instead of passing
        // through.
        EXPECT_EQ(NormalizeParam(p.min - 1.0, i), 0.0) << p.name;
        EXPECT_EQ(NormalizeParam(p.max + 1.0, i), 1.0) << p.name;
        EXPECT_EQ(NormalizeParam(kNaN, i), 0.0) << p.name;
    }
    // An index just outside the table at either side gives 0 whatever the value.
    EXPECT_EQ(NormalizeParam(1.0, -1), 0.0);
    EXPECT_EQ(NormalizeParam(1.0, ParameterCount), 0.0);
}

TEST(ScaleParam, HalfwayValues)
{
    // 2^2 = 4, then (4 - 1) x 1/15, x 19600, + 400, each step in float.
    const double octaveHalf = static_cast<double>(((4.0f - 1.0f) * 0.06666667f) * 19600.0f + 400.0f);
    struct Case {
        int index;
        double expected;
    };
    // Halfway points that are not whole numbers round down for counts and seeds, hence 499 for a
    // seed whose range ends at 999. Continuous rows keep their fraction: 55 and 1.25 are plain
    // midpoints.
    const Case cases[] = {
        // (4 - 1) x 1/15 rounds to the even float above 0.2, so not 216.
        {InputHighpassFreq, 216.0 + std::ldexp(1.0, -16)},
        {InputLowpassFreq, octaveHalf},
        {EqHighFreq, octaveHalf},
        {EqCutoff, octaveHalf},
        {DryOut, -15},
        {EarlyOut, -15},
        {LateOut, -15},
        {EqLowGain, -10},
        {EqHighGain, -10},
        {EarlyDiffuseStages, 6},
        {LateLineCount, 6},
        {LateDiffuseStages, 4},
        {TapCount, 128},
        {TapSeed, 499},
        {DiffusionSeed, 499},
        {DelaySeed, 499},
        {PostDiffusionSeed, 499},
        {TapLength, 505},
        {EarlyDiffuseDelay, 55},
        {EarlyDiffuseModAmount, 1.25},
        {InputMix, 0.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleParam(0.5, c.index), c.expected) << "index " << c.index;
    // Floats near 216 are 2^-16 apart, so the expected value is the very next float after 216.
    // This line confirms that the small offset survives in the double being compared.
    EXPECT_NE(ScaleParam(0.5, InputHighpassFreq), 216.0);
}

TEST(ScaleParam, CountsAndSeedsTruncate)
{
    struct Case {
        double value;
        int index;
        double expected;
    };
    // The smallest step below zero gives seed -1, not 0, so the conversion rounds down rather than
    // toward zero. The 0.2f, 0.4f and 0.33f rows go through float first, as a normalized value
    // held in a float would; 0.33 of 999 is about 329.7, which becomes 329.
    const Case cases[] = {
        {1.0, LateLineCount, 12}, // 12.999, not 13
        {0.0, LateLineCount, 1},
        {1.0, EarlyDiffuseStages, 12},
        {1.0, LateDiffuseStages, 8},
        {1.0, TapCount, 256},
        {0.0, TapCount, 1},
        {static_cast<double>(0.2f), TapCount, 52},
        {static_cast<double>(0.4f), TapCount, 103},
        {1.0, TapSeed, 999},
        {static_cast<double>(0.33f), TapSeed, 329},
        {std::nextafter(0.0, -1.0), TapSeed, -1},
        {0.0, PostDiffusionSeed, 0},
        {std::nextafter(0.0, -1.0), PostDiffusionSeed, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleParam(c.value, c.index), c.expected) << "value " << c.value << " index " << c.index;
}

TEST(ScaleParam, SwitchesTurnOnAtOneHalfAndForNaN)
{
    const int switches[] = {Interpolation,      InputHighpassEnabled, InputLowpassEnabled,
                            MultitapEnabled,    EarlyDiffuseEnabled,  LateMode,
                            LateDiffuseEnabled, EqLowShelfEnabled,    EqHighShelfEnabled,
                            EqLowpassEnabled};
    for (int i : switches) {
        // The largest double below 0.5 would round up to 0.5 if it were narrowed to float, so this
        // holds only while the threshold is compared in double.
        EXPECT_EQ(ScaleParam(std::nextafter(0.5, 0.0), i), 0.0) << i;
        EXPECT_EQ(ScaleParam(0.499, i), 0.0) << i;
        EXPECT_EQ(ScaleParam(0.5, i), 1.0) << i;
        // NaN counts as on. A threshold written as "value >= 0.5" would turn it off, so the form
        // of the comparison matters here.
        EXPECT_EQ(ScaleParam(kNaN, i), 1.0) << i;
        EXPECT_EQ(ScaleParam(-3.0, i), 0.0) << i;
        EXPECT_EQ(ScaleParam(7.0, i), 1.0) << i;
    }
}

TEST(ScaleParam, OutsideTheUnitRangeTheFormulasApplyUnchanged)
{
    // Scaling does not clamp its input, while NormalizeParam does clamp. For the level, 30 x -0.5
    // - 30 = -45; for the tap length, 10 + 2 x 990 = 1990.
    EXPECT_EQ(ScaleParam(1.5, InputMix), 1.5);
    EXPECT_EQ(ScaleParam(-0.5, DryOut), -45.0);
    EXPECT_EQ(ScaleParam(2.0, TapLength), 1990.0);
    EXPECT_EQ(ScaleParam(-0.25, CrossSeed), -0.25);
}

TEST(ScaleParam, UnknownIndexGivesZero)
{
    // NaN is among the values because 0 has to come from the index test alone, before any formula
    // runs; a formula would carry NaN into the result.
    for (int index : {-1, 45, 46, 1000, INT_MIN, INT_MAX}) {
        for (double v : {0.0, 0.5, 1.0, -7.0, kNaN})
            EXPECT_EQ(ScaleParam(v, index), 0.0) << "index " << index << " value " << v;
    }
}

// ------------------------------------------------------ parameter application

TEST(SetParameter, UnknownIndexChangesNothingIncludingTheCache)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    const std::vector<unsigned char> before = VelmoraTest::Snapshot(*c);
    // ParameterCount is the first index past the table, which catches a bound that is off by one;
    // INT_MIN and -1 cover the negative side.
    for (int index : {static_cast<int>(ParameterCount), -1, 1000, INT_MIN}) {
        for (double v : {0.0, 1.0, 1e9, kNaN})
            c->SetParameter(index, v);
    }
    EXPECT_TRUE(VelmoraTest::SameSnapshot(before, *c));
}

// Ties a switch to the flags it drives. An on value must set all of them and an off value none, so
// a flag that is missed shows up as a count between 0 and total.
struct SwitchCase {
    int index;
    int total;                                      // flags the parameter drives
    std::function<int(const ReverbChannel&)> count; // how many of them are on
};

// Taking a pointer to member lets one function count any per-line flag, whether or not the line is
// in use: the walk covers the whole lines array, not lineCount.
int CountLines(const ReverbChannel& c, bool DelayLine::*flag)
{
    int n = 0;
    for (const DelayLine& l : c.lines)
        n += (l.*flag) ? 1 : 0;
    return n;
}

TEST(SetParameter, SwitchesAreOnFromOneHalf)
{
    // Interpolation drives every stage of every line's diffuser, 12 lines x 12 stages = 144. The
    // early diffuser's stages are deliberately not in this count; the next test covers them.
    const SwitchCase cases[] = {
        {Interpolation, 144,
         [](const ReverbChannel& c) {
             int n = 0;
             for (const DelayLine& l : c.lines)
                 for (const ModulatedAllpass& a : l.diffuser.allpasses)
                     n += a.interpolationEnabled ? 1 : 0;
             return n;
         }},
        {InputHighpassEnabled, 1, [](const ReverbChannel& c) { return c.highPassEnabled ? 1 : 0; }},
        {InputLowpassEnabled, 1, [](const ReverbChannel& c) { return c.lowPassEnabled ? 1 : 0; }},
        {MultitapEnabled, 1, [](const ReverbChannel& c) { return c.multitapEnabled ? 1 : 0; }},
        {EarlyDiffuseEnabled, 1, [](const ReverbChannel& c) { return c.earlyDiffuseEnabled ? 1 : 0; }},
        {LateMode, 12, [](const ReverbChannel& c) { return CountLines(c, &DelayLine::lateStageTap); }},
        {LateDiffuseEnabled, 12,
         [](const ReverbChannel& c) { return CountLines(c, &DelayLine::diffuserEnabled); }},
        {EqLowShelfEnabled, 12,
         [](const ReverbChannel& c) { return CountLines(c, &DelayLine::lowShelfEnabled); }},
        {EqHighShelfEnabled, 12,
         [](const ReverbChannel& c) { return CountLines(c, &DelayLine::highShelfEnabled); }},
        {EqLowpassEnabled, 12,
         [](const ReverbChannel& c) { return CountLines(c, &DelayLine::lowPassEnabled); }},
    };
    auto c = MakeChannel(48000, Left);
    for (const SwitchCase& s : cases) {
        // The four writes alternate on and off, so each expectation needs a real change from the
        // state the previous write left behind.
        c->SetParameter(s.index, 0.5);
        EXPECT_EQ(s.count(*c), s.total) << "index " << s.index << " at 0.5";
        c->SetParameter(s.index, 0.499);
        EXPECT_EQ(s.count(*c), 0) << "index " << s.index << " at 0.499";
        c->SetParameter(s.index, 1.0);
        EXPECT_EQ(s.count(*c), s.total) << "index " << s.index << " at 1";
        c->SetParameter(s.index, std::nextafter(0.5, 0.0));
        EXPECT_EQ(s.count(*c), 0) << "index " << s.index << " just below 0.5";
    }
}

TEST(SetParameter, InterpolationNeverReachesTheEarlyDiffuser)
{
    auto c = MakeChannel(48000, Right);
    // The switch goes off, on and off again, so the early stages must keep their flag both from a
    // fresh channel and after the switch has been on.
    for (double v : {0.0, 1.0, 0.0}) {
        c->SetParameter(Interpolation, v);
        for (int k = 0; k < kDiffuserStages; ++k)
            EXPECT_TRUE(c->earlyDiffuser.allpasses[k].interpolationEnabled)
                << "stage " << k << " after " << v;
    }
}

TEST(SetParameter, LevelsInDecibelsWithSilenceAtMinus30)
{
    auto c = MakeChannel(48000, Left);
    // The three gains share one rule, so the same cases run through pointers to members. The
    // entries pair up by position with the indices below and must stay in the same order.
    float ReverbChannel::*const gains[] = {&ReverbChannel::dryOut, &ReverbChannel::earlyOut,
                                           &ReverbChannel::lateOut};
    const int indices[] = {DryOut, EarlyOut, LateOut};
    struct Case {
        double dB;
        float expected;
    };
    // At -30 dB and below the gain is exactly 0, not the 0.0316 the formula would give. The other
    // rows repeat the float formula 10^(dB x 0.05) because the comparison is exact.
    const Case cases[] = {
        {-30.0, 0.0f},
        {-30.5, 0.0f},
        {-1e9, 0.0f},
        {-std::numeric_limits<double>::infinity(), 0.0f},
        {-20.0, std::pow(10.0f, -20.0f * 0.05f)},
        {0.0, 1.0f},
        {-15.0, std::pow(10.0f, -15.0f * 0.05f)},
    };
    for (int g = 0; g < 3; ++g) {
        for (const Case& k : cases) {
            c->SetParameter(indices[g], k.dB);
            EXPECT_EQ((*c).*gains[g], k.expected) << "index " << indices[g] << " at " << k.dB << " dB";
            // The cache keeps the decibel value as given, even -1e9 or minus infinity; only the
            // gain derived from it is cut to silence.
            EXPECT_EQ(c->parameters[indices[g]], k.dB);
        }
        // Just above the threshold the normal formula applies, so the gain jumps from 0 to about
        // 0.0316 instead of fading in.
        c->SetParameter(indices[g], -29.999);
        EXPECT_GT((*c).*gains[g], 0.0f);
        EXPECT_NEAR((*c).*gains[g], 0.0316f, 0.0001f);
    }
    c->SetParameter(DryOut, -20.0);
    EXPECT_NEAR(c->dryOut, 0.1f, 1e-6f);
}

TEST(SetParameter, TapCountAndTapLengthHaveFloors)
{
    auto c = MakeChannel(48000, Left);
    // -1e12 does not fit in an int and converting it directly would be undefined, so the floor has
    // to be applied before the conversion. The cache still holds the raw value.
    const double counts[][2] = {{0, 1}, {-3, 1}, {-1e12, 1}, {1, 1}, {52, 52}, {256, 256}};
    for (const auto& k : counts) {
        c->SetParameter(TapCount, k[0]);
        EXPECT_EQ(c->multitap.tapCount, static_cast<int>(k[1])) << k[0];
        EXPECT_EQ(c->parameters[TapCount], k[0]);
    }
    // Milliseconds at 48 kHz: 0.1 ms is 4.8 samples, 0.2 ms 9.6.
    const double lengths[][2] = {{0, 10}, {0.1, 10}, {0.2, 10}, {-5, 10}, {1, 48}, {1000, 48000}};
    for (const auto& k : lengths) {
        c->SetParameter(TapLength, k[0]);
        EXPECT_EQ(c->multitap.tapLength, static_cast<float>(k[1])) << k[0] << " ms";
    }
}

// A diffuser coefficient of magnitude 1 makes its stages integrate without
// bound; the coefficient stops at 0.99 either way, the cache keeps the value.
TEST(SetParameter, DiffuserFeedbackStaysBelowOne)
{
    auto c = MakeChannel(48000, Left);
    // Pairs of the value set and the coefficient expected. The limits are written as float
    // literals so that the cast back to float below gives exactly the stored coefficient.
    const double cases[][2] = {{0.0, 0.0f},  {0.5, 0.5f},  {0.99, 0.99f}, {0.995, 0.99f},
                               {1.0, 0.99f}, {7.0, 0.99f}, {-1.0, -0.99f}};
    for (const auto& k : cases) {
        c->SetParameter(EarlyDiffuseFeedback, k[0]);
        c->SetParameter(LateDiffuseFeedback, k[0]);
        EXPECT_EQ(c->parameters[EarlyDiffuseFeedback], k[0]);
        // Early and late feedback obey the same limit, so each value is followed into the early
        // stages and into every stage of every line.
        for (const ModulatedAllpass& stage : c->earlyDiffuser.allpasses)
            EXPECT_EQ(stage.feedback, static_cast<float>(k[1])) << k[0];
        for (const DelayLine& line : c->lines)
            for (const ModulatedAllpass& stage : line.diffuser.allpasses)
                EXPECT_EQ(stage.feedback, static_cast<float>(k[1])) << k[0];
    }
}

TEST(SetParameter, CrossSeedBlendsTheSidesFromOppositeEnds)
{
    auto left = MakeChannel(48000, Left);
    auto right = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*left);
    VelmoraTest::ApplyTypical(*right);

    struct Case {
        double value;
        float left;
        float right;
    };
    // The left side gets 1 - value / 2 and the right side value / 2. At 0.4 that is 0.8 and 0.2;
    // at 1 both meet at 0.5, and at 0 they are furthest apart.
    const Case cases[] = {{0.0, 1.0f, 0.0f}, {0.4, 0.8f, 0.2f}, {1.0, 0.5f, 0.5f}};
    for (const Case& k : cases) {
        left->SetParameter(CrossSeed, k.value);
        right->SetParameter(CrossSeed, k.value);
        EXPECT_EQ(left->crossSeed, k.left) << k.value;
        EXPECT_EQ(right->crossSeed, k.right) << k.value;
        for (const ReverbChannel* c : {left.get(), right.get()}) {
            // The multitap, the early diffuser and each line's diffuser hold their own copy of the
            // blend, so a change has to reach every copy, not just the channel's field.
            EXPECT_EQ(c->multitap.crossSeed, c->crossSeed);
            EXPECT_EQ(c->earlyDiffuser.crossSeed, c->crossSeed);
            for (const DelayLine& l : c->lines)
                EXPECT_EQ(l.diffuser.crossSeed, c->crossSeed);
        }
    }

    // At 1 both sides draw the same sequences. The stage modulation follows a
    // new sequence only once its own rows run again, so re-apply the cache;
    // then every setting matches but the side.
    left->ReapplyAllParams();
    right->ReapplyAllParams();
    VelmoraTest::Settings a = ChannelSettings(*left);
    VelmoraTest::Settings b = ChannelSettings(*right);
    // The side itself still differs, so its entry is blanked in both copies. Any other difference
    // means the two channels did not draw the same sequences.
    for (auto* s : {&a, &b})
        for (auto& field : *s)
            if (field.first == "channelLr")
                field.second = 0;
    EXPECT_TRUE(SameSettings(a, b));

    // At 0 they differ in the taps, the early stages and the lines.
    left->SetParameter(CrossSeed, 0.0);
    right->SetParameter(CrossSeed, 0.0);
    // One difference anywhere in a group is enough. Delays are whole samples, so two different
    // sequences may still agree at single positions.
    bool tapsDiffer = false, stagesDiffer = false, linesDiffer = false;
    for (int i = 0; i < kMaxTaps; ++i)
        tapsDiffer |= left->multitap.tapGains[i] != right->multitap.tapGains[i];
    for (int k = 0; k < kDiffuserStages; ++k)
        stagesDiffer |= left->earlyDiffuser.allpasses[k].delaySamples
                        != right->earlyDiffuser.allpasses[k].delaySamples;
    for (int k = 0; k < kLateLines; ++k)
        linesDiffer |= left->lines[k].delay.delaySamples != right->lines[k].delay.delaySamples;
    EXPECT_TRUE(tapsDiffer);
    EXPECT_TRUE(stagesDiffer);
    EXPECT_TRUE(linesDiffer);
}

TEST(SetParameter, EqCutoffIsPulledBelowHalfTheRateInEveryLine)
{
    struct Case {
        int rate;
        float expected;
    };
    // At 32000 the cutoff becomes 0.499 x 32000 = 15968. At 40000 half the rate is exactly 20000,
    // and the limit still applies, giving 19960.
    const Case cases[] = {
        {32000, 0.499f * 32000.0f}, {40000, 0.499f * 40000.0f}, // exactly twice the cutoff: still pulled down
        {44100, 20000.0f},                                      // half the rate lies above 20000
        {48000, 20000.0f},          {96000, 20000.0f},
    };
    for (const Case& k : cases) {
        auto c = MakeChannel(k.rate, Left);
        c->SetParameter(EqCutoff, 20000.0);
        // The cache keeps the requested 20000, so the limit belongs to the filter and not to the
        // parameter.
        EXPECT_EQ(c->parameters[EqCutoff], 20000.0);
        for (int l = 0; l < kLateLines; ++l)
            EXPECT_FLOAT_EQ(c->lines[l].lowPass.cutoff, k.expected) << "rate " << k.rate << " line " << l;
        // Every line starts from the given value, so all agree.
        for (int l = 1; l < kLateLines; ++l)
            EXPECT_EQ(c->lines[l].lowPass.cutoff, c->lines[0].lowPass.cutoff);
    }
}

TEST(SetParameter, EarlyModulationNeedsMoreThanHalfAMillisecond)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    const float depth = 0.5f / 1000.0f * 48000.0f; // 24 samples

    // At exactly 0.5 ms the stages are not modulated, yet their depth is still computed and
    // stored.
    c->SetParameter(EarlyDiffuseModAmount, 0.5);
    for (int k = 0; k < kDiffuserStages; ++k) {
        const ModulatedAllpass& a = c->earlyDiffuser.allpasses[k];
        EXPECT_FALSE(a.modulationEnabled) << k;
        // Values 12 to 23 of the diffuser's sequence spread the depth. A value s from 0 to 1 gives
        // a factor of 0.85 to 1.15, so 24 samples become 20.4 to 27.6.
        const double s = c->earlyDiffuser.seedValues[12 + k];
        EXPECT_EQ(a.modAmount, static_cast<float>((s * 0.3 + 0.85) * static_cast<double>(depth))) << k;
        EXPECT_GE(a.modAmount, 0.85f * depth);
        EXPECT_LE(a.modAmount, 1.15f * depth);
    }
    // The next double above 0.5 would round back to 0.5 as a float, so the threshold must be
    // tested on the double value before it is narrowed.
    c->SetParameter(EarlyDiffuseModAmount, std::nextafter(0.5, 1.0));
    for (int k = 0; k < kDiffuserStages; ++k)
        EXPECT_TRUE(c->earlyDiffuser.allpasses[k].modulationEnabled) << k;
    c->SetParameter(EarlyDiffuseModAmount, 0.0);
    for (int k = 0; k < kDiffuserStages; ++k) {
        EXPECT_FALSE(c->earlyDiffuser.allpasses[k].modulationEnabled) << k;
        EXPECT_EQ(c->earlyDiffuser.allpasses[k].modAmount, 0.0f) << k;
    }
}

// Describes a switch that owns sample memory: fill writes one value through the whole block, and
// all tells whether every sample still equals a given value.
struct ClearingSwitch {
    const char* name;
    int index;
    std::function<void(ReverbChannel&, float)> fill;
    std::function<bool(const ReverbChannel&, float)> all;
};

void FillDiffuser(AllpassDiffuser& d, float v)
{
    for (ModulatedAllpass& a : d.allpasses)
        VelmoraTest::FillSamples(a, v);
}

// Exact comparison is right here because the samples are either copies of the fill value or zeros,
// never the result of arithmetic. With no samples at all it returns true.
bool DiffuserHolds(const AllpassDiffuser& d, float v)
{
    for (const ModulatedAllpass& a : d.allpasses)
        for (float x : VelmoraTest::Samples(a))
            if (x != v)
                return false;
    return true;
}

TEST(SetParameter, EarlySwitchesClearTheirBlockOnlyOnAChange)
{
    const ClearingSwitch cases[] = {
        {"multitap", MultitapEnabled,
         [](ReverbChannel& c, float v) { VelmoraTest::FillSamples(c.multitap, v); },
         [](const ReverbChannel& c, float v) {
             for (float x : VelmoraTest::Samples(c.multitap))
                 if (x != v)
                     return false;
             return true;
         }},
        {"early diffuser", EarlyDiffuseEnabled,
         [](ReverbChannel& c, float v) { FillDiffuser(c.earlyDiffuser, v); },
         [](const ReverbChannel& c, float v) { return DiffuserHolds(c.earlyDiffuser, v); }},
    };
    // Nonzero and exactly representable, so a kept sample cannot be mistaken for a cleared one.
    const float marker = 0.25f;
    for (const ClearingSwitch& s : cases) {
        auto c = MakeChannel(48000, Left); // switch off
        // value, whether the block is cleared
        const std::pair<double, bool> steps[] = {{0.0, false}, {1.0, true}, {1.0, false},
                                                 {0.7, false}, {0.2, true}, {0.0, false}};
        for (const auto& step : steps) {
            // Refilled before every step, so each result speaks for that step alone and not for an
            // earlier clear.
            s.fill(*c, marker);
            c->SetParameter(s.index, step.first);
            EXPECT_TRUE(s.all(*c, step.second ? 0.0f : marker))
                << s.name << " after " << step.first << (step.second ? " should clear" : " should keep");
        }
    }
}

TEST(SetParameter, LateDiffuseEnabledClearsOnlyLinesWhoseFlagChanges)
{
    auto c = MakeChannel(48000, Left);
    for (int k = 0; k < kLateLines; ++k) {
        c->lines[k].diffuserEnabled = k % 3 == 0;
        FillDiffuser(c->lines[k].diffuser, 0.5f);
    }
    c->SetParameter(LateDiffuseEnabled, 1.0);
    for (int k = 0; k < kLateLines; ++k) {
        EXPECT_TRUE(c->lines[k].diffuserEnabled) << k;
        // A line that was already on keeps its 0.5 samples; one that was just switched on starts
        // from silence.
        EXPECT_TRUE(DiffuserHolds(c->lines[k].diffuser, k % 3 == 0 ? 0.5f : 0.0f)) << "line " << k;
    }
}

TEST(SetParameter, InputFiltersSwitchedOnAgainStillLoseTheirState)
{
    auto c = MakeChannel(48000, Left);
    c->SetParameter(InputHighpassEnabled, 1.0);
    c->SetParameter(InputLowpassEnabled, 1.0);

    // The switches are already on when they are written again. Unlike the multitap and diffuser
    // switches, which clear on a change, writing an on value here resets the filter every time.
    c->highPass.lowpassState = 0.7f;
    c->lowPass.output = 0.6f;
    c->SetParameter(InputHighpassEnabled, 1.0);
    c->SetParameter(InputLowpassEnabled, 1.0);
    EXPECT_EQ(c->highPass.lowpassState, 0.0f);
    EXPECT_EQ(c->lowPass.output, 0.0f);

    // Switching off leaves the state alone.
    c->highPass.lowpassState = 0.7f;
    c->lowPass.output = 0.6f;
    c->SetParameter(InputHighpassEnabled, 0.0);
    c->SetParameter(InputLowpassEnabled, 0.0);
    EXPECT_EQ(c->highPass.lowpassState, 0.7f);
    EXPECT_EQ(c->lowPass.output, 0.6f);
}

TEST(SetParameter, DiffusionSeedAloneMovesStageDelaysButNotModulation)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    // Depth and rate are saved before the re-seed, so the test can tell values left over from the
    // old sequence from values drawn from the new one.
    float oldDepth[kDiffuserStages], oldRate[kDiffuserStages];
    for (int k = 0; k < kDiffuserStages; ++k) {
        oldDepth[k] = c->earlyDiffuser.allpasses[k].modAmount;
        oldRate[k] = c->earlyDiffuser.allpasses[k].modRate;
    }

    // A stand-alone diffuser with the new seed shows what the new sequence gives.
    auto ref = std::make_unique<AllpassDiffuser>();
    // The seed, the blend and the base delay go in before Reseed, which works from them. Depth and
    // rate are set afterwards, so that they are spread by the new sequence.
    ref->seed = 777;
    ref->crossSeed = c->earlyDiffuser.crossSeed;
    ref->delaySamples = c->earlyDiffuser.delaySamples;
    ref->Reseed();
    ref->SetModAmount(static_cast<float>(c->parameters[EarlyDiffuseModAmount]) / 1000.0f * 48000.0f);
    ref->SetModRate(static_cast<float>(c->parameters[EarlyDiffuseModRate]));

    c->SetParameter(DiffusionSeed, 777.0);
    EXPECT_EQ(c->earlyDiffuser.seed, 777);
    // Records whether the new sequence gives at least one different depth; if none differed,
    // unchanged depths in the channel would prove nothing.
    bool modulationWouldChange = false;
    for (int k = 0; k < kDiffuserStages; ++k) {
        const ModulatedAllpass& a = c->earlyDiffuser.allpasses[k];
        EXPECT_EQ(a.delaySamples, ref->allpasses[k].delaySamples) << k;
        EXPECT_EQ(a.modAmount, oldDepth[k]) << k;
        EXPECT_EQ(a.modRate, oldRate[k]) << k;
        modulationWouldChange |= ref->allpasses[k].modAmount != oldDepth[k];
    }
    ASSERT_TRUE(modulationWouldChange)
        << "the new seed must give other depths for this test to mean anything";

    // The values written are the ones already cached, yet they must be worked out again because
    // the sequence under them has changed. Skipping a write because its parameter is unchanged
    // would leave the old spread in place.
    c->SetParameter(EarlyDiffuseModAmount, c->parameters[EarlyDiffuseModAmount]);
    c->SetParameter(EarlyDiffuseModRate, c->parameters[EarlyDiffuseModRate]);
    for (int k = 0; k < kDiffuserStages; ++k) {
        EXPECT_EQ(c->earlyDiffuser.allpasses[k].modAmount, ref->allpasses[k].modAmount) << k;
        EXPECT_EQ(c->earlyDiffuser.allpasses[k].modRate, ref->allpasses[k].modRate) << k;
    }
}

TEST(SetParameter, ReapplyingTwiceEqualsOnce)
{
    auto c = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*c);
    VelmoraTest::Noise noise(5);
    std::vector<float> in = noise.Block(1024, 0.5f), out(1024);
    // Running a block first gives the channel live signal state, so re-applying is tried on a
    // channel in use and not only on a fresh one.
    c->Process(in.data(), out.data(), 1024);

    const VelmoraTest::Settings cache = ChannelSettings(*c);
    c->ReapplyAllParams();
    const VelmoraTest::Settings once = ChannelSettings(*c);
    // The image is taken after the first re-apply because that pass may itself reset state, for
    // example in an input filter that is on. The second pass must then leave every compared byte
    // alone.
    const std::vector<unsigned char> image = VelmoraTest::Snapshot(*c);
    c->ReapplyAllParams();
    EXPECT_TRUE(SameSettings(once, ChannelSettings(*c)));
    EXPECT_TRUE(VelmoraTest::SameSnapshot(image, *c));
    // Relies on ChannelSettings listing the parameter cache first, in index order. Re-applying
    // reads the cache and must not alter it.
    for (int i = 0; i < ParameterCount; ++i)
        EXPECT_EQ(once[i].second, cache[i].second) << "cache entry " << i;
}

TEST(SetParameter, SettingsDependOnlyOnWhatWasAppliedLast)
{
    // The control path skips recomputations whose inputs are unchanged; a
    // skip that trusted a stale memo would show as a setting that differs
    // from a channel that never saw the detour. Applying a configuration
    // twice settles everything (a re-seed leaves rates and depths on the
    // previous sequence until they are set again).
    std::mt19937 rng(77);
    for (ChannelLR side : {Left, Right}) {
        auto detoured = MakeChannel(48000, side);
        auto direct = MakeChannel(48000, side);
        VelmoraTest::ApplyTypical(*detoured);
        for (int step = 0; step < 400; ++step) {
            const int index = static_cast<int>(rng() % ParameterCount);
            const double normalized = static_cast<double>(rng() % 1001u) / 1000.0;
            detoured->SetParameter(index, ScaleParam(normalized, index));
            // The rate changes at steps 0, 50, up to 350: multiples of 100 select 44100 and the
            // ones between go back to 48000, so rate-dependent values are recomputed in both
            // directions among the random writes.
            if (step % 50 == 0)
                detoured->SetSamplerate(step % 100 == 0 ? 44100 : 48000);
        }
        // Both channels must end at the same rate. Setting it here keeps the comparison valid
        // whatever rate the loop finished on.
        detoured->SetSamplerate(48000);
        for (ReverbChannel* c : {detoured.get(), direct.get()}) {
            VelmoraTest::ApplyTypical(*c);
            VelmoraTest::ApplyTypical(*c);
        }
        EXPECT_TRUE(SameSettings(ChannelSettings(*detoured), ChannelSettings(*direct))) << "side " << side;
    }
}

// ------------------------------------------------------------ late lines

struct LineInputs {
    float fs;
    double sizeMs, modMs, decayS, modRateHz;
};

// Delay and depth are in samples, the rate is in cycles per sample, and feedback is the linear
// gain of one pass through the line.
struct ExpectedLine {
    int delaySamples;
    float feedback;
    float modAmount;
    float modRate;
};

// The tuning of one line from its three sequence values: the reference model.
ExpectedLine TuneLine(const LineInputs& in, int samplerate, double sDepth, double sRate, double sLength)
{
    // The size is cut to whole samples before the sequence value scales it. 100 ms at 48 kHz gives
    // 4800; a fraction lost here is lost for the rest of the calculation.
    const int lengthBase = static_cast<int>(static_cast<float>(in.sizeMs) / 1000.0f * in.fs);
    const float decaySamples = static_cast<float>(in.decayS * 1000.0) / 1000.0f * in.fs;
    const float depthBase = static_cast<float>(in.modMs) / 1000.0f * in.fs;
    // A sequence value from 0 to 1 keeps 70 to 100 percent of the set depth. The rate below is
    // spread the same way and then divided by the sample rate.
    const double depth = (sDepth * 0.3 + 0.7) * static_cast<double>(depthBase);
    const double rate = (sRate * 0.3 + 0.7) * in.modRateHz / samplerate;
    const double candidate = (sLength + 0.5) * lengthBase;
    // The length is never less than the depth plus two samples, so a deep modulation lengthens a
    // short line. A candidate of 48 with a depth of 100 gives 102.
    const double length = depth + 2.0 > candidate ? depth + 2.0 : candidate;
    // The line loses 60 dB over the decay time, so 4800 of 96000 samples cost 3 dB. The factor
    // 0.05 turns that into the exponent -0.15, a gain of about 0.708. Narrowing to float before
    // the multiplication matters, because the results are compared exactly.
    const float exponent = static_cast<float>(length / static_cast<double>(decaySamples) * -60.0) * 0.05f;
    // Only the stored delay drops its fraction; the feedback above uses the full length.
    return {static_cast<int>(length), std::pow(10.0f, exponent), static_cast<float>(depth),
            static_cast<float>(rate)};
}

TEST(UpdateLines, WorkedLineAtTheMiddleOfTheSequenceRange)
{
    // 48 kHz, 100 ms, 1 ms, 2 s, 0.5 Hz and all three values 0.5: the line
    // is exactly lengthBase long and loses 3 dB per pass.
    const LineInputs in{48000.0f, 100, 1, 2, 0.5};
    const ExpectedLine e = TuneLine(in, 48000, 0.5, 0.5, 0.5);
    EXPECT_EQ(e.delaySamples, 4800); // length == lengthBase
    EXPECT_EQ(e.feedback, std::pow(10.0f, -0.15f));
    EXPECT_EQ(e.feedback, std::pow(10.0f, static_cast<float>(-3.0) * 0.05f));
    // The middle value 0.5 gives a factor of 0.85: 0.85 x 48 = 40.8 samples of depth and 0.85 x
    // 0.5 = 0.425 Hz.
    EXPECT_NEAR(e.modAmount, 40.8f, 1e-4f);
    EXPECT_FLOAT_EQ(e.modRate, static_cast<float>(0.425 / 48000.0));
}

TEST(UpdateLines, EveryLineFollowsItsSequenceValues)
{
    const LineInputs in{48000.0f, 100, 1, 2, 0.5};
    for (ChannelLR side : {Left, Right}) {
        auto c = MakeChannel(48000, side);
        // With 0.6 the blend is 0.7 on the left and 0.3 on the right, so the two sides run through
        // different sequences.
        c->SetParameter(CrossSeed, 0.6);
        c->SetParameter(DelaySeed, 321);
        c->SetParameter(LateLineSize, in.sizeMs);
        c->SetParameter(LateLineModAmount, in.modMs);
        c->SetParameter(LateLineDecay, in.decayS);
        c->SetParameter(LateLineModRate, in.modRateHz);
        // The 36 values are three runs of 12, one value per line in each: depth first, then rate,
        // then length.
        const std::vector<float> s = RandomBuffer::Generate(SeedFromInt(321), 36, c->crossSeed);
        for (int k = 0; k < kLateLines; ++k) {
            const DelayLine& l = c->lines[k];
            const ExpectedLine e = TuneLine(in, 48000, s[k], s[12 + k], s[24 + k]);
            EXPECT_EQ(l.delay.delaySamples, e.delaySamples) << "side " << side << " line " << k;
            EXPECT_EQ(l.feedback, e.feedback) << "side " << side << " line " << k;
            EXPECT_EQ(l.delay.modAmount, e.modAmount) << "side " << side << " line " << k;
            EXPECT_EQ(l.delay.modRate, e.modRate) << "side " << side << " line " << k;
            // Plausibility of the same numbers: lengths 0.5..1.5 x 100 ms, -60 dB per 2 s.
            EXPECT_GE(l.delay.delaySamples, 2400);
            EXPECT_LT(l.delay.delaySamples, 7200);
            // The stored delay has lost a fraction of less than one sample, worth at most 60 /
            // 96000 dB, so 0.01 dB leaves ample room.
            EXPECT_NEAR(std::log10(l.feedback) * 20.0f, -60.0f * l.delay.delaySamples / 96000.0f, 0.01f);
            EXPECT_GE(l.delay.modAmount, 0.7f * 48.0f - 1e-3f);
            EXPECT_LE(l.delay.modAmount, 48.0f + 1e-3f);
        }
    }
}

TEST(UpdateLines, ShortLinesAreFlooredAtDepthPlusTwo)
{
    // 1 ms gives candidates in 24..72 samples; 2.5 ms of depth gives 84..120.
    const LineInputs in{48000.0f, 1, 2.5, 1, 0.0};
    auto c = MakeChannel(48000, Left);
    c->SetParameter(LateLineSize, in.sizeMs);
    c->SetParameter(LateLineModAmount, in.modMs);
    c->SetParameter(LateLineDecay, in.decayS);
    // The test sets no seed, so the sequence is rebuilt from whatever seed and blend the channel
    // currently holds.
    const std::vector<float> s = RandomBuffer::Generate(SeedFromInt(c->delayLineSeed), 36, c->crossSeed);
    for (int k = 0; k < kLateLines; ++k) {
        const DelayLine& l = c->lines[k];
        EXPECT_GE(l.delay.modAmount, 84.0f) << k;
        EXPECT_LE(l.delay.modAmount, 120.0f) << k;
        EXPECT_EQ(l.delay.delaySamples, TuneLine(in, 48000, s[k], s[12 + k], s[24 + k]).delaySamples) << k;
        EXPECT_EQ(l.delay.delaySamples, static_cast<int>(static_cast<double>(l.delay.modAmount) + 2.0)) << k;
        // 72 is the longest unfloored candidate, 1.5 x 48, so a longer line can only have come
        // from the floor.
        EXPECT_GT(l.delay.delaySamples, 72) << k;
    }
}

TEST(UpdateLines, LengthEqualToTheDecayTimeGivesMinus60dB)
{
    // At 1000 Hz, 0 ms lines with no modulation are 2 samples long, and
    // 0.002 s of decay is 2 samples too.
    auto c = MakeChannel(1000, Left);
    c->SetParameter(LateLineDecay, 0.002);
    // The exact comparison below needs the decay to come out as precisely 2 samples in float. This
    // guards that arithmetic before the lines are examined.
    ASSERT_EQ(static_cast<float>(0.002 * 1000.0) / 1000.0f * 1000.0f, 2.0f);
    for (int k = 0; k < kLateLines; ++k) {
        EXPECT_EQ(c->lines[k].delay.delaySamples, 2) << k;
        // The length equals the decay, so 2 / 2 x -60 = -60 dB, and times 0.05 that is an exponent
        // of -3.
        EXPECT_EQ(c->lines[k].feedback, std::pow(10.0f, -3.0f)) << k;
        EXPECT_NEAR(c->lines[k].feedback, 0.001f, 1e-7f) << k;
    }
}

TEST(UpdateLines, LinesBeyondLineCountAreTunedToo)
{
    auto few = MakeChannel(48000, Left);
    auto all = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*few);
    VelmoraTest::ApplyTypical(*all);
    few->SetParameter(LateLineCount, 1);
    ASSERT_EQ(few->lineCount, 1);
    ASSERT_EQ(all->lineCount, 12);
    const int before = few->lines[11].delay.delaySamples;

    for (ReverbChannel* c : {few.get(), all.get()}) {
        c->SetParameter(LateLineSize, 250);
        c->SetParameter(LateLineModRate, 2);
        c->SetParameter(PostDiffusionSeed, 55);
    }
    // Shows that the writes really moved the unused line, so the equality below does not rest on
    // two lines that both stayed put.
    EXPECT_NE(few->lines[11].delay.delaySamples, before);
    VelmoraTest::Settings a = ChannelSettings(*few), b = ChannelSettings(*all);
    for (auto* s : {&a, &b})
        for (auto& field : *s)
            if (field.first == "lineCount" || field.first == "parameters[21]")
                field.second = 0;
    EXPECT_TRUE(SameSettings(a, b));
}

TEST(UpdateLines, SecondCallChangesNothing)
{
    auto c = MakeChannel(48000, Right);
    VelmoraTest::ApplyTypical(*c);
    // The tuning must be worked out afresh from the stored parameters and sequences. An update
    // that scaled its own previous result would drift on the second call.
    c->UpdateLines();
    const VelmoraTest::Settings once = ChannelSettings(*c);
    c->UpdateLines();
    EXPECT_TRUE(SameSettings(once, ChannelSettings(*c)));
}

TEST(UpdatePostDiffusion, ReseedsStageDelaysButNotModulationUntilUpdateLines)
{
    auto c = MakeChannel(48000, Left);
    VelmoraTest::ApplyTypical(*c);
    struct Stage {
        int delay;
        float depth, rate;
    };
    // A flat list by line and then by stage; the loops below walk in the same order, so a running
    // index finds the matching entry.
    std::vector<Stage> old;
    for (const DelayLine& l : c->lines)
        for (const ModulatedAllpass& a : l.diffuser.allpasses)
            old.push_back({a.delaySamples, a.modAmount, a.modRate});

    // The field is written directly and the update called by hand, which isolates this step from
    // whatever else setting the parameter would run.
    c->postDiffusionSeed = 4242;
    c->UpdatePostDiffusion();
    int delaysMoved = 0;
    size_t i = 0;
    for (const DelayLine& l : c->lines) {
        for (const ModulatedAllpass& a : l.diffuser.allpasses) {
            delaysMoved += a.delaySamples != old[i].delay ? 1 : 0;
            EXPECT_EQ(a.modAmount, old[i].depth) << "stage " << i;
            EXPECT_EQ(a.modRate, old[i].rate) << "stage " << i;
            ++i;
        }
    }
    // Some delays may round to the same whole sample under the new seed, so at least one change is
    // all that can be asked for.
    EXPECT_GT(delaysMoved, 0);

    c->UpdateLines();
    int modulationMoved = 0;
    i = 0;
    for (const DelayLine& l : c->lines) {
        for (int k = 0; k < kDiffuserStages; ++k, ++i) {
            const ModulatedAllpass& a = l.diffuser.allpasses[k];
            modulationMoved += (a.modAmount != old[i].depth || a.modRate != old[i].rate) ? 1 : 0;
            // The depth spread now comes from the new sequence.
            const double s = l.diffuser.seedValues[12 + k];
            // The set depth in milliseconds is converted to samples at 48 kHz and then spread by
            // 0.85 to 1.15, the same rule as for the early stages.
            const float depth = static_cast<float>(c->parameters[LateDiffuseModAmount]) / 1000.0f * 48000.0f;
            EXPECT_EQ(a.modAmount, static_cast<float>((s * 0.3 + 0.85) * static_cast<double>(depth)))
                << "stage " << i;
        }
    }
    EXPECT_GT(modulationMoved, 0);
}

TEST(UpdatePostDiffusion, LineSeedsAreMultiplesOfTheBaseSeedWrappingAt32Bits)
{
    auto c = MakeChannel(48000, Right);
    c->SetParameter(CrossSeed, 0.3);
    for (double base : {0.0, 7.0, 999.0, 1e9, -5.0, 2147483647.0}) {
        c->SetParameter(PostDiffusionSeed, base);
        const int32_t b = static_cast<int32_t>(base);
        EXPECT_EQ(c->postDiffusionSeed, b);
        for (int k = 0; k < kLateLines; ++k) {
            // Signed overflow is undefined, so the product is formed in unsigned arithmetic and
            // converted back. For 2147483647 on the second line, 4294967294 becomes -2; small
            // products such as -5 x 2 = -10 are unaffected. A base of 0 gives every line the same
            // seed.
            const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(b)
                                                          * static_cast<uint32_t>(k + 1));
            const AllpassDiffuser& d = c->lines[k].diffuser;
            EXPECT_EQ(d.seed, expected) << "base " << base << " line " << k;
            EXPECT_EQ(d.crossSeed, c->crossSeed);
            const std::vector<float> s = RandomBuffer::Generate(SeedFromInt(expected), 36, c->crossSeed);
            // The loop reads 36 values, so a shorter sequence has to stop the test before it reads
            // past the end.
            ASSERT_EQ(d.seedValues.size(), 36);
            for (int j = 0; j < 36; ++j)
                EXPECT_EQ(d.seedValues[j], s[j]) << "base " << base << " line " << k << " value " << j;
        }
    }
    // 1e9 x 3 no longer fits: the product wraps to a negative seed.
    c->SetParameter(PostDiffusionSeed, 1e9);
    // 3000000000 - 4294967296 = -1294967296, the seed the third line must end up with.
    EXPECT_EQ(c->lines[2].diffuser.seed, static_cast<int32_t>(3000000000u));
    EXPECT_LT(c->lines[2].diffuser.seed, 0);
}

} // namespace
