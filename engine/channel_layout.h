// How long each sample buffer of a channel is. The longest delay a block can
// reach follows from the largest value its parameters take and the sample
// rate; a buffer holds that much plus room for a whole block to be written
// before it is read, so the blocks' fast paths apply. No buffer is ever
// longer than the fixed sizes of constants.h, which are what a channel built
// for any setting at all gets.
#pragma once

#include <cstddef>

#include "constants.h"
#include "parameters.h"

namespace Velmora {

struct ChannelLayout {
    int preDelay = kLongDelaySamples;
    int multitap = kLongDelaySamples;
    int earlyStages[kDiffuserStages];
    int lineDelays[kLateLines];
    int lineStages[kDiffuserStages]; // the same for every line

    // Every buffer at its fixed size: any rate, any parameter value.
    static ChannelLayout Largest() noexcept;
    // The buffers that settings reaching at most most[p] (scaled, engine
    // units) for every parameter p need at samplerate. Stages and lines
    // beyond the largest counts get a token buffer.
    static ChannelLayout ForReach(int samplerate, const double (&most)[ParameterCount]) noexcept;

    // Floats in all of the channel's buffers together.
    size_t Samples() const noexcept;
};

} // namespace Velmora
