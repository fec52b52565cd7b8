// The automatic tail's rule on short made-up signals, at 1 kHz so that its
// windows are round numbers: quiet for 100 frames, at least 1000 frames
// after the input's last sound, at most 60000 after the input's end.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "auto_tail.h"

namespace {

using VelmoraRender::AutoTail;

constexpr double kRate = 1000.0;
constexpr float kLoud = 0.5f;
constexpr float kHiss = 1e-5f; // below -90 dBFS

struct Ending {
    int64_t frame; // the frame the render ends on, or -1
    bool capped;
};

// Input: inputEnd frames, silent but for soundAt (at level sound). Output:
// level(frame), the input's end known from endKnownAt on.
Ending RenderEnd(double floorDb, int64_t inputEnd, int64_t soundAt, float sound,
                 const std::function<float(int64_t)>& level, int64_t endKnownAt = 0)
{
    AutoTail tail(kRate, floorDb);
    std::vector<float> left(static_cast<size_t>(inputEnd), 0.0f), right(left);
    if (soundAt >= 0)
        right[static_cast<size_t>(soundAt)] = -sound;
    tail.Heard(left.data(), right.data(), inputEnd, 0);
    for (int64_t frame = 0; frame < 70000; ++frame) {
        if (frame == endKnownAt)
            tail.InputEnded(inputEnd);
        if (tail.Ends(frame, level(frame)))
            return {frame, tail.Capped()};
    }
    return {-1, false};
}

// A decay from kLoud by 1 dB a frame.
float Decay(int64_t frame) { return kLoud * std::pow(10.0f, -static_cast<float>(frame) / 20.0f); }

TEST(AutoTail, EndsWhenQuietLongEnoughAfterTheLastSound)
{
    struct Case {
        const char* what;
        double floorDb;
        int64_t inputEnd, soundAt;
        float sound;
        std::function<float(int64_t)> level;
        int64_t want; // the frame it ends on
        bool capped;
    };
    // Decay is below -90 dBFS from frame 85 on; quiet for 100 frames by 184.
    const Case cases[] = {
        {"silence from the start: the minimum tail after the sound", 90.0, 1, 0, kLoud,
         [](int64_t) { return 0.0f; }, 1000, false},
        {"a decay: the minimum tail, quiet long before", 90.0, 1, 0, kLoud, Decay, 1000, false},
        {"sound past the minimum tail: quiet for the window after it", 90.0, 1, 0, kLoud,
         [](int64_t f) { return f < 1500 ? 0.01f : 0.0f; }, 1599, false},
        {"a sound late in the input counts from there", 90.0, 3000, 2500, kLoud, Decay, 3500, false},
        {"hiss in the input is no sound", 90.0, 3000, 2500, kHiss, Decay, 2999, false},
        {"no sound at all: the input's end", 90.0, 500, -1, 0.0f, Decay, 999, false},
        {"the floor below the peak rules a quiet render", 20.0, 1, 0, kLoud,
         [](int64_t f) { return f < 2000 ? 1e-4f : 0.9e-5f; }, 2099, false},
        {"just above that floor is not quiet", 20.0, 1, 0, kLoud,
         [](int64_t f) { return f < 2000 ? 1e-4f : 1.1e-5f; }, 60000, true},
        {"a tail that never dies is capped", 90.0, 10, 0, kLoud, [](int64_t) { return 0.01f; }, 60009, true},
        {"a long silent input: not before its end", 90.0, 5000, 0, kLoud, [](int64_t) { return 0.0f; }, 4999,
         false},
    };
    for (const Case& c : cases) {
        const Ending got = RenderEnd(c.floorDb, c.inputEnd, c.soundAt, c.sound, c.level);
        EXPECT_EQ(got.frame, c.want) << c.what;
        EXPECT_EQ(got.capped, c.capped) << c.what;
    }
}

TEST(AutoTail, WaitsForTheInputsEndToBeKnown)
{
    // Quiet and past the minimum tail long before the end is known.
    const Ending got = RenderEnd(
        90.0, 1, 0, kLoud, [](int64_t) { return 0.0f; }, 5000);
    EXPECT_EQ(got.frame, 5000);
    EXPECT_FALSE(got.capped);
}

} // namespace
