// Fuzz target: the input bytes script one host session against a plug-in of
// the library through its LV2 callbacks, the way a careless or hostile host
// might drive it.
//
// Byte layout (read front to back; missing bytes read as 0, so every input
// is a valid session; fuzz/make_corpus.py writes seeds in this layout):
//   u32 rand seed          the modulation phases are drawn from rand()
//   u8  descriptor         lv2_descriptor(b % (descriptors + 1)), from 0xF0 up b itself
//   u8  rate               up to 0xBF an index into kRates; up to 0xDF a u32
//                          picks a whole rate 8000..384000, up to 0xF7 a
//                          fractional one, beyond a raw f64 follows
//   u8  flags              bit0: exact-size audio buffers, fresh every run,
//                          bit1: never activate (cleanup right after connecting),
//                          bits2-3: audio buffers start 0..3 floats past alignment,
//                          bit4: one run before activate,
//                          bit5: a twin instance, run interleaved on the same script,
//                          bit6: both inputs connected to one buffer,
//                          bit7: the session may take every buffer round (op 9)
//   u8  host mode          the floating-point modes the host runs the callbacks in
//   u8  n                  ports 0..n-1 connected in order, each to its own buffer
//   u8  k, k x (u8 port, u8 target)   further connections before activate
//   ops until the input, the op budget or the frame budget runs out:
//     u8 op, then its operands (see RunOps)
//
// Oracles, beyond no crash and no sanitizer report: the host's floating-
// point modes come back after every callback; every output sample is finite
// while the input since activate was of modest size; and for a plug-in the
// harness knows (kProfiles, keyed on the URI): the output stays within a
// bound set by the input's peak since activate and the controls, silence
// after activate gives silence, and Mix 0 gives the dry input exactly. A
// twin instance must sound bit for bit like the first.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "control_mapping.h"
#include "fp_env.h"
#include "instance_layout.h"
#include "ports.h"
#include "session_stats.h"
#include "studio_box.h"
#include "studio_ports.h"
#include "velmora_box.h"
#include "velmora_config.h"

namespace {

constexpr uint32_t kMaxFrames = 8192;    // largest single run
constexpr uint32_t kFrameBudget = 32768; // frames of generated audio per session
constexpr int kMaxOps = 2048;
constexpr int kMaxReactivations = 4;
constexpr int kMaxStretches = 1; // silent runs long enough to wrap every buffer
// A stretch's runs are long: under the sanitizers every run has a fixed cost
// that a stretch of 1-frame runs would pay 384000 times.
constexpr uint32_t kMinStretchRun = 256;
constexpr float kSaneInput = 1000.0f;
constexpr uint32_t kMaxPorts = 64; // port numbers a session can give a buffer of its own

VelmoraFuzz::SessionStats stats;

// Says which oracle failed, then stops the way libFuzzer records a crash.
[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "velmora_fuzz finding: %s\n", what);
    __builtin_trap();
}

const double kRates[] = {
    44100.0,
    48000.0,
    8000.0,
    11025.0,
    16000.0,
    22050.0,
    32000.0,
    88200.0,
    96000.0,
    176400.0,
    192000.0,
    352800.0,
    384000.0,
    768000.0,
    0.0,
    -48000.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1.0,
    1e9,
    7999.999,
    384000.001,
    DBL_MIN,
    DBL_MAX,
    2147483648.0,
    4294967296.5,
    -0.0,
    8640.0,
    9000.0,
    8000.5,
    383999.9,
};
constexpr size_t kRateCount = sizeof(kRates) / sizeof(kRates[0]);

const float kControls[] = {
    1.0f,
    0.0f,
    2.0f,
    0.5f,
    1.5f,
    0.999999f,
    1.000001f,
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    -1.0f,
    1e30f,
    -1e30f,
    2.0000002f,
    -0.0f,
    FLT_MIN,
    -FLT_MIN,
    1e-45f,
    FLT_MAX,
    -FLT_MAX,
    1.9999999f,
    -60.0f,
    -120.0f,
};
constexpr size_t kControlCount = sizeof(kControls) / sizeof(kControls[0]);

const uint32_t kFrameTable[] = {0,   1,   2,    7,    8,    9,    63,   64,   65,   127,  128,  256,
                                511, 512, 1000, 1023, 1024, 1025, 2047, 2048, 4095, 4096, 8191, 8192};
constexpr size_t kFrameTableCount = sizeof(kFrameTable) / sizeof(kFrameTable[0]);

class Reader {
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool empty() const { return pos >= size; }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    float f32()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double f64()
    {
        const uint64_t bits = static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// Deterministic noise for the audio generators and the automation.
struct XorShift {
    uint32_t s;
    explicit XorShift(uint32_t seed) : s(seed ? seed : 0x9e3779b9u) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float bipolar() { return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }
};

// ---- What the harness knows about a plug-in ----

// The controls a run saw, in the profile's control order.
struct RunView {
    const float* controls;
    // Frames the plug-in ran since a control whose change starts a glide
    // last changed (the profile's glided); after activate, as many as any
    // glide takes.
    uint32_t steadyFrames;
    double rate;
    const float* in[2];
    const float* out[2];
    bool outputsShared;
    uint32_t frames;
};

// A control's declared range and default.
struct Range {
    float lo, hi, def;
};

struct Profile {
    const char* uri; // null: any plug-in not listed
    uint32_t ports;  // port numbers a session addresses; beyond them the plug-in must ignore
    int audioIn[2];  // -1: not known
    int audioOut[2];
    uint32_t firstControl, controlCount; // controls are ports first..first+count-1
    Range (*range)(uint32_t control);    // by control, 0 for firstControl
    // Largest |output| per unit of the input's peak since activate, for the
    // run (its controls, and how long ago a glide began); null when no bound
    // is known.
    float (*gain)(const RunView&);
    // Further checks of a run's output; false is a finding.
    bool (*check)(const RunView&);
    bool silentAfterActivate; // silence in gives silence out until sound arrives
    // Frames that take every delay buffer's write position round at least once.
    uint32_t (*wrapFrames)(double rate);
    uint32_t glided; // a bit per control whose change starts a glide
    // How often the late lines' runaway guard has cleared a line of the
    // instance (null: not known). A session in which it acted is held to
    // the guard's own limit, not to the output bound above: the guard then
    // stands between a runaway and the output, as designed.
    int (*guardResets)(LV2_Handle);
};

// The engine's buffers are sized for the rate and never longer than its
// fixed size, a block more is written ahead of the reads.
uint32_t EngineWrap(double rate)
{
    const double fixed = Velmora::kLongDelaySamples;
    return static_cast<uint32_t>(std::fmin(2.0 * rate, fixed)) + Velmora::kMaxBlock;
}

uint32_t VelmoraWrap(double rate)
{
    const Velmora::ChannelLayout layout = Velmora::ControlsLayout(static_cast<int>(rate));
    int longest = layout.preDelay > layout.multitap ? layout.preDelay : layout.multitap;
    for (int i = 0; i < Velmora::kDiffuserStages; ++i) {
        longest = layout.earlyStages[i] > longest ? layout.earlyStages[i] : longest;
        longest = layout.lineStages[i] > longest ? layout.lineStages[i] : longest;
    }
    for (int k = 0; k < Velmora::kLateLines; ++k)
        longest = layout.lineDelays[k] > longest ? layout.lineDelays[k] : longest;
    return static_cast<uint32_t>(longest) + Velmora::kMaxBlock;
}

// The five-knob plug-in's controls, as its port values: below the range is
// its bottom, NaN the default.
float VelmoraControl(float v)
{
    if (v != v)
        return VelmoraPorts::kControlDefault;
    return v < VelmoraPorts::kControlMin ? VelmoraPorts::kControlMin
                                         : (v > VelmoraPorts::kControlMax ? VelmoraPorts::kControlMax : v);
}

// The wet paths' peak per unit of input peak, measured at Mix 2 over every
// corner of Size, Decay and Density with Tone in five steps, on noise,
// noise bursts and sines from 20 Hz up, 3 to 10 s at 8 to 192 kHz: at most
// 1.83 (a 905 Hz sine at Decay 2, docs/robustness.md). Over four times that
// leaves room for what moving the controls adds; a loop that runs away
// passes it within a fraction of a second.
constexpr float kVelmoraWetBound = 8.0f;

// How many times the late lines' runaway guard has cleared a line, for
// either plug-in's instance.
template <typename Box>
int GuardResets(LV2_Handle handle)
{
    const auto* box = static_cast<const Box*>(handle);
    int resets = 0;
    for (const Velmora::ReverbChannel* channel : {&box->leftChannel, &box->rightChannel})
        for (const Velmora::DelayLine& line : channel->lines)
            resets += line.runawayResets;
    return resets;
}

// Dry gain sqrt(1 - Mix / 2), and the wet paths, which grow with Mix, at
// most as loud as at Mix 2.
float VelmoraGain(const RunView& v)
{
    const float mix = VelmoraControl(v.controls[VelmoraPorts::Mix - VelmoraPorts::Size]);
    return std::sqrt(1.0f - 0.5f * mix) + kVelmoraWetBound;
}

// What the plug-in reads of an input sample: non-finite as 0; under its
// flush-to-zero guard a subnormal may read as 0 too.
bool DryEqual(float out, float in)
{
    if (!std::isfinite(in))
        return out == 0.0f;
    if (std::fpclassify(in) == FP_SUBNORMAL)
        return out == 0.0f || out == in;
    return out == in;
}

// Mix 0 (or below) is the dry input alone; == so that +0 and -0 agree.
bool VelmoraCheck(const RunView& v)
{
    const float mix = v.controls[VelmoraPorts::Mix - VelmoraPorts::Size];
    if (mix != mix || mix > VelmoraPorts::kControlMin || v.outputsShared)
        return true;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < v.frames; ++i)
            if (!DryEqual(v.out[c][i], v.in[c][i]))
                return false;
    return true;
}

Range VelmoraRange(uint32_t)
{
    return {VelmoraPorts::kControlMin, VelmoraPorts::kControlMax, VelmoraPorts::kControlDefault};
}

Range StudioRange(uint32_t c)
{
    const StudioPorts::ControlRange& r = StudioPorts::kRanges[c];
    return {r.min, r.max, r.def};
}

// A Studio control as the plug-in takes it: held to its range, NaN the default.
float StudioControl(const float* controls, uint32_t port)
{
    const uint32_t c = port - StudioPorts::kFirstControl;
    const Range r = StudioRange(c);
    const float v = controls[c];
    return v != v ? r.def : (v < r.lo ? r.lo : (v > r.hi ? r.hi : v));
}

// The levels and the cross-feed glide to a new value over 10 ms of audio,
// whatever the run length; activate puts them at their targets. Any
// control may start one: the early and late levels' targets follow the
// taps and the lines, and a new glide starts from where the last one
// stands, so a dry glide under way runs on for 10 ms after any move.
constexpr uint32_t kStudioGlided = (1u << StudioPorts::kControls) - 1u;

uint32_t StudioGlideFrames(double rate)
{
    const int n = static_cast<int>(rate) / 100;
    return n > 1 ? static_cast<uint32_t>(n) : 1u;
}

// With the early and late levels off, the output is the dry input at the
// dry level from the frame the glide there ends. Checked at the two dry
// levels whose gain is exact: 0 dB and off.
bool StudioCheck(const RunView& v)
{
    if (v.outputsShared)
        return true;
    if (StudioControl(v.controls, StudioPorts::Early) > StudioPorts::kLevelOff
        || StudioControl(v.controls, StudioPorts::Late) > StudioPorts::kLevelOff)
        return true;
    const float dry = StudioControl(v.controls, StudioPorts::Dry);
    if (dry != 0.0f && dry > StudioPorts::kLevelOff)
        return true;
    const uint32_t glide = StudioGlideFrames(v.rate);
    const uint32_t first = v.steadyFrames >= glide ? 0 : glide - v.steadyFrames;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = first; i < v.frames; ++i)
            if (!(dry == 0.0f ? DryEqual(v.out[c][i], v.in[c][i]) : v.out[c][i] == 0.0f))
                return false;
    return true;
}

// A level's linear gain, formed as the plug-in forms it.
float StudioLevel(float db) { return db <= StudioPorts::kLevelOff ? 0.0f : std::pow(10.0f, db * 0.05f); }

// The early and late buses' peak per unit of input peak at 0 dB, each
// setting held still, over the corners of every control that sets their
// level, on noise, bursts, DC, Nyquist and sines at the loops' resonances,
// runs of 1 to 4096 frames at 8 to 192 kHz (docs/robustness.md): early at
// most 8.96 (a sine, eight taps over 500 ms, the right side, whose taps the
// level does not measure), late 498 (Nyquist at 8 kHz, twelve lines, Decay
// 30 s, Size 20 ms, runs of 1 frame; a sine at one line's resonance gave
// 437). Over four times that, as for the five-knob plug-in, leaves room for
// what moving the controls adds.
constexpr float kStudioEarlyBound = 40.0f;
constexpr float kStudioLateBound = 2200.0f;

// A host that rounds toward an infinity makes the plug-in's dry product an
// ulp larger than the harness's gain x peak, which rounds the other way.
constexpr float kStudioRounding = 1.0f + 0x1p-20f;

// The dry level's gain and each bus's bound at its level. A glide stands
// between the old levels and the new ones, and the run shows only the new:
// while one can be under way, every level counts at the top of its range.
float StudioGain(const RunView& v)
{
    const bool gliding = v.steadyFrames < StudioGlideFrames(v.rate);
    auto level = [&](StudioPorts::Port port) {
        return StudioLevel(gliding ? StudioRange(port - StudioPorts::kFirstControl).hi
                                   : StudioControl(v.controls, port));
    };
    return kStudioRounding * level(StudioPorts::Dry) + kStudioEarlyBound * level(StudioPorts::Early)
           + kStudioLateBound * level(StudioPorts::Late);
}

const Profile kProfiles[] = {
    {VELMORA_URI,
     VelmoraPorts::Count,
     {VelmoraPorts::InLeft, VelmoraPorts::InRight},
     {VelmoraPorts::OutLeft, VelmoraPorts::OutRight},
     VelmoraPorts::Size,
     5,
     VelmoraRange,
     VelmoraGain,
     VelmoraCheck,
     true,
     VelmoraWrap,
     0,
     GuardResets<velmoraBox>},
    {VELMORA_STUDIO_URI,
     StudioPorts::Count,
     {StudioPorts::InLeft, StudioPorts::InRight},
     {StudioPorts::OutLeft, StudioPorts::OutRight},
     StudioPorts::kFirstControl,
     StudioPorts::kControls,
     StudioRange,
     StudioGain,
     StudioCheck,
     true,
     EngineWrap,
     kStudioGlided,
     GuardResets<studioBox>},
};

Range UnknownRange(uint32_t) { return {-120.0f, 24.0f, 0.0f}; }

// A plug-in the harness has no profile for: ports 0 and 1 get audio, every
// port number a big enough buffer, and the oracles are the generic ones.
const Profile kUnknown = {nullptr, kMaxPorts, {0, 1}, {-1, -1},   2, kMaxPorts - 2, UnknownRange,
                          nullptr, nullptr,   false,  EngineWrap, 0, nullptr};

const Profile& ProfileFor(const char* uri)
{
    for (const Profile& p : kProfiles)
        if (uri && std::strcmp(uri, p.uri) == 0)
            return p;
    return kUnknown;
}

// The range of whatever control a port is.
Range RangeOf(const Profile& p, uint32_t port)
{
    return port >= p.firstControl && port < p.firstControl + p.controlCount ? p.range(port - p.firstControl)
                                                                            : UnknownRange(0);
}

// ---- The host's floating-point modes ----

uint64_t hostMode = 0;

const std::vector<FpEnv::HostMode>& HostModes()
{
    static const std::vector<FpEnv::HostMode> modes = [] {
        std::vector<FpEnv::HostMode> m = FpEnv::HostModes();
#if defined(__SSE__) || defined(__x86_64__)
        m.push_back({"up", 0x1F80 | 0x4000});
        m.push_back({"daz_only", 0x1F80 | 0x0040});
        m.push_back({"ftz_only", 0x1F80 | 0x8000});
#endif
        return m;
    }();
    return modes;
}

// Runs one callback in the host's modes; the modes must be the host's again
// afterwards (status flags may be raised).
template <typename F>
void Call(F&& f)
{
    FpEnv::SetModes(hostMode);
    f();
    if (FpEnv::Modes() != hostMode)
        Finding("the host's floating-point modes changed");
}

// ---- Audio ----

struct Signal {
    uint8_t mode = 0;
    XorShift rng{0};
    uint32_t phase = 0;
    explicit Signal(Reader& in) : mode(in.u8()), rng(in.u32()) {}
    Signal() = default;
};

// Writes frames samples of the signal.
void Generate(float* buf, uint32_t frames, Signal& sig, Reader& in)
{
    XorShift& rng = sig.rng;
    switch (sig.mode % 13) {
    case 0: std::fill(buf, buf + frames, 0.0f); break;
    case 1: // full-scale noise
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar();
        break;
    case 2: { // noise with a few non-finite samples
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar();
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::signaling_NaN()};
        for (int k = 0; frames > 0 && k < 3; ++k)
            buf[rng.next() % frames] = bad[rng.next() % 4];
        break;
    }
    case 3: // subnormals
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar() * FLT_MIN;
        break;
    case 4: // full-scale DC
        std::fill(buf, buf + frames, (sig.mode & 0x80) ? -1.0f : 1.0f);
        break;
    case 5: // impulse
        std::fill(buf, buf + frames, 0.0f);
        if (frames > 0)
            buf[rng.next() % frames] = 1.0f;
        break;
    case 6: // raw floats from the input
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = in.empty() ? 0.0f : in.f32();
        break;
    case 7: // Nyquist square
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = (i & 1) ? -1.0f : 1.0f;
        break;
    case 8: // very quiet noise, heads for the denormal range in the loops
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar() * 1e-30f;
        break;
    case 9: // all NaN
        std::fill(buf, buf + frames, std::numeric_limits<float>::quiet_NaN());
        break;
    case 10: // huge but finite
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar() * 1e30f;
        break;
    case 11: { // a full-scale sine anywhere below half the rate, continuing across runs
        const double cycles = static_cast<double>(rng.s % 65536u) / 131072.0;
        for (uint32_t i = 0; i < frames; ++i, ++sig.phase)
            buf[i] = static_cast<float>(std::sin(6.283185307179586 * cycles * (sig.phase % 1048576u)));
        break;
    }
    default: { // noise at a level from the mode
        const float gain = std::ldexp(1.0f, -static_cast<int>(sig.mode % 40));
        for (uint32_t i = 0; i < frames; ++i)
            buf[i] = rng.bipolar() * gain;
        break;
    }
    }
}

// ---- One instance and the buffers its ports point at ----

// Where a port points: one of four audio buffers, a buffer of its own, none.
enum Role : uint8_t { BufInL, BufInR, BufOutL, BufOutR, RoleCount };
struct Target {
    enum Kind : uint8_t { Unconnected, Null, Audio, Own } kind = Unconnected;
    uint8_t index = 0; // the role, or the port whose own buffer it is
};

class Session {
public:
    Session(const LV2_Descriptor* d, const Profile& p, double r, uint8_t flags)
        : desc(d), profile(p), rate(r), exactBuffers(flags & 1), offset((flags >> 2) & 3u)
    {
        for (int i = 0; i < RoleCount; ++i)
            fixed[i].assign(kMaxFrames + offset, 0.0f);
        for (uint32_t port = 0; port < kMaxPorts; ++port) {
            // A known control gets exactly one float, so a read past it is
            // caught; anything else room for a whole run.
            const size_t n = (IsControl(port) && profile.uri) || port >= profile.ports ? 1 : kMaxFrames;
            own[port].reset(new float[n]());
            own[port][0] = RangeOf(profile, port).def;
        }
        junk.reset(new float[1]());
        std::fill(finite, finite + RoleCount + kMaxPorts, true);
    }

    bool Instantiate()
    {
        Call([&] { handle = desc->instantiate(desc, rate, "/nonexistent/velmora.lv2/", features); });
        return handle != nullptr;
    }

    ~Session()
    {
        if (!handle)
            return;
        if (beyondBound && !(profile.guardResets && profile.guardResets(handle) > 0))
            Finding("output beyond the bound");
        if (active)
            Call([&] { desc->deactivate(handle); });
        // The buffers outlive cleanup, which must not touch them.
        Call([&] { desc->cleanup(handle); });
    }

    bool IsControl(uint32_t port) const
    {
        return port >= profile.firstControl && port < profile.firstControl + profile.controlCount;
    }
    int AudioRole(uint32_t port) const
    {
        for (int k = 0; k < 2; ++k) {
            if (profile.audioIn[k] >= 0 && port == static_cast<uint32_t>(profile.audioIn[k]))
                return BufInL + k;
            if (profile.audioOut[k] >= 0 && port == static_cast<uint32_t>(profile.audioOut[k]))
                return BufOutL + k;
        }
        return -1;
    }

    // What a host that follows the data does: each port its own buffer.
    void ConnectNatural(uint32_t port)
    {
        const int role = AudioRole(port);
        if (role >= 0)
            Connect(port, Target{Target::Audio, static_cast<uint8_t>(role)});
        else if (!profile.uri && port < RoleCount)
            Connect(port, Target{Target::Audio, static_cast<uint8_t>(port)});
        else
            Connect(port, Target{Target::Own, static_cast<uint8_t>(port)});
    }

    // From a session's byte: 0xFF is NULL; audio ports point at any of the
    // four audio buffers (an output may share an input's, an input the other
    // input's); a control at its own value, another control's, or an audio
    // buffer.
    void ConnectFromByte(uint32_t port, uint8_t b)
    {
        if (b == 0xFF)
            Connect(port, Target{Target::Null, 0});
        else if (AudioRole(port) >= 0 || b >= 0xF0)
            Connect(port, Target{Target::Audio, static_cast<uint8_t>(b % RoleCount)});
        else if (b >= 0xC0 && profile.controlCount > 0)
            Connect(port, Target{Target::Own, static_cast<uint8_t>(profile.firstControl
                                                                   + (b - 0xC0) % profile.controlCount)});
        else
            Connect(port, Target{Target::Own, static_cast<uint8_t>(port % kMaxPorts)});
    }

    void Connect(uint32_t port, Target t)
    {
        if (port >= profile.ports) {
            // Ports the plug-in doesn't have must be ignored.
            float* p = junk.get();
            Call([&] { desc->connect_port(handle, port, p); });
            return;
        }
        target[port] = t;
        float* p = Pointer(t, kMaxFrames);
        connected[port] = p;
        Call([&] { desc->connect_port(handle, port, p); });
    }

    // Writes a control value where the port reads it; false when the port
    // points nowhere the value can go.
    bool SetControl(uint32_t port, float v)
    {
        if (port >= profile.ports || target[port].kind == Target::Unconnected
            || target[port].kind == Target::Null)
            return false;
        Pointer(target[port], kMaxFrames)[0] = v;
        finite[CellOf(target[port])] = finite[CellOf(target[port])] && std::isfinite(v);
        pendingSet[port] = true;
        return true;
    }

    void Activate()
    {
        Call([&] { desc->activate(handle); });
        active = true;
        activated = true;
        ReadControls(lastSeen);
        steadyFrames = UINT32_MAX;
        levelsMode = hostMode;
        peak = 0.0f;
        sane = true;
    }
    void Reactivate()
    {
        Call([&] { desc->deactivate(handle); });
        active = false;
        Activate();
    }

    // One run on the given input; the output is checked against the oracles.
    void Run(uint32_t frames, const float* left, const float* right)
    {
        if (exactBuffers) {
            // Fresh buffers of exactly `frames` samples: any read or write past
            // the block is caught by the address sanitizer.
            for (int i = 0; i < RoleCount; ++i)
                exact[i].assign(frames + offset, 0.0f);
            for (uint32_t p = 0; p < profile.ports && p < kMaxPorts; ++p)
                if (target[p].kind == Target::Audio) {
                    float* ptr = Pointer(target[p], frames);
                    connected[p] = ptr;
                    Call([&] { desc->connect_port(handle, p, ptr); });
                }
        }
        // The inputs go where the input ports point, left first: ports that
        // share a buffer both read the right.
        const float* source[2] = {left, right};
        bool audioConnected = true;
        for (int k = 0; k < 2; ++k) {
            const int port = profile.audioIn[k];
            if (port < 0)
                continue;
            float* p = PortBuffer(static_cast<uint32_t>(port), frames);
            if (!p) {
                audioConnected = false;
                continue;
            }
            std::copy(source[k], source[k] + frames, p);
            finite[CellOf(target[port])] = true;
            for (uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(source[k][i]))
                    finite[CellOf(target[port])] = false;
        }
        for (int k = 0; k < 2; ++k) {
            const int port = profile.audioOut[k];
            if (port >= 0 && !PortBuffer(static_cast<uint32_t>(port), frames))
                audioConnected = false;
        }
        // What the plug-in sees: the inputs as they lie in its buffers, and
        // the controls (an unconnected or NULL one reads as its default).
        for (int k = 0; k < 2; ++k) {
            seenIn[k].assign(frames, 0.0f);
            const int port = profile.audioIn[k];
            const float* p = port >= 0 ? PortBuffer(static_cast<uint32_t>(port), frames) : nullptr;
            if (p)
                std::copy(p, p + frames, seenIn[k].begin());
        }
        float seen[kMaxPorts];
        const bool offDefault = ReadControls(seen);
        bool moved = false;
        for (uint32_t c = 0; c < profile.controlCount && c < 32; ++c)
            if ((profile.glided >> c & 1u) && std::memcmp(&seen[c], &lastSeen[c], sizeof(float)) != 0)
                moved = true;
        std::copy(seen, seen + profile.controlCount, lastSeen);
        // The levels are formed in the host's rounding: after new modes the
        // plug-in may form other targets, and glide there, whenever it next
        // takes its controls (on a move, or on another run length, which the
        // harness does not follow); until a control moves, any run may glide.
        if (moved)
            levelsMode = hostMode;
        if (moved || (profile.glided && hostMode != levelsMode))
            steadyFrames = 0;
        const uint32_t steadyBefore = steadyFrames;
        for (uint32_t p = 0; p < kMaxPorts; ++p)
            if (pendingSet[p]) {
                pendingSet[p] = false;
                ++stats.setsSeen;
            }
        ++stats.runs;
        stats.frames += frames;
        stats.runsOffDefault += offDefault ? 1 : 0;
        for (int k = 0; k < 2; ++k)
            for (float x : seenIn[k]) {
                const float a = std::fabs(x);
                if (std::isfinite(a)) {
                    sane = sane && a <= kSaneInput;
                    peak = a > peak ? a : peak;
                }
            }

        Call([&] { desc->run(handle, frames); });

        // A host that left an audio port unconnected or NULL gets nothing.
        if (!audioConnected || frames == 0)
            return;
        steadyFrames = frames < UINT32_MAX - steadyFrames ? steadyFrames + frames : UINT32_MAX;
        if (!profile.uri) {
            // Whatever the plug-in wrote into a finite buffer is finite.
            for (uint32_t p = 0; p < kMaxPorts; ++p) {
                const float* b = PortBuffer(p, frames);
                if (b && sane && finite[CellOf(target[p])])
                    for (uint32_t i = 0; i < frames; ++i)
                        if (!std::isfinite(b[i]))
                            Finding("non-finite output");
            }
            return;
        }
        const float* out[2];
        for (int k = 0; k < 2; ++k)
            out[k] = PortBuffer(static_cast<uint32_t>(profile.audioOut[k]), frames);
        for (int k = 0; k < 2; ++k)
            finite[CellOf(target[profile.audioOut[k]])] = true;
        if (!sane)
            return;
        const bool shared = out[0] == out[1];
        const RunView view{seen,   steadyBefore, rate, {seenIn[0].data(), seenIn[1].data()}, {out[0], out[1]},
                           shared, frames};
        float limit = activated && profile.gain ? profile.gain(view) * peak : -1.0f;
        if (activated && profile.silentAfterActivate && peak == 0.0f)
            limit = 0.0f;
        for (int k = 0; k < 2; ++k)
            for (uint32_t i = 0; i < frames; ++i) {
                const float y = out[k][i];
                if (!std::isfinite(y))
                    Finding("non-finite output");
                // After activate: silence gives silence, and no runaway.
                if (limit >= 0.0f && !(std::fabs(y) <= limit)) {
                    if (!(peak > 0.0f))
                        Finding("silence after activate gave sound");
                    // Judged at the end of the session, once it is known
                    // whether the guard had to act.
                    beyondBound = true;
                }
            }
        if (activated && profile.check && !profile.check(view))
            Finding("the output is not the dry input");
    }

    // The output buffers, for comparing a twin.
    const float* Output(int k, uint32_t frames)
    {
        return profile.audioOut[k] >= 0 ? PortBuffer(static_cast<uint32_t>(profile.audioOut[k]), frames)
                                        : nullptr;
    }

    const LV2_Descriptor* desc;
    const Profile& profile;
    LV2_Handle handle = nullptr;
    bool beyondBound = false; // some output left the bound (see ~Session)

private:
    // The controls as the plug-in reads them, through the pointers it was
    // given (an unconnected or NULL one as its default); true when some
    // control is off its default.
    bool ReadControls(float* seen)
    {
        bool offDefault = false;
        for (uint32_t c = 0; c < profile.controlCount && profile.firstControl + c < kMaxPorts; ++c) {
            const float* p = connected[profile.firstControl + c];
            const float def = profile.range(c).def;
            seen[c] = p ? p[0] : def;
            offDefault = offDefault || !(seen[c] == def);
        }
        return offDefault;
    }

    float* Buffer(Role role, uint32_t frames)
    {
        if (exactBuffers && frames > 0 && exact[role].size() == frames + offset)
            return exact[role].data() + offset;
        return fixed[role].data() + offset;
    }
    float* Pointer(Target t, uint32_t frames)
    {
        switch (t.kind) {
        case Target::Audio: return Buffer(static_cast<Role>(t.index), frames);
        case Target::Own: return own[t.index].get();
        default: return nullptr;
        }
    }
    float* PortBuffer(uint32_t port, uint32_t frames)
    {
        return port < kMaxPorts ? Pointer(target[port], frames) : nullptr;
    }
    // Buffers by number for the finiteness flags: the four audio ones, then the ports' own.
    static size_t CellOf(Target t) { return t.kind == Target::Audio ? t.index : RoleCount + t.index; }

    static constexpr const LV2_Feature* features[] = {nullptr};
    double rate;
    bool exactBuffers;
    uint32_t offset;
    bool active = false;
    bool activated = false;
    bool sane = true;
    float peak = 0.0f;                  // of the finite input since activate
    float lastSeen[kMaxPorts] = {};     // the controls as the plug-in last read them
    uint32_t steadyFrames = UINT32_MAX; // frames run since a glided control changed
    uint64_t levelsMode = 0;            // the host's modes the levels were last formed in
    std::vector<float> fixed[RoleCount];
    std::vector<float> exact[RoleCount];
    std::vector<float> seenIn[2];
    std::unique_ptr<float[]> own[kMaxPorts];
    std::unique_ptr<float[]> junk;
    Target target[kMaxPorts];
    float* connected[kMaxPorts] = {}; // what each port was last given
    bool pendingSet[kMaxPorts] = {};
    bool finite[RoleCount + kMaxPorts] = {};
};

// ---- The script ----

uint32_t PortFromByte(uint8_t b, const Profile& p)
{
    const uint32_t n = p.ports < kMaxPorts ? p.ports : kMaxPorts;
    switch (b % (n + 3) - n) {
    case 0: return p.ports;
    case 1: return 0xFFFFu;
    case 2: return 0xFFFFFFFFu;
    default: return b % (n + 3);
    }
}

// A value anywhere: the table's awkward ones, a coarse and a fine sweep of
// the declared range, both ends included, or any float at all.
float ControlFromReader(Reader& in, const Range& p)
{
    const uint8_t sel = in.u8();
    if (sel < kControlCount)
        return kControls[sel];
    if (sel < 0xC0)
        return p.lo
               + (p.hi - p.lo) * static_cast<float>(sel - kControlCount)
                     / static_cast<float>(0xBF - kControlCount);
    if (sel < 0xF0)
        return p.lo + (p.hi - p.lo) * static_cast<float>(in.u16()) / 65535.0f;
    return in.f32();
}

float ControlFromNoise(XorShift& rng, const Range& p)
{
    const uint32_t r = rng.next();
    if ((r & 15) == 0)
        return kControls[(r >> 4) % kControlCount];
    return p.lo + (p.hi - p.lo) * static_cast<float>((r >> 8) % 65536u) / 65535.0f;
}

uint32_t FramesFromReader(Reader& in)
{
    const uint8_t sel = in.u8();
    if (sel < kFrameTableCount)
        return kFrameTable[sel];
    return in.u16() % (kMaxFrames + 1);
}

// The instance, its twin if the session has one, and the frames left.
class Host {
public:
    Host(std::vector<std::unique_ptr<Session>>& s, double r) : sessions(s), rate(r) {}

    // Every instance runs the same frames of the same input.
    void Run(uint32_t frames, Signal& left, Signal& right, Reader& in)
    {
        bufL.resize(frames);
        bufR.resize(frames);
        Generate(bufL.data(), frames, left, in);
        Generate(bufR.data(), frames, right, in);
        for (auto& s : sessions)
            s->Run(frames, bufL.data(), bufR.data());
        if (sessions.size() == 2)
            for (int k = 0; k < 2; ++k) {
                const float* a = sessions[0]->Output(k, frames);
                const float* b = sessions[1]->Output(k, frames);
                if (a && b && frames > 0 && std::memcmp(a, b, sizeof(float) * frames) != 0)
                    Finding("the twin instance sounds different");
            }
    }

    // Runs of `frames` from the budget; false once it is spent.
    bool Budget(uint32_t& frames)
    {
        if (framesLeft == 0)
            return false;
        frames = frames < framesLeft ? frames : framesLeft;
        framesLeft -= frames;
        return true;
    }

    void Set(uint32_t port, float v)
    {
        bool seen = false;
        for (auto& s : sessions)
            seen = s->SetControl(port, v) || seen;
        ++stats.sets;
        stats.deadSets += seen ? 0 : 1;
    }

    const Profile& profile() const { return sessions[0]->profile; }
    uint32_t ControlPort(uint8_t b) const
    {
        const Profile& p = profile();
        return p.controlCount ? p.firstControl + b % p.controlCount : b;
    }

    std::vector<std::unique_ptr<Session>>& sessions;
    double rate;
    uint32_t framesLeft = kFrameBudget;

private:
    std::vector<float> bufL, bufR;
};

// A stretch costs tens to hundreds of thousands of frames, most of a
// session's time; taking it only where the header asks keeps the mean
// session short while any session can still wrap every buffer.
void RunOps(Host& host, Reader& in, bool mayStretch)
{
    const Profile& profile = host.profile();
    int reactivations = 0;
    int stretches = mayStretch ? 0 : kMaxStretches;
    for (int op = 0; op < kMaxOps && !in.empty() && host.framesLeft > 0; ++op) {
        switch (in.u8() % 11) {
        case 0:
        case 1: { // run
            uint32_t frames = FramesFromReader(in);
            Signal left(in), right(in);
            if (host.Budget(frames))
                host.Run(frames, left, right, in);
            break;
        }
        case 2: { // move one control
            const uint32_t port = host.ControlPort(in.u8());
            host.Set(port, ControlFromReader(in, RangeOf(profile, port)));
            break;
        }
        case 3: // move every control at once
            for (uint32_t c = 0; c < profile.controlCount && c < 24; ++c)
                host.Set(profile.firstControl + c, ControlFromReader(in, profile.range(c)));
            break;
        case 4: { // reconnect a port between runs
            const uint32_t port = PortFromByte(in.u8(), profile);
            const uint8_t b = in.u8();
            for (auto& s : host.sessions)
                s->ConnectFromByte(port, b);
            break;
        }
        case 5: // deactivate + activate, as a host does on transport restarts
            if (reactivations++ < kMaxReactivations)
                for (auto& s : host.sessions)
                    s->Reactivate();
            break;
        case 6: { // several small runs in a row
            const int count = 1 + in.u8() % 8;
            for (int k = 0; k < count; ++k) {
                uint32_t frames = 1 + in.u8() % 128;
                Signal left(in), right(in);
                if (host.Budget(frames))
                    host.Run(frames, left, right, in);
            }
            break;
        }
        case 7: { // automation: a control toggled between two values, every run
            const int count = 1 + in.u8();
            const uint32_t port = host.ControlPort(in.u8());
            const float a = ControlFromReader(in, RangeOf(profile, port));
            const float b = ControlFromReader(in, RangeOf(profile, port));
            const uint32_t length = 1 + in.u8();
            Signal left(in), right(in);
            for (int k = 0; k < count; ++k) {
                uint32_t frames = length;
                host.Set(port, (k & 1) ? b : a);
                if (!host.Budget(frames))
                    break;
                host.Run(frames, left, right, in);
            }
            break;
        }
        case 8: { // automation: every control wandering, every run
            const int count = 1 + in.u8();
            const uint32_t length = 1 + in.u8();
            XorShift rng(in.u32());
            Signal left(in), right(in);
            for (int k = 0; k < count; ++k) {
                for (uint32_t c = 0; c < profile.controlCount && c < 24; ++c)
                    if (rng.next() & 1)
                        host.Set(profile.firstControl + c, ControlFromNoise(rng, profile.range(c)));
                uint32_t frames = length;
                if (!host.Budget(frames))
                    break;
                host.Run(frames, left, right, in);
            }
            break;
        }
        case 9: { // silence long enough to take every buffer round, perhaps automated
            const uint8_t mode = in.u8();
            uint32_t piece = FramesFromReader(in);
            piece = piece < kMinStretchRun ? kMinStretchRun : piece;
            const uint32_t port = host.ControlPort(in.u8());
            const float a = ControlFromReader(in, RangeOf(profile, port));
            const float b = ControlFromReader(in, RangeOf(profile, port));
            if (stretches++ >= kMaxStretches)
                break;
            Signal silence;
            const uint32_t total = profile.wrapFrames(host.rate);
            for (uint32_t done = 0, k = 0; done < total; done += piece, ++k) {
                if (mode & 1)
                    host.Set(port, (k & 1) ? b : a);
                host.Run(piece < total - done ? piece : total - done, silence, silence, in);
            }
            break;
        }
        default: // the host changes its floating-point modes
            hostMode = HostModes()[in.u8() % HostModes().size()].bits;
            break;
        }
    }
}

// The library's descriptors: a list that ends at the first null, each with a URI.
uint32_t DescriptorCount()
{
    static const uint32_t count = [] {
        uint32_t n = 0;
        while (const LV2_Descriptor* d = lv2_descriptor(n)) {
            if (!d->URI || !d->instantiate || !d->run || !d->cleanup || !d->connect_port)
                Finding("bad descriptor list");
            for (uint32_t k = 0; k < n; ++k)
                if (std::strcmp(lv2_descriptor(k)->URI, d->URI) == 0)
                    Finding("bad descriptor list");
            if (++n > 64)
                Finding("bad descriptor list");
        }
        if (n == 0)
            Finding("bad descriptor list");
        return n;
    }();
    return count;
}

} // namespace

const VelmoraFuzz::SessionStats& VelmoraFuzz::LastSession() { return stats; }

namespace {

// Sessions differ in length by four orders of magnitude, so the fuzzer's own
// count says little about the work done; the audio frames run say more.
uint64_t totalSessions = 0;
uint64_t totalFrames = 0;

void PrintTotals()
{
    std::fprintf(stderr, "stat::velmora_sessions: %llu\nstat::velmora_frames: %llu\n",
                 static_cast<unsigned long long>(totalSessions),
                 static_cast<unsigned long long>(totalFrames));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::atexit(PrintTotals);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stats = VelmoraFuzz::SessionStats{};
    Reader in(data, size);
    const uint32_t seed = in.u32();
    const uint8_t which = in.u8();
    const uint32_t index = which < 0xF0 ? which % (DescriptorCount() + 1) : which;
    const LV2_Descriptor* desc = lv2_descriptor(index);
    if (!desc)
        return 0;
    const Profile& profile = ProfileFor(desc->URI);

    const uint8_t rateSel = in.u8();
    double rate;
    // Most often from the table: a session at a high rate clears tens of
    // megabytes of buffers twice before it runs a frame.
    if (rateSel < 0xC0)
        rate = kRates[rateSel % kRateCount];
    else if (rateSel < 0xE0)
        rate = 8000.0 + static_cast<double>(in.u32() % 376001u);
    else if (rateSel < 0xF8)
        rate = 8000.0 + 376000.0 * (static_cast<double>(in.u32()) / 4294967295.0);
    else
        rate = in.f64();
    const uint8_t flags = in.u8();
    hostMode = HostModes()[in.u8() % HostModes().size()].bits;
    const uint64_t fuzzerModes = FpEnv::Modes();

    {
        std::vector<std::unique_ptr<Session>> sessions;
        const int instances = (flags & 0x20) ? 2 : 1;
        for (int i = 0; i < instances; ++i) {
            // The same draws for both, so the twin must sound the same.
            std::srand(seed);
            sessions.emplace_back(new Session(desc, profile, rate, flags));
            if (!sessions.back()->Instantiate()) {
                FpEnv::SetModes(fuzzerModes);
                return 0;
            }
        }
        stats.instantiated = true;
        Host host(sessions, rate);

        const uint32_t natural = in.u8();
        for (uint32_t p = 0; p < natural && p < kMaxPorts + 2; ++p)
            for (auto& s : sessions)
                s->ConnectNatural(p < kMaxPorts ? p : 0xFFFFu);
        if (flags & 0x40)
            for (auto& s : sessions)
                if (profile.audioIn[1] >= 0)
                    s->Connect(static_cast<uint32_t>(profile.audioIn[1]), Target{Target::Audio, BufInL});
        const int connections = in.u8() % 33;
        for (int i = 0; i < connections; ++i) {
            const uint32_t port = PortFromByte(in.u8(), profile);
            const uint8_t b = in.u8();
            for (auto& s : sessions)
                s->ConnectFromByte(port, b);
        }
        // Hosts may also scan a plug-in: instantiate, connect, cleanup.
        if (!(flags & 2)) {
            if (flags & 0x10) {
                // Before activate: anything but a crash.
                uint32_t frames = FramesFromReader(in);
                Signal left(in), right(in);
                if (host.Budget(frames))
                    host.Run(frames, left, right, in);
            }
            for (auto& s : sessions)
                s->Activate();
            RunOps(host, in, (flags & 0x80) != 0);
        }
    }
    FpEnv::SetModes(fuzzerModes);
    ++totalSessions;
    totalFrames += stats.frames;
    return 0;
}
