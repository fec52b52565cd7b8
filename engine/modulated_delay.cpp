#include "modulated_delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clear_samples.h"
#include "simd.h"
#include "sine4.h"
#include "truncate.h"

namespace Velmora {

ModulatedDelay::ModulatedDelay() noexcept : ring(kSize) { Init(std::rand()); }

ModulatedDelay::ModulatedDelay(SampleCursor& storage, int samples) noexcept : ring(storage, samples)
{
    Init(storage.DrawPhase());
}

void ModulatedDelay::Init(int draw) noexcept
{
    writeIndex = readIndexA = readIndexB = 0;
    samplesProcessed = 0;
    // rand() * 2^-31 in float, then 0.01 + 0.98 u in double.
    const float u = static_cast<float>(draw) * kRandUnitF;
    modPhase = static_cast<float>(0.01 + 0.98 * static_cast<double>(u));
    delaySamples = 100;
    modAmount = 0.0f;
    modRate = 0.0f;
    UpdateModulation();
}

void ModulatedDelay::ClearBuffers() noexcept
{
    ring.Clear();
    growthAllowance = kGrowthAllowance;
}

void ModulatedDelay::HoldGrowth(int from, int to, uint64_t frames) noexcept
{
    ring.HoldGrowth(writeIndex, from, to, modAmount, growthAllowance, quiet, frames);
}

namespace {

// The integer delay and the weights of one update from its sine. The delay
// is held inside the buffer whatever the settings (the engine's own never
// reach the bounds); the fraction is taken before that.
__attribute__((always_inline)) inline int DelayFromSine(float s, float amount, float base, int size,
                                                        float& gainA, float& gainB) noexcept
{
    const float total = s * amount + base;
    int d = TruncToInt(total);
    const float fraction = total - static_cast<float>(d);
    gainA = 1.0f - fraction;
    gainB = fraction;
    if (d < 0)
        d = 0;
    if (d > size - 1)
        d = size - 1;
    return d;
}

// The tests that let audio go four samples at a time. Writing samples before
// reading them gives the samples of write-then-read per sample as long as no
// index wraps among them and no read reaches around the buffer into them.

// A block the aligned path takes: a whole number of intervals, no longer than
// the batch arrays, starting on an update.
inline bool BlockStartsOnUpdate(int count, uint64_t samplesProcessed) noexcept
{
    return count > 0 && count <= kMaxBlock && count % kModulationInterval == 0
           && samplesProcessed >= kModulationInterval;
}

// That block's n samples, written from w, fit before the buffer's end.
inline bool BlockWritesContiguous(int w, int n, int size) noexcept { return w + n <= size; }

// ... and its reads at up to maxDelay (and the sample before, for the
// interpolation) all lie behind the writes unwrapped: the common case.
inline bool BlockReadsUnwrapped(int w, int maxDelay) noexcept { return w - maxDelay - 1 >= 0; }

// Otherwise each segment must read one stretch, wholly behind the writes or
// wholly across the buffer's start (lowest is its lowest read, relative to
// the buffer's start); a stretch across the start must also stay clear of
// the slots the block writes, which no delay up to size - n - 1 reaches.
// Gives the stretch's first A read, or -1 when the segment straddles.
inline int SegmentFirstRead(int lowest, int size) noexcept
{
    if (lowest >= 0)
        return lowest + 1;
    if (lowest + kModulationInterval < 0)
        return lowest + 1 + size;
    return -1;
}

inline bool WrappedReadsClearOfBlock(int maxDelay, int n, int size) noexcept
{
    return maxDelay + n + 1 <= size;
}

// One segment of seg samples written from w and read from ra and rb, d apart
// from the writes.
inline bool SegmentRunsUnwrapped(int seg, int w, int ra, int rb, int d, int size) noexcept
{
    return seg == kModulationInterval && w + seg <= size && ra + seg <= size && rb + seg <= size
           && d <= size - 2 * kModulationInterval;
}

} // namespace

__attribute__((always_inline)) inline void ModulatedDelay::UpdateModulation() noexcept
{
    modPhase = NextModulationPhase(modPhase, modRate);
    const int size = ring.size;
    const int d = DelayFromSine(sine.SinOfPhase(modPhase), modAmount, static_cast<float>(delaySamples), size,
                                gainA, gainB);
    readIndexA = writeIndex - d;
    if (readIndexA < 0)
        readIndexA += size;
    readIndexB = writeIndex - d - 1;
    if (readIndexB < 0)
        readIndexB += size;
}

// Blocks up to this long prefetch their next reads; longer ones are runs
// the hardware follows by itself.
constexpr int kPrefetchFrames = 64;

VELMORA_AUDIO_LOOP bool ModulatedDelay::ProcessAligned(const float* input, float* output, int n) noexcept
{
    // n is a whole number of intervals and the first sample updates: segment
    // k runs on update k. First the updates in batches, free of each other's
    // latencies: the phases, then their sines, then delays and weights.
    constexpr int kMaxUpdates = kMaxBlock / kModulationInterval;
    const int bufferSize = ring.size;
    float* const buffer = ring.buffer;
    const int updates = n / kModulationInterval;
    alignas(16) float sines[kMaxUpdates]; // a multiple of four
    int delay[kMaxUpdates];
    float weightA[kMaxUpdates];
    float weightB[kMaxUpdates];
    const float phase = ModulationSines(sine, modPhase, modRate, sines, updates);
    const float base = static_cast<float>(delaySamples);
    int maxDelay = 0;
    for (int u = 0; u < updates; ++u) {
        delay[u] = DelayFromSine(sines[u], modAmount, base, bufferSize, weightA[u], weightB[u]);
        maxDelay = delay[u] > maxDelay ? delay[u] : maxDelay;
    }

    const int w = writeIndex;
    if (!BlockWritesContiguous(w, n, bufferSize))
        return false; // leave everything as it was for the general path
    const bool unwrapped = BlockReadsUnwrapped(w, maxDelay);
    int first[kMaxUpdates]; // where segment u's reads start, its A read of sample 0
    for (int u = 0; u < updates && !unwrapped; ++u) {
        first[u] = SegmentFirstRead(w + u * kModulationInterval - delay[u] - 1, bufferSize);
        if (first[u] < 0)
            return false;
    }
    if (!unwrapped && !WrappedReadsClearOfBlock(maxDelay, n, bufferSize))
        return false;
    modPhase = phase;
    ring.Wrote(w, n);
    float* wp = buffer + w;
    for (int i = 0; i < n; i += 4)
        Store4(wp + i, Load4(input + i));
    for (int u = 0; u < updates; ++u) {
        const float* a = unwrapped ? wp + u * kModulationInterval - delay[u] : buffer + first[u];
        const Float4 ga = Splat4(weightA[u]), gb = Splat4(weightB[u]);
        float* out = output + u * kModulationInterval;
        Store4(out, Load4(a) * ga + Load4(a - 1) * gb);
        Store4(out + 4, Load4(a + 4) * ga + Load4(a + 3) * gb);
    }
    const int last = updates - 1;
    gainA = weightA[last];
    gainB = weightB[last];
    writeIndex = w + n == bufferSize ? 0 : w + n;
    int ra = w + n - delay[last];
    if (ra < 0)
        ra += bufferSize;
    int rb = ra - 1;
    if (rb < 0)
        rb += bufferSize;
    readIndexA = ra == bufferSize ? 0 : ra;
    readIndexB = rb;
    samplesProcessed = kModulationInterval;
    // A line's reads lie far behind its writes, long out of the caches, and
    // short blocks touch each of the channel's many streams too briefly for
    // the hardware to prefetch them: ask for the next two calls' reads and
    // writes now, while the rest of the channel runs.
    if (n <= kPrefetchFrames) {
        const int ahead = 2 * n + 16;
        for (int i = 0; i < ahead; i += 16) {
            int r = ra + i;
            r = r >= bufferSize ? r - bufferSize : r;
            int x = writeIndex + i;
            x = x >= bufferSize ? x - bufferSize : x;
            __builtin_prefetch(buffer + r);
            __builtin_prefetch(buffer + x, 1);
        }
    }
    return true;
}

VELMORA_AUDIO_LOOP void ModulatedDelay::Process(const float* input, float* output, int count) noexcept
{
    if (BlockStartsOnUpdate(count, samplesProcessed) && ProcessAligned(input, output, count))
        return;
    if (count <= 0)
        return;
    ring.Wrote(writeIndex, count);

    // Locals, so the buffer stores can't force reloads of the members.
    const int bufferSize = ring.size;
    float* const buffer = ring.buffer;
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
        const int d = w - ra < 0 ? w - ra + bufferSize : w - ra;
        if (SegmentRunsUnwrapped(seg, w, ra, rb, d, bufferSize)) {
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
            if (w == bufferSize)
                w = 0;
            if (ra == bufferSize)
                ra = 0;
            if (rb == bufferSize)
                rb = 0;
        } else {
            for (int i = 0; i < seg; ++i) {
                buffer[w] = in[i];
                out[i] = buffer[ra] * ga + buffer[rb] * gb;
                w = w == bufferSize - 1 ? 0 : w + 1;
                ra = ra == bufferSize - 1 ? 0 : ra + 1;
                rb = rb == bufferSize - 1 ? 0 : rb + 1;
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
