#include "studio_mapping.h"

#include <cmath>

#ifndef kBiasTable
#define kBiasTable 1.0, 1.0, 1.0, 1.0, 0.99, 0.97, 0.945, 0.91
#endif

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
constexpr double kStudioLossDb = 0.0;
// Bus levels measured with steady white noise against the dry signal.
// The early bus loses about 3.2 dB of white noise to the input cuts and the
// diffuser; the lines' energy falls short of the loop sum by about 9.9 dB at
// 2 s and 3.3 dB more per decade of decay (the filters in the loop and the
// modulation take their share on every pass).
constexpr double kStudioEarlyTrimDb = 3.2;
constexpr double kStudioLateTrimDb = 9.9;
constexpr double kStudioLateTrimPerDecadeDb = 3.3;

// Broadband loss per pass, in dB, of the shelves and the damping in the
// loop, as the T30 feels it (fitted).
double StudioLoopLossDb(const StudioControls& c, double fs) noexcept
{
    (void)fs;
    (void)c;
    return kStudioLossDb;
}

// Measured T30 over the T30 the loops alone would give, at the default
// controls, against log10 of the wanted T30: below a second the diffusers'
// own ring adds to the tail, above it the filters in the loop shorten it.
double StudioDecayBias(float t30) noexcept
{
    static constexpr double kLog[] = {-0.7, -0.523, -0.301, 0.0, 0.301, 0.699, 1.0, 1.477};
    static constexpr double kBias[] = {kBiasTable};
    const double x = std::log10(static_cast<double>(t30));
    constexpr int n = sizeof(kLog) / sizeof(kLog[0]);
    if (!(x > kLog[0]))
        return kBias[0];
    for (int i = 1; i < n; ++i)
        if (x <= kLog[i])
            return kBias[i - 1] + (kBias[i] - kBias[i - 1]) * (x - kLog[i - 1]) / (kLog[i] - kLog[i - 1]);
    return kBias[n - 1];
}

double LateDiffuseDelayMs(float sizeMs) noexcept
{
    const double d = 0.25 * static_cast<double>(sizeMs);
    return d < 10.0 ? 10.0 : (d > 100.0 ? 100.0 : d);
}

// A stage of delay M and coefficient g rings for 3 M / -log10(g) seconds; held
// to a third of the wanted T30 so that short decays stay short.
double LateDiffusionGain(const StudioControls& c) noexcept
{
    const double wanted = 0.85 * static_cast<double>(c[LateDiffusion]);
    const double ceiling = std::pow(10.0, -9.0 * LateDiffuseDelayMs(c[Size]) * 0.001
                                              / static_cast<double>(c[Decay]));
    return wanted < ceiling ? wanted : ceiling;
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

double StudioLineDecay(const StudioControls& c, const ReverbChannel& tuned, int runLength) noexcept
{
    // A line of L samples whose pass takes P = L + block + stages samples
    // loses 60 L / (Te fs) dB per pass from its gain and about kLossDb from
    // the filters in the loop; the lines' mean rate is to be 60 / (T fs).
    const double block = runLength < 1 ? 1 : (runLength > kMaxBlock ? kMaxBlock : runLength);
    const int lines = tuned.lineCount < 1 ? 1 : (tuned.lineCount > kLateLines ? kLateLines : tuned.lineCount);
    double share = 0.0, perPass = 0.0;
    for (int k = 0; k < lines; ++k) {
        const DelayLine& line = tuned.lines[k];
        double stages = 0.0;
        if (line.diffuserEnabled)
            for (int i = 0; i < line.diffuser.stageCount && i < kDiffuserStages; ++i)
                stages += line.diffuser.allpasses[i].delaySamples;
        const double length = line.delay.delaySamples > 1 ? line.delay.delaySamples : 1;
        const double pass = length + block + kStudioStageWeight * stages;
        share += pass / length;
        perPass += 1.0 / pass;
    }
    // The tail's energy is the lines' sum, so the lines that ring longest
    // (the shortest next to the block) weigh most: match their mean T60.
    share = lines / share;
    perPass /= lines;
    const double fs = tuned.samplerate > 0 ? tuned.samplerate : kDefaultSamplerate;
    const double wanted = static_cast<double>(c[Decay]) / StudioDecayBias(c[Decay]);
    const double rate = 1.0 / wanted - StudioLoopLossDb(c, fs) * fs * perPass / 60.0;
    const double lo = kParameters[LateLineDecay].min, hi = kParameters[LateLineDecay].max;
    if (!(rate > share / hi))
        return hi;
    const double t = share / rate;
    return t < lo ? lo : t;
}

void MapStudio(const StudioControls& c, int samplerate, double s[ParameterCount]) noexcept
{
    const float nyquistHold = kCornerShare
                              * static_cast<float>(samplerate > 0 ? samplerate : kDefaultSamplerate);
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
    s[LateLineDecay] = c[Decay];
    s[LateLineModRate] = c[ModRate];
    s[LateDiffuseFeedback] = LateDiffusionGain(c);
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
    const double earlyTrim = std::pow(10.0, kStudioEarlyTrimDb / 20.0);
    const double lateTrim = std::pow(10.0, (kStudioLateTrimDb
                                            + kStudioLateTrimPerDecadeDb
                                                  * std::log10(static_cast<double>(c[Decay]) / 2.0))
                                               / 20.0);
    m.early = taps > 0.0
                  ? static_cast<float>(static_cast<double>(Level(c[Early])) * earlyTrim / std::sqrt(taps))
                  : 0.0f;
    m.late = taps > 0.0
                 ? static_cast<float>(static_cast<double>(Level(c[Late])) * lateTrim / std::sqrt(taps * loop))
                 : 0.0f;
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
                MapStudio(ClampStudio(*c), 48000, s);
                for (int p = 0; p < ParameterCount; ++p)
                    most[p] = s[p] > most[p] ? s[p] : most[p];
            }
        }
    };
    static const Reach reach;
    return reach.most;
}

ChannelLayout StudioLayout(int samplerate) noexcept
{
    return ChannelLayout::ForReach(samplerate, StudioReach());
}

} // namespace Velmora
