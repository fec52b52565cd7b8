// The Velmora Studio instance: two reverb channels run as buses, the host's
// port buffers, and the mix the shell forms from them with its own levels.
#pragma once

#include <cstdint>
#include <memory>

#include "reverb_channel.h"
#include "studio_mapping.h"

class studioBox {
public:
    float* inLeft = nullptr;
    float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* controls[StudioPorts::kControls] = {};
    // Raw port values as last applied, so that change detection sees what
    // the host wrote.
    float applied[StudioPorts::kControls] = {};
    int appliedRunLength = 0;
    double scaled[Velmora::ParameterCount] = {}; // what the channels were given
    double lineDecay[2] = {};                    // each side's LateLineDecay
    bool tuned = false;                          // scaled holds a full application
    Velmora::StudioLevels target;                // the mix the controls ask for
    Velmora::StudioLevels current;               // where the glides stand
    Velmora::StudioLevels step;                  // per sample, while gliding
    int glideLeft = 0;                           // samples until current is target
    int samplerate = 0;
    Velmora::ReverbChannel leftChannel;
    Velmora::ReverbChannel rightChannel;

    // ---- Instantiation class ----
    studioBox(double rate, const Velmora::ChannelLayout& layout, float* samples) noexcept;
    explicit studioBox(double rate) noexcept;
    studioBox(const studioBox&) = delete;
    studioBox& operator=(const studioBox&) = delete;
    static bool SupportsSamplerate(double rate) noexcept;

    void connectPort(uint32_t port, void* data) noexcept;
    void activate() noexcept;

    // ---- Audio class: no allocation, no locks, no system calls ----
    void run(uint32_t frames) noexcept;
    // Reads the controls; gives the channels only the parameters that
    // changed (all of them on the first call after activate).
    void setParams(int runLength) noexcept;

private:
    std::unique_ptr<float[]> ownedSamples;
    float busLeft[Velmora::kMaxBlock] = {}; // the channels' inputs after the cross-feed
    float busRight[Velmora::kMaxBlock] = {};
    float gains[4][Velmora::kMaxBlock] = {}; // dry, early, late, cross-feed per sample

    studioBox(double rate, const Velmora::ChannelLayout& layout) noexcept;
    studioBox(double rate, const Velmora::ChannelLayout& layout, std::unique_ptr<float[]> samples) noexcept;
    void processChunk(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
};
