// The built plug-in module loaded the way a host loads it: dlopen, then
// lv2_descriptor(0) and the descriptor's callbacks, on buffers the caller
// owns. Nothing of the engine is linked in for this, so what runs is the
// code a host loads. The handle is a velmoraBox: tests that include
// velmora_box.h may look at the instance's members through box().
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "ports.h"
#include "velmora_config.h"

#ifndef VELMORA_MODULE_PATH
#error "VELMORA_MODULE_PATH must name the built plug-in module"
#endif

class velmoraBox;

namespace VelmoraTest {

using VelmoraPorts::Decay;
using VelmoraPorts::Density;
using VelmoraPorts::InLeft;
using VelmoraPorts::InRight;
using VelmoraPorts::Mix;
using VelmoraPorts::OutLeft;
using VelmoraPorts::OutRight;
using VelmoraPorts::Port;
using VelmoraPorts::Size;
using VelmoraPorts::Tone;

constexpr Port kControlPorts[] = {Size, Tone, Decay, Density, Mix};

// The five control values, in port order.
struct Controls {
    float size = 1.0f, tone = 1.0f, decay = 1.0f, density = 1.0f, mix = 1.0f;

    float& operator[](Port p)
    {
        float* const values[] = {&size, &tone, &decay, &density, &mix};
        return *values[p - Size];
    }
};

// Size 2, Decay 2, Density 2, Mix 1: the longest, densest tail.
inline Controls Heaviest(float tone) { return Controls{2.0f, tone, 2.0f, 2.0f, 1.0f}; }

// The module, loaded once per process: VELMORA_MODULE_PATH, or the file the
// environment variable named by VELMORA_MODULE_ENV points at when that is
// set (the benchmark measures other builds that way).
struct Module {
    void* library = nullptr;
    LV2_Descriptor_Function entry = nullptr;
    const LV2_Descriptor* descriptor = nullptr; // null when anything failed
    std::string path;
    std::string bundle; // directory with trailing slash, as instantiate expects
    std::string error;

    static const Module& Get()
    {
        static const Module m = Load();
        return m;
    }

private:
    static Module Load()
    {
        Module m;
        m.path = VELMORA_MODULE_PATH;
#ifdef VELMORA_MODULE_ENV
        if (const char* env = std::getenv(VELMORA_MODULE_ENV); env && *env)
            m.path = env;
#endif
        m.bundle = m.path.substr(0, m.path.rfind('/') + 1);
        m.library = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.library) {
            m.error = dlerror();
            return m;
        }
        m.entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(m.library, "lv2_descriptor"));
        if (!m.entry) {
            m.error = "no lv2_descriptor in " + m.path;
            return m;
        }
        m.descriptor = m.entry(0);
        if (!m.descriptor) {
            m.error = m.path + ": lv2_descriptor(0) returned null";
        } else if (std::strcmp(m.descriptor->URI, VELMORA_URI) != 0) {
            // The port numbers are Velmora's; another plug-in would be handed
            // buffers it does not expect.
            m.error = m.path + " is " + m.descriptor->URI + ", not " + VELMORA_URI;
            m.descriptor = nullptr;
        }
        return m;
    }
};

inline const LV2_Descriptor* Descriptor() { return Module::Get().descriptor; }

// What a new Plugin does before the caller takes over.
enum Setup : unsigned {
    kSeedRand = 1u << 0,        // srand(1) first: the phases drawn at construction are reproducible
    kConnectControls = 1u << 1, // the control ports to `controls`
    kActivate = 1u << 2,
    kReady = kSeedRand | kConnectControls | kActivate,
};

// One instance driven through the descriptor.
class Plugin {
public:
    Controls controls;

    // ok() is false when instantiate refused the rate (or the memory) or the
    // module did not load.
    explicit Plugin(double rate, Controls c = {}, unsigned setup = kReady) : controls(c), d(Descriptor())
    {
        if (!d)
            return;
        if (setup & kSeedRand)
            std::srand(1);
        static const LV2_Feature* const features[] = {nullptr};
        handle = d->instantiate(d, rate, Module::Get().bundle.c_str(), features);
        if (!handle)
            return;
        if (setup & kConnectControls)
            ConnectControls();
        if (setup & kActivate)
            Activate();
    }

    // Null instead of an instance that is not ok().
    static std::unique_ptr<Plugin> Create(double rate, Controls c = {}, unsigned setup = kReady)
    {
        auto p = std::make_unique<Plugin>(rate, c, setup);
        return p->ok() ? std::move(p) : nullptr;
    }

    ~Plugin()
    {
        if (handle) {
            d->deactivate(handle);
            d->cleanup(handle);
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ok() const { return handle != nullptr; }
    velmoraBox* box() const { return static_cast<velmoraBox*>(handle); }
    const LV2_Descriptor* descriptor() const { return d; }
    LV2_Handle instance() const { return handle; }

    void Connect(uint32_t port, const void* data) { d->connect_port(handle, port, const_cast<void*>(data)); }
    void ConnectControls()
    {
        for (Port p : kControlPorts)
            Connect(p, &controls[p]);
    }
    void ConnectAudio(const float* inL, const float* inR, float* outL, float* outR)
    {
        Connect(InLeft, inL);
        Connect(InRight, inR);
        Connect(OutLeft, outL);
        Connect(OutRight, outR);
    }
    void Activate() { d->activate(handle); }
    void Deactivate() { d->deactivate(handle); }
    void Run(uint32_t frames) { d->run(handle, frames); }

    // One run over caller-owned buffers (outputs may alias inputs).
    void Run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames)
    {
        ConnectAudio(inL, inR, outL, outR);
        Run(frames);
    }

    // The whole input in host calls of at most `block` frames.
    Stereo Process(const Stereo& in, uint32_t block = 1024)
    {
        Stereo out(in.frames());
        for (size_t done = 0; done < in.frames();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.frames() - done));
            Run(in.left.data() + done, in.right.data() + done, out.left.data() + done,
                out.right.data() + done, n);
            done += n;
        }
        return out;
    }

    void Process(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
                 std::vector<float>& outR, uint32_t block)
    {
        Stereo out = Process(Stereo(inL, inR), block);
        outL = std::move(out.left);
        outR = std::move(out.right);
    }

    Stereo Silence(size_t frames, uint32_t block = 1024) { return Process(Stereo(frames), block); }

private:
    const LV2_Descriptor* d;
    LV2_Handle handle = nullptr;
};

} // namespace VelmoraTest
