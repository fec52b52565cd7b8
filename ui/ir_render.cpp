#include "ir_render.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "denormal_guard.h"
#include "fixed_phases.h"
#include "instance_layout.h"

using namespace Velmora;

namespace VelmoraUi {

TailWatch::TailWatch(int rate, int block, size_t maxFrames)
    : window(static_cast<size_t>(std::max(1, static_cast<int>(0.1 * rate / block + 0.5)))),
      silenceFrames(static_cast<size_t>(rate) * 4)
{
    energy.reserve(maxFrames / block + 2);
}

bool TailWatch::Died(double blockEnergy, size_t frames)
{
    energy.push_back(blockEnergy);
    const size_t n = energy.size();
    if (n < window)
        return false;
    double recent = 0.0;
    for (size_t k = n - window; k < n; ++k)
        recent += energy[k];
    loudest = std::max(loudest, recent);
    return loudest > 0.0 ? recent <= loudest * 1e-7 : frames >= silenceFrames;
}

IrRenderer::IrRenderer(int r) : rate(r) {}

IrRenderer::~IrRenderer() = default;

bool IrRenderer::Render(const RenderSetting& setting, ImpulseResponse& out, const std::atomic<bool>& cancel,
                        double maxSeconds)
{
    if (!samples) {
        // Buffers sized for the rate as in the plug-in (about 4.5 MiB a
        // channel at 48 kHz), for four channels, allocated once; the
        // channels are rebuilt on them.
        const ChannelLayout layout = ControlsLayout(rate);
        arenaSamples = layout.Samples();
        samples.reset(new float[4 * arenaSamples]);
    }
    const int block = std::min(std::max(setting.block, 1), kMaxBlock);
    const size_t byBudget = kMaxBytes / kBytesPerFrame;
    const size_t maxFrames = std::min(static_cast<size_t>(std::max(0.0, maxSeconds) * rate), byBudget);
    out.rate = rate;
    out.capS = static_cast<double>(maxFrames) / rate;
    out.tapCount = static_cast<int>(ScaleParam(setting.normalized[TapCount], TapCount));

    // The sides never cross (the mapping's InputMix is 0), and the parts
    // only add: all four render at once, each on a channel of its own.
    double late[ParameterCount], early[ParameterCount];
    std::copy(setting.normalized, setting.normalized + ParameterCount, late);
    late[DryOut] = late[EarlyOut] = 0.0; // -30 dB (normalized 0) is off
    late[LateOut] = 1.0;                 // 0 dB
    std::copy(late, late + ParameterCount, early);
    early[EarlyOut] = 1.0;
    early[LateOut] = 0.0;
    bool ok[4] = {false, false, false, false};
    bool rang[4] = {false, false, false, false};
    std::exception_ptr error[4];
    auto task = [&](int t) {
        const ChannelLR lr = t % 2 == 0 ? Left : Right;
        std::vector<float>& part = t < 2 ? out.late[lr] : out.early[lr];
        try {
            ok[t] = RenderPart(lr, t, t < 2 ? late : early, block, part, maxFrames, cancel, &rang[t]);
        } catch (...) {
            error[t] = std::current_exception();
        }
    };
    {
        std::thread helpers[3];
        int started = 0;
        try {
            for (; started < 3; ++started)
                helpers[started] = std::thread(task, started + 1);
        } catch (...) {
            // Fewer threads: the rest run here, one after the other.
        }
        task(0);
        for (int t = started + 1; t < 4; ++t)
            task(t);
        for (int t = 0; t < started; ++t)
            helpers[t].join();
    }
    for (const std::exception_ptr& e : error)
        if (e)
            std::rethrow_exception(e);
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return false;
    // Only the late part's ringing counts: the early part is cut at the
    // late one's end.
    out.capped = rang[0] || rang[1];
    const size_t frames = std::max(out.late[Left].size(), out.late[Right].size());
    for (int lr = 0; lr < 2; ++lr) {
        out.early[lr].resize(frames, 0.0f);
        out.late[lr].resize(frames, 0.0f);
    }
    return true;
}

bool IrRenderer::RenderPart(ChannelLR side, int arenaIndex, const double normalized[ParameterCount],
                            int block, std::vector<float>& out, size_t maxFrames,
                            const std::atomic<bool>& cancel, bool* rang)
{
    // Flush-to-zero as in the plug-in's run: the same numbers, and no tail
    // crawling through subnormal arithmetic.
    DenormalGuard flush;
    float* arena = samples.get() + arenaIndex * arenaSamples;
    std::fill(arena, arena + arenaSamples, 0.0f);
    FixedPhases phases(side);
    std::unique_ptr<ReverbChannel> channel(
        new ReverbChannel(rate, side, ControlsLayout(rate), arena, &phases));
    ApplyParameters(normalized, *channel);

    float in[kMaxBlock] = {};
    float buffer[kMaxBlock];
    // One whole block of silence first, so that the impulse meets an engine
    // that has run since the parameters changed, as in a host.
    channel->Process(in, buffer, block);

    out.clear();
    // All of it at once: growing would hold two copies for a moment.
    out.reserve(maxFrames + kMaxBlock);
    TailWatch watch(rate, block, maxFrames);
    *rang = true;
    in[0] = 1.0f;
    while (out.size() < maxFrames) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        channel->Process(in, buffer, block);
        in[0] = 0.0f;
        double e = 0.0;
        for (int i = 0; i < block; ++i)
            e += static_cast<double>(buffer[i]) * static_cast<double>(buffer[i]);
        out.insert(out.end(), buffer, buffer + block);
        if (watch.Died(e, out.size())) {
            *rang = false;
            break;
        }
    }
    out.resize(std::min(out.size(), maxFrames));
    return true;
}

} // namespace VelmoraUi
