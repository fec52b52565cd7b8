#include "biquad.h"

#include <cmath>

#include "memo.h"

namespace Velmora {

namespace {
constexpr float kSqrt2 = 1.4142135f;
} // namespace

Biquad::Biquad(FilterType type, float rate) noexcept
{
    filterType = type;
    samplerate = rate;
    samplerateInv = 1.0f / rate;
    frequency = rate * 0.25f;
    gainDb = 0.0f;
    qFactor = 0.5f;
    linearGain = 1.0f;
    ClearBuffers();
    Update();
}

void Biquad::SetSamplerate(float rate) noexcept
{
    samplerate = rate;
    samplerateInv = 1.0f / rate;
    Update();
}

void Biquad::SetGainDb(float dB) noexcept
{
    if (dB < -60.0f)
        dB = -60.0f;
    if (dB > 60.0f)
        dB = 60.0f;
    gainDb = dB;
    linearGain = std::pow(10.0f, gainDb / 20.0f);
}

void Biquad::SetGain(float g) noexcept
{
    if (g < 0.001f)
        g = 0.001f;
    if (g > 1000.0f)
        g = 1000.0f;
    linearGain = g;
    gainDb = std::log10(linearGain) * 20.0f;
}

void Biquad::Update() noexcept
{
    const float current[5] = {b0, b1, b2, a1, a2};
    if (memo.valid && memo.type == filterType && SameBits(memo.frequency, frequency)
        && SameBits(memo.samplerate, samplerate) && SameBits(memo.samplerateInv, samplerateInv)
        && SameBits(memo.q, qFactor) && SameBits(memo.gainDb, gainDb)
        && SameBits(memo.coefficients, current, 5))
        return;
    Compute();
    memo.valid = true;
    memo.type = filterType;
    memo.frequency = frequency;
    memo.samplerate = samplerate;
    memo.samplerateInv = samplerateInv;
    memo.q = qFactor;
    memo.gainDb = gainDb;
    const float result[5] = {b0, b1, b2, a1, a2};
    CopyBits(memo.coefficients, result, 5);
}

void Biquad::Compute() noexcept
{
    // The prewarp leaves its useful range at or above half the rate (a high
    // shelf frequency at a low sample rate); hold it just below instead.
    const float f = HoldBelowNyquist(frequency, samplerate);

    const float V = std::pow(10.0f, std::fabs(gainDb) / 20.0f);
    const float K = std::tan(
        static_cast<float>(static_cast<double>(samplerateInv) * (static_cast<double>(f) * kPi)));
    const unsigned type = static_cast<unsigned>(filterType);
    if (type > 8u)
        return;

    const float Q = qFactor;
    const float K2 = K * K;
    float n;
    switch (filterType) {
    case FilterType::FirstOrderLowPass: {
        const float x = std::exp(static_cast<float>(static_cast<double>(f * samplerateInv) * -kTwoPi));
        b0 = 1.0f - x;
        b1 = 0.0f;
        b2 = 0.0f;
        a1 = -x;
        a2 = 0.0f;
        break;
    }
    case FilterType::FirstOrderHighPass: {
        const float x = std::exp(static_cast<float>(static_cast<double>(f * samplerateInv) * -kTwoPi));
        b0 = -x;
        b1 = x;
        b2 = 0.0f;
        a1 = -x;
        a2 = 0.0f;
        break;
    }
    case FilterType::LowPass:
        n = 1.0f / (1.0f + K / Q + K2);
        b0 = K2 * n;
        b1 = 2.0f * b0;
        b2 = b0;
        a1 = 2.0f * (K2 - 1.0f) * n;
        a2 = (1.0f - K / Q + K2) * n;
        break;
    case FilterType::HighPass:
        n = 1.0f / (1.0f + K / Q + K2);
        b0 = n;
        b1 = -2.0f * n;
        b2 = n;
        a1 = 2.0f * (K2 - 1.0f) * n;
        a2 = (1.0f - K / Q + K2) * n;
        break;
    case FilterType::BandPass:
        n = 1.0f / (1.0f + K / Q + K2);
        b0 = (K / Q) * n;
        b1 = 0.0f;
        b2 = -b0;
        a1 = 2.0f * (K2 - 1.0f) * n;
        a2 = (1.0f - K / Q + K2) * n;
        break;
    case FilterType::Notch:
        n = 1.0f / (1.0f + K / Q + K2);
        b0 = (1.0f + K2) * n;
        b1 = 2.0f * (K2 - 1.0f) * n;
        b2 = b0;
        a1 = b1;
        a2 = (1.0f - K / Q + K2) * n;
        break;
    case FilterType::Peak: {
        const float KQ = (1.0f / Q) * K;
        const float VKQ = (V / Q) * K;
        if (gainDb >= 0.0f) {
            n = 1.0f / (1.0f + KQ + K2);
            b0 = (1.0f + VKQ + K2) * n;
            b1 = 2.0f * (K2 - 1.0f) * n;
            b2 = (1.0f - VKQ + K2) * n;
            a1 = b1;
            a2 = (1.0f - KQ + K2) * n;
        } else {
            n = 1.0f / (1.0f + VKQ + K2);
            b0 = (1.0f + KQ + K2) * n;
            b1 = 2.0f * (K2 - 1.0f) * n;
            b2 = (1.0f - KQ + K2) * n;
            a1 = b1;
            a2 = (1.0f - VKQ + K2) * n;
        }
        break;
    }
    case FilterType::LowShelf: {
        const float S = std::sqrt(V + V);
        const float VK2 = (V * K) * K;
        if (gainDb >= 0.0f) {
            n = 1.0f / (1.0f + kSqrt2 * K + K2);
            b0 = (1.0f + S * K + VK2) * n;
            b1 = 2.0f * (VK2 - 1.0f) * n;
            b2 = (1.0f - S * K + VK2) * n;
            a1 = 2.0f * (K2 - 1.0f) * n;
            a2 = (1.0f - kSqrt2 * K + K2) * n;
        } else {
            n = 1.0f / (1.0f + S * K + VK2);
            b0 = (1.0f + kSqrt2 * K + K2) * n;
            b1 = 2.0f * (K2 - 1.0f) * n;
            b2 = (1.0f - kSqrt2 * K + K2) * n;
            a1 = 2.0f * (VK2 - 1.0f) * n;
            a2 = (1.0f - S * K + VK2) * n;
        }
        break;
    }
    case FilterType::HighShelf: {
        const float S = std::sqrt(V + V);
        if (gainDb >= 0.0f) {
            n = 1.0f / (1.0f + kSqrt2 * K + K2);
            b0 = (V + S * K + K2) * n;
            b1 = 2.0f * (K2 - V) * n;
            b2 = (V - S * K + K2) * n;
            a1 = 2.0f * (K2 - 1.0f) * n;
            a2 = (1.0f - kSqrt2 * K + K2) * n;
        } else {
            n = 1.0f / (V + S * K + K2);
            b0 = (1.0f + kSqrt2 * K + K2) * n;
            b1 = 2.0f * (K2 - 1.0f) * n;
            b2 = (1.0f - kSqrt2 * K + K2) * n;
            a1 = 2.0f * (K2 - V) * n;
            a2 = (V - S * K + K2) * n;
        }
        break;
    }
    }
}

double Biquad::GetResponse(float freq) const noexcept
{
    const float s = std::sin(static_cast<float>((2.0 * kPi * static_cast<double>(freq))
                                                / (2.0 * static_cast<double>(samplerate))));
    const float phi = s * s;
    const float N = (b0 + b1 + b2) * (b0 + b1 + b2) - 4.0f * (b0 * b1 + 4.0f * b0 * b2 + b1 * b2) * phi
                    + 16.0f * b0 * b2 * phi * phi;
    const float D = (1.0f + a1 + a2) * (1.0f + a1 + a2) - 4.0f * (a1 + 4.0f * a2 + a1 * a2) * phi
                    + 16.0f * a2 * phi * phi;
    const float ratio = static_cast<float>(static_cast<double>(N) / static_cast<double>(D));
    // At a notch's centre N cancels to a hair below zero in float; a
    // magnitude is never NaN.
    return ratio < 0.0f ? 0.0 : static_cast<double>(std::sqrt(ratio));
}

} // namespace Velmora
