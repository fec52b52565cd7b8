// Port indices and control ranges of Velmora Studio. The order is the index
// order of velmora-studio.ttl, which declares the same ranges and defaults.
#pragma once

#include <cstdint>

namespace StudioPorts {

enum Port : uint32_t {
    InLeft = 0,
    InRight = 1,
    OutLeft = 2,
    OutRight = 3,
    PreDelay = 4,
    Width,
    LowCut,
    HighCut,
    EarlySpan,
    EarlyCount,
    EarlyFade,
    EarlyDiffusion,
    Decay,
    Size,
    LateCount,
    LateDiffusion,
    ModDepth,
    ModRate,
    Variation,
    LowShelfFreq,
    LowShelfGain,
    HighShelfFreq,
    HighShelfGain,
    Damping,
    Dry,
    Early,
    Late,
    Count
};

constexpr uint32_t kFirstControl = PreDelay;
constexpr int kControls = static_cast<int>(Count - kFirstControl);

struct ControlRange {
    const char* symbol;
    float min, max, def;
};

// In port order from kFirstControl.
constexpr ControlRange kRanges[kControls] = {
    {"predelay", 0.0f, 500.0f, 12.0f},
    {"width", 0.0f, 1.0f, 0.4f},
    {"low_cut", 20.0f, 1000.0f, 60.0f},
    {"high_cut", 400.0f, 20000.0f, 14000.0f},
    {"early_span", 10.0f, 500.0f, 70.0f},
    {"early_count", 1.0f, 256.0f, 48.0f},
    {"early_fade", 0.0f, 1.0f, 0.7f},
    {"early_diffusion", 0.0f, 1.0f, 0.5f},
    {"decay", 0.2f, 30.0f, 2.0f},
    {"size", 20.0f, 400.0f, 40.0f},
    {"late_count", 1.0f, 12.0f, 8.0f},
    {"late_diffusion", 0.0f, 1.0f, 0.6f},
    {"mod_depth", 0.0f, 2.5f, 0.5f},
    {"mod_rate", 0.0f, 5.0f, 0.7f},
    {"variation", 0.0f, 999.0f, 0.0f},
    {"low_shelf_freq", 20.0f, 1000.0f, 200.0f},
    {"low_shelf_gain", -20.0f, 0.0f, 0.0f},
    {"high_shelf_freq", 400.0f, 20000.0f, 5000.0f},
    {"high_shelf_gain", -20.0f, 0.0f, -3.0f},
    {"damping", 400.0f, 20000.0f, 12000.0f},
    {"dry", -60.0f, 6.0f, 0.0f},
    {"early", -60.0f, 6.0f, -8.0f},
    {"late", -60.0f, 6.0f, -8.0f},
};

// A level at the bottom of its range is off.
constexpr float kLevelOff = -60.0f;

} // namespace StudioPorts
