#include "delay_line.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "simd.h"

namespace Velmora {

namespace {

// The line's diffuser stages modulate at any depth above this, in samples;
// at 0 (or NaN) they run their fixed delays.
constexpr float kModulationMinDepth = 0.0f;

// The largest |x[i]|, NaN left out. Four lanes at a time: the largest of a
// set without NaN is the same in any order.
float PeakOf(const float* x, int count) noexcept
{
    Float4 peak4 = Splat4(0.0f);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 a = Abs4(Load4(x + i));
        peak4 = a > peak4 ? a : peak4;
    }
    float peak = 0.0f;
    for (int l = 0; l < 4; ++l)
        peak = peak4[l] > peak ? peak4[l] : peak;
    for (; i < count; ++i) {
        const float a = std::fabs(x[i]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

// True when every sample lies within +-limit (NaN does not).
bool Within(const float* x, int count, float limit) noexcept
{
    const Float4 limit4 = Splat4(limit);
    Int4 inside4 = {-1, -1, -1, -1};
    int i = 0;
    for (; i + 4 <= count; i += 4)
        inside4 &= Abs4(Load4(x + i)) <= limit4;
    bool inside = (inside4[0] & inside4[1] & inside4[2] & inside4[3]) != 0;
    for (; i < count; ++i)
        inside &= std::fabs(x[i]) <= limit;
    return inside;
}

} // namespace

DelayLine::DelayLine() noexcept
    : lowShelf(FilterType::LowShelf, kDefaultSamplerateF),
      highShelf(FilterType::HighShelf, kDefaultSamplerateF)
{
    Init();
}

DelayLine::DelayLine(SampleCursor& storage, int delaySamples,
                     const int (&stageSamples)[kDiffuserStages]) noexcept
    : delay(storage, delaySamples), diffuser(storage, stageSamples),
      lowShelf(FilterType::LowShelf, kDefaultSamplerateF),
      highShelf(FilterType::HighShelf, kDefaultSamplerateF)
{
    Init();
}

void DelayLine::Init() noexcept
{
    diffuser.loopFrames = &framesRun;
    lowPass.samplerate = kDefaultSamplerateF;
    lowPass.output = 0.0f;
    std::memset(feedbackBuffer, 0, sizeof(feedbackBuffer));
    feedbackReadIndex = feedbackWriteIndex = feedbackCount = 0;
    feedback = 0.0f;
    lowShelf.SetGainDb(-20.0f);
    lowShelf.frequency = 20.0f;
    highShelf.SetGainDb(-20.0f);
    highShelf.frequency = 19000.0f;
    lowPass.SetCutoff(1000.0f);
    lowShelf.Update();
    highShelf.Update();
    SetSamplerate(kDefaultSamplerate);
    SetDiffuserSeed(1, 0.0f);
}

void DelayLine::SetSamplerate(int samplerate) noexcept
{
    diffuser.SetSamplerate(samplerate);
    lowPass.SetSamplerate(static_cast<float>(samplerate));
    lowShelf.SetSamplerate(static_cast<float>(samplerate));
    highShelf.SetSamplerate(static_cast<float>(samplerate));
}

void DelayLine::SetDiffuserModAmount(float samples) noexcept
{
    diffuser.SetModulationEnabled(samples > kModulationMinDepth);
    diffuser.SetModAmount(samples);
}

void DelayLine::SetDiffuserSeed(int seed, float crossSeed) noexcept
{
    // Both seeds first, then one draw of the sequence and the stage delays.
    diffuser.seed = seed;
    diffuser.crossSeed = crossSeed;
    diffuser.Reseed();
}

void DelayLine::ClearBuffers() noexcept
{
    delay.ClearBuffers();
    diffuser.ClearBuffers();
    lowShelf.ClearBuffers();
    highShelf.ClearBuffers();
    lowPass.ClearBuffers();
    std::memset(feedbackBuffer, 0, sizeof(feedbackBuffer));
    feedbackReadIndex = feedbackWriteIndex = feedbackCount = 0;
    inputPeak = 0.0f;
}

VELMORA_AUDIO_LOOP void DelayLine::Process(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    if (count > kMaxBlock)
        count = kMaxBlock;
    framesRun += static_cast<uint64_t>(count);
    float w[kMaxBlock];
    constexpr int kMask = kFeedbackSize - 1;

    // Read before output is written: the two may be one array.
    const float in = PeakOf(input, count);
    inputPeak = in > inputPeak ? in : inputPeak;
    const float g = feedback;
    const float limit = g < 1.0f ? kRunawayMargin * inputPeak / (1.0f - g)
                                 : std::numeric_limits<float>::infinity();

    // Feed back what earlier blocks left waiting (zeros once it runs out).
    const int fed = count < feedbackCount ? count : feedbackCount;
    const int firstRun = fed < kFeedbackSize - feedbackReadIndex ? fed : kFeedbackSize - feedbackReadIndex;
    // Read straight from the FIFO: the copy and its calls cost more than the
    // loop's sums on short blocks. A missing sample is a zero, times g as any.
    const float* const fifo = feedbackBuffer + feedbackReadIndex;
    for (int i = 0; i < firstRun; ++i)
        w[i] = fifo[i] * g + input[i];
    for (int i = firstRun; i < fed; ++i)
        w[i] = feedbackBuffer[i - firstRun] * g + input[i];
    for (int i = fed; i < count; ++i)
        w[i] = 0.0f * g + input[i];
    feedbackReadIndex = (feedbackReadIndex + fed) & kMask;
    feedbackCount -= fed;

    delay.Process(w, w, count);
    if (!lateStageTap)
        std::memcpy(output, w, sizeof(float) * static_cast<size_t>(count));
    if (diffuserEnabled)
        diffuser.Process(w, w, count);
    if (lowShelfEnabled)
        lowShelf.Process(w, w, count);
    if (highShelfEnabled)
        highShelf.Process(w, w, count);
    if (lowPassEnabled)
        lowPass.Process(w, count);

    // Filters retuned while they run (fast automation at low rates) can make
    // the loop unstable for a while; nothing a steady loop plays comes near
    // this bound, so a block beyond it is a runaway and never reaches the
    // output or the loop.
    if (!Within(w, count, limit)) {
        ClearBuffers();
        ++runawayResets;
        std::memset(output, 0, sizeof(float) * static_cast<size_t>(count));
        return;
    }

    // Hand the block over; the buffer holds at most kFeedbackSize samples.
    const int stored = count < kFeedbackSize - feedbackCount ? count : kFeedbackSize - feedbackCount;
    const int firstStore = stored < kFeedbackSize - feedbackWriteIndex ? stored
                                                                       : kFeedbackSize - feedbackWriteIndex;
    std::memcpy(feedbackBuffer + feedbackWriteIndex, w, sizeof(float) * static_cast<size_t>(firstStore));
    if (stored > firstStore)
        std::memcpy(feedbackBuffer, w + firstStore, sizeof(float) * static_cast<size_t>(stored - firstStore));
    feedbackWriteIndex = (feedbackWriteIndex + stored) & kMask;
    feedbackCount += stored;

    if (lateStageTap)
        std::memcpy(output, w, sizeof(float) * static_cast<size_t>(count));
}

} // namespace Velmora
