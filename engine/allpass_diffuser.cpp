#include "allpass_diffuser.h"

#include <cmath>
#include <cstring>

#include "memo.h"
#include "truncate.h"

namespace Velmora {

AllpassDiffuser::AllpassDiffuser() noexcept { Init(); }

void AllpassDiffuser::Init() noexcept
{
    seed = 23456;
    crossSeed = 0.0f;
    delaySamples = 0;
    modRate = 0.0f;
    seedValues.Fill(SeedFromInt(23456), kDiffuserSeedCount, 0.0f);
    Update();
    stageCount = 1;
    samplerate = kDefaultSamplerate;
    SetModRate(modRate);
}

void AllpassDiffuser::SetSamplerate(int rate) noexcept
{
    samplerate = rate;
    SetModRate(modRate);
}

void AllpassDiffuser::Update() noexcept
{
    const uint64_t sequence = seedValues.generation();
    if (delayMemo.valid && delayMemo.delay == delaySamples && delayMemo.sequence == sequence)
        return;
    for (int i = 0; i < kDiffuserStages; ++i) {
        const double s = seedValues[i];
        allpasses[i].delaySamples = TruncToInt(static_cast<double>(delaySamples) * (std::pow(10.0, s) * 0.1));
    }
    delayMemo.valid = true;
    delayMemo.delay = delaySamples;
    delayMemo.sequence = sequence;
}

void AllpassDiffuser::SetDelay(int samples) noexcept
{
    delaySamples = samples;
    Update();
}

void AllpassDiffuser::SetModRate(float rate) noexcept
{
    modRate = rate;
    const uint64_t sequence = seedValues.generation();
    if (rateMemo.valid && SameBits(rateMemo.setting, rate) && rateMemo.samplerate == samplerate
        && rateMemo.sequence == sequence)
        return;
    const float* s = seedValues.values + 2 * kDiffuserStages;
    for (int i = 0; i < kDiffuserStages; ++i)
        allpasses[i].modRate = static_cast<float>(
            ((static_cast<double>(s[i]) * 0.3 + 0.85) * static_cast<double>(rate))
            / static_cast<double>(samplerate));
    rateMemo.valid = true;
    rateMemo.setting = rate;
    rateMemo.samplerate = samplerate;
    rateMemo.sequence = sequence;
}

void AllpassDiffuser::SetModAmount(float samples) noexcept
{
    const uint64_t sequence = seedValues.generation();
    if (amountMemo.valid && SameBits(amountMemo.setting, samples) && amountMemo.sequence == sequence) {
        float current[kDiffuserStages];
        for (int i = 0; i < kDiffuserStages; ++i)
            current[i] = allpasses[i].modAmount;
        if (SameBits(current, amountResults, kDiffuserStages))
            return;
    }
    const float* s = seedValues.values + kDiffuserStages;
    for (int i = 0; i < kDiffuserStages; ++i) {
        allpasses[i].modAmount = static_cast<float>((static_cast<double>(s[i]) * 0.3 + 0.85)
                                                    * static_cast<double>(samples));
        amountResults[i] = allpasses[i].modAmount;
    }
    amountMemo.valid = true;
    amountMemo.setting = samples;
    amountMemo.sequence = sequence;
}

void AllpassDiffuser::Reseed() noexcept
{
    seedValues.Fill(SeedFromInt(seed), kDiffuserSeedCount, crossSeed);
    Update();
}

void AllpassDiffuser::SetModulationEnabled(bool on) noexcept
{
    for (auto& stage : allpasses)
        stage.modulationEnabled = on;
}

void AllpassDiffuser::SetInterpolationEnabled(bool on) noexcept
{
    for (auto& stage : allpasses)
        stage.interpolationEnabled = on;
}

void AllpassDiffuser::SetFeedback(float g) noexcept
{
    for (auto& stage : allpasses)
        stage.feedback = g;
}

void AllpassDiffuser::ClearBuffers() noexcept
{
    for (auto& stage : allpasses)
        stage.ClearBuffers();
}

void AllpassDiffuser::Process(const float* input, float* output, int count) noexcept
{
    float scratch[kMaxBlock];
    const int stages = stageCount < 1 ? 1 : (stageCount > kDiffuserStages ? kDiffuserStages : stageCount);
    // The engine never passes more than kMaxBlock; longer calls run in pieces.
    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
        ModulatedAllpass::ProcessChain(allpasses, stages, input + offset, scratch, n);
        std::memcpy(output + offset, scratch, sizeof(float) * static_cast<size_t>(n));
    }
}

} // namespace Velmora
