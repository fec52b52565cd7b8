// Fixtures shared by the tests and the benchmark: deterministic noise, stereo
// buffers and what the tests measure on them, a raw image of an object for
// "this call changed nothing" checks, and a hash of output samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace VelmoraTest {

// Noise in -1..1 from a 32-bit LCG, independent of the C library's rand(),
// which the engine draws its modulation phases from. Tests depend on the
// exact sequence of each seed.
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    // The generator's next raw state.
    uint32_t NextBits()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    float Next() { return static_cast<float>(static_cast<int32_t>(NextBits())) * 0x1p-31f; }
    std::vector<float> Block(size_t n, float gain = 1.0f)
    {
        std::vector<float> v(n);
        for (float& x : v)
            x = Next() * gain;
        return v;
    }

private:
    uint32_t state;
};

// n samples of the noise of one seed.
inline std::vector<float> NoiseBlock(size_t n, uint32_t seed, float gain = 1.0f)
{
    return Noise(seed).Block(n, gain);
}

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    Stereo(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}
    size_t frames() const { return left.size(); }
    void Append(const Stereo& o)
    {
        left.insert(left.end(), o.left.begin(), o.left.end());
        right.insert(right.end(), o.right.begin(), o.right.end());
    }
};

// Stereo noise, left and right drawn in turn from one seed.
inline Stereo NoiseBurst(size_t frames, uint32_t seed = 1, float gain = 1.0f)
{
    Stereo s(frames);
    Noise n(seed);
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = n.Next() * gain;
        s.right[i] = n.Next() * gain;
    }
    return s;
}

inline bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

inline bool AllFinite(const Stereo& s) { return AllFinite(s.left) && AllFinite(s.right); }

// RMS of both channels over frames [begin, end).
inline double Rms(const Stereo& s, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return end > begin ? std::sqrt(sum / double(2 * (end - begin))) : 0.0;
}

inline double Peak(const Stereo& s)
{
    double p = 0.0;
    for (size_t i = 0; i < s.frames(); ++i)
        p = std::max({p, double(std::fabs(s.left[i])), double(std::fabs(s.right[i]))});
    return p;
}

// Bitwise equality, so NaN patterns and signed zeros count too.
inline bool BitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

inline bool BitIdentical(const Stereo& a, const Stereo& b)
{
    return BitIdentical(a.left, b.left) && BitIdentical(a.right, b.right);
}

// Index of the first differing frame, or -1.
inline long FirstDifference(const Stereo& a, const Stereo& b)
{
    const size_t n = std::min(a.frames(), b.frames());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0
            || std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return a.frames() == b.frames() ? -1 : static_cast<long>(n);
}

// Level of a - b relative to b, in dB (for failure messages).
inline double DifferenceDb(const Stereo& a, const Stereo& b)
{
    double diff = 0.0, ref = 0.0;
    const size_t n = std::min(a.frames(), b.frames());
    for (size_t i = 0; i < n; ++i) {
        const double l = double(a.left[i]) - b.left[i], r = double(a.right[i]) - b.right[i];
        diff += l * l + r * r;
        ref += double(b.left[i]) * b.left[i] + double(b.right[i]) * b.right[i];
    }
    return 10.0 * std::log10(diff / ref);
}

// FNV-1a over the bit patterns of the samples.
inline uint64_t HashSamples(const std::vector<float>& samples, uint64_t h = 1469598103934665603ull)
{
    for (float f : samples) {
        uint32_t bits;
        static_assert(sizeof(bits) == sizeof(f), "float is 32-bit");
        std::memcpy(&bits, &f, sizeof(bits));
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The object representation of a block or channel: equal snapshots mean no
// member changed at all. Only compare snapshots of the same object.
template <typename T>
std::vector<unsigned char> Snapshot(const T& object)
{
    std::vector<unsigned char> bytes(sizeof(T));
    std::memcpy(bytes.data(), static_cast<const void*>(&object), sizeof(T));
    return bytes;
}

// Snapshot(object) == snapshot, without copying a channel's tens of megabytes.
template <typename T>
bool SameSnapshot(const std::vector<unsigned char>& snapshot, const T& object)
{
    return snapshot.size() == sizeof(T)
           && std::memcmp(snapshot.data(), static_cast<const void*>(&object), sizeof(T)) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

// Sanitizer builds run the same tests on less audio (several times slower
// per sample); VELMORA_LIGHT_TESTS=1 or =0 overrides either way.
inline bool LightRun()
{
    if (const char* v = std::getenv("VELMORA_LIGHT_TESTS"))
        return *v && std::string(v) != "0";
#ifdef VELMORA_SANITIZED
    return true;
#else
    return false;
#endif
}

} // namespace VelmoraTest
