// The window's measurements on responses whose decay is known, and the
// render thread's hand-over.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "decay_analysis.h"
#include "knob_text.h"
#include "render_worker.h"

using namespace VelmoraUi;

namespace {

constexpr int kRate = 48000;

// Noise under an exponential envelope falling 60 dB in t60 seconds.
std::vector<double> ExponentialNoise(double t60, double seconds)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise;
    std::vector<double> h(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = noise(random) * std::pow(10.0, -3.0 * static_cast<double>(i) / kRate / t60);
    return h;
}

TEST(DecayAnalysis, MeasuresKnownDecays)
{
    for (double t60 : {0.3, 1.5, 6.0}) {
        SCOPED_TRACE(t60);
        const std::vector<double> h = ExponentialNoise(t60, t60 * 1.5);
        const std::vector<double> edc = DecayCurve(h);
        const DecayFit t30 = FitDecay(edc, kRate, -5.0, -35.0, h);
        const DecayFit edt = FitDecay(edc, kRate, 0.0, -10.0, h);
        ASSERT_TRUE(t30.valid);
        ASSERT_TRUE(edt.valid);
        EXPECT_NEAR(t30.seconds, t60, 0.02 * t60);
        EXPECT_NEAR(edt.seconds, t60, 0.05 * t60);
    }
}

TEST(DecayAnalysis, DistrustsResponsesCutWhileRinging)
{
    // 4 s of decay cut at 2.5 s: the curve reaches -35 dB only because the
    // integral runs out at the cut.
    const std::vector<double> cut = ExponentialNoise(4.0, 2.5);
    EXPECT_FALSE(FitDecay(DecayCurve(cut), kRate, -5.0, -35.0, cut).valid);
    // Too short to fall 35 dB at all.
    const std::vector<double> shortCut = ExponentialNoise(4.0, 1.0);
    EXPECT_FALSE(FitDecay(DecayCurve(shortCut), kRate, -5.0, -35.0, shortCut).valid);
    // Nothing at all.
    const std::vector<double> silence(kRate, 0.0);
    EXPECT_FALSE(FitDecay(DecayCurve(silence), kRate, -5.0, -35.0, silence).valid);
    EXPECT_FALSE(FitDecay({}, kRate, -5.0, -35.0, {}).valid);
}

TEST(DecayAnalysis, LevelsFollowMixWithoutARender)
{
    // Early and late parts as rendered at Mix 2: one unit sample each.
    ImpulseResponse ir;
    ir.rate = kRate;
    Velmora::Controls wet;
    wet.mix = 2.0f;
    double dry;
    OutputGainsDb(wet, dry, ir.earlyDb2, ir.lateDb2);
    for (int side = 0; side < 2; ++side) {
        ir.early[side] = {1.0f, 0.0f};
        ir.late[side] = {0.0f, 1.0f};
    }
    DecayAnalysis a;
    AnalyseLevels(ir, wet, a);
    EXPECT_NEAR(a.side[0].wetDb, 10.0 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(a.side[0].earlyLateDb, 0.0, 1e-9);
    // Dry only: nothing of the reverb, and no balance to speak of.
    Velmora::Controls dryOnly;
    dryOnly.mix = 0.0f;
    AnalyseLevels(ir, dryOnly, a);
    EXPECT_LE(a.side[1].wetDb, -300.0);
    EXPECT_TRUE(std::isnan(a.side[1].earlyLateDb));
    EXPECT_NEAR(a.dryDb, 0.0, 1e-9);
}

TEST(KnobText, SaysWhatTheSettingMeans)
{
    struct Case {
        Knob knob;
        float value;
        const char* meaning;
        const char* meaning2;
    };
    const Case cases[] = {
        {KnobSize, 0.0f, "very small", ""},
        {KnobSize, 1.0f, "medium", ""},
        {KnobSize, 2.0f, "very large", ""},
        {KnobTone, 0.5f, "thinner", ""},
        {KnobTone, 1.0f, "neutral", ""},
        {KnobTone, 1.5f, "darker", ""},
        {KnobDensity, 1.0f, "52 reflections", ""},
        {KnobDensity, 2.0f, "103 reflections", ""},
        {KnobMix, 0.0f, "dry 0.0 dB", "wet off"},
        // Out of range reads as the end of the range.
        {KnobMix, 9.0f, "dry off", "wet \xe2\x80\xa6"},
    };
    for (const Case& c : cases) {
        Velmora::Controls controls;
        SetControl(controls, c.knob, c.value);
        const KnobText t = DescribeKnob(c.knob, controls, nullptr);
        EXPECT_EQ(t.meaning, c.meaning) << c.knob << " at " << c.value;
        EXPECT_EQ(t.meaning2, c.meaning2) << c.knob << " at " << c.value;
    }
    EXPECT_EQ(DescribeKnob(KnobTone, Velmora::Controls(), nullptr).value, "1.00");
}

TEST(RenderWorker, DeliversTheNewestSettingAndStopsPromptly)
{
    RenderWorker worker(kRate);
    Velmora::Controls c;
    c.decay = 0.3f;
    worker.Request(c);
    c.decay = 0.4f;
    worker.Request(c);
    std::shared_ptr<const DecayAnalysis> a;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        if (auto next = worker.Take())
            a = next;
        if (a && a->controls.decay == 0.4f)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a->controls.decay, 0.4f);
    EXPECT_TRUE(a->side[0].t30.valid && a->side[1].t30.valid);
    // Taken once only.
    EXPECT_FALSE(worker.Take());
    // A render under way when the worker goes is cancelled, not finished:
    // the destructor returns (and joins) with a long render just started.
    c.decay = 2.0f;
    worker.Request(c);
}

TEST(RenderWorker, RendersAtMostFourTimesASecondWhileAKnobMoves)
{
    RenderWorker worker(kRate);
    Velmora::Controls c;
    const auto start = std::chrono::steady_clock::now();
    // A knob swept for a while, a new value every 10 ms.
    for (int i = 0; i < 150; ++i) {
        c.decay = 0.01f * static_cast<float>(i % 100);
        worker.Request(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // However fast the machine, renders start no closer than 250 ms apart.
    EXPECT_LE(worker.Renders(), static_cast<unsigned>(seconds / 0.25) + 1);
    EXPECT_GE(worker.Renders(), 1u);
    // Once the last setting is shown, Mix alone re-weights that render
    // instead of starting another.
    auto waitFor = [&](float decay, float mix) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < end) {
            auto a = worker.Take();
            if (a && a->controls.decay == decay && a->controls.mix == mix)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(waitFor(c.decay, c.mix));
    const unsigned renders = worker.Renders();
    c.mix = 0.3f;
    worker.Request(c);
    ASSERT_TRUE(waitFor(c.decay, 0.3f));
    EXPECT_EQ(worker.Renders(), renders);
}

} // namespace
