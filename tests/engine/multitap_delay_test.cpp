/*
 * Exercises a delay that sums many taps from one ring buffer, each with a gain and position from a
 * seeded table, a decay envelope and a common scale. Some tests check the table, the setters and
 * the silent case by rule, and the last compares whole runs with a model that works out each tap
 * afresh for each sample. The model keeps its own buffer and write position but reads table and
 * settings from the block under test. A test that changes the seeds calls UpdateSeeds before using
 * the table, and one that writes a tap position by hand calls UpdateTapReads before processing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "multitap_delay.h"
#include "process_checks.h"
#include "random_buffer.h"

using Velmora::MultitapDelay;

namespace {

using VelmoraTest::NoiseBlock;
using VelmoraTest::Snapshot;

constexpr int kSize = MultitapDelay::kSize;
constexpr int kTaps = Velmora::kMaxTaps;

// Returns a copy of the whole table, so a test can hold the values from before a call and compare
// them with those after it.
std::vector<float> Gains(const MultitapDelay& d) { return {d.tapGains, d.tapGains + kTaps}; }
std::vector<float> Positions(const MultitapDelay& d) { return {d.tapPositions, d.tapPositions + kTaps}; }

// The tap sum exactly as the block defines it, one sample and one tap at a
// time with its envelope worked out afresh: whatever the block precomputes or
// reorders must give these bits.
struct ReferenceMultitap {
    std::vector<float> buffer;
    int writeIndex;

    // Copies only the audio and the write position. A test that fills the buffer or moves the
    // write position by hand must do so before building the model.
    explicit ReferenceMultitap(const MultitapDelay& d)
        : buffer(d.ring.buffer, d.ring.buffer + kSize), writeIndex(d.writeIndex)
    {}

    void Process(const MultitapDelay& s, const float* input, float* output, int count)
    {
        if (count <= 0)
            return;
        // Without taps the spacing below would divide by zero. The input is still stored, so the
        // buffer holds it once taps return, and it is stored before the output is zeroed because
        // the two may be one buffer.
        if (s.tapCount < 1) {
            for (int j = 0; j < count; ++j) {
                buffer[writeIndex] = input[j];
                output[j] = 0.0f;
                writeIndex = (writeIndex + 1) % kSize;
            }
            return;
        }
        // Table positions are counted in taps, and this turns them into samples. With length 1000
        // and 4 taps the spacing is 250, so position 2.5 lies 625 samples back.
        const float spacing = s.tapLength / static_cast<float>(s.tapCount);
        // Compensates for decay and tap count. One tap gets 3 / sqrt(2), about 2.12, with decay 0
        // and three times that with decay 1.
        const float scale = (s.tapDecay + s.tapDecay + 1.0f)
                            * (3.0f / std::sqrt(static_cast<float>(s.tapCount + 1)));
        for (int j = 0; j < count; ++j) {
            // Stored before the taps are read, so a tap less than one sample back finds the
            // current input.
            buffer[writeIndex] = input[j];
            float sum = 0.0f;
            for (int t = 0; t < s.tapCount; ++t) {
                const float pos = s.tapPositions[t] * spacing;
                // Falls from 1 at no delay to about 0.037 at the full length. It uses the exact
                // position, while the read below uses whole samples.
                const float env = std::exp(static_cast<float>(static_cast<double>(pos / s.tapLength) * -3.3));
                const int k = static_cast<int>(pos);
                // A tap further back than the write position has come wraps once from the end;
                // this needs k to be no greater than kSize.
                int idx = writeIndex - k;
                if (idx < 0)
                    idx += kSize;
                // Decay blends between a flat weight and the envelope: with decay 0.6 and envelope
                // 0.5 the weight is 0.3 + 0.4 = 0.7. The brackets and the tap order fix the
                // rounding, so changing either can alter the last bits.
                sum = sum
                      + ((buffer[idx] * s.tapGains[t]) * (env * s.tapDecay + (1.0f - s.tapDecay))) * scale;
            }
            output[j] = sum;
            writeIndex = (writeIndex + 1) % kSize;
        }
    }
};

} // namespace

TEST(MultitapDelay, ConstructionDrawsTheTableFromSeedZero)
{
    auto d = std::make_unique<MultitapDelay>();
    EXPECT_EQ(d->seed, 0);
    EXPECT_EQ(d->crossSeed, 0.0f);
    EXPECT_EQ(d->tapCount, 1);
    EXPECT_EQ(d->tapLength, 1000.0f);
    EXPECT_EQ(d->tapDecay, 1.0f);
    EXPECT_EQ(d->writeIndex, 0);
    const std::vector<float> seq = Velmora::RandomBuffer::Generate(0, 768, 0.0f);
    // Checked with ASSERT so that the loop does not index past a shorter sequence.
    ASSERT_EQ(d->seedValues.size(), 768);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(d->seedValues[i], seq[i]) << i;
}

TEST(MultitapDelay, TapCountBelowOneIsSilentButStillWrites)
{
    for (int taps : {0, -3}) {
        auto d = std::make_unique<MultitapDelay>();
        // Set directly, because SetTapCount would raise these values to 1.
        d->tapCount = taps;
        d->writeIndex = kSize - 10; // the write position wraps inside the call
        const std::vector<float> in = NoiseBlock(30, 1);
        // Filled with 5 so that the zeros checked below must have been written by Process.
        std::vector<float> out(in.size(), 5.0f);
        d->Process(in.data(), out.data(), 30);
        for (int j = 0; j < 30; ++j) {
            EXPECT_EQ(out[j], 0.0f) << taps << " at " << j;
            EXPECT_EQ(d->ring.buffer[(kSize - 10 + j) % kSize], in[j]) << taps << " at " << j;
        }
        // Ten samples fill the end of the buffer and twenty more go to its start.
        EXPECT_EQ(d->writeIndex, 20) << taps;
    }
}

// The lowest stored values are 1 for the count and 10 for the length. All cases run on one object,
// so the gains and positions drawn at the start must survive the whole series of calls.
TEST(MultitapDelay, SettersClampBelowAndKeepTheTable)
{
    struct Case {
        bool length; // SetTapLength, else SetTapCount
        int in;
        float stored;
    };
    const Case cases[] = {
        {false, 0, 1.0f}, {false, -5, 1.0f},   {false, 1, 1.0f},  {false, 256, 256.0f},
        {true, 3, 10.0f}, {true, -100, 10.0f}, {true, 10, 10.0f}, {true, 48000, 48000.0f},
    };
    auto d = std::make_unique<MultitapDelay>();
    d->seed = 4242;
    d->crossSeed = 0.25f;
    d->UpdateSeeds();
    const std::vector<float> gains = Gains(*d), positions = Positions(*d);
    for (const Case& c : cases) {
        if (c.length) {
            d->SetTapLength(c.in);
            EXPECT_EQ(d->tapLength, c.stored) << "SetTapLength " << c.in;
        } else {
            d->SetTapCount(c.in);
            EXPECT_EQ(static_cast<float>(d->tapCount), c.stored) << "SetTapCount " << c.in;
        }
        EXPECT_EQ(Gains(*d), gains) << c.in;
        EXPECT_EQ(Positions(*d), positions) << c.in;
    }
}

TEST(MultitapDelay, SameSeedsGiveTheSameTableWithGainsFromATenthToOne)
{
    const std::pair<int, float> seeds[] = {{0, 0.0f}, {1, 0.0f}, {12345, 0.3f}, {-7, 1.0f}, {999, 0.5f}};
    std::vector<std::vector<float>> seen;
    for (const auto& s : seeds) {
        auto a = std::make_unique<MultitapDelay>();
        auto b = std::make_unique<MultitapDelay>();
        b->tapCount = 40; // the table depends on the seeds only
        b->tapDecay = 0.2f;
        b->SetTapLength(777);
        for (MultitapDelay* d : {a.get(), b.get()}) {
            d->seed = s.first;
            d->crossSeed = s.second;
            d->UpdateSeeds();
        }
        // The integer seed goes through SeedFromInt before it reaches the generator, which also
        // covers the negative seed in the list.
        const std::vector<float> seq = Velmora::RandomBuffer::Generate(Velmora::SeedFromInt(s.first), 768,
                                                                       s.second);
        ASSERT_EQ(a->seedValues.size(), 768);
        EXPECT_TRUE(std::equal(seq.begin(), seq.end(), a->seedValues.values)) << s.first;
        EXPECT_EQ(Gains(*a), Gains(*b)) << s.first;
        EXPECT_EQ(Positions(*a), Positions(*b)) << s.first;
        // Pairs each level with the random value behind it. Sorted by that value, the levels must
        // not fall, which checks the mapping without repeating its formula.
        std::vector<std::pair<float, float>> levelByU1;
        for (int i = 0; i < kTaps; ++i) {
            // Each tap uses three consecutive values: one for the sign, one for the level and one
            // for the position. For tap 5, a first value of 0.7 makes the gain negative and a
            // third of 0.25 gives position 5.25.
            const float u0 = a->seedValues[3 * i], u1 = a->seedValues[3 * i + 1],
                        u2 = a->seedValues[3 * i + 2];
            const float g = a->tapGains[i];
            EXPECT_GE(std::fabs(g), 0.1f) << s.first << " tap " << i;
            EXPECT_LE(std::fabs(g), 1.0f) << s.first << " tap " << i;
            EXPECT_EQ(g < 0.0f, u0 >= 0.5f) << s.first << " tap " << i;
            EXPECT_EQ(a->tapPositions[i], static_cast<float>(i) + u2) << s.first << " tap " << i;
            levelByU1.push_back({u1, std::fabs(g)});
        }
        // The level rises with its sequence value (uniform in dB).
        std::sort(levelByU1.begin(), levelByU1.end());
        for (size_t i = 1; i < levelByU1.size(); ++i)
            EXPECT_LE(levelByU1[i - 1].second, levelByU1[i].second) << s.first;
        seen.push_back(Gains(*a));
    }
    // Compares the later gain tables with the first one, not with one another.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen[i], seen[0]) << i;
}

TEST(MultitapDelay, SingleTapWithoutEnvelopeIsAScaledDelay)
{
    // With decay 0 the envelope weight is exactly 1 and the decay factor is 1, so this is all that
    // remains of the scale for one tap.
    const float scale = 3.0f / std::sqrt(2.0f);
    for (int length : {10, 1000, 4321, 96000}) {
        auto d = std::make_unique<MultitapDelay>();
        d->seed = 31;
        d->UpdateSeeds();
        d->SetTapCount(1);
        d->SetTapLength(length);
        d->SetTapDecay(0.0f);
        const float u2 = d->seedValues[2];
        // One tap spans the whole length, and its table position is 0 + u2, so this product is its
        // distance before the fraction is cut off.
        const int k = static_cast<int>(u2 * static_cast<float>(length));
        const float g = d->tapGains[0];
        // Twice the distance makes the second half of the output carry delayed noise, and the
        // minimum of 64 keeps short taps from giving a trivial run.
        const int n = std::max(2 * k, 64);
        const std::vector<float> in = NoiseBlock(static_cast<size_t>(n), 2);
        std::vector<float> out(in.size());
        d->Process(in.data(), out.data(), n);
        for (int j = 0; j < n; ++j) {
            const float x = j >= k ? in[j - k] : 0.0f;
            // The grouping follows the block: gain first, then scale.
            ASSERT_EQ(out[j], (x * g) * scale) << "length " << length << " at " << j;
        }
    }
}

TEST(MultitapDelay, TapBelowOneSampleReadsTheCurrentInput)
{
    auto d = std::make_unique<MultitapDelay>();
    d->SetTapLength(10);
    d->tapPositions[0] = 0.05f; // half a sample behind the write
    // Brings what Process reads in line with the position written by hand: 0.05 x 10 is half a
    // sample, which is cut to 0.
    d->UpdateTapReads();
    std::vector<float> x(20, 0.0f);
    x[3] = 1.0f;
    d->Process(x.data(), x.data(), 20);
    // The impulse must appear at sample 3 and nowhere else. It cannot vanish there, since the gain
    // has a magnitude of at least 0.1.
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ(x[j] == 0.0f, j != 3) << j;
    // Full envelope at a twentieth of the length, both scale factors.
    const double expected = d->tapGains[0] * std::exp(-3.3 * 0.05) * 3.0 * (3.0 / std::sqrt(2.0));
    // The expected value is worked out in double, so it is compared with a tolerance. Decay 1
    // supplies the factor 3, and the envelope is about 0.848.
    EXPECT_NEAR(x[3], expected, 1e-5);
}

TEST(MultitapDelay, ClearBuffersKeepsTableAndWritePosition)
{
    auto d = std::make_unique<MultitapDelay>();
    d->SetTapCount(8);
    const std::vector<float> in = NoiseBlock(500, 3);
    std::vector<float> out(in.size());
    d->Process(in.data(), out.data(), 500);
    const std::vector<float> gains = Gains(*d), positions = Positions(*d);
    d->ClearBuffers();
    // Only the audio is cleared. Writing goes on from 500, and the taps wrap relative to that
    // position as before.
    EXPECT_EQ(d->writeIndex, 500);
    EXPECT_EQ(Gains(*d), gains);
    EXPECT_EQ(Positions(*d), positions);
    EXPECT_TRUE(std::all_of(d->ring.buffer, d->ring.buffer + kSize, [](float v) { return v == 0.0f; }));
}

TEST(MultitapDelay, NonPositiveCountChangesNothing)
{
    auto d = std::make_unique<MultitapDelay>();
    d->SetTapCount(16);
    std::vector<float> noise = NoiseBlock(50, 4);
    // Puts audio into the buffer and moves the write position, so a call that touched either would
    // show.
    d->Process(noise.data(), noise.data(), 50);
    auto run = [](MultitapDelay& x, const float* in, float* out, int n) { x.Process(in, out, n); };
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*d, {0, -2}, run));
    // Without taps too.
    d->tapCount = 0;
    // The case without taps takes its own path through Process, so it has to ignore an empty call
    // separately.
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*d, {0}, run));
}

TEST(MultitapDelay, InPlaceEqualsSeparateBuffers)
{
    auto a = std::make_unique<MultitapDelay>();
    auto b = std::make_unique<MultitapDelay>();
    for (MultitapDelay* d : {a.get(), b.get()}) {
        d->seed = 77;
        d->UpdateSeeds();
        // A hundred taps over 300 samples lie about 3 samples apart, and all of them stay closer
        // than 300 samples.
        d->SetTapCount(100);
        d->SetTapLength(300); // taps shorter than a block read the block itself
        d->SetTapDecay(0.6f);
    }
    EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(*a, *b, NoiseBlock(4096, 5), {512},
                                                    [](MultitapDelay& x, const float* in, float* out, int n) {
                                                        x.Process(in, out, n);
                                                    }));
}

TEST(MultitapDelay, OutputEqualsStraightforwardTapSumBitForBit)
{
    std::mt19937 rng(2024);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    struct Run {
        int tapCount;
        int minLength, maxLength;
        bool farTap; // one tap almost the full length behind: reaches around the buffer
        bool vary;   // new tap count and decay between calls
    };
    // The rows range from no taps to 256 and from lengths of 10 to nearly 384000. At 256 taps in a
    // few samples of length, many taps share one whole-sample distance; at the longest lengths
    // they reach far around the buffer.
    const Run runs[] = {
        {1, 10, 2000, false, false},        {2, 10, 50, false, false},
        {3, 100, 5000, false, false},       {16, 10, 1024, false, false},
        {64, 500, 48000, false, false},     {100, 2000, 20000, false, false},
        {255, 256, 4096, false, false},     {256, 10, 600, false, false},
        {256, 30000, 383000, false, false}, {7, 380000, 383900, true, false},
        {1, 383000, 383999, true, false},   {0, 10, 100, false, false},
        {50, 10, 3000, false, true},        {200, 1000, 100000, false, true},
    };
    int runIndex = 0;
    for (const Run& r : runs) {
        auto d = std::make_unique<MultitapDelay>();
        d->seed = static_cast<int>(rng() % 1000u);
        d->crossSeed = uniform(0.0f, 1.0f);
        d->UpdateSeeds();
        if (r.tapCount > 0)
            d->SetTapCount(r.tapCount);
        else
            d->tapCount = 0;
        // Draws a whole length between the two limits, both included.
        d->SetTapLength(r.minLength
                        + static_cast<int>(rng() % static_cast<unsigned>(r.maxLength - r.minLength + 1)));
        // Cycles through decay 0, decay 1 and two random ones, so both ends of the blend are met
        // as well as its middle.
        d->SetTapDecay(runIndex % 4 == 0 ? 0.0f : (runIndex % 4 == 1 ? 1.0f : uniform(0.0f, 1.0f)));
        if (r.farTap) {
            // Puts the last tap just short of the full length. With one tap and length 383000 that
            // is about 382962 samples back.
            d->tapPositions[r.tapCount - 1] = static_cast<float>(r.tapCount) - 0.0001f;
            d->UpdateTapReads();
        }
        d->writeIndex = static_cast<int>(rng() % static_cast<unsigned>(kSize));
        // Something already in the buffer, so long taps read audio too.
        const std::vector<float> history = NoiseBlock(static_cast<size_t>(kSize), 900 + runIndex);
        std::memcpy(d->ring.buffer, history.data(), sizeof(float) * kSize);
        // Built after the history is copied in and the write position is set, since it takes both
        // from the block.
        ReferenceMultitap ref(*d);

        const std::vector<float> in = NoiseBlock(3000, 500 + runIndex);
        std::vector<float> got(in.size()), want(in.size());
        static const int sizes[] = {1, 2, 5, 64, 100, 256, 333, 1024};
        size_t off = 0;
        while (off < in.size()) {
            // Settings change between calls while the audio stays, so anything worked out from
            // count or decay has to be renewed without losing the buffer.
            if (r.vary && rng() % 3 == 0) {
                d->SetTapCount(1 + static_cast<int>(rng() % 256u));
                d->SetTapDecay(uniform(0.0f, 1.0f));
            }
            int n = sizes[rng() % 8];
            if (n > static_cast<int>(in.size() - off))
                n = static_cast<int>(in.size() - off);
            d->Process(in.data() + off, got.data() + off, n);
            // Runs after any change above and reads the same settings as the block, so both use
            // one set of values per call.
            ref.Process(*d, in.data() + off, want.data() + off, n);
            ASSERT_EQ(d->writeIndex, ref.writeIndex) << "run " << runIndex << " at " << off;
            off += static_cast<size_t>(n);
        }
        // Compared after the whole run, so where settings vary the message shows those of the last
        // call, not those in force at the failing sample.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "run " << runIndex << " (" << d->tapCount << " taps, length "
                                       << d->tapLength << ", decay " << d->tapDecay << ") sample " << i;
        EXPECT_EQ(std::memcmp(d->ring.buffer, ref.buffer.data(), sizeof(float) * kSize), 0)
            << "run " << runIndex;
        ++runIndex;
    }
}
