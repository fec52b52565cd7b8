// Truncation toward zero to a 32-bit int, as a cast does, but saturating
// out-of-range values and mapping NaN to 0 instead of being undefined.
#pragma once

#include <climits>

namespace Velmora {

inline int TruncToInt(double v) noexcept
{
    if (v != v)
        return 0;
    if (v <= -2147483648.0)
        return INT_MIN;
    if (v >= 2147483648.0)
        return INT_MAX;
    return static_cast<int>(v);
}

inline int TruncToInt(float v) noexcept { return TruncToInt(static_cast<double>(v)); }

} // namespace Velmora
