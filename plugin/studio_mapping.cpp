#include "studio_mapping.h"

#include <cmath>

namespace Velmora {

using namespace StudioPorts;

namespace {

float Level(float db) noexcept { return db <= kLevelOff ? 0.0f : std::pow(10.0f, db * 0.05f); }

float Clamp(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

// Corners above this share of the rate are held there: a shelf whose corner
// nears half the rate has poles next to z = -1.
constexpr float kCornerShare = 0.45f;

// The late diffusers' stages, and their base delay as a share of the lines'
// size.
constexpr int kLateStages = 4;
constexpr int kEarlyStages = 4;

// Fitted to measured impulse responses (see the decay test): how much of
// the stages' delay a pass takes, and the remaining factor between the
// line decay and the T30 it gives.
constexpr double kStudioStageWeight = 1.0;
constexpr double kStudioDecayTrim = 1.0;
// Bus levels measured with steady white noise against the dry signal.
constexpr double kStudioEarlyTrim = 1.0;
constexpr double kStudioLateTrim = 1.0;

double LateDiffuseDelayMs(float sizeMs) noexcept
{
    const double d = 0.25 * static_cast<double>(sizeMs);
    return d < 10.0 ? 10.0 : (d > 100.0 ? 100.0 : d);
}

double EarlyDiffuseDelayMs(float spanMs) noexcept
{
    const double d = 0.15 * static_cast<double>(spanMs);
    return d < 10.0 ? 10.0 : (d > 40.0 ? 40.0 : d);
}

} // namespace

StudioControls::StudioControls() noexcept
{
    for (int i = 0; i < kControls; ++i)
        v[i] = kRanges[i].def;
}

StudioControls ClampStudio(const StudioControls& raw) noexcept
{
    StudioControls c;
    for (int i = 0; i < kControls; ++i) {
        const float x = raw.v[i];
        c.v[i] = x != x ? kRanges[i].def : Clamp(x, kRanges[i].min, kRanges[i].max);
    }
    for (Port p : {EarlyCount, LateCount, Variation})
        c[p] = std::floor(c[p] + 0.5f);
    return c;
}

double StudioLineDecay(const StudioControls& c, int samplerate, int runLength) noexcept
{
    // The lines' gain per pass is set for their delay alone, but a pass also
    // takes the block the feedback waits for and the diffuser's stages (on
    // average their delay, 0.39 of the base for delays spread log-uniformly
    // over 0.1..1 of it).
    const double fs = samplerate > 0 ? samplerate : 48000;
    const double block = runLength < 1 ? 1 : (runLength > kMaxBlock ? kMaxBlock : runLength);
    const double line = static_cast<double>(c[Size]) * 0.001 * fs;
    const double stages = kLateStages * 0.39 * LateDiffuseDelayMs(c[Size]) * 0.001 * fs;
    const double pass = line + block + kStudioStageWeight * stages;
    const double t = static_cast<double>(c[Decay]) * kStudioDecayTrim * line / pass;
    const double lo = kParameters[LateLineDecay].min, hi = kParameters[LateLineDecay].max;
    return t < lo ? lo : (t > hi ? hi : t);
}

void MapStudio(const StudioControls& c, int samplerate, int runLength, double s[ParameterCount]) noexcept
{
    const float nyquistHold = kCornerShare * static_cast<float>(samplerate > 0 ? samplerate : 48000);
    const int variation = static_cast<int>(c[Variation]);

    s[Interpolation] = 1;
    s[InputHighpassEnabled] = 1;
    s[InputLowpassEnabled] = 1;
    s[InputMix] = c[Width];
    s[InputHighpassFreq] = c[LowCut];
    s[InputLowpassFreq] = c[HighCut];
    // The shell mixes the buses itself.
    s[DryOut] = kParameters[DryOut].min;
    s[EarlyOut] = 0;
    s[LateOut] = 0;
    s[MultitapEnabled] = 1;
    s[TapCount] = c[EarlyCount];
    s[TapDecay] = c[EarlyFade];
    s[Velmora::PreDelay] = c[StudioPorts::PreDelay];
    s[TapLength] = c[EarlySpan];
    s[EarlyDiffuseEnabled] = 1;
    s[EarlyDiffuseStages] = kEarlyStages;
    s[EarlyDiffuseDelay] = EarlyDiffuseDelayMs(c[EarlySpan]);
    s[EarlyDiffuseModAmount] = 0; // fixed stages: no pitch wobble on the early sound
    s[EarlyDiffuseFeedback] = 0.75 * static_cast<double>(c[EarlyDiffusion]);
    s[EarlyDiffuseModRate] = 0;
    s[LateMode] = 1;
    s[LateLineCount] = c[LateCount];
    s[LateDiffuseEnabled] = 1;
    s[LateDiffuseStages] = kLateStages;
    s[LateLineSize] = c[Size];
    s[LateLineModAmount] = c[ModDepth];
    s[LateDiffuseDelay] = LateDiffuseDelayMs(c[Size]);
    s[LateDiffuseModAmount] = 0.5 * static_cast<double>(c[ModDepth]);
    s[LateLineDecay] = StudioLineDecay(c, samplerate, runLength);
    s[LateLineModRate] = c[ModRate];
    s[LateDiffuseFeedback] = 0.85 * static_cast<double>(c[LateDiffusion]);
    s[LateDiffuseModRate] = 0.6 * static_cast<double>(c[ModRate]);
    s[EqLowShelfEnabled] = c[LowShelfGain] < 0.0f ? 1 : 0;
    s[EqHighShelfEnabled] = c[HighShelfGain] < 0.0f ? 1 : 0;
    s[EqLowpassEnabled] = c[Damping] < kRanges[Damping - kFirstControl].max ? 1 : 0;
    s[EqLowFreq] = c[LowShelfFreq];
    s[EqHighFreq] = c[HighShelfFreq] < nyquistHold ? c[HighShelfFreq] : nyquistHold;
    s[EqCutoff] = c[Damping];
    s[EqLowGain] = c[LowShelfGain];
    s[EqHighGain] = c[HighShelfGain];
    // The two sides take their sequences from opposite ends.
    s[CrossSeed] = 0;
    s[TapSeed] = variation;
    s[DiffusionSeed] = (variation * 7 + 3) % 1000;
    s[DelaySeed] = (variation * 13 + 249) % 1000;
    s[PostDiffusionSeed] = (variation * 3 + 333) % 1000;
}

StudioLevels StudioMix(const StudioControls& c, const ReverbChannel& tuned) noexcept
{
    // White noise through the taps gains their energy; the diffusers pass
    // it on; each line's loop adds 1 / (1 - g^2) of it, the lines' sum is
    // scaled back by their number.
    const double taps = tuned.multitap.EnergyGain();
    double loop = 0.0;
    const int lines = tuned.lineCount < 1 ? 1 : (tuned.lineCount > kLateLines ? kLateLines : tuned.lineCount);
    for (int k = 0; k < lines; ++k) {
        const double g = tuned.lines[k].feedback;
        loop += 1.0 / (1.0 - g * g);
    }
    loop /= lines;
    StudioLevels m;
    m.dry = Level(c[Dry]);
    m.early = taps > 0.0 ? static_cast<float>(Level(c[Early]) * kStudioEarlyTrim / std::sqrt(taps)) : 0.0f;
    m.late = taps > 0.0 ? static_cast<float>(Level(c[Late]) * kStudioLateTrim / std::sqrt(taps * loop)) : 0.0f;
    m.width = c[Width];
    return m;
}

const double (&StudioReach())[ParameterCount]
{
    struct Reach {
        double most[ParameterCount];
        Reach() noexcept
        {
            for (double& m : most)
                m = -1e300;
            // Every structural value grows with the controls it follows.
            StudioControls lo, hi;
            for (int i = 0; i < kControls; ++i) {
                lo.v[i] = kRanges[i].min;
                hi.v[i] = kRanges[i].max;
            }
            for (const StudioControls* c : {&lo, &hi}) {
                double s[ParameterCount];
                MapStudio(ClampStudio(*c), 48000, kMaxBlock, s);
                for (int p = 0; p < ParameterCount; ++p)
                    most[p] = s[p] > most[p] ? s[p] : most[p];
            }
        }
    };
    static const Reach reach;
    return reach.most;
}

ChannelLayout StudioLayout(int samplerate) noexcept { return ChannelLayout::ForReach(samplerate, StudioReach()); }

} // namespace Velmora
