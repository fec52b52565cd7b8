// Port indices of the plug-in. The order is the index order of velmora.ttl.
#pragma once

#include <cstdint>

namespace VelmoraPorts {

enum Port : uint32_t {
    InLeft = 0,
    InRight = 1,
    OutLeft = 2,
    OutRight = 3,
    Size = 4,
    Tone = 5,
    Decay = 6,
    Density = 7,
    Mix = 8,
    Count = 9
};

// Every control is declared 0..2 with default 1 in the Turtle data.
constexpr float kControlMin = 0.0f;
constexpr float kControlMax = 2.0f;
constexpr float kControlDefault = 1.0f;

} // namespace VelmoraPorts
