// Where the blocks' sample buffers live, and how little of them a clear has
// to touch. A channel hands every block a slice of one zeroed arena, laid
// out for its sample rate (channel_layout.h); a block built on its own owns
// storage for the largest size. Storage starts out zero, so a buffer only
// needs clearing where it was written since its last clear.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "clear_samples.h"
#include "phase_source.h"

namespace Velmora {

// Consecutive slices of a zeroed arena, in the order the blocks are built,
// and the blocks' initial phases in the same order.
class SampleCursor {
public:
    explicit SampleCursor(float* base, PhaseSource* source = nullptr) noexcept : next(base), phases(source) {}
    float* Take(int count) noexcept
    {
        float* slice = next;
        next += count;
        return slice;
    }
    int DrawPhase() noexcept { return phases ? phases->Next() : std::rand(); }

private:
    float* next;
    PhaseSource* phases;
};

// The stretch of a circular buffer that may hold nonzero samples: the union
// of the writes since the last clear, widened to the whole buffer once a
// write wraps (by then all of it has been written anyway).
struct WrittenExtent {
    int begin = INT_MAX;
    int end = 0;

    void Add(int start, int count, int size) noexcept
    {
        if (count <= 0)
            return;
        const int stop = start + count;
        if (stop > size) {
            begin = 0;
            end = size;
            return;
        }
        begin = start < begin ? start : begin;
        end = stop > end ? stop : end;
    }
    void All(int size) noexcept
    {
        begin = 0;
        end = size;
    }
    void Scale(float* samples, float factor) const noexcept
    {
        for (int i = begin; i < end; ++i)
            samples[i] *= factor;
    }
    void Clear(float* samples) noexcept
    {
        if (end > begin)
            ClearSamples(samples + begin, static_cast<size_t>(end - begin));
        begin = INT_MAX;
        end = 0;
    }
};

// Spans of a circular buffer's ages (1: the last sample written) known to
// hold +0.0 alone, what HoldGrowth silenced or found silent, so that a delay
// toggled every run visits again only what aged into its band since. Writes
// age the spans, and retire them as they reach them.
class QuietAges {
public:
    // The spans as they stand with the next write at `next` of `size`,
    // once the owner has run `frames` frames in all: it writes no more than
    // that, so a run shorter than the buffer moved `next` by just the
    // samples written; after a longer one the spans are let go.
    void Age(int next, uint64_t frames, int size) noexcept;
    // Ages youngest..eldest hold +0.0 alone; when the spans are full the
    // shortest one is forgotten.
    void Add(int youngest, int eldest) noexcept;
    // visit(age) for ages lo..hi, in order, those in a span left out.
    template <class Visit>
    void EachOther(int lo, int hi, Visit&& visit) const noexcept
    {
        int a = lo;
        for (int k = 0; k < count && a <= hi; ++k) {
            const Span& q = spans[k];
            if (q.eldest < a)
                continue;
            const int below = q.youngest - 1 < hi ? q.youngest - 1 : hi;
            for (; a <= below; ++a)
                visit(a);
            a = q.eldest + 1 > a ? q.eldest + 1 : a;
        }
        for (; a <= hi; ++a)
            visit(a);
    }

private:
    struct Span {
        int youngest, eldest;
    };
    static constexpr int kSpans = 4;
    Span spans[kSpans]; // count of them, youngest first, apart
    int count = 0;
    int agedNext = 0;        // the next write as the spans stand
    uint64_t agedFrames = 0; // the owner's frames then
};

// A block's circular buffer: its samples, how many, and what was written
// since the last clear. Built on its own it owns zeroed samples; in a channel
// it is the next slice of the arena.
class CircularStorage {
public:
    explicit CircularStorage(int samples) noexcept
        : buffer(new float[samples]()), size(samples), owned(buffer)
    {}
    CircularStorage(SampleCursor& storage, int samples) noexcept
        : buffer(storage.Take(samples)), size(samples)
    {}
    CircularStorage(const CircularStorage&) = delete;
    CircularStorage& operator=(const CircularStorage&) = delete;

    // count samples written from start on, wrapping at the end.
    void Wrote(int start, int count) noexcept { written.Add(start, count, size); }
    void Clear() noexcept { written.Clear(buffer); }
    void Scale(float factor) noexcept { written.Scale(buffer, factor); }
    // After a delay read behind `next` (the next write) with up to `depth`
    // samples of modulation grew from `from` to `to`: what it reads again
    // may add at most `allowance` (an energy factor, spent as it goes) to
    // the samples it held; the rest is scaled down or silenced.
    // `quiet` is the owner's record of silent ages for this buffer, `frames`
    // a count the owner keeps of frames run, never fewer than the samples
    // written here.
    void HoldGrowth(int next, int from, int to, float depth, double& allowance, QuietAges& quiet,
                    uint64_t frames) noexcept;

    float* buffer; // size samples
    int size;
    WrittenExtent written; // what Clear has to zero

private:
    std::unique_ptr<float[]> owned; // buffer, when built on its own
};

} // namespace Velmora
