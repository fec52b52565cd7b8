// Studio's impulse response, rendered the way its shell runs the engine and
// velmora-render --plugin velmora-studio --ir renders it: two channels on
// Studio's buffers, its mapping applied in engine units and each side's line
// decay derived from its own geometry and the run length, one run of
// silence, then a unit impulse into both inputs through the cross-feed.
// ProcessBuses gives the early and the late part of a side in one pass; the
// two sides render on two threads. The phases come from the same fixed
// sequence as the five-knob window's renderer, so the process's rand() is
// never touched. Not thread-safe: one renderer per thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "ir_render.h"
#include "render_setting.h"

namespace VelmoraUi {

class StudioIrRenderer {
public:
    explicit StudioIrRenderer(int rate);
    ~StudioIrRenderer();
    StudioIrRenderer(const StudioIrRenderer&) = delete;
    StudioIrRenderer& operator=(const StudioIrRenderer&) = delete;

    // As IrRenderer::Render, for a setting made by SettingOfStudio. The parts
    // are the buses at the gains the shell gives a level of 0 dB, so the
    // setting's levels in dB weigh them as the listener hears them.
    bool Render(const RenderSetting& setting, ImpulseResponse& out, const std::atomic<bool>& cancel,
                double maxSeconds = 30.0);

private:
    bool RenderSide(Velmora::ChannelLR side, const RenderSetting& setting, ImpulseResponse& out,
                    size_t maxFrames, const std::atomic<bool>& cancel, bool* rang,
                    Velmora::StudioLevels* gains);

    int rate;
    size_t arenaSamples = 0;
    std::unique_ptr<float[]> samples; // two channels' buffers, laid out as the shell's
};

} // namespace VelmoraUi
