#include "channel_layout.h"

#include <cmath>

#include "truncate.h"

namespace Velmora {

namespace {

// A whole block written ahead of its reads, and one modulation segment.
constexpr int kSlack = kMaxBlock + kModulationInterval;
// A stage or line the settings never run.
constexpr int kIdleSamples = 2 * kModulationInterval;

int AtMost(double samples, int limit) noexcept
{
    return samples < static_cast<double>(limit) ? static_cast<int>(samples) : limit;
}

} // namespace

ChannelLayout ChannelLayout::Largest() noexcept
{
    ChannelLayout layout;
    for (int& n : layout.earlyStages)
        n = kAllpassSamples;
    for (int& n : layout.lineDelays)
        n = kLongDelaySamples;
    for (int& n : layout.lineStages)
        n = kAllpassSamples;
    return layout;
}

ChannelLayout ChannelLayout::ForReach(int samplerate, const double (&most)[ParameterCount]) noexcept
{
    // Milliseconds to samples as the channel converts them: whole samples
    // for delays, fractional for modulation depths.
    const float fs = static_cast<float>(samplerate);
    auto whole = [fs](double ms) {
        const int n = TruncToInt(static_cast<float>(ms) / 1000.0f * fs);
        return n > 0 ? n : 0;
    };
    auto depth = [fs](double ms) {
        const float d = static_cast<float>(ms) / 1000.0f * fs;
        return d > 0.0f ? std::ceil(static_cast<double>(d)) : 0.0;
    };
    auto count = [](double value, int limit) {
        const int n = TruncToInt(value);
        return n < 1 ? 1 : (n > limit ? limit : n);
    };

    ChannelLayout layout;
    // The pre-delay is never modulated: it reads d and d + 1 behind the write.
    layout.preDelay = AtMost(whole(most[PreDelay]) + 2.0 + kSlack, kLongDelaySamples);
    // Taps reach at most the tap length (at least 10) behind the write.
    const int tapLength = whole(most[TapLength]) > 10 ? whole(most[TapLength]) : 10;
    layout.multitap = AtMost(tapLength + 1.0 + kSlack, kLongDelaySamples);

    // A stage's delay is at most the diffuser's base delay; the modulation
    // adds at most 1.15 times the depth, and the interpolation one sample.
    auto stage = [&](Parameter delay, Parameter modAmount) {
        return AtMost(whole(most[delay]) + std::ceil(1.15 * depth(most[modAmount])) + 2.0 + kSlack,
                      kAllpassSamples);
    };
    const int early = stage(EarlyDiffuseDelay, EarlyDiffuseModAmount);
    const int earlyCount = count(most[EarlyDiffuseStages], kDiffuserStages);
    const int late = stage(LateDiffuseDelay, LateDiffuseModAmount);
    const int lateCount = count(most[LateDiffuseStages], kDiffuserStages);
    for (int i = 0; i < kDiffuserStages; ++i) {
        layout.earlyStages[i] = i < earlyCount ? early : kIdleSamples;
        layout.lineStages[i] = i < lateCount ? late : kIdleSamples;
    }

    // A line is at most 1.5 times the size parameter long (or its depth plus
    // 2, when that is longer) and swings by its depth around that. From
    // about 255 kHz up the longest lines outgrow the fixed size and are held
    // there.
    const double lineDepth = depth(most[LateLineModAmount]);
    const double length = std::fmax(1.5 * whole(most[LateLineSize]), lineDepth + 2.0);
    const int line = AtMost(std::ceil(length) + lineDepth + 2.0 + kSlack, kLongDelaySamples);
    const int lines = count(most[LateLineCount], kLateLines);
    for (int k = 0; k < kLateLines; ++k)
        layout.lineDelays[k] = k < lines ? line : kIdleSamples;
    return layout;
}

size_t ChannelLayout::Samples() const noexcept
{
    size_t total = static_cast<size_t>(preDelay) + static_cast<size_t>(multitap);
    for (int n : earlyStages)
        total += static_cast<size_t>(n);
    for (int k = 0; k < kLateLines; ++k) {
        total += static_cast<size_t>(lineDelays[k]);
        for (int n : lineStages)
            total += static_cast<size_t>(n);
    }
    return total;
}

} // namespace Velmora
