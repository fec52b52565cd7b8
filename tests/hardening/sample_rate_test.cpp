// Every sample rate a host may ask for: instantiate either refuses it or
// returns an instance that survives the heaviest settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

struct RateCase {
    double rate;
    bool mustRefuse; // nonsense no host means
    const char* name;
};

const RateCase kRates[] = {
    {8000, false, "8000"},
    {22050, false, "22050"},
    {44100, false, "44100"},
    {48000, false, "48000"},
    {88200, false, "88200"},
    {96000, false, "96000"},
    {176400, false, "176400"},
    {192000, false, "192000"},
    {352800, false, "352800"},
    {384000, false, "384000"},
    {768000, false, "768000"},
    {1, false, "one"},
    {1e9, false, "1e9"},
    {0, true, "zero"},
    {-48000, true, "minus48000"},
    {std::numeric_limits<double>::quiet_NaN(), true, "nan"},
    {std::numeric_limits<double>::infinity(), true, "inf"},
    {-std::numeric_limits<double>::infinity(), true, "minusinf"},
};

struct Param {
    RateCase rate;
    float tone;
};

void PrintTo(const Param& p, std::ostream* os) { *os << p.rate.rate << " Hz, Tone " << p.tone; }

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(info.param.rate.name) + (info.param.tone == 0.0f ? "_tone0" : "_tone2");
}

std::vector<Param> AllParams()
{
    std::vector<Param> out;
    for (const RateCase& r : kRates)
        for (float tone : {0.0f, 2.0f})
            out.push_back({r, tone});
    return out;
}

class SampleRate : public testing::TestWithParam<Param> {};

// A quarter second of full-scale noise, then silence: the tail must stay
// finite and die away. The heaviest settings ring for about ten seconds and
// their tail peaks around one second after the burst (the longest delays),
// so the check compares the last quarter second with the loudest one.
TEST_P(SampleRate, RefusesOrRunsHeaviestSettings)
{
    const RateCase& rc = GetParam().rate;
    auto inst = Plugin::Create(rc.rate, Heaviest(GetParam().tone));
    if (!inst) {
        SUCCEED() << "instantiate refused " << rc.rate << " Hz";
        return;
    }
    ASSERT_FALSE(rc.mustRefuse) << "instantiate accepted a nonsense rate " << rc.rate;
    ASSERT_TRUE(std::isfinite(rc.rate) && rc.rate > 0.0);

    const bool light = LightRun();
    const size_t window = static_cast<size_t>(rc.rate * 0.25);
    const size_t silence = (light ? 3 : 7) * window;

    const Stereo burst = inst->Process(NoiseBurst(window));
    const Stereo tail = inst->Silence(silence);
    ASSERT_TRUE(AllFinite(burst));
    ASSERT_TRUE(AllFinite(tail));

    double loudest = 0.0;
    for (size_t b = 0; b + window <= tail.frames(); b += window)
        loudest = std::max(loudest, Rms(tail, b, b + window));
    const double last = Rms(tail, tail.frames() - window, tail.frames());
    EXPECT_GT(loudest, 1e-4) << "no reverb tail at all";
    EXPECT_LT(Peak(tail), 2.0) << "the tail grew past the burst";
    if (!light) {
        EXPECT_LT(last, 0.6 * loudest) << "the tail does not decay";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleRate, testing::ValuesIn(AllParams()), ParamName);

} // namespace
