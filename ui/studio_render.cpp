#include "studio_render.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "denormal_guard.h"
#include "fixed_phases.h"
#include "studio_mapping.h"

using namespace Velmora;

namespace VelmoraUi {

StudioIrRenderer::StudioIrRenderer(int r) : rate(r) {}

StudioIrRenderer::~StudioIrRenderer() = default;

bool StudioIrRenderer::Render(const RenderSetting& setting, ImpulseResponse& out,
                              const std::atomic<bool>& cancel, double maxSeconds)
{
    if (!samples) {
        // The shell's buffers for this rate, allocated once; the channels
        // are rebuilt on them for every render.
        arenaSamples = StudioLayout(rate).Samples();
        samples.reset(new float[2 * arenaSamples]);
    }
    const size_t byBudget = IrRenderer::kMaxBytes / IrRenderer::kBytesPerFrame;
    const size_t maxFrames = std::min(static_cast<size_t>(std::max(0.0, maxSeconds) * rate), byBudget);
    const StudioControls c = ClampStudio(setting.studioControls);
    out.rate = rate;
    out.capS = static_cast<double>(maxFrames) / rate;
    out.tapCount = static_cast<int>(c[StudioPorts::EarlyCount]);

    bool ok[2] = {false, false};
    bool rang[2] = {false, false};
    StudioLevels gains[2];
    std::exception_ptr error[2];
    auto task = [&](int side) {
        try {
            ok[side] = RenderSide(side == 0 ? Left : Right, setting, out, maxFrames, cancel, &rang[side],
                                  &gains[side]);
        } catch (...) {
            error[side] = std::current_exception();
        }
    };
    {
        std::thread right;
        try {
            right = std::thread(task, 1);
        } catch (...) {
            // No second thread: the right side renders here after the left.
        }
        task(0);
        if (right.joinable())
            right.join();
        else
            task(1);
    }
    for (const std::exception_ptr& e : error)
        if (e)
            std::rethrow_exception(e);
    if (!(ok[0] && ok[1]))
        return false;
    // The shell weighs both sides' buses with the gains of its left channel.
    for (int part = 0; part < 2; ++part) {
        const float left = part == 0 ? gains[Left].early : gains[Left].late;
        const float right = part == 0 ? gains[Right].early : gains[Right].late;
        if (right > 0.0f && right != left)
            for (float& v : part == 0 ? out.early[Right] : out.late[Right])
                v *= left / right;
    }
    out.capped = rang[0] || rang[1];
    const size_t frames = std::max(out.late[Left].size(), out.late[Right].size());
    for (int lr = 0; lr < 2; ++lr) {
        out.early[lr].resize(frames, 0.0f);
        out.late[lr].resize(frames, 0.0f);
    }
    return true;
}

bool StudioIrRenderer::RenderSide(ChannelLR side, const RenderSetting& setting, ImpulseResponse& out,
                                  size_t maxFrames, const std::atomic<bool>& cancel, bool* rang,
                                  StudioLevels* levels)
{
    DenormalGuard flush;
    const StudioControls c = ClampStudio(setting.studioControls);
    const int runLength = std::min(std::max(setting.block, 1), kMaxBlock);
    float* arena = samples.get() + static_cast<size_t>(side) * arenaSamples;
    std::fill(arena, arena + arenaSamples, 0.0f);
    // The shell builds the left channel first and then the right one; both
    // take their first settings from its mix's left side.
    FixedPhases phases(side);
    std::unique_ptr<ReverbChannel> channel(new ReverbChannel(rate, side, StudioLayout(rate), arena, &phases));
    // As the shell's activate: every parameter but the line decay, then the
    // line decay from this side's geometry, then a clean start.
    channel->SetSamplerate(rate);
    double scaled[ParameterCount];
    MapStudio(c, rate, scaled);
    for (int i = 0; i < ParameterCount; ++i)
        if (i != LateLineDecay)
            channel->SetParameter(i, scaled[i]);
    channel->SetParameter(LateLineDecay, StudioLineDecay(c, *channel, runLength));
    channel->ClearBuffers();
    // The gains the shell gives its buses at levels of 0 dB, from this
    // side's channel; Render evens them out to the left side's.
    StudioControls unit = c;
    unit[StudioPorts::Early] = 0.0f;
    unit[StudioPorts::Late] = 0.0f;
    const StudioLevels gains = StudioMix(unit, *channel);
    *levels = gains;

    std::vector<float>& early = out.early[side];
    std::vector<float>& late = out.late[side];
    early.clear();
    late.clear();
    early.reserve(maxFrames + kMaxBlock);
    late.reserve(maxFrames + kMaxBlock);

    float bus[kMaxBlock] = {};
    float e[kMaxBlock], l[kMaxBlock];
    // Silence up to the first whole run at or after one engine block, so
    // the impulse meets an engine that has run since activation and starts
    // a run, as in velmora-render.
    const int preRoll = (kMaxBlock + runLength - 1) / runLength * runLength;
    for (int done = 0; done < preRoll; done += runLength)
        channel->ProcessBuses(bus, e, l, runLength);
    // Both inputs carry the impulse: the cross-feed mixes them as the shell does.
    const float x = 0.5f * gains.width;
    const float impulse = 1.0f * (1.0f - x) + x * 1.0f;

    TailWatch watch(rate, runLength, maxFrames);
    *rang = true;
    bool first = true;
    while (late.size() < maxFrames) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        bus[0] = first ? impulse : 0.0f;
        first = false;
        channel->ProcessBuses(bus, e, l, runLength);
        double energy = 0.0;
        for (int i = 0; i < runLength; ++i) {
            e[i] *= gains.early;
            l[i] *= gains.late;
            energy += static_cast<double>(e[i]) * static_cast<double>(e[i])
                      + static_cast<double>(l[i]) * static_cast<double>(l[i]);
        }
        early.insert(early.end(), e, e + runLength);
        late.insert(late.end(), l, l + runLength);
        if (watch.Died(energy, late.size())) {
            *rang = false;
            break;
        }
    }
    early.resize(std::min(early.size(), maxFrames));
    late.resize(std::min(late.size(), maxFrames));
    return true;
}

} // namespace VelmoraUi
