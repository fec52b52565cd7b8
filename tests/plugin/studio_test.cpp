// Velmora Studio's shell: the decay control is the T30 an impulse response
// measures, levels mean energy against the dry signal, the levels' bottom
// is off, and any control movement at any rate and block length stays
// finite and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "fixtures.h"
#include "studio_box.h"

namespace {

using namespace StudioPorts;
using VelmoraTest::LightRun;
using VelmoraTest::Noise;

struct Instance {
    std::unique_ptr<studioBox> box;
    float controls[kControls];

    explicit Instance(double rate) : box(std::make_unique<studioBox>(rate))
    {
        for (int i = 0; i < kControls; ++i) {
            controls[i] = kRanges[i].def;
            box->connectPort(kFirstControl + static_cast<uint32_t>(i), &controls[i]);
        }
    }
    float& operator[](Port p) { return controls[p - kFirstControl]; }

    // Runs the inputs in host calls of `block` frames (outputs as long).
    void Run(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
             std::vector<float>& outR, uint32_t block)
    {
        outL.assign(inL.size(), 0.0f);
        outR.assign(inR.size(), 0.0f);
        for (size_t done = 0; done < inL.size();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, inL.size() - done));
            box->connectPort(InLeft, const_cast<float*>(inL.data() + done));
            box->connectPort(InRight, const_cast<float*>(inR.data() + done));
            box->connectPort(OutLeft, outL.data() + done);
            box->connectPort(OutRight, outR.data() + done);
            box->run(n);
            done += n;
        }
    }
};

// T30 of one side: Schroeder integral from the onset (first sample within
// 20 dB of the peak), least squares from -5 to -35 dB, times two.
double T30(const std::vector<float>& h, double rate)
{
    std::vector<double> energy(h.size() + 1, 0.0);
    for (size_t i = h.size(); i-- > 0;)
        energy[i] = energy[i + 1] + static_cast<double>(h[i]) * h[i];
    float peak = 0.0f;
    for (float x : h)
        peak = std::max(peak, std::fabs(x));
    size_t onset = 0;
    while (onset < h.size() && std::fabs(h[onset]) < 0.1f * peak)
        ++onset;
    const double total = energy[onset];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long n = 0;
    for (size_t i = onset; i < h.size(); ++i) {
        const double db = 10.0 * std::log10(energy[i] / total + 1e-300);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = static_cast<double>(i - onset) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++n;
    }
    if (n < 10)
        return 0.0;
    return -60.0 / ((n * sxy - sx * sy) / (n * sxx - sx * sx));
}

struct DecayCase {
    float seconds;
    uint32_t block;
};

void PrintTo(const DecayCase& c, std::ostream* os) { *os << c.seconds << " s in runs of " << c.block; }

class StudioDecay : public testing::TestWithParam<DecayCase> {};

// The impulse after a block of silence, on both inputs, dry off: each side's
// T30 is within 15 % of the control, whatever run length the host uses.
TEST_P(StudioDecay, IsTheMeasuredT30)
{
    const DecayCase& c = GetParam();
    const double rate = 48000.0;
    Instance inst(rate);
    inst[Decay] = c.seconds;
    inst[Dry] = kLevelOff;
    inst.box->activate();
    const size_t frames = static_cast<size_t>(rate * (1.6 * c.seconds + 1.0)) + 1024;
    std::vector<float> impulse(frames, 0.0f), outL, outR;
    impulse[1024] = 1.0f;
    inst.Run(impulse, impulse, outL, outR, c.block);
    outL.erase(outL.begin(), outL.begin() + 1024);
    outR.erase(outR.begin(), outR.begin() + 1024);
    EXPECT_NEAR(T30(outL, rate), c.seconds, 0.15 * c.seconds) << "left";
    EXPECT_NEAR(T30(outR, rate), c.seconds, 0.15 * c.seconds) << "right";
}

std::vector<DecayCase> DecayCases()
{
    std::vector<DecayCase> cases;
    const std::vector<float> seconds = LightRun()
                                           ? std::vector<float>{0.3f, 2.0f}
                                           : std::vector<float>{0.3f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f, 30.0f};
    for (float s : seconds)
        for (uint32_t block : {64u, 256u, 1024u})
            cases.push_back({s, block});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Grid, StudioDecay, testing::ValuesIn(DecayCases()),
                         [](const testing::TestParamInfo<DecayCase>& i) {
                             return std::to_string(static_cast<int>(i.param.seconds * 1000)) + "ms_run"
                                    + std::to_string(i.param.block);
                         });

// Steady white noise: at 0 dB the early and the late bus each carry the
// dry signal's energy within 3 dB, at short and long decays.
TEST(StudioLevels, ZeroDecibelsIsTheDrySignalsEnergy)
{
    const double rate = 48000.0;
    const std::vector<float> decays = LightRun() ? std::vector<float>{2.0f}
                                                 : std::vector<float>{0.5f, 2.0f, 10.0f};
    for (float decay : decays) {
        const size_t frames = static_cast<size_t>(rate * (LightRun() ? 2.0 : 6.0) + decay * rate);
        const std::vector<float> l = VelmoraTest::NoiseBlock(frames, 21, 0.5f);
        const std::vector<float> r = VelmoraTest::NoiseBlock(frames, 22, 0.5f);
        double energy[3];
        for (int bus = 0; bus < 3; ++bus) {
            Instance inst(rate);
            inst[Decay] = decay;
            inst[Dry] = bus == 0 ? 0.0f : kLevelOff;
            inst[Early] = bus == 1 ? 0.0f : kLevelOff;
            inst[Late] = bus == 2 ? 0.0f : kLevelOff;
            inst.box->activate();
            std::vector<float> outL, outR;
            inst.Run(l, r, outL, outR, 256);
            energy[bus] = 0.0;
            for (size_t i = frames / 2; i < frames; ++i)
                energy[bus] += static_cast<double>(outL[i]) * outL[i]
                               + static_cast<double>(outR[i]) * outR[i];
        }
        EXPECT_NEAR(10.0 * std::log10(energy[1] / energy[0]), 0.0, 3.0) << "early, decay " << decay;
        EXPECT_NEAR(10.0 * std::log10(energy[2] / energy[0]), 0.0, 3.0) << "late, decay " << decay;
    }
}

// Early and late at the bottom of their range: the output is the input,
// compared as values (a sum may turn -0 into +0).
TEST(StudioLevels, BottomOfTheRangeIsOff)
{
    Instance inst(44100.0);
    inst[Early] = kLevelOff;
    inst[Late] = kLevelOff;
    inst.box->activate();
    const std::vector<float> l = VelmoraTest::NoiseBlock(20000, 3), r = VelmoraTest::NoiseBlock(20000, 4);
    std::vector<float> outL, outR;
    inst.Run(l, r, outL, outR, 333);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(outL[i], l[i]) << i;
        ASSERT_EQ(outR[i], r[i]) << i;
    }
}

// A hard-left source reverberates on the right once the sides cross-feed.
TEST(StudioWidth, CrossFeedReachesTheOtherSide)
{
    for (float width : {0.0f, 1.0f}) {
        Instance inst(48000.0);
        inst[Width] = width;
        inst[Dry] = kLevelOff;
        inst.box->activate();
        const std::vector<float> l = VelmoraTest::NoiseBlock(48000, 9), silence(48000, 0.0f);
        std::vector<float> outL, outR;
        inst.Run(l, silence, outL, outR, 256);
        double el = 0.0, er = 0.0;
        for (size_t i = 0; i < l.size(); ++i) {
            el += static_cast<double>(outL[i]) * outL[i];
            er += static_cast<double>(outR[i]) * outR[i];
        }
        if (width == 0.0f)
            EXPECT_EQ(er, 0.0);
        else
            EXPECT_NEAR(10.0 * std::log10(er / el), 0.0, 3.0);
    }
}

// Every control moved on every run to any value (NaN, infinities, far
// outside the ranges), at low and high rates and any run length: the output
// stays finite and within a bound of the input's peak (full-scale noise
// here; the levels go to +6 dB).
TEST(StudioAutomation, AnyMovementStaysFiniteAndBounded)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -1e9f, 1e9f};
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        Instance inst(rate);
        inst.box->activate();
        Noise noise(77);
        const double seconds = LightRun() ? 1.0 : 3.0;
        const size_t total = static_cast<size_t>(rate * seconds);
        const uint32_t runs[] = {1, 7, 64, 256, 1024, 1500, 8192};
        std::vector<float> inL(8192), inR(8192), outL(8192), outR(8192);
        double peak = 0.0;
        size_t done = 0;
        for (int step = 0; done < total; ++step) {
            for (int i = 0; i < kControls; ++i) {
                const uint32_t pick = noise.NextBits();
                const float u = static_cast<float>(pick >> 8) / 16777216.0f;
                inst.controls[i] = pick % 23 == 0 ? specials[pick % 5]
                                                  : kRanges[i].min + (kRanges[i].max - kRanges[i].min) * u;
            }
            const uint32_t n = runs[noise.NextBits() % 7];
            for (uint32_t i = 0; i < n; ++i) {
                inL[i] = noise.Next();
                inR[i] = noise.Next();
            }
            inst.box->connectPort(InLeft, inL.data());
            inst.box->connectPort(InRight, inR.data());
            inst.box->connectPort(OutLeft, outL.data());
            inst.box->connectPort(OutRight, outR.data());
            inst.box->run(n);
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << rate << " Hz, run " << step;
                peak = std::max(peak, static_cast<double>(std::max(std::fabs(outL[i]), std::fabs(outR[i]))));
            }
            done += n;
        }
        EXPECT_LT(peak, 30.0) << rate << " Hz";
    }
}

// Clicks: every control a host may automate continuously swept over its
// whole range in one second, over steeply lowpassed noise, in runs of 64 frames.
// The measure: the output high-passed at 6 kHz (where the input holds
// little), its energy in 2 ms windows, each against the median of the 20
// windows around it; a step in a level or a filter stands out of its
// neighbours as a broadband spike. The sweep's largest spike may exceed the
// largest of the static renders at either end by at most 3 dB.
struct Sweep {
    Port control;
    bool logarithmic;
    bool jump = false; // bottom to top in one run instead of over a second
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << kRanges[s.control - kFirstControl].symbol; }

class StudioSweep : public testing::TestWithParam<Sweep> {};

// Noise through four one-pole lowpasses at about 300 Hz: next to nothing
// left above 6 kHz for a step to hide behind.
std::vector<float> LowpassedNoise(size_t n, uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> v(n);
    float y[4] = {};
    for (float& x : v) {
        float in = noise.Next();
        for (float& s : y) {
            s = 0.96f * s + 0.04f * in;
            in = s;
        }
        x = 8.0f * in;
    }
    return v;
}

// Largest spike of the output above 6 kHz, in dB over the local median of
// 2 ms windows, from `from` on.
double LargestSpike(const std::vector<float>& l, const std::vector<float>& r, double rate, size_t from)
{
    // Second-order highpass (bilinear, Q 0.707), in double.
    const double w = std::tan(3.141592653589793 * 6000.0 / rate);
    const double n = 1.0 / (1.0 + std::sqrt(2.0) * w + w * w);
    const double b0 = n, b1 = -2.0 * n, b2 = n;
    const double a1 = 2.0 * (w * w - 1.0) * n, a2 = (1.0 - std::sqrt(2.0) * w + w * w) * n;
    const size_t window = static_cast<size_t>(rate * 0.002);
    double largest = -300.0;
    for (const std::vector<float>* side : {&l, &r}) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
        size_t count = 0;
        std::vector<double> db;
        for (size_t i = 0; i < side->size(); ++i) {
            const double x = (*side)[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            if (i < from)
                continue;
            sum += y * y;
            if (++count == window) {
                db.push_back(10.0 * std::log10(sum + 1e-30));
                sum = 0;
                count = 0;
            }
        }
        constexpr size_t kAround = 10;
        for (size_t k = kAround; k + kAround < db.size(); ++k) {
            std::vector<double> near(db.begin() + static_cast<long>(k - kAround),
                                     db.begin() + static_cast<long>(k + kAround + 1));
            std::nth_element(near.begin(), near.begin() + kAround, near.end());
            largest = std::max(largest, db[k] - near[kAround]);
        }
    }
    return largest;
}

TEST_P(StudioSweep, AFullRangeSweepInOneSecondAddsNoClick)
{
    const Sweep& sw = GetParam();
    const ControlRange& range = kRanges[sw.control - kFirstControl];
    const double rate = 48000.0;
    const size_t settle = 48000, sweep = 48000, frames = settle + sweep;
    const std::vector<float> l = LowpassedNoise(frames, 31), r = LowpassedNoise(frames, 32);
    auto render = [&](bool sweeping, float fixed) {
        Instance inst(rate);
        // Every part audible, so that a step anywhere shows.
        inst[Dry] = -6.0f;
        inst[Early] = -6.0f;
        inst[Late] = -6.0f;
        inst[sw.control] = sweeping ? range.min : fixed;
        inst.box->activate();
        std::vector<float> outL(frames), outR(frames);
        for (size_t done = 0; done < frames; done += 64) {
            if (sweeping && done >= settle) {
                const float t = sw.jump ? (done - settle >= sweep / 2 ? 1.0f : 0.0f)
                                        : static_cast<float>(done - settle) / static_cast<float>(sweep);
                inst[sw.control] = sw.logarithmic ? range.min * std::pow(range.max / range.min, t)
                                                  : range.min + (range.max - range.min) * t;
            }
            inst.box->connectPort(InLeft, const_cast<float*>(l.data() + done));
            inst.box->connectPort(InRight, const_cast<float*>(r.data() + done));
            inst.box->connectPort(OutLeft, outL.data() + done);
            inst.box->connectPort(OutRight, outR.data() + done);
            inst.box->run(64);
        }
        // From a little before the sweep, so that its first steps have neighbours.
        return LargestSpike(outL, outR, rate, settle - 4800);
    };
    const double swept = render(true, 0.0f);
    const double still = std::max(render(false, range.min), render(false, range.max));
    EXPECT_LE(swept, still + 3.0) << "swept " << swept << " dB, static " << still << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    Controls, StudioSweep,
    testing::Values(Sweep{Dry, false}, Sweep{Early, false}, Sweep{Late, false}, Sweep{Width, false},
                    Sweep{Decay, true}, Sweep{LowCut, true}, Sweep{HighCut, true}, Sweep{EarlyFade, false},
                    Sweep{EarlyDiffusion, false}, Sweep{LateDiffusion, false}, Sweep{ModDepth, false},
                    Sweep{ModRate, false}, Sweep{LowShelfFreq, true}, Sweep{LowShelfGain, false},
                    Sweep{HighShelfFreq, true}, Sweep{HighShelfGain, false}, Sweep{Damping, true},
                    // The levels and the cross-feed glide over 10 ms even when
                    // the host jumps them across their range in one run.
                    Sweep{Dry, false, true}, Sweep{Early, false, true}, Sweep{Late, false, true},
                    Sweep{Width, false, true}),
    [](const testing::TestParamInfo<Sweep>& i) {
        return std::string(kRanges[i.param.control - kFirstControl].symbol) + (i.param.jump ? "_jump" : "");
    });

} // namespace
