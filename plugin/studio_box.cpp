/*
 * Runs one stereo instance of the reverb: it reads the host's controls, tunes two channels and
 * mixes their early and late outputs with the dry input. run compares the controls and the run
 * length with those last applied and calls setParams only when something moved; then it cuts the
 * frames into chunks of at most kMaxBlock for processChunk. The mix levels are shared state
 * between the two: setParams sets a target and a step, and processChunk moves the current levels
 * along sample by sample. activate brings channels, parameters and levels to a fresh start.
 */
#include "studio_box.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "denormal_guard.h"
#include "memo.h"

using namespace Velmora;
using namespace StudioPorts;

namespace {

// One NaN or infinite input sample would otherwise reach both the dry output and the channels'
// inputs.
float FiniteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// A control the host has not connected counts as set to its default.
float ReadControl(const float* port, int i) noexcept { return port ? *port : kRanges[i].def; }

// Cheap block-length changes (a host that splits its cycle at events) do not
// re-derive the decay for a few frames' difference.
// Levels and cross-feed glide to a new value over 10 ms, whatever the run
// length: a step in a gain is a click.
int GlideSamples(int samplerate) noexcept
{
    // 480 samples at 48 kHz. At least 1, because setParams divides by it.
    const int n = samplerate / 100;
    return n > 1 ? n : 1;
}

// True when the length differs by more than an eighth of the applied one: from 256, 288 is not
// enough (32 * 8 = 256) but 289 is. With nothing applied yet, any length above zero counts.
bool RunLengthMoved(int applied, int now) noexcept
{
    const int d = applied > now ? applied - now : now - applied;
    return d * 8 > applied;
}

} // namespace

// samples must hold 2 * layout.Samples() floats, the left channel's half first. This form does not
// own them, so the caller keeps them alive as long as the box.
studioBox::studioBox(double rate, const ChannelLayout& layout, float* samples) noexcept
    : samplerate(static_cast<int>(rate)), leftChannel(samplerate, Left, layout, samples),
      rightChannel(samplerate, Right, layout, samples + layout.Samples())
{}

studioBox::studioBox(double rate) noexcept : studioBox(rate, StudioLayout(static_cast<int>(rate))) {}

// The trailing parentheses zero the new buffers.
studioBox::studioBox(double rate, const ChannelLayout& layout) noexcept
    : studioBox(rate, layout, std::unique_ptr<float[]>(new float[2 * layout.Samples()]()))
{}

studioBox::studioBox(double rate, const ChannelLayout& layout, std::unique_ptr<float[]> samples) noexcept
    : studioBox(rate, layout, samples.get())
{
    // Moving the pointer leaves the array where it is, so the addresses the channels were just
    // given stay valid.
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
        // Control ports are consecutive from kFirstControl on; other indices are ignored.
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
    // Makes setParams hand over every parameter, changed or not.
    tuned = false;
    setParams(appliedRunLength > 0 ? appliedRunLength : kMaxBlock);
    // Drops the glide setParams may have started: playback begins at the target levels.
    current = target;
    glideLeft = 0;
    leftChannel.ClearBuffers();
    rightChannel.ClearBuffers();
}

void studioBox::setParams(int runLength) noexcept
{
    StudioControls raw;
    // The raw value is remembered, not the clamped one. Otherwise a control the host holds out of
    // range would look changed on every run.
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
    // Computed per side, from channels that already have their other new parameters; the loop
    // above must come first.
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
    // One set of levels, derived from the left channel, serves both sides, so the balance between
    // them stays even.
    const StudioLevels mix = StudioMix(c, leftChannel);
    if (!SameBits(mix.dry, target.dry) || !SameBits(mix.early, target.early)
        || !SameBits(mix.late, target.late) || !SameBits(mix.width, target.width)) {
        // A new glide from wherever the last one stands.
        target = mix;
        glideLeft = GlideSamples(samplerate);
        // Going from 0 to 1 at 48 kHz takes steps of 1/480. A change in mid-glide starts a full
        // new glide from the level reached so far, without a jump.
        const float n = static_cast<float>(glideLeft);
        step.dry = (target.dry - current.dry) / n;
        step.early = (target.early - current.early) / n;
        step.late = (target.late - current.late) / n;
        step.width = (target.width - current.width) / n;
    }
}

void studioBox::run(uint32_t frames) noexcept
{
    DenormalGuard guard;
    // Compared as unsigned before the cast, so a huge frame count cannot turn negative.
    const int runLength = frames < static_cast<uint32_t>(kMaxBlock) ? static_cast<int>(frames) : kMaxBlock;
    bool moved = !tuned || (frames > 0 && RunLengthMoved(appliedRunLength, runLength));
    for (int i = 0; i < kControls && !moved; ++i)
        moved = !(applied[i] == ReadControl(controls[i], i)); // NaN never equals
    // A run of zero frames applies the controls but keeps the previous run length.
    if (moved)
        setParams(frames > 0 ? runLength : (appliedRunLength > 0 ? appliedRunLength : kMaxBlock));

    // Comes after the controls are applied, so they take effect even when there is no audio to
    // process.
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
    // The arrays on the stack and in the box hold kMaxBlock samples; a longer chunk would overrun
    // them.
    if (n <= 0 || n > kMaxBlock)
        return;
    float dryL[kMaxBlock], dryR[kMaxBlock];
    float earlyL[kMaxBlock], earlyR[kMaxBlock];
    float lateL[kMaxBlock], lateR[kMaxBlock];

    // Per-sample gains while a glide runs; the end lands exactly on target.
    float* dry = gains[0];
    float* early = gains[1];
    float* late = gains[2];
    float* width = gains[3];
    for (int i = 0; i < n; ++i) {
        // The last sample of a glide takes the target itself instead of a step, so rounding from
        // the repeated additions does not remain: of 480 samples, 479 add a step and the last one
        // assigns.
        if (glideLeft > 1) {
            current.dry += step.dry;
            current.early += step.early;
            current.late += step.late;
            current.width += step.width;
            --glideLeft;
        } else {
            current = target;
            glideLeft = 0;
        }
        dry[i] = current.dry;
        early[i] = current.early;
        late[i] = current.late;
        width[i] = current.width;
    }
    for (int i = 0; i < n; ++i) {
        const float l = FiniteOrZero(inL[i]);
        const float r = FiniteOrZero(inR[i]);
        // Both inputs are copied before any output is written, so the host may use the same buffer
        // for input and output.
        dryL[i] = l;
        dryR[i] = r;
        // Width 0 keeps the sides apart, 1 gives both buses (l + r) / 2, and 0.5 gives the left
        // bus 0.75 l + 0.25 r. The two buses always add up to l + r.
        const float x = 0.5f * width[i];
        busLeft[i] = l * (1.0f - x) + x * r;
        busRight[i] = r * (1.0f - x) + x * l;
    }
    leftChannel.ProcessBuses(busLeft, earlyL, lateL, n);
    rightChannel.ProcessBuses(busRight, earlyR, lateR, n);
    for (int i = 0; i < n; ++i) {
        // The dry part comes from the copies taken before the cross-feed, so width changes only
        // what the reverb hears.
        outL[i] = dry[i] * dryL[i] + early[i] * earlyL[i] + late[i] * lateL[i];
        outR[i] = dry[i] * dryR[i] + early[i] * earlyR[i] + late[i] * lateR[i];
    }
}
