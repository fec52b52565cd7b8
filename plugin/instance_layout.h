// The buffers of one plug-in instance: each channel's delays as long as the
// longest any setting of the five controls reaches at the instance's rate.
#pragma once

#include <cstddef>

#include "channel_layout.h"
#include "parameters.h"

namespace Velmora {

// The largest scaled value each engine parameter takes over every setting
// of the controls.
const double (&ControlsReach())[ParameterCount];

// One channel's buffers at samplerate for the controls' reach.
ChannelLayout ControlsLayout(int samplerate) noexcept;

} // namespace Velmora
