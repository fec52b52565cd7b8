// The plug-in shell through the built module: descriptor, instantiation,
// ports, activation and the block loop of run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fp_env.h"
#include "parameters.h"
#include "plugin_host.h"
#include "velmora_box.h"
#include "velmora_config.h"

using namespace VelmoraTest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Half-scale noise.
std::vector<float> Signal(uint32_t seed, size_t n) { return NoiseBlock(n, seed, 0.5f); }

::testing::AssertionResult SameSamples(const std::vector<float>& a, const std::vector<float>& b)
{
    // The lengths are checked first, because the byte comparison reads as many samples from b as a
    // holds.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    // Exact to the bit: 0 and -0 count as different, and NaNs with equal bits as the same. The
    // loop runs only after a mismatch, to name the first sample that differs.
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
                return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

// The raw control values last applied, in port order.
std::vector<float> Applied(const velmoraBox* b)
{
    const Velmora::Controls& a = b->applied;
    return {a.size, a.tone, a.decay, a.density, a.mix};
}

// An empty vector passes, so callers need an output of known length. -0 counts as 0, while NaN
// matches nothing.
bool AllEqual(const std::vector<float>& v, float x)
{
    for (float y : v)
        if (!(y == x))
            return false;
    return true;
}

class Shell : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
    // missing descriptor when the module fails to load.
    void SetUp() override { ASSERT_NE(Descriptor(), nullptr) << Module::Get().error; }
};

TEST_F(Shell, DescriptorsZeroAndOneOnly)
{
    const Module& m = Module::Get();
    const LV2_Descriptor* d = m.entry(0);
    ASSERT_NE(d, nullptr);
    // Asking again for the same index must return the same descriptor, not a new one.
    EXPECT_EQ(m.entry(0), d);
    EXPECT_STREQ(d->URI, VELMORA_URI);
    EXPECT_NE(d->instantiate, nullptr);
    EXPECT_NE(d->connect_port, nullptr);
    EXPECT_NE(d->activate, nullptr);
    EXPECT_NE(d->run, nullptr);
    EXPECT_NE(d->deactivate, nullptr);
    EXPECT_NE(d->cleanup, nullptr);
    EXPECT_NE(d->extension_data, nullptr);
    const LV2_Descriptor* studio = m.entry(1);
    ASSERT_NE(studio, nullptr);
    EXPECT_STREQ(studio->URI, VELMORA_STUDIO_URI);
    // An LV2 host counts up from 0 until it gets null, so index 2 ends the list; the larger values
    // check that no index beyond it reaches a descriptor.
    for (uint32_t index : {2u, 3u, 9u, 0xffffffffu})
        EXPECT_EQ(m.entry(index), nullptr) << index;
    // The callbacks stay private to the library.
    for (const char* name : {"instantiate", "run", "cleanup", "descriptor"})
        EXPECT_EQ(dlsym(m.library, name), nullptr) << name;
}

// Null is LV2's answer for an extension that is not supported. The plug-in's own URI names no
// extension and gets the same answer.
TEST_F(Shell, NoExtensions)
{
    const LV2_Descriptor* d = Descriptor();
    for (const char* uri :
         {"", "http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/worker#interface",
          "http://lv2plug.in/ns/ext/options#interface", VELMORA_URI})
        EXPECT_EQ(d->extension_data(uri), nullptr) << '"' << uri << '"';
}

TEST_F(Shell, InstantiateRefusesSampleRatesOutsideTheSupportedRange)
{
    const LV2_Descriptor* d = Descriptor();
    const LV2_Feature* const features[] = {nullptr};
    // The values just outside the limits show that the rate is checked before it is truncated:
    // 384000.001 cut to an integer would be 384000, which is accepted.
    const double refused[] = {0.0,        -1.0,      -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              HUGE_VAL,   -HUGE_VAL, 7999.0,   7999.999,
                              384000.001, 384001.0,  1e12};
    for (double rate : refused) {
        LV2_Handle h = d->instantiate(d, rate, Module::Get().bundle.c_str(), features);
        EXPECT_EQ(h, nullptr) << rate;
        // Reached only when a rate was wrongly accepted; the instance is then released so that the
        // loop can go on with the next rate.
        if (h)
            d->cleanup(h);
    }
}

TEST_F(Shell, InstantiateKeepsTheHostRateAndTruncatesItForTheChannels)
{
    // Both limits, 8000 and 384000, are themselves accepted. 44100.5 becomes 44100 in the box and
    // in both channels.
    for (double rate : {8000.0, 44100.5, 384000.0}) {
        // With only the seed flag, the ports are left unconnected and the instance is not
        // activated, so its state is what instantiate alone leaves.
        Plugin p(rate, {}, kSeedRand);
        ASSERT_TRUE(p.ok()) << rate;
        velmoraBox* b = p.box();
        EXPECT_EQ(b->samplerate, static_cast<int>(rate));
        EXPECT_EQ(b->leftChannel.samplerate, static_cast<int>(rate));
        EXPECT_EQ(b->rightChannel.samplerate, static_cast<int>(rate));
        EXPECT_EQ(b->leftChannel.channelLr, Velmora::Left);
        EXPECT_EQ(b->rightChannel.channelLr, Velmora::Right);
        // Nothing connected or applied yet.
        for (float* port :
             {b->inLeft, b->inRight, b->outLeft, b->outRight, b->size, b->tone, b->decay, b->density, b->mix})
            EXPECT_EQ(port, nullptr);
        // The last applied values start at 0, not at the controls' default of 1; they take real
        // values only once the mapping has run.
        for (float last : Applied(b))
            EXPECT_EQ(last, 0.0f);
        for (const Velmora::ReverbChannel* ch : {&b->leftChannel, &b->rightChannel})
            for (int i = 0; i < Velmora::ParameterCount; ++i)
                EXPECT_EQ(ch->parameters[i], 0.0) << i;
    }
}

TEST_F(Shell, PortNumbersAboveEightAreIgnored)
{
    Plugin p(48000, {}, kSeedRand);
    ASSERT_TRUE(p.ok());
    float a[VelmoraPorts::Count][4] = {};
    // Every port gets its own buffer, so two ports stored in each other's place would be noticed.
    for (uint32_t port = 0; port < VelmoraPorts::Count; ++port)
        p.Connect(port, a[port]);
    float other[4] = {};
    // 0xffffffff turns into -1 if the port number is ever treated as signed, and would then slip
    // past a check against the upper limit alone.
    for (uint32_t port : {9u, 10u, 100u, 0xffffffffu})
        p.Connect(port, other);
    velmoraBox* b = p.box();
    float* const members[] = {b->inLeft, b->inRight, b->outLeft, b->outRight, b->size,
                              b->tone,   b->decay,   b->density, b->mix};
    for (uint32_t port = 0; port < VelmoraPorts::Count; ++port)
        EXPECT_EQ(members[port], a[port]) << port;
}

TEST_F(Shell, NullHandlesAreIgnored)
{
    const LV2_Descriptor* d = Descriptor();
    float x = 0.0f;
    d->connect_port(nullptr, 0, &x);
    d->activate(nullptr);
    d->run(nullptr, 64);
    d->deactivate(nullptr);
    d->cleanup(nullptr);
    // The test passes by getting here: each callback has to return without touching the null
    // handle.
    SUCCEED();
}

TEST_F(Shell, RunOfZeroFramesAppliesAChangedControlAndWritesNothing)
{
    Plugin p(48000);
    ASSERT_TRUE(p.ok());
    // The outputs are filled with 123, a value that would reveal any write, even one of silence.
    std::vector<float> in(16, 0.5f), outL(16, 123.0f), outR(16, 123.0f);
    p.ConnectAudio(in.data(), in.data(), outL.data(), outR.data());
    // The port points at this field, so the new value is seen at the next run without
    // reconnecting.
    p.controls.size = 0.5f;
    p.Run(0);
    velmoraBox* b = p.box();
    EXPECT_EQ(b->applied.size, 0.5f);
    // Size 0.5 maps to half its value, 0.25, as the normalized line size; the cache holds that
    // number after scaling.
    EXPECT_EQ(b->leftChannel.parameters[Velmora::LateLineSize],
              Velmora::ScaleParam(0.25, Velmora::LateLineSize));
    EXPECT_EQ(b->rightChannel.parameters[Velmora::LateLineSize],
              Velmora::ScaleParam(0.25, Velmora::LateLineSize));
    EXPECT_TRUE(AllEqual(outL, 123.0f));
    EXPECT_TRUE(AllEqual(outR, 123.0f));
}

// Output of a fresh instance for the first `frames` of a signal, passed in
// host calls of the given lengths, followed by the same 0.25 s in calls of 512
// frames: long enough for the late lines to feed back.
std::pair<std::vector<float>, std::vector<float>> RenderInCalls(uint32_t frames,
                                                                const std::vector<uint32_t>& calls)
{
    // 12000 frames are the 0.25 s at 48 kHz. The noise depends only on its seed and length, so
    // each rendering of the same length gets the same input.
    const uint32_t total = frames + 12000;
    std::vector<float> l = Signal(1, total), r = Signal(2, total), outL(total), outR(total);
    Plugin p(48000);
    EXPECT_TRUE(p.ok());
    uint32_t pos = 0;
    for (uint32_t n : calls) {
        // The buffers are reconnected before every call because run starts at the connected
        // address and does not know how far the earlier calls got.
        p.ConnectAudio(&l[pos], &r[pos], &outL[pos], &outR[pos]);
        p.Run(n);
        pos += n;
    }
    // The pieces have to add up to frames; otherwise the tail would start elsewhere and the
    // renderings could not be compared.
    EXPECT_EQ(pos, frames);
    for (; pos < total; pos += 512) {
        p.ConnectAudio(&l[pos], &r[pos], &outL[pos], &outR[pos]);
        // 12000 is not a multiple of 512: after 23 full calls the last one has 224 frames.
        p.Run(std::min(512u, total - pos));
    }
    return {outL, outR};
}

TEST_F(Shell, LongRunsAreCutIntoBlocksOf1024)
{
    // A late line's loop is its delay plus the longest block it has run, so
    // the block lengths that reach the channels show in the tail: a long run
    // must sound exactly like its 1024-frame pieces, and unlike shorter ones.
    struct Case {
        uint32_t frames;
        std::vector<uint32_t> pieces;
        std::vector<uint32_t> otherPieces;
    };
    // Both splits of a case add up to the same length. The second never reaches 1024 frames in one
    // call, so its longest block is 1000.
    const Case cases[] = {{1025, {1024, 1}, {1000, 25}},
                          {2048, {1024, 1024}, {1000, 1000, 48}},
                          {3000, {1024, 1024, 952}, {1000, 1000, 1000}}};
    for (const Case& c : cases) {
        const auto whole = RenderInCalls(c.frames, {c.frames});
        const auto pieces = RenderInCalls(c.frames, c.pieces);
        const auto other = RenderInCalls(c.frames, c.otherPieces);
        EXPECT_TRUE(SameSamples(whole.first, pieces.first)) << c.frames << " frames, left";
        EXPECT_TRUE(SameSamples(whole.second, pieces.second)) << c.frames << " frames, right";
        // Guards the test itself: if other block lengths sounded the same, the two matches above
        // would prove nothing.
        EXPECT_FALSE(SameSamples(whole.first, other.first)) << c.frames << " frames";
    }
}

// Every application overwrites the channels' parameter cache; a value poked
// into an entry nothing reads back survives only as long as the mapping does
// not run.
constexpr int kPoked = Velmora::TapDecay;
// The mapping always gives this entry the value 1, so -7 can only be the poke and 1 only a fresh
// application.
constexpr double kPoke = -7.0;

double& Poked(Plugin& p) { return p.box()->leftChannel.parameters[kPoked]; }

TEST_F(Shell, UnchangedControlsAreNotReapplied)
{
    Plugin p(48000);
    ASSERT_TRUE(p.ok());
    std::vector<float> in(256, 0.0f), out(256);
    p.ConnectAudio(in.data(), in.data(), out.data(), out.data());
    // The constructor has already activated the instance and applied the controls, so the poke
    // lands after that first application.
    Poked(p) = kPoke;
    p.Run(256);
    p.Run(256);
    p.Run(0);
    EXPECT_EQ(Poked(p), kPoke);

    // Any control that changes brings the mapping back, whichever it is.
    for (Port c : kControlPorts) {
        // Each control stays at 0.75 afterwards, so every pass changes exactly one control, and
        // the second run of the pass changes none.
        p.controls[c] = 0.75f;
        p.Run(256);
        EXPECT_EQ(Poked(p), 1.0f) << "port " << c;
        Poked(p) = kPoke;
        p.Run(256);
        EXPECT_EQ(Poked(p), kPoke) << "port " << c;
    }

    // An out-of-range value is kept and compared as it is, not as clamped.
    p.controls.decay = 3.0f;
    p.Run(256);
    EXPECT_EQ(p.box()->applied.decay, 3.0f);
    Poked(p) = kPoke;
    // If the clamped 2 were kept instead of 3, the port would differ from it on every run and the
    // mapping would be applied each time.
    p.Run(256);
    EXPECT_EQ(Poked(p), kPoke);
}

// NaN is unequal to itself, so a kept NaN always looks like a changed control. The result stays
// right, at the cost of one mapping per run.
TEST_F(Shell, NaNControlReappliesOnEveryRun)
{
    for (int c = 0; c < 5; ++c) {
        Plugin p(48000);
        ASSERT_TRUE(p.ok());
        Velmora::Controls& a = p.box()->applied;
        // The order has to match kControlPorts, because c indexes both.
        float* last[] = {&a.size, &a.tone, &a.decay, &a.density, &a.mix};
        std::vector<float> in(64, 0.0f), out(64);
        p.ConnectAudio(in.data(), in.data(), out.data(), out.data());
        p.controls[kControlPorts[c]] = kNaN;
        for (int run = 0; run < 3; ++run) {
            Poked(p) = kPoke;
            // The middle run has zero frames, to show that the reapplication does not depend on
            // audio being processed.
            p.Run(run == 1 ? 0 : 64);
            EXPECT_EQ(Poked(p), 1.0f) << "control " << c << " run " << run;
            EXPECT_TRUE(std::isnan(*last[c])) << "the raw port value is what is kept";
        }
    }
}

TEST_F(Shell, LeftInputReachesOnlyTheLeftOutput)
{
    Plugin p(48000);
    ASSERT_TRUE(p.ok());
    const std::vector<float> left = Signal(3, 4096), right(4096, 0.0f);
    std::vector<float> outL, outR;
    p.Process(left, right, outL, outR, 1024);
    // The right output must be exactly 0, not merely quiet: nothing may cross over, neither the
    // dry signal nor the reverb.
    EXPECT_TRUE(AllEqual(outR, 0.0f));
    double energy = 0.0;
    for (float x : outL)
        energy += static_cast<double>(x) * x;
    // Rules out passing because the plug-in produced no sound at all.
    EXPECT_GT(energy, 1.0);
}

TEST_F(Shell, OutputsMayShareBuffersWithInputs)
{
    const uint32_t frames = 2500; // three blocks
    const std::vector<float> inL = Signal(4, frames), inR = Signal(5, frames);
    Plugin reference(48000);
    ASSERT_TRUE(reference.ok());
    std::vector<float> l = inL, r = inR, outL(frames), outR(frames);
    // The reference writes to buffers of its own, so its result cannot be affected by sharing.
    reference.ConnectAudio(l.data(), r.data(), outL.data(), outR.data());
    reference.Run(frames);

    for (bool crossed : {false, true}) {
        Plugin p(48000);
        ASSERT_TRUE(p.ok());
        std::vector<float> a = inL, b = inR;
        // Straight: out L on in L, out R on in R. Crossed: out L on in R and the reverse.
        if (crossed)
            p.ConnectAudio(a.data(), b.data(), b.data(), a.data());
        else
            p.ConnectAudio(a.data(), b.data(), a.data(), b.data());
        p.Run(frames);
        // In the crossed case the left output lands in b, the former right input. It can match
        // only if each block's right input is read before the left output overwrites it, so both
        // inputs must be taken in before either output is written.
        EXPECT_TRUE(SameSamples(crossed ? b : a, outL)) << (crossed ? "crossed" : "straight");
        EXPECT_TRUE(SameSamples(crossed ? a : b, outR)) << (crossed ? "crossed" : "straight");
    }
}

TEST_F(Shell, ReactivationDropsTheTail)
{
    Plugin p(48000);
    ASSERT_TRUE(p.ok());
    std::vector<float> outL, outR;
    p.Process(Signal(6, 4096), Signal(7, 4096), outL, outR, 1024);
    const std::vector<float> silence(4096, 0.0f);
    // With silent input, whatever comes out is the tail of the noise before it.
    p.Process(silence, silence, outL, outR, 1024);
    ASSERT_FALSE(AllEqual(outL, 0.0f)) << "there must be a tail to drop";

    p.Deactivate();
    p.Activate();
    p.Process(silence, silence, outL, outR, 1024);
    // Exactly 0 is expected: activation has to clear the stored sound, not just fade it.
    EXPECT_TRUE(AllEqual(outL, 0.0f));
    EXPECT_TRUE(AllEqual(outR, 0.0f));
}

TEST_F(Shell, UnconnectedControlsReadAsTheirDefault)
{
    // No control connected at all at activation.
    Plugin none(48000, {}, kSeedRand | kActivate);
    ASSERT_TRUE(none.ok());
    velmoraBox* b = none.box();
    // Activation alone applies the controls, and an unconnected one counts as 1. Before activation
    // these values are 0.
    for (float last : Applied(b))
        EXPECT_EQ(last, 1.0f);
    Plugin defaults(48000);
    ASSERT_TRUE(defaults.ok());
    for (int i = 0; i < Velmora::ParameterCount; ++i)
        EXPECT_EQ(b->leftChannel.parameters[i], defaults.box()->leftChannel.parameters[i]) << i;

    // Running unconnected, or connected at the default, applies nothing new.
    std::vector<float> in(64, 0.0f), out(64);
    none.ConnectAudio(in.data(), in.data(), out.data(), out.data());
    Poked(none) = kPoke;
    none.Run(64);
    // The ports change from unconnected to a connected 1. The value read is the same either way,
    // so the poke has to survive.
    none.ConnectControls(); // all at 1
    none.Run(64);
    EXPECT_EQ(Poked(none), kPoke);

    // One port left unconnected among others at 0.
    for (Port port : kControlPorts) {
        // Activation is left out of the flags so that one port can be disconnected before the
        // controls are first read.
        Plugin p(48000, {0, 0, 0, 0, 0}, kSeedRand | kConnectControls);
        ASSERT_TRUE(p.ok());
        p.Connect(port, nullptr);
        p.Activate();
        const std::vector<float> last = Applied(p.box());
        // Only the missing port may fall back to 1; the others must keep their connected 0.
        for (int q = 0; q < 5; ++q)
            EXPECT_EQ(last[q], kControlPorts[q] == port ? 1.0f : 0.0f)
                << "port " << port << " unconnected, port " << kControlPorts[q];
    }
}

TEST_F(Shell, RunWithAnAudioPortUnconnectedWritesNothing)
{
    Plugin p(48000);
    ASSERT_TRUE(p.ok());
    for (Port missing : {InLeft, InRight, OutLeft, OutRight}) {
        std::vector<float> inL = Signal(8, 256), inR = Signal(9, 256), outL(256, 123.0f), outR(256, 123.0f);
        // Every pass connects all four ports again, so only the port dropped on the next line is
        // missing.
        p.ConnectAudio(inL.data(), inR.data(), outL.data(), outR.data());
        p.Connect(missing, nullptr);
        p.Run(256);
        // The output that is still connected must stay untouched too, even when only an input is
        // missing.
        EXPECT_TRUE(AllEqual(outL, 123.0f)) << "port " << missing << " unconnected";
        EXPECT_TRUE(AllEqual(outR, 123.0f)) << "port " << missing << " unconnected";
    }
}

TEST_F(Shell, NonFiniteInputSamplesCountAsSilence)
{
    std::vector<float> clean = Signal(10, 3000), dirty = clean;
    // The positions are the first and last samples, one inside a block, and both sides of the
    // boundary at 1024 frames.
    for (size_t i : {0u, 17u, 1023u, 1024u, 2999u}) {
        clean[i] = 0.0f;
        // Odd positions get NaN. Of the even ones, 0 is divisible by 3 and gets minus infinity,
        // while 1024 leaves a remainder of 1 and gets plus infinity.
        dirty[i] = i % 2 ? kNaN : (i % 3 ? kInf : -kInf);
    }
    Plugin a(48000), b(48000);
    ASSERT_TRUE(a.ok() && b.ok());
    std::vector<float> aL, aR, bL, bR;
    // The clean instance has zeros in the same places, so equal output shows that just those
    // samples were replaced and their neighbours kept.
    a.Process(clean, clean, aL, aR, 1024);
    b.Process(dirty, dirty, bL, bR, 1024);
    EXPECT_TRUE(SameSamples(aL, bL));
    EXPECT_TRUE(SameSamples(aR, bR));
    for (float x : bL)
        ASSERT_TRUE(std::isfinite(x));
}

#ifdef VELMORA_TEST_FP_ENV
TEST_F(Shell, DenormalsAreFlushedDuringRunAndTheHostModeIsKept)
{
    using FpEnv::kFlush;
    const uint64_t saved = FpEnv::Modes();
    // The host side starts with flushing off, so that a mode left on by the plug-in can be seen.
    FpEnv::SetModes(saved & ~kFlush);

    // Mix 0 passes the input straight through: a subnormal comes out as 0
    // only if the mode is on while run computes.
    Plugin p(48000, {1, 1, 1, 1, 0});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(FpEnv::Modes() & kFlush, 0u) << "activate must restore the host's mode";
    std::vector<float> in(256, 1e-40f), outL(256, 1.0f), outR(256, 1.0f);
    // 1e-40 lies below the smallest normal float, about 1.18e-38. This makes sure that it is still
    // nonzero before run gets it.
    ASSERT_NE(in[0], 0.0f);
    p.ConnectAudio(in.data(), in.data(), outL.data(), outR.data());
    p.Run(256);
    EXPECT_EQ(FpEnv::Modes() & kFlush, 0u) << "run must restore the host's mode";
    // The check runs with flushing off again, so a subnormal that got through would not pass for
    // 0. The outputs started at 1, so they must also have been written.
    EXPECT_TRUE(AllEqual(outL, 0.0f));
    EXPECT_TRUE(AllEqual(outR, 0.0f));

    // A host that runs with the mode on keeps it.
    FpEnv::SetModes(saved | kFlush);
    p.Run(256);
    EXPECT_EQ(FpEnv::Modes() & kFlush, kFlush);
    // Puts the saved modes back for the tests that follow in the same thread.
    FpEnv::SetModes(saved);
}
#endif

} // namespace
