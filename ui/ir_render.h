// The impulse response of the real engine for one setting of the controls,
// rendered the way velmora-render's --ir does it: both channels built once,
// the parameters applied, the state cleared, one full block of silence, then
// a unit impulse into both inputs at the start of a block, 1024-frame blocks.
//
// Everything that constructs or drives a ReverbChannel for the window lives
// in this file pair. Not thread-safe: one renderer per thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "control_mapping.h"

namespace VelmoraUi {

// The wet response split into its two parts. The channel's output is the
// sum of dry, early and late, each with its own gain, so rendering the early
// and the late part apart gives the whole (their sum) and lets Mix be
// re-weighted without another render.
struct ImpulseResponse {
    int rate = 0;
    // [side][frame], the response at Mix 2 with the late (early) output off.
    std::vector<float> early[2];
    std::vector<float> late[2];
    // Output gains in dB (engine units) at Mix 2 and at the user's Mix;
    // -30 dB or below is silence.
    double earlyDb2 = 0.0, lateDb2 = 0.0;
    double dryDb = 0.0, earlyDb = 0.0, lateDb = 0.0;
    int tapCount = 0; // early reflections at this Density
};

class IrRenderer {
public:
    explicit IrRenderer(int rate);
    ~IrRenderer();
    IrRenderer(const IrRenderer&) = delete;
    IrRenderer& operator=(const IrRenderer&) = delete;

    // False when the channels could not be allocated or `cancel` turned
    // true while rendering (checked between blocks). The response runs until
    // it has fallen 70 dB below its loudest 100 ms, at most maxSeconds.
    bool Render(const Velmora::Controls& controls, ImpulseResponse& out, const std::atomic<bool>& cancel,
                double maxSeconds = 30.0);

    int Rate() const { return rate; }

private:
    bool RenderPart(const double normalized[Velmora::ParameterCount], std::vector<float>* out,
                    size_t minFrames, size_t maxFrames, const std::atomic<bool>& cancel);

    int rate;
    std::unique_ptr<float[]> samples; // both channels' buffers, as the plug-in lays them out
    std::unique_ptr<Velmora::ReverbChannel> left, right;
};

// Gains of the output mix, in dB as the engine takes them, for the given
// (clamped) controls: the mapping's values through the engine's scaling.
void OutputGainsDb(const Velmora::Controls& clamped, double& dryDb, double& earlyDb, double& lateDb);

} // namespace VelmoraUi
