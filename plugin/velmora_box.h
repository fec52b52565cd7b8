// The plug-in instance: two reverb channels, the host's port buffers, and
// the mapping of the five controls onto the engine's 45 parameters.
#pragma once

#include <cstdint>

#include "parameters.h"
#include "reverb_channel.h"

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
    float lastSize = 0.0f, lastTone = 0.0f, lastDecay = 0.0f, lastDensity = 0.0f, lastMix = 0.0f;
    int samplerate = 0;
    Velmora::ReverbChannel leftChannel;
    Velmora::ReverbChannel rightChannel;
    double normalizedParams[Velmora::ParameterCount];
    float mappedParams[Velmora::ParameterCount];
    double hostSamplerate = 0.0;

    // ---- Instantiation class: builds 64 MiB of channels ----
    explicit velmoraBox(double rate) noexcept;
    velmoraBox(const velmoraBox&) = delete;
    velmoraBox& operator=(const velmoraBox&) = delete;
    // Sample rates the buffers are laid out for; instantiate refuses others.
    static bool SupportsSamplerate(double rate) noexcept;

    void connectPort(uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void start() noexcept { activate(); }
    void deactivate() noexcept {}

    // ---- Audio class: no allocation, no locks, no system calls ----
    void run(uint32_t frames) noexcept;
    void setParams() noexcept;
};
