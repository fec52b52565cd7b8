#include "sample_storage.h"

#include <cmath>
#include <cstring>

namespace Velmora {

// A delay that grows reads again samples its block had already let go, and
// inside a feedback loop a delay moved back and forth every run (Size,
// Density or Studio's Variation toggled) re-read them run after run until
// the tail stood at tens of times the input's level. What a growth brings
// back is weighed against the state the block holds: within the allowance
// it stays (so a session's first moves sound as they always have), beyond
// it it is scaled to fit, and once the allowance is spent it is silenced.
void CircularStorage::HoldGrowth(int next, int from, int to, float depth, double& allowance, QuietAges& quiet,
                                 uint64_t frames) noexcept
{
    if (written.end <= written.begin)
        return; // nothing written since the last clear
    // Ages (1: the last sample written) within the buffer, whatever the
    // settings, NaN included.
    const int oldest = size - 1;
    const int reach = depth > 0.0f
                          ? (depth < static_cast<float>(oldest) ? static_cast<int>(std::ceil(depth)) : oldest)
                          : 0;
    auto age = [oldest, reach](int delay) {
        const long a = static_cast<long>(delay) + reach + 1;
        return static_cast<int>(a < 0 ? 0 : (a > oldest ? oldest : a));
    };
    const int held = age(from), last = age(to);
    auto at = [this, next](int a) -> float& {
        int pos = next - a;
        if (pos < 0)
            pos += size;
        return buffer[pos];
    };
    quiet.Age(next, frames, size);
    // Samples known to be +0.0 add nothing to a sum, and zeroing or scaling
    // leaves them as they are: only the others are visited.
    if (allowance <= 1.0) {
        quiet.EachOther(held + 1, last, [&at](int a) { at(a) = 0.0f; });
        quiet.Add(held + 1, last);
        return;
    }
    double band = 0.0;
    uint32_t bits = 0;
    quiet.EachOther(held + 1, last, [&](int a) {
        const float x = at(a);
        band += static_cast<double>(x) * static_cast<double>(x);
        uint32_t u;
        std::memcpy(&u, &x, sizeof(u));
        bits |= u;
    });
    if (band == 0.0) {
        if (bits == 0)
            quiet.Add(held + 1, last);
        return;
    }
    // Weighed against as many samples just inside the old delay: never
    // more than the whole state holds, so the allowance is spent no slower,
    // and the cost is the growth's, not the delay's.
    const int inside = held - (last - held) > 0 ? held - (last - held) : 0;
    double state = 0.0;
    quiet.EachOther(inside + 1, held,
                    [&](int a) { state += static_cast<double>(at(a)) * static_cast<double>(at(a)); });
    const double q = 1.0 + (state > 0.0 ? band / state : 1e30);
    if (q <= allowance) {
        allowance /= q;
        return;
    }
    const float scale = static_cast<float>(std::sqrt((allowance - 1.0) * state / band));
    allowance = 1.0;
    quiet.EachOther(held + 1, last, [&](int a) { at(a) *= scale; });
}

void QuietAges::Age(int next, uint64_t frames, int size) noexcept
{
    const uint64_t run = frames - agedFrames;
    const int moved = next - agedNext;
    agedFrames = frames;
    agedNext = next;
    if (run >= static_cast<uint64_t>(size) || next < 0 || next >= size) {
        count = 0;
        return;
    }
    const uint64_t since = static_cast<uint64_t>(moved < 0 ? moved + size : moved);
    if (since == 0)
        return;
    const int oldest = size - 1;
    int kept = 0;
    for (int k = 0; k < count; ++k) {
        const uint64_t youngest = static_cast<uint64_t>(spans[k].youngest) + since;
        if (youngest > static_cast<uint64_t>(oldest))
            break; // and so are all older spans
        const uint64_t eldest = static_cast<uint64_t>(spans[k].eldest) + since;
        spans[kept++] = {static_cast<int>(youngest),
                         eldest < static_cast<uint64_t>(oldest) ? static_cast<int>(eldest) : oldest};
    }
    count = kept;
}

void QuietAges::Add(int youngest, int eldest) noexcept
{
    if (youngest > eldest)
        return;
    // Merge every span that overlaps or touches the new one.
    Span merged{youngest, eldest};
    Span kept[kSpans + 1];
    int n = 0;
    bool placed = false;
    for (int k = 0; k < count; ++k) {
        const Span& q = spans[k];
        if (q.eldest + 1 < merged.youngest) {
            kept[n++] = q;
        } else if (q.youngest > merged.eldest + 1) {
            if (!placed) {
                kept[n++] = merged;
                placed = true;
            }
            kept[n++] = q;
        } else {
            merged.youngest = q.youngest < merged.youngest ? q.youngest : merged.youngest;
            merged.eldest = q.eldest > merged.eldest ? q.eldest : merged.eldest;
        }
    }
    if (!placed)
        kept[n++] = merged;
    if (n > kSpans) {
        int shortest = 0;
        for (int k = 1; k < n; ++k)
            if (kept[k].eldest - kept[k].youngest < kept[shortest].eldest - kept[shortest].youngest)
                shortest = k;
        for (int k = shortest; k + 1 < n; ++k)
            kept[k] = kept[k + 1];
        --n;
    }
    for (int k = 0; k < n; ++k)
        spans[k] = kept[k];
    count = n;
}

} // namespace Velmora
