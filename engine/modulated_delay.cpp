#include "modulated_delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "truncate.h"

namespace Velmora {

ModulatedDelay::ModulatedDelay() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
    writeIndex = readIndexA = readIndexB = 0;
    samplesProcessed = 0;
    // rand() * 2^-31 in float, then 0.01 + 0.98 u in double.
    const float u = static_cast<float>(std::rand()) * 0x1p-31f;
    modPhase = static_cast<float>(0.01 + 0.98 * static_cast<double>(u));
    delaySamples = 100;
    modAmount = 0.0f;
    modRate = 0.0f;
    UpdateModulation();
}

void ModulatedDelay::ClearBuffers() noexcept
{
    std::memset(buffer, 0, sizeof(buffer));
}

void ModulatedDelay::UpdateModulation() noexcept
{
    modPhase = modRate * 8.0f + modPhase;
    if (modPhase > 1.0f)
        modPhase = static_cast<float>(std::fmod(static_cast<double>(modPhase), 1.0));
    const float s = std::sin(static_cast<float>(
        static_cast<double>(modPhase + modPhase) * 3.141592653589793));
    const float total = s * modAmount + static_cast<float>(delaySamples);
    int d = TruncToInt(total);
    const float fraction = total - static_cast<float>(d);
    gainA = 1.0f - fraction;
    gainB = fraction;
    // Keep both reads inside the buffer whatever the settings; the engine's
    // own settings never reach these bounds.
    if (d < 0)
        d = 0;
    if (d > kSize - 1)
        d = kSize - 1;
    readIndexA = writeIndex - d;
    if (readIndexA < 0)
        readIndexA += kSize;
    readIndexB = writeIndex - d - 1;
    if (readIndexB < 0)
        readIndexB += kSize;
}

void ModulatedDelay::Process(const float* input, float* output, int count) noexcept
{
    for (int j = 0; j < count; ++j) {
        if (samplesProcessed >= kModulationInterval) {
            UpdateModulation();
            samplesProcessed = 1;
        } else {
            ++samplesProcessed;
        }
        buffer[writeIndex] = input[j];
        output[j] = buffer[readIndexA] * gainA + buffer[readIndexB] * gainB;
        writeIndex = writeIndex == kSize - 1 ? 0 : writeIndex + 1;
        readIndexA = readIndexA == kSize - 1 ? 0 : readIndexA + 1;
        readIndexB = readIndexB == kSize - 1 ? 0 : readIndexB + 1;
    }
}

} // namespace Velmora
