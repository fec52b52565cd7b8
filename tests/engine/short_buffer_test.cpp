// A block on a buffer only as long as its delays need (plus the block slack
// the channel layout adds) gives the same samples, bit for bit, as the same
// block on the largest buffer: the ring's length must never show in the
// output, through the wrap of the write position, reads across the buffer's
// start, or the choice between the fast and the general paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fixtures.h"
#include "modulated_allpass.h"
#include "modulated_delay.h"
#include "multitap_delay.h"
#include "sample_storage.h"

namespace {

using namespace Velmora;
using VelmoraTest::NoiseBlock;

// Slack as the channel layout gives it: one block and one modulation segment.
constexpr int kSlack = kMaxBlock + kModulationInterval;

// Zeroed storage for one short block.
struct Arena {
    explicit Arena(int samples) : samples(new float[samples]()), cursor(samples_ptr()) {}
    float* samples_ptr() { return samples.get(); }
    std::unique_ptr<float[]> samples;
    SampleCursor cursor;
};

// Runs the same noise through both blocks in blocks of varied lengths,
// the aligned lengths most of the time as hosts send them.
template <typename Block, typename Run>
void ExpectSameOutput(Block& shortBlock, Block& longBlock, Run run, const char* what)
{
    const std::vector<float> in = NoiseBlock(40000, 7);
    std::vector<float> a(kMaxBlock), b(kMaxBlock);
    std::mt19937 rng(3);
    const int lengths[] = {64, 256, 1024, 8, 1, 63, 100, 333, 512};
    size_t at = 0;
    while (at + kMaxBlock <= in.size()) {
        const int n = rng() % 4 != 0 ? lengths[rng() % 3] : lengths[rng() % 9];
        run(shortBlock, in.data() + at, a.data(), n);
        run(longBlock, in.data() + at, b.data(), n);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * n), 0) << what << " at sample " << at;
        at += static_cast<size_t>(n);
    }
}

TEST(ShortBuffers, ModulatedDelayGivesTheSamplesOfTheLargestBuffer)
{
    struct Case {
        int delay;
        float depth;
        float rate;
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f}, {1, 0.0f, 0.0f}, {700, 0.0f, 0.0f}, {700, 60.0f, 2e-5f}, {3000, 240.0f, 1e-4f}};
    for (const Case& c : cases) {
        const int samples = c.delay + static_cast<int>(c.depth) + 4 + kSlack;
        Arena arena(samples);
        ModulatedDelay shortDelay(arena.cursor, samples);
        auto longDelay = std::make_unique<ModulatedDelay>();
        for (ModulatedDelay* d : {&shortDelay, longDelay.get()}) {
            d->modPhase = 0.3f;
            d->delaySamples = c.delay;
            d->modAmount = c.depth;
            d->modRate = c.rate;
        }
        ExpectSameOutput(
            shortDelay, *longDelay,
            [](ModulatedDelay& d, const float* in, float* out, int n) { d.Process(in, out, n); }, "delay");
    }
}

TEST(ShortBuffers, ModulatedAllpassGivesTheSamplesOfTheLargestBuffer)
{
    struct Case {
        int delay;
        float depth;
        bool modulated, interpolated;
        float rate;
    };
    const Case cases[] = {{9, 0.0f, false, false, 3e-5f},  {900, 0.0f, false, false, 3e-5f},
                          {900, 70.0f, true, true, 3e-5f}, {900, 70.0f, true, false, 3e-5f},
                          {20, 30.0f, true, true, 3e-5f},  {4000, 400.0f, true, true, 3e-5f},
                          {900, 70.0f, true, true, 0.0f},  {3, 0.5f, true, true, 0.0f}};
    for (const Case& c : cases) {
        const int samples = c.delay + static_cast<int>(1.15f * c.depth) + 3 + kSlack;
        Arena arena(samples);
        ModulatedAllpass shortStage(arena.cursor, samples);
        auto longStage = std::make_unique<ModulatedAllpass>();
        for (ModulatedAllpass* s : {&shortStage, longStage.get()}) {
            s->modPhase = 0.7f;
            s->delaySamples = c.delay;
            s->modAmount = c.depth;
            s->modRate = c.rate;
            s->feedback = 0.6f;
            s->interpolationEnabled = c.interpolated;
        }
        const bool modulated = c.modulated;
        ExpectSameOutput(
            shortStage, *longStage,
            [modulated](ModulatedAllpass& s, const float* in, float* out, int n) {
                if (modulated)
                    s.ProcessWithMod(in, out, n);
                else
                    s.ProcessFixedDelay(in, out, n);
            },
            "allpass");
    }
}

TEST(ShortBuffers, MultitapGivesTheSamplesOfTheLargestBuffer)
{
    for (int tapLength : {10, 480, 9000}) {
        const int samples = tapLength + 1 + kSlack;
        Arena arena(samples);
        MultitapDelay shortTaps(arena.cursor, samples);
        auto longTaps = std::make_unique<MultitapDelay>();
        for (MultitapDelay* t : {&shortTaps, longTaps.get()}) {
            t->seed = 5;
            t->UpdateSeeds();
            t->SetTapCount(64);
            t->SetTapLength(tapLength);
        }
        ExpectSameOutput(
            shortTaps, *longTaps,
            [](MultitapDelay& t, const float* in, float* out, int n) { t.Process(in, out, n); }, "multitap");
    }
}

// Clearing zeroes what was written, wherever the writes wrapped to.
TEST(ShortBuffers, ClearingEmptiesTheWholeWrittenBuffer)
{
    const int samples = 2000;
    Arena arena(samples);
    ModulatedDelay d(arena.cursor, samples);
    d.delaySamples = 100;
    const std::vector<float> in = NoiseBlock(5000, 11);
    std::vector<float> out(in.size());
    for (int part : {700, 1500, 2600}) { // within, up to and past the wrap
        d.Process(in.data(), out.data(), part > 1024 ? 1024 : part);
        if (part > 1024)
            d.Process(in.data() + 1024, out.data(), part - 1024);
        d.ClearBuffers();
        for (int i = 0; i < samples; ++i)
            ASSERT_EQ(d.ring.buffer[i], 0.0f) << part << ", sample " << i;
    }
}

} // namespace
