// Bitwise comparison for the control path's memos: a recomputation is
// skipped only when every input is bit-for-bit what it was the last time, so
// skipping cannot change a result (NaN and -0 included). The results are
// written only by the setter that memoizes them; where audio processing
// rewrites one (a stage's depth limit), the memo compares that result too.
#pragma once

#include <cstring>

namespace Velmora {

template <typename T>
bool SameBits(const T& a, const T& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool SameBits(const T* a, const T* b, int n) noexcept
{
    return std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n)) == 0;
}

template <typename T>
void CopyBits(T* to, const T* from, int n) noexcept
{
    std::memcpy(to, from, sizeof(T) * static_cast<size_t>(n));
}

} // namespace Velmora
