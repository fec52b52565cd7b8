#include "modulated_allpass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "truncate.h"

namespace Velmora {

ModulatedAllpass::ModulatedAllpass() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
    index = kSize - 1;
    samplesProcessed = 0;
    // Formed in double in this order; the modulated delay forms its phase
    // differently, and both orders are kept as they are.
    const double r = static_cast<double>(std::rand());
    modPhase = static_cast<float>(0.01 + (r * 0.98) * 4.656612873077393e-10);
    delaySamples = 100;
    feedback = 0.5f;
    modAmount = 0.0f;
    modRate = 0.0f;
    interpolationEnabled = true;
    modulationEnabled = true;
    UpdateModulation();
}

void ModulatedAllpass::ClearBuffers() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
}

void ModulatedAllpass::UpdateModulation() noexcept
{
    modPhase = modRate * 8.0f + modPhase;
    if (modPhase > 1.0f)
        modPhase = static_cast<float>(std::fmod(static_cast<double>(modPhase), 1.0));
    const float s = std::sin(static_cast<float>(
        static_cast<double>(modPhase + modPhase) * 3.141592653589793));
    // The depth limit rewrites the setting itself.
    if (modAmount >= static_cast<float>(delaySamples))
        modAmount = static_cast<float>(delaySamples) - 1.0f;
    float total = modAmount * s + static_cast<float>(delaySamples);
    if (!(total > 0.0f))
        total = 1.0f;
    delayA = TruncToInt(total);
    // Keep both reads inside the buffer whatever the settings.
    if (delayA > kSize - 1)
        delayA = kSize - 1;
    delayB = delayA + 1;
    const float fraction = total - static_cast<float>(delayA);
    gainA = 1.0f - fraction;
    gainB = fraction;
    samplesProcessed = 0;
}

void ModulatedAllpass::ProcessWithMod(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    const bool interpolate = interpolationEnabled;
    const float g = feedback;
    for (int j = 0; j < count; ++j) {
        if (samplesProcessed >= kModulationInterval)
            UpdateModulation();
        int posA = index - delayA;
        if (posA < 0)
            posA += kSize;
        float d;
        if (interpolate) {
            int posB = index - delayB;
            if (posB < 0)
                posB += kSize;
            d = buffer[posA] * gainA + buffer[posB] * gainB;
        } else {
            d = buffer[posA];
        }
        const float v = g * d + input[j];
        buffer[index] = v;
        output[j] = d - v * g;
        index = index == kSize - 1 ? 0 : index + 1;
        ++samplesProcessed;
    }
}

void ModulatedAllpass::ProcessFixedDelay(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    int delay = delaySamples;
    if (delay < 0)
        delay = 0;
    if (delay > kSize)
        delay = kSize;
    int pos = index - delay;
    if (pos < 0)
        pos += kSize;
    const float g = feedback;
    for (int j = 0; j < count; ++j) {
        const float d = buffer[pos];
        const float v = g * d + input[j];
        buffer[index] = v;
        output[j] = d - v * g;
        index = index == kSize - 1 ? 0 : index + 1;
        pos = pos == kSize - 1 ? 0 : pos + 1;
    }
    samplesProcessed += static_cast<uint64_t>(count);
}

} // namespace Velmora
