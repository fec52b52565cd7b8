#include "ir_render.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "denormal_guard.h"
#include "instance_layout.h"
#include "phase_source.h"

using namespace Velmora;

namespace VelmoraUi {

namespace {

// glibc's rand() generator on a state of its own, seeded 1: the phases the
// first instance in a freshly started host draws, left then right.
class FixedPhases : public PhaseSource {
public:
    FixedPhases()
    {
        std::memset(&data, 0, sizeof data);
        initstate_r(1, state, sizeof state, &data);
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

} // namespace

IrRenderer::IrRenderer(int r) : rate(r) {}

IrRenderer::~IrRenderer() = default;

bool IrRenderer::Render(const RenderSetting& setting, ImpulseResponse& out, const std::atomic<bool>& cancel,
                        double maxSeconds)
{
    // Flush-to-zero as in the plug-in's run: the same numbers, and no tail
    // crawling through subnormal arithmetic.
    DenormalGuard flush;
    if (!samples) {
        // Buffers sized for the rate as in the plug-in (about 9 MiB at
        // 48 kHz), allocated once; the channels are rebuilt on them.
        const ChannelLayout layout = ControlsLayout(rate);
        arenaSamples = layout.Samples();
        samples.reset(new float[2 * arenaSamples]);
    }
    const int block = std::min(std::max(setting.block, 1), kMaxBlock);
    const size_t byBudget = kMaxBytes / kBytesPerFrame;
    const size_t maxFrames = std::min(static_cast<size_t>(std::max(0.0, maxSeconds) * rate), byBudget);
    out.rate = rate;
    out.capS = static_cast<double>(maxFrames) / rate;
    out.tapCount = static_cast<int>(ScaleParam(setting.normalized[TapCount], TapCount));

    // Each part alone at 0 dB; -30 dB (normalized 0) is off.
    double part[ParameterCount];
    std::copy(setting.normalized, setting.normalized + ParameterCount, part);
    part[DryOut] = 0.0;
    part[EarlyOut] = 0.0;
    part[LateOut] = 1.0;
    if (!RenderPart(part, block, out.late, maxFrames, cancel, &out.capped))
        return false;
    // The early part dies long before the late one; it is cut where it has
    // and padded with silence.
    part[EarlyOut] = 1.0;
    part[LateOut] = 0.0;
    bool earlyRang = false;
    if (!RenderPart(part, block, out.early, out.late[0].size(), cancel, &earlyRang))
        return false;
    const size_t frames = std::max(out.early[0].size(), out.late[0].size());
    for (int side = 0; side < 2; ++side) {
        out.early[side].resize(frames, 0.0f);
        out.late[side].resize(frames, 0.0f);
    }
    return true;
}

bool IrRenderer::RenderPart(const double normalized[ParameterCount], int block, std::vector<float>* out,
                            size_t maxFrames, const std::atomic<bool>& cancel, bool* rang)
{
    std::fill(samples.get(), samples.get() + 2 * arenaSamples, 0.0f);
    const ChannelLayout layout = ControlsLayout(rate);
    FixedPhases phases;
    std::unique_ptr<ReverbChannel> left(new ReverbChannel(rate, Left, layout, samples.get(), &phases));
    std::unique_ptr<ReverbChannel> right(
        new ReverbChannel(rate, Right, layout, samples.get() + arenaSamples, &phases));
    ApplyParameters(normalized, *left, *right);

    float in[kMaxBlock] = {};
    float outL[kMaxBlock], outR[kMaxBlock];
    // One whole block of silence first, so that the impulse meets an engine
    // that has run since the parameters changed, as in a host.
    left->Process(in, outL, block);
    right->Process(in, outR, block);

    for (int side = 0; side < 2; ++side) {
        out[side].clear();
        // All of it at once: growing would hold two copies for a moment.
        out[side].reserve(maxFrames + kMaxBlock);
    }
    // Stop once the last ~100 ms are 70 dB below the loudest ~100 ms.
    const int window = std::max(1, static_cast<int>(0.1 * rate / block + 0.5));
    std::vector<double> blockEnergy;
    blockEnergy.reserve(maxFrames / block + 2);
    double loudest = 0.0;
    *rang = true;
    in[0] = 1.0f;
    while (out[0].size() < maxFrames) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        left->Process(in, outL, block);
        right->Process(in, outR, block);
        in[0] = 0.0f;
        double e = 0.0;
        for (int i = 0; i < block; ++i)
            e += static_cast<double>(outL[i]) * outL[i] + static_cast<double>(outR[i]) * outR[i];
        blockEnergy.push_back(e);
        out[0].insert(out[0].end(), outL, outL + block);
        out[1].insert(out[1].end(), outR, outR + block);
        const size_t n = blockEnergy.size();
        if (n < static_cast<size_t>(window))
            continue;
        double recent = 0.0;
        for (size_t k = n - window; k < n; ++k)
            recent += blockEnergy[k];
        loudest = std::max(loudest, recent);
        // The late lines start after their delays: silence at first is no end.
        const bool died = loudest > 0.0 ? recent <= loudest * 1e-7
                                        : out[0].size() >= static_cast<size_t>(rate) * 4;
        if (died) {
            *rang = false;
            break;
        }
    }
    for (int side = 0; side < 2; ++side)
        out[side].resize(std::min(out[side].size(), maxFrames));
    return true;
}

} // namespace VelmoraUi
