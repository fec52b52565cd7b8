#include "modulated_allpass.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clear_samples.h"
#include "memo.h"
#include "simd.h"
#include "sine4.h"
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

void ModulatedAllpass::ClearBuffers() noexcept
{
    ring.Clear();
    growthAllowance = kGrowthAllowance;
}

void ModulatedAllpass::HoldGrowth(int from, int to, QuietAges& quiet, uint64_t frames) noexcept
{
    ring.HoldGrowth(index, from, to, modAmount, growthAllowance, quiet, frames);
}

namespace {

// What one update gives for its sine. The depth limit rewrites the setting
// itself (amount); total is positive, and both reads stay inside a buffer of
// size samples whatever the settings.
struct UpdateResult {
    float amount;
    int delayA;
    float gainA, gainB;
};

inline UpdateResult DelayForSine(float sine, float amount, int delay, int size) noexcept
{
    const float delayF = static_cast<float>(delay);
    if (amount >= delayF)
        amount = delayF - 1.0f;
    float total = amount * sine + delayF;
    if (!(total > 0.0f))
        total = 1.0f;
    const int delayA = total < static_cast<float>(size - 1) ? static_cast<int>(total) : size - 1;
    const float fraction = total - static_cast<float>(delayA);
    return {amount, delayA, 1.0f - fraction, fraction};
}

} // namespace

// One modulation update, one value at a time: the constructor's first
// update, and the reference that RunWithMod's batches (the phases, their
// sines, then ModulationResults) follow operation for operation.
void ModulatedAllpass::UpdateModulation() noexcept
{
    modPhase = NextModulationPhase(modPhase, modRate);
    const UpdateResult u = DelayForSine(sine.SinOfPhase(modPhase), modAmount, delaySamples, ring.size);
    modAmount = u.amount;
    delayA = u.delayA;
    gainA = u.gainA;
    gainB = u.gainB;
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

// count samples (a multiple of 8) of one delay and pair of weights, eight at
// a time: reads at a (and b, the sample before it, when interpolating) lie
// at least eight samples behind the writes at w, and no index wraps.
template <bool Interpolate>
__attribute__((always_inline)) inline void UniformEights(float* w, const float* a, const float* b, float gA,
                                                         float gB, float g, const float* in, float* out,
                                                         int count) noexcept
{
    const Float8 ga8 = Splat8(gA), gb8 = Splat8(gB), g8 = Splat8(g);
    for (int i = 0; i < count; i += 8) {
        const Float8 x = Interpolate ? Load8(a + i) * ga8 + Load8(b + i) * gb8 : Load8(a + i);
        const Float8 v = g8 * x + Load8(in + i);
        Store8(w + i, v);
        Store8(out + i, x - v * g8);
    }
}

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

constexpr int kSeg = kModulationInterval;

// What RunWithMod keeps in locals while it runs: the stage's modulation
// state and write position. The buffer stores can't force reloads of them.
struct StageRun {
    float* buffer;
    int size;
    float g;
    Float4 g4;
    float rate;
    int delay;
    float phase, amount;
    int dA;
    float gA, gB;
    uint64_t processed;
    int index;
};

constexpr int kMaxSegments = kMaxBlock / kSeg + 2;

// What the audio of a piece runs on: its segments, and the delay and
// weights of segment k at index k * stride (a stage planned with others
// shares rows with them).
struct PieceRun {
    int segments = 0;
    bool aligned = false; // every segment kSeg long
    bool allFull = true;
    int minDelay = 0, maxDelay = 0; // over the segments' delays
    int stride = 1;
    const int* length = nullptr; // per segment, when not aligned
    const int* delay = nullptr;
    const float* gainA = nullptr;
    const float* gainB = nullptr;
};

// The plan of one piece of at most kMaxBlock samples: its segments, and the
// delay and weights each runs on.
struct PiecePlan {
    // The common case: the piece starts on an update and is a whole number
    // of intervals, so segment k runs kSeg samples on update k. Otherwise a
    // segment runs up to the next update, the first one perhaps on the
    // previous call's.
    PieceRun run;
    int updates = 0;
    int length[kMaxSegments];
    bool startsUpdate[kMaxSegments];
    alignas(16) float sines[kMaxSegments + 3];
    alignas(16) int updDelay[kMaxSegments + 3];
    alignas(16) float updGainA[kMaxSegments + 3];
    alignas(16) float updGainB[kMaxSegments + 3];
    int segDelayStore[kMaxSegments];
    float segGainAStore[kMaxSegments];
    float segGainBStore[kMaxSegments];
};

void PlanSegments(StageRun& s, int n, PiecePlan& p) noexcept
{
    PieceRun& r = p.run;
    r.aligned = s.processed >= kSeg && n % kSeg == 0;
    r.segments = 0;
    r.length = p.length;
    p.updates = 0;
    if (r.aligned) {
        r.segments = p.updates = n / kSeg;
        s.processed = kSeg;
        return;
    }
    for (int j = 0; j < n; ++r.segments) {
        const bool update = s.processed >= kSeg;
        p.startsUpdate[r.segments] = update;
        if (update) {
            s.processed = 0;
            ++p.updates;
        }
        int seg = kSeg - static_cast<int>(s.processed);
        if (seg > n - j)
            seg = n - j;
        p.length[r.segments] = seg;
        s.processed += static_cast<uint64_t>(seg);
        j += seg;
    }
}

// The piece's updates in batches, each free of the others' latencies: the
// phases, then their sines, then delays and weights four at a time; then
// each segment's delay and weights. The depth limit rewrites amount at the
// first update and holds after.
VELMORA_AUDIO_LOOP void ComputeModulation(SineCache& sine, StageRun& s, PiecePlan& p) noexcept
{
    int updMin = s.size, updMax = 0;
    if (p.updates > 0) {
        s.phase = ModulationSines(sine, s.phase, s.rate, p.sines, p.updates);
        const float delayF = static_cast<float>(s.delay);
        if (s.amount >= delayF)
            s.amount = delayF - 1.0f;
        ModulationResults(p.sines, p.updates, s.amount, delayF, s.size, p.updDelay, p.updGainA, p.updGainB,
                          updMin, updMax);
    }

    PieceRun& r = p.run;
    r.allFull = true;
    r.stride = 1;
    if (r.aligned) {
        r.delay = p.updDelay;
        r.gainA = p.updGainA;
        r.gainB = p.updGainB;
        r.minDelay = updMin;
        r.maxDelay = updMax;
    } else {
        int d = s.dA, minDelay = s.size, maxDelay = 0;
        float a = s.gA, b = s.gB;
        for (int k = 0, u = 0; k < r.segments; ++k) {
            if (p.startsUpdate[k]) {
                d = p.updDelay[u];
                a = p.updGainA[u];
                b = p.updGainB[u];
                ++u;
            }
            p.segDelayStore[k] = d;
            p.segGainAStore[k] = a;
            p.segGainBStore[k] = b;
            r.allFull = r.allFull && p.length[k] == kSeg;
            minDelay = d < minDelay ? d : minDelay;
            maxDelay = d > maxDelay ? d : maxDelay;
        }
        r.delay = p.segDelayStore;
        r.gainA = p.segGainAStore;
        r.gainB = p.segGainBStore;
        r.minDelay = minDelay;
        r.maxDelay = maxDelay;
    }
    if (p.updates > 0) {
        s.dA = p.updDelay[p.updates - 1];
        s.gA = p.updGainA[p.updates - 1];
        s.gB = p.updGainB[p.updates - 1];
    }
}

// Full segments [first, end) from s.index, whose writes stay short of the
// buffer's end, four samples at a time if their delays allow it. Returns
// false, having done nothing, when they don't.
template <bool Interpolate>
VELMORA_AUDIO_LOOP bool RunSegmentsFast(StageRun& s, const PieceRun& p, int first, int end, const float* in,
                                        float* out) noexcept
{
    int minDelay = p.minDelay, maxDelay = p.maxDelay;
    if (first != 0 || end != p.segments) {
        minDelay = s.size;
        maxDelay = 0;
        for (int k = first; k < end; ++k) {
            const int d = p.delay[k * p.stride];
            minDelay = d < minDelay ? d : minDelay;
            maxDelay = d > maxDelay ? d : maxDelay;
        }
    }
    const int n = (end - first) * kSeg;
    if (!PieceWritesContiguous(true, minDelay, s.index, n, s.size))
        return false;
    const bool unwrapped = PieceReadsUnwrapped(maxDelay, s.index);
    int readAt[kMaxSegments];
    for (int k = first; k < end && !unwrapped; ++k) {
        readAt[k] = SegmentReadStretch(s.index + (k - first) * kSeg - p.delay[k * p.stride], s.size);
        if (readAt[k] < 0)
            return false;
    }
    for (int k = first; k < end; ++k) {
        const int at = s.index + (k - first) * kSeg;
        const int from = unwrapped ? at - p.delay[k * p.stride] : readAt[k];
        const int j = (k - first) * kSeg;
        FullSegment<Interpolate>(s.buffer + at, s.buffer + from, p.gainA[k * p.stride], p.gainB[k * p.stride],
                                 s.g4, in + j, out + j);
    }
    s.index += n;
    if (s.index == s.size)
        s.index = 0;
    return true;
}

// Segments [first, end) one by one: four at a time where a segment's reads
// and writes allow it, else sample by sample. Returns the samples run.
template <bool Interpolate>
VELMORA_AUDIO_LOOP int RunSegmentsOneByOne(StageRun& s, const PieceRun& p, int first, int end,
                                           const float* in, float* out) noexcept
{
    float* const buffer = s.buffer;
    const int bufferSize = s.size;
    const float g = s.g;
    int index = s.index;
    int done = 0;
    for (int k = first; k < end; ++k) {
        const int seg = p.aligned ? kSeg : p.length[k];
        const int d = p.delay[k * p.stride];
        int posA = index - d;
        if (posA < 0)
            posA += bufferSize;
        if (SegmentRunsBehindWrites(seg, d, index, posA, bufferSize)) {
            FullSegment<Interpolate>(buffer + index, buffer + posA, p.gainA[k * p.stride],
                                     p.gainB[k * p.stride], s.g4, in + done, out + done);
            index += kSeg;
            if (index == bufferSize)
                index = 0;
        } else {
            const float ga = p.gainA[k * p.stride], gb = p.gainB[k * p.stride];
            int posB = index - (d + 1);
            if (posB < 0)
                posB += bufferSize;
            for (int i = done; i < done + seg; ++i) {
                const float x = Interpolate ? buffer[posA] * ga + buffer[posB] * gb : buffer[posA];
                const float v = g * x + in[i];
                buffer[index] = v;
                out[i] = x - v * g;
                index = index == bufferSize - 1 ? 0 : index + 1;
                posA = posA == bufferSize - 1 ? 0 : posA + 1;
                posB = posB == bufferSize - 1 ? 0 : posB + 1;
            }
        }
        done += seg;
    }
    s.index = index;
    return done;
}

// The audio of a planned piece. Full segments go through the fast path in
// runs that stop at the buffer's end, so that a piece whose writes wrap
// (most pieces of 1024 samples on a short stage) loses it only for the one
// segment across the end.
template <bool Interpolate>
VELMORA_AUDIO_LOOP void RunPiece(StageRun& s, const PieceRun& p, const float* in, float* out) noexcept
{
    if (!p.allFull) {
        RunSegmentsOneByOne<Interpolate>(s, p, 0, p.segments, in, out);
        return;
    }
    for (int k = 0; k < p.segments;) {
        int end = k + (s.size - s.index) / kSeg;
        if (end > p.segments)
            end = p.segments;
        if (end == k)
            end = k + 1; // across the end
        const int j = k * kSeg;
        if (end == k + 1 && s.index + kSeg > s.size)
            RunSegmentsOneByOne<Interpolate>(s, p, k, end, in + j, out + j);
        else if (!RunSegmentsFast<Interpolate>(s, p, k, end, in + j, out + j))
            RunSegmentsOneByOne<Interpolate>(s, p, k, end, in + j, out + j);
        k = end;
    }
}

// One update of the locals from phase's sine, as UpdateModulation does it
// after its step.
inline void UpdateAt(SineCache& sine, StageRun& s) noexcept
{
    const UpdateResult u = DelayForSine(sine.SinOfPhase(s.phase), s.amount, s.delay, s.size);
    s.amount = u.amount;
    s.dA = u.delayA;
    s.gA = u.gainA;
    s.gB = u.gainB;
}

// RunUniform's common case, inline where a chain runs a stage itself: when
// neither index wraps over the count samples and each group of four reads
// only samples written before it, one straight run; else false, having done
// nothing.
template <bool Interpolate>
__attribute__((always_inline)) inline bool UniformUnwrapped(StageRun& s, int d, float ga, float gb,
                                                            const float* in, float* out, int count) noexcept
{
    float* const buffer = s.buffer;
    const int bufferSize = s.size;
    const int index = s.index;
    const int posA = index - d < 0 ? index - d + bufferSize : index - d;
    if (!(d >= 4 && count % 4 == 0 && index + count <= bufferSize && posA + count <= bufferSize && posA != 0))
        return false;
    const float* const a = buffer + posA;
    float* const w = buffer + index;
    // In locals: the buffer's stores would otherwise reload them.
    const Float4 ga4 = Splat4(ga), gb4 = Splat4(gb), g4 = s.g4;
    int i = 0;
    if (d >= 8) {
        i = count & ~7;
        UniformEights<Interpolate>(w, a, a - 1, ga, gb, s.g, in, out, i);
    }
    for (; i < count; i += 4) {
        const Float4 x = Interpolate ? Load4(a + i) * ga4 + Load4(a + i - 1) * gb4 : Load4(a + i);
        const Float4 v = g4 * x + Load4(in + i);
        Store4(w + i, v);
        Store4(out + i, x - v * g4);
    }
    s.index = index + count == bufferSize ? 0 : index + count;
    return true;
}

// count samples at one delay and one pair of weights, in runs that stop
// where an index wraps; eight or four at a time when the reads lie at least
// that many samples behind the writes, so none reads a sample of its own
// group.
template <bool Interpolate>
VELMORA_AUDIO_LOOP void RunUniform(StageRun& s, int d, float ga, float gb, const float* in, float* out,
                                   int count) noexcept
{
    if (UniformUnwrapped<Interpolate>(s, d, ga, gb, in, out, count))
        return;
    float* const buffer = s.buffer;
    const int bufferSize = s.size;
    const float g = s.g;
    const Float4 ga4 = Splat4(ga), gb4 = Splat4(gb);
    int index = s.index;
    int posA = index - d;
    if (posA < 0)
        posA += bufferSize;
    int posB = posA == 0 ? bufferSize - 1 : posA - 1;
    for (int j = 0; j < count;) {
        int run = count - j;
        if (run > bufferSize - index)
            run = bufferSize - index;
        if (run > bufferSize - posA)
            run = bufferSize - posA;
        if (Interpolate && run > bufferSize - posB)
            run = bufferSize - posB;
        if (d >= 8 && run >= 8) {
            run &= ~7;
            UniformEights<Interpolate>(buffer + index, buffer + posA, buffer + posB, ga, gb, g, in + j,
                                       out + j, run);
        } else if (d >= 4 && run >= 4) {
            run &= ~3;
            for (int i = 0; i < run; i += 4) {
                const Float4 x = Interpolate ? Load4(buffer + posA + i) * ga4 + Load4(buffer + posB + i) * gb4
                                             : Load4(buffer + posA + i);
                const Float4 v = s.g4 * x + Load4(in + j + i);
                Store4(buffer + index + i, v);
                Store4(out + j + i, x - v * s.g4);
            }
        } else {
            run = 1;
            const float x = Interpolate ? buffer[posA] * ga + buffer[posB] * gb : buffer[posA];
            const float v = g * x + in[j];
            buffer[index] = v;
            out[j] = x - v * g;
        }
        index += run;
        if (index == bufferSize)
            index = 0;
        posA += run;
        if (posA == bufferSize)
            posA = 0;
        posB += run;
        if (posB == bufferSize)
            posB = 0;
        j += run;
    }
    s.index = index;
}

// A phase that one step leaves where it is (a rate of 0, or one too small
// to move it) stays there for good: every update takes the same sine and
// gives the same delay and weights. The samples before the call's first
// update run on the previous ones, the rest on that update's.
template <bool Interpolate>
void RunSteady(SineCache& sine, StageRun& s, const float* in, float* out, int count) noexcept
{
    const int before = s.processed >= kSeg ? 0 : kSeg - static_cast<int>(s.processed);
    if (count <= before) {
        RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in, out, count);
        s.processed += static_cast<uint64_t>(count);
        return;
    }
    if (before > 0)
        RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in, out, before);
    UpdateAt(sine, s);
    RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in + before, out + before, count - before);
    s.processed = static_cast<uint64_t>((count - before - 1) % kSeg + 1);
}

// RunSteady for a standing stage that the chain runs itself, from the
// stage's own fields: the same samples at the same delays and the same
// update. An update that gives the delay and weights the stage already has
// (all but the first after a change) does not split the call.
// Out of line: inlined into the chain, its loop runs short of registers.
template <bool Interpolate>
VELMORA_AUDIO_LOOP __attribute__((noinline)) void RunStanding(ModulatedAllpass& stage, const float* in,
                                                              float* out, int count) noexcept
{
    StageRun s;
    s.buffer = stage.ring.buffer;
    s.size = stage.ring.size;
    s.g = stage.feedback;
    s.g4 = Splat4(s.g);
    s.index = stage.index;
    s.delay = stage.delaySamples;
    s.phase = stage.modPhase;
    s.amount = stage.modAmount;
    s.dA = stage.delayA;
    s.gA = stage.gainA;
    s.gB = stage.gainB;
    const uint64_t processed = stage.samplesProcessed;
    const int before = processed >= kSeg ? 0 : kSeg - static_cast<int>(processed);
    if (count <= before) {
        RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in, out, count);
        stage.delayB = s.dA + 1;
        stage.samplesProcessed = processed + static_cast<uint64_t>(count);
        stage.index = s.index;
        return;
    }
    const int dA = s.dA;
    const float gA = s.gA, gB = s.gB;
    UpdateAt(stage.sine, s);
    int from = 0;
    if (before > 0 && !(s.dA == dA && SameBits(s.gA, gA) && SameBits(s.gB, gB))) {
        RunUniform<Interpolate>(s, dA, gA, gB, in, out, before);
        from = before;
    }
    if (!UniformUnwrapped<Interpolate>(s, s.dA, s.gA, s.gB, in + from, out + from, count - from))
        RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in + from, out + from, count - from);
    stage.modAmount = s.amount;
    stage.delayA = s.dA;
    stage.delayB = s.dA + 1;
    stage.gainA = s.gA;
    stage.gainB = s.gB;
    stage.samplesProcessed = static_cast<uint64_t>((count - before - 1) % kSeg + 1);
    stage.index = s.index;
}

// Consecutive standing stages of a chain, the first reading in, the rest
// out in place. A stage on the update grid, at a delay of at least eight
// samples whose reads and writes don't wrap over the n samples (nearly
// every call, n a multiple of 8), runs here with its state in registers:
// the same update as UpdateAt and the samples as UniformUnwrapped's
// eight-wide loop. Any other goes through RunStanding.
VELMORA_AUDIO_LOOP __attribute__((noinline)) void
RunStandingStages(ModulatedAllpass* stages, int count, const float* in, float* out, int n) noexcept
{
    for (int j = 0; j < count; ++j, in = out) {
        ModulatedAllpass& stage = stages[j];
        stage.ring.Wrote(stage.index, n);
        if (stage.samplesProcessed >= kSeg && n % 8 == 0) {
            // SinOfPhase only fills the cache for RunStanding to read again.
            const int size = stage.ring.size;
            const UpdateResult u = DelayForSine(stage.sine.SinOfPhase(stage.modPhase), stage.modAmount,
                                                stage.delaySamples, size);
            const int dA = u.delayA;
            const int index = stage.index;
            const int posA = index - dA < 0 ? index - dA + size : index - dA;
            if (dA >= 8 && index + n <= size && posA + n <= size && posA != 0) {
                float* const w = stage.ring.buffer + index;
                const float* const a = stage.ring.buffer + posA;
                if (stage.interpolationEnabled)
                    UniformEights<true>(w, a, a - 1, u.gainA, u.gainB, stage.feedback, in, out, n);
                else
                    UniformEights<false>(w, a, a - 1, u.gainA, u.gainB, stage.feedback, in, out, n);
                stage.modAmount = u.amount;
                stage.delayA = dA;
                stage.delayB = dA + 1;
                stage.gainA = u.gainA;
                stage.gainB = u.gainB;
                stage.samplesProcessed = kSeg;
                stage.index = index + n == size ? 0 : index + n;
                continue;
            }
        }
        if (stage.interpolationEnabled)
            RunStanding<true>(stage, in, out, n);
        else
            RunStanding<false>(stage, in, out, n);
    }
}

// A short piece off the update grid, segment by segment: each segment runs
// up to the next update.
template <bool Interpolate>
void RunShort(SineCache& sine, StageRun& s, const float* in, float* out, int count) noexcept
{
    for (int j = 0; j < count;) {
        if (s.processed >= kSeg) {
            s.phase = NextModulationPhase(s.phase, s.rate);
            UpdateAt(sine, s);
            s.processed = 0;
        }
        int seg = kSeg - static_cast<int>(s.processed);
        if (seg > count - j)
            seg = count - j;
        RunUniform<Interpolate>(s, s.dA, s.gA, s.gB, in + j, out + j, seg);
        s.processed += static_cast<uint64_t>(seg);
        j += seg;
    }
}

// Pieces off the update grid below this length run segment by segment.
constexpr int kShortOffGrid = 32;

// The modulated stage over a block. The modulation of a piece is planned
// first: it depends on no audio, its sines overlap each other, and one
// check can then clear the whole piece for the fast path.
template <bool Interpolate>
VELMORA_AUDIO_LOOP void RunWithMod(ModulatedAllpass& stage, const float* input, float* output,
                                   int count) noexcept
{
    StageRun s{stage.ring.buffer, stage.ring.size,    stage.feedback, Splat4(stage.feedback),
               stage.modRate,     stage.delaySamples, stage.modPhase, stage.modAmount,
               stage.delayA,      stage.gainA,        stage.gainB,    stage.samplesProcessed,
               stage.index};
    const bool aligned = s.processed >= kSeg && count % kSeg == 0;
    if (SameBits(NextModulationPhase(s.phase, s.rate), s.phase)) {
        RunSteady<Interpolate>(stage.sine, s, input, output, count);
    } else if (!aligned && count < kShortOffGrid) {
        // Planning partial segments costs more than it saves here.
        RunShort<Interpolate>(stage.sine, s, input, output, count);
    } else {
        PiecePlan plan;
        for (int offset = 0; offset < count; offset += kMaxBlock) {
            const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
            PlanSegments(s, n, plan);
            ComputeModulation(stage.sine, s, plan);
            RunPiece<Interpolate>(s, plan.run, input + offset, output + offset);
        }
    }
    stage.modPhase = s.phase;
    stage.modAmount = s.amount;
    stage.delayA = s.dA;
    stage.delayB = s.dA + 1;
    stage.gainA = s.gA;
    stage.gainB = s.gB;
    stage.samplesProcessed = s.processed;
    stage.index = s.index;
}

// Pieces of up to kBatchUpdates intervals have their stages' modulation
// planned together, four stages to a vector: a short piece has too few
// updates of one stage to fill the lanes, and each stage planned on its own
// pays the set-up again.
constexpr int kBatchUpdates = 32;

// Four stages' delays and weights over a piece, update by update; lane l
// is the group's stage l.
struct GroupPlan {
    alignas(16) int delay[kBatchUpdates][4];
    alignas(16) float gainA[kBatchUpdates][4];
    alignas(16) float gainB[kBatchUpdates][4];
};

// A stage whose piece starts on an update and whose phase moves; the
// others keep their own paths (a standing phase runs as a fixed delay).
bool MovesAtAll(const ModulatedAllpass& stage) noexcept
{
    return !SameBits(NextModulationPhase(stage.modPhase, stage.modRate), stage.modPhase);
}

bool Moves(const ModulatedAllpass& stage) noexcept { return stage.modulationEnabled && MovesAtAll(stage); }

bool JoinsBatch(const ModulatedAllpass& stage) noexcept
{
    return stage.samplesProcessed >= kSeg && Moves(stage);
}

// The modulation of lanes stages (1..4) over updates updates, each lane
// doing what ComputeModulation does for its stage alone, and the stages'
// modulation state advanced past them. Padding lanes repeat stage 0 and
// are dropped (their delays land past the members in minDelay and maxDelay).
__attribute__((always_inline)) inline void PlanGroup(ModulatedAllpass* const* stages, int lanes, int updates,
                                                     GroupPlan& g, int* minDelay, int* maxDelay) noexcept
{
    Float4 phase, step, amount, delayF, longest;
    for (int l = 0; l < 4; ++l) {
        const ModulatedAllpass& st = *stages[l < lanes ? l : 0];
        const float df = static_cast<float>(st.delaySamples);
        phase[l] = st.modPhase;
        step[l] = st.modRate * static_cast<float>(kSeg);
        amount[l] = st.modAmount >= df ? df - 1.0f : st.modAmount;
        delayF[l] = df;
        longest[l] = static_cast<float>(st.ring.size - 1);
    }
    const Float4 zero4 = Splat4(0.0f), one4 = Splat4(1.0f);
    Int4 lo = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, hi = {0, 0, 0, 0};
    Int4 d = hi;
    Float4 fraction = zero4;
    // In three passes (phases, their sines, delays and weights), each loop
    // short enough to keep its constants in registers.
    alignas(16) float sines[kBatchUpdates][4];
    for (int u = 0; u < updates; ++u) {
        // NextModulationPhase lane by lane; its wrap is rare and taken as it is.
        Float4 p = step + phase;
        const Int4 over = p > one4;
        if (over[0] | over[1] | over[2] | over[3])
            for (int l = 0; l < 4; ++l)
                if (p[l] > 1.0f)
                    p[l] = static_cast<float>(std::fmod(static_cast<double>(p[l]), 1.0));
        phase = p;
        Store4(sines[u], p);
    }
    for (int u = 0; u < updates; ++u)
        Store4(sines[u], SinOfPhases4(Load4(sines[u])));
    for (int u = 0; u < updates; ++u) {
        Float4 total = amount * Load4(sines[u]) + delayF;
        total = total > zero4 ? total : one4;
        const Float4 bounded = total < longest ? total : longest;
        d = __builtin_convertvector(bounded, Int4);
        fraction = total - __builtin_convertvector(d, Float4);
        std::memcpy(g.delay[u], &d, sizeof(d));
        Store4(g.gainA[u], one4 - fraction);
        Store4(g.gainB[u], fraction);
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
    }
    for (int l = 0; l < lanes; ++l) {
        ModulatedAllpass& st = *stages[l];
        st.modPhase = phase[l];
        st.modAmount = amount[l];
        st.delayA = d[l];
        st.delayB = d[l] + 1;
        st.gainA = 1.0f - fraction[l];
        st.gainB = fraction[l];
        st.samplesProcessed = kSeg;
    }
    // Whole vectors: the callers' arrays have room for four lanes.
    std::memcpy(minDelay, &lo, sizeof(lo));
    std::memcpy(maxDelay, &hi, sizeof(hi));
}

// The segments of a planned piece written from w, each read from its delay
// behind r (w, or w shifted by the buffer's size for reads across its start).
template <bool Interpolate>
__attribute__((always_inline)) inline void PlannedSegments(float* w, const float* r, const GroupPlan& g,
                                                           int lane, int updates, Float4 g4, const float* in,
                                                           float* out) noexcept
{
    for (int k = 0; k < updates; ++k) {
        const int j = k * kSeg;
        FullSegment<Interpolate>(w + j, r + j - g.delay[k][lane], g.gainA[k][lane], g.gainB[k][lane], g4,
                                 in + j, out + j);
    }
}

// A planned stage's piece: lane of group g, updates whole intervals, its
// delays from minDelay to maxDelay.
template <bool Interpolate>
__attribute__((always_inline)) inline void RunPlanned(ModulatedAllpass& stage, const GroupPlan& g, int lane,
                                                      int updates, int minDelay, int maxDelay,
                                                      const float* in, float* out) noexcept
{
    // What RunPiece does for a piece whose writes stay short of the buffer's
    // end (nearly every short piece), without its per-segment checks, when
    // all its reads lie behind the writes or all before the buffer's start
    // (each segment's stretch then wholly at the end of the buffer).
    const int n = updates * kSeg;
    const int index = stage.index, size = stage.ring.size;
    const bool behind = index - maxDelay >= 1, beforeStart = index + n - minDelay <= 0;
    if (minDelay >= kSeg && index + n <= size && (behind || beforeStart)) {
        float* const w = stage.ring.buffer + index;
        const Float4 g4 = Splat4(stage.feedback);
        if (behind)
            PlannedSegments<Interpolate>(w, w, g, lane, updates, g4, in, out);
        else
            PlannedSegments<Interpolate>(w, w + size, g, lane, updates, g4, in, out);
        stage.index = index + n == size ? 0 : index + n;
        return;
    }
    PieceRun r;
    r.segments = updates;
    r.aligned = true;
    r.allFull = true;
    r.minDelay = minDelay;
    r.maxDelay = maxDelay;
    r.stride = 4;
    r.delay = &g.delay[0][lane];
    r.gainA = &g.gainA[0][lane];
    r.gainB = &g.gainB[0][lane];
    StageRun s{};
    s.buffer = stage.ring.buffer;
    s.size = stage.ring.size;
    s.g = stage.feedback;
    s.g4 = Splat4(stage.feedback);
    s.index = stage.index;
    RunPiece<Interpolate>(s, r, in, out);
    stage.index = s.index;
}

} // namespace

VELMORA_AUDIO_LOOP void ModulatedAllpass::ProcessChain(ModulatedAllpass* stages, int count,
                                                       const float* input, float* output, int n) noexcept
{
    if (n <= 0)
        return;
    // All standing (every stage from Size 2 up): nothing to plan.
    if (n >= kSeg) {
        int standing = 0;
        while (standing < count && stages[standing].modulationEnabled && !MovesAtAll(stages[standing]))
            ++standing;
        if (standing == count) {
            RunStandingStages(stages, count, input, output, n);
            return;
        }
    }
    // A piece off the update grid with a moving stage goes as three: up to
    // the first stage's next update, whole intervals, the rest. The middle
    // one is then planned like any aligned piece, and the short ends cost
    // less run segment by segment than planned.
    const uint64_t processed = stages[0].samplesProcessed;
    const int head = processed >= kSeg ? 0 : kSeg - static_cast<int>(processed);
    bool offGridMoving = false;
    for (int i = 0; i < count && n >= 2 * kSeg && (head != 0 || n % kSeg != 0); ++i)
        offGridMoving = offGridMoving || Moves(stages[i]);
    if (offGridMoving) {
        const int whole = (n - head) / kSeg * kSeg;
        const int tail = n - head - whole;
        if (head > 0)
            ProcessChain(stages, count, input, output, head);
        ProcessChain(stages, count, input + head, output + head, whole);
        if (tail > 0)
            ProcessChain(stages, count, input + head + whole, output + head + whole, tail);
        return;
    }
    // Longer pieces with a moving stage go through in chunks that are
    // planned together: cheaper than each stage planning the whole piece,
    // and the chunk stays in the first-level cache from stage to stage.
    // Stages that stand still run long pieces best in one go.
    constexpr int kChunk = kBatchUpdates * kSeg;
    bool moving = false;
    for (int i = 0; i < count && n > kChunk; ++i)
        moving = moving || JoinsBatch(stages[i]);
    if (moving) {
        for (int offset = 0; offset < n; offset += kChunk)
            ProcessChain(stages, count, input + offset, output + offset,
                         n - offset < kChunk ? n - offset : kChunk);
        return;
    }
    ModulatedAllpass* planned[kDiffuserStages];
    int members = 0;
    if (n % kSeg == 0 && n <= kBatchUpdates * kSeg)
        for (int i = 0; i < count && members < kDiffuserStages; ++i)
            if (JoinsBatch(stages[i]))
                planned[members++] = &stages[i];
    const int updates = n / kSeg;
    GroupPlan groups[(kDiffuserStages + 3) / 4];
    int minDelay[(kDiffuserStages + 3) / 4 * 4], maxDelay[(kDiffuserStages + 3) / 4 * 4];
    for (int m = 0; m < members; m += 4)
        PlanGroup(planned + m, members - m < 4 ? members - m : 4, updates, groups[m / 4], minDelay + m,
                  maxDelay + m);

    for (int i = 0, m = 0; i < count; ++i) {
        ModulatedAllpass& stage = stages[i];
        const float* in = i == 0 ? input : output;
        if (m < members && planned[m] == &stage) {
            stage.ring.Wrote(stage.index, n);
            const GroupPlan& g = groups[m / 4];
            if (stage.interpolationEnabled)
                RunPlanned<true>(stage, g, m % 4, updates, minDelay[m], maxDelay[m], in, output);
            else
                RunPlanned<false>(stage, g, m % 4, updates, minDelay[m], maxDelay[m], in, output);
            ++m;
        } else if (stage.modulationEnabled && n >= kSeg && !MovesAtAll(stage)) {
            int last = i + 1;
            while (last < count && stages[last].modulationEnabled && !MovesAtAll(stages[last]))
                ++last;
            RunStandingStages(stages + i, last - i, in, output, n);
            i = last - 1;
        } else if (stage.modulationEnabled) {
            stage.ProcessWithMod(in, output, n);
        } else {
            stage.ProcessFixedDelay(in, output, n);
        }
    }
}

VELMORA_AUDIO_LOOP void ModulatedAllpass::ProcessShort(const float* input, float* output, int count) noexcept
{
    // Locals, so that the buffer's stores don't force reloads; reread after
    // each update.
    float* const buffer = ring.buffer;
    const int bufferSize = ring.size;
    const float g = feedback;
    int d = delayA;
    float ga = gainA, gb = gainB;
    int at = index;
    for (int i = 0; i < count; ++i) {
        if (samplesProcessed >= kModulationInterval) {
            UpdateModulation();
            d = delayA;
            ga = gainA;
            gb = gainB;
        }
        int posA = at - d;
        if (posA < 0)
            posA += bufferSize;
        const int posB = posA == 0 ? bufferSize - 1 : posA - 1;
        const float x = interpolationEnabled ? buffer[posA] * ga + buffer[posB] * gb : buffer[posA];
        const float v = g * x + input[i];
        buffer[at] = v;
        output[i] = x - v * g;
        at = at == bufferSize - 1 ? 0 : at + 1;
        ++samplesProcessed;
    }
    index = at;
}

void ModulatedAllpass::ProcessWithMod(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    ring.Wrote(index, count);
    if (count < kModulationInterval) {
        ProcessShort(input, output, count);
        return;
    }
    if (interpolationEnabled)
        RunWithMod<true>(*this, input, output, count);
    else
        RunWithMod<false>(*this, input, output, count);
}

VELMORA_AUDIO_LOOP void ModulatedAllpass::ProcessFixedDelay(const float* input, float* output,
                                                            int count) noexcept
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
