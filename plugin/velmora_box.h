// The plug-in instance: two reverb channels, the host's port buffers, and
// the control values it last applied to them.
#pragma once

#include <cstdint>
#include <memory>

#include "control_mapping.h"
#include "reverb_channel.h"

namespace VelmoraDisplay {
class InlineDisplay;
}

class velmoraBox {
public:
    float* inLeft = nullptr;
    float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* size = nullptr;
    float* tone = nullptr;
    float* decay = nullptr;
    float* density = nullptr;
    float* mix = nullptr;
    // Raw port values, unclamped, so that change detection sees what the
    // host wrote; all 0 until the first application.
    Velmora::Controls applied{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int samplerate = 0; // the host's rate, truncated as the channels take it
    Velmora::ReverbChannel leftChannel;
    Velmora::ReverbChannel rightChannel;
    // The mixer strip's display, when the host offers one: the LV2 glue
    // owns it and hands it what each run applied.
    VelmoraDisplay::InlineDisplay* display = nullptr;

    // ---- Instantiation class ----
    // The channels' buffers are layout's, taken from samples: 2 x
    // layout.Samples() zeroed floats that outlive the instance.
    velmoraBox(double rate, const Velmora::ChannelLayout& layout, float* samples) noexcept;
    // On its own: allocates the buffers the plug-in maps for the rate.
    explicit velmoraBox(double rate) noexcept;
    velmoraBox(const velmoraBox&) = delete;
    velmoraBox& operator=(const velmoraBox&) = delete;
    // Sample rates the buffers are laid out for; instantiate refuses others.
    static bool SupportsSamplerate(double rate) noexcept;

    void connectPort(uint32_t port, void* data) noexcept;
    void activate() noexcept;

    // ---- Audio class: no allocation, no locks, no system calls ----
    void run(uint32_t frames) noexcept;
    // Reads the control ports and applies all 45 parameters to both channels.
    void setParams() noexcept;

private:
    std::unique_ptr<float[]> ownedSamples;

    velmoraBox(double rate, const Velmora::ChannelLayout& layout) noexcept;
    velmoraBox(double rate, const Velmora::ChannelLayout& layout, std::unique_ptr<float[]> samples) noexcept;
};
