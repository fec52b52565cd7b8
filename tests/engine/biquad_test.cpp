/*
 * Checks a second-order filter from three sides: what its setters store, what Update turns into
 * coefficients, and what Process and GetResponse make of those. Most tests build a filter through
 * one helper that sets everything and then calls Update, because the setters alone leave the
 * coefficients as they are. Settings, coefficients and the past samples x1, x2, y1 and y2 are
 * treated as separate kinds of state, and several tests check that a call which touches one leaves
 * the others alone. Coefficients are compared exactly, frequency responses within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "biquad.h"
#include "fixtures.h"
#include "process_checks.h"

using Velmora::Biquad;
using Velmora::FilterType;
using VelmoraTest::NoiseBlock;

namespace {

// Holds the five coefficients without the past samples, so two filters count as equal here even
// when their histories differ. The comparison is exact, and a NaN in any field makes it fail.
struct Coefficients {
    float b0, b1, b2, a1, a2;
    bool operator==(const Coefficients& o) const
    {
        return b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && a1 == o.a1 && a2 == o.a2;
    }
};

Coefficients Of(const Biquad& f) { return {f.b0, f.b1, f.b2, f.a1, f.a2}; }

// Update has to come last: frequency is a plain field and the two setters only store, so anything
// set after it would not reach the coefficients.
Biquad Tuned(FilterType type, float rate, float frequency, float q, float gainDb)
{
    Biquad f(type, rate);
    f.frequency = frequency;
    f.SetQ(q);
    f.SetGainDb(gainDb);
    f.Update();
    return f;
}

const char* Name(FilterType t)
{
    // The order must follow the values of FilterType, since the type is used directly as the
    // index. There are nine entries, so only 0 to 8 may be passed; the test with unknown types
    // prints the number instead.
    static const char* names[] = {
        "FirstOrderLowPass", "FirstOrderHighPass", "LowPass", "HighPass", "BandPass", "Notch", "Peak",
        "LowShelf",          "HighShelf"};
    return names[static_cast<int>(t)];
}

} // namespace

TEST(Biquad, GainAndQSettersClamp)
{
    // Each row gives one input and both views of the result, related by dB = 20 log10(gain): -20
    // dB is 0.1 and 60 dB is 1000.
    struct Case {
        bool linear; // SetGain instead of SetGainDb
        float in;
        float dB, gain;
    };
    const Case cases[] = {
        {false, -80.0f, -60.0f, 0.001f}, {false, -60.0f, -60.0f, 0.001f}, {false, 75.0f, 60.0f, 1000.0f},
        {false, 0.0f, 0.0f, 1.0f},       {false, -20.0f, -20.0f, 0.1f},   {true, 0.0f, -60.0f, 0.001f},
        {true, -3.0f, -60.0f, 0.001f},   {true, 5000.0f, 60.0f, 1000.0f}, {true, 1.0f, 0.0f, 1.0f},
        {true, 0.1f, -20.0f, 0.1f},
    };
    for (const Case& c : cases) {
        Biquad f(FilterType::Peak, 48000.0f);
        // The side that was set is stored as given after clamping, so it is compared exactly. The
        // other side goes through a logarithm or a power and gets a tolerance. Linear gains of 0
        // and below have no logarithm; they are raised to 0.001 and so read as -60 dB.
        if (c.linear) {
            f.SetGain(c.in);
            EXPECT_EQ(f.linearGain, c.gain) << "SetGain " << c.in;
            EXPECT_NEAR(f.gainDb, c.dB, 1e-4) << "SetGain " << c.in;
        } else {
            f.SetGainDb(c.in);
            EXPECT_EQ(f.gainDb, c.dB) << "SetGainDb " << c.in;
            // Relative to the gain, because the expected values run from 0.001 to 1000.
            EXPECT_NEAR(f.linearGain, c.gain, c.gain * 1e-6) << "SetGainDb " << c.in;
        }
    }
    Biquad f(FilterType::LowPass, 48000.0f);
    // The floor of 0.001 keeps Q positive; 0.0005 checks that it also applies to small positive
    // values, not just to zero and negative ones.
    for (float q : {0.0f, -1.0f, 0.0005f}) {
        f.SetQ(q);
        EXPECT_EQ(f.qFactor, 0.001f) << q;
    }
    f.SetQ(0.7f);
    EXPECT_EQ(f.qFactor, 0.7f);
}

TEST(Biquad, SettersStoreOnlyAndUpdateApplies)
{
    Biquad f(FilterType::LowShelf, 48000.0f);
    f.frequency = 200.0f;
    f.Update();
    // Compared after each setter in turn, so that a setter which recomputes by itself is named by
    // the line that fails.
    const Coefficients before = Of(f);
    f.SetGainDb(-12.0f);
    EXPECT_EQ(Of(f), before);
    f.SetGain(4.0f);
    EXPECT_EQ(Of(f), before);
    f.SetQ(3.0f);
    EXPECT_EQ(Of(f), before);
    f.Update();
    // By now the gain is 4, about +12 dB, which replaced the -12 dB set before it, and Q is 3, so
    // the coefficients have to differ.
    EXPECT_FALSE(Of(f) == before);
}

TEST(Biquad, TypeAndRateConstructorDefaults)
{
    const Biquad f(FilterType::HighShelf, 44100.0f);
    EXPECT_EQ(f.filterType, FilterType::HighShelf);
    EXPECT_EQ(f.samplerate, 44100.0f);
    EXPECT_EQ(f.samplerateInv, 1.0f / 44100.0f);
    // The default corner depends on the rate: a quarter of it, here 11025 Hz.
    EXPECT_EQ(f.frequency, 44100.0f * 0.25f);
    EXPECT_EQ(f.gainDb, 0.0f);
    EXPECT_EQ(f.qFactor, 0.5f);
    EXPECT_EQ(f.linearGain, 1.0f);
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(f.y1, 0.0f);
}

TEST(Biquad, ZeroGainShelvesAndPeakPassThrough)
{
    const std::vector<float> in = NoiseBlock(2048, 3);
    // At 0 dB the numerator and denominator of these three types are equal, so the filter cancels
    // to a plain wire at any frequency and Q. Rounding in the recursion leaves a small error,
    // hence the tolerance.
    for (FilterType t : {FilterType::LowShelf, FilterType::HighShelf, FilterType::Peak}) {
        Biquad f = Tuned(t, 48000.0f, 1000.0f, 0.7f, 0.0f);
        std::vector<float> out(in.size());
        f.Process(in.data(), out.data(), static_cast<int>(in.size()));
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i], 1e-5f) << Name(t) << " sample " << i;
        EXPECT_NEAR(f.GetResponse(100.0f), 1.0, 1e-5) << Name(t);
        EXPECT_NEAR(f.GetResponse(10000.0f), 1.0, 1e-5) << Name(t);
    }
}

TEST(Biquad, FirstOrderDcGains)
{
    Biquad lp = Tuned(FilterType::FirstOrderLowPass, 48000.0f, 500.0f, 0.5f, 0.0f);
    Biquad hp = Tuned(FilterType::FirstOrderHighPass, 48000.0f, 500.0f, 0.5f, 0.0f);
    // At DC the delay terms all equal 1, so the gain is the sum of the b terms over 1 + a1. The
    // low-pass reaches 1 with b0 alone; the high-pass gets an exact 0 because b1 is the negative
    // of b0.
    EXPECT_NEAR(lp.b0 / (1.0f + lp.a1), 1.0f, 1e-6f);
    EXPECT_EQ(hp.b0 + hp.b1, 0.0f);
    float ylp = 0.0f, yhp = 0.0f;
    // Feeding a constant 1 measures the DC gain in the running filter. A 500 Hz corner at 48 kHz
    // has a time constant of about 15 samples, so 20000 are far more than it needs to settle.
    for (int i = 0; i < 20000; ++i) {
        ylp = lp.ProcessSample(1.0f);
        yhp = hp.ProcessSample(1.0f);
    }
    EXPECT_NEAR(ylp, 1.0f, 1e-5f);
    EXPECT_NEAR(yhp, 0.0f, 1e-6f);
    EXPECT_NEAR(lp.GetResponse(0.0f), 1.0, 1e-5);
    EXPECT_NEAR(hp.GetResponse(0.0f), 0.0, 1e-5);
}

TEST(Biquad, ShelfCutResponseEnds)
{
    struct Case {
        FilterType type;
        double nearDc, nearNyquist;
    };
    // A cut of 20 dB is a gain of 0.1 on the shelf's own side and 1 on the other. The probes at 1
    // Hz and 23999 Hz sit just inside the ends of the band, 0 and 24000 Hz.
    const Case cases[] = {
        {FilterType::LowShelf, 0.1, 1.0},
        {FilterType::HighShelf, 1.0, 0.1},
    };
    for (const Case& c : cases) {
        const Biquad f = Tuned(c.type, 48000.0f, 1000.0f, 0.5f, -20.0f);
        EXPECT_NEAR(f.GetResponse(1.0f), c.nearDc, 1e-3) << Name(c.type);
        EXPECT_NEAR(f.GetResponse(23999.0f), c.nearNyquist, 1e-3) << Name(c.type);
        // A boost of 20 dB is the mirror image.
        const Biquad g = Tuned(c.type, 48000.0f, 1000.0f, 0.5f, 20.0f);
        // The boosted side reads 10 instead of 0.1, so the absolute tolerance is wider than for
        // the cut.
        EXPECT_NEAR(g.GetResponse(1.0f), 1.0 / c.nearDc, 1e-2) << Name(c.type);
        EXPECT_NEAR(g.GetResponse(23999.0f), 1.0 / c.nearNyquist, 1e-2) << Name(c.type);
    }
}

// The magnitude query and the filter itself must describe the same response:
// the impulse response's spectrum at a frequency equals GetResponse there.
TEST(Biquad, GetResponseMatchesMeasuredResponseForEveryType)
{
    struct Case {
        FilterType type;
        float frequency, q, gainDb;
    };
    const Case cases[] = {
        {FilterType::FirstOrderLowPass, 800.0f, 0.5f, 0.0f},
        {FilterType::FirstOrderHighPass, 800.0f, 0.5f, 0.0f},
        {FilterType::LowPass, 2000.0f, 0.707f, 0.0f},
        {FilterType::HighPass, 2000.0f, 0.707f, 0.0f},
        {FilterType::BandPass, 3000.0f, 1.5f, 0.0f},
        // Not probed at its exact centre: there the float numerator cancels
        // to about zero and may come out a hair below it.
        {FilterType::Notch, 3300.0f, 1.5f, 0.0f},
        {FilterType::Peak, 3000.0f, 1.2f, 9.0f},
        {FilterType::Peak, 3000.0f, 1.2f, -9.0f},
        {FilterType::LowShelf, 300.0f, 0.5f, -12.0f},
        {FilterType::LowShelf, 300.0f, 0.5f, 6.0f},
        {FilterType::HighShelf, 6000.0f, 0.5f, -12.0f},
        {FilterType::HighShelf, 6000.0f, 0.5f, 6.0f},
    };
    const float rate = 48000.0f;
    const int n = 8192;
    for (const Case& c : cases) {
        Biquad f = Tuned(c.type, rate, c.frequency, c.q, c.gainDb);
        std::vector<float> h(n, 0.0f);
        // A single 1 followed by zeros, filtered in place, leaves the impulse response in the same
        // buffer.
        h[0] = 1.0f;
        f.Process(h.data(), h.data(), n);
        // The sum below stops at n samples. If the response had not died out by then, the missing
        // tail would appear as a difference from GetResponse.
        ASSERT_LT(std::fabs(h[n - 1]), 1e-9f) << Name(c.type) << ": impulse response not settled";
        for (float probe : {50.0f, 700.0f, 2500.0f, 3000.0f, 9000.0f, 20000.0f}) {
            std::complex<double> sum = 0.0;
            // The probe as an angle per sample: 3000 Hz at 48 kHz is 0.393 radians. The loop adds
            // h[k] e^(-jwk), a Fourier sum at this one frequency, and its magnitude is the gain
            // there.
            const double w = 2.0 * 3.141592653589793 * probe / rate;
            for (int k = 0; k < n; ++k)
                sum += static_cast<double>(h[k]) * std::polar(1.0, -w * k);
            const double measured = std::abs(sum);
            // The fixed part of the tolerance covers gains near 0 and the relative part covers
            // boosts. At the centre of the 9 dB peak the gain is 2.82, which allows 0.0076.
            EXPECT_NEAR(f.GetResponse(probe), measured, 2e-3 + 2e-3 * measured)
                << Name(c.type) << " " << c.gainDb << " dB at " << probe << " Hz";
        }
    }
}

TEST(Biquad, UnknownTypeKeepsCoefficients)
{
    // The values just past both ends of the valid range 0 to 8, and one far outside it.
    for (int bad : {9, 100, -1}) {
        Biquad f = Tuned(FilterType::LowShelf, 48000.0f, 500.0f, 0.5f, -6.0f);
        const Coefficients before = Of(f);
        // The new frequency and gain would change the coefficients of a valid shelf, so equality
        // shows that Update computed nothing for the unknown type.
        f.filterType = static_cast<FilterType>(bad);
        f.frequency = 5000.0f;
        f.SetGainDb(12.0f);
        f.Update();
        EXPECT_EQ(Of(f), before) << bad;
    }
}

TEST(Biquad, ClearBuffersKeepsCoefficients)
{
    Biquad used = Tuned(FilterType::Peak, 48000.0f, 1000.0f, 2.0f, 6.0f);
    // Copied before any sample is processed, so it has the same coefficients and an empty history.
    // It serves as the reference for what clearing should leave behind.
    Biquad fresh = used;
    const std::vector<float> noise = NoiseBlock(300, 9);
    std::vector<float> sink(noise.size());
    used.Process(noise.data(), sink.data(), static_cast<int>(noise.size()));
    used.ClearBuffers();
    EXPECT_EQ(used.x1, 0.0f);
    EXPECT_EQ(used.x2, 0.0f);
    EXPECT_EQ(used.y1, 0.0f);
    EXPECT_EQ(used.y2, 0.0f);
    EXPECT_EQ(Of(used), Of(fresh));
    // The next output depends on the new input alone.
    const std::vector<float> in = NoiseBlock(64, 10);
    std::vector<float> a(in.size()), b(in.size());
    used.Process(in.data(), a.data(), 64);
    fresh.Process(in.data(), b.data(), 64);
    EXPECT_EQ(a, b);
}

TEST(Biquad, SetSamplerateKeepsFrequencyAndRecomputes)
{
    for (FilterType t : {FilterType::LowShelf, FilterType::HighShelf, FilterType::LowPass}) {
        Biquad f = Tuned(t, 48000.0f, 1500.0f, 0.8f, -9.0f);
        const Coefficients at48 = Of(f);
        // No Update follows: this call recomputes by itself, unlike the gain and Q setters. The
        // corner stays in Hz, so its share of the rate halves and the coefficients must change to
        // match a filter built at 96 kHz from the start.
        f.SetSamplerate(96000.0f);
        EXPECT_EQ(f.frequency, 1500.0f) << Name(t);
        EXPECT_EQ(f.samplerateInv, 1.0f / 96000.0f) << Name(t);
        const Biquad direct = Tuned(t, 96000.0f, 1500.0f, 0.8f, -9.0f);
        EXPECT_EQ(Of(f), Of(direct)) << Name(t);
        EXPECT_FALSE(Of(f) == at48) << Name(t);
        EXPECT_NEAR(f.GetResponse(1500.0f), direct.GetResponse(1500.0f), 1e-6) << Name(t);
    }
}

TEST(Biquad, InPlaceEqualsSeparateBuffers)
{
    const std::vector<float> in = NoiseBlock(1000, 21);
    for (int t = 0; t <= 8; ++t) {
        Biquad a = Tuned(static_cast<FilterType>(t), 44100.0f, 2500.0f, 0.9f, -7.0f);
        // Copied before either filter runs, so both start with the same coefficients and no
        // history.
        Biquad b = a;
        EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(a, b, in, {1000},
                                                        [](Biquad& f, const float* x, float* y, int n) {
                                                            f.Process(x, y, n);
                                                        }))
            << Name(static_cast<FilterType>(t));
    }
}

TEST(Biquad, NonPositiveCountChangesNothing)
{
    Biquad f = Tuned(FilterType::LowPass, 48000.0f, 1000.0f, 0.7f, 0.0f);
    // One non-zero sample fills the history, so that a call which cleared or shifted it would be
    // noticed.
    f.ProcessSample(0.5f);
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(f, {0, -3},
                                                            [](Biquad& b, const float* x, float* y, int n) {
                                                                b.Process(x, y, n);
                                                            }));
}

TEST(Biquad, ShelfAboveHalfTheRateStaysFinite)
{
    // A high shelf at 20 kHz with a 22.05 kHz host rate: the filter must not
    // blow up, whatever it does with the corner.
    Biquad f = Tuned(FilterType::HighShelf, 22050.0f, 20000.0f, 0.5f, -20.0f);
    const std::vector<float> in = NoiseBlock(4096, 5);
    std::vector<float> out(in.size());
    f.Process(in.data(), out.data(), 4096);
    for (float y : out)
        ASSERT_TRUE(std::isfinite(y));
    // Finite values alone could still be growing. After 4096 samples an unstable filter would
    // normally be far above this bound.
    EXPECT_LT(std::fabs(out.back()), 100.0f);
}

// At the exact centre of a notch the float numerator cancels to slightly
// below zero; the magnitude reads as 0, never NaN.
TEST(Biquad, NotchCentreResponseIsZeroNotNan)
{
    for (float centre : {1000.0f, 3300.0f, 12000.0f}) {
        const Biquad f = Tuned(FilterType::Notch, 48000.0f, centre, 1.5f, 0.0f);
        const double r = f.GetResponse(centre);
        EXPECT_FALSE(std::isnan(r)) << centre;
        // A NaN fails this comparison and the next one too; the check above it only makes the
        // cause plain in the report.
        EXPECT_LT(r, 1e-2) << centre;
        EXPECT_GE(r, 0.0) << centre;
    }
}
