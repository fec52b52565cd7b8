// The built plug-in module loaded the way a host loads it: dlopen, then
// lv2_descriptor and the descriptor's callbacks. The handle is a velmoraBox,
// so tests may also look at the instance's members.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "session.h"
#include "velmora_box.h"

namespace VelmoraTest {

// Result of one load attempt. A failed load leaves entry null and puts the reason in error, so a
// test can report it.
struct Module {
    void* library = nullptr;
    LV2_Descriptor_Function entry = nullptr;
    std::string error;
    std::string bundle;

    static const Module& Get()
    {
        // The static local runs Load once per process, so a failure is kept too and not retried.
        // The library is not closed here, which keeps descriptor pointers valid.
        static const Module m = Load();
        return m;
    }

private:
    static Module Load()
    {
        Module m;
        const std::string path = VELMORA_MODULE_PATH;
        // Keeps the trailing slash: /a/b.so gives /a/. Without any slash, rfind returns npos, npos
        // + 1 wraps to 0 and bundle is empty.
        m.bundle = path.substr(0, path.rfind('/') + 1);
        // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later
        // call.
        m.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.library) {
            m.error = dlerror();
            return m;
        }
        m.entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(m.library, "lv2_descriptor"));
        if (!m.entry)
            m.error = "no lv2_descriptor in " + path;
        return m;
    }
};

inline const LV2_Descriptor* Descriptor()
{
    const Module& m = Module::Get();
    return m.entry ? m.entry(0) : nullptr;
}

// One instance driven through the descriptor.
class Plugin {
public:
    Controls controls;

    // srand(1) first, so the phases drawn at construction are reproducible.
    explicit Plugin(double rate, Controls c = {}, bool connectControls = true, bool activate = true)
        : controls(c), d(Descriptor())
    {
        if (!d)
            return;
        std::srand(1);
        // Holds just the terminating null: the instance is offered no host features.
        const LV2_Feature* const features[] = {nullptr};
        handle = d->instantiate(d, rate, Module::Get().bundle.c_str(), features);
        if (!handle)
            return;
        if (connectControls)
            ConnectControls();
        if (activate)
            d->activate(handle);
    }
    ~Plugin()
    {
        if (handle)
            d->cleanup(handle);
    }
    // The control ports point into this object's controls and the destructor frees handle, so a
    // copy would share both.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ok() const { return handle != nullptr; }
    velmoraBox* box() const { return static_cast<velmoraBox*>(handle); }
    const LV2_Descriptor* descriptor() const { return d; }
    LV2_Handle instance() const { return handle; }

    // Needs ok(), as do the calls below: d and handle are used unchecked.
    void Connect(uint32_t port, void* data) { d->connect_port(handle, port, data); }
    void ConnectControls()
    {
        // Ports get addresses, not values, so a test can change controls between runs without
        // reconnecting.
        Connect(4, &controls.size);
        Connect(5, &controls.tone);
        Connect(6, &controls.decay);
        Connect(7, &controls.density);
        Connect(8, &controls.mix);
    }
    void ConnectAudio(float* inL, float* inR, float* outL, float* outR)
    {
        Connect(0, inL);
        Connect(1, inR);
        Connect(2, outL);
        Connect(3, outR);
    }
    void Run(uint32_t frames) { d->run(handle, frames); }
    void Activate() { d->activate(handle); }
    void Deactivate() { d->deactivate(handle); }

    // Runs a whole stereo signal in host calls of at most `block` frames.
    void Process(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
                 std::vector<float>& outR, uint32_t block = 512)
    {
        const size_t n = inL.size();
        // Copied before the outputs are assigned, so outL or outR may be the input vectors
        // themselves. inR must be as long as inL.
        std::vector<float> l = inL, r = inR;
        outL.assign(n, 0.0f);
        outR.assign(n, 0.0f);
        for (size_t pos = 0; pos < n; pos += block) {
            // The last call takes the remainder: 1200 frames at block 512 run as 512, 512 and 176.
            // A block of 0 would never advance pos.
            const uint32_t frames = static_cast<uint32_t>(n - pos < block ? n - pos : block);
            // Reconnected for each call because the buffers advance. Afterwards the input ports
            // still point into the local copies, so call ConnectAudio before a direct Run.
            ConnectAudio(&l[pos], &r[pos], &outL[pos], &outR[pos]);
            Run(frames);
        }
    }

private:
    const LV2_Descriptor* d;
    LV2_Handle handle = nullptr;
};

} // namespace VelmoraTest
