#include "modulated_allpass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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
    std::memset(buffer, 0, sizeof(buffer));
}

__attribute__((always_inline)) inline void ModulatedAllpass::UpdateModulation() noexcept
{
    modPhase = modRate * 8.0f + modPhase;
    if (modPhase > 1.0f)
        modPhase = static_cast<float>(std::fmod(static_cast<double>(modPhase), 1.0));
    const float s = std::sin(static_cast<float>(
        static_cast<double>(modPhase + modPhase) * 3.141592653589793));
    // The depth limit rewrites the setting itself.
    if (modAmount >= static_cast<float>(delaySamples))
        modAmount = static_cast<float>(delaySamples) - 1.0f;
    float total = modAmount * s + static_cast<float>(delaySamples);
    if (!(total > 0.0f))
        total = 1.0f;
    // total is positive here; keep both reads inside the buffer whatever
    // the settings.
    delayA = total < static_cast<float>(kSize - 1) ? static_cast<int>(total) : kSize - 1;
    delayB = delayA + 1;
    const float fraction = total - static_cast<float>(delayA);
    gainA = 1.0f - fraction;
    gainB = fraction;
    samplesProcessed = 0;
}

namespace {

// The audio of a planned block: each segment holds one delay and one pair of
// weights. Works on locals so the buffer stores can't force reloads of the
// stage's members. Returns the new write position.
template <bool Interpolate>
int RunSegments(float* buffer, int index, float g, int segments, const int* segLength,
                const int* segDelay, const float* segGainA, const float* segGainB,
                const float* in, float* out) noexcept
{
    constexpr int kSize = ModulatedAllpass::kSize;
    const Float4 g4 = Splat4(g);
    for (int k = 0; k < segments; ++k) {
        const int seg = segLength[k];
        const int dA = segDelay[k];
        const float gA = segGainA[k];
        const float gB = segGainB[k];
        int posA = index - dA;
        if (posA < 0)
            posA += kSize;
        int posB = index - (dA + 1);
        if (posB < 0)
            posB += kSize;
        // Fast path: no index wraps inside the segment and every read lies
        // behind the segment's writes, so its samples are independent.
        if (seg == kModulationInterval && dA >= kModulationInterval
            && dA <= kSize - 2 * kModulationInterval && index + kModulationInterval <= kSize
            && posA + kModulationInterval <= kSize && posB + kModulationInterval <= kSize) {
            float* w = buffer + index;
            const float* a = buffer + posA;
            const float* b = buffer + posB;
            Float4 d0, d1;
            if (Interpolate) {
                const Float4 ga = Splat4(gA), gb = Splat4(gB);
                d0 = Load4(a) * ga + Load4(b) * gb;
                d1 = Load4(a + 4) * ga + Load4(b + 4) * gb;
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
            index += kModulationInterval;
            if (index == kSize)
                index = 0;
        } else {
            for (int i = 0; i < seg; ++i) {
                const float d = Interpolate ? buffer[posA] * gA + buffer[posB] * gB : buffer[posA];
                const float v = g * d + in[i];
                buffer[index] = v;
                out[i] = d - v * g;
                index = index == kSize - 1 ? 0 : index + 1;
                posA = posA == kSize - 1 ? 0 : posA + 1;
                posB = posB == kSize - 1 ? 0 : posB + 1;
            }
        }
        in += seg;
        out += seg;
    }
    return index;
}

} // namespace

void ModulatedAllpass::ProcessWithMod(const float* input, float* output, int count) noexcept
{
    constexpr int kMaxSegments = kMaxBlock / kModulationInterval + 2;
    const bool interpolate = interpolationEnabled;
    const float g = feedback;

    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;

        // First the modulation of the whole piece: it depends on no audio, and
        // running the updates back to back lets their sines overlap.
        int segLength[kMaxSegments];
        int segDelay[kMaxSegments];
        float segGainA[kMaxSegments];
        float segGainB[kMaxSegments];
        int segments = 0;
        for (int j = 0; j < n; ++segments) {
            if (samplesProcessed >= kModulationInterval)
                UpdateModulation();
            int seg = kModulationInterval - static_cast<int>(samplesProcessed);
            if (seg > n - j)
                seg = n - j;
            segLength[segments] = seg;
            segDelay[segments] = delayA;
            segGainA[segments] = gainA;
            segGainB[segments] = gainB;
            samplesProcessed += static_cast<uint64_t>(seg);
            j += seg;
        }

        index = interpolate
                    ? RunSegments<true>(buffer, index, g, segments, segLength, segDelay, segGainA,
                                        segGainB, input + offset, output + offset)
                    : RunSegments<false>(buffer, index, g, segments, segLength, segDelay, segGainA,
                                         segGainB, input + offset, output + offset);
    }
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
