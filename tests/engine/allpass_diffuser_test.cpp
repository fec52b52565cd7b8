/*
 * Checks how a diffuser turns one base delay, rate and depth into settings for each stage, how the
 * stages run in series, and how a drop in feedback is kept from releasing stored energy. The tests
 * work on public fields: they plant seed values before calling a setter, or write a stage's own
 * delay after the setters, because a recompute would overwrite it. Diffusers that are compared
 * with each other start from the same rand seed, since construction draws the modulation phases
 * from it. Most comparisons are bit-exact, so a change in the order of float operations can fail
 * them without being audible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "allpass_diffuser.h"
#include "block_samples.h"
#include "fixtures.h"
#include "process_checks.h"
#include "random_buffer.h"

using Velmora::AllpassDiffuser;
using Velmora::ModulatedAllpass;
using Velmora::RandomBuffer;

namespace {

using VelmoraTest::NoiseBlock;
using VelmoraTest::Snapshot;

// Stage k takes three entries of the seed table: k for its delay, 12 + k for its depth and 24 + k
// for its rate. That is why the tables below hold 36 values and why the tests plant values at 0,
// 12 and 24.
constexpr int kStages = Velmora::kDiffuserStages;

// Copies the table with its own count, so comparing the result with a generated vector also checks
// the length.
std::vector<float> Values(const AllpassDiffuser& d)
{
    return std::vector<float>(d.seedValues.values, d.seedValues.values + d.seedValues.count);
}

// Two diffusers with the same initial modulation phases.
std::unique_ptr<AllpassDiffuser> Twin(unsigned randSeed)
{
    // Must come directly before the construction: any rand() call in between would shift the
    // phases, and two twins would no longer match.
    std::srand(randSeed);
    return std::make_unique<AllpassDiffuser>();
}

// Gives every group setting a non-zero value. The stage count is left at its default of 1, so a
// test that wants a longer chain sets it afterwards. The feedback of 0.6 is also the starting
// point for the retune sequence further down.
void Tune(AllpassDiffuser& d)
{
    d.SetSamplerate(44100);
    d.SetDelay(900);
    d.SetModRate(0.8f);
    d.SetModAmount(12.0f);
    d.SetFeedback(0.6f);
}

} // namespace

TEST(AllpassDiffuser, ConstructionDefaults)
{
    auto d = std::make_unique<AllpassDiffuser>();
    EXPECT_EQ(d->seed, 23456);
    EXPECT_EQ(d->crossSeed, 0.0f);
    EXPECT_EQ(d->stageCount, 1);
    EXPECT_EQ(d->delaySamples, 0);
    EXPECT_EQ(d->modRate, 0.0f);
    EXPECT_EQ(d->samplerate, 48000);
    EXPECT_EQ(Values(*d), RandomBuffer::Generate(23456, 36, 0.0f));
    for (int k = 0; k < kStages; ++k) {
        EXPECT_EQ(d->allpasses[k].delaySamples, 0) << k;
        EXPECT_EQ(d->allpasses[k].modRate, 0.0f) << k;
    }
}

TEST(AllpassDiffuser, StageDelaysSpreadLogarithmicallyBelowTheBase)
{
    auto d = std::make_unique<AllpassDiffuser>();
    // Planted before SetDelay, which reads them. The stage delay is base x 10^(v - 1), cut to an
    // integer: for a base of 1000, v = 0 gives 100, v = 0.5 gives 316.2 and so 316, and v = 1
    // gives 1000.
    d->seedValues.values[0] = 0.0f;
    d->seedValues.values[1] = 0.5f;
    d->seedValues.values[2] = 1.0f;
    d->SetDelay(1000);
    EXPECT_EQ(d->delaySamples, 1000);
    EXPECT_EQ(d->allpasses[0].delaySamples, 100);
    EXPECT_EQ(d->allpasses[1].delaySamples, 316);
    EXPECT_EQ(d->allpasses[2].delaySamples, 1000);
    // The remaining stages keep their generated values, which lie in 0 to 1, so their delays must
    // fall between a tenth of the base and the base itself.
    for (int k = 3; k < kStages; ++k) {
        EXPECT_GE(d->allpasses[k].delaySamples, 100) << k;
        EXPECT_LE(d->allpasses[k].delaySamples, 1000) << k;
    }
    // Update recomputes from a delaySamples written directly.
    d->delaySamples = 10;
    d->Update();
    EXPECT_EQ(d->allpasses[0].delaySamples, 1);
    EXPECT_EQ(d->allpasses[2].delaySamples, 10);
}

TEST(AllpassDiffuser, StageRatesSpreadAroundTheRateAndFollowTheSampleRate)
{
    auto d = std::make_unique<AllpassDiffuser>();
    // A rate factor is 0.85 + 0.3 v, so these two values give the ends of the range, 0.85 and
    // 1.15.
    d->seedValues.values[24] = 0.0f;
    d->seedValues.values[25] = 1.0f;
    d->SetSamplerate(48000);
    d->SetModRate(1.0f);
    EXPECT_EQ(d->modRate, 1.0f);
    // Stages hold their rate in cycles per sample, hence the division by the sample rate. The
    // expected value is computed in double and rounded once to float; rounding at an earlier step
    // could miss it by a bit.
    EXPECT_EQ(d->allpasses[0].modRate, static_cast<float>(0.85 / 48000.0));
    EXPECT_EQ(d->allpasses[1].modRate, static_cast<float>(1.15 / 48000.0));
    float at48[kStages];
    for (int k = 0; k < kStages; ++k) {
        at48[k] = d->allpasses[k].modRate;
        EXPECT_GE(at48[k], static_cast<float>(0.85 / 48000.0)) << k;
        EXPECT_LE(at48[k], static_cast<float>(1.15 / 48000.0)) << k;
    }
    // The rate in Hz is kept and the stages are recomputed. Doubling the sample rate halves each
    // stage rate, and a factor of two is exact in float, so equality can be demanded.
    d->SetSamplerate(96000);
    EXPECT_EQ(d->samplerate, 96000);
    for (int k = 0; k < kStages; ++k)
        EXPECT_EQ(d->allpasses[k].modRate, at48[k] * 0.5f) << k;
}

TEST(AllpassDiffuser, StageDepthsSpreadAroundTheDepth)
{
    auto d = std::make_unique<AllpassDiffuser>();
    // Depth factors use the same 0.85 to 1.15 spread as the rates: a depth of 100 gives 85 at v =
    // 0 and 115 at v = 1.
    d->seedValues.values[12] = 0.0f;
    d->seedValues.values[13] = 1.0f;
    d->SetDelay(500);
    d->SetModRate(2.0f);
    // Taken once the delay and rate are set but while the depth is still 0. Putting 0 back into
    // modAmount later must then reproduce these bytes, which shows that no other field moved.
    const std::vector<unsigned char> stage5 = Snapshot(d->allpasses[5]);
    d->SetModAmount(100.0f);
    // Only the depths move.
    ModulatedAllpass& s5 = d->allpasses[5];
    const float depth5 = s5.modAmount;
    s5.modAmount = 0.0f;
    EXPECT_TRUE(Snapshot(s5) == stage5);
    // Put back because the range check below covers stage 5 as well.
    s5.modAmount = depth5;
    EXPECT_EQ(d->allpasses[0].modAmount, 85.0f);
    EXPECT_EQ(d->allpasses[1].modAmount, 115.0f);
    for (int k = 2; k < kStages; ++k) {
        EXPECT_GE(d->allpasses[k].modAmount, 85.0f) << k;
        EXPECT_LE(d->allpasses[k].modAmount, 115.0f) << k;
    }
}

TEST(AllpassDiffuser, ReseedChangesDelaysButNotRatesOrDepths)
{
    auto d = std::make_unique<AllpassDiffuser>();
    d->SetDelay(2000);
    d->SetModRate(0.7f);
    d->SetModAmount(30.0f);
    int delays[kStages];
    float rates[kStages], depths[kStages];
    for (int k = 0; k < kStages; ++k) {
        delays[k] = d->allpasses[k].delaySamples;
        rates[k] = d->allpasses[k].modRate;
        depths[k] = d->allpasses[k].modAmount;
    }
    // Writing the two seed fields has no effect by itself; Reseed regenerates the table from them.
    d->seed = -999;
    d->crossSeed = 0.4f;
    d->Reseed();
    // A negative seed goes through SeedFromInt first. The whole table is replaced, including the
    // entries for rates and depths, yet the stages keep the rates and depths they had until one of
    // those setters runs again.
    EXPECT_EQ(Values(*d), RandomBuffer::Generate(Velmora::SeedFromInt(-999), 36, 0.4f));
    int changed = 0;
    for (int k = 0; k < kStages; ++k) {
        changed += d->allpasses[k].delaySamples != delays[k];
        EXPECT_EQ(d->allpasses[k].modRate, rates[k]) << k;
        EXPECT_EQ(d->allpasses[k].modAmount, depths[k]) << k;
    }
    // Half the stages is enough: delays are whole samples, so a new seed value may land on the old
    // delay by chance.
    EXPECT_GE(changed, 6);
}

TEST(AllpassDiffuser, StageCountBelowOneRunsStageZeroAlone)
{
    for (int stages : {0, -4}) {
        auto a = Twin(5), b = Twin(5);
        Tune(*a);
        Tune(*b);
        a->stageCount = stages;
        b->stageCount = 1;
        // Taken after tuning, so that a difference at the end can come from Process alone.
        const std::vector<unsigned char> untouched = Snapshot(a->allpasses[1]);
        const std::vector<float> in = NoiseBlock(512, 1);
        std::vector<float> outA(in.size()), outB(in.size());
        a->Process(in.data(), outA.data(), 512);
        b->Process(in.data(), outB.data(), 512);
        EXPECT_EQ(outA, outB) << stages;
        // The index starts at kSize - 1 and moves on by one per sample, wrapping at kSize. After
        // 512 samples it stands at 511; a stage run twice, or not at all, would show here even if
        // the output happened to agree.
        EXPECT_EQ(a->allpasses[0].index, (ModulatedAllpass::kSize - 1 + 512) % ModulatedAllpass::kSize)
            << stages;
        EXPECT_TRUE(Snapshot(a->allpasses[1]) == untouched) << stages;
    }
}

TEST(AllpassDiffuser, StagesRunInSeriesAndOnlyUpToStageCount)
{
    // Each letter a stage: M moves, F has modulation off (the fixed-delay
    // path; f also at rate 0), S stands (rate 0) with its delay changed
    // between calls, so that an update off the call's start changes the
    // delay. The chain runs
    // consecutive standing stages together and an all-standing chain
    // without planning; a stage after such a run must still run.
    for (const char* kinds : {"MFM", "MFS", "SSMSF", "MSSFSS", "SSSS", "FSSM", "SfS", "SSf"}) {
        SCOPED_TRACE(kinds);
        const int count = static_cast<int>(std::strlen(kinds));
        auto d = Twin(6), manual = Twin(6);
        for (AllpassDiffuser* x : {d.get(), manual.get()}) {
            // Tuning comes first because it sets the rate of every stage; the zero rates written
            // below would otherwise be lost.
            Tune(*x);
            for (int k = 0; k < count; ++k) {
                // An F stage keeps its non-zero rate, so the flag alone has to select the
                // fixed-delay path. An S stage keeps the flag on and stands still because of its
                // rate.
                x->allpasses[k].modulationEnabled = kinds[k] != 'F' && kinds[k] != 'f';
                if (kinds[k] == 'S' || kinds[k] == 'f')
                    x->allpasses[k].modRate = 0.0f;
            }
            x->stageCount = count;
        }
        // Stages past the count are recorded here, so that one run by mistake is noticed even if
        // its output is thrown away.
        std::vector<std::vector<unsigned char>> rest;
        for (int k = count; k < kStages; ++k)
            rest.push_back(Snapshot(d->allpasses[k]));

        // Block lengths that take each of the chain's paths: planned together,
        // in planned chunks, off the update grid, shorter than an update;
        // again and again until the buffers have wrapped twice, so that reads
        // across their start find samples.
        const int lengths[] = {256, 1024, 1000, 300, 12, 5, 64, 8, 1024};
        // The nine lengths add up to 3693, and twelve rounds make 44316 samples.
        const std::vector<float> in = NoiseBlock(12 * 3693, 2);
        std::vector<float> out(in.size()), want(in.size());
        int off = 0;
        for (int i = 0; i < 12 * 9; ++i) {
            const int n = lengths[i % 9];
            // Both copies are changed by the same amount before the call, so each must pick the
            // new delay up at the same sample.
            for (AllpassDiffuser* x : {d.get(), manual.get()})
                for (int k = 0; k < count; ++k)
                    if (kinds[k] == 'S')
                        x->allpasses[k].delaySamples += 3;
            d->Process(in.data() + off, out.data() + off, n);
            float* w = want.data() + off;
            // The reference runs the whole block through one stage before starting the next. The
            // first stage reads the input; later ones read and overwrite the previous stage's
            // output in place.
            for (int k = 0; k < count; ++k) {
                const float* from = k == 0 ? in.data() + off : w;
                if (kinds[k] == 'F' || kinds[k] == 'f')
                    manual->allpasses[k].ProcessFixedDelay(from, w, n);
                else
                    manual->allpasses[k].ProcessWithMod(from, w, n);
            }
            off += n;
        }
        // Ties the noise length to the table of lengths: if one is edited without the other, the
        // comparison would cover the wrong span.
        ASSERT_EQ(off, 12 * 3693);
        EXPECT_EQ(out, want);
        for (int k = 0; k < count; ++k) {
            // Equal output does not prove equal state, since a wrong phase or gain may be heard
            // only in a later block. The running fields are therefore compared too, and then the
            // stored samples.
            const ModulatedAllpass &a = d->allpasses[k], &b = manual->allpasses[k];
            EXPECT_TRUE(a.index == b.index && a.samplesProcessed == b.samplesProcessed
                        && a.modPhase == b.modPhase && a.modAmount == b.modAmount && a.delayA == b.delayA
                        && a.delayB == b.delayB && a.gainA == b.gainA && a.gainB == b.gainB)
                << "stage " << k;
            EXPECT_TRUE(std::equal(a.ring.buffer, a.ring.buffer + a.ring.size, b.ring.buffer))
                << "stage " << k;
        }
        for (int k = count; k < kStages; ++k)
            EXPECT_TRUE(Snapshot(d->allpasses[k]) == rest[k - count]) << "stage " << k << " ran";
    }
}

TEST(AllpassDiffuser, StageWithModulationOffRunsAtItsIntegerDelay)
{
    auto d = std::make_unique<AllpassDiffuser>();
    ModulatedAllpass& stage = d->allpasses[0];
    d->SetFeedback(0.0f);
    d->SetInterpolationEnabled(true);
    d->SetModulationEnabled(false);
    // Written straight into the stage after the group setters. A later SetDelay or Update would
    // replace it with a delay derived from the seed table.
    stage.delaySamples = 40;
    // Would give a total of 40.25 with interpolation on the modulated path.
    stage.modPhase = 0.25f;
    stage.modAmount = 0.25f;
    const std::vector<float> in = NoiseBlock(300, 3);
    std::vector<float> out(in.size());
    d->Process(in.data(), out.data(), 300);
    // With a feedback of 0 the stage is a pure delay. The first 40 outputs come from the empty
    // buffer and are 0; output 40 is input 0.
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ(out[n], n >= 40 ? in[n - 40] : 0.0f) << n;
}

TEST(AllpassDiffuser, GroupSettersReachEveryStage)
{
    auto d = std::make_unique<AllpassDiffuser>();
    d->SetFeedback(-0.3f);
    d->SetModulationEnabled(false);
    d->SetInterpolationEnabled(false);
    // The stage count is still 1, so this also shows that the setters reach stages which are not
    // running.
    for (int k = 0; k < kStages; ++k) {
        EXPECT_EQ(d->allpasses[k].feedback, -0.3f) << k;
        EXPECT_FALSE(d->allpasses[k].modulationEnabled) << k;
        EXPECT_FALSE(d->allpasses[k].interpolationEnabled) << k;
    }
}

TEST(AllpassDiffuser, ClearBuffersZeroesSamplesOnly)
{
    auto d = std::make_unique<AllpassDiffuser>();
    Tune(*d);
    // All stages must run, or the silence check would pass trivially for those that never held a
    // sample.
    d->stageCount = kStages;
    const std::vector<float> in = NoiseBlock(700, 4);
    std::vector<float> out(in.size());
    d->Process(in.data(), out.data(), 700);
    int index[kStages];
    float phase[kStages];
    for (int k = 0; k < kStages; ++k) {
        index[k] = d->allpasses[k].index;
        phase[k] = d->allpasses[k].modPhase;
    }
    d->ClearBuffers();
    for (int k = 0; k < kStages; ++k) {
        const ModulatedAllpass& s = d->allpasses[k];
        // The position and phase survive a clear, so modulation continues from where it was
        // instead of jumping back to its start.
        EXPECT_EQ(s.index, index[k]) << k;
        EXPECT_EQ(s.modPhase, phase[k]) << k;
        bool silent = true;
        for (float x : VelmoraTest::Samples(s))
            silent = silent && x == 0.0f;
        EXPECT_TRUE(silent) << k;
    }
    EXPECT_EQ(d->delaySamples, 900);
}

TEST(AllpassDiffuser, NonPositiveCountChangesNothing)
{
    auto d = std::make_unique<AllpassDiffuser>();
    Tune(*d);
    d->stageCount = 5;
    // A short run first gives the stages samples, positions and phases that differ from their
    // initial ones, so a reset would be noticed as well as an advance.
    std::vector<float> noise = NoiseBlock(21, 5);
    d->Process(noise.data(), noise.data(), 21);
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(
        *d, {0, -7}, [](AllpassDiffuser& x, const float* in, float* out, int n) { x.Process(in, out, n); }));
}

TEST(AllpassDiffuser, InPlaceEqualsSeparateBuffers)
{
    auto a = Twin(7), b = Twin(7);
    for (AllpassDiffuser* x : {a.get(), b.get()}) {
        Tune(*x);
        x->stageCount = 4;
    }
    EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(*a, *b, NoiseBlock(3000, 6), {300},
                                                    [](AllpassDiffuser& x, const float* in, float* out,
                                                       int n) { x.Process(in, out, n); }));
}

namespace {

// One stage at a fixed integer delay, fed noise at a coefficient of 0.99.
std::unique_ptr<AllpassDiffuser> Charged(unsigned randSeed, float feedback)
{
    auto d = Twin(randSeed);
    d->SetModulationEnabled(false);
    d->SetInterpolationEnabled(false);
    // Has to follow construction and must not be followed by SetDelay, which would derive another
    // delay. With modulation and interpolation off, the loop is exactly 37 samples long.
    d->allpasses[0].delaySamples = 37;
    d->stageCount = 1;
    d->SetFeedback(feedback);
    const std::vector<float> in = NoiseBlock(1000, 9);
    std::vector<float> out(in.size());
    // Three passes are 3000 samples, about 81 trips round the loop, enough to build up a large
    // stored signal at a coefficient near 1.
    for (int i = 0; i < 3; ++i)
        d->Process(in.data(), out.data(), 1000);
    return d;
}

// Feeds silence and sums the squares of what comes out, which is the energy still stored. This
// uses the state up, so each diffuser can be measured once. The length is rounded up to a multiple
// of 1000.
double FreeEnergy(AllpassDiffuser& d, int samples)
{
    std::vector<float> zero(1000, 0.0f), out(1000);
    double e = 0.0;
    for (int done = 0; done < samples; done += 1000) {
        d.Process(zero.data(), out.data(), 1000);
        for (float y : out)
            e += static_cast<double>(y) * static_cast<double>(y);
    }
    return e;
}

// Copies in storage order, not in order of age. Before and after can be compared entry by entry
// because retuning does not move the samples.
std::vector<float> Ring(const ModulatedAllpass& s)
{
    return std::vector<float>(s.ring.buffer, s.ring.buffer + s.ring.size);
}

} // namespace

// Rises, and drops while the allowance lasts, leave the state as SetFeedback
// does: the output stays bit for bit the plain filter's.
TEST(AllpassDiffuser, RetuneFeedbackLeavesRisesAndAllowedDropsAlone)
{
    auto retuned = Twin(11), plain = Twin(11);
    Tune(*retuned);
    Tune(*plain);
    // From 0.6: drops of q = 3.37 and 1.47 (4.95 of the 16 allowed), rises between.
    const float steps[] = {0.9f, 0.6f, 0.7f, 0.5f, 0.8f};
    const std::vector<float> in = NoiseBlock(700, 5);
    std::vector<float> a(in.size()), b(in.size());
    for (float g : steps) {
        retuned->RetuneFeedback(g);
        plain->SetFeedback(g);
        retuned->Process(in.data(), a.data(), 700);
        plain->Process(in.data(), b.data(), 700);
        ASSERT_EQ(a, b) << "after " << g;
    }
    // A drop from g to h uses up q = (1 - h^2) / (1 - g^2) of the allowance, by division: 0.9 to
    // 0.6 costs 0.64 / 0.19 and 0.7 to 0.5 costs 0.75 / 0.51, leaving about 3.23 of 16. The rises
    // give nothing back.
    EXPECT_NEAR(retuned->releaseAllowance, 16.0 * (0.19 / 0.64) * (0.51 / 0.75), 1e-5);
}

// Past the allowance a drop scales every stage's samples, at once when the
// owed factor passes the step and deferred while it is small; a clear starts
// the allowance afresh.
TEST(AllpassDiffuser, RetuneFeedbackScalesTheStateOnceTheAllowanceIsSpent)
{
    auto d = Charged(12, 0.99f);
    std::vector<float> before = Ring(d->allpasses[0]);
    // 0.99 to 0: q = 50.3, of which 16 is allowed.
    d->RetuneFeedback(0.0f);
    // Starts from the float 0.99, not the decimal one, because the samples are compared exactly
    // and 1 - g^2 magnifies the rounding error this close to 1.
    const double g = static_cast<double>(0.99f);
    // Energy goes with the square of the samples, so the factor is the root of allowance / q:
    // sqrt(16 / 50.3) = 0.564.
    const float scale = static_cast<float>(std::sqrt(16.0 * (1.0 - g * g)));
    EXPECT_NEAR(scale, 0.5643, 1e-4);
    std::vector<float> after = Ring(d->allpasses[0]);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(after[i], before[i] * scale) << i;
    // The allowance is a factor, so 1 means that nothing is left: from here on every drop owes its
    // full scale.
    EXPECT_EQ(d->releaseAllowance, 1.0);

    // 0.5 down to 0 in three drops: owed 0.970, 0.908 (both kept), then 0.866.
    d->RetuneFeedback(0.5f);
    // Read again after the rise to 0.5, as the reference for the three drops.
    before = Ring(d->allpasses[0]);
    d->RetuneFeedback(0.45f);
    d->RetuneFeedback(0.3f);
    EXPECT_EQ(Ring(d->allpasses[0]), before);
    d->RetuneFeedback(0.0f);
    after = Ring(d->allpasses[0]);
    // The factors multiply to sqrt(0.75) whatever the steps between. The tolerance is relative to
    // each sample because the owed factor is collected over three roundings.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(after[i], before[i] * std::sqrt(0.75f), 1e-6f * std::fabs(before[i])) << i;
    // Once applied, the owed factor returns to 1; otherwise the next drop would scale the samples
    // for it again.
    EXPECT_EQ(d->pendingScale, 1.0);

    d->ClearBuffers();
    EXPECT_EQ(d->releaseAllowance, AllpassDiffuser::kReleaseAllowance);
}

// What the scaling is for: after a scaled drop the state holds the energy it
// held before, so a stage left to ring out gives what it would have given
// without the drop, where the unscaled drop gives 38 times as much.
TEST(AllpassDiffuser, ScaledDropReleasesNoEnergy)
{
    auto held = Charged(13, 0.99f), scaled = Charged(13, 0.99f), unscaled = Charged(13, 0.99f);
    // With no allowance left, the whole drop is scaled: q = 0.75 / 0.0199 = 37.7, so the samples
    // shrink by a factor of about 0.163.
    scaled->releaseAllowance = 1.0;
    scaled->RetuneFeedback(0.5f);
    unscaled->SetFeedback(0.5f);
    const int samples = 40000; // 0.99^(40000/37) is far below 1e-4
    const double e = FreeEnergy(*held, samples);
    // Guards the two divisions below, and shows that charging left something to measure.
    ASSERT_GT(e, 0.0);
    EXPECT_NEAR(FreeEnergy(*scaled, samples) / e, 1.0, 1e-3);
    EXPECT_NEAR(FreeEnergy(*unscaled, samples) / e, 0.75 / (1.0 - 0.99 * 0.99), 1.0);
}
