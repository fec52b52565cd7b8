#include "modulated_allpass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clear_samples.h"
#include "simd.h"
#include "truncate.h"

namespace Velmora {

ModulatedAllpass::ModulatedAllpass() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
    index = kSize - 1;
    samplesProcessed = 0;
    // Formed in double in this order; the modulated delay forms its phase
    // differently, and both orders are kept as they are.
    const double r = static_cast<double>(std::rand());
    modPhase = static_cast<float>(0.01 + (r * 0.98) * 4.656612873077393e-10);
    delaySamples = 100;
    feedback = 0.5f;
    modAmount = 0.0f;
    modRate = 0.0f;
    interpolationEnabled = true;
    modulationEnabled = true;
    UpdateModulation();
}

void ModulatedAllpass::ClearBuffers() noexcept
{
    ClearSamples(buffer, kSize);
}

namespace {

// One modulation update, on values rather than members, so the block loop
// can keep its state in registers. The depth limit rewrites amount itself.
__attribute__((always_inline)) inline void Modulate(float& phase, float& amount, int delaySamples,
                                                    float rate, SineCache& sine, int& delayA,
                                                    float& gainA, float& gainB) noexcept
{
    constexpr int kSize = ModulatedAllpass::kSize;
    phase = rate * 8.0f + phase;
    if (phase > 1.0f)
        phase = static_cast<float>(std::fmod(static_cast<double>(phase), 1.0));
    const float s = sine.SinOfPhase(phase);
    if (amount >= static_cast<float>(delaySamples))
        amount = static_cast<float>(delaySamples) - 1.0f;
    float total = amount * s + static_cast<float>(delaySamples);
    if (!(total > 0.0f))
        total = 1.0f;
    // total is positive here; keep both reads inside the buffer whatever
    // the settings.
    delayA = total < static_cast<float>(kSize - 1) ? static_cast<int>(total) : kSize - 1;
    const float fraction = total - static_cast<float>(delayA);
    gainA = 1.0f - fraction;
    gainB = fraction;
}

} // namespace

void ModulatedAllpass::UpdateModulation() noexcept
{
    Modulate(modPhase, modAmount, delaySamples, modRate, sine, delayA, gainA, gainB);
    delayB = delayA + 1;
    samplesProcessed = 0;
}

namespace {

// The audio of one planned segment of kModulationInterval samples whose
// reads lie behind its writes and whose indices don't wrap: the samples are
// independent and go four at a time.
template <bool Interpolate>
__attribute__((always_inline)) inline void FullSegment(float* w, const float* a, float gA, float gB,
                                                       Float4 g4, const float* in, float* out) noexcept
{
    Float4 d0, d1;
    if (Interpolate) {
        const Float4 ga = Splat4(gA), gb = Splat4(gB);
        d0 = Load4(a) * ga + Load4(a - 1) * gb;
        d1 = Load4(a + 4) * ga + Load4(a + 3) * gb;
    } else {
        d0 = Load4(a);
        d1 = Load4(a + 4);
    }
    const Float4 v0 = g4 * d0 + Load4(in);
    const Float4 v1 = g4 * d1 + Load4(in + 4);
    Store4(w, v0);
    Store4(w + 4, v1);
    Store4(out, d0 - v0 * g4);
    Store4(out + 4, d1 - v1 * g4);
}

// The modulated stage over a block, on locals: the buffer stores can't force
// reloads of the members, and the interpolation choice is made once. The
// modulation of a piece is planned first: it depends on no audio, its sines
// overlap each other, and one check can then clear the whole piece for the
// fast path.
template <bool Interpolate>
void RunWithMod(ModulatedAllpass& stage, const float* input, float* output, int count) noexcept
{
    constexpr int kSize = ModulatedAllpass::kSize;
    constexpr int kSeg = kModulationInterval;
    constexpr int kMaxSegments = kMaxBlock / kSeg + 2;
    float* const buffer = stage.buffer;
    const float g = stage.feedback;
    const Float4 g4 = Splat4(g);
    const float rate = stage.modRate;
    const int delay = stage.delaySamples;
    float phase = stage.modPhase;
    float amount = stage.modAmount;
    int dA = stage.delayA;
    float gA = stage.gainA;
    float gB = stage.gainB;
    uint64_t processed = stage.samplesProcessed;
    int index = stage.index;

    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
        int segLength[kMaxSegments];
        int segDelay[kMaxSegments];
        float segGainA[kMaxSegments];
        float segGainB[kMaxSegments];
        int segments = 0;
        int minDelay = kSize, maxDelay = 0;
        bool allFull = true;
        for (int j = 0; j < n; ++segments) {
            if (processed >= kSeg) {
                Modulate(phase, amount, delay, rate, stage.sine, dA, gA, gB);
                processed = 0;
            }
            int seg = kSeg - static_cast<int>(processed);
            if (seg > n - j)
                seg = n - j;
            allFull = allFull && seg == kSeg;
            minDelay = dA < minDelay ? dA : minDelay;
            maxDelay = dA > maxDelay ? dA : maxDelay;
            segLength[segments] = seg;
            segDelay[segments] = dA;
            segGainA[segments] = gA;
            segGainB[segments] = gB;
            processed += static_cast<uint64_t>(seg);
            j += seg;
        }

        const float* in = input + offset;
        float* out = output + offset;
        // Every segment full, no write wrap, and every read of the piece
        // behind its own segment's writes and inside the buffer unwrapped.
        if (allFull && minDelay >= kSeg && index + n <= kSize && index - maxDelay >= 1) {
            for (int k = 0; k < segments; ++k) {
                const int at = index + k * kSeg;
                FullSegment<Interpolate>(buffer + at, buffer + at - segDelay[k], segGainA[k],
                                         segGainB[k], g4, in + k * kSeg, out + k * kSeg);
            }
            index += n;
            if (index == kSize)
                index = 0;
            continue;
        }

        for (int k = 0; k < segments; ++k) {
            const int seg = segLength[k];
            const int d = segDelay[k];
            int posA = index - d;
            if (posA < 0)
                posA += kSize;
            if (seg == kSeg && d >= kSeg && d <= kSize - 2 * kSeg && index <= kSize - kSeg
                && posA >= 1 && posA <= kSize - kSeg) {
                FullSegment<Interpolate>(buffer + index, buffer + posA, segGainA[k], segGainB[k], g4,
                                         in, out);
                index += kSeg;
                if (index == kSize)
                    index = 0;
            } else {
                const float ga = segGainA[k], gb = segGainB[k];
                int posB = index - (d + 1);
                if (posB < 0)
                    posB += kSize;
                for (int i = 0; i < seg; ++i) {
                    const float x = Interpolate ? buffer[posA] * ga + buffer[posB] * gb : buffer[posA];
                    const float v = g * x + in[i];
                    buffer[index] = v;
                    out[i] = x - v * g;
                    index = index == kSize - 1 ? 0 : index + 1;
                    posA = posA == kSize - 1 ? 0 : posA + 1;
                    posB = posB == kSize - 1 ? 0 : posB + 1;
                }
            }
            in += seg;
            out += seg;
        }
    }

    stage.modPhase = phase;
    stage.modAmount = amount;
    stage.delayA = dA;
    stage.delayB = dA + 1;
    stage.gainA = gA;
    stage.gainB = gB;
    stage.samplesProcessed = processed;
    stage.index = index;
}

} // namespace

void ModulatedAllpass::ProcessWithMod(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    if (interpolationEnabled)
        RunWithMod<true>(*this, input, output, count);
    else
        RunWithMod<false>(*this, input, output, count);
}

void ModulatedAllpass::ProcessFixedDelay(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    int delay = delaySamples;
    if (delay < 0)
        delay = 0;
    if (delay > kSize)
        delay = kSize;
    int pos = index - delay;
    if (pos < 0)
        pos += kSize;
    const float g = feedback;
    const Float4 g4 = Splat4(g);
    int j = 0;
    while (j < count) {
        // Runs in which neither index wraps and no read reaches a sample
        // written in the same run go four at a time.
        int run = count - j;
        if (run > kSize - index)
            run = kSize - index;
        if (run > kSize - pos)
            run = kSize - pos;
        if (delay < kSize && run > delay)
            run = delay;
        if (run >= 4) {
            run &= ~3;
            for (int i = 0; i < run; i += 4) {
                const Float4 d = Load4(buffer + pos + i);
                const Float4 v = g4 * d + Load4(input + j + i);
                Store4(buffer + index + i, v);
                Store4(output + j + i, d - v * g4);
            }
            index += run;
            if (index == kSize)
                index = 0;
            pos += run;
            if (pos == kSize)
                pos = 0;
        } else {
            run = 1;
            const float d = buffer[pos];
            const float v = g * d + input[j];
            buffer[index] = v;
            output[j] = d - v * g;
            index = index == kSize - 1 ? 0 : index + 1;
            pos = pos == kSize - 1 ? 0 : pos + 1;
        }
        j += run;
    }
    samplesProcessed += static_cast<uint64_t>(count);
}

} // namespace Velmora
