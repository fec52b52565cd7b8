// The mapping of the five controls onto the engine's 45 parameters, driven
// through velmoraBox::setParams.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "parameters.h"
#include "velmora_box.h"

using namespace Velmora;

namespace {

using Entries = std::array<float, ParameterCount>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// One instance shared by every test: building one costs 64 MiB of clearing.
class Mapping : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::srand(1);
        box = new velmoraBox(48000);
        box->connectPort(4, &controls[0]);
        box->connectPort(5, &controls[1]);
        box->connectPort(6, &controls[2]);
        box->connectPort(7, &controls[3]);
        box->connectPort(8, &controls[4]);
        box->activate();
    }
    static void TearDownTestSuite()
    {
        delete box;
        box = nullptr;
    }

    // Controls in port order: Size, Tone, Decay, Density, Mix.
    static Entries Map(float s, float t, float d, float n, float m)
    {
        controls = {s, t, d, n, m};
        box->setParams();
        Entries e;
        for (int i = 0; i < ParameterCount; ++i) {
            e[i] = box->mappedParams[i];
            // Every entry is applied, scaled, to both channels.
            EXPECT_EQ(box->normalizedParams[i], static_cast<double>(box->mappedParams[i])) << i;
            const double scaled = ScaleParam(box->normalizedParams[i], i);
            EXPECT_TRUE(SameValue(box->leftChannel.parameters[i], scaled)) << "left " << i;
            EXPECT_TRUE(SameValue(box->rightChannel.parameters[i], scaled)) << "right " << i;
        }
        return e;
    }
    static Entries Map(float all) { return Map(all, all, all, all, all); }

    static velmoraBox* box;
    static std::array<float, 5> controls;
};

velmoraBox* Mapping::box = nullptr;
std::array<float, 5> Mapping::controls = {1, 1, 1, 1, 1};

std::vector<int> Differences(const Entries& a, const Entries& b)
{
    std::vector<int> d;
    for (int i = 0; i < ParameterCount; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            d.push_back(i);
    return d;
}

TEST_F(Mapping, EntriesWithEveryControlAtZeroOneAndTwo)
{
    const float r1 = std::sqrt(0.5f);  // r and the dry root at Mix 1
    const float same1 = (r1 * 0.75f) * 0.5f;
    // Index order; entry 3 is never written and stays 0.
    const Entries at0 = {1, 1, 1, 0, 0.55f, 0.3f, 1,    0,     0,    1, 0,     1,    0, 0.98f, 1,
                         0, 0.1f, 0, 0, 1,   1, 1, 1,    0,     0,    0,  0.1f,  0, 0,     1,
                         0, 1,    0, 1, 0,   0.4f, 0.5f, 1, 0.5f, 0.375f, 1, 0.33f, 0, 0.5f, 0};
    const Entries at1 = {1,    1,     1,    0,     0.3f, 0.3f, r1,   same1, same1, 1,    0.2f, 1,
                         0,    0.98f, 1,    0.5f,  0.05f, 0.25f, 0.5f, 0.5f,  1,     1,    1,    0.5f,
                         0.5f, 0.25f, 0.05f, 0.25f, 0.375f, 0.5f, 0.5f, 0.5f, 0,     0,    0,    0.4f,
                         0,    1,     0.5f, 0,     1,    0.33f, 0.25f, 0.25f, 1.0f / 3.0f};
    const Entries at2 = {1,    1,     1, 0,    0.3f, 0.3f, 0, 0.25f, 0.5f, 1,    0.4f, 1, 0, 0.98f, 1,
                         1,    0,     0.5f, 1, 0,    1,    1, 1,     1,    1,    0.5f, 0, 0.5f, 0.75f, 0,
                         1,    0,     0, 0,    1,    0.4f, 0, 0,     0.5f, 0,    1,    0.33f, 0.5f, 0,
                         2.0f / 3.0f};
    struct Case {
        float control;
        const Entries* expected;
    };
    for (const Case& c : {Case{0, &at0}, Case{1, &at1}, Case{2, &at2}}) {
        const Entries e = Map(c.control);
        for (int i = 0; i < ParameterCount; ++i)
            EXPECT_EQ(e[i], (*c.expected)[i]) << "controls at " << c.control << ", entry " << i;
    }

    // Mix 0: the dry path at 0 dB, early and late silent.
    Map(0);
    for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
        EXPECT_EQ(ch->dryOut, 1.0f);
        EXPECT_EQ(ch->earlyOut, 0.0f);
        EXPECT_EQ(ch->lateOut, 0.0f);
    }
}

TEST_F(Mapping, EachControlMovesOnlyItsOwnEntries)
{
    struct Case {
        int control;
        std::set<int> entries;
    };
    const Case cases[] = {
        {0, {7, 8, 16, 17, 19, 24, 25, 26, 27, 29, 31, 43}},
        {1, {4, 33, 34, 36, 37, 39}},
        {2, {18, 28, 30}},
        {3, {10, 15, 23, 42, 44}},
        {4, {6, 7, 8}},
    };
    const Entries base = Map(1);
    for (const Case& c : cases) {
        std::set<int> moved;
        for (float v : {0.0f, 0.3f, 1.7f, 2.0f}) {
            std::array<float, 5> k = {1, 1, 1, 1, 1};
            k[c.control] = v;
            for (int i : Differences(base, Map(k[0], k[1], k[2], k[3], k[4]))) {
                EXPECT_TRUE(c.entries.count(i)) << "control " << c.control << " at " << v << " moved entry " << i;
                moved.insert(i);
            }
        }
        EXPECT_EQ(moved, c.entries) << "control " << c.control;
    }
}

TEST_F(Mapping, EveryCallAppliesAllParametersToBothChannels)
{
    // Poke the channels' caches where no other parameter reads them back
    // (the late-line rows 24..31 are read by every line update); each call
    // must overwrite every poke, changed or not.
    for (float v : {1.0f, 1.0f, 0.4f}) {
        for (ReverbChannel* ch : {&box->leftChannel, &box->rightChannel})
            for (int i = 0; i < ParameterCount; ++i)
                if (i < LateLineSize || i > LateDiffuseModRate)
                    ch->parameters[i] = -777.0;
        Map(v);  // checks every cache entry against the scaled mapping
    }
}

TEST_F(Mapping, LinesLowpassIsOnExactlyWhileToneIsAboveOne)
{
    struct Case {
        float tone;
        float shelf;    // entry 33
        float lowpass;  // entry 34
        float cutoff;   // entry 37
    };
    const float above1 = std::nextafter(1.0f, 2.0f);
    const Case cases[] = {
        {0.0f, 1, 0, 1},
        {0.5f, 1, 0, 1},
        {std::nextafter(1.0f, 0.0f), 1, 0, 1},
        {1.0f, 0, 0, 1},  // neither shelf nor lowpass
        {above1, 0, 1, 1.0f - (above1 - 1.0f)},
        {1.5f, 0, 1, 0.5f},
        {2.0f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const Entries e = Map(1, c.tone, 1, 1, 1);
        EXPECT_EQ(e[EqHighShelfEnabled], c.shelf) << "tone " << c.tone;
        EXPECT_EQ(e[EqLowpassEnabled], c.lowpass) << "tone " << c.tone;
        EXPECT_EQ(e[EqCutoff], c.cutoff) << "tone " << c.tone;
        for (const DelayLine& l : box->leftChannel.lines) {
            EXPECT_EQ(l.cutoffEnabled, c.lowpass != 0) << "tone " << c.tone;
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
    const Case cases[] = {{0.0f, 0.55f, 255}, {1.0f, 0.3f, 105}, {2.0f, 0.3f, 105}};
    for (const Case& c : cases) {
        const Entries e = Map(1, c.tone, 1, 1, 1);
        EXPECT_EQ(e[InputHighpassFreq], c.entry) << c.tone;
        EXPECT_NEAR(ScaleParam(e[InputHighpassFreq], InputHighpassFreq), c.hz, 1.0) << c.tone;
        EXPECT_NEAR(box->leftChannel.highPass.cutoff, c.hz, 1.0) << c.tone;
    }
}

TEST_F(Mapping, InputMixIsNeverWritten)
{
    for (float v : {0.0f, 0.4f, 1.0f, 1.6f, 2.0f}) {
        Map(v, 2.0f - v, v, v, 2.0f - v);
        EXPECT_EQ(box->mappedParams[InputMix], 0.0f) << v;
        EXPECT_EQ(box->normalizedParams[InputMix], 0.0) << v;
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
    const Case cases[] = {{0, 1, 1, 1}, {1, 52, 6, 4}, {2, 103, 12, 8}};
    for (const Case& c : cases) {
        const Entries e = Map(1, 1, 1, c.density, 1);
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
    Map(1);
    for (const ReverbChannel* ch : {&box->leftChannel, &box->rightChannel}) {
        EXPECT_TRUE(ch->highPassEnabled);
        EXPECT_TRUE(ch->lowPassEnabled);
        EXPECT_NEAR(ch->lowPass.cutoff, 2100.0f, 10.0f);
        EXPECT_TRUE(ch->multitapEnabled);
        EXPECT_EQ(ch->multitap.tapDecay, 1.0f);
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
    float* last[] = {&box->lastSize, &box->lastTone, &box->lastDecay, &box->lastDensity, &box->lastMix};
    for (int control = 0; control < 5; ++control) {
        for (const Case& c : cases) {
            std::array<float, 5> k = {0.6f, 0.6f, 0.6f, 0.6f, 0.6f};
            k[control] = c.equivalent;
            const Entries expected = Map(k[0], k[1], k[2], k[3], k[4]);
            k[control] = c.raw;
            const Entries e = Map(k[0], k[1], k[2], k[3], k[4]);
            EXPECT_TRUE(Differences(e, expected).empty()) << "control " << control << " at " << c.raw;
            EXPECT_EQ(std::memcmp(last[control], &c.raw, sizeof(float)), 0)
                << "control " << control << ": the raw value is kept as last applied";
            for (float v : e)
                EXPECT_TRUE(std::isfinite(v)) << "control " << control << " at " << c.raw;
        }
    }
}

} // namespace
