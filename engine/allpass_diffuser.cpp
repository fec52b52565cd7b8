#include "allpass_diffuser.h"

#include <cmath>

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
        ModulatedAllpass& stage = allpasses[i];
        const int before = stage.delaySamples;
        stage.delaySamples = TruncToInt(static_cast<double>(delaySamples) * (std::pow(10.0, s) * 0.1));
        if (loopFrames && stage.delaySamples > before)
            stage.HoldGrowth(before, stage.delaySamples, quietStages[i], *loopFrames);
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

// A stage holds v = x + g v[n-D] and outputs v[n-D] - g v; for noise v is
// 1/sqrt(1 - g^2) times the signal it carries. Under a lower |g| the output
// no longer hides that excess: a drop releases it, up to sqrt(q) in level
// with q = (1 - g_new^2) / (1 - g_old^2), and inside a feedback loop drop
// after drop compounds (Decay toggled every run swelled the tail 50-fold).
// Scaling the state by 1/sqrt(q) releases nothing: the stage then moves
// like a normalized lattice, which no sequence of coefficients can make
// gain energy; a rise is left alone, as it only loses some. The first
// drops after a clear, up to the allowance, keep their unscaled sound.
// The scaling owed is applied once it reaches about 1 dB, so that a glide
// scales the buffers a few times rather than on every step.
void AllpassDiffuser::RetuneFeedback(float g) noexcept
{
    const double before = static_cast<double>(allpasses[0].feedback);
    const double after = static_cast<double>(g);
    if (std::fabs(after) < std::fabs(before)) {
        const double q = (1.0 - after * after) / (1.0 - before * before);
        if (q <= releaseAllowance) {
            releaseAllowance /= q;
        } else {
            pendingScale *= std::sqrt(releaseAllowance / q);
            releaseAllowance = 1.0;
        }
        if (pendingScale < kScaleStep) {
            const float scale = static_cast<float>(pendingScale);
            for (auto& stage : allpasses)
                stage.ring.Scale(scale);
            pendingScale = 1.0;
        }
    }
    SetFeedback(g);
}

void AllpassDiffuser::ClearBuffers() noexcept
{
    for (auto& stage : allpasses)
        stage.ClearBuffers();
    releaseAllowance = kReleaseAllowance;
    pendingScale = 1.0;
}

void AllpassDiffuser::Process(const float* input, float* output, int count) noexcept
{
    const int stages = stageCount < 1 ? 1 : (stageCount > kDiffuserStages ? kDiffuserStages : stageCount);
    // The engine never passes more than kMaxBlock; longer calls run in pieces.
    for (int offset = 0; offset < count; offset += kMaxBlock) {
        const int n = count - offset < kMaxBlock ? count - offset : kMaxBlock;
        ModulatedAllpass::ProcessChain(allpasses, stages, input + offset, output + offset, n);
    }
}

} // namespace Velmora
