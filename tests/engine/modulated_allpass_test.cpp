#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "modulated_allpass.h"
#include "process_checks.h"

using Velmora::ModulatedAllpass;
using Velmora::QuietAges;

namespace {

using VelmoraTest::NoiseBlock;
using VelmoraTest::Snapshot;

constexpr int kSize = ModulatedAllpass::kSize;

// One stage written out sample by sample. It keeps its own copy of modAmount
// because the depth limit rewrites it.
struct ReferenceAllpass {
    std::vector<float> buffer;
    int index;
    uint64_t samplesProcessed;
    float modPhase;
    int delayA, delayB;
    float gainA, gainB;
    float modAmount;

    explicit ReferenceAllpass(const ModulatedAllpass& a)
        : buffer(a.ring.buffer, a.ring.buffer + kSize), index(a.index), samplesProcessed(a.samplesProcessed),
          modPhase(a.modPhase), delayA(a.delayA), delayB(a.delayB), gainA(a.gainA), gainB(a.gainB),
          modAmount(a.modAmount)
    {}

    void Update(const ModulatedAllpass& s)
    {
        modPhase = s.modRate * 8.0f + modPhase;
        if (modPhase > 1.0f)
            modPhase = static_cast<float>(std::fmod(static_cast<double>(modPhase), 1.0));
        const float sine = std::sin(
            static_cast<float>(static_cast<double>(modPhase + modPhase) * 3.141592653589793));
        if (modAmount >= static_cast<float>(s.delaySamples))
            modAmount = static_cast<float>(s.delaySamples - 1);
        float total = modAmount * sine + static_cast<float>(s.delaySamples);
        if (!(total > 0.0f))
            total = 1.0f;
        delayA = static_cast<int>(total);
        delayB = delayA + 1;
        const float fraction = total - static_cast<float>(delayA);
        gainA = 1.0f - fraction;
        gainB = fraction;
        samplesProcessed = 0;
    }

    void ProcessWithMod(const ModulatedAllpass& s, const float* in, float* out, int count)
    {
        if (count <= 0)
            return;
        const bool interpolate = s.interpolationEnabled;
        for (int j = 0; j < count; ++j) {
            if (samplesProcessed >= 8)
                Update(s);
            int posA = index - delayA;
            if (posA < 0)
                posA += kSize;
            float d;
            if (interpolate) {
                int posB = index - delayB;
                if (posB < 0)
                    posB += kSize;
                d = buffer[posA] * gainA + buffer[posB] * gainB;
            } else {
                d = buffer[posA];
            }
            const float v = s.feedback * d + in[j];
            buffer[index] = v;
            out[j] = d - v * s.feedback;
            index = index == kSize - 1 ? 0 : index + 1;
            ++samplesProcessed;
        }
    }

    void ProcessFixedDelay(const ModulatedAllpass& s, const float* in, float* out, int count)
    {
        if (count <= 0)
            return;
        int pos = index - s.delaySamples;
        if (pos < 0)
            pos += kSize;
        for (int j = 0; j < count; ++j) {
            const float d = buffer[pos];
            const float v = s.feedback * d + in[j];
            buffer[index] = v;
            out[j] = d - v * s.feedback;
            index = index == kSize - 1 ? 0 : index + 1;
            pos = pos == kSize - 1 ? 0 : pos + 1;
        }
        samplesProcessed += static_cast<uint64_t>(count);
    }
};

} // namespace

TEST(ModulatedAllpass, FreshStageImpulseResponseHalvesEveryHundredSamples)
{
    auto a = std::make_unique<ModulatedAllpass>();
    EXPECT_EQ(a->index, kSize - 1);
    EXPECT_EQ(a->delayA, 100);
    EXPECT_EQ(a->delayB, 101);
    EXPECT_EQ(a->gainA, 1.0f);
    EXPECT_EQ(a->gainB, 0.0f);
    EXPECT_EQ(a->feedback, 0.5f);
    EXPECT_TRUE(a->interpolationEnabled);
    EXPECT_TRUE(a->modulationEnabled);
    EXPECT_GE(a->modPhase, 0.01f);
    EXPECT_LE(a->modPhase, 0.99f);

    std::vector<float> x(1000, 0.0f);
    x[0] = 1.0f;
    a->ProcessWithMod(x.data(), x.data(), 1000);
    EXPECT_EQ(x[0], -0.5f);
    float echo = 0.75f;
    for (int n = 1; n < 1000; ++n) {
        if (n % 100 == 0) {
            EXPECT_EQ(x[n], echo) << n;
            echo *= 0.5f;
        } else {
            ASSERT_EQ(x[n], 0.0f) << n;
        }
    }
}

TEST(ModulatedAllpass, ZeroFeedbackIsAPureDelayOfTheTotal)
{
    struct Case {
        bool modulated; // through ProcessWithMod, else ProcessFixedDelay
        float modAmount;
        float weightA, weightB;
    };
    // Phase 0.25 puts the sine at its peak: the total is 37 + modAmount.
    const Case cases[] = {
        {true, 0.0f, 1.0f, 0.0f},
        {true, 0.25f, 0.75f, 0.25f},
        {false, 0.25f, 1.0f, 0.0f}, // the fixed path ignores the modulation
    };
    for (const Case& c : cases) {
        auto a = std::make_unique<ModulatedAllpass>();
        a->feedback = 0.0f;
        a->delaySamples = 37;
        a->modPhase = 0.25f;
        a->modAmount = c.modAmount;
        const std::vector<float> in = NoiseBlock(300, 7);
        std::vector<float> out(in.size());
        if (c.modulated)
            a->ProcessWithMod(in.data(), out.data(), 300);
        else
            a->ProcessFixedDelay(in.data(), out.data(), 300);
        auto x = [&](int n) { return n >= 0 ? in[n] : 0.0f; };
        // The modulated path reads the constructor's delay for 8 samples.
        for (int n = c.modulated ? 8 : 0; n < 300; ++n)
            ASSERT_EQ(out[n], x(n - 37) * c.weightA + x(n - 38) * c.weightB)
                << (c.modulated ? "modulated " : "fixed ") << c.modAmount << " at " << n;
    }
}

TEST(ModulatedAllpass, DepthAtOrAboveTheDelayIsReducedAndStays)
{
    auto a = std::make_unique<ModulatedAllpass>();
    a->modAmount = 150.0f;
    a->modRate = 0.003f;
    std::vector<float> x(8, 0.0f);
    a->ProcessWithMod(x.data(), x.data(), 8);
    EXPECT_EQ(a->modAmount, 150.0f) << "changed only at an update";
    a->ProcessWithMod(x.data(), x.data(), 1);
    EXPECT_EQ(a->modAmount, 99.0f);
    x.assign(100, 0.0f);
    a->ProcessWithMod(x.data(), x.data(), 100);
    EXPECT_EQ(a->modAmount, 99.0f);
    // It stays reduced until its owner writes it, even when the delay grows.
    a->delaySamples = 200;
    a->ProcessWithMod(x.data(), x.data(), 100);
    EXPECT_EQ(a->modAmount, 99.0f);
    EXPECT_GE(a->delayA, 101);
    // A depth equal to the delay is reduced too.
    a->modAmount = 200.0f;
    a->ProcessWithMod(x.data(), x.data(), 8);
    EXPECT_EQ(a->modAmount, 199.0f);
}

TEST(ModulatedAllpass, NonPositiveTotalRunsAsOneSampleDelay)
{
    struct Case {
        int delaySamples;
        float phase;
    };
    const Case cases[] = {
        {0, 0.0f},  // total exactly 0
        {0, 0.25f}, // depth limited to -1, sine 1: total -1
        {-5, 0.6f},
    };
    for (const Case& c : cases) {
        auto a = std::make_unique<ModulatedAllpass>();
        a->feedback = 0.0f;
        a->delaySamples = c.delaySamples;
        a->modPhase = c.phase;
        const std::vector<float> in = NoiseBlock(64, 8);
        std::vector<float> out(in.size());
        a->ProcessWithMod(in.data(), out.data(), 64);
        EXPECT_EQ(a->delayA, 1) << c.delaySamples << " " << c.phase;
        EXPECT_EQ(a->delayB, 2) << c.delaySamples << " " << c.phase;
        EXPECT_EQ(a->gainA, 1.0f) << c.delaySamples << " " << c.phase;
        EXPECT_EQ(a->gainB, 0.0f) << c.delaySamples << " " << c.phase;
        for (int n = 9; n < 64; ++n)
            ASSERT_EQ(out[n], in[n - 1]) << c.delaySamples << " " << c.phase << " at " << n;
    }
}

TEST(ModulatedAllpass, WithoutInterpolationOnlyTheDelayASampleIsRead)
{
    for (bool interpolate : {false, true}) {
        auto a = std::make_unique<ModulatedAllpass>();
        a->feedback = 0.0f;
        a->modPhase = 0.25f;
        a->modAmount = 0.25f; // total 100.25
        a->interpolationEnabled = interpolate;
        const std::vector<float> in = NoiseBlock(400, 9);
        std::vector<float> out(in.size());
        a->ProcessWithMod(in.data(), out.data(), 400);
        EXPECT_EQ(a->gainB, 0.25f);
        for (int n = 101; n < 400; ++n) {
            const float expected = interpolate ? in[n - 100] * 0.75f + in[n - 101] * 0.25f : in[n - 100];
            ASSERT_EQ(out[n], expected) << interpolate << " at " << n;
        }
    }
}

TEST(ModulatedAllpass, FixedDelayUsesDelayAtOnceAndLeavesAnUpdateDue)
{
    auto a = std::make_unique<ModulatedAllpass>();
    a->modPhase = 0.5f;
    a->modRate = 0.01f;
    a->delaySamples = 50;
    std::vector<float> x(120, 0.0f);
    x[0] = 1.0f;
    a->ProcessFixedDelay(x.data(), x.data(), 120);
    // The fixed path reads delaySamples at the start of the call.
    EXPECT_EQ(x[0], -0.5f);
    EXPECT_EQ(x[50], 0.75f);
    EXPECT_EQ(x[100], 0.375f);
    EXPECT_EQ(x[49], 0.0f);
    // It counts the samples but leaves the modulation alone.
    EXPECT_EQ(a->samplesProcessed, 120u);
    EXPECT_EQ(a->modPhase, 0.5f);
    EXPECT_EQ(a->delayA, 100);

    float one = 0.0f;
    a->ProcessWithMod(&one, &one, 1);
    EXPECT_EQ(a->samplesProcessed, 1u);
    EXPECT_EQ(a->modPhase, 0.01f * 8.0f + 0.5f);
    // Depth 0, so the update puts the delay at delaySamples.
    EXPECT_EQ(a->delayA, 50);
}

TEST(ModulatedAllpass, InPlaceEqualsSeparateBuffers)
{
    for (bool modulated : {true, false}) {
        std::srand(3);
        auto a = std::make_unique<ModulatedAllpass>();
        std::srand(3);
        auto b = std::make_unique<ModulatedAllpass>();
        for (ModulatedAllpass* s : {a.get(), b.get()}) {
            s->delaySamples = 230;
            s->modAmount = 20.0f;
            s->modRate = 0.0011f;
            s->feedback = 0.6f;
        }
        EXPECT_TRUE(VelmoraTest::InPlaceMatchesSeparate(*a, *b, NoiseBlock(3000, 10), {100},
                                                        [modulated](ModulatedAllpass& s, const float* in,
                                                                    float* out, int n) {
                                                            if (modulated)
                                                                s.ProcessWithMod(in, out, n);
                                                            else
                                                                s.ProcessFixedDelay(in, out, n);
                                                        }))
            << modulated;
    }
}

TEST(ModulatedAllpass, NonPositiveCountChangesNothing)
{
    auto a = std::make_unique<ModulatedAllpass>();
    a->modRate = 0.002f;
    a->modAmount = 300.0f; // would be reduced by an update
    std::vector<float> noise = NoiseBlock(13, 11);
    a->ProcessWithMod(noise.data(), noise.data(), 13);
    a->modAmount = 300.0f;
    EXPECT_TRUE(VelmoraTest::NonPositiveCountsChangeNothing(*a, {0, -1, -64},
                                                            [](ModulatedAllpass& s, const float* in,
                                                               float* out, int n) {
                                                                s.ProcessWithMod(in, out, n);
                                                                s.ProcessFixedDelay(in, out, n);
                                                            }));
}

// Random settings and call lengths, both paths interleaved, from a start near
// the end of the buffer so that the index wraps inside the run.
TEST(ModulatedAllpass, MatchesPerSampleModelOverRandomSettingsAndBlockSizes)
{
    std::mt19937 rng(77);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int run = 0; run < 6; ++run) {
        auto a = std::make_unique<ModulatedAllpass>();
        a->modPhase = uniform(0.0f, 1.0f);
        a->index = kSize - 1 - run * 700;
        ReferenceAllpass ref(*a);
        const std::vector<float> in = NoiseBlock(10000, 200 + run);
        std::vector<float> got(in.size()), want(in.size());
        size_t off = 0;
        while (off < in.size()) {
            if (rng() % 3 == 0) {
                if (run == 0) {
                    // Delays inside one modulation interval, including 0.
                    a->delaySamples = static_cast<int>(rng() % 12u);
                } else if (run == 1) {
                    a->delaySamples = kSize - 1 - static_cast<int>(rng() % 20u);
                } else {
                    a->delaySamples = static_cast<int>(rng() % 9000u);
                }
                // Sometimes above the delay, to exercise the depth limit.
                a->modAmount = run == 1 ? uniform(0.0f, 0.9f)
                                        : uniform(0.0f, 1.2f) * static_cast<float>(a->delaySamples);
                // A third of the time a rate that leaves the phase where it is.
                const float steadyRates[] = {0.0f, -0.0f, 1e-12f};
                a->modRate = rng() % 3 == 0 ? steadyRates[rng() % 3] : uniform(0.0f, 0.01f);
                a->feedback = uniform(-0.9f, 0.9f);
                a->interpolationEnabled = rng() % 4 != 0;
                ref.modAmount = a->modAmount;
            }
            static const int sizes[] = {0, 1, 3, 4, 7, 8, 9, 16, 33, 64, 256, 1024};
            int n = sizes[rng() % 12];
            if (n > static_cast<int>(in.size() - off))
                n = static_cast<int>(in.size() - off);
            if (rng() % 4 == 0) {
                a->ProcessFixedDelay(in.data() + off, got.data() + off, n);
                ref.ProcessFixedDelay(*a, in.data() + off, want.data() + off, n);
            } else {
                a->ProcessWithMod(in.data() + off, got.data() + off, n);
                ref.ProcessWithMod(*a, in.data() + off, want.data() + off, n);
            }
            ASSERT_EQ(a->index, ref.index) << "run " << run << " at " << off;
            ASSERT_EQ(a->samplesProcessed, ref.samplesProcessed) << "run " << run << " at " << off;
            ASSERT_EQ(a->modPhase, ref.modPhase) << "run " << run << " at " << off;
            ASSERT_EQ(a->delayA, ref.delayA) << "run " << run << " at " << off;
            ASSERT_EQ(a->gainA, ref.gainA) << "run " << run << " at " << off;
            ASSERT_EQ(a->modAmount, ref.modAmount) << "run " << run << " at " << off;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[off + i], want[off + i]) << "run " << run << " sample " << off + i;
            off += static_cast<size_t>(n);
        }
        EXPECT_EQ(std::memcmp(a->ring.buffer, ref.buffer.data(), sizeof(float) * kSize), 0) << "run " << run;
    }
}

// A stage whose phase stands still runs its samples in vectors of four or
// eight; a vector may only read samples written before it, so the short
// delays around those widths are where a wrong width shows. Alone and in a
// chain (which runs standing stages itself), against the model; from the
// middle of the buffer and from just before its end, where the runs stop
// at the wrap.
TEST(ModulatedAllpass, StandingStageMatchesPerSampleModelAtShortDelays)
{
    const std::vector<float> in = NoiseBlock(4096, 31);
    for (const int start : {2000, kSize - 37})
        for (const bool inChain : {false, true})
            for (const bool interpolate : {true, false})
                for (const int delay : {4, 5, 7, 8, 9, 12, 16, 100})
                    for (const int count : {8, 12, 16, 20, 64, 256}) {
                        SCOPED_TRACE(testing::Message()
                                     << "delay " << delay << ", count " << count << ", interpolate "
                                     << interpolate << ", chain " << inChain << ", start " << start);
                        auto a = std::make_unique<ModulatedAllpass>();
                        a->delaySamples = delay;
                        a->modAmount = 0.4f;
                        a->modPhase = 0.3f;
                        a->modRate = 0.0f;
                        a->feedback = 0.6f;
                        a->interpolationEnabled = interpolate;
                        a->index = start;
                        ReferenceAllpass ref(*a);
                        std::vector<float> got(in.size()), want(in.size());
                        for (size_t off = 0; off + static_cast<size_t>(count) <= in.size();
                             off += static_cast<size_t>(count)) {
                            if (inChain)
                                ModulatedAllpass::ProcessChain(a.get(), 1, in.data() + off, got.data() + off,
                                                               count);
                            else
                                a->ProcessWithMod(in.data() + off, got.data() + off, count);
                            ref.ProcessWithMod(*a, in.data() + off, want.data() + off, count);
                        }
                        ASSERT_EQ(a->index, ref.index);
                        EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
                        EXPECT_EQ(std::memcmp(a->ring.buffer, ref.buffer.data(), sizeof(float) * kSize), 0);
                    }
}

namespace {

// A stage at delay 50, modulation off, that has run 1000 samples of noise.
std::unique_ptr<ModulatedAllpass> Filled()
{
    auto s = std::make_unique<ModulatedAllpass>();
    s->delaySamples = 50;
    s->modAmount = 0.0f;
    s->feedback = 0.7f;
    const std::vector<float> in = VelmoraTest::NoiseBlock(1000, 21);
    std::vector<float> out(in.size());
    s->ProcessFixedDelay(in.data(), out.data(), 1000);
    return s;
}

std::vector<float> Samples(const ModulatedAllpass& s)
{
    return std::vector<float>(s.ring.buffer, s.ring.buffer + s.ring.size);
}

// The sample the stage wrote `age` samples ago (1: the last one).
float Aged(const ModulatedAllpass& s, int age)
{
    return s.ring.buffer[(s.index - age + s.ring.size) % s.ring.size];
}

} // namespace

// A grown delay's re-read samples stay while the allowance lasts, are
// silenced once it is spent, and nothing else is touched, whatever the
// delays (the growth over samples never written costs nothing).
TEST(ModulatedAllpass, HoldGrowthKeepsThenSilencesWhatAGrownDelayReadsAgain)
{
    auto s = Filled();
    QuietAges quiet;
    const std::vector<float> before = Samples(*s);
    s->HoldGrowth(50, 80, quiet, 1000); // ages 52..81 come back
    EXPECT_EQ(Samples(*s), before);
    EXPECT_LT(s->growthAllowance, ModulatedAllpass::kGrowthAllowance);
    EXPECT_GT(s->growthAllowance, 1.0);

    s->growthAllowance = 1.0;
    s->HoldGrowth(80, 120, quiet, 1000); // ages 82..121
    for (int age = 1; age <= 81; ++age)
        ASSERT_EQ(Aged(*s, age), before[(s->index - age + s->ring.size) % s->ring.size]) << age;
    for (int age = 82; age <= 121; ++age)
        ASSERT_EQ(Aged(*s, age), 0.0f) << age;
    EXPECT_NE(Aged(*s, 122), 0.0f);

    auto fresh = std::make_unique<ModulatedAllpass>();
    QuietAges freshQuiet;
    fresh->HoldGrowth(100, 5000, freshQuiet, 0);
    EXPECT_EQ(fresh->growthAllowance, ModulatedAllpass::kGrowthAllowance);

    // Delays no setting gives, as NaN parameters leave them: in bounds.
    for (const auto& d : {std::pair<int, int>{INT32_MIN, 10}, {-5, INT32_MAX}, {10, 1 << 30}}) {
        auto t = Filled();
        t->modAmount = d.first < 0 ? std::nanf("") : 1e30f;
        QuietAges tQuiet;
        t->HoldGrowth(d.first, d.second, tQuiet, 1000);
    }
    s->ClearBuffers();
    EXPECT_EQ(s->growthAllowance, ModulatedAllpass::kGrowthAllowance);
}

namespace {

std::vector<uint32_t> Bits(const std::vector<float>& v)
{
    std::vector<uint32_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
    return b;
}

// Runs `frames` of `input` (cycled) through the stage in runs of at most 256.
void Feed(ModulatedAllpass& s, const std::vector<float>& input, int frames)
{
    std::vector<float> out(256);
    for (int done = 0; done < frames;) {
        const int n = frames - done < 256 ? frames - done : 256;
        std::vector<float> in(n);
        for (int i = 0; i < n; ++i)
            in[i] = input[(done + i) % input.size()];
        s.ProcessFixedDelay(in.data(), out.data(), n);
        done += n;
    }
}

} // namespace

// A delay toggled every run silences again only what aged into its band
// since it last did (or what it found silent): the buffer must stay what
// silencing the whole band every time gives, bit for bit (a -0.0 is not
// silence), through runs short and long enough to wrap the buffer, whatever
// the owner's count of frames says beyond the samples written.
TEST(ModulatedAllpass, HoldGrowthRemembersOnlyWhatIsSilent)
{
    auto s = Filled();
    QuietAges quiet;
    uint64_t frames = 1000; // Filled's
    const int size = s->ring.size;
    auto expectGrowth = [&](int from, int to) {
        std::vector<float> expected = Samples(*s);
        const int reach = s->modAmount > 0.0f ? static_cast<int>(std::ceil(s->modAmount)) : 0;
        if (s->growthAllowance <= 1.0)
            for (int age = from + reach + 2; age <= to + reach + 1 && age <= size - 1; ++age)
                expected[(s->index - age + size) % size] = 0.0f;
        s->delaySamples = to;
        s->HoldGrowth(from, to, quiet, frames);
        return Bits(Samples(*s)) == Bits(expected);
    };

    // Silent-looking state that is not: -0.0 throughout (a negative
    // coefficient over -0.0 input keeps it), then a growth within the
    // allowance that finds it all zero, then one past the allowance.
    std::vector<float> negativeZero(64, -0.0f);
    s->ClearBuffers();
    s->feedback = -0.7f;
    Feed(*s, negativeZero, size + 10);
    frames += static_cast<uint64_t>(size + 10);
    EXPECT_TRUE(expectGrowth(50, 3000));
    s->delaySamples = 50;
    s->growthAllowance = 1.0;
    EXPECT_TRUE(expectGrowth(50, 3000));
    EXPECT_EQ(Aged(*s, 100), 0.0f);
    EXPECT_FALSE(std::signbit(Aged(*s, 100)));

    s->feedback = 0.7f;
    std::mt19937 rng(5);
    std::vector<float> noise = VelmoraTest::NoiseBlock(4096, 22);
    for (size_t i = 0; i < noise.size(); i += 7)
        noise[i] = -0.0f;
    const int delays[] = {50, 700, 3000, 90, size + 5};
    int delay = 50;
    for (int step = 0; step < 600; ++step) {
        const int next = delays[rng() % 5];
        s->modAmount = static_cast<float>(rng() % 3) * 6.5f;
        if (next > delay) {
            ASSERT_TRUE(expectGrowth(delay, next)) << step;
        }
        s->delaySamples = next;
        delay = next;
        const int run = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % (size + 300))
                                       : 1 + static_cast<int>(rng() % 64);
        Feed(*s, noise, run);
        frames += static_cast<uint64_t>(run);
        // The owner's count may run ahead of the stage's writes (a stage
        // not in use): never too few.
        if (rng() % 8 == 0)
            frames += rng() % 400;
    }
}
