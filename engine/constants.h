// Sizes, rates and named values shared by the engine's blocks (and the
// shells). The two buffer sizes are the most any buffer gets: a block built
// on its own has them, and a channel laid out for a rate (channel_layout.h)
// never goes beyond them. Each named value has the type and value every
// place had written out: the output bits depend on both.
#pragma once

namespace Velmora {

// Longest delays: 2 s at 192 kHz.
constexpr int kLongDelaySamples = 384000;
// One allpass stage: 100 ms at 192 kHz.
constexpr int kAllpassSamples = 19200;
// The largest block any Process call receives.
constexpr int kMaxBlock = 1024;
// Stages per diffuser, late lines per channel, taps of the multitap.
constexpr int kDiffuserStages = 12;
constexpr int kLateLines = 12;
constexpr int kMaxTaps = 256;
// Seed sequence lengths: three values per diffuser stage, per tap, per line.
// The diffuser and the lines read theirs as three runs (the n-th value of
// run r at r * kDiffuserStages + n, or r * kLateLines + n); the taps read
// theirs as triples.
constexpr int kDiffuserSeedCount = 3 * kDiffuserStages;
constexpr int kTapSeedCount = 3 * kMaxTaps;
constexpr int kLineSeedCount = 3 * kLateLines;
// Modulated blocks recompute their modulation once per this many samples.
constexpr int kModulationInterval = 8;
// rand() scaled to 0..1 (glibc's RAND_MAX + 1 is 2^31); the float is the
// same value, exactly.
constexpr double kRandUnit = 0x1p-31;
constexpr float kRandUnitF = static_cast<float>(kRandUnit);

// Sample rates the blocks are designed for; the shells refuse others. Below
// 8 kHz the filters' corners no longer fit; above 384 kHz the long delays
// would be cut well short of their design.
constexpr double kMinSamplerate = 8000.0;
constexpr double kMaxSamplerate = 384000.0;
inline bool SupportedSamplerate(double rate) noexcept
{
    return rate >= kMinSamplerate && rate <= kMaxSamplerate;
}

// The rate a block built on its own assumes until its owner sets one.
constexpr int kDefaultSamplerate = 48000;
constexpr float kDefaultSamplerateF = 48000.0f;

// An output level at or below this many dB is silence: the level
// parameters' floor.
constexpr double kSilenceDb = -30.0;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Filters hold a corner at or above half the rate to this share of the rate,
// just below where their designs stop working; a NaN corner fails the test
// and stays.
constexpr float kNyquistHold = 0.499f;
inline float HoldBelowNyquist(float hz, float samplerate) noexcept
{
    return hz >= 0.5f * samplerate ? kNyquistHold * samplerate : hz;
}

} // namespace Velmora
