// The phases a renderer gives the channels it builds: glibc's rand()
// generator on a state of its own, seeded 1, as the first instance in a
// freshly started host draws them, left then right (which skips the left
// side's draws). Every plug-in in the bundle builds its channels this way.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "phase_source.h"
#include "reverb_channel.h"

namespace VelmoraUi {

// What one channel draws while it is built.
constexpr int kDrawsPerChannel = 169;

class FixedPhases : public Velmora::PhaseSource {
public:
    explicit FixedPhases(Velmora::ChannelLR side)
    {
        std::memset(&data, 0, sizeof data);
        initstate_r(1, state, sizeof state, &data);
        if (side == Velmora::Right)
            for (int i = 0; i < kDrawsPerChannel; ++i)
                Next();
    }
    int Next() noexcept override
    {
        int32_t r = 0;
        random_r(&data, &r);
        return r;
    }

private:
    char state[128];
    random_data data;
};

} // namespace VelmoraUi
