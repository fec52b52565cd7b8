// Where the blocks' sample buffers live, and how little of them a clear has
// to touch. A channel hands every block a slice of one zeroed arena, laid
// out for its sample rate (channel_layout.h); a block built on its own owns
// storage for the largest size. Storage starts out zero, so a buffer only
// needs clearing where it was written since its last clear.
#pragma once

#include <climits>
#include <cstddef>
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
    void HoldGrowth(int next, int from, int to, float depth, double& allowance) noexcept;

    float* buffer; // size samples
    int size;
    WrittenExtent written; // what Clear has to zero

private:
    std::unique_ptr<float[]> owned; // buffer, when built on its own
};

} // namespace Velmora
