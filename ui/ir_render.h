// The impulse response of the real engine for one setting, rendered the way
// velmora-render's --ir does it: the parameters applied to fresh channels,
// one block of silence, then a unit impulse into both inputs at the start of
// a block. The two sides and the early and the late part render on four
// threads at once.
//
// Every render starts from the same state: the channels are built anew for
// each part, their modulation phases drawn from the renderer's own fixed
// sequence rather than the process's rand(), so a setting always gives the
// same response and a window never moves what plug-in instances created
// after it sound like. Everything that constructs or drives a ReverbChannel
// for the window lives in this file pair. Not thread-safe: one renderer per
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "render_setting.h"

namespace VelmoraUi {

// The wet response split into its two parts. The channel's output is the
// sum of dry, early and late, each with its own gain, so rendering the early
// and the late part apart, each at 0 dB, lets any balance and level be
// weighted in without another render.
struct ImpulseResponse {
    int rate = 0;
    // [side][frame], early and late at 0 dB, the same length.
    std::vector<float> early[2];
    std::vector<float> late[2];
    int tapCount = 0;    // early reflections at this setting
    bool capped = false; // the late part still rang when the render stopped
    double capS = 0.0;   // where it stops at most, s
};

// When a response rendered block by block has died away: its last ~100 ms
// 70 dB below its loudest ~100 ms. Silence before anything arrives (the
// late lines' delays, a long pre-delay) is no end, for up to 4 s.
class TailWatch {
public:
    TailWatch(int rate, int block, size_t maxFrames);
    // The next block's energy, and the frames rendered with it.
    bool Died(double blockEnergy, size_t frames);

private:
    size_t window, silenceFrames;
    std::vector<double> energy;
    double loudest = 0.0;
};

class IrRenderer {
public:
    // Most a response and its analysis take, whatever the rate (the
    // channels' own buffers come on top: about 18 MiB at 48 kHz).
    static constexpr size_t kMaxBytes = size_t{160} << 20;
    // Bytes per frame of response while it is analysed (decay_analysis.cpp):
    // the four parts, the two sides and their sum, a band's output and
    // decay curve, a side's tail and decay curve.
    static constexpr size_t kBytesPerFrame = 16 + 8 + 4 + 16 + 12;

    explicit IrRenderer(int rate);
    ~IrRenderer();
    IrRenderer(const IrRenderer&) = delete;
    IrRenderer& operator=(const IrRenderer&) = delete;

    // False when `cancel` turned true (checked between blocks). Throws
    // std::bad_alloc when memory runs out, or what std::thread throws. Each
    // side runs until it has fallen 70 dB below its loudest 100 ms, at most
    // maxSeconds and never beyond what kMaxBytes holds.
    bool Render(const RenderSetting& setting, ImpulseResponse& out, const std::atomic<bool>& cancel,
                double maxSeconds = 30.0);

    int Rate() const { return rate; }

private:
    // One part of one side on a channel freshly built on arena arenaIndex,
    // at most maxFrames; `rang` tells whether it still rang there.
    bool RenderPart(Velmora::ChannelLR side, int arenaIndex, const double normalized[Velmora::ParameterCount],
                    int block, std::vector<float>& out, size_t maxFrames, const std::atomic<bool>& cancel,
                    bool* rang);

    int rate;
    size_t arenaSamples = 0;
    std::unique_ptr<float[]> samples; // four channels' buffers, each as the plug-in lays one out
};

} // namespace VelmoraUi
