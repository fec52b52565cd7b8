// Whole-reverb behaviour through the LV2 interface of the built module: what
// each control does to the sound, measured roughly on the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "plugin_host.h"

using namespace VelmoraTest;

namespace {

constexpr double kRate = 48000.0;

// Renders `seconds` of output for a stereo input that is zero past its end.
Stereo Render(const Controls& controls, const std::vector<float>& inL, const std::vector<float>& inR,
              double seconds, uint32_t block = 512)
{
    Plugin p(kRate, controls);
    EXPECT_TRUE(p.ok());
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    std::copy(inL.begin(), inL.begin() + std::min(n, inL.size()), l.begin());
    std::copy(inR.begin(), inR.begin() + std::min(n, inR.size()), r.begin());
    Stereo out;
    if (p.ok())
        p.Process(l, r, out.left, out.right, block);
    return out;
}

std::vector<float> Impulse() { return {1.0f}; }

std::vector<float> Burst(uint32_t seed, double seconds)
{
    return NoiseBlock(static_cast<size_t>(seconds * kRate), seed, 0.5f);
}

// Energy of both channels between two times, in dB.
double EnergyDb(const Stereo& s, double from, double to)
{
    const size_t a = static_cast<size_t>(from * kRate),
                 b = std::min(s.left.size(), static_cast<size_t>(to * kRate));
    double e = 1e-30;
    for (size_t i = a; i < b; ++i)
        e += static_cast<double>(s.left[i]) * s.left[i] + static_cast<double>(s.right[i]) * s.right[i];
    return 10.0 * std::log10(e);
}

// Centre of gravity of the energy in time, in seconds.
double EnergyCentroid(const Stereo& s)
{
    double e = 0.0, et = 0.0;
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double x = static_cast<double>(s.left[i]) * s.left[i]
                         + static_cast<double>(s.right[i]) * s.right[i];
        e += x;
        et += x * static_cast<double>(i) / kRate;
    }
    return e > 0.0 ? et / e : 0.0;
}

// Fourth-order highpass at 5 kHz (two Butterworth sections) over a window.
std::vector<float> HighpassAbove5k(const std::vector<float>& x)
{
    const double w = 2.0 * M_PI * 5000.0 / kRate, alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w)) / 2.0 / a0, b1 = -(1.0 + std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> y(x.begin(), x.end());
    for (int section = 0; section < 2; ++section) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y) {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

void ExpectFinite(const Stereo& s, const char* what)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(s.left[i]) && std::isfinite(s.right[i])) << what << " frame " << i;
}

TEST(Reverb, ImpulseAtTheDefaultsRingsAndDecays)
{
    const Stereo s = Render({}, Impulse(), Impulse(), 2.0);
    ExpectFinite(s, "defaults");
    // Past the dry impulse, in windows of 0.4 s. The taps build the sound up
    // over the first window; from then on it only falls.
    double w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = EnergyDb(s, i == 0 ? 0.01 : 0.4 * i, 0.4 * (i + 1));
    std::printf("defaults: %.1f %.1f %.1f %.1f %.1f dB\n", w[0], w[1], w[2], w[3], w[4]);
    EXPECT_GT(w[0], -45.0);
    EXPECT_GT(w[2], -70.0) << "still a tail after 0.8 s";
    for (int i = 2; i < 5; ++i)
        EXPECT_LT(w[i], w[i - 1] - 3.0) << "window " << i;
    EXPECT_LT(w[4], w[1] - 20.0);
}

TEST(Reverb, SidesDifferForTheSameInput)
{
    // The mapping's cross-seed gives both sides the same seed blend, so they
    // share their sequences; what sets them apart is the modulation phases
    // each channel drew when it was built.
    const Stereo s = Render({}, Impulse(), Impulse(), 1.0);
    double diff = 0.0, sum = 0.0;
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double d = static_cast<double>(s.left[i]) - s.right[i];
        diff += d * d;
        sum += static_cast<double>(s.left[i]) * s.left[i];
    }
    std::printf("sides: difference %.1f dB re left\n", 10.0 * std::log10(diff / sum));
    EXPECT_GT(diff, 1e-4 * sum) << "the two channels must not be copies";
}

TEST(Reverb, DecayTwoRingsFarLongerThanDecayZero)
{
    const std::vector<float> in = Burst(21, 0.05);
    const Stereo shortTail = Render({1, 1, 0, 1, 2}, in, in, 2.5);
    const Stereo longTail = Render({1, 1, 2, 1, 2}, in, in, 2.5);
    ExpectFinite(shortTail, "decay 0");
    ExpectFinite(longTail, "decay 2");
    // The taps span about a second at either setting; past them only the
    // late lines ring.
    const double shortDrop = EnergyDb(shortTail, 1.5, 2.5) - EnergyDb(shortTail, 0.0, 0.5);
    const double longDrop = EnergyDb(longTail, 1.5, 2.5) - EnergyDb(longTail, 0.0, 0.5);
    std::printf("decay: drop %.1f dB at 0, %.1f dB at 2\n", shortDrop, longDrop);
    EXPECT_GT(longDrop, shortDrop + 30.0);
    EXPECT_GT(longDrop, -20.0);
}

TEST(Reverb, MixZeroIsTheDryInputSampleForSample)
{
    const std::vector<float> l = Burst(22, 0.2), r = Burst(23, 0.2);
    const Stereo s = Render({1.3f, 0.2f, 1.8f, 2.0f, 0.0f}, l, r, 0.2, 333);
    ASSERT_EQ(s.left.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(s.left[i], l[i]) << i;
        ASSERT_EQ(s.right[i], r[i]) << i;
    }
}

TEST(Reverb, ToneTwoDarkensTheTail)
{
    const std::vector<float> in = Burst(24, 0.1);
    const Stereo bright = Render({1, 1, 1.5f, 1, 2}, in, in, 2.0);
    const Stereo dark = Render({1, 2, 1.5f, 1, 2}, in, in, 2.0);
    // After the taps, in the late reverb only.
    auto hf = [](const Stereo& s) {
        Stereo h{HighpassAbove5k(s.left), HighpassAbove5k(s.right)};
        return EnergyDb(h, 1.2, 2.0);
    };
    const double brightHf = hf(bright), darkHf = hf(dark);
    std::printf("tone: hf %.1f dB at 1, %.1f dB at 2 (all %.1f, %.1f)\n", brightHf, darkHf,
                EnergyDb(bright, 1.2, 2.0), EnergyDb(dark, 1.2, 2.0));
    EXPECT_LT(darkHf, brightHf - 20.0);
}

TEST(Reverb, SizeTwoPutsTheLateEnergyLater)
{
    const Stereo small = Render({0, 1, 1, 1, 2}, Impulse(), Impulse(), 2.5);
    const Stereo large = Render({2, 1, 1, 1, 2}, Impulse(), Impulse(), 2.5);
    ExpectFinite(small, "size 0");
    ExpectFinite(large, "size 2");
    const double cs = EnergyCentroid(small), cl = EnergyCentroid(large);
    std::printf("size: centroid %.3f s at 0, %.3f s at 2\n", cs, cl);
    EXPECT_GT(cl, cs + 0.3);
}

TEST(Reverb, ThirtySecondsOfNoiseAtTheHeaviestSettingsStayBounded)
{
    Plugin p(kRate, {2, 1, 2, 2, 2});
    ASSERT_TRUE(p.ok());
    Noise noise(25);
    const uint32_t block = 1000; // 48 blocks a second
    std::vector<float> l(block), r(block), outL(block), outR(block);
    p.ConnectAudio(l.data(), r.data(), outL.data(), outR.data());
    double peak = 0.0, input = 0.0;
    std::vector<double> perSecond; // output energy re input, dB
    for (int second = 0; second < 30; ++second) {
        double out = 0.0;
        input = 0.0;
        for (int b = 0; b < 48; ++b) {
            for (uint32_t i = 0; i < block; ++i) {
                l[i] = noise.Next() * 0.5f;
                r[i] = noise.Next() * 0.5f;
                input += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
            }
            p.Run(block);
            for (uint32_t i = 0; i < block; ++i) {
                ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << "second " << second;
                peak = std::max(peak, static_cast<double>(std::max(std::fabs(outL[i]), std::fabs(outR[i]))));
                out += static_cast<double>(outL[i]) * outL[i] + static_cast<double>(outR[i]) * outR[i];
            }
        }
        perSecond.push_back(10.0 * std::log10(out / input));
    }
    std::printf("heavy: peak %.2f, %.1f dB re input after 10 s, %.1f dB after 30 s\n", peak, perSecond[9],
                perSecond[29]);
    EXPECT_LT(peak, 2.0);
    EXPECT_LT(perSecond[29], 0.0);
    // Settled: no growth over the last twenty seconds.
    EXPECT_NEAR(perSecond[29], perSecond[9], 3.0);
}

} // namespace
