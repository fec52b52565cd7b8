// Controls automated on every run: whatever sequence of values a host sends,
// the reverb stays bounded and finite, and Mix 0 stays the dry signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

// Runs in on the instance in runs of `run` frames, setting the control to a
// before every odd run and to b before every even one.
Stereo RunToggled(Plugin& inst, const Stereo& in, uint32_t run, float Controls::*control, float a, float b)
{
    const size_t frames = in.left.size();
    Stereo out(frames);
    bool first = true;
    for (size_t done = 0; done < frames;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, frames - done));
        inst.controls.*control = first ? a : b;
        first = !first;
        inst.Run(in.left.data() + done, in.right.data() + done, out.left.data() + done,
                 out.right.data() + done, n);
        done += n;
    }
    return out;
}

// Mix 0: the output is the input. Compared as values: the sum may turn -0
// into +0.
void ExpectDry(const Stereo& out, const Stereo& in)
{
    for (size_t i = 0; i < in.left.size(); ++i) {
        ASSERT_EQ(out.left[i], in.left[i]) << "frame " << i;
        ASSERT_EQ(out.right[i], in.right[i]) << "frame " << i;
    }
}

struct ToggleCase {
    double rate;
    uint32_t run;    // frames per run()
    float mix;       // 0: the output must be the input
    float toneOther; // Tone alternates between 0 and this
    float decay = 1.0f;
    float size = 1.0f;
    float density = 1.0f;
};

void PrintTo(const ToggleCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, runs of " << c.run << ", Mix " << c.mix << ", Tone 0/" << c.toneOther << ", Decay "
        << c.decay << ", Size " << c.size << ", Density " << c.density;
}

class ToneToggle : public testing::TestWithParam<ToggleCase> {};

// Near half the rate the late lines' high shelf has poles just inside z = -1,
// nearly cancelled by its zeros. Steady it is harmless; rewritten every run
// between two such settings, inside the lines' feedback, it used to grow
// without bound and end in infinities, even at Mix 0 (0 x inf).
TEST_P(ToneToggle, StaysBoundedAndMixZeroStaysDry)
{
    const ToggleCase& c = GetParam();
    auto inst = Plugin::Create(c.rate, Controls{c.size, 0.0f, c.decay, c.density, c.mix});
    ASSERT_TRUE(inst);
    const size_t frames = static_cast<size_t>(c.rate * (LightRun() ? 1.5 : 4.0));
    const Stereo in = NoiseBurst(frames, 7, 0.5f);
    const Stereo out = RunToggled(*inst, in, c.run, &Controls::tone, 0.0f, c.toneOther);
    ASSERT_TRUE(AllFinite(out));
    if (c.mix == 0.0f) {
        ExpectDry(out, in);
    } else {
        // Held still, these settings peak near 0.25-0.3 on this input;
        // toggled, at most 0.35 was measured.
        EXPECT_LE(Peak(out), 1.0);
    }
    // And silence afterwards dies away instead of running on.
    inst->controls.tone = 0.0f;
    const Stereo tail = inst->Silence(static_cast<size_t>(c.rate * 2.0), c.run);
    ASSERT_TRUE(AllFinite(tail));
    EXPECT_LE(Peak(tail), 1.0);
}

std::vector<ToggleCase> ToggleCases()
{
    std::vector<ToggleCase> cases;
    for (double rate : {8000.0, 8640.0, 9000.0})
        for (uint32_t run : {1u, 8u, 64u})
            cases.push_back({rate, run, 1.0f, 0.5f});
    // Other partners of Tone 0, a longer run, and the dry-only mix.
    cases.push_back({8000.0, 256, 1.0f, 0.82f});
    cases.push_back({8000.0, 64, 1.0f, 0.95f});
    cases.push_back({8000.0, 64, 0.0f, 0.5f});
    cases.push_back({9000.0, 1, 0.0f, 0.5f});
    // Long decays, where the lines' feedback nears 1 and their guard allows
    // a large state: a toggled shelf must not be what grows, near half the
    // rate or far from it, with big jumps or small ones. Before the shelves
    // restarted on a jump these reached 10 to 36 times the input's peak.
    for (double rate : {8000.0, 8465.0, 9000.0, 9400.0, 11025.0, 12000.0})
        for (uint32_t run : {1u, 77u})
            cases.push_back({rate, run, 1.0f, 0.5f, 2.0f});
    for (uint32_t run : {1u, 8u, 64u})
        for (float other : {0.1f, 0.95f})
            for (float size : {0.0f, 0.035f})
                cases.push_back({44100.0, run, 1.0f, other, 2.0f, size});
    cases.push_back({16000.0, 64, 1.0f, 0.5f, 2.0f, 0.0f});
    cases.push_back({96000.0, 64, 1.0f, 0.95f, 2.0f, 0.0f});
    cases.push_back({8000.0, 77, 1.0f, 0.5f, 2.0f, 0.035f, 2.0f});
    cases.push_back({8000.0, 64, 2.0f, 0.82f, 2.0f, 0.035f, 2.0f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LowRates, ToneToggle, testing::ValuesIn(ToggleCases()),
                         [](const testing::TestParamInfo<ToggleCase>& i) {
                             const ToggleCase& c = i.param;
                             return std::to_string(static_cast<int>(c.rate)) + "Hz_run"
                                    + std::to_string(c.run) + "_mix" + std::to_string(static_cast<int>(c.mix))
                                    + "_tone" + std::to_string(static_cast<int>(c.toneOther * 100)) + "_decay"
                                    + std::to_string(static_cast<int>(c.decay * 100)) + "_size"
                                    + std::to_string(static_cast<int>(c.size * 1000)) + "_density"
                                    + std::to_string(static_cast<int>(c.density * 100));
                         });

struct MoveCase {
    double rate;
    uint32_t run; // frames per run()
    float high;   // the control alternates between high and low
    float low;
    float size;
    float mix = 1.0f;
    float Controls::*control = &Controls::decay; // others run at Decay 2
};

const char* ControlName(float Controls::*control)
{
    return control == &Controls::decay ? "Decay" : (control == &Controls::density ? "Density" : "Size");
}

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, runs of " << c.run << ", " << ControlName(c.control) << " " << c.high << "/"
        << c.low << ", Size " << c.size << ", Mix " << c.mix;
}

class ControlToggle : public testing::TestWithParam<MoveCase> {};

// Decay sets the late diffusers' coefficient. A stage's state grows with the
// coefficient while its output hides it, and a lower one lets it out; moved
// back and forth inside the lines' feedback this used to swell the tail to
// 8-58 times the input's peak, whether every 64 runs or every 4096 frames.
// Density moves the line diffusers' stage delays (through their seeds): a
// delay that grows reads again what the stage had let go, and toggled run
// after run that reached 9-51 times. Size moves the lines' own delays too.
TEST_P(ControlToggle, StaysBoundedAndMixZeroStaysDry)
{
    const MoveCase& c = GetParam();
    Controls start{c.size, 1.0f, 2.0f, 1.0f, c.mix};
    start.*c.control = c.high;
    auto inst = Plugin::Create(c.rate, start);
    ASSERT_TRUE(inst);
    const size_t frames = static_cast<size_t>(c.rate * (LightRun() ? 1.5 : 4.0));
    const Stereo in = NoiseBurst(frames, 7, 0.5f);
    const Stereo out = RunToggled(*inst, in, c.run, c.control, c.high, c.low);
    ASSERT_TRUE(AllFinite(out));
    if (c.mix == 0.0f) {
        ExpectDry(out, in);
    } else {
        // Held at the higher Decay these peak at 0.4-0.6 on this input, and
        // toggled no higher.
        EXPECT_LE(Peak(out), 1.0);
    }
}

std::vector<MoveCase> MoveCases()
{
    std::vector<MoveCase> cases;
    // From the diffusers' hold (Decay 2) and from below it, large jumps and
    // small; the small size has the shortest loops and swelled most.
    const float pairs[][2] = {{2.0f, 1.81f}, {1.9f, 1.0f}, {1.7f, 1.2f}, {2.0f, 0.0f}};
    for (double rate : {8060.0, 44100.0})
        for (const auto& p : pairs)
            for (float size : {0.0f, 1.0f})
                cases.push_back({rate, 247, p[0], p[1], size});
    for (double rate : {8060.0, 44100.0})
        for (uint32_t run : {1u, 4096u})
            cases.push_back({rate, run, 2.0f, 1.81f, 0.0f});
    cases.push_back({8060.0, 247, 2.0f, 1.5f, 1.0f});
    cases.push_back({96000.0, 64, 2.0f, 1.81f, 0.0f});
    cases.push_back({8060.0, 64, 2.0f, 1.81f, 0.0f, 0.0f});
    for (double rate : {8060.0, 44100.0})
        for (uint32_t run : {64u, 192u})
            for (float low : {1.0f, 1.9f})
                cases.push_back({rate, run, 2.0f, low, 0.0f, 1.0f, &Controls::density});
    // Size moves the lines' lengths as well: 5 to 20 times before.
    for (double rate : {8060.0, 44100.0})
        cases.push_back({rate, 64, 0.3f, 0.0f, 0.0f, 1.0f, &Controls::size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sessions, ControlToggle, testing::ValuesIn(MoveCases()),
                         [](const testing::TestParamInfo<MoveCase>& i) {
                             const MoveCase& c = i.param;
                             return std::to_string(static_cast<int>(c.rate)) + "Hz_run"
                                    + std::to_string(c.run) + "_" + ControlName(c.control)
                                    + std::to_string(static_cast<int>(c.high * 100)) + "_"
                                    + std::to_string(static_cast<int>(c.low * 100)) + "_size"
                                    + std::to_string(static_cast<int>(c.size * 100)) + "_mix"
                                    + std::to_string(static_cast<int>(c.mix));
                         });

} // namespace

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#include <fenv.h>

namespace {

// A host may run with division-by-zero traps on; construction used to divide
// by the all-zero settings' decay of 0 and die with SIGFPE.
TEST(FloatingPointTraps, DivisionByZeroTrapsSurviveASession)
{
    if (feenableexcept(FE_DIVBYZERO) == -1)
        GTEST_SKIP() << "this floating-point unit cannot trap";
    {
        auto inst = VelmoraTest::Plugin::Create(48000.0);
        const bool created = inst != nullptr;
        if (created)
            inst->Process(VelmoraTest::NoiseBurst(4096, 5));
        fedisableexcept(FE_DIVBYZERO);
        ASSERT_TRUE(created);
    }
}

} // namespace
#endif
