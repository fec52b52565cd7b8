// What the window's renderer renders and measures, in the engine's own terms:
// any front end with its own mapping onto the engine's parameters describes
// its setting this way and reuses the render thread and the decay display.
#pragma once

#include "constants.h"
#include "control_mapping.h"
#include "parameters.h"
#include "studio_mapping.h"

namespace VelmoraUi {

struct RenderSetting {
    // Every engine parameter, normalized. The three output levels here are
    // ignored by the render, which takes the early and the late part apart.
    double normalized[Velmora::ParameterCount] = {};
    int block = Velmora::kMaxBlock; // frames per engine call, 1..kMaxBlock
    // Output gains in dB as the engine takes them (-30 or below: off): the
    // balance of early and late in the decay curve shown, and the levels the
    // listener hears, before a gain after the engine.
    double curveEarlyDb = 0.0, curveLateDb = 0.0;
    double dryDb = 0.0, earlyDb = 0.0, lateDb = 0.0;
    double postGainDb = 0.0;
    // Levels at or below this are silence (the engine's own: -30 dB).
    double levelOffDb = -30.0;
    // Studio's setting: its controls, mapped by its own rule at render time
    // (its line decay follows each side's geometry and the run length);
    // `normalized` is then unused and the levels are its own controls.
    bool studio = false;
    Velmora::StudioControls studioControls;
};

// The same response (everything a render depends on).
bool SameResponse(const RenderSetting& a, const RenderSetting& b);
// ...and the same decay curve on it.
bool SameDecay(const RenderSetting& a, const RenderSetting& b);
bool SameSetting(const RenderSetting& a, const RenderSetting& b);

// The five-knob plug-in's setting: its mapping, curves of the reverb alone
// (Mix 2), levels at the Mix set, the engine's whole blocks.
RenderSetting SettingOfControls(const Velmora::Controls& raw);
// Studio's: its levels as set, the reverb heard as the shell mixes it
// (dry aside), runs of `runLength` frames as in the host.
RenderSetting SettingOfStudio(const Velmora::StudioControls& raw, int runLength = Velmora::kMaxBlock);

} // namespace VelmoraUi
