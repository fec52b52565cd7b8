// Second-order IIR section (direct form I) with nine responses designed by
// the bilinear transform with prewarping. The late lines use it as low and
// high shelf. Owners write filterType/frequency or call the setters, then
// call Update themselves: the setters only store.
#pragma once

#include "constants.h"

namespace Velmora {

enum class FilterType : int {
    FirstOrderLowPass = 0,
    FirstOrderHighPass = 1,
    LowPass = 2,
    HighPass = 3,
    BandPass = 4,
    Notch = 5,
    Peak = 6,
    LowShelf = 7,
    HighShelf = 8
};

class Biquad {
public:
    float samplerate = kDefaultSamplerateF; // Hz
    float samplerateInv = 1.0f / kDefaultSamplerateF;
    float gainDb = 0.0f;                                         // -60..60, types Peak and shelves
    float qFactor = 0.5f;                                        // >= 0.001, types LowPass..Peak
    float a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f; // a0 = 1
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float linearGain = 1.0f; // 10^(gainDb/20)
    FilterType filterType = FilterType::LowPass;
    float frequency = 12000.0f; // corner or centre, Hz

    // ---- Setup ----
    Biquad() noexcept { ClearBuffers(); }
    Biquad(FilterType type, float rate) noexcept;
    void SetSamplerate(float rate) noexcept; // keeps frequency in Hz, runs Update

    // ---- Control: store only, no Update ----
    void SetGainDb(float dB) noexcept; // clamped to -60..60
    void SetGain(float g) noexcept;    // clamped to 0.001..1000
    void SetQ(float q) noexcept { qFactor = q < 0.001f ? 0.001f : q; }
    void Update() noexcept;
    void ClearBuffers() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
    double GetResponse(float freq) const noexcept; // |H| at freq Hz

    // ---- Audio ----
    float ProcessSample(float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // input and output may be the same array.
    void Process(const float* input, float* output, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            output[i] = ProcessSample(input[i]);
    }

private:
    void Compute() noexcept;

    // The inputs and results of the last Update (see memo.h), so that
    // re-applying an unchanged setting skips tanf and powf.
    struct UpdateMemo {
        bool valid = false;
        FilterType type = FilterType::LowPass;
        float frequency = 0.0f, samplerate = 0.0f, samplerateInv = 0.0f, q = 0.0f, gainDb = 0.0f;
        float coefficients[5] = {};
    } memo;
};

} // namespace Velmora
