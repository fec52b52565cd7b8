/*
 * Exercises a lowpass and a highpass built on the same one-pole recursion, b0 x input + a1 x
 * state, with the highpass returning the input minus that state. The tests cover how cutoff and
 * rate become coefficients, and how the state behaves on silence, NaN, empty calls and clearing.
 * Both filters work in place, so a test that needs the input afterwards keeps a copy. State is
 * often set directly to reach a particular branch in one step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "one_pole_highpass.h"
#include "one_pole_lowpass.h"

using Velmora::OnePoleHighpass;
using Velmora::OnePoleLowpass;

namespace {

// Sets the rate first because SetCutoff works out the coefficients from the rate then in force,
// and SetSamplerate alone does not renew them.
template <class Filter>
Filter Make(float rate, float cutoff)
{
    Filter f;
    f.SetSamplerate(rate);
    f.SetCutoff(cutoff);
    return f;
}

} // namespace

TEST(OnePole, CoefficientsAt48k)
{
    struct Case {
        float cutoff;
        float b0, a1;
        float tolerance; // 0: the exact float
    };
    const Case cases[] = {
        {20.0f, 0.0025804043f, 0.9974196f, 0.0f},
        {20000.0f, 0.81988263f, 0.18011737f, 0.0f},
        {1000.0f, 0.12f, 0.88f, 0.005f},
    };
    for (const Case& c : cases) {
        const auto lp = Make<OnePoleLowpass>(48000.0f, c.cutoff);
        const auto hp = Make<OnePoleHighpass>(48000.0f, c.cutoff);
        // A tolerance of 0 selects equality, so the first two rows pin the exact floats while the
        // third gives only an approximate value.
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(lp.b0, c.b0) << c.cutoff;
            EXPECT_EQ(lp.a1, c.a1) << c.cutoff;
        } else {
            EXPECT_NEAR(lp.b0, c.b0, c.tolerance) << c.cutoff;
            EXPECT_NEAR(lp.a1, c.a1, c.tolerance) << c.cutoff;
        }
        EXPECT_EQ(lp.cutoff, c.cutoff);
        // Because b0 and a1 sum to 1, a constant input settles at its own value.
        EXPECT_EQ(lp.b0, 1.0f - lp.a1) << c.cutoff;
        // Both records share the rule.
        EXPECT_EQ(hp.b0, lp.b0) << c.cutoff;
        EXPECT_EQ(hp.a1, lp.a1) << c.cutoff;
        EXPECT_EQ(hp.cutoff, lp.cutoff) << c.cutoff;
    }
}

TEST(OnePole, CutoffCeilingIsJustBelowHalfTheRate)
{
    // This comes to about 23952, but the test is against half the rate. A cutoff of 23999 is
    // therefore kept although it is higher than the value that replaces 24000.
    const float ceiling = 0.499f * 48000.0f;
    struct Case {
        float in, stored;
    };
    const Case cases[] = {
        {23999.0f, 23999.0f}, // just below half the rate: unchanged
        {24000.0f, ceiling},  // exactly half
        {30000.0f, ceiling},  {1e30f, ceiling}, {std::numeric_limits<float>::infinity(), ceiling},
    };
    for (const Case& c : cases) {
        const auto lp = Make<OnePoleLowpass>(48000.0f, c.in);
        const auto hp = Make<OnePoleHighpass>(48000.0f, c.in);
        EXPECT_EQ(lp.cutoff, c.stored) << c.in;
        EXPECT_EQ(hp.cutoff, c.stored) << c.in;
        EXPECT_EQ(lp.b0, 1.0f - lp.a1) << c.in;
        // Even at the ceiling a1 stays clear of 0, so the filter still has some memory.
        EXPECT_GT(lp.a1, 0.17f) << c.in;
        EXPECT_LT(lp.a1, 0.2f) << c.in;
    }
    // The ceiling gives the same coefficients as asking for it directly.
    const auto at = Make<OnePoleLowpass>(48000.0f, ceiling);
    const auto above = Make<OnePoleLowpass>(48000.0f, 40000.0f);
    EXPECT_EQ(at.a1, above.a1);

    // NaN fails the ceiling test and stays.
    const auto nan = Make<OnePoleLowpass>(48000.0f, std::nanf(""));
    EXPECT_TRUE(std::isnan(nan.cutoff));
}

TEST(OnePole, SampleRateChangeKeepsCoefficientsUntilNextCutoff)
{
    auto lp = Make<OnePoleLowpass>(48000.0f, 1000.0f);
    auto hp = Make<OnePoleHighpass>(48000.0f, 1000.0f);
    const float b0 = lp.b0, a1 = lp.a1;
    // Only the stored rate changes here. Until the next SetCutoff both filters run with the
    // coefficients made for 48000.
    lp.SetSamplerate(96000.0f);
    hp.SetSamplerate(96000.0f);
    EXPECT_EQ(lp.samplerate, 96000.0f);
    EXPECT_EQ(lp.b0, b0);
    EXPECT_EQ(lp.a1, a1);
    EXPECT_EQ(hp.b0, b0);
    EXPECT_EQ(hp.a1, a1);
    lp.SetCutoff(1000.0f);
    EXPECT_GT(lp.a1, a1); // the same cutoff is relatively lower at the higher rate
}

TEST(OnePole, CutoffZeroHoldsLowpassAndPassesHighpass)
{
    auto lp = Make<OnePoleLowpass>(48000.0f, 0.0f);
    EXPECT_EQ(lp.a1, 1.0f);
    EXPECT_EQ(lp.b0, 0.0f);
    // With b0 = 0 and a1 = 1 each step gives 0 x input + 1 x 0.5, so the state set here must come
    // out unchanged whatever goes in.
    lp.output = 0.5f;
    std::vector<float> x = {1.0f, -2.0f, 0.25f, 3.0f};
    lp.Process(x.data(), static_cast<int>(x.size()));
    for (float y : x)
        EXPECT_EQ(y, 0.5f);

    auto hp = Make<OnePoleHighpass>(48000.0f, 0.0f);
    const std::vector<float> in = {1.0f, -2.0f, 0.0f, 0.25f, 3.0f};
    std::vector<float> y = in;
    // The internal lowpass starts at 0 and stays there, so input minus state is the input itself.
    hp.Process(y.data(), static_cast<int>(y.size()));
    EXPECT_EQ(y, in);
}

TEST(OnePoleLowpass, SilenceDecaysByA1ThenSnapsToZero)
{
    // Negative zero compares equal to zero, so both signs must take the silence path.
    for (const float zero : {0.0f, -0.0f}) {
        auto lp = Make<OnePoleLowpass>(48000.0f, 1000.0f);
        lp.output = 1.0f;
        std::vector<float> x(400, zero);
        lp.Process(x.data(), static_cast<int>(x.size()));
        float y = 1.0f;
        int snapped = -1;
        for (size_t i = 0; i < x.size(); ++i) {
            // The guard looks at the previous output before the new one is worked out. A value
            // that has just fallen below 1e-7 is therefore still returned once, and the sample
            // after it is 0.
            if (y >= 1e-7f) {
                y = lp.a1 * y;
                ASSERT_EQ(x[i], y) << i;
                ASSERT_GT(x[i], 0.0f) << i;
            } else {
                // Records where the snap happens, so the bounds below can tell a late or missing
                // one from normal decay.
                if (snapped < 0)
                    snapped = static_cast<int>(i);
                ASSERT_EQ(x[i], 0.0f) << i;
                y = 0.0f;
            }
        }
        // 0.88^n falls below 1e-7 after about 126 samples.
        EXPECT_GT(snapped, 100);
        EXPECT_LT(snapped, 150);
        EXPECT_EQ(lp.output, 0.0f);
    }
}

TEST(OnePoleLowpass, NegativeOutputSnapsAtFirstZeroInput)
{
    auto lp = Make<OnePoleLowpass>(48000.0f, 1000.0f);
    // The guard compares with the sign, not the magnitude, so -0.5 counts as below 1e-7 and is
    // dropped in one step instead of decaying.
    lp.output = -0.5f;
    std::vector<float> x = {0.0f, 0.0f};
    lp.Process(x.data(), 2);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(lp.output, 0.0f);

    // A non-zero input runs the recursion even from a small output.
    lp.output = 1e-9f;
    float one = 1.0f;
    lp.Process(&one, 1);
    // The guard needs a zero input as well as a small output, so here the old 1e-9 still enters
    // the sum.
    EXPECT_EQ(one, lp.b0 * 1.0f + lp.a1 * 1e-9f);
}

TEST(OnePoleHighpass, SilenceOutputsMinusStateThenZeroWithStateFrozen)
{
    auto hp = Make<OnePoleHighpass>(48000.0f, 1000.0f);
    hp.lowpassState = 0.5f;
    std::vector<float> x(200, 0.0f);
    hp.Process(x.data(), static_cast<int>(x.size()));
    float s = 0.5f;
    int frozenAt = -1;
    for (size_t i = 0; i < x.size(); ++i) {
        // On zero input the state decays while it is at least 1e-6. Below that the output is 0 and
        // the state is kept, unlike the lowpass, which clears its own.
        if (s >= 1e-6f) {
            // The zero product is written out to keep the same expression as for real input. The
            // output is 0 minus the state, hence the minus sign in the check.
            s = s * hp.a1 + hp.b0 * 0.0f;
            ASSERT_EQ(x[i], -s) << i;
        } else {
            if (frozenAt < 0)
                frozenAt = static_cast<int>(i);
            ASSERT_EQ(x[i], 0.0f) << i;
        }
    }
    ASSERT_GT(frozenAt, 50);
    // After the loop s holds the last decayed value, so this shows that the later zeros left the
    // state alone.
    EXPECT_EQ(hp.lowpassState, s);
    EXPECT_GT(hp.lowpassState, 0.0f);
    EXPECT_LT(hp.lowpassState, 1e-6f);

    // When input returns, the recursion resumes from the frozen state.
    float in = 0.25f;
    hp.Process(&in, 1);
    // Starts from the frozen value rather than 0, so a state cleared during the silence would give
    // a different sum.
    const float s2 = s * hp.a1 + hp.b0 * 0.25f;
    EXPECT_EQ(hp.lowpassState, s2);
    EXPECT_EQ(in, 0.25f - s2);
}

TEST(OnePoleHighpass, NegativeStateOutputsZeroAtOnceAndStaysFrozen)
{
    auto hp = Make<OnePoleHighpass>(48000.0f, 1000.0f);
    hp.lowpassState = -0.5f;
    std::vector<float> x = {0.0f, -0.0f, 0.0f};
    hp.Process(x.data(), 3);
    for (float y : x)
        EXPECT_EQ(y, 0.0f);
    // A negative state is below the threshold at once: it is never heard during the zeros, but it
    // stays in place for the next non-zero input.
    EXPECT_EQ(hp.lowpassState, -0.5f);
}

TEST(OnePole, NanInputPoisonsTheState)
{
    auto lp = Make<OnePoleLowpass>(48000.0f, 1000.0f);
    auto hp = Make<OnePoleHighpass>(48000.0f, 1000.0f);
    std::vector<float> a = {std::nanf(""), 0.0f, 0.0f};
    std::vector<float> b = a;
    // The first sample puts NaN into the state. For the zeros after it, comparing NaN with the
    // threshold is false, so the recursion runs on and multiplies NaN by a1.
    lp.Process(a.data(), 3);
    hp.Process(b.data(), 3);
    // No guard fires on NaN, and zeros after it do not clear it either.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isnan(a[i])) << i;
        EXPECT_TRUE(std::isnan(b[i])) << i;
    }
    EXPECT_TRUE(std::isnan(lp.output));
    EXPECT_TRUE(std::isnan(hp.lowpassState));
}

TEST(OnePole, NonPositiveCountChangesNothing)
{
    for (int count : {0, -1, -1024}) {
        auto lp = Make<OnePoleLowpass>(48000.0f, 1000.0f);
        auto hp = Make<OnePoleHighpass>(48000.0f, 1000.0f);
        // Non-zero states and a non-zero sample make even a single processed step visible.
        lp.output = 0.3f;
        hp.lowpassState = 0.4f;
        float sample = 1.0f;
        lp.Process(&sample, count);
        hp.Process(&sample, count);
        EXPECT_EQ(sample, 1.0f) << count;
        EXPECT_EQ(lp.output, 0.3f) << count;
        EXPECT_EQ(hp.lowpassState, 0.4f) << count;
    }
}

TEST(OnePole, ClearBuffersSilencesStateAndKeepsSettings)
{
    auto lp = Make<OnePoleLowpass>(44100.0f, 500.0f);
    auto hp = Make<OnePoleHighpass>(44100.0f, 500.0f);
    std::vector<float> x(16, 1.0f);
    lp.Process(x.data(), 16);
    // The lowpass has overwritten the vector in place, so it is filled again before the highpass
    // runs.
    x.assign(16, 1.0f);
    hp.Process(x.data(), 16);
    const float b0 = lp.b0, a1 = lp.a1;
    // Clears only the running state; rate, cutoff and coefficients stay, so the filter can be used
    // again without another SetCutoff.
    lp.ClearBuffers();
    hp.ClearBuffers();
    EXPECT_EQ(lp.output, 0.0f);
    EXPECT_EQ(hp.lowpassState, 0.0f);
    EXPECT_EQ(lp.b0, b0);
    EXPECT_EQ(lp.a1, a1);
    EXPECT_EQ(hp.b0, b0);
    EXPECT_EQ(hp.a1, a1);
    EXPECT_EQ(lp.cutoff, 500.0f);
    EXPECT_EQ(lp.samplerate, 44100.0f);
}

TEST(OnePole, HighpassIsInputMinusLowpassOfInput)
{
    // Away from the silence guards the internal lowpass runs the same
    // recursion as the lowpass record, so the difference is exact.
    auto lp = Make<OnePoleLowpass>(48000.0f, 300.0f);
    auto hp = Make<OnePoleHighpass>(48000.0f, 300.0f);
    std::vector<float> in(256);
    // The offset keeps the input between 0.5 and 2.5, never 0, so neither silence guard can fire
    // and make the two states differ.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.05f * static_cast<float>(i)) + 1.5f;
    std::vector<float> low = in, high = in;
    lp.Process(low.data(), 256);
    hp.Process(high.data(), 256);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(high[i], in[i] - low[i]) << i;
    EXPECT_EQ(hp.lowpassState, lp.output);
}
