// Fuzz target: the input bytes script one host session against the plug-in's
// LV2 callbacks, the way a careless or hostile host might drive them.
//
// Byte layout (read front to back; missing bytes read as 0, so every input
// is a valid session; fuzz/make_corpus.py writes seeds in this layout):
//   u32 rand seed          the modulation phases are drawn from rand()
//   u8  rate selector      index into kRates, or beyond it: a raw f64 follows
//   u8  flags              bit0: reconnect exact-size audio buffers every run,
//                          bit1: never activate (cleanup right after connecting),
//                          bits2-3: audio buffers start 0..3 floats past alignment
//   u8  n, n x (u8 port, u8 target)   connections before activate
//   ops until the input, the op budget or the frame budget runs out:
//     u8 op, then its operands (see RunOps)
//
// Oracle: no crash, no sanitizer report, and finite output whenever every
// input sample was NaN, infinite or of modest size (finite samples beyond
// kSaneInput may legitimately overflow the float arithmetic).
#include <lv2/core/lv2.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ports.h"

namespace {

constexpr uint32_t kMaxFrames = 8192;   // largest single run
constexpr uint32_t kFrameBudget = 8192; // per input: one of the largest runs, keeps execs fast
constexpr int kMaxOps = 96;
constexpr int kMaxReactivations = 4; // each one clears what the session wrote
constexpr float kSaneInput = 1000.0f;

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
};
constexpr size_t kControlCount = sizeof(kControls) / sizeof(kControls[0]);

const uint32_t kFrameTable[] = {0,   1,   2,    7,    8,    9,    63,   64,   65,   127,  128,  256,
                                511, 512, 1000, 1023, 1024, 1025, 2047, 2048, 4095, 4096, 8191, 8192};
constexpr size_t kFrameTableCount = sizeof(kFrameTable) / sizeof(kFrameTable[0]);

class Reader {
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool empty() const { return pos >= size; }
    size_t left() const { return pos < size ? size - pos : 0; }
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

// Deterministic noise for the audio generators.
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

// Where a port points. Audio roles name one of four buffers, so an output can
// share an input's buffer (in-place hosts) or the other output's.
enum Role : uint8_t { BufInL, BufInR, BufOutL, BufOutR, RoleCount };

class Session {
public:
    Session(const LV2_Descriptor* d, LV2_Handle h, bool exact, uint32_t misalign)
        : desc(d), handle(h), exactBuffers(exact), offset(misalign)
    {
        for (int i = 0; i < RoleCount; ++i)
            fixed[i].assign(kMaxFrames + offset, 0.0f);
        for (int i = 0; i < 5; ++i)
            controls[i].reset(new float(VelmoraPorts::kControlDefault));
    }

    void Connect(uint32_t port, uint8_t target)
    {
        if (port < VelmoraPorts::Size) {
            // Inputs keep their own buffer; outputs may alias any of the four.
            const Role role = port < VelmoraPorts::OutLeft ? static_cast<Role>(port)
                                                           : static_cast<Role>(target % RoleCount);
            audioRole[port] = role;
            audioConnected[port] = true;
            desc->connect_port(handle, port, Buffer(role, kMaxFrames));
        } else if (port < VelmoraPorts::Count) {
            // A control may even share its value with another control.
            const int slot = target % 8 < 5 ? target % 8 : static_cast<int>(port - VelmoraPorts::Size);
            desc->connect_port(handle, port, controls[slot].get());
        } else {
            // Unknown ports must be ignored.
            static float junk[4];
            desc->connect_port(handle, port, junk);
        }
    }

    // Audio ports a host must connect before run; controls may stay unconnected.
    void ConnectMissingAudio()
    {
        for (uint32_t p = 0; p < VelmoraPorts::Size; ++p)
            if (!audioConnected[p])
                Connect(p, static_cast<uint8_t>(p));
    }

    void SetControl(int index, float v) { *controls[index] = v; }

    void Run(uint32_t frames, Reader& in)
    {
        if (exactBuffers) {
            // Fresh buffers of exactly `frames` samples: any read or write past
            // the block is caught by the address sanitizer.
            for (int i = 0; i < RoleCount; ++i)
                exact[i].assign(frames + offset, 0.0f);
            for (uint32_t p = 0; p < VelmoraPorts::Size; ++p)
                desc->connect_port(handle, p, Buffer(audioRole[p], frames));
        }
        Fill(Buffer(BufInL, frames), frames, in);
        Fill(Buffer(BufInR, frames), frames, in);
        desc->run(handle, frames);
        if (!saneInput)
            return;
        for (uint32_t p = VelmoraPorts::OutLeft; p <= VelmoraPorts::OutRight; ++p) {
            const float* out = Buffer(audioRole[p], frames);
            for (uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(out[i]))
                    __builtin_trap();
        }
    }

private:
    float* Buffer(Role role, uint32_t frames)
    {
        if (exactBuffers && frames > 0 && exact[role].size() == frames + offset)
            return exact[role].data() + offset;
        return fixed[role].data() + offset;
    }

    void Fill(float* buf, uint32_t frames, Reader& in)
    {
        const uint8_t mode = in.u8();
        XorShift rng(in.u32());
        switch (mode % 12) {
        case 0: std::fill(buf, buf + frames, 0.0f); break;
        case 1: // full-scale noise
            for (uint32_t i = 0; i < frames; ++i)
                buf[i] = rng.bipolar();
            break;
        case 2: { // noise with a few non-finite samples
            for (uint32_t i = 0; i < frames; ++i)
                buf[i] = rng.bipolar();
            const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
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
            std::fill(buf, buf + frames, (mode & 0x80) ? -1.0f : 1.0f);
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
        default: // noise at a level from the input
            const float gain = std::ldexp(1.0f, -static_cast<int>(mode % 40));
            for (uint32_t i = 0; i < frames; ++i)
                buf[i] = rng.bipolar() * gain;
            break;
        }
        for (uint32_t i = 0; i < frames; ++i)
            if (std::isfinite(buf[i]) && std::fabs(buf[i]) > kSaneInput)
                saneInput = false;
    }

    const LV2_Descriptor* desc;
    LV2_Handle handle;
    bool exactBuffers;
    uint32_t offset;
    bool saneInput = true;
    std::vector<float> fixed[RoleCount];
    std::vector<float> exact[RoleCount];
    std::unique_ptr<float> controls[5];
    Role audioRole[4] = {BufInL, BufInR, BufOutL, BufOutR};
    bool audioConnected[4] = {};
};

uint32_t PortFromByte(uint8_t b)
{
    switch (b % 12) {
    case 9: return VelmoraPorts::Count;
    case 10: return 0xFFFFu;
    case 11: return 0xFFFFFFFFu;
    default: return b % 12;
    }
}

float ControlFromReader(Reader& in)
{
    const uint8_t sel = in.u8();
    if (sel < kControlCount)
        return kControls[sel];
    if (sel < 128)
        return static_cast<float>(sel - kControlCount) / 64.0f; // a sweep over 0..~1.7
    return in.f32();
}

uint32_t FramesFromReader(Reader& in)
{
    const uint8_t sel = in.u8();
    if (sel < kFrameTableCount)
        return kFrameTable[sel];
    return in.u16() % (kMaxFrames + 1);
}

void RunOps(const LV2_Descriptor* desc, LV2_Handle handle, Session& session, Reader& in)
{
    uint32_t framesLeft = kFrameBudget;
    int reactivations = 0;
    for (int op = 0; op < kMaxOps && !in.empty() && framesLeft > 0; ++op) {
        switch (in.u8() % 8) {
        case 0:
        case 1:
        case 2: { // run
            uint32_t frames = FramesFromReader(in);
            if (frames > framesLeft)
                frames = framesLeft;
            framesLeft -= frames;
            session.Run(frames, in);
            break;
        }
        case 3: { // move one control
            const int index = in.u8() % 5;
            session.SetControl(index, ControlFromReader(in));
            break;
        }
        case 4: { // move every control at once
            for (int i = 0; i < 5; ++i)
                session.SetControl(i, ControlFromReader(in));
            break;
        }
        case 5: { // reconnect a port between runs
            const uint32_t port = PortFromByte(in.u8());
            session.Connect(port, in.u8());
            break;
        }
        case 6: // deactivate + activate, as a host does on transport restarts
            if (reactivations++ < kMaxReactivations) {
                desc->deactivate(handle);
                desc->activate(handle);
            }
            break;
        default: { // several small runs in a row
            const int count = 1 + in.u8() % 8;
            for (int k = 0; k < count && framesLeft > 0; ++k) {
                uint32_t frames = 1 + in.u8() % 128;
                if (frames > framesLeft)
                    frames = framesLeft;
                framesLeft -= frames;
                session.Run(frames, in);
            }
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const LV2_Descriptor* desc = lv2_descriptor(0);
    if (!desc || lv2_descriptor(2) != nullptr)
        __builtin_trap();

    std::srand(in.u32());
    const uint8_t rateSel = in.u8();
    const double rate = rateSel < kRateCount ? kRates[rateSel] : in.f64();
    const uint8_t flags = in.u8();

    static const LV2_Feature* const noFeatures[] = {nullptr};
    LV2_Handle handle = desc->instantiate(desc, rate, "/nonexistent/velmora.lv2/", noFeatures);
    if (!handle)
        return 0;

    {
        Session session(desc, handle, (flags & 1) != 0, (flags >> 2) & 3u);
        const int connections = in.u8() % 33;
        for (int i = 0; i < connections; ++i) {
            const uint32_t port = PortFromByte(in.u8());
            session.Connect(port, in.u8());
        }
        session.ConnectMissingAudio();
        // Hosts may also scan a plug-in: instantiate, connect, cleanup.
        if (!(flags & 2)) {
            desc->activate(handle);
            RunOps(desc, handle, session, in);
            desc->deactivate(handle);
        }
        // The session's buffers go before cleanup: cleanup must not touch them.
    }
    desc->cleanup(handle);
    return 0;
}
