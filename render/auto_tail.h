// Where --tail auto ends a render: once the output has been quiet for a
// while, but not before the input has ended nor too soon after its last
// sound; at the latest a cap after the input's end.
#pragma once

#include <cstdint>

namespace VelmoraRender {

class AutoTail {
public:
    // Quiet is below the output's peak by floorDb and below -90 dBFS too, so
    // a loud render doesn't stop any earlier than at a fixed -90 dBFS.
    AutoTail(double rate, double floorDb);

    // The input's count frames from frame start on, in order.
    void Heard(const float* left, const float* right, int64_t count, int64_t start);
    // The input's frames are frames 0 to end - 1.
    void InputEnded(int64_t end);
    // Each output frame's level (the louder channel's magnitude), in order;
    // true for the frame the render ends on.
    bool Ends(int64_t frame, float level);
    // Whether it ended at the cap, still sounding.
    bool Capped() const { return capped; }

    static constexpr double kMaxSeconds = 60.0;

private:
    int64_t quietWindow;
    int64_t minTail;
    int64_t maxTail;
    float absoluteFloor;
    double relativeFloor;

    float peak = 0.0f;
    float quietLevel = 0.0f; // below this counts as quiet
    int64_t quietRun = 0;
    int64_t lastSound = 0; // frame after the input's last sound
    int64_t inputEnd = -1;
    bool capped = false;
};

} // namespace VelmoraRender
