// The window's measurements on responses whose decay is known, and the
// render thread's hand-over.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "decay_analysis.h"
#include "knob_text.h"
#include "render_worker.h"
#include "studio_ports.h"

using namespace VelmoraUi;

namespace {

constexpr int kRate = 48000;

bool WaitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
    EXPECT_FALSE(FitDecay({}, kRate, -5.0, -35.0, std::vector<double>()).valid);
}

TEST(DecayAnalysis, LevelsFollowMixWithoutARender)
{
    // Early and late parts as rendered, at 0 dB: one unit sample each.
    ImpulseResponse ir;
    ir.rate = kRate;
    for (int side = 0; side < 2; ++side) {
        ir.early[side] = {1.0f, 0.0f};
        ir.late[side] = {0.0f, 1.0f};
    }
    Velmora::Controls wet;
    wet.mix = 2.0f;
    const RenderSetting s = SettingOfControls(wet);
    DecayAnalysis a;
    AnalyseLevels(ir, s, a);
    const double e = OutputGain(s.earlyDb), l = OutputGain(s.lateDb);
    EXPECT_NEAR(a.side[0].wetDb, 10.0 * std::log10(e * e + l * l), 1e-9);
    EXPECT_NEAR(a.side[0].earlyLateDb, 20.0 * std::log10(e / l), 1e-9);
    EXPECT_LE(a.dryDb, -30.0);
    // Dry only: nothing of the reverb, and no balance to speak of.
    Velmora::Controls dryOnly;
    dryOnly.mix = 0.0f;
    AnalyseLevels(ir, SettingOfControls(dryOnly), a);
    EXPECT_LE(a.side[1].wetDb, -300.0);
    EXPECT_TRUE(std::isnan(a.side[1].earlyLateDb));
    EXPECT_NEAR(a.dryDb, 0.0, 1e-9);
    // A gain after the engine moves both, not their difference.
    RenderSetting louder = s;
    louder.postGainDb = 6.0;
    DecayAnalysis b;
    AnalyseLevels(ir, s, a);
    AnalyseLevels(ir, louder, b);
    EXPECT_NEAR(b.side[0].wetDb - a.side[0].wetDb, 6.0, 1e-9);
}

TEST(DecayAnalysis, RiseAndCorrelationTellSurgesAndMono)
{
    // A smooth decay, the same on both sides, and one that swells back.
    ImpulseResponse ir;
    ir.rate = kRate;
    const std::vector<double> smooth = ExponentialNoise(1.0, 2.0);
    for (int side = 0; side < 2; ++side) {
        ir.late[side].assign(smooth.begin(), smooth.end());
        ir.early[side].assign(smooth.size(), 0.0f);
    }
    RenderSetting s;
    DecayAnalysis a;
    AnalyseDecay(ir, s, a);
    EXPECT_GT(a.correlation, 0.999);
    EXPECT_LT(a.riseDb, 3.0);
    // From 0.1 s on, every other sample of the right side turns round (as
    // good as other noise), and from 1 s both swell by 12 dB.
    for (size_t i = kRate / 10; i < smooth.size(); ++i) {
        if (i % 2)
            ir.late[1][i] = -ir.late[1][i];
        const float swell = i >= kRate ? 4.0f : 1.0f;
        ir.late[0][i] *= swell;
        ir.late[1][i] *= swell;
    }
    AnalyseDecay(ir, s, a);
    EXPECT_LT(a.correlation, 0.5);
    EXPECT_NEAR(a.riseDb, 12.0 - 0.05 * 60.0, 2.5);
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
        {KnobSize, 1.0f, "L/R corr. \xe2\x80\xa6", ""},
        // Tone leaves 1 with the shelf at its deepest at once.
        {KnobTone, 0.995f,
         "late shelf \xe2\x88\x92"
         "20 dB",
         "above 409 Hz"},
        {KnobTone, 0.5f,
         "late shelf \xe2\x88\x92"
         "16 dB",
         "above 1.7 kHz"},
        {KnobTone, 1.0f, "neutral", ""},
        {KnobTone, 1.5f, "late lowpass", "4.3 kHz"},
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

// Waits for an analysis of `setting`, at most two minutes.
std::shared_ptr<const DecayAnalysis> WaitFor(RenderWorker& worker, const RenderSetting& setting)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        auto a = worker.Take();
        if (a && SameSetting(a->setting, setting))
            return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

Velmora::Controls WithDecay(float decay)
{
    Velmora::Controls c;
    c.decay = decay;
    return c;
}

TEST(RenderWorker, DeliversTheNewestSettingAndStopsPromptly)
{
    RenderWorker worker(kRate);
    worker.Request(SettingOfControls(WithDecay(0.3f)));
    const RenderSetting newest = SettingOfControls(WithDecay(0.4f));
    worker.Request(newest);
    std::shared_ptr<const DecayAnalysis> a = WaitFor(worker, newest);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->side[0].t30.valid && a->side[1].t30.valid);
    // Taken once only.
    EXPECT_FALSE(worker.Take());
    // A render under way when the worker goes is cancelled, not finished:
    // the destructor returns (and joins) with a long render just started.
    worker.Request(SettingOfControls(WithDecay(2.0f)));
}

TEST(RenderWorker, ANewerSettingCancelsTheRenderUnderWay)
{
    RenderWorker worker(kRate);
    // A long render (a Decay-2 tail runs to the 30 s cap), superseded as
    // soon as it has started.
    worker.Request(SettingOfControls(WithDecay(2.0f)));
    ASSERT_TRUE(WaitUntil([&] { return worker.Renders() == 1; }));
    const RenderSetting newest = SettingOfControls(WithDecay(0.5f));
    worker.Request(newest);
    ASSERT_TRUE(WaitFor(worker, newest));
    EXPECT_EQ(worker.Cancelled(), 1u);
    EXPECT_EQ(worker.Renders(), 2u);
    EXPECT_EQ(worker.Completed(), 1u);

    // Mix alone re-weights the render shown instead of starting another.
    Velmora::Controls c = WithDecay(0.5f);
    c.mix = 0.3f;
    worker.Request(SettingOfControls(c));
    ASSERT_TRUE(WaitFor(worker, SettingOfControls(c)));
    EXPECT_EQ(worker.Renders(), 2u);

    // Studio's renders likewise: a 30 s tail given up for a short one, and
    // its levels re-weighting the render shown.
    Velmora::StudioControls studio;
    studio.v[StudioPorts::Decay - StudioPorts::kFirstControl] = 30.0f;
    worker.Request(SettingOfStudio(studio));
    ASSERT_TRUE(WaitUntil([&] { return worker.Renders() == 3; }));
    studio.v[StudioPorts::Decay - StudioPorts::kFirstControl] = 0.5f;
    worker.Request(SettingOfStudio(studio));
    ASSERT_TRUE(WaitFor(worker, SettingOfStudio(studio)));
    EXPECT_EQ(worker.Cancelled(), 2u);
    EXPECT_EQ(worker.Renders(), 4u);
    studio.v[StudioPorts::Late - StudioPorts::kFirstControl] = -20.0f;
    worker.Request(SettingOfStudio(studio));
    ASSERT_TRUE(WaitFor(worker, SettingOfStudio(studio)));
    EXPECT_EQ(worker.Renders(), 4u);
}

TEST(RenderWorker, TheSameSettingGivesTheSameFiguresEveryTime)
{
    // Two windows, and one that renders something else in between: every
    // render starts from the same state.
    Velmora::Controls darkCathedral;
    darkCathedral.tone = 1.5f;
    darkCathedral.decay = 1.8f;
    darkCathedral.density = 2.0f;
    for (const Velmora::Controls& c : {Velmora::Controls(), darkCathedral}) {
        const RenderSetting setting = SettingOfControls(c);
        RenderWorker first(kRate), second(kRate);
        first.Request(setting);
        second.Request(SettingOfControls(WithDecay(0.2f)));
        ASSERT_TRUE(WaitFor(second, SettingOfControls(WithDecay(0.2f))));
        second.Request(setting);
        auto a = WaitFor(first, setting), b = WaitFor(second, setting);
        ASSERT_TRUE(a && b);
        for (int side = 0; side < 2; ++side) {
            EXPECT_TRUE(a->side[side].t30.valid);
            EXPECT_EQ(a->side[side].t30.seconds, b->side[side].t30.seconds);
            EXPECT_EQ(a->side[side].edt.seconds, b->side[side].edt.seconds);
            EXPECT_EQ(a->side[side].curveDb, b->side[side].curveDb);
        }
        EXPECT_EQ(a->riseDb, b->riseDb);
    }
}

TEST(RenderWorker, RendersLeaveTheProcessRandAlone)
{
    std::srand(42);
    const int first = std::rand();
    std::srand(42);
    {
        RenderWorker worker(kRate);
        const RenderSetting setting = SettingOfControls(Velmora::Controls());
        worker.Request(setting);
        ASSERT_TRUE(WaitFor(worker, setting));
    }
    EXPECT_EQ(std::rand(), first);
}

TEST(RenderWorker, ARenderStaysWithinItsMemoryBudgetAtAnyRate)
{
    // A tail that rings past 30 s, at the highest rate a host may run.
    Velmora::Controls ringing = WithDecay(2.0f);
    ringing.size = 0.25f;
    IrRenderer renderer(384000);
    ImpulseResponse ir;
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(renderer.Render(SettingOfControls(ringing), ir, cancel));
    EXPECT_TRUE(ir.capped);
    EXPECT_LT(ir.capS, 30.0);
    size_t bytes = 0;
    for (int side = 0; side < 2; ++side)
        bytes += (ir.early[side].capacity() + ir.late[side].capacity()) * sizeof(float);
    // The response's share of the budget (the analysis takes the rest).
    EXPECT_LE(bytes, IrRenderer::kMaxBytes / IrRenderer::kBytesPerFrame * 16 + 4 * Velmora::kMaxBlock * 4);
    DecayAnalysis a;
    AnalyseDecay(ir, SettingOfControls(ringing), a);
    EXPECT_TRUE(a.capped);
}

size_t VirtualBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) * 1024; // kB
    return 0;
}

// Forks children with little address space left. Run in a process of its
// own (as CTest runs each test): memory earlier tests left reserved would
// give the children room the limit does not see.
TEST(RenderWorker, RunningOutOfMemoryShowsAFailureAndTheProcessCarriesOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer runtimes reserve terabytes of address space and die when it runs out";
#endif
    // Child exit codes.
    constexpr int kFailed = 10, kWorked = 11, kNoLimit = 12, kNoWorker = 13;
    int failed = 0;
    for (size_t headroomMiB : {8, 24, 56, 96}) {
        SCOPED_TRACE(headroomMiB);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const size_t used = VirtualBytes();
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = used + (headroomMiB << 20);
            if (used == 0 || setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(kNoLimit);
            Velmora::Controls ringing = WithDecay(2.0f);
            ringing.size = 0.25f;
            try {
                RenderWorker worker(kRate);
                worker.Request(SettingOfControls(ringing));
                const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                while (std::chrono::steady_clock::now() < end) {
                    if (worker.Take())
                        _exit(kWorked);
                    if (worker.Failed()) {
                        // And the next, smaller setting is tried afresh.
                        worker.Request(SettingOfControls(WithDecay(0.5f)));
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        _exit(kFailed);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } catch (...) {
                _exit(kNoWorker); // the thread itself could not start
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child crashed (signal " << WTERMSIG(status) << ")";
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == kFailed || code == kWorked || code == kNoWorker) << "exit " << code;
        failed += code == kFailed ? 1 : 0;
    }
    EXPECT_GE(failed, 1) << "no headroom made a render fail";
}

} // namespace
