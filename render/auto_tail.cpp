#include "auto_tail.h"

#include <algorithm>
#include <cmath>

namespace VelmoraRender {

namespace {

constexpr double kAbsoluteFloorDbfs = -90.0;
constexpr double kQuietSeconds = 0.1;
// The early taps reach back 0.98 s, so at low Density the first reverb
// comes 0.9 s after the sound that makes it.
constexpr double kMinSeconds = 1.0;

} // namespace

AutoTail::AutoTail(double rate, double floorDb)
    : quietWindow(std::max<int64_t>(1, std::llround(kQuietSeconds * rate))),
      minTail(std::llround(kMinSeconds * rate)), maxTail(std::llround(kMaxSeconds * rate)),
      absoluteFloor(static_cast<float>(std::pow(10.0, kAbsoluteFloorDbfs / 20.0))),
      relativeFloor(std::pow(10.0, -floorDb / 20.0))
{}

void AutoTail::Heard(const float* left, const float* right, int64_t count, int64_t start)
{
    // Sound is what the reverb hears: the plug-in gives none for input
    // below -90 dBFS, so hiss or dither there is not a last sound.
    for (int64_t i = count; i > 0; --i)
        if (std::fabs(left[i - 1]) >= absoluteFloor || std::fabs(right[i - 1]) >= absoluteFloor) {
            lastSound = start + i;
            return;
        }
}

void AutoTail::InputEnded(int64_t end) { inputEnd = end; }

bool AutoTail::Ends(int64_t frame, float level)
{
    if (level > peak) {
        peak = level;
        quietLevel = std::min(absoluteFloor, static_cast<float>(static_cast<double>(peak) * relativeFloor));
    }
    // Exact silence is quiet even when nothing was ever louder.
    quietRun = (level < quietLevel || level == 0.0f) ? quietRun + 1 : 0;
    if (inputEnd < 0 || frame + 1 < inputEnd)
        return false;
    const bool quiet = quietRun >= quietWindow;
    if (!(quiet && frame + 1 >= lastSound + minTail) && frame + 1 < inputEnd + maxTail)
        return false;
    capped = !quiet;
    return true;
}

} // namespace VelmoraRender
