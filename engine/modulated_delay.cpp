#include "modulated_delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clear_samples.h"
#include "simd.h"
#include "truncate.h"

namespace Velmora {

ModulatedDelay::ModulatedDelay() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
    writeIndex = readIndexA = readIndexB = 0;
    samplesProcessed = 0;
    // rand() * 2^-31 in float, then 0.01 + 0.98 u in double.
    const float u = static_cast<float>(std::rand()) * 0x1p-31f;
    modPhase = static_cast<float>(0.01 + 0.98 * static_cast<double>(u));
    delaySamples = 100;
    modAmount = 0.0f;
    modRate = 0.0f;
    UpdateModulation();
}

void ModulatedDelay::ClearBuffers() noexcept
{
    ClearSamples(buffer, kSize);
}

namespace {

constexpr int kSize = ModulatedDelay::kSize;
constexpr int kSeg = kModulationInterval;

// The integer delay and the weights of one update from its sine. The delay
// is held inside the buffer whatever the settings (the engine's own never
// reach the bounds); the fraction is taken before that.
__attribute__((always_inline)) inline int DelayFromSine(float s, float amount, float base, float& gainA,
                                                        float& gainB) noexcept
{
    const float total = s * amount + base;
    int d = TruncToInt(total);
    const float fraction = total - static_cast<float>(d);
    gainA = 1.0f - fraction;
    gainB = fraction;
    if (d < 0)
        d = 0;
    if (d > kSize - 1)
        d = kSize - 1;
    return d;
}

// The tests that let audio go four samples at a time. Writing samples before
// reading them gives the samples of write-then-read per sample as long as no
// index wraps among them and no read reaches around the buffer into them.

// A block the aligned path takes: a whole number of intervals, no longer than
// the batch arrays, starting on an update.
inline bool BlockStartsOnUpdate(int count, uint64_t samplesProcessed) noexcept
{
    return count > 0 && count <= kMaxBlock && count % kSeg == 0 && samplesProcessed >= kSeg;
}

// That block's n samples, written from w, and its reads at up to maxDelay
// (and the sample before, for the interpolation) all lie in the buffer
// unwrapped.
inline bool BlockRunsContiguous(int w, int n, int maxDelay) noexcept
{
    return w + n <= kSize && w - maxDelay - 1 >= 0;
}

// One segment of seg samples written from w and read from ra and rb, d apart
// from the writes.
inline bool SegmentRunsContiguous(int seg, int w, int ra, int rb, int d) noexcept
{
    return seg == kSeg && w + seg <= kSize && ra + seg <= kSize && rb + seg <= kSize && d <= kSize - 2 * kSeg;
}

} // namespace

__attribute__((always_inline)) inline void ModulatedDelay::UpdateModulation() noexcept
{
    modPhase = NextModulationPhase(modPhase, modRate);
    const int d = DelayFromSine(sine.SinOfPhase(modPhase), modAmount, static_cast<float>(delaySamples),
                                gainA, gainB);
    readIndexA = writeIndex - d;
    if (readIndexA < 0)
        readIndexA += kSize;
    readIndexB = writeIndex - d - 1;
    if (readIndexB < 0)
        readIndexB += kSize;
}

bool ModulatedDelay::ProcessAligned(const float* input, float* output, int n) noexcept
{
    // n is a whole number of intervals and the first sample updates: segment
    // k runs on update k. First the updates in batches, free of each other's
    // latencies: the phases, then their sines, then delays and weights.
    constexpr int kMaxUpdates = kMaxBlock / kSeg;
    const int updates = n / kSeg;
    float sines[kMaxUpdates];
    int delay[kMaxUpdates];
    float weightA[kMaxUpdates];
    float weightB[kMaxUpdates];
    float phase = modPhase;
    for (int u = 0; u < updates; ++u) {
        phase = NextModulationPhase(phase, modRate);
        sines[u] = sine.SinOfPhase(phase);
    }
    const float base = static_cast<float>(delaySamples);
    int maxDelay = 0;
    for (int u = 0; u < updates; ++u) {
        delay[u] = DelayFromSine(sines[u], modAmount, base, weightA[u], weightB[u]);
        maxDelay = delay[u] > maxDelay ? delay[u] : maxDelay;
    }

    const int w = writeIndex;
    if (!BlockRunsContiguous(w, n, maxDelay)) {
        // Not this time: leave everything as it was for the general path.
        return false;
    }
    modPhase = phase;
    float* wp = buffer + w;
    for (int i = 0; i < n; i += 4)
        Store4(wp + i, Load4(input + i));
    for (int u = 0; u < updates; ++u) {
        const float* a = wp + u * kSeg - delay[u];
        const Float4 ga = Splat4(weightA[u]), gb = Splat4(weightB[u]);
        float* out = output + u * kSeg;
        Store4(out, Load4(a) * ga + Load4(a - 1) * gb);
        Store4(out + 4, Load4(a + 4) * ga + Load4(a + 3) * gb);
    }
    const int last = updates - 1;
    gainA = weightA[last];
    gainB = weightB[last];
    writeIndex = w + n == kSize ? 0 : w + n;
    readIndexA = w + n - delay[last];
    readIndexB = readIndexA - 1;
    if (readIndexA == kSize)
        readIndexA = 0;
    samplesProcessed = kSeg;
    return true;
}

void ModulatedDelay::Process(const float* input, float* output, int count) noexcept
{
    if (BlockStartsOnUpdate(count, samplesProcessed) && ProcessAligned(input, output, count))
        return;

    // Locals, so the buffer stores can't force reloads of the members.
    int w = writeIndex, ra = readIndexA, rb = readIndexB;
    float ga = gainA, gb = gainB;
    uint64_t processed = samplesProcessed;
    int j = 0;
    while (j < count) {
        // Up to the next modulation update the read positions move in step
        // with the write position.
        int seg;
        if (processed >= kModulationInterval) {
            writeIndex = w;
            UpdateModulation();
            ra = readIndexA;
            rb = readIndexB;
            ga = gainA;
            gb = gainB;
            processed = 0;
            seg = kModulationInterval;
        } else {
            seg = kModulationInterval - static_cast<int>(processed);
        }
        if (seg > count - j)
            seg = count - j;
        const float* in = input + j;
        float* out = output + j;
        const int d = w - ra < 0 ? w - ra + kSize : w - ra;
        if (SegmentRunsContiguous(seg, w, ra, rb, d)) {
            float* wp = buffer + w;
            const float* a = buffer + ra;
            const float* b = buffer + rb;
            Store4(wp, Load4(in));
            Store4(wp + 4, Load4(in + 4));
            const Float4 ga4 = Splat4(ga), gb4 = Splat4(gb);
            Store4(out, Load4(a) * ga4 + Load4(b) * gb4);
            Store4(out + 4, Load4(a + 4) * ga4 + Load4(b + 4) * gb4);
            w += seg;
            ra += seg;
            rb += seg;
            if (w == kSize)
                w = 0;
            if (ra == kSize)
                ra = 0;
            if (rb == kSize)
                rb = 0;
        } else {
            for (int i = 0; i < seg; ++i) {
                buffer[w] = in[i];
                out[i] = buffer[ra] * ga + buffer[rb] * gb;
                w = w == kSize - 1 ? 0 : w + 1;
                ra = ra == kSize - 1 ? 0 : ra + 1;
                rb = rb == kSize - 1 ? 0 : rb + 1;
            }
        }
        processed += static_cast<uint64_t>(seg);
        j += seg;
    }
    writeIndex = w;
    readIndexA = ra;
    readIndexB = rb;
    samplesProcessed = processed;
}

} // namespace Velmora
