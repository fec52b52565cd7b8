// The mapping of the five controls onto the engine's 45 parameters: the pure
// function itself, and what the shell's application of it leaves in both
// channels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "control_mapping.h"
#include "parameters.h"
#include "velmora_box.h"

using namespace Velmora;

namespace {

using Entries = std::array<double, ParameterCount>;
// NaN compares unequal to everything, itself included, so the tests that use it compare bytes or
// call std::isnan.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Plain equality with one addition: two NaNs count as a match, which == would deny. Zero and minus
// zero also match here, unlike in Differences, which looks at the bytes.
bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

Controls All(float v) { return {v, v, v, v, v}; }

// Runs the pure path without a box: clamp first, then map, so callers may pass raw values outside
// 0 to 2 or NaN. The array starts uninitialized, so every value a test reads from it has to come
// from MapControls.
Entries MapOnly(const Controls& raw)
{
    Entries e;
    MapControls(ClampControls(raw), e.data());
    return e;
}

// One instance shared by the tests that look into the channels: building one
// costs 64 MiB of clearing.
class Mapping : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The seed comes before the construction, so
    // whatever the channels draw from rand while being built is the same on each run. Only the
    // control ports are connected; the fixture calls setParams directly and never runs audio.
    static void SetUpTestSuite()
    {
        std::srand(1);
        box = new velmoraBox(48000);
        box->connectPort(4, &controls.size);
        box->connectPort(5, &controls.tone);
        box->connectPort(6, &controls.decay);
        box->connectPort(7, &controls.density);
        box->connectPort(8, &controls.mix);
        box->activate();
    }
    static void TearDownTestSuite()
    {
        delete box;
        box = nullptr;
    }

    // Applies raw control values through the shell and returns the entries;
    // every entry reaches both channels scaled.
    static Entries Map(const Controls& raw)
    {
        // The ports point at this static object, so assigning to it is how new control values
        // reach the box; nothing has to be reconnected between tests.
        controls = raw;
        box->setParams();
        // The expected values come from the pure mapping and the test's own ScaleParam call, so a
        // parameter applied to the wrong index, unscaled, or to one side only shows up as a named
        // mismatch.
        const Entries e = MapOnly(raw);
        for (int i = 0; i < ParameterCount; ++i) {
            const double scaled = ScaleParam(e[i], i);
            EXPECT_TRUE(SameValue(box->leftChannel.parameters[i], scaled)) << "left " << ParameterName(i);
            EXPECT_TRUE(SameValue(box->rightChannel.parameters[i], scaled)) << "right " << ParameterName(i);
        }
        return e;
    }
    static Entries Map(float s, float t, float d, float n, float m) { return Map(Controls{s, t, d, n, m}); }

    // Declared here and defined further down because Map needs the name for its messages before
    // the name table exists.
    static const char* ParameterName(int i);

    static velmoraBox* box;
    // The box keeps pointers into this object, so it has to outlive the box and stay at one
    // address; static storage gives both.
    static Controls controls;
};

velmoraBox* Mapping::box = nullptr;
Controls Mapping::controls;

// Each name is the enumerator's own spelling turned into a string. The order has to follow the
// enum, because the table is indexed by parameter number; a name too many would not compile, while
// a missing one would leave a null pointer at the end.
const char* const kNames[ParameterCount] = {
#define NAME(p) #p
    NAME(Interpolation),
    NAME(InputHighpassEnabled),
    NAME(InputLowpassEnabled),
    NAME(InputMix),
    NAME(InputHighpassFreq),
    NAME(InputLowpassFreq),
    NAME(DryOut),
    NAME(EarlyOut),
    NAME(LateOut),
    NAME(MultitapEnabled),
    NAME(TapCount),
    NAME(TapDecay),
    NAME(PreDelay),
    NAME(TapLength),
    NAME(EarlyDiffuseEnabled),
    NAME(EarlyDiffuseStages),
    NAME(EarlyDiffuseDelay),
    NAME(EarlyDiffuseModAmount),
    NAME(EarlyDiffuseFeedback),
    NAME(EarlyDiffuseModRate),
    NAME(LateMode),
    NAME(LateLineCount),
    NAME(LateDiffuseEnabled),
    NAME(LateDiffuseStages),
    NAME(LateLineSize),
    NAME(LateLineModAmount),
    NAME(LateDiffuseDelay),
    NAME(LateDiffuseModAmount),
    NAME(LateLineDecay),
    NAME(LateLineModRate),
    NAME(LateDiffuseFeedback),
    NAME(LateDiffuseModRate),
    NAME(EqLowShelfEnabled),
    NAME(EqHighShelfEnabled),
    NAME(EqLowpassEnabled),
    NAME(EqLowFreq),
    NAME(EqHighFreq),
    NAME(EqCutoff),
    NAME(EqLowGain),
    NAME(EqHighGain),
    NAME(CrossSeed),
    NAME(TapSeed),
    NAME(DiffusionSeed),
    NAME(DelaySeed),
    NAME(PostDiffusionSeed),
#undef NAME
};

const char* Mapping::ParameterName(int i) { return i >= 0 && i < ParameterCount ? kNames[i] : "?"; }

// Compares byte for byte, so even a change in the last bit or in the sign of zero counts as a
// difference, and a NaN with the same bits does not.
std::set<Parameter> Differences(const Entries& a, const Entries& b)
{
    std::set<Parameter> d;
    for (int i = 0; i < ParameterCount; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
            d.insert(static_cast<Parameter>(i));
    return d;
}

TEST(MapControls, EntriesWithEveryControlAtZeroOneAndTwo)
{
    // Mix 1 gives dry and wet the same gain, sqrt(0.5) or about 0.7071, whose squares add up to 1.
    // With every control at 1, early and late then both come to 0.7071 * 0.75 * 0.5, about 0.2652.
    const float r1 = std::sqrt(0.5f); // r and the dry root at Mix 1
    const float same1 = (r1 * 0.75f) * 0.5f;
    struct Row {
        Parameter entry;
        float at0, at1, at2; // every control at 0, 1, 2
    };
    // The columns move all five controls together, so a row shows the combined effect. EarlyOut,
    // for example, depends on both size and mix; EachControlMovesOnlyItsOwnEntries separates the
    // controls.
    const Row rows[] = {
        {Interpolation, 1, 1, 1},
        {InputHighpassEnabled, 1, 1, 1},
        {InputLowpassEnabled, 1, 1, 1},
        {InputMix, 0, 0, 0},
        {InputHighpassFreq, 0.55f, 0.3f, 0.3f},
        {InputLowpassFreq, 0.3f, 0.3f, 0.3f},
        {DryOut, 1, r1, 0},
        {EarlyOut, 0, same1, 0.25f},
        {LateOut, 0, same1, 0.5f},
        {MultitapEnabled, 1, 1, 1},
        {TapCount, 0, 0.2f, 0.4f},
        {TapDecay, 1, 1, 1},
        {PreDelay, 0, 0, 0},
        {TapLength, 0.98f, 0.98f, 0.98f},
        {EarlyDiffuseEnabled, 1, 1, 1},
        {EarlyDiffuseStages, 0, 0.5f, 1},
        {EarlyDiffuseDelay, 0.1f, 0.05f, 0},
        {EarlyDiffuseModAmount, 0, 0.25f, 0.5f},
        {EarlyDiffuseFeedback, 0, 0.5f, 1},
        {EarlyDiffuseModRate, 1, 0.5f, 0},
        {LateMode, 1, 1, 1},
        {LateLineCount, 1, 1, 1},
        {LateDiffuseEnabled, 1, 1, 1},
        {LateDiffuseStages, 0, 0.5f, 1},
        {LateLineSize, 0, 0.5f, 1},
        {LateLineModAmount, 0, 0.25f, 0.5f},
        {LateDiffuseDelay, 0.1f, 0.05f, 0},
        {LateDiffuseModAmount, 0, 0.25f, 0.5f},
        {LateLineDecay, 0, 0.375f, 0.75f},
        {LateLineModRate, 1, 0.5f, 0},
        {LateDiffuseFeedback, 0, 0.5f, 1},
        {LateDiffuseModRate, 1, 0.5f, 0},
        {EqLowShelfEnabled, 0, 0, 0},
        {EqHighShelfEnabled, 1, 0, 0},
        {EqLowpassEnabled, 0, 0, 1},
        {EqLowFreq, 0.4f, 0.4f, 0.4f},
        {EqHighFreq, 0.5f, 0, 0},
        {EqCutoff, 1, 1, 0},
        {EqLowGain, 0.5f, 0.5f, 0.5f},
        {EqHighGain, 0.375f, 0, 0},
        {CrossSeed, 1, 1, 1},
        {TapSeed, 0.33f, 0.33f, 0.33f},
        {DiffusionSeed, 0, 0.25f, 0.5f},
        {DelaySeed, 0.5f, 0.25f, 0},
        {PostDiffusionSeed, 0, 1.0f / 3, 2.0f / 3},
    };
    // The row count and the order check below together prove that each parameter has exactly one
    // row. A new parameter fails the build here until it gets its expectations.
    static_assert(sizeof(rows) / sizeof(rows[0]) == ParameterCount, "one row per parameter");
    for (int i = 0; i < ParameterCount; ++i)
        ASSERT_EQ(rows[i].entry, i) << "rows in index order";

    // The three sets are computed once, and each row then picks its own entry out of them.
    const Entries at0 = MapOnly(All(0)), at1 = MapOnly(All(1)), at2 = MapOnly(All(2));
    for (const Row& row : rows) {
        // Each entry is a float widened to double.
        EXPECT_EQ(at0[row.entry], static_cast<double>(row.at0)) << kNames[row.entry] << " at 0";
        // The comparison is exact. 0.3f widened to double is about 0.300000012, so a mapping that
        // computed this entry as a double 0.3 would fail.
        EXPECT_EQ(at1[row.entry], static_cast<double>(row.at1)) << kNames[row.entry] << " at 1";
        EXPECT_EQ(at2[row.entry], static_cast<double>(row.at2)) << kNames[row.entry] << " at 2";
    }
}

TEST_F(Mapping, MixZeroIsTheDryPathAlone)
{
    // Map checks the cached parameters; the lines below check the gains the channels derived from
    // them. They must be exactly 1 and 0, since even a tiny wet gain would keep the output from
    // equalling the input.
    Map(All(0));
    for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
        EXPECT_EQ(ch->dryOut, 1.0f);
        EXPECT_EQ(ch->earlyOut, 0.0f);
        EXPECT_EQ(ch->lateOut, 0.0f);
    }
}

TEST(MapControls, EachControlMovesOnlyItsOwnEntries)
{
    // The member pointer lets one loop vary any of the five controls; entries is the full set that
    // control may and must move.
    struct Case {
        float Controls::*control;
        const char* name;
        std::set<Parameter> entries;
    };
    // The sets overlap in one place: EarlyOut and LateOut belong to both size and mix.
    const Case cases[] = {
        {&Controls::size,
         "size",
         {EarlyOut, LateOut, EarlyDiffuseDelay, EarlyDiffuseModAmount, EarlyDiffuseModRate, LateLineSize,
          LateLineModAmount, LateDiffuseDelay, LateDiffuseModAmount, LateLineModRate, LateDiffuseModRate,
          DelaySeed}},
        {&Controls::tone,
         "tone",
         {InputHighpassFreq, EqHighShelfEnabled, EqLowpassEnabled, EqHighFreq, EqCutoff, EqHighGain}},
        {&Controls::decay, "decay", {EarlyDiffuseFeedback, LateLineDecay, LateDiffuseFeedback}},
        {&Controls::density,
         "density",
         {TapCount, EarlyDiffuseStages, LateDiffuseStages, DiffusionSeed, PostDiffusionSeed}},
        {&Controls::mix, "mix", {DryOut, EarlyOut, LateOut}},
    };
    // The base has to keep Mix above 0. At Mix 0 the early and late gains are 0 whatever the size,
    // and size would seem not to move them.
    const Entries base = MapOnly(All(1));
    for (const Case& c : cases) {
        std::set<Parameter> moved;
        // Values on both sides of 1 are needed because tone works in halves: below 1 it moves the
        // input highpass and the high shelf, above 1 the lowpass and its cutoff.
        for (float v : {0.0f, 0.3f, 1.7f, 2.0f}) {
            // The other four controls keep their defaults, which must be 1 like the base;
            // otherwise their entries would be reported as moved too.
            Controls k;
            // Member access binds tighter than .*, so this reads as k.*(c.control).
            k.*c.control = v;
            for (Parameter p : Differences(base, MapOnly(k))) {
                EXPECT_TRUE(c.entries.count(p)) << c.name << " at " << v << " moved " << kNames[p];
                moved.insert(p);
            }
        }
        // The check inside the loop catches entries that should not move; this one also catches
        // listed entries that none of the four values moved.
        EXPECT_EQ(moved, c.entries) << c.name;
    }
}

TEST(MapControls, ClampControlHoldsTheRangeAndReadsNaNAsTheDefault)
{
    struct Case {
        float raw;
        float clamped;
    };
    // Minus zero is inside the range and must come back with its sign, while values below the
    // range become plain zero.
    const Case cases[] = {{-1.0f, 0.0f}, {-kInf, 0.0f},  {-0.0f, -0.0f}, {0.0f, 0.0f},
                          {0.7f, 0.7f},  {2.0f, 2.0f},   {2.5f, 2.0f},   {kInf, 2.0f},
                          {1e30f, 2.0f}, {-1e30f, 0.0f}, {kNaN, 1.0f}};
    for (const Case& c : cases) {
        const float got = ClampControl(c.raw);
        // Bytes are compared because == would accept 0 where -0 is expected.
        EXPECT_EQ(std::memcmp(&got, &c.clamped, sizeof(float)), 0) << c.raw << " gave " << got;
    }
    // One field each for NaN, below the range, inside it, above it and exactly at its upper end,
    // to show that the fields are clamped independently.
    const Controls all = ClampControls(Controls{kNaN, -3.0f, 0.25f, 9.0f, 2.0f});
    EXPECT_EQ(all.size, 1.0f);
    EXPECT_EQ(all.tone, 0.0f);
    EXPECT_EQ(all.decay, 0.25f);
    EXPECT_EQ(all.density, 2.0f);
    EXPECT_EQ(all.mix, 2.0f);
}

TEST(ApplyParameters, OneChannelGetsWhatTheShellGivesEach)
{
    double normalized[ParameterCount];
    // These values already lie within 0 to 2, so the mapping can be called without ClampControls.
    MapControls(Controls{0.4f, 1.3f, 1.6f, 0.8f, 1.1f}, normalized);
    auto one = std::make_unique<ReverbChannel>(48000, Left);
    auto left = std::make_unique<ReverbChannel>(48000, Left);
    auto right = std::make_unique<ReverbChannel>(48000, Right);
    // The one-channel overload must give a single channel the same result as the two-channel
    // overload gives each of its pair.
    ApplyParameters(normalized, *one);
    ApplyParameters(normalized, *left, *right);
    for (int i = 0; i < ParameterCount; ++i) {
        const double scaled = ScaleParam(normalized[i], i);
        EXPECT_EQ(one->parameters[i], scaled) << kNames[i];
        EXPECT_EQ(left->parameters[i], scaled) << kNames[i];
        EXPECT_EQ(right->parameters[i], scaled) << kNames[i];
    }
    // The same values leave the same channel settings.
    EXPECT_EQ(one->lineCount, left->lineCount);
    EXPECT_EQ(one->multitap.tapCount, left->multitap.tapCount);
    // One late line serves as a sample of the derived settings. The comparison is with left,
    // because both of these channels were built as the Left side.
    EXPECT_EQ(one->lines[3].delay.delaySamples, left->lines[3].delay.delaySamples);
    EXPECT_EQ(one->lines[3].feedback, left->lines[3].feedback);
}

// The repeated 1.0 in the loop shows that setParams applies without asking whether anything
// changed. The comparison that skips unchanged controls belongs to run and is tested with the
// shell.
TEST_F(Mapping, EveryCallAppliesAllParametersToBothChannels)
{
    // Poke the channels' caches where no other parameter reads them back
    // (the late-line rows are read by every line update); each call must
    // overwrite every poke, changed or not.
    for (float v : {1.0f, 1.0f, 0.4f}) {
        // The skipped range covers eight entries, LateLineSize to LateDiffuseModRate, so 37 of the
        // 45 are poked on each side. No mapped value is -777, so a poke that survived cannot pass
        // for a real one.
        for (ReverbChannel* ch : {&box->leftChannel, &box->rightChannel})
            for (int i = 0; i < ParameterCount; ++i)
                if (i < LateLineSize || i > LateDiffuseModRate)
                    ch->parameters[i] = -777.0;
        Map(All(v)); // checks every cache entry against the scaled mapping
    }
}

TEST_F(Mapping, LinesLowpassIsOnExactlyWhileToneIsAboveOne)
{
    struct Case {
        float tone;
        float shelf;   // EqHighShelfEnabled
        float lowpass; // EqLowpassEnabled
        float cutoff;  // EqCutoff
    };
    // The next float above 1, 1 + 2^-23. It proves that the switch sits exactly at 1: the lowpass
    // is already on here, with the cutoff just 2^-23 below fully open.
    const float above1 = std::nextafter(1.0f, 2.0f);
    // Above 1 the cutoff entry is 1 - (tone - 1), so tone 1.5 gives 0.5 and tone 2 gives 0. In no
    // row are the shelf and the lowpass on together.
    const Case cases[] = {
        {0.0f, 1, 0, 1},
        {0.5f, 1, 0, 1},
        {std::nextafter(1.0f, 0.0f), 1, 0, 1},
        {1.0f, 0, 0, 1}, // neither shelf nor lowpass
        {above1, 0, 1, 1.0f - (above1 - 1.0f)},
        {1.5f, 0, 1, 0.5f},
        {2.0f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const Entries e = Map(1, c.tone, 1, 1, 1);
        EXPECT_EQ(e[EqHighShelfEnabled], c.shelf) << "tone " << c.tone;
        EXPECT_EQ(e[EqLowpassEnabled], c.lowpass) << "tone " << c.tone;
        EXPECT_EQ(e[EqCutoff], c.cutoff) << "tone " << c.tone;
        // The flags are read from the lines themselves, because a correct cached parameter does
        // not show that the lines took it over. Each line must agree with the table.
        for (const DelayLine& l : box->leftChannel.lines) {
            EXPECT_EQ(l.lowPassEnabled, c.lowpass != 0) << "tone " << c.tone;
            EXPECT_EQ(l.highShelfEnabled, c.shelf != 0) << "tone " << c.tone;
        }
    }
}

TEST_F(Mapping, ToneBelowOneRaisesTheInputHighpass)
{
    struct Case {
        float tone;
        float entry;
        double hz;
    };
    // Tone 2 expects the same as tone 1: the highpass moves only in the lower half of the
    // control's range.
    const Case cases[] = {{0.0f, 0.55f, 255}, {1.0f, 0.3f, 105}, {2.0f, 0.3f, 105}};
    for (const Case& c : cases) {
        const Entries e = Map(1, c.tone, 1, 1, 1);
        EXPECT_EQ(e[InputHighpassFreq], c.entry) << c.tone;
        // The same setting is followed through three stages: the normalized entry exactly, then
        // the scaled frequency and the filter's own cutoff to within 1 Hz.
        EXPECT_NEAR(ScaleParam(e[InputHighpassFreq], InputHighpassFreq), c.hz, 1.0) << c.tone;
        EXPECT_NEAR(box->leftChannel.highPass.cutoff, c.hz, 1.0) << c.tone;
    }
}

TEST_F(Mapping, InputMixIsNeverWritten)
{
    for (float v : {0.0f, 0.4f, 1.0f, 1.6f, 2.0f}) {
        // Tone and mix run against the other three, so v = 0.4 gives 0.4, 1.6, 0.4, 0.4, 1.6. The
        // entry must stay 0 for combinations, not only with all controls equal.
        Map(v, 2.0f - v, v, v, 2.0f - v);
        EXPECT_EQ(MapOnly(Controls{v, 2.0f - v, v, v, 2.0f - v})[InputMix], 0.0) << v;
        for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
            EXPECT_EQ(ch->parameters[InputMix], 0.0) << v;
            EXPECT_EQ(ch->inputMix, 0.0f) << v;
        }
    }
}

TEST_F(Mapping, DensitySetsTapsAndStages)
{
    struct Case {
        float density;
        int taps, earlyStages, lateStages;
    };
    // The counts fit 1 + 255e taps, 1 + 11e early stages and 1 + 7e late stages for an entry e,
    // cut to whole numbers. At density 1 the entries are 0.2, 0.5 and 0.5, giving 52 taps, 6.5 cut
    // to 6 and 4.5 cut to 4.
    const Case cases[] = {{0, 1, 1, 1}, {1, 52, 6, 4}, {2, 103, 12, 8}};
    for (const Case& c : cases) {
        const Entries e = Map(1, 1, 1, c.density, 1);
        // 52 taps lie right at a step: an entry slightly under 0.2 would be cut to 51. Hence the
        // exact check on the entry as well.
        if (c.density == 1) {
            EXPECT_EQ(e[TapCount], 0.2f);
        }
        for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
            EXPECT_EQ(ch->multitap.tapCount, c.taps) << c.density;
            EXPECT_EQ(ch->earlyDiffuser.stageCount, c.earlyStages) << c.density;
            for (const DelayLine& l : ch->lines)
                EXPECT_EQ(l.diffuser.stageCount, c.lateStages) << c.density;
        }
    }
}

TEST_F(Mapping, ConstantEntriesGiveOneFixedConfiguration)
{
    // One setting is enough here: the table test already shows these entries to be equal at 0, 1
    // and 2. This test looks at what the channels make of them.
    Map(All(1));
    for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
        EXPECT_TRUE(ch->highPassEnabled);
        EXPECT_TRUE(ch->lowPassEnabled);
        EXPECT_NEAR(ch->lowPass.cutoff, 2100.0f, 10.0f);
        EXPECT_TRUE(ch->multitapEnabled);
        EXPECT_EQ(ch->multitap.tapDecay, 1.0f);
        // 0.98 of a second at 48 kHz is 47040 samples; the tolerance of 48 samples is one
        // millisecond.
        EXPECT_NEAR(ch->multitap.tapLength, 0.980f * 48000.0f, 48.0f);
        EXPECT_EQ(ch->preDelay.delaySamples, 0);
        EXPECT_TRUE(ch->earlyDiffuseEnabled);
        EXPECT_EQ(ch->lineCount, 12);
        EXPECT_EQ(ch->crossSeed, 0.5f);
        EXPECT_EQ(ch->multitap.seed, 329);
        for (const DelayLine& l : ch->lines) {
            EXPECT_TRUE(l.lateStageTap);
            EXPECT_TRUE(l.diffuserEnabled);
            EXPECT_FALSE(l.lowShelfEnabled);
            // The low shelf is off, but its entries are applied all the same, so its frequency and
            // gain still have definite values.
            EXPECT_NEAR(l.lowShelf.frequency, 202.0f, 1.0f);
            EXPECT_EQ(l.lowShelf.gainDb, -10.0f);
            for (const ModulatedAllpass& a : l.diffuser.allpasses)
                EXPECT_TRUE(a.interpolationEnabled);
        }
    }
}

TEST_F(Mapping, OutOfRangeControlsMapLikeTheNearestEndAndNaNLikeTheDefault)
{
    struct Case {
        float raw;
        float equivalent;
    };
    const Case cases[] = {{-1.0f, 0.0f}, {-kInf, 0.0f},  {2.5f, 2.0f}, {kInf, 2.0f},
                          {1e30f, 2.0f}, {-1e30f, 0.0f}, {kNaN, 1.0f}};
    float Controls::*const members[] = {&Controls::size, &Controls::tone, &Controls::decay,
                                        &Controls::density, &Controls::mix};
    for (int control = 0; control < 5; ++control) {
        for (const Case& c : cases) {
            // The other controls sit at 0.6, away from the defaults and the ends, so a stray value
            // that reset them to either would show.
            Controls k = All(0.6f);
            k.*members[control] = c.equivalent;
            // The in-range equivalent is mapped first and serves as the reference for the raw
            // value in the same control.
            const Entries expected = Map(k);
            k.*members[control] = c.raw;
            const Entries e = Map(k);
            EXPECT_TRUE(Differences(e, expected).empty()) << "control " << control << " at " << c.raw;
            // Only the mapping sees the clamped value. The comparison is by bytes because a kept
            // NaN would never equal itself.
            EXPECT_EQ(std::memcmp(&(box->applied.*members[control]), &c.raw, sizeof(float)), 0)
                << "control " << control << ": the raw value is kept as last applied";
            for (double v : e)
                EXPECT_TRUE(std::isfinite(v)) << "control " << control << " at " << c.raw;
        }
    }
}

} // namespace
