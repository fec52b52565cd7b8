// Helpers for tests that look inside a ReverbChannel: a named list of every
// setting (not the audio buffers) and a realistic configuration. Noise and
// snapshots of whole objects come from fixtures.h.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "parameters.h"
#include "reverb_channel.h"

namespace VelmoraTest {

// The lists below are written by hand. The sizes are those of the blocks as
// the lists were last checked against them (x86-64): a block that gains,
// loses or retypes a member fails here, and whoever changed it revisits the
// block's list, then the size. A leaf block's failure also fails the blocks
// that hold it; fix the leaf first.
#if defined(__x86_64__)
static_assert(sizeof(Velmora::OnePoleLowpass) == 20, "OnePoleLowpass changed: check AddOnePole");
static_assert(sizeof(Velmora::OnePoleHighpass) == 20, "OnePoleHighpass changed: check AddOnePole");
static_assert(sizeof(Velmora::Biquad) == 112, "Biquad changed: check AddBiquad");
static_assert(sizeof(Velmora::ModulatedAllpass) == 112, "ModulatedAllpass changed: check AddDiffuser");
static_assert(sizeof(Velmora::ModulatedDelay) == 152, "ModulatedDelay changed: check ChannelSettings");
static_assert(sizeof(Velmora::AllpassDiffuser) == 2296, "AllpassDiffuser changed: check AddDiffuser");
static_assert(sizeof(Velmora::MultitapDelay) == 8320, "MultitapDelay changed: check ChannelSettings");
static_assert(sizeof(Velmora::DelayLine) == 10928, "DelayLine changed: check ChannelSettings");
static_assert(sizeof(Velmora::ReverbChannel) == 143016, "ReverbChannel changed: check ChannelSettings");
#endif

using Settings = std::vector<std::pair<std::string, double>>;

namespace detail {

inline void Add(Settings& s, const std::string& name, double v) { s.emplace_back(name, v); }

template <typename Seq>
void AddSequence(Settings& s, const std::string& name, const Seq& seq)
{
    Add(s, name + ".size", static_cast<double>(seq.size()));
    for (int i = 0; i < static_cast<int>(seq.size()); ++i)
        Add(s, name + "[" + std::to_string(i) + "]", seq[i]);
}

inline void AddDiffuser(Settings& s, const std::string& n, const Velmora::AllpassDiffuser& d)
{
    Add(s, n + ".samplerate", d.samplerate);
    Add(s, n + ".delaySamples", d.delaySamples);
    Add(s, n + ".modRate", d.modRate);
    Add(s, n + ".seed", d.seed);
    Add(s, n + ".crossSeed", d.crossSeed);
    Add(s, n + ".stageCount", d.stageCount);
    AddSequence(s, n + ".seedValues", d.seedValues);
    for (int k = 0; k < Velmora::kDiffuserStages; ++k) {
        const Velmora::ModulatedAllpass& a = d.allpasses[k];
        const std::string p = n + ".allpasses[" + std::to_string(k) + "]";
        Add(s, p + ".delaySamples", a.delaySamples);
        Add(s, p + ".feedback", a.feedback);
        Add(s, p + ".modAmount", a.modAmount);
        Add(s, p + ".modRate", a.modRate);
        Add(s, p + ".interpolationEnabled", a.interpolationEnabled);
        Add(s, p + ".modulationEnabled", a.modulationEnabled);
    }
}

inline void AddBiquad(Settings& s, const std::string& n, const Velmora::Biquad& b)
{
    Add(s, n + ".samplerate", b.samplerate);
    Add(s, n + ".frequency", b.frequency);
    Add(s, n + ".gainDb", b.gainDb);
    Add(s, n + ".qFactor", b.qFactor);
    Add(s, n + ".linearGain", b.linearGain);
    Add(s, n + ".filterType", static_cast<int>(b.filterType));
    Add(s, n + ".a1", b.a1);
    Add(s, n + ".a2", b.a2);
    Add(s, n + ".b0", b.b0);
    Add(s, n + ".b1", b.b1);
    Add(s, n + ".b2", b.b2);
}

template <typename OnePole>
void AddOnePole(Settings& s, const std::string& n, const OnePole& f)
{
    Add(s, n + ".samplerate", f.samplerate);
    Add(s, n + ".cutoff", f.cutoff);
    Add(s, n + ".b0", f.b0);
    Add(s, n + ".a1", f.a1);
}

} // namespace detail

// Every setting of a channel and its blocks, by name. Audio state (sample
// buffers, positions, phases, filter states) is left out.
inline Settings ChannelSettings(const Velmora::ReverbChannel& c)
{
    using namespace detail;
    Settings s;
    for (int i = 0; i < Velmora::ParameterCount; ++i)
        Add(s, "parameters[" + std::to_string(i) + "]", c.parameters[i]);
    Add(s, "samplerate", c.samplerate);
    Add(s, "delayLineSeed", c.delayLineSeed);
    Add(s, "postDiffusionSeed", c.postDiffusionSeed);
    Add(s, "lineCount", c.lineCount);
    Add(s, "highPassEnabled", c.highPassEnabled);
    Add(s, "lowPassEnabled", c.lowPassEnabled);
    Add(s, "multitapEnabled", c.multitapEnabled);
    Add(s, "earlyDiffuseEnabled", c.earlyDiffuseEnabled);
    Add(s, "inputMix", c.inputMix);
    Add(s, "dryOut", c.dryOut);
    Add(s, "earlyOut", c.earlyOut);
    Add(s, "lateOut", c.lateOut);
    Add(s, "crossSeed", c.crossSeed);
    Add(s, "channelLr", c.channelLr);
    AddOnePole(s, "highPass", c.highPass);
    AddOnePole(s, "lowPass", c.lowPass);
    Add(s, "preDelay.delaySamples", c.preDelay.delaySamples);
    Add(s, "preDelay.modAmount", c.preDelay.modAmount);
    Add(s, "preDelay.modRate", c.preDelay.modRate);
    const Velmora::MultitapDelay& m = c.multitap;
    Add(s, "multitap.seed", m.seed);
    Add(s, "multitap.crossSeed", m.crossSeed);
    Add(s, "multitap.tapCount", m.tapCount);
    Add(s, "multitap.tapLength", m.tapLength);
    Add(s, "multitap.tapDecay", m.tapDecay);
    AddSequence(s, "multitap.seedValues", m.seedValues);
    for (int i = 0; i < Velmora::kMaxTaps; ++i) {
        Add(s, "multitap.tapGains[" + std::to_string(i) + "]", m.tapGains[i]);
        Add(s, "multitap.tapPositions[" + std::to_string(i) + "]", m.tapPositions[i]);
    }
    AddDiffuser(s, "earlyDiffuser", c.earlyDiffuser);
    for (int k = 0; k < Velmora::kLateLines; ++k) {
        const Velmora::DelayLine& l = c.lines[k];
        const std::string p = "lines[" + std::to_string(k) + "]";
        Add(s, p + ".delay.delaySamples", l.delay.delaySamples);
        Add(s, p + ".delay.modAmount", l.delay.modAmount);
        Add(s, p + ".delay.modRate", l.delay.modRate);
        Add(s, p + ".feedback", l.feedback);
        Add(s, p + ".diffuserEnabled", l.diffuserEnabled);
        Add(s, p + ".lowShelfEnabled", l.lowShelfEnabled);
        Add(s, p + ".highShelfEnabled", l.highShelfEnabled);
        Add(s, p + ".lowPassEnabled", l.lowPassEnabled);
        Add(s, p + ".lateStageTap", l.lateStageTap);
        AddDiffuser(s, p + ".diffuser", l.diffuser);
        AddBiquad(s, p + ".lowShelf", l.lowShelf);
        AddBiquad(s, p + ".highShelf", l.highShelf);
        AddOnePole(s, p + ".lowPass", l.lowPass);
    }
    return s;
}

inline bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Names of the settings that differ (at most `limit` of them).
inline std::vector<std::string> SettingsDiff(const Settings& a, const Settings& b, size_t limit = 20)
{
    std::vector<std::string> out;
    if (a.size() != b.size()) {
        out.push_back("<different number of settings>");
        return out;
    }
    for (size_t i = 0; i < a.size() && out.size() < limit; ++i) {
        if (!SameValue(a[i].second, b[i].second))
            out.push_back(a[i].first + ": " + std::to_string(a[i].second) + " vs "
                          + std::to_string(b[i].second));
    }
    return out;
}

inline ::testing::AssertionResult SameSettings(const Settings& a, const Settings& b)
{
    const std::vector<std::string> diff = SettingsDiff(a, b);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (const std::string& d : diff)
        r << "\n  " << d;
    return r;
}

// Channels are tens of megabytes: always on the heap.
inline std::unique_ptr<Velmora::ReverbChannel> MakeChannel(int rate, Velmora::ChannelLR side,
                                                           unsigned randSeed = 1)
{
    std::srand(randSeed);
    return std::make_unique<Velmora::ReverbChannel>(rate, side);
}

// Applies normalized values the way the plug-in does: ascending index,
// ScaleParam, SetParameter.
inline void ApplyNormalized(Velmora::ReverbChannel& c, const double (&normalized)[Velmora::ParameterCount])
{
    for (int i = 0; i < Velmora::ParameterCount; ++i)
        c.SetParameter(i, Velmora::ScaleParam(normalized[i], i));
}

// A realistic configuration with every block switched on.
inline void ApplyTypical(Velmora::ReverbChannel& c)
{
    static const double normalized[Velmora::ParameterCount] = {
        1,   1,    1,    0,   0.3, 0.3, 0.84, 0.55, 0.55, 1,   0.2,  1,    0.1,  0.3,   1,
        0.5, 0.05, 0.25, 0.5, 0.5, 1,   1,    1,    0.5,  0.5, 0.25, 0.05, 0.25, 0.375, 0.5,
        0.5, 0.5,  1,    1,   1,   0.4, 0.6,  0.8,  0.5,  0.4, 1,    0.33, 0.25, 0.25,  0.333,
    };
    ApplyNormalized(c, normalized);
}

} // namespace VelmoraTest
