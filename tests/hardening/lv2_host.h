// A minimal LV2 host for the hardening tests: loads the built module with
// dlopen, as hosts do, and drives one instance through the descriptor's
// callbacks with buffers the test owns.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports.h"

#ifndef VELMORA_MODULE_PATH
#error "VELMORA_MODULE_PATH must name the built plug-in module"
#endif

namespace Hardening {

// The plug-in's own port numbering.
using VelmoraPorts::Port;
using VelmoraPorts::InLeft;
using VelmoraPorts::InRight;
using VelmoraPorts::OutLeft;
using VelmoraPorts::OutRight;
using VelmoraPorts::Size;
using VelmoraPorts::Tone;
using VelmoraPorts::Decay;
using VelmoraPorts::Density;
using VelmoraPorts::Mix;

struct Controls {
    float size = 1.0f, tone = 1.0f, decay = 1.0f, density = 1.0f, mix = 1.0f;
};

// Size 2, Decay 2, Density 2, Mix 1: the longest, densest tail.
inline Controls Heaviest(float tone)
{
    return Controls{2.0f, tone, 2.0f, 2.0f, 1.0f};
}

inline const LV2_Descriptor* Descriptor()
{
    static const LV2_Descriptor* desc = [] {
        void* lib = dlopen(VELMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        using Entry = const LV2_Descriptor* (*)(uint32_t);
        auto entry = reinterpret_cast<Entry>(dlsym(lib, "lv2_descriptor"));
        if (!entry)
            throw std::runtime_error("module exports no lv2_descriptor");
        return entry(0);
    }();
    return desc;
}

// Deterministic noise in -1..1; independent of rand(), which the plug-in
// draws from for its modulation phases.
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f;
    }

private:
    uint32_t state;
};

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t frames() const { return left.size(); }
    void Append(const Stereo& o)
    {
        left.insert(left.end(), o.left.begin(), o.left.end());
        right.insert(right.end(), o.right.begin(), o.right.end());
    }
};

inline Stereo NoiseBurst(size_t frames, uint32_t seed = 1, float gain = 1.0f)
{
    Stereo s(frames);
    Noise n(seed);
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = n.Next() * gain;
        s.right[i] = n.Next() * gain;
    }
    return s;
}

class Instance {
public:
    // Null when instantiate refuses the rate (or the memory). srand(seed)
    // first, so two instances built the same way are bit-identical.
    static std::unique_ptr<Instance> Create(double rate, Controls c = {}, unsigned seed = 1)
    {
        std::srand(seed);
        return CreateUnseeded(rate, c);
    }

    // Leaves rand() alone: the instance's phases depend on what was drawn before.
    static std::unique_ptr<Instance> CreateUnseeded(double rate, Controls c = {})
    {
        const LV2_Descriptor* d = Descriptor();
        static const LV2_Feature* const features[] = {nullptr};
        LV2_Handle h = d->instantiate(d, rate, "/nonexistent/velmora.lv2/", features);
        if (!h)
            return nullptr;
        std::unique_ptr<Instance> inst(new Instance(d, h, c));
        inst->Activate();
        return inst;
    }

    ~Instance()
    {
        desc->deactivate(handle);
        desc->cleanup(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Controls controls;

    void Activate() { desc->activate(handle); }
    void Deactivate() { desc->deactivate(handle); }
    void ConnectControl(uint32_t port, float* where) { desc->connect_port(handle, port, where); }

    // One run over caller-owned buffers (outputs may alias inputs).
    void RunRaw(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames)
    {
        desc->connect_port(handle, InLeft, const_cast<float*>(inL));
        desc->connect_port(handle, InRight, const_cast<float*>(inR));
        desc->connect_port(handle, OutLeft, outL);
        desc->connect_port(handle, OutRight, outR);
        desc->run(handle, frames);
    }

    // Runs the whole input in blocks of blockFrames; returns the output.
    Stereo Process(const Stereo& in, uint32_t blockFrames = 1024)
    {
        Stereo out(in.frames());
        for (size_t done = 0; done < in.frames();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockFrames, in.frames() - done));
            RunRaw(in.left.data() + done, in.right.data() + done, out.left.data() + done,
                   out.right.data() + done, n);
            done += n;
        }
        return out;
    }

    Stereo Silence(size_t frames, uint32_t blockFrames = 1024) { return Process(Stereo(frames), blockFrames); }

    LV2_Handle Handle() const { return handle; }
    const LV2_Descriptor* Desc() const { return desc; }

private:
    Instance(const LV2_Descriptor* d, LV2_Handle h, Controls c) : controls(c), desc(d), handle(h)
    {
        desc->connect_port(handle, Size, &controls.size);
        desc->connect_port(handle, Tone, &controls.tone);
        desc->connect_port(handle, Decay, &controls.decay);
        desc->connect_port(handle, Density, &controls.density);
        desc->connect_port(handle, Mix, &controls.mix);
    }

    const LV2_Descriptor* desc;
    LV2_Handle handle;
};

inline bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

inline bool AllFinite(const Stereo& s) { return AllFinite(s.left) && AllFinite(s.right); }

// RMS of both channels over frames [begin, end).
inline double Rms(const Stereo& s, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return end > begin ? std::sqrt(sum / double(2 * (end - begin))) : 0.0;
}

inline double Peak(const Stereo& s)
{
    double p = 0.0;
    for (size_t i = 0; i < s.frames(); ++i)
        p = std::max({p, double(std::fabs(s.left[i])), double(std::fabs(s.right[i]))});
    return p;
}

// Bitwise equality, so NaN patterns and signed zeros count too.
inline bool BitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

inline bool BitIdentical(const Stereo& a, const Stereo& b)
{
    return BitIdentical(a.left, b.left) && BitIdentical(a.right, b.right);
}

// Index of the first differing frame, or -1.
inline long FirstDifference(const Stereo& a, const Stereo& b)
{
    const size_t n = std::min(a.frames(), b.frames());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0
            || std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return a.frames() == b.frames() ? -1 : static_cast<long>(n);
}

// Level of a - b relative to b, in dB (for failure messages).
inline double DifferenceDb(const Stereo& a, const Stereo& b)
{
    double diff = 0.0, ref = 0.0;
    const size_t n = std::min(a.frames(), b.frames());
    for (size_t i = 0; i < n; ++i) {
        const double l = double(a.left[i]) - b.left[i], r = double(a.right[i]) - b.right[i];
        diff += l * l + r * r;
        ref += double(b.left[i]) * b.left[i] + double(b.right[i]) * b.right[i];
    }
    return 10.0 * std::log10(diff / ref);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

// Sanitizer builds run the same tests on less audio (several times slower
// per sample); VELMORA_LIGHT_TESTS=1 or =0 overrides either way.
inline bool LightRun()
{
    if (const char* v = std::getenv("VELMORA_LIGHT_TESTS"))
        return *v && std::string(v) != "0";
#ifdef VELMORA_SANITIZED
    return true;
#else
    return false;
#endif
}

} // namespace Hardening
