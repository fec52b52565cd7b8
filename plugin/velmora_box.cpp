#include "velmora_box.h"

#include <cmath>
#include <memory>
#include <utility>

#include "denormal_guard.h"
#include "instance_layout.h"
#include "ports.h"

using namespace Velmora;

namespace {

// A control port the host has not connected yet reads as its default.
float ReadControl(const float* port) noexcept { return port ? *port : VelmoraPorts::kControlDefault; }

// A NaN or infinity from upstream would otherwise live in the feedback loops
// for the rest of the session.
float FiniteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

} // namespace

velmoraBox::velmoraBox(double rate, const ChannelLayout& layout, float* samples) noexcept
    : samplerate(static_cast<int>(rate)), leftChannel(samplerate, Left, layout, samples),
      rightChannel(samplerate, Right, layout, samples + layout.Samples())
{}

velmoraBox::velmoraBox(double rate) noexcept : velmoraBox(rate, ControlsLayout(static_cast<int>(rate))) {}

velmoraBox::velmoraBox(double rate, const ChannelLayout& layout) noexcept
    : velmoraBox(rate, layout, std::unique_ptr<float[]>(new float[2 * layout.Samples()]()))
{}

velmoraBox::velmoraBox(double rate, const ChannelLayout& layout, std::unique_ptr<float[]> samples) noexcept
    : velmoraBox(rate, layout, samples.get())
{
    ownedSamples = std::move(samples);
}

bool velmoraBox::SupportsSamplerate(double rate) noexcept { return SupportedSamplerate(rate); }

void velmoraBox::connectPort(uint32_t port, void* data) noexcept
{
    float* p = static_cast<float*>(data);
    switch (port) {
    case VelmoraPorts::InLeft: inLeft = p; break;
    case VelmoraPorts::InRight: inRight = p; break;
    case VelmoraPorts::OutLeft: outLeft = p; break;
    case VelmoraPorts::OutRight: outRight = p; break;
    case VelmoraPorts::Size: size = p; break;
    case VelmoraPorts::Tone: tone = p; break;
    case VelmoraPorts::Decay: decay = p; break;
    case VelmoraPorts::Density: density = p; break;
    case VelmoraPorts::Mix: mix = p; break;
    default: break;
    }
}

void velmoraBox::activate() noexcept
{
    DenormalGuard guard;
    leftChannel.SetSamplerate(samplerate);
    rightChannel.SetSamplerate(samplerate);
    setParams();
    leftChannel.ClearBuffers();
    rightChannel.ClearBuffers();
}

void velmoraBox::setParams() noexcept
{
    applied.size = ReadControl(size);
    applied.tone = ReadControl(tone);
    applied.decay = ReadControl(decay);
    applied.density = ReadControl(density);
    applied.mix = ReadControl(mix);

    // Every parameter, changed or not: whichever control moved, the input
    // filters lose their state, and the modulation is derived anew while the
    // modulators' phases run on, so a control moved away and back does not
    // bring back the modulation pattern it left.
    double normalized[ParameterCount];
    MapControls(ClampControls(applied), normalized);
    ApplyParameters(normalized, leftChannel, rightChannel);
}

void velmoraBox::run(uint32_t frames) noexcept
{
    DenormalGuard guard;

    // Ordered comparison of the raw values: a NaN never equals, so a NaN
    // control re-applies every parameter on every run.
    if (!(applied.size == ReadControl(size)) || !(applied.tone == ReadControl(tone))
        || !(applied.decay == ReadControl(decay)) || !(applied.density == ReadControl(density))
        || !(applied.mix == ReadControl(mix)))
        setParams();

    // Hosts connect every port before running; one that didn't gets nothing
    // written rather than a crash.
    if (frames == 0 || !inLeft || !inRight || !outLeft || !outRight)
        return;

    float leftIn[kMaxBlock];
    float rightIn[kMaxBlock];
    float leftOut[kMaxBlock];
    float rightOut[kMaxBlock];

    // The late lines take their feedback once per block, so how the host
    // cuts its buffers shows in the tail: the output depends on the run
    // lengths below kMaxBlock frames. A longer run sounds exactly like its
    // kMaxBlock-frame pieces.
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t remaining = frames - done;
        const int n = remaining < static_cast<uint32_t>(kMaxBlock) ? static_cast<int>(remaining) : kMaxBlock;
        // The channels cache the cross-mix weight; the mapping keeps it at 0.
        const float x = 0.5f * leftChannel.inputMix;
        const float y = 1.0f - x;
        const float* inL = inLeft + done;
        const float* inR = inRight + done;
        for (int i = 0; i < n; ++i) {
            const float l = FiniteOrZero(inL[i]);
            const float r = FiniteOrZero(inR[i]);
            leftIn[i] = l * y + x * r;
            rightIn[i] = r * y + x * l;
        }
        leftChannel.Process(leftIn, leftOut, n);
        rightChannel.Process(rightIn, rightOut, n);
        // Outputs are written only after both inputs of the block were read,
        // so an output may share its buffer with an input.
        float* outL = outLeft + done;
        float* outR = outRight + done;
        for (int i = 0; i < n; ++i)
            outL[i] = leftOut[i];
        for (int i = 0; i < n; ++i)
            outR[i] = rightOut[i];
        done += static_cast<uint32_t>(n);
    }
}
