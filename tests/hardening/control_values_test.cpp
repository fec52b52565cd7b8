// Control values outside the declared 0..2: no crash, finite output, and the
// same sound as the nearest end of the range (NaN as the default, 1, up to
// the re-application it causes on every run).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

using Values = std::array<float, 5>; // size, tone, decay, density, mix

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Starts with the values (so activate applies them), moves every control to
// 1 for a block, then back to the values for a burst and its tail: covers the
// mapping at activation and the change detection in both directions.
Stereo Session(const Values& v)
{
    auto inst = Plugin::Create(48000.0);
    const auto set = [&](const Values& to) {
        for (int i = 0; i < 5; ++i)
            inst->controls[kControlPorts[i]] = to[i];
    };
    set(v);
    inst->Activate(); // again, now with the values in place
    Stereo out = inst->Process(NoiseBurst(4096, 21), 512);
    set({1, 1, 1, 1, 1});
    out.Append(inst->Process(NoiseBurst(2048, 22), 512));
    set(v);
    out.Append(inst->Process(NoiseBurst(4096, 23), 512));
    out.Append(inst->Silence(8192, 512));
    return out;
}

const Stereo& Reference(const Values& v)
{
    static std::map<Values, Stereo> cache;
    auto it = cache.find(v);
    if (it == cache.end())
        it = cache.emplace(v, Session(v)).first;
    return it->second;
}

struct Case {
    std::string name;
    Values given;
    Values expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> AllCases()
{
    struct Odd {
        const char* name;
        float value;
        float nearest;
    };
    const Odd odd[] = {
        {"NaN", kNaN, 1.0f},
        {"negative_NaN", -kNaN, 1.0f},
        {"inf", kInf, 2.0f},
        {"minus_inf", -kInf, 0.0f},
        {"minus_one", -1.0f, 0.0f},
        {"1e30", 1e30f, 2.0f},
        {"just_above_2", std::nextafter(2.0f, 3.0f), 2.0f},
    };
    const char* names[5] = {"size", "tone", "decay", "density", "mix"};
    std::vector<Case> cases;
    for (int c = 0; c < 5; ++c)
        for (const Odd& o : odd) {
            Case k{std::string(names[c]) + "_" + o.name, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
            k.given[c] = o.value;
            k.expected[c] = o.nearest;
            cases.push_back(k);
        }
    cases.push_back({"all_NaN", {kNaN, kNaN, kNaN, kNaN, kNaN}, {1, 1, 1, 1, 1}});
    cases.push_back({"all_inf", {kInf, kInf, kInf, kInf, kInf}, {2, 2, 2, 2, 2}});
    cases.push_back({"all_minus_inf", {-kInf, -kInf, -kInf, -kInf, -kInf}, {0, 0, 0, 0, 0}});
    cases.push_back({"mixed", {1e30f, -kInf, kInf, -1.0f, std::nextafter(2.0f, 3.0f)}, {2, 0, 2, 0, 2}});
    return cases;
}

class ControlValues : public testing::TestWithParam<Case> {};

// A NaN never equals the value last applied, so a NaN control re-applies the
// mapping on every run; each application re-zeroes the input filters and
// re-derives the modulation, so the sound is the default's up to a small
// difference rather than to the bit.
bool ReappliesEveryRun(const Values& v)
{
    for (float x : v) {
        if (std::isnan(x))
            return true;
    }
    return false;
}

TEST_P(ControlValues, ActLikeTheNearestEnd)
{
    const Stereo out = Session(GetParam().given);
    ASSERT_TRUE(AllFinite(out));
    const Stereo& expected = Reference(GetParam().expected);
    if (ReappliesEveryRun(GetParam().given)) {
        EXPECT_LT(DifferenceDb(out, expected), -35.0) << "relative to the output";
        return;
    }
    EXPECT_TRUE(BitIdentical(out, expected))
        << "first difference at frame " << FirstDifference(out, expected) << ", difference at "
        << DifferenceDb(out, expected) << " dB relative to the output";
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, ControlValues, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// A host that connects no control at all gets the defaults.
TEST(ControlValuesUnconnected, ReadAsTheDefaults)
{
    const Stereo in = NoiseBurst(4096, 21);
    Stereo out;
    {
        Plugin unconnected(48000.0, {}, kSeedRand | kActivate);
        ASSERT_TRUE(unconnected.ok());
        out = unconnected.Process(in, 512);
    }

    auto connected = Plugin::Create(48000.0);
    const Stereo expected = connected->Process(in, 512);
    EXPECT_TRUE(BitIdentical(out, expected))
        << "first difference at frame " << FirstDifference(out, expected);
}

} // namespace
