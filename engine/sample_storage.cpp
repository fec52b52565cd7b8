#include "sample_storage.h"

#include <cmath>

namespace Velmora {

// A delay that grows reads again samples its block had already let go, and
// inside a feedback loop a delay moved back and forth every run (Size,
// Density or Studio's Variation toggled) re-read them run after run until
// the tail stood at tens of times the input's level. What a growth brings
// back is weighed against the state the block holds: within the allowance
// it stays (so a session's first moves sound as they always have), beyond
// it it is scaled to fit, and once the allowance is spent it is silenced.
void CircularStorage::HoldGrowth(int next, int from, int to, float depth, double& allowance) noexcept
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
    if (allowance <= 1.0) {
        for (int a = held + 1; a <= last; ++a)
            at(a) = 0.0f;
        return;
    }
    double band = 0.0;
    for (int a = held + 1; a <= last; ++a)
        band += static_cast<double>(at(a)) * static_cast<double>(at(a));
    if (band == 0.0)
        return;
    // Weighed against as many samples just inside the old delay: never
    // more than the whole state holds, so the allowance is spent no slower,
    // and the cost is the growth's, not the delay's.
    const int inside = held - (last - held) > 0 ? held - (last - held) : 0;
    double state = 0.0;
    for (int a = inside + 1; a <= held; ++a)
        state += static_cast<double>(at(a)) * static_cast<double>(at(a));
    const double q = 1.0 + (state > 0.0 ? band / state : 1e30);
    if (q <= allowance) {
        allowance /= q;
        return;
    }
    const float scale = static_cast<float>(std::sqrt((allowance - 1.0) * state / band));
    allowance = 1.0;
    for (int a = held + 1; a <= last; ++a)
        at(a) *= scale;
}

} // namespace Velmora
