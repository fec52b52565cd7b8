#include "studio_box.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "denormal_guard.h"
#include "memo.h"

using namespace Velmora;
using namespace StudioPorts;

namespace {

float FiniteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

float ReadControl(const float* port, int i) noexcept { return port ? *port : kRanges[i].def; }

// Cheap block-length changes (a host that splits its cycle at events) do not
// re-derive the decay for a few frames' difference.
bool RunLengthMoved(int applied, int now) noexcept
{
    const int d = applied > now ? applied - now : now - applied;
    return d * 8 > applied;
}

} // namespace

studioBox::studioBox(double rate, const ChannelLayout& layout, float* samples) noexcept
    : samplerate(static_cast<int>(rate)), leftChannel(samplerate, Left, layout, samples),
      rightChannel(samplerate, Right, layout, samples + layout.Samples())
{}

studioBox::studioBox(double rate) noexcept : studioBox(rate, StudioLayout(static_cast<int>(rate))) {}

studioBox::studioBox(double rate, const ChannelLayout& layout) noexcept
    : studioBox(rate, layout, std::unique_ptr<float[]>(new float[2 * layout.Samples()]()))
{}

studioBox::studioBox(double rate, const ChannelLayout& layout, std::unique_ptr<float[]> samples) noexcept
    : studioBox(rate, layout, samples.get())
{
    ownedSamples = std::move(samples);
}

bool studioBox::SupportsSamplerate(double rate) noexcept { return SupportedSamplerate(rate); }

void studioBox::connectPort(uint32_t port, void* data) noexcept
{
    float* p = static_cast<float*>(data);
    switch (port) {
    case InLeft: inLeft = p; break;
    case InRight: inRight = p; break;
    case OutLeft: outLeft = p; break;
    case OutRight: outRight = p; break;
    default:
        if (port >= kFirstControl && port < Count)
            controls[port - kFirstControl] = p;
        break;
    }
}

void studioBox::activate() noexcept
{
    DenormalGuard guard;
    leftChannel.SetSamplerate(samplerate);
    rightChannel.SetSamplerate(samplerate);
    tuned = false;
    setParams(appliedRunLength > 0 ? appliedRunLength : kMaxBlock);
    current = target;
    leftChannel.ClearBuffers();
    rightChannel.ClearBuffers();
}

void studioBox::setParams(int runLength) noexcept
{
    StudioControls raw;
    for (int i = 0; i < kControls; ++i)
        raw.v[i] = applied[i] = ReadControl(controls[i], i);
    appliedRunLength = runLength;
    const StudioControls c = ClampStudio(raw);
    double next[ParameterCount];
    MapStudio(c, samplerate, next);
    // Only what moved: an unrelated knob must not reset the input filters or
    // re-derive the modulation. The line decay follows once each side's
    // geometry is known.
    for (int i = 0; i < ParameterCount; ++i) {
        if (i == LateLineDecay || (tuned && SameBits(next[i], scaled[i])))
            continue;
        scaled[i] = next[i];
        leftChannel.SetParameter(i, next[i]);
        rightChannel.SetParameter(i, next[i]);
    }
    const double decays[2] = {StudioLineDecay(c, leftChannel, runLength),
                              StudioLineDecay(c, rightChannel, runLength)};
    ReverbChannel* sides[2] = {&leftChannel, &rightChannel};
    for (int k = 0; k < 2; ++k) {
        if (tuned && SameBits(decays[k], lineDecay[k]))
            continue;
        lineDecay[k] = decays[k];
        sides[k]->SetParameter(LateLineDecay, decays[k]);
    }
    tuned = true;
    target = StudioMix(c, leftChannel);
}

void studioBox::run(uint32_t frames) noexcept
{
    DenormalGuard guard;
    const int runLength = frames < static_cast<uint32_t>(kMaxBlock) ? static_cast<int>(frames) : kMaxBlock;
    bool moved = !tuned || (frames > 0 && RunLengthMoved(appliedRunLength, runLength));
    for (int i = 0; i < kControls && !moved; ++i)
        moved = !(applied[i] == ReadControl(controls[i], i)); // NaN never equals
    if (moved)
        setParams(frames > 0 ? runLength : (appliedRunLength > 0 ? appliedRunLength : kMaxBlock));

    if (frames == 0 || !inLeft || !inRight || !outLeft || !outRight)
        return;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const int n = remaining < static_cast<uint32_t>(kMaxBlock) ? static_cast<int>(remaining) : kMaxBlock;
        processChunk(inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        done += static_cast<uint32_t>(n);
    }
}

void studioBox::processChunk(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (n <= 0 || n > kMaxBlock)
        return;
    float dryL[kMaxBlock], dryR[kMaxBlock];
    float earlyL[kMaxBlock], earlyR[kMaxBlock];
    float lateL[kMaxBlock], lateR[kMaxBlock];

    // Levels and cross-feed glide to their targets over this chunk, so that
    // automation moves them without steps.
    const StudioLevels from = current, to = target;
    const float step = 1.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        const float l = FiniteOrZero(inL[i]);
        const float r = FiniteOrZero(inR[i]);
        dryL[i] = l;
        dryR[i] = r;
        const float t = static_cast<float>(i + 1) * step;
        const float x = 0.5f * (from.width + (to.width - from.width) * t);
        busLeft[i] = l * (1.0f - x) + x * r;
        busRight[i] = r * (1.0f - x) + x * l;
    }
    leftChannel.ProcessBuses(busLeft, earlyL, lateL, n);
    rightChannel.ProcessBuses(busRight, earlyR, lateR, n);
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i + 1) * step;
        const float d = from.dry + (to.dry - from.dry) * t;
        const float e = from.early + (to.early - from.early) * t;
        const float g = from.late + (to.late - from.late) * t;
        outL[i] = d * dryL[i] + e * earlyL[i] + g * lateL[i];
        outR[i] = d * dryR[i] + e * earlyR[i] + g * lateR[i];
    }
    current = to;
}
