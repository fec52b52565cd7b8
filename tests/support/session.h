// A small host for tests: one velmoraBox driven through the same calls a
// host makes, with deterministic input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "velmora_box.h"

namespace VelmoraTest {

struct Controls {
    float size = 1.0f, tone = 1.0f, decay = 1.0f, density = 1.0f, mix = 1.0f;
};

// Deterministic noise in -1..1, independent of the C library's rand().
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f;
    }

private:
    uint32_t state;
};

struct Session {
    std::unique_ptr<velmoraBox> box;
    Controls controls;
    std::vector<float> inL, inR, outL, outR;

    // srand(1) first, so the modulation phases drawn at construction are the
    // same in every run.
    explicit Session(double rate, Controls c = {}, bool seedRand = true) : controls(c)
    {
        if (seedRand)
            std::srand(1);
        box.reset(new velmoraBox(rate));
        ConnectControls();
        box->activate();
    }

    void ConnectControls()
    {
        box->connectPort(4, &controls.size);
        box->connectPort(5, &controls.tone);
        box->connectPort(6, &controls.decay);
        box->connectPort(7, &controls.density);
        box->connectPort(8, &controls.mix);
    }

    // Runs frames of the given stereo input (may be empty: silence).
    void Run(const float* left, const float* right, uint32_t frames)
    {
        inL.assign(frames, 0.0f);
        inR.assign(frames, 0.0f);
        if (left)
            inL.assign(left, left + frames);
        if (right)
            inR.assign(right, right + frames);
        outL.assign(frames, 0.0f);
        outR.assign(frames, 0.0f);
        box->connectPort(0, inL.data());
        box->connectPort(1, inR.data());
        box->connectPort(2, outL.data());
        box->connectPort(3, outR.data());
        box->run(frames);
    }
};

// FNV-1a over the bit patterns of the samples.
inline uint64_t HashSamples(const std::vector<float>& samples, uint64_t h = 1469598103934665603ull)
{
    for (float f : samples) {
        uint32_t bits;
        static_assert(sizeof(bits) == sizeof(f), "float is 32-bit");
        __builtin_memcpy(&bits, &f, sizeof(bits));
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace VelmoraTest
