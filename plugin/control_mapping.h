// The five controls of the plug-in mapped onto the engine's 45 parameters: a
// pure function, free of LV2, shared by the shell and anything else that
// wants to show or reproduce what a setting of the controls does.
#pragma once

#include "parameters.h"
#include "reverb_channel.h"

namespace Velmora {

// Control values in port order. The defaults are the controls' defaults.
struct Controls {
    float size = 1.0f, tone = 1.0f, decay = 1.0f, density = 1.0f, mix = 1.0f;
};

// The mapping is built for 0..2; a host may send anything. NaN reads as the
// default 1, everything else is held to the range.
float ClampControl(float raw) noexcept;
Controls ClampControls(const Controls& raw) noexcept;

// The normalized value (nominally 0..1) of every parameter for clamped
// controls. Each is formed in single precision and widened; InputMix is
// always 0, so the two sides never cross.
void MapControls(const Controls& clamped, double normalized[ParameterCount]) noexcept;

// Scales each normalized value and hands it to the channel, index 0..44 in
// order. The two-channel form gives each index to left, then right.
void ApplyParameters(const double normalized[ParameterCount], ReverbChannel& channel) noexcept;
void ApplyParameters(const double normalized[ParameterCount], ReverbChannel& left,
                     ReverbChannel& right) noexcept;

} // namespace Velmora
