// Velmora Studio's controls mapped onto the engine's 45 parameters, in
// engine units, and its output levels: pure functions, free of LV2, shared
// by the shell and anything that wants to reproduce a Studio setting.
#pragma once

#include "parameters.h"
#include "reverb_channel.h"
#include "studio_ports.h"

namespace Velmora {

// Control values in port order from StudioPorts::kFirstControl.
struct StudioControls {
    float v[StudioPorts::kControls];

    StudioControls() noexcept;
    float operator[](StudioPorts::Port p) const noexcept { return v[p - StudioPorts::kFirstControl]; }
    float& operator[](StudioPorts::Port p) noexcept { return v[p - StudioPorts::kFirstControl]; }
};

// Held to each control's range; NaN reads as the default; counts and the
// variation are whole numbers.
StudioControls ClampStudio(const StudioControls& raw) noexcept;

// The line decay (s) that makes channel `tuned` (its lines and stages
// already set by MapStudio) measure the wanted T30 in an impulse response
// when the host runs blocks of runLength frames: the lines take their
// feedback once per block, and a pass also crosses the diffuser's stages.
double StudioLineDecay(const StudioControls& clamped, const ReverbChannel& tuned, int runLength) noexcept;

// Every parameter's scaled value for clamped controls; LateLineDecay is a
// first guess until StudioLineDecay has the channel's geometry.
void MapStudio(const StudioControls& clamped, int samplerate, double scaled[ParameterCount]) noexcept;

// Linear gains of the shell's mix. At 0 dB a bus carries, for steady white
// noise, the energy of the dry signal; a level at the bottom of its range is
// exactly 0. width is the cross-feed of the inputs, 0..1.
struct StudioLevels {
    float dry = 1.0f, early = 0.0f, late = 0.0f, width = 0.0f;
};
StudioLevels StudioMix(const StudioControls& clamped, const ReverbChannel& tuned) noexcept;

// The largest scaled value of each parameter over every setting of the
// controls, and one channel's buffers for it at samplerate.
const double (&StudioReach())[ParameterCount];
ChannelLayout StudioLayout(int samplerate) noexcept;

} // namespace Velmora
