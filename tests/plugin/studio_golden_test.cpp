// Golden output of Velmora Studio: hashes of the built module's output
// (descriptor 1, loaded as a host loads it) for fixed sessions. Any change
// to a single output bit fails here. Regenerate only for a deliberate change
// of sound: VELMORA_PRINT_GOLDEN=1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "plugin_host.h"
#include "studio_ports.h"

namespace {

using namespace StudioPorts;
using VelmoraTest::HashSamples;
using VelmoraTest::Module;
using VelmoraTest::Noise;

// Blocks are counted in run calls, not frames, so where a move lands depends on the case's block
// pattern. With {64, 17, 1024, 300}, which adds up to 1405 frames, block 20 starts at frame 7025.
struct Move {
    int block; // before this block
    Port control;
    float value;
};

struct StudioCase {
    const char* name;
    double rate;
    std::vector<std::pair<Port, float>> settings; // over the defaults
    std::vector<int> blockPattern;                // cycled
    // Length in tenths of a second: 15 at 48 kHz gives 72000 frames.
    int seconds10;
    std::vector<Move> moves;
    uint64_t expected;
};

// Plays one case through a fresh instance and returns a hash chained over all its blocks. Failures
// use EXPECT with a return of 0, because gtest's ASSERT macros need a void function.
uint64_t Render(const StudioCase& c)
{
    const LV2_Descriptor* d = Module::Get().entry(1);
    EXPECT_NE(d, nullptr);
    if (!d)
        return 0;
    std::srand(1); // the modulation phases drawn at construction
    static const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, c.rate, Module::Get().bundle.c_str(), features);
    EXPECT_NE(h, nullptr) << c.name;
    if (!h)
        return 0;
    // The ports point into this array, so a later write to it is how a move reaches the plugin. It
    // has to outlive the instance.
    float controls[kControls];
    for (int i = 0; i < kControls; ++i)
        controls[i] = kRanges[i].def;
    for (const auto& [port, value] : c.settings)
        controls[port - kFirstControl] = value;
    for (int i = 0; i < kControls; ++i)
        d->connect_port(h, kFirstControl + static_cast<uint32_t>(i), &controls[i]);
    d->activate(h);

    // An impulse on both sides, then a short burst of noise, as the
    // five-knob goldens have.
    const int total = static_cast<int>(c.rate * c.seconds10 / 10.0);
    Noise noise(54321);
    std::vector<float> l(static_cast<size_t>(total)), r(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        // The burst starts a tenth of the way in and lasts 50 ms: frames 9600 to 11999 of the
        // 96000 in Defaults48k.
        const bool burst = i >= total / 10 && i < total / 10 + static_cast<int>(c.rate * 0.05);
        l[i] = burst ? noise.Next() * 0.5f : 0.0f;
        r[i] = burst ? noise.Next() * 0.5f : 0.0f;
    }
    // The two impulses differ in frame, sign and size, so exchanging the sides changes the input.
    l[0] = 1.0f;
    r[5] = -0.5f;

    uint64_t hash = 1469598103934665603ull;
    size_t next = 0;
    for (int pos = 0, block = 0; pos < total; ++block) {
        // Moves are matched by block number, so their list need not be sorted; if two hit the same
        // control in one block, the later entry wins.
        for (const Move& m : c.moves)
            if (m.block == block)
                controls[m.control - kFirstControl] = m.value;
        int n = c.blockPattern[next++ % c.blockPattern.size()];
        // The last block is cut to what remains: Room44k ends with 4 frames after 689 blocks of
        // 64.
        n = n < total - pos ? n : total - pos;
        // These buffers live for one block only, so the audio ports are connected again before
        // each run.
        std::vector<float> outL(static_cast<size_t>(n)), outR(static_cast<size_t>(n));
        d->connect_port(h, InLeft, &l[pos]);
        d->connect_port(h, InRight, &r[pos]);
        d->connect_port(h, OutLeft, outL.data());
        d->connect_port(h, OutRight, outR.data());
        d->run(h, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << c.name << " frame " << pos + i;
        // Left and right are hashed block by block, so the block pattern also sets the order in
        // which samples enter the hash.
        hash = HashSamples(outL, hash);
        hash = HashSamples(outR, hash);
        pos += n;
    }
    d->deactivate(h);
    d->cleanup(h);
    return hash;
}

// Built on first call, so the list is ready when the suite below is instantiated during static
// initialisation.
const std::vector<StudioCase>& Cases()
{
    static const std::vector<StudioCase> cases = {
        {"Defaults48k", 48000, {}, {256}, 20, {}, 0x2f1581670224e705ull},
        {"Room44k",
         44100,
         {{Decay, 0.4f}, {Size, 22.0f}, {EarlySpan, 20.0f}, {LateCount, 12.0f}, {Width, 0.0f}},
         {64},
         10,
         {},
         0x02233610fe03480eull},
        {"Wash96k",
         96000,
         {{Decay, 20.0f}, {Size, 120.0f}, {EarlySpan, 300.0f}, {LowShelfGain, -6.0f}, {Damping, 6000.0f}},
         {1024},
         10,
         {},
         0x14ccc15625988363ull},
        {"Automated48k",
         48000,
         {},
         {64, 17, 1024, 300},
         15,
         {{5, PreDelay, 80.0f},
          {20, Width, 1.0f},
          {40, Decay, 6.0f},
          {60, Size, 200.0f},
          {80, HighShelfGain, -12.0f},
          {100, Late, 3.0f},
          {120, Variation, 17.0f},
          {140, LateCount, 3.0f},
          {160, Dry, -60.0f},
          {180, Decay, 0.5f}},
         0xa8e137a7676b6503ull},
        {"Rate8k",
         8000,
         {{HighShelfFreq, 20000.0f}, {HighShelfGain, -20.0f}},
         {100},
         10,
         {},
         0xd65f94a8b1cb933bull},
        {"OutOfRange192k",
         192000,
         {{Decay, 1e9f}, {Size, -5.0f}, {EarlyCount, 1e6f}, {Width, NAN}, {Late, 99.0f}},
         {512},
         5,
         {},
         0x5ca0db6311d1bc10ull},
    };
    return cases;
}

class StudioGolden : public ::testing::TestWithParam<size_t> {};

TEST_P(StudioGolden, OutputHashIsUnchanged)
{
    const StudioCase& c = Cases()[GetParam()];
    const uint64_t h = Render(c);
    // Printed before the comparison, so a mismatch still yields the new value, in a form that can
    // be pasted into the table.
    if (std::getenv("VELMORA_PRINT_GOLDEN"))
        std::printf("GOLDEN %s 0x%016llxull\n", c.name, static_cast<unsigned long long>(h));
    EXPECT_EQ(h, c.expected) << c.name << " hashed to 0x" << std::hex << h;
}

// Needs no stored hash: two instances in one process must agree, which relies on Render reseeding
// rand each time.
TEST(StudioGolden, RenderIsDeterministic) { EXPECT_EQ(Render(Cases()[0]), Render(Cases()[0])); }

INSTANTIATE_TEST_SUITE_P(Sessions, StudioGolden, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Case names become test names, so they must be unique and hold only
                             // letters, digits or underscores.
                             return std::string(Cases()[info.param].name);
                         });

} // namespace
