#include "modulated_allpass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clear_samples.h"
#include "simd.h"
#include "truncate.h"

namespace Velmora {

ModulatedAllpass::ModulatedAllpass() noexcept : ring(kSize) { Init(std::rand()); }

ModulatedAllpass::ModulatedAllpass(SampleCursor& storage, int samples) noexcept : ring(storage, samples)
{
    Init(storage.DrawPhase());
}

void ModulatedAllpass::Init(int draw) noexcept
{
    index = ring.size - 1;
    samplesProcessed = 0;
    // Formed in double in this order; the modulated delay forms its phase
    // differently, and both orders are kept as they are.
    const double r = static_cast<double>(draw);
    modPhase = static_cast<float>(0.01 + (r * 0.98) * kRandUnit);
    delaySamples = 100;
    feedback = 0.5f;
    modAmount = 0.0f;
    modRate = 0.0f;
    interpolationEnabled = true;
    modulationEnabled = true;
    UpdateModulation();
}

void ModulatedAllpass::ClearBuffers() noexcept { ring.Clear(); }

// One modulation update, one value at a time: the constructor's first
// update, and the reference that RunWithMod's batches (the phases, their
// sines, then ModulationResults) follow operation for operation.
void ModulatedAllpass::UpdateModulation() noexcept
{
    modPhase = NextModulationPhase(modPhase, modRate);
    const float s = sine.SinOfPhase(modPhase);
    // The depth limit rewrites the setting itself.
    if (modAmount >= static_cast<float>(delaySamples))
        modAmount = static_cast<float>(delaySamples) - 1.0f;
    float total = modAmount * s + static_cast<float>(delaySamples);
    if (!(total > 0.0f))
        total = 1.0f;
    // total is positive here; keep both reads inside the buffer whatever
    // the settings.
    const int size = ring.size;
    delayA = total < static_cast<float>(size - 1) ? static_cast<int>(total) : size - 1;
    const float fraction = total - static_cast<float>(delayA);
    gainA = 1.0f - fraction;
    gainB = fraction;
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

typedef int Int4 __attribute__((vector_size(16)));

// The tests that let audio go four samples at a time. Writing a segment
// before reading it gives the samples of write-then-read per sample as long
// as every read lies before the segment's first write (a delay of at least
// one interval) and no index wraps inside the segment; the interpolating
// read also takes the sample one behind, hence the margin of 1 at the start.

// A whole planned piece, with the delays of its segments from minDelay up:
// all segments full and the writes short of the buffer's end.
inline bool PieceWritesContiguous(bool allSegmentsFull, int minDelay, int index, int n, int size) noexcept
{
    return allSegmentsFull && minDelay >= kModulationInterval && index + n <= size;
}

// ... and every read of the piece unwrapped, up to maxDelay behind.
inline bool PieceReadsUnwrapped(int maxDelay, int index) noexcept { return index - maxDelay >= 1; }

// Otherwise the piece still goes four at a time when each segment reads one
// stretch, wholly behind the write position or wholly across the buffer's
// start: a stretch across the start holds slots that only later segments of
// the piece write, so it reads what the per-sample order reads. Gives the
// stretch's start, or -1 for a segment whose reads straddle the start.
inline int SegmentReadStretch(int at, int size) noexcept
{
    if (at - 1 >= 0)
        return at;
    if (at + kModulationInterval - 1 < 0)
        return at + size;
    return -1;
}

// One segment of seg samples at delay d, writing from index and reading
// from posA (posA - 1 for the interpolation).
inline bool SegmentRunsBehindWrites(int seg, int d, int index, int posA, int size) noexcept
{
    return seg == kModulationInterval && d >= kModulationInterval && d <= size - 2 * kModulationInterval
           && index <= size - kModulationInterval && posA >= 1 && posA <= size - kModulationInterval;
}

// Delay and weights of a batch of updates from their sines, four at a time;
// each lane does what UpdateModulation does after its sine. Arrays hold a
// multiple of four; lanes past count read zeros. Also gives the least and
// the greatest of the count delays, which decide the piece's path.
void ModulationResults(const float* sines, int count, float amount, float delayF, int size, int* delayA,
                       float* gainA, float* gainB, int& minDelay, int& maxDelay) noexcept
{
    const float longest = static_cast<float>(size - 1);
    const Float4 amount4 = Splat4(amount), delay4 = Splat4(delayF), one4 = Splat4(1.0f);
    const Float4 zero4 = Splat4(0.0f), max4 = Splat4(longest);
    const Int4 lanes = {0, 1, 2, 3};
    Int4 lo = {size, size, size, size}, hi = {0, 0, 0, 0};
    for (int u = 0; u < count; u += 4) {
        Float4 total = amount4 * Load4(sines + u) + delay4;
        total = total > zero4 ? total : one4;
        const Float4 bounded = total < max4 ? total : max4;
        const Int4 d = __builtin_convertvector(bounded, Int4);
        const Float4 fraction = total - __builtin_convertvector(d, Float4);
        std::memcpy(delayA + u, &d, sizeof(d));
        Store4(gainA + u, one4 - fraction);
        Store4(gainB + u, fraction);
        const Int4 used = lanes + u < count;
        lo = (d < lo) & used ? d : lo;
        hi = (d > hi) & used ? d : hi;
    }
    const int lo01 = lo[0] < lo[1] ? lo[0] : lo[1], lo23 = lo[2] < lo[3] ? lo[2] : lo[3];
    const int hi01 = hi[0] > hi[1] ? hi[0] : hi[1], hi23 = hi[2] > hi[3] ? hi[2] : hi[3];
    minDelay = lo01 < lo23 ? lo01 : lo23;
    maxDelay = hi01 > hi23 ? hi01 : hi23;
}

constexpr int kMaxSegments = kMaxBlock / kModulationInterval + 2;

// One piece of a block (at most kMaxBlock samples): its segments, the
// modulation updates it runs, and the delay and weights of each segment.
// The tables go to ModulationResults; the rest, apart, stays in registers.
struct PieceTables {
    alignas(16) float sines[kMaxSegments + 3];
    alignas(16) int updDelay[kMaxSegments + 3];
    alignas(16) float updGainA[kMaxSegments + 3];
    alignas(16) float updGainB[kMaxSegments + 3];
    int segLength[kMaxSegments];
    int segDelayStore[kMaxSegments];
    float segGainAStore[kMaxSegments];
    float segGainBStore[kMaxSegments];
    bool segUpdates[kMaxSegments];
};
struct PiecePlan {
    PieceTables& t;
    const int* segDelay;
    const float* segGainA;
    const float* segGainB;
    int segments;
    int updates;
    int updMin, updMax;     // over the updates' delays
    int minDelay, maxDelay; // over the segments'
    bool aligned;
    bool allFull;
};

// The common case: the piece starts on an update and is a whole number of
// intervals, so segment k runs on update k. Otherwise a segment runs up to
// the next update, the first one perhaps on the previous call's.
__attribute__((always_inline)) inline void PlanSegments(PiecePlan& p, int n, int bufferSize,
                                                        uint64_t& processed) noexcept
{
    p.segments = 0;
    p.aligned = processed >= kModulationInterval && n % kModulationInterval == 0;
    p.updates = 0;
    p.updMin = bufferSize;
    p.updMax = 0;
    if (p.aligned) {
        p.segments = p.updates = n / kModulationInterval;
        processed = kModulationInterval;
    } else {
        for (int j = 0; j < n; ++p.segments) {
            p.t.segUpdates[p.segments] = processed >= kModulationInterval;
            if (p.t.segUpdates[p.segments]) {
                processed = 0;
                ++p.updates;
            }
            int seg = kModulationInterval - static_cast<int>(processed);
            if (seg > n - j)
                seg = n - j;
            p.t.segLength[p.segments] = seg;
            processed += static_cast<uint64_t>(seg);
            j += seg;
        }
    }
}

// The updates in batches, each free of the others' latencies: the phases,
// then their sines, then delays and weights four at a time. The depth limit
// rewrites amount at the first update and holds after.
__attribute__((always_inline)) inline void ComputeModulation(PiecePlan& p, ModulatedAllpass& stage,
                                                             float& phase, float& amount, float rate,
                                                             int delay, int bufferSize) noexcept
{
    if (p.updates <= 0)
        return;
    // Four sines go to memory as one store, which the batch's load of the
    // same four can take straight from the store; four single stores would
    // hold that load until they reached the cache. The lanes past the last
    // update compute on zeros.
    auto next = [&] {
        phase = NextModulationPhase(phase, rate);
        return stage.sine.SinOfPhase(phase);
    };
    for (int u = 0; u < p.updates; u += 4) {
        const float s0 = next();
        const float s1 = u + 1 < p.updates ? next() : 0.0f;
        const float s2 = u + 2 < p.updates ? next() : 0.0f;
        const float s3 = u + 3 < p.updates ? next() : 0.0f;
        Store4(p.t.sines + u, Float4{s0, s1, s2, s3});
    }
    const float delayF = static_cast<float>(delay);
    if (amount >= delayF)
        amount = delayF - 1.0f;
    int lo = bufferSize, hi = 0;
    ModulationResults(p.t.sines, p.updates, amount, delayF, bufferSize, p.t.updDelay, p.t.updGainA,
                      p.t.updGainB, lo, hi);
    p.updMin = lo;
    p.updMax = hi;
}

// Each segment's delay and weights: its update's, or the modulation it
// started with (dA, gA, gB) until the piece's first update.
__attribute__((always_inline)) inline void AssignModulation(PiecePlan& p, int bufferSize, int dA, float gA,
                                                            float gB) noexcept
{
    p.minDelay = bufferSize;
    p.maxDelay = 0;
    p.allFull = true;
    if (p.aligned) {
        // Segment k runs on update k.
        p.segDelay = p.t.updDelay;
        p.segGainA = p.t.updGainA;
        p.segGainB = p.t.updGainB;
        p.minDelay = p.updMin;
        p.maxDelay = p.updMax;
    } else {
        int d = dA;
        float a = gA, b = gB;
        for (int k = 0, u = 0; k < p.segments; ++k) {
            if (p.t.segUpdates[k]) {
                d = p.t.updDelay[u];
                a = p.t.updGainA[u];
                b = p.t.updGainB[u];
                ++u;
            }
            p.t.segDelayStore[k] = d;
            p.t.segGainAStore[k] = a;
            p.t.segGainBStore[k] = b;
            p.allFull = p.allFull && p.t.segLength[k] == kModulationInterval;
            p.minDelay = d < p.minDelay ? d : p.minDelay;
            p.maxDelay = d > p.maxDelay ? d : p.maxDelay;
        }
        p.segDelay = p.t.segDelayStore;
        p.segGainA = p.t.segGainAStore;
        p.segGainB = p.t.segGainBStore;
    }
}

// The whole piece four at a time, when its checks allow; false, having
// written nothing, when they don't.
template <bool Interpolate>
__attribute__((always_inline)) inline bool RunPieceFast(const PiecePlan& p, float* buffer, int bufferSize,
                                                        int& index, int n, Float4 g4, const float* in,
                                                        float* out) noexcept
{
    bool fast = PieceWritesContiguous(p.allFull, p.minDelay, index, n, bufferSize);
    const bool unwrapped = fast && PieceReadsUnwrapped(p.maxDelay, index);
    int readAt[kMaxSegments];
    for (int k = 0; k < p.segments && fast && !unwrapped; ++k) {
        readAt[k] = SegmentReadStretch(index + k * kModulationInterval - p.segDelay[k], bufferSize);
        fast = readAt[k] >= 0;
    }
    if (!fast)
        return false;
    for (int k = 0; k < p.segments; ++k) {
        const int at = index + k * kModulationInterval;
        const int from = unwrapped ? at - p.segDelay[k] : readAt[k];
        FullSegment<Interpolate>(buffer + at, buffer + from, p.segGainA[k], p.segGainB[k], g4,
                                 in + k * kModulationInterval, out + k * kModulationInterval);
    }
    index += n;
    if (index == bufferSize)
        index = 0;
    return true;
}

// Segment by segment: four at a time where the segment allows, else sample
// by sample.
template <bool Interpolate>
__attribute__((always_inline)) inline void RunSegments(const PiecePlan& p, float* buffer, int bufferSize,
                                                       int& index, float g, Float4 g4, const float* in,
                                                       float* out) noexcept
{
    for (int k = 0; k < p.segments; ++k) {
        const int seg = p.aligned ? kModulationInterval : p.t.segLength[k];
        const int d = p.segDelay[k];
        int posA = index - d;
        if (posA < 0)
            posA += bufferSize;
        if (SegmentRunsBehindWrites(seg, d, index, posA, bufferSize)) {
            FullSegment<Interpolate>(buffer + index, buffer + posA, p.segGainA[k], p.segGainB[k], g4, in,
                                     out);
            index += kModulationInterval;
            if (index == bufferSize)
                index = 0;
        } else {
            const float ga = p.segGainA[k], gb = p.segGainB[k];
            int posB = index - (d + 1);
            if (posB < 0)
                posB += bufferSize;
            for (int i = 0; i < seg; ++i) {
                const float x = Interpolate ? buffer[posA] * ga + buffer[posB] * gb : buffer[posA];
                const float v = g * x + in[i];
                buffer[index] = v;
                out[i] = x - v * g;
                index = index == bufferSize - 1 ? 0 : index + 1;
                posA = posA == bufferSize - 1 ? 0 : posA + 1;
                posB = posB == bufferSize - 1 ? 0 : posB + 1;
            }
        }
        in += seg;
        out += seg;
    }
}

// The modulated stage over a block, on locals: the buffer stores can't force
// reloads of the members, and the interpolation choice is made once. The
// modulation of a piece is planned first: it depends on no audio, its sines
// overlap each other, and one check can then clear the whole piece for the
// fast path.
template <bool Interpolate>
void RunWithMod(ModulatedAllpass& stage, const float* input, float* output, int count) noexcept
{
    const int bufferSize = stage.ring.size;
    float* const buffer = stage.ring.buffer;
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
        PieceTables tables;
        PiecePlan plan{tables, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, false, false};
        PlanSegments(plan, n, bufferSize, processed);
        ComputeModulation(plan, stage, phase, amount, rate, delay, bufferSize);
        AssignModulation(plan, bufferSize, dA, gA, gB);
        if (plan.updates > 0) {
            dA = plan.t.updDelay[plan.updates - 1];
            gA = plan.t.updGainA[plan.updates - 1];
            gB = plan.t.updGainB[plan.updates - 1];
        }
        const float* in = input + offset;
        float* out = output + offset;
        if (!RunPieceFast<Interpolate>(plan, buffer, bufferSize, index, n, g4, in, out))
            RunSegments<Interpolate>(plan, buffer, bufferSize, index, g, g4, in, out);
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
    ring.Wrote(index, count);
    if (interpolationEnabled)
        RunWithMod<true>(*this, input, output, count);
    else
        RunWithMod<false>(*this, input, output, count);
}

void ModulatedAllpass::ProcessFixedDelay(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    ring.Wrote(index, count);
    const int bufferSize = ring.size;
    float* const buffer = ring.buffer;
    int delay = delaySamples;
    if (delay < 0)
        delay = 0;
    if (delay > bufferSize)
        delay = bufferSize;
    int pos = index - delay;
    if (pos < 0)
        pos += bufferSize;
    const float g = feedback;
    const Float4 g4 = Splat4(g);
    int j = 0;
    while (j < count) {
        // Runs in which neither index wraps and no read reaches a sample
        // written in the same run go four at a time.
        int run = count - j;
        if (run > bufferSize - index)
            run = bufferSize - index;
        if (run > bufferSize - pos)
            run = bufferSize - pos;
        if (delay < bufferSize && run > delay)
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
            if (index == bufferSize)
                index = 0;
            pos += run;
            if (pos == bufferSize)
                pos = 0;
        } else {
            run = 1;
            const float d = buffer[pos];
            const float v = g * d + input[j];
            buffer[index] = v;
            output[j] = d - v * g;
            index = index == bufferSize - 1 ? 0 : index + 1;
            pos = pos == bufferSize - 1 ? 0 : pos + 1;
        }
        j += run;
    }
    samplesProcessed += static_cast<uint64_t>(count);
}

} // namespace Velmora
