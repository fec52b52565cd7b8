// Sizes shared by the engine's blocks. The two buffer sizes are the most any
// buffer gets: a block built on its own has them, and a channel laid out for
// a rate (channel_layout.h) never goes beyond them.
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
constexpr int kDiffuserSeedCount = 3 * kDiffuserStages;
constexpr int kTapSeedCount = 3 * kMaxTaps;
constexpr int kLineSeedCount = 3 * kLateLines;
// Modulated blocks recompute their modulation once per this many samples.
constexpr int kModulationInterval = 8;

} // namespace Velmora
