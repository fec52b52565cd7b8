// One feedback line of the late reverb: modulated delay, then (as switched
// on) allpass diffuser, low shelf, high shelf and one-pole lowpass, each over
// the whole block. The end of the chain is fed back through a small FIFO, so
// each block hears what earlier blocks produced: the loop is the delay plus
// one block, and the output depends on the block lengths the line is given.
#pragma once

#include <cstdint>

#include "allpass_diffuser.h"
#include "biquad.h"
#include "constants.h"
#include "modulated_delay.h"
#include "one_pole_lowpass.h"

namespace Velmora {

class DelayLine {
public:
    static constexpr int kFeedbackSize = 2048; // power of two: indices wrap by mask

    ModulatedDelay delay;
    AllpassDiffuser diffuser;
    Biquad lowShelf;
    Biquad highShelf;
    OnePoleLowpass lowPass;
    float feedbackBuffer[kFeedbackSize];
    int feedbackReadIndex = 0;  // oldest waiting sample
    int feedbackWriteIndex = 0; // next free slot
    int feedbackCount = 0;      // samples waiting, 0..2048
    float feedback = 0.0f;      // gain on each fed-back sample
    bool diffuserEnabled = false;
    bool lowShelfEnabled = false;
    bool highShelfEnabled = false;
    bool lowPassEnabled = false;
    bool lateStageTap = false; // output after the lowpass instead of after the delay
    // Runaway guard (see Process): the largest input magnitude since the
    // last clear, and how often the guard has cleared the line.
    float inputPeak = 0.0f;
    int runawayResets = 0;
    // Frames run, ever: what the delay and the stages may have written
    // since a growth, for their HoldGrowth.
    uint64_t framesRun = 0;

    // A line whose hand-over leaves kRunawayMargin / (1 - feedback) times
    // its input's peak is cleared: a resonance of the loop can reach
    // 1 / (1 - feedback), and the chain's filters add a little.
    static constexpr float kRunawayMargin = 8.0f;

    // ---- Setup ----
    // On its own: the delay and the stages own buffers of the largest size.
    DelayLine() noexcept;
    // The delay, then stage after stage, on zeroed slices of the owner's arena.
    DelayLine(SampleCursor& storage, int delaySamples, const int (&stageSamples)[kDiffuserStages]) noexcept;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;
    void SetSamplerate(int samplerate) noexcept;

    // ---- Control ----
    // Depth in samples (fractional); 0 or NaN switches stage modulation off.
    void SetDiffuserModAmount(float samples) noexcept;
    // Leaves the diffuser with the sequence of (seed, crossSeed).
    void SetDiffuserSeed(int seed, float crossSeed) noexcept;
    void ClearBuffers() noexcept; // audio state and the hand-over

    // ---- Audio ----
    // input is only read and output only written; they may alias.
    // count is at most kMaxBlock. A block that breaks the runaway bound (or
    // is not finite) is not handed over: the line's output for it is silence
    // and the line starts again from silence.
    void Process(const float* input, float* output, int count) noexcept;

private:
    void Init() noexcept;
};

} // namespace Velmora
