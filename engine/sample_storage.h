// Where the blocks' sample buffers live, and how little of them a clear has
// to touch. A channel hands every block a slice of one zeroed arena, laid
// out for its sample rate (channel_layout.h); a block built on its own owns
// storage for the largest size. Storage starts out zero, so a buffer only
// needs clearing where it was written since its last clear.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>

#include "clear_samples.h"
#include "phase_source.h"

namespace Velmora {

// Consecutive slices of a zeroed arena, in the order the blocks are built,
// and the blocks' initial phases in the same order.
class SampleCursor {
public:
    explicit SampleCursor(float* base, PhaseSource* phases = nullptr) noexcept : next(base), phases(phases) {}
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
    void Clear(float* samples) noexcept
    {
        if (end > begin)
            ClearSamples(samples + begin, static_cast<size_t>(end - begin));
        begin = INT_MAX;
        end = 0;
    }
};

} // namespace Velmora
