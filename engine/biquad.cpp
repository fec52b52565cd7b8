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

namespace {

struct Section {
    float b0, b1, b2, a1, a2;
};

// The responses are analog prototypes H(s) = (u2 s^2 + u1 s + u0) / (v2 s^2
// + v1 s + v0), s normalised to the corner, taken to z by the bilinear
// transform with prewarping: s = (1 - z^-1) / (K (1 + z^-1)), K = tan(pi f /
// fs), so the corner lands where it was asked for. Multiplied through by
// K^2 (1 + z^-1)^2, a quadratic becomes the three terms u2, u1 K, u0 K^2, and
// the z^0, z^-1, z^-2 coefficients are t0 + t1 + t2, 2 (t2 - t0) and
// t0 - t1 + t2. The denominator's z^0 coefficient is divided out (a0 = 1).
struct Terms {
    float t0, t1, t2;
};

Section Transformed(const Terms& num, const Terms& den) noexcept
{
    const float n = 1.0f / (den.t0 + den.t1 + den.t2);
    return {(num.t0 + num.t1 + num.t2) * n, 2.0f * (num.t2 - num.t0) * n, (num.t0 - num.t1 + num.t2) * n,
            2.0f * (den.t2 - den.t0) * n, (den.t0 - den.t1 + den.t2) * n};
}

// A cut is the inverse of the boost by as many dB: numerator and denominator
// trade places.
Section BoostOrCut(bool boost, const Terms& flat, const Terms& shaped) noexcept
{
    return boost ? Transformed(shaped, flat) : Transformed(flat, shaped);
}

// One pole at x = e^(-2 pi f / fs), matched rather than transformed.
Section FirstOrder(FilterType type, float f, float samplerateInv) noexcept
{
    const float x = std::exp(static_cast<float>(static_cast<double>(f * samplerateInv) * -kTwoPi));
    if (type == FilterType::FirstOrderLowPass)
        return {1.0f - x, 0.0f, 0.0f, -x, 0.0f};
    return {-x, x, 0.0f, -x, 0.0f};
}

// Lowpass, highpass, bandpass and notch share the denominator s^2 + s/Q + 1;
// their numerators (1, s^2, s/Q, s^2 + 1) are written out, as the general
// form would round them differently.
Section SecondOrder(FilterType type, float K, float K2, float Q) noexcept
{
    const float n = 1.0f / (1.0f + K / Q + K2);
    Section s{};
    s.a1 = 2.0f * (K2 - 1.0f) * n;
    s.a2 = (1.0f - K / Q + K2) * n;
    switch (type) {
    case FilterType::LowPass:
        s.b0 = K2 * n;
        s.b1 = 2.0f * s.b0;
        s.b2 = s.b0;
        break;
    case FilterType::HighPass:
        s.b0 = n;
        s.b1 = -2.0f * n;
        s.b2 = n;
        break;
    case FilterType::BandPass:
        s.b0 = (K / Q) * n;
        s.b1 = 0.0f;
        s.b2 = -s.b0;
        break;
    default: // Notch
        s.b0 = (1.0f + K2) * n;
        s.b1 = s.a1;
        s.b2 = s.b0;
        break;
    }
    return s;
}

} // namespace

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
    const bool boost = gainDb >= 0.0f;
    Section s{};
    switch (filterType) {
    case FilterType::FirstOrderLowPass:
    case FilterType::FirstOrderHighPass: s = FirstOrder(filterType, f, samplerateInv); break;
    case FilterType::LowPass:
    case FilterType::HighPass:
    case FilterType::BandPass:
    case FilterType::Notch: s = SecondOrder(filterType, K, K2, Q); break;
    case FilterType::Peak:
        // s^2 + s/Q + 1 against s^2 + V s/Q + 1.
        s = BoostOrCut(boost, {1.0f, (1.0f / Q) * K, K2}, {1.0f, (V / Q) * K, K2});
        break;
    case FilterType::LowShelf:
        // s^2 + sqrt2 s + 1 against s^2 + sqrt(2V) s + V.
        s = BoostOrCut(boost, {1.0f, kSqrt2 * K, K2}, {1.0f, std::sqrt(V + V) * K, (V * K) * K});
        break;
    case FilterType::HighShelf:
        // s^2 + sqrt2 s + 1 against V s^2 + sqrt(2V) s + 1.
        s = BoostOrCut(boost, {1.0f, kSqrt2 * K, K2}, {V, std::sqrt(V + V) * K, K2});
        break;
    }
    b0 = s.b0;
    b1 = s.b1;
    b2 = s.b2;
    a1 = s.a1;
    a2 = s.a2;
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
