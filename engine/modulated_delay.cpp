#include "modulated_delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "simd.h"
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

__attribute__((always_inline)) inline void ModulatedDelay::UpdateModulation() noexcept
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
    int j = 0;
    while (j < count) {
        // Up to the next modulation update the read positions move in step
        // with the write position.
        int seg;
        if (samplesProcessed >= kModulationInterval) {
            UpdateModulation();
            samplesProcessed = 0;
            seg = kModulationInterval;
        } else {
            seg = kModulationInterval - static_cast<int>(samplesProcessed);
        }
        if (seg > count - j)
            seg = count - j;
        const float* in = input + j;
        float* out = output + j;
        // Writing the whole segment before reading it gives the same samples
        // as write-then-read per sample, as long as no index wraps inside it
        // and no read reaches around the buffer into the segment.
        const int d = writeIndex - readIndexA < 0 ? writeIndex - readIndexA + kSize
                                                  : writeIndex - readIndexA;
        if (writeIndex + seg <= kSize && readIndexA + seg <= kSize && readIndexB + seg <= kSize
            && d <= kSize - 2 * kModulationInterval) {
            float* wp = buffer + writeIndex;
            const float* a = buffer + readIndexA;
            const float* b = buffer + readIndexB;
            if (seg == kModulationInterval) {
                const Float4 x0 = Load4(in), x1 = Load4(in + 4);
                Store4(wp, x0);
                Store4(wp + 4, x1);
                const Float4 ga = Splat4(gainA), gb = Splat4(gainB);
                Store4(out, Load4(a) * ga + Load4(b) * gb);
                Store4(out + 4, Load4(a + 4) * ga + Load4(b + 4) * gb);
            } else {
                for (int i = 0; i < seg; ++i)
                    wp[i] = in[i];
                for (int i = 0; i < seg; ++i)
                    out[i] = a[i] * gainA + b[i] * gainB;
            }
            writeIndex += seg;
            readIndexA += seg;
            readIndexB += seg;
            if (writeIndex == kSize)
                writeIndex = 0;
            if (readIndexA == kSize)
                readIndexA = 0;
            if (readIndexB == kSize)
                readIndexB = 0;
        } else {
            for (int i = 0; i < seg; ++i) {
                buffer[writeIndex] = in[i];
                out[i] = buffer[readIndexA] * gainA + buffer[readIndexB] * gainB;
                writeIndex = writeIndex == kSize - 1 ? 0 : writeIndex + 1;
                readIndexA = readIndexA == kSize - 1 ? 0 : readIndexA + 1;
                readIndexB = readIndexB == kSize - 1 ? 0 : readIndexB + 1;
            }
        }
        samplesProcessed += static_cast<uint64_t>(seg);
        j += seg;
    }
}

} // namespace Velmora
