/*
 * Exercises a delay whose read distance is moved by a sine, through exact checks on its output,
 * indices, phase and gains. Hand-worked cases pin single rules, such as the update on each eighth
 * sample, and a per-sample model covers random settings and call lengths. The model copies the
 * block's state once, then reads the current settings from the block on each call, so settings may
 * change between calls as long as both process the same samples. Because floats are compared with
 * equality, the order of operations in the model is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fixtures.h"
#include "modulated_delay.h"
#include "process_checks.h"

using Velmora::ModulatedDelay;

namespace {

using VelmoraTest::NoiseBlock;
using VelmoraTest::Snapshot;

constexpr int kSize = ModulatedDelay::kSize;

// The delay written out sample by sample, as plainly as possible: the block
// under test may process in segments, but must produce the same bits.
struct ReferenceDelay {
    std::vector<float> buffer;
    int writeIndex, readIndexA, readIndexB;
    // Counts samples since the last update and starts at 0 in a fresh block. Samples 0 to 7 raise
    // it to 8, sample 8 updates and sets it to 1, and samples 9 to 15 raise it to 8 again, so the
    // next update falls on sample 16.
    uint64_t samplesProcessed;
    float modPhase, gainA, gainB;

    // Takes over the running state as it is now, so any field a test sets by hand must be set
    // before this. The settings are not copied; Process gets them with each call.
    explicit ReferenceDelay(const ModulatedDelay& d)
        : buffer(d.ring.buffer, d.ring.buffer + kSize), writeIndex(d.writeIndex), readIndexA(d.readIndexA),
          readIndexB(d.readIndexB), samplesProcessed(d.samplesProcessed), modPhase(d.modPhase),
          gainA(d.gainA), gainB(d.gainB)
    {}

    void Update(int delaySamples, float modAmount, float modRate)
    {
        // The product is formed first and the phase added after it; another grouping could round
        // differently and break the exact comparison.
        modPhase = modRate * 8.0f + modPhase;
        // The test is strictly greater, so a phase of exactly 1 stays, and a negative phase is
        // left alone too.
        if (modPhase > 1.0f)
            modPhase = static_cast<float>(std::fmod(static_cast<double>(modPhase), 1.0));
        // The multiplication by pi runs in double and is rounded to float before the sine. Phase
        // 0.25 gives half of pi, where the sine is 1.
        const float s = std::sin(
            static_cast<float>(static_cast<double>(modPhase + modPhase) * 3.141592653589793));
        const float total = s * modAmount + static_cast<float>(delaySamples);
        // The cast drops the fraction, which is the floor as long as the total is not negative. A
        // total of 100.25 gives d = 100 and fraction 0.25, hence gains of 0.75 and 0.25.
        const int d = static_cast<int>(total);
        const float fraction = total - static_cast<float>(d);
        gainA = 1.0f - fraction;
        gainB = fraction;
        // With writeIndex 0 and d = 100 this is -100 and becomes kSize - 100. One addition is
        // enough because d stays below the buffer length.
        readIndexA = writeIndex - d;
        if (readIndexA < 0)
            readIndexA += kSize;
        // The second read lies one sample further back, so gainB weights the older neighbour.
        readIndexB = writeIndex - d - 1;
        if (readIndexB < 0)
            readIndexB += kSize;
    }

    void Process(const ModulatedDelay& settings, const float* in, float* out, int count)
    {
        for (int j = 0; j < count; ++j) {
            // The update comes before the write and the index steps, so the new distance is
            // measured from the slot this very sample goes into.
            if (samplesProcessed >= 8) {
                Update(settings.delaySamples, settings.modAmount, settings.modRate);
                samplesProcessed = 1;
            } else {
                ++samplesProcessed;
            }
            // Writing before reading lets a delay of 0 return the current sample. It also takes
            // in[j] before out[j] is stored, which matters when both are the same buffer.
            buffer[writeIndex] = in[j];
            out[j] = buffer[readIndexA] * gainA + buffer[readIndexB] * gainB;
            writeIndex = writeIndex == kSize - 1 ? 0 : writeIndex + 1;
            readIndexA = readIndexA == kSize - 1 ? 0 : readIndexA + 1;
            readIndexB = readIndexB == kSize - 1 ? 0 : readIndexB + 1;
        }
    }
};

} // namespace

TEST(ModulatedDelay, FreshDelayIsExactlyOneHundredSamples)
{
    auto d = std::make_unique<ModulatedDelay>();
    EXPECT_EQ(d->delaySamples, 100);
    EXPECT_EQ(d->modAmount, 0.0f);
    EXPECT_EQ(d->modRate, 0.0f);
    EXPECT_EQ(d->writeIndex, 0);
    // Write position 0 minus 100 samples, wrapped into the buffer; the second read is one slot
    // further back.
    EXPECT_EQ(d->readIndexA, kSize - 100);
    EXPECT_EQ(d->readIndexB, kSize - 101);
    EXPECT_EQ(d->gainA, 1.0f);
    EXPECT_EQ(d->gainB, 0.0f);
    EXPECT_EQ(d->samplesProcessed, 0u);
    // The starting phase is not a fixed number, so only its range can be checked. With modAmount 0
    // it has no effect on the output.
    EXPECT_GE(d->modPhase, 0.01f);
    EXPECT_LE(d->modPhase, 0.99f);

    std::vector<float> x(300, 0.0f);
    x[0] = 1.0f;
    // The updates from sample 8 on compute sine x 0 + 100, the same distance the constructor set,
    // so the impulse is not disturbed on its way.
    d->Process(x.data(), x.data(), 300);
    for (int n = 0; n < 300; ++n)
        EXPECT_EQ(x[n], n == 100 ? 1.0f : 0.0f) << n;
}

TEST(ModulatedDelay, ZeroDelayPassesThroughFromTheFirstUpdate)
{
    auto d = std::make_unique<ModulatedDelay>();
    d->delaySamples = 0;
    const std::vector<float> in = NoiseBlock(200, 1);
    std::vector<float> out(in.size());
    d->Process(in.data(), out.data(), 200);
    // The first 8 samples still read the constructor's 100 samples back.
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(out[n], 0.0f) << n;
    // From sample 8 on the first read index equals the write index and gainB is 0, so the input
    // comes back bit for bit.
    for (int n = 8; n < 200; ++n)
        ASSERT_EQ(out[n], in[n]) << n;
}

TEST(ModulatedDelay, FractionalDelayInterpolatesLinearly)
{
    auto d = std::make_unique<ModulatedDelay>();
    // Phase 0.25 puts the sine at its peak: total = 1 x 0.25 + 100.
    d->modPhase = 0.25f;
    // modRate is still 0, so the phase stays at 0.25 and all updates give the same total of
    // 100.25.
    d->modAmount = 0.25f;
    const std::vector<float> in = NoiseBlock(400, 2);
    std::vector<float> out(in.size());
    d->Process(in.data(), out.data(), 400);
    EXPECT_EQ(d->gainA, 0.75f);
    EXPECT_EQ(d->gainB, 0.25f);
    // Positions before the first input stand for the silence a new buffer holds.
    auto x = [&](int n) { return n >= 0 ? in[n] : 0.0f; };
    for (int n = 8; n < 400; ++n)
        ASSERT_EQ(out[n], x(n - 100) * 0.75f + x(n - 101) * 0.25f) << n;
}

TEST(ModulatedDelay, PhaseAdvancesByEightRatesPerUpdateAndWrapsAboveOne)
{
    struct Case {
        float phase, rate, expected;
    };
    // The expected values repeat the block's own order, rate times 8 and then plus phase, so that
    // they round alike. For the third case 0.0625 x 8 + 0.75 = 1.25, which wraps to 0.25.
    const Case cases[] = {
        {0.1f, 0.01f, 0.01f * 8.0f + 0.1f},
        {0.5f, 0.0625f, 1.0f},   // exactly 1 is not wrapped
        {0.75f, 0.0625f, 0.25f}, // 1.25 wraps
        {0.95f, 0.01f, static_cast<float>(std::fmod(static_cast<double>(0.01f * 8.0f + 0.95f), 1.0))},
        {0.25f, -0.0625f, -0.25f}, // a negative phase is not wrapped
        {0.3f, 0.0f, 0.3f},
    };
    for (const Case& c : cases) {
        auto d = std::make_unique<ModulatedDelay>();
        d->modPhase = c.phase;
        d->modRate = c.rate;
        // Eight samples bring the counter from 0 to 8 without an update. The ninth updates and
        // sets it to 1, and seven more bring it back to 8, still without a second update.
        std::vector<float> x(8, 0.0f);
        d->Process(x.data(), x.data(), 8);
        EXPECT_EQ(d->modPhase, c.phase) << "no update within the first 8 samples";
        d->Process(x.data(), x.data(), 1);
        EXPECT_EQ(d->modPhase, c.expected) << c.phase << " + 8 x " << c.rate;
        d->Process(x.data(), x.data(), 7);
        EXPECT_EQ(d->modPhase, c.expected) << "next update only on sample 17";
    }
}

TEST(ModulatedDelay, NewDelayTakesEffectAtTheNextUpdate)
{
    auto d = std::make_unique<ModulatedDelay>();
    std::vector<float> in(80), out(80);
    for (int n = 0; n < 80; ++n)
        in[n] = static_cast<float>(n + 1); // the value tells which sample it was
    d->delaySamples = 10;
    // Updates fall on samples 8, 16, 24, ... (0-based); the split of the calls
    // must not matter.
    d->Process(in.data(), out.data(), 5);
    d->Process(in.data() + 5, out.data() + 5, 8);
    d->delaySamples = 20; // after 13 samples: the update on sample 16 takes it
    d->Process(in.data() + 13, out.data() + 13, 3);
    d->Process(in.data() + 16, out.data() + 16, 64);
    for (int n = 0; n < 80; ++n) {
        // Sample 10 is the first to return input, the value 1. After the change to 20, samples 16
        // to 19 are silent again because they reach back before the start, and sample 20 returns 1
        // once more.
        const int delay = n < 8 ? 100 : (n < 16 ? 10 : 20);
        const float expected = n - delay >= 0 ? static_cast<float>(n - delay + 1) : 0.0f;
        EXPECT_EQ(out[n], expected) << n;
    }
    // modRate 0 keeps the delay where the last update put it.
    EXPECT_EQ(d->gainA, 1.0f);
    EXPECT_EQ(d->gainB, 0.0f);
}

TEST(ModulatedDelay, NonPositiveCountChangesNothing)
{
    auto d = std::make_unique<ModulatedDelay>();
    d->modRate = 0.001f;
    d->modAmount = 5.0f;
    std::vector<float> noise = NoiseBlock(37, 3);
    // Thirty-seven samples stop between two updates, with the counter at 5 and audio in the
    // buffer, so a change to any of that state can be seen.
    d->Process(noise.data(), noise.data(), 37);
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*d, {0, -8},
                                                            [](ModulatedDelay& x, const float* in, float* out,
                                                               int n) { x.Process(in, out, n); }));
}

TEST(ModulatedDelay, InPlaceEqualsSeparateBuffers)
{
    // Reseeding before each construction makes whatever the constructor draws from std::rand the
    // same in both blocks; without it their phases could differ.
    std::srand(11);
    auto a = std::make_unique<ModulatedDelay>();
    std::srand(11);
    auto b = std::make_unique<ModulatedDelay>();
    for (ModulatedDelay* d : {a.get(), b.get()}) {
        d->delaySamples = 300;
        d->modAmount = 40.0f;
        d->modRate = 0.0007f;
    }
    EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(*a, *b, NoiseBlock(5000, 4), {250},
                                                    [](ModulatedDelay& x, const float* in, float* out,
                                                       int n) { x.Process(in, out, n); }));
}

TEST(ModulatedDelay, IndicesWrapOnTheSampleTheyPassTheEnd)
{
    auto d = std::make_unique<ModulatedDelay>();
    // The reads wrap after about 100 samples, the write after kSize.
    const int total = kSize + 50;
    const int impulseAt = kSize - 60; // comes out 100 samples later, past the wrap
    int wrapsW = 0, wrapsA = 0, wrapsB = 0;
    for (int n = 0; n < total; ++n) {
        // Comparing single steps works because modAmount is 0: an update recomputes the same
        // distance of 100, which is where the stepped indices already are.
        const int w = d->writeIndex, ra = d->readIndexA, rb = d->readIndexB;
        float x = n == impulseAt ? 1.0f : 0.0f;
        d->Process(&x, &x, 1);
        ASSERT_EQ(d->writeIndex, w == kSize - 1 ? 0 : w + 1) << n;
        ASSERT_EQ(d->readIndexA, ra == kSize - 1 ? 0 : ra + 1) << n;
        ASSERT_EQ(d->readIndexB, rb == kSize - 1 ? 0 : rb + 1) << n;
        // Counts arrivals at slot 0, so the write index's start there is not counted. The reads
        // first arrive after 100 and 101 samples and would need another kSize samples to come
        // round again, more than the run has left.
        wrapsW += d->writeIndex == 0;
        wrapsA += d->readIndexA == 0;
        wrapsB += d->readIndexB == 0;
        ASSERT_EQ(x, n == impulseAt + 100 ? 1.0f : 0.0f) << n;
    }
    EXPECT_EQ(wrapsW, 1);
    EXPECT_EQ(wrapsA, 1);
    EXPECT_EQ(wrapsB, 1);
}

// Random settings, changed between calls of random length, with the write
// position started near the end so every index wraps inside the run.
TEST(ModulatedDelay, MatchesPerSampleModelOverRandomSettingsAndBlockSizes)
{
    std::mt19937 rng(1234);
    for (int run = 0; run < 6; ++run) {
        auto d = std::make_unique<ModulatedDelay>();
        d->modPhase = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        // Starts 3000 samples before the end in run 0 and 500 in run 5. The reads are moved along,
        // since until the first update they are only stepped, not recomputed.
        d->writeIndex = kSize - 3000 + run * 500;
        d->readIndexA = d->writeIndex - 100;
        d->readIndexB = d->writeIndex - 101;
        // Must follow the changes to the phase and indices above, as the model copies them here.
        ReferenceDelay ref(*d);
        const std::vector<float> in = NoiseBlock(12000, 100 + run);
        std::vector<float> got(in.size()), want(in.size());
        size_t off = 0;
        while (off < in.size()) {
            if (rng() % 3 == 0) {
                const float depth = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                if (run == 1) {
                    // Reads that reach around the buffer to just ahead of the write.
                    d->delaySamples = kSize - 2 - static_cast<int>(rng() % 40u);
                    d->modAmount = depth;
                } else {
                    const unsigned maxDelay = run == 0 ? 40u : 20000u;
                    d->delaySamples = static_cast<int>(rng() % maxDelay);
                    // The swing stays below 0.9 of the delay, so the total cannot become negative:
                    // a delay of 1000 moves between 100 and 1900 at most. Run 0 keeps delays under
                    // 40, so long calls also read samples written in the same call.
                    d->modAmount = depth * static_cast<float>(d->delaySamples) * 0.9f;
                }
                d->modRate = std::uniform_real_distribution<float>(0.0f, 0.02f)(rng);
            }
            // The sizes 7, 8 and 9 sit around the update interval, and 0 checks that an empty call
            // leaves the two in step.
            static const int sizes[] = {0, 1, 3, 7, 8, 9, 16, 63, 64, 100, 256, 1024};
            int n = sizes[rng() % 12];
            if (n > static_cast<int>(in.size() - off))
                n = static_cast<int>(in.size() - off);
            d->Process(in.data() + off, got.data() + off, n);
            // The settings come from the block itself, so both sides use the same values for this
            // call.
            ref.Process(*d, in.data() + off, want.data() + off, n);
            ASSERT_EQ(d->writeIndex, ref.writeIndex) << "run " << run << " at " << off;
            ASSERT_EQ(d->readIndexA, ref.readIndexA) << "run " << run << " at " << off;
            ASSERT_EQ(d->readIndexB, ref.readIndexB) << "run " << run << " at " << off;
            ASSERT_EQ(d->samplesProcessed, ref.samplesProcessed) << "run " << run << " at " << off;
            ASSERT_EQ(d->modPhase, ref.modPhase) << "run " << run << " at " << off;
            ASSERT_EQ(d->gainA, ref.gainA) << "run " << run << " at " << off;
            off += static_cast<size_t>(n);
        }
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "run " << run << " sample " << i;
        // Compares bytes, so even a zero of the other sign would count as a difference.
        EXPECT_EQ(std::memcmp(d->ring.buffer, ref.buffer.data(), sizeof(float) * kSize), 0) << "run " << run;
    }
}
