#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "delay_line.h"
#include "fixtures.h"
#include "process_checks.h"
#include "random_buffer.h"

using Velmora::AllpassDiffuser;
using Velmora::DelayLine;
using Velmora::OnePoleLowpass;
using Velmora::RandomBuffer;

namespace {

using VelmoraTest::Noise;
using VelmoraTest::NoiseBlock;
using VelmoraTest::Snapshot;

constexpr int kStages = Velmora::kDiffuserStages;

std::unique_ptr<DelayLine> Twin(unsigned randSeed)
{
    std::srand(randSeed);
    return std::make_unique<DelayLine>();
}

// A line whose delay passes its input straight through: delay 0 after the
// first modulation update, which 8 samples of silence bring about; then the
// hand-over is emptied again. Its output is then exactly what enters the
// delay: input + feedback x the fed-back sample.
std::unique_ptr<DelayLine> TransparentLine()
{
    auto line = std::make_unique<DelayLine>();
    line->delay.delaySamples = 0;
    std::vector<float> silence(8, 0.0f);
    line->Process(silence.data(), silence.data(), 8);
    line->ClearBuffers();
    return line;
}

// Everything in the loop switched on, with modulation, for the tests that
// only compare two ways of running the same line.
void Busy(DelayLine& line)
{
    line.delay.delaySamples = 700;
    line.delay.modAmount = 15.0f;
    line.delay.modRate = 0.0003f;
    line.feedback = 0.7f;
    line.diffuserEnabled = line.lowShelfEnabled = line.highShelfEnabled = line.lowPassEnabled = true;
    line.diffuser.SetDelay(400);
    line.diffuser.stageCount = 3;
    line.diffuser.SetModRate(0.5f);
    line.SetDiffuserModAmount(6.0f);
    line.lowPass.SetCutoff(6000.0f);
}

std::vector<float> RunBlocks(DelayLine& line, const std::vector<float>& in, int block)
{
    std::vector<float> out(in.size());
    for (size_t off = 0; off < in.size(); off += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(in.size() - off, static_cast<size_t>(block)));
        line.Process(in.data() + off, out.data() + off, n);
    }
    return out;
}

} // namespace

TEST(DelayLine, ConstructionDefaults)
{
    auto line = std::make_unique<DelayLine>();
    EXPECT_EQ(line->feedback, 0.0f);
    EXPECT_EQ(line->feedbackCount, 0);
    EXPECT_EQ(line->feedbackReadIndex, 0);
    EXPECT_EQ(line->feedbackWriteIndex, 0);
    EXPECT_FALSE(line->diffuserEnabled || line->lowShelfEnabled || line->highShelfEnabled
                 || line->lowPassEnabled || line->lateStageTap);
    EXPECT_EQ(line->lowShelf.filterType, Velmora::FilterType::LowShelf);
    EXPECT_EQ(line->lowShelf.gainDb, -20.0f);
    EXPECT_EQ(line->lowShelf.frequency, 20.0f);
    EXPECT_EQ(line->highShelf.filterType, Velmora::FilterType::HighShelf);
    EXPECT_EQ(line->highShelf.gainDb, -20.0f);
    EXPECT_EQ(line->highShelf.frequency, 19000.0f);
    EXPECT_NEAR(line->highShelf.GetResponse(23000.0f), 0.1, 0.02);
    EXPECT_EQ(line->lowPass.cutoff, 1000.0f);
    EXPECT_NEAR(line->lowPass.b0, 0.12f, 0.005f);
    EXPECT_EQ(line->lowPass.output, 0.0f);
    EXPECT_EQ(line->diffuser.seed, 1);
    EXPECT_EQ(line->diffuser.crossSeed, 0.0f);
    const std::vector<float> seq = RandomBuffer::Generate(1, 36, 0.0f);
    EXPECT_EQ(std::vector<float>(line->diffuser.seedValues.values, line->diffuser.seedValues.values + 36),
              seq);
    EXPECT_EQ(line->diffuser.seedValues.count, 36);
}

TEST(DelayLine, WithoutFeedbackTheOutputIsTheDelayedInput)
{
    struct Case {
        bool lateStageTap;
        bool filtersOn;
    };
    // With the early tap, filters act only on what circulates, and nothing does.
    const Case cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        auto line = std::make_unique<DelayLine>();
        line->delay.delaySamples = 37;
        line->lateStageTap = c.lateStageTap;
        if (c.filtersOn) {
            Busy(*line);
            line->delay.delaySamples = 37;
            line->delay.modAmount = 0.0f;
            line->feedback = 0.0f;
        }
        const std::vector<float> in = NoiseBlock(640, 1);
        const std::vector<float> out = RunBlocks(*line, in, 64);
        for (int n = 0; n < 640; ++n)
            ASSERT_EQ(out[n], n >= 37 ? in[n - 37] : 0.0f)
                << "lateStageTap " << c.lateStageTap << " filters " << c.filtersOn << " at " << n;
    }
}

namespace {

// Runs blocks of the given sizes through a transparent line and checks each
// against a first-in first-out model of the hand-over.
void CheckHandOver(DelayLine& line, const std::vector<int>& counts, const std::vector<int>& waitingAfter)
{
    const float g = line.feedback;
    std::vector<float> fifo; // end-of-chain samples not yet fed back, oldest first
    for (size_t b = 0; b < counts.size(); ++b) {
        const int count = counts[b];
        const std::vector<float> in = NoiseBlock(static_cast<size_t>(count), 10 + static_cast<uint32_t>(b));
        std::vector<float> out(in.size());
        line.Process(in.data(), out.data(), count);
        std::vector<float> want(in.size());
        const size_t taken = std::min(fifo.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            want[i] = i < taken ? fifo[i] * g + in[i] : 0.0f * g + in[i];
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<long>(taken));
        ASSERT_EQ(out, want) << "block " << b << " of " << count;
        // No filter runs and the delay is transparent: the end of the chain is the output.
        fifo.insert(fifo.end(), out.begin(), out.end());
        if (!waitingAfter.empty()) {
            EXPECT_EQ(line.feedbackCount, waitingAfter[b]) << "block " << b;
        }
        ASSERT_EQ(static_cast<size_t>(line.feedbackCount), fifo.size()) << "block " << b;
        ASSERT_EQ(line.feedbackWriteIndex, (line.feedbackReadIndex + line.feedbackCount) & 2047)
            << "block " << b;
    }
}

} // namespace

TEST(DelayLine, HandOverFeedsBackThePreviousBlocksInOrder)
{
    auto line = TransparentLine();
    line->feedback = 0.5f;
    // 64s, then a longer block (64 fed back, 192 zeros), then shorter ones
    // that take the oldest waiting samples and leave 256 waiting.
    CheckHandOver(*line, {64, 64, 256, 64, 64, 256}, {64, 64, 256, 256, 256, 256});
}

TEST(DelayLine, HandOverKeepsOrderAcrossTheRingWrap)
{
    auto line = TransparentLine();
    line->feedback = -0.75f;
    std::vector<int> counts;
    Noise lengths(99);
    int total = 0;
    while (total < 3 * DelayLine::kFeedbackSize) {
        const int n = 1 + static_cast<int>((lengths.NextBits() >> 8) % 1024u);
        counts.push_back(n);
        total += n;
    }
    counts.push_back(1024);
    counts.push_back(1);
    CheckHandOver(*line, counts, {});
}

TEST(DelayLine, FeedbackIsTakenFromTheEndOfTheChain)
{
    // Two identical transparent lines with the whole loop switched on; the
    // twin's filters, run by hand in the loop's order, give the end of
    // the chain that the line must feed back.
    std::srand(12);
    auto line = TransparentLine();
    std::srand(12);
    auto twin = TransparentLine();
    auto plain = TransparentLine();
    for (DelayLine* l : {line.get(), twin.get()}) {
        Busy(*l);
        l->delay.delaySamples = 0;
        l->delay.modAmount = 0.0f;
        l->lowShelf.frequency = 300.0f;
        l->lowShelf.Update();
        l->highShelf.frequency = 5000.0f;
        l->highShelf.Update();
    }
    plain->feedback = line->feedback;

    const std::vector<float> a = NoiseBlock(128, 20), b = NoiseBlock(128, 21);
    std::vector<float> outA(128), outPlainA(128), outB(128);
    line->Process(a.data(), outA.data(), 128);
    plain->Process(a.data(), outPlainA.data(), 128);
    // The first block after clearing hears no feedback, filters or not.
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outPlainA, a);

    std::vector<float> endOfChain = outA;
    twin->diffuser.Process(endOfChain.data(), endOfChain.data(), 128);
    twin->lowShelf.Process(endOfChain.data(), endOfChain.data(), 128);
    twin->highShelf.Process(endOfChain.data(), endOfChain.data(), 128);
    twin->lowPass.Process(endOfChain.data(), 128);
    ASSERT_NE(endOfChain, outA);
    line->Process(b.data(), outB.data(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(outB[i], endOfChain[i] * line->feedback + b[i]) << i;
}

TEST(DelayLine, LateTapWithFiltersOffEqualsEarlyTap)
{
    auto early = Twin(4), late = Twin(4);
    for (DelayLine* line : {early.get(), late.get()}) {
        Busy(*line);
        line->diffuserEnabled = line->lowShelfEnabled = line->highShelfEnabled = line->lowPassEnabled = false;
    }
    late->lateStageTap = true;
    const std::vector<float> in = NoiseBlock(4096, 5);
    EXPECT_EQ(RunBlocks(*early, in, 128), RunBlocks(*late, in, 128));
}

TEST(DelayLine, ClearBuffersEmptiesTheHandOverAndSilencesTheLoop)
{
    auto line = TransparentLine();
    Busy(*line);
    line->delay.delaySamples = 0;
    line->delay.modAmount = 0.0f;
    line->lateStageTap = false;
    line->feedback = 0.95f;
    const std::vector<float> warm = NoiseBlock(2048, 6);
    RunBlocks(*line, warm, 256);

    line->ClearBuffers();
    EXPECT_EQ(line->feedbackCount, 0);
    EXPECT_EQ(line->feedbackReadIndex, 0);
    EXPECT_EQ(line->feedbackWriteIndex, 0);
    EXPECT_EQ(line->lowPass.output, 0.0f);
    EXPECT_EQ(line->lowShelf.y1, 0.0f);
    EXPECT_EQ(line->highShelf.x1, 0.0f);
    // Settings stay.
    EXPECT_EQ(line->feedback, 0.95f);
    EXPECT_TRUE(line->diffuserEnabled);
    EXPECT_EQ(line->diffuser.delaySamples, 400);

    const std::vector<float> in = NoiseBlock(100, 7);
    std::vector<float> out(100);
    line->Process(in.data(), out.data(), 100);
    EXPECT_EQ(out, in); // no feedback, and the delay's buffer was cleared
    EXPECT_EQ(line->feedbackCount, 100);
    EXPECT_EQ(line->feedbackWriteIndex, 100);
}

TEST(DelayLine, DiffuserModAmountSwitchesStageModulation)
{
    struct Case {
        float depth;
        bool on;
    };
    const Case cases[] = {{0.0f, false}, {-3.0f, false}, {std::nanf(""), false}, {5.0f, true}, {1e-6f, true}};
    for (const Case& c : cases) {
        auto line = std::make_unique<DelayLine>();
        line->SetDiffuserModAmount(c.on ? 1.0f : 7.0f); // start from the other state
        line->SetDiffuserModAmount(c.depth);
        for (int k = 0; k < kStages; ++k) {
            const auto& stage = line->diffuser.allpasses[k];
            EXPECT_EQ(stage.modulationEnabled, c.on) << c.depth << " stage " << k;
            if (c.depth == 0.0f) {
                EXPECT_EQ(stage.modAmount, 0.0f) << k;
            } else if (c.on) {
                EXPECT_GE(stage.modAmount, 0.85f * c.depth) << k;
                EXPECT_LE(stage.modAmount, 1.15f * c.depth * 1.000001f) << k;
            }
        }
    }
}

TEST(DelayLine, DiffuserSeedLeavesExactlyTheSequenceOfSeedAndCrossSeed)
{
    auto line = std::make_unique<DelayLine>();
    line->diffuser.crossSeed = 0.9f; // a previous cross-seed must not leak through
    line->diffuser.Reseed();
    line->diffuser.SetDelay(3000);
    line->diffuser.SetModRate(0.6f);
    line->SetDiffuserModAmount(4.0f);
    float rates[kStages], depths[kStages];
    for (int k = 0; k < kStages; ++k) {
        rates[k] = line->diffuser.allpasses[k].modRate;
        depths[k] = line->diffuser.allpasses[k].modAmount;
    }

    line->SetDiffuserSeed(-12, 0.25f);
    const AllpassDiffuser& d = line->diffuser;
    EXPECT_EQ(d.seed, -12);
    EXPECT_EQ(d.crossSeed, 0.25f);
    ASSERT_EQ(d.seedValues.count, 36);
    const std::vector<float> seq = RandomBuffer::Generate(Velmora::SeedFromInt(-12), 36, 0.25f);
    EXPECT_EQ(std::vector<float>(d.seedValues.values, d.seedValues.values + 36), seq);

    auto reference = std::make_unique<AllpassDiffuser>();
    reference->seed = -12;
    reference->crossSeed = 0.25f;
    reference->Reseed();
    reference->SetDelay(3000);
    for (int k = 0; k < kStages; ++k) {
        EXPECT_EQ(d.allpasses[k].delaySamples, reference->allpasses[k].delaySamples) << k;
        EXPECT_EQ(d.allpasses[k].modRate, rates[k]) << k;
        EXPECT_EQ(d.allpasses[k].modAmount, depths[k]) << k;
    }
}

TEST(DelayLine, SetSamplerateRetunesDiffuserAndShelvesButNotTheLowpass)
{
    auto line = std::make_unique<DelayLine>();
    line->diffuser.SetModRate(1.0f);
    const float rate0 = line->diffuser.allpasses[0].modRate;
    const float b0 = line->lowPass.b0;
    line->SetSamplerate(96000);
    EXPECT_EQ(line->diffuser.samplerate, 96000);
    EXPECT_EQ(line->diffuser.allpasses[0].modRate, rate0 * 0.5f);
    EXPECT_EQ(line->lowPass.samplerate, 96000.0f);
    EXPECT_EQ(line->lowPass.b0, b0); // the owner sets the cutoff again
    for (const Velmora::Biquad* shelf : {&line->lowShelf, &line->highShelf}) {
        EXPECT_EQ(shelf->samplerate, 96000.0f);
        Velmora::Biquad direct(shelf->filterType, 96000.0f);
        direct.frequency = shelf->frequency;
        direct.SetGainDb(-20.0f);
        direct.Update();
        EXPECT_EQ(shelf->b0, direct.b0);
        EXPECT_EQ(shelf->a1, direct.a1);
        EXPECT_EQ(shelf->a2, direct.a2);
    }
    EXPECT_EQ(line->lowShelf.frequency, 20.0f);
    EXPECT_EQ(line->highShelf.frequency, 19000.0f);
}

TEST(DelayLine, NonPositiveCountChangesNothing)
{
    auto line = std::make_unique<DelayLine>();
    Busy(*line);
    const std::vector<float> warm = NoiseBlock(300, 8);
    RunBlocks(*line, warm, 100);
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*line, {0, -64},
                                                            [](DelayLine& l, const float* in, float* out,
                                                               int n) { l.Process(in, out, n); }));
}

TEST(DelayLine, InPlaceEqualsSeparateBuffers)
{
    for (bool lateTap : {false, true}) {
        auto a = Twin(9), b = Twin(9);
        for (DelayLine* line : {a.get(), b.get()}) {
            Busy(*line);
            line->lateStageTap = lateTap;
        }
        EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(*a, *b, NoiseBlock(6000, 9), {500},
                                                        [](DelayLine& l, const float* in, float* out, int n) {
                                                            l.Process(in, out, n);
                                                        }))
            << lateTap;
    }
}

// A loop driven past the runaway bound (here by a gain no setting gives,
// standing in for filters retuned under a running signal) is cleared as soon
// as a block leaves the bound: that block comes out silent, nothing of it is
// fed back, and the line plays on from silence.
TEST(DelayLine, RunawayBlockIsSilencedAndTheLineStartsAgain)
{
    struct Case {
        const char* name;
        bool lateStageTap;
        float poison;           // written into the hand-over before the block
        int block = 64, at = 0; // the block's length; where in it the poison waits
    };
    const Case cases[] = {
        {"huge, late tap", true, 1e6f},
        {"huge, early tap", false, 1e6f},
        {"NaN, late tap", true, std::nanf("")},
        {"infinity, early tap", false, INFINITY},
        {"huge, in a block's odd end", true, 1e6f, 63, 62},
        {"NaN, mid-block", false, std::nanf(""), 64, 37},
    };
    for (const Case& c : cases) {
        auto line = TransparentLine();
        line->lateStageTap = c.lateStageTap;
        line->feedback = 0.5f;
        const std::vector<float> in = NoiseBlock(64, 3, 0.5f);
        std::vector<float> out(64);
        line->Process(in.data(), out.data(), 64);
        ASSERT_EQ(line->runawayResets, 0) << c.name;
        line->feedbackBuffer[line->feedbackReadIndex + c.at] = c.poison;
        line->Process(in.data(), out.data(), c.block);
        EXPECT_EQ(line->runawayResets, 1) << c.name;
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + c.block, [](float x) { return x == 0.0f; }))
            << c.name;
        EXPECT_EQ(line->feedbackCount, 0) << c.name;
        // Fresh from silence: the next block is the input alone.
        line->Process(in.data(), out.data(), 64);
        EXPECT_EQ(out, in) << c.name;
        EXPECT_EQ(line->runawayResets, 1) << c.name;
    }
}
