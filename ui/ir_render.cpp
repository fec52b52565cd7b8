#include "ir_render.h"

#include "denormal_guard.h"
#include "instance_layout.h"

#include <algorithm>
#include <new>

using namespace Velmora;

namespace VelmoraUi {

void OutputGainsDb(const Controls& clamped, double& dryDb, double& earlyDb, double& lateDb)
{
    double normalized[ParameterCount];
    MapControls(clamped, normalized);
    dryDb = ScaleParam(normalized[DryOut], DryOut);
    earlyDb = ScaleParam(normalized[EarlyOut], EarlyOut);
    lateDb = ScaleParam(normalized[LateOut], LateOut);
}

IrRenderer::IrRenderer(int r) : rate(r) {}

IrRenderer::~IrRenderer() = default;

bool IrRenderer::Render(const Controls& controls, ImpulseResponse& out, const std::atomic<bool>& cancel,
                        double maxSeconds)
{
    // Flush-to-zero as in the plug-in's run: the same numbers, and no tail
    // crawling through subnormal arithmetic.
    DenormalGuard flush;
    if (!left) {
        // Buffers sized for the rate as in the plug-in (about 9 MiB at
        // 48 kHz); built once and reused for every render.
        const ChannelLayout layout = ControlsLayout(rate);
        samples.reset(new (std::nothrow) float[2 * layout.Samples()]());
        if (samples) {
            left.reset(new (std::nothrow) ReverbChannel(rate, Left, layout, samples.get()));
            right.reset(new (std::nothrow)
                            ReverbChannel(rate, Right, layout, samples.get() + layout.Samples()));
        }
        if (!left || !right) {
            left.reset();
            right.reset();
            samples.reset();
            return false;
        }
    }

    const Controls user = ClampControls(controls);
    Controls wet = user;
    wet.mix = 2.0f;
    double normalized[ParameterCount];
    MapControls(wet, normalized);
    out.rate = rate;
    out.earlyDb2 = ScaleParam(normalized[EarlyOut], EarlyOut);
    out.lateDb2 = ScaleParam(normalized[LateOut], LateOut);
    out.tapCount = static_cast<int>(ScaleParam(normalized[TapCount], TapCount));
    OutputGainsDb(user, out.dryDb, out.earlyDb, out.lateDb);

    const size_t maxFrames = static_cast<size_t>(maxSeconds * rate);
    // A normalized output level of 0 is -30 dB, which the engine treats as off.
    double lateOnly[ParameterCount];
    std::copy(normalized, normalized + ParameterCount, lateOnly);
    lateOnly[EarlyOut] = 0.0;
    if (!RenderPart(lateOnly, out.late, 0, maxFrames, cancel))
        return false;
    double earlyOnly[ParameterCount];
    std::copy(normalized, normalized + ParameterCount, earlyOnly);
    earlyOnly[LateOut] = 0.0;
    if (!RenderPart(earlyOnly, out.early, out.late[0].size(), maxFrames, cancel))
        return false;
    // Both parts cover the same frames, so they add sample by sample.
    const size_t frames = std::max(out.early[0].size(), out.late[0].size());
    for (int side = 0; side < 2; ++side) {
        out.early[side].resize(frames, 0.0f);
        out.late[side].resize(frames, 0.0f);
    }
    return true;
}

bool IrRenderer::RenderPart(const double normalized[ParameterCount], std::vector<float>* out,
                            size_t minFrames, size_t maxFrames, const std::atomic<bool>& cancel)
{
    ApplyParameters(normalized, *left, *right);
    left->ClearBuffers();
    right->ClearBuffers();

    float in[kMaxBlock] = {};
    float outL[kMaxBlock], outR[kMaxBlock];
    // One whole block of silence first, so that the impulse meets an engine
    // that has run since the parameters changed, as in a host.
    left->Process(in, outL, kMaxBlock);
    right->Process(in, outR, kMaxBlock);

    for (int side = 0; side < 2; ++side) {
        out[side].clear();
        out[side].reserve(std::min(maxFrames, static_cast<size_t>(rate) * 4));
    }
    // Stop once the last ~100 ms are 70 dB below the loudest ~100 ms.
    const int window = std::max(1, static_cast<int>(0.1 * rate / kMaxBlock + 0.5));
    std::vector<double> blockEnergy;
    double loudest = 0.0;
    in[0] = 1.0f;
    while (out[0].size() < maxFrames) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        left->Process(in, outL, kMaxBlock);
        right->Process(in, outR, kMaxBlock);
        in[0] = 0.0f;
        double e = 0.0;
        for (int i = 0; i < kMaxBlock; ++i) {
            const double l = outL[i], r = outR[i];
            e += l * l + r * r;
        }
        blockEnergy.push_back(e);
        out[0].insert(out[0].end(), outL, outL + kMaxBlock);
        out[1].insert(out[1].end(), outR, outR + kMaxBlock);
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
        if (out[0].size() >= minFrames && died)
            break;
    }
    return true;
}

} // namespace VelmoraUi
