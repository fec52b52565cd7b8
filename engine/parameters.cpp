#include "parameters.h"

#include <cmath>

#include "truncate.h"

namespace Velmora {

const char* const ParameterLabel[ParameterCount] = {
    "Interpolation",
    "High Cut",
    "Low Cut",
    "Input Mix",
    "High Cut",
    "Low Cut",
    "Dry",
    "Early",
    "Late",
    "Multitap Delay",
    "Count",
    "Decay",
    "Pre-delay",
    "Length",
    "Diffusion",
    "Diffusion Stages",
    "Delay",
    "Mod Amt",
    "Feedback",
    "Mod Rate",
    "Mode",
    "Line Count",
    "Diffusion",
    "Diffusion Stages",
    "Size",
    "Mod Amt",
    "Delay",
    "Mod Amt",
    "Decay",
    "Mod Rate",
    "Feedback",
    "Mod Rate",
    "Low Shelf",
    "High Shelf",
    "Lowpass",
    "Low Freq",
    "High Freq",
    "Cutoff",
    "Low Gain",
    "High Gain",
    "Cross Seed",
    "Tap Seed",
    "Diffusion Seed",
    "Delay Seed",
    "Late Diffusion Seed",
};

namespace {

enum class Kind { Switch, Identity, Linear, Count, Seed, Octave, Decade, DecayCurve };

// Linear and count use a (and b) in double; octave and decade use k, c, a, b
// in float: ((base^(k p) - 1) c) a + b. Each c makes the bracket run 0..1.
struct Scaling {
    Kind kind;
    double a;
    double b;
    float k;
    float c;
    float fa;
    float fb;
};

constexpr float k15 = 0.06666667f;   // 1/15
constexpr float k7 = 0.14285715f;    // 1/7
constexpr float k9 = 0.11111111f;    // 1/9
constexpr float k99 = 0.01010101f;   // 1/99
constexpr float k999 = 0.001001001f; // 1/999

constexpr Scaling Sw{Kind::Switch, 0, 0, 0, 0, 0, 0};
constexpr Scaling Id{Kind::Identity, 0, 0, 0, 0, 0, 0};
constexpr Scaling Lin(double a, double b) { return {Kind::Linear, a, b, 0, 0, 0, 0}; }
constexpr Scaling Cnt(double a) { return {Kind::Count, a, 0, 0, 0, 0, 0}; }
constexpr Scaling Sd{Kind::Seed, 0, 0, 0, 0, 0, 0};
constexpr Scaling Oct(float k, float c, float a, float b) { return {Kind::Octave, 0, 0, k, c, a, b}; }
constexpr Scaling Dec(float k, float c, float a, float b) { return {Kind::Decade, 0, 0, k, c, a, b}; }
constexpr Scaling DecayCurve{Kind::DecayCurve, 0, 0, 0, 0, 0, 0};

constexpr Scaling kScalings[ParameterCount] = {
    Sw,                      // Interpolation
    Sw,                      // InputHighpassEnabled
    Sw,                      // InputLowpassEnabled
    Id,                      // InputMix, fraction
    Oct(4, k15, 980, 20),    // InputHighpassFreq, 20..1000 Hz
    Oct(4, k15, 19600, 400), // InputLowpassFreq, 400..20000 Hz
    Lin(30, -30),            // DryOut, -30..0 dB
    Lin(30, -30),            // EarlyOut, -30..0 dB
    Lin(30, -30),            // LateOut, -30..0 dB
    Sw,                      // MultitapEnabled
    Cnt(255),                // TapCount, 1..256
    Id,                      // TapDecay, 0..1
    Dec(1, k9, 500, 0),      // PreDelay, 0..500 ms
    Lin(990, 10),            // TapLength, 10..1000 ms
    Sw,                      // EarlyDiffuseEnabled
    Cnt(11.999),             // EarlyDiffuseStages, 1..12
    Lin(90, 10),             // EarlyDiffuseDelay, 10..100 ms
    Lin(2.5, 0),             // EarlyDiffuseModAmount, 0..2.5 ms
    Id,                      // EarlyDiffuseFeedback, 0..1
    Dec(2, k99, 5, 0),       // EarlyDiffuseModRate, 0..5 Hz
    Sw,                      // LateMode
    Cnt(11.999),             // LateLineCount, 1..12
    Sw,                      // LateDiffuseEnabled
    Cnt(7.999),              // LateDiffuseStages, 1..8
    Dec(2, k99, 980, 20),    // LateLineSize, 20..1000 ms
    Lin(2.5, 0),             // LateLineModAmount, 0..2.5 ms
    Lin(90, 10),             // LateDiffuseDelay, 10..100 ms
    Lin(2.5, 0),             // LateDiffuseModAmount, 0..2.5 ms
    DecayCurve,              // LateLineDecay, 0.05..60 s
    Dec(2, k99, 5, 0),       // LateLineModRate, 0..5 Hz
    Id,                      // LateDiffuseFeedback, 0..1
    Dec(2, k99, 5, 0),       // LateDiffuseModRate, 0..5 Hz
    Sw,                      // EqLowShelfEnabled
    Sw,                      // EqHighShelfEnabled
    Sw,                      // EqLowpassEnabled
    Oct(3, k7, 980, 20),     // EqLowFreq, 20..1000 Hz
    Oct(4, k15, 19600, 400), // EqHighFreq, 400..20000 Hz
    Oct(4, k15, 19600, 400), // EqCutoff, 400..20000 Hz
    Lin(20, -20),            // EqLowGain, -20..0 dB
    Lin(20, -20),            // EqHighGain, -20..0 dB
    Id,                      // CrossSeed, 0..1
    Sd,                      // TapSeed, 0..999
    Sd,                      // DiffusionSeed
    Sd,                      // DelaySeed
    Sd,                      // PostDiffusionSeed
};

} // namespace

double ScaleParam(double value, int index)
{
    if (index < 0 || index >= ParameterCount)
        return 0.0;
    const Scaling& s = kScalings[index];
    const float p = static_cast<float>(value);
    switch (s.kind) {
    case Kind::Switch: return value < 0.5 ? 0.0 : 1.0; // NaN is on
    case Kind::Identity: return value;
    case Kind::Linear: return value * s.a + s.b;
    case Kind::Count: return TruncToInt(value * s.a + 1.0);
    case Kind::Seed: return TruncToInt(std::floor(value * 999.999));
    case Kind::Octave: {
        // Single-precision power of two; one float operation per step.
        const float e = std::exp2(s.k * p);
        return static_cast<double>(((e - 1.0f) * s.c) * s.fa + s.fb);
    }
    case Kind::Decade: {
        const float e = std::pow(10.0f, s.k * p);
        return static_cast<double>(((e - 1.0f) * s.c) * s.fa + s.fb);
    }
    case Kind::DecayCurve: {
        const float bracket = (std::pow(10.0f, 3.0f * p) - 1.0f) * k999;
        return static_cast<double>(bracket) * 59.95 + 0.05;
    }
    }
    return 0.0;
}

} // namespace Velmora
