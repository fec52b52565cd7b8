/*
 * Records the input in a circular buffer and outputs a sum of delayed reads from it, each
 * multiplied by a signed gain, an envelope weight and a common scale. Control work runs as a
 * chain: UpdateSeeds fills the sequence and calls UpdateTaps, which builds the gain and position
 * table and calls UpdateTapReads, which turns positions and settings into integer offsets and
 * weights. The setters enter this chain part way down. Process reads the finished results and
 * picks one of three paths by tap count, block length and largest offset; all three advance
 * writeIndex by the block.
 */
#include "multitap_delay.h"

#include <cmath>
#include <cstring>

#include "clear_samples.h"
#include "memo.h"
#include "simd.h"
#include "truncate.h"

namespace Velmora {

MultitapDelay::MultitapDelay() noexcept : ring(kSize) { Init(); }

MultitapDelay::MultitapDelay(SampleCursor& storage, int samples) noexcept : ring(storage, samples) { Init(); }

// The settings must be in place before UpdateSeeds, since that call runs the chain down to
// UpdateTapReads, which divides by tapCount and tapLength and clamps against ring.size.
void MultitapDelay::Init() noexcept
{
    std::memset(tapGains, 0, sizeof(tapGains));
    std::memset(tapPositions, 0, sizeof(tapPositions));
    writeIndex = 0;
    seed = 0;
    crossSeed = 0.0f;
    tapCount = 1;
    tapLength = 1000.0f;
    tapDecay = 1.0f;
    UpdateSeeds();
}

void MultitapDelay::UpdateSeeds() noexcept
{
    seedValues.Fill(SeedFromInt(seed), kTapSeedCount, crossSeed);
    UpdateTaps();
}

void MultitapDelay::UpdateTaps() noexcept
{
    const uint64_t sequence = seedValues.generation();
    // Rebuilt when the sequence's generation differs from the one the table was made from. The
    // table covers all kMaxTaps whatever tapCount is, so a new count or length reuses it.
    if (!(tableValid && tableSequence == sequence)) {
        for (int i = 0; i < kMaxTaps; ++i) {
            const float u0 = seedValues[3 * i];
            const float u1 = seedValues[3 * i + 1];
            const float u2 = seedValues[3 * i + 2];
            // -20..0 dB, uniform in dB.
            const float m = std::pow(10.0f, (u1 * 20.0f - 20.0f) * 0.05f);
            // u0 below 0.5 keeps the gain positive, otherwise it is inverted. With u1 = 0.5 the
            // level is -10 dB, so m is about 0.316.
            tapGains[i] = u0 < 0.5f ? m : -m;
            tapPositions[i] = static_cast<float>(i) + u2;
        }
        tableValid = true;
        tableSequence = sequence;
    }
    // Needed even when the table is kept, because the count or length may have changed.
    UpdateTapReads();
}

void MultitapDelay::SetTapCount(int n) noexcept
{
    // At least 1, so the spacing stays finite. No upper limit is applied here; the loops cap at
    // kMaxTaps themselves.
    tapCount = n >= 1 ? n : 1;
    UpdateTaps();
}

void MultitapDelay::SetTapLength(int samples) noexcept
{
    tapLength = static_cast<float>(samples >= 10 ? samples : 10);
    UpdateTaps();
}

void MultitapDelay::SetTapDecay(float strength) noexcept
{
    // Decay affects the weights but not the table, so UpdateTaps is skipped.
    tapDecay = strength;
    UpdateTapReads();
}

void MultitapDelay::UpdateTapReads() noexcept
{
    // A tap's read offset and envelope weight depend only on the table and
    // the settings: form them when those change, not per sample or per call.
    const int taps = tapCount < 0 ? 0 : (tapCount > kMaxTaps ? kMaxTaps : tapCount);
    TapReads& r = tapReads;
    // Positions are compared as well as settings, so a table written by hand is noticed. Gains are
    // not compared because neither offsets nor weights depend on them.
    if (r.valid && r.tapCount == tapCount && SameBits(r.tapLength, tapLength)
        && SameBits(r.tapDecay, tapDecay) && SameBits(r.positions, tapPositions, taps))
        return;
    // With a count of 0 this quotient goes unused, as the loop below does not run.
    const float spacing = tapLength / static_cast<float>(tapCount);
    int maxOffset = 0;
    for (int t = 0; t < taps; ++t) {
        const float pos = tapPositions[t] * spacing;
        // The envelope falls from 1 at the write position to exp(-3.3), about 0.037, at tapLength.
        // With length 1000 and 4 taps, position 2.5 lies 625 samples back and gets exp(-2.0625),
        // about 0.127.
        const float env = std::exp(static_cast<float>(static_cast<double>(pos / tapLength) * -3.3));
        int k = TruncToInt(pos);
        // Holding the offset in 0..size - 1 lets the audio paths wrap a read with a single
        // addition.
        if (k < 0)
            k = 0;
        if (k > ring.size - 1)
            k = ring.size - 1;
        r.offsets[t] = k;
        // Blends between a flat 1 (tapDecay 0) and the full envelope (tapDecay 1): env 0.127 at
        // strength 0.5 gives about 0.564.
        r.weights[t] = env * tapDecay + (1.0f - tapDecay);
        maxOffset = k > maxOffset ? k : maxOffset;
    }
    r.valid = true;
    r.tapCount = tapCount;
    r.tapLength = tapLength;
    r.tapDecay = tapDecay;
    r.maxOffset = maxOffset;
    CopyBits(r.positions, tapPositions, taps);
}

// Uses the weights left by UpdateTapReads and must form the same scale as Process, or the result
// no longer describes the audio.
float MultitapDelay::EnergyGain() const noexcept
{
    if (tapCount < 1)
        return 0.0f;
    const int taps = tapCount > kMaxTaps ? kMaxTaps : tapCount;
    const float scale = (tapDecay + tapDecay + 1.0f)
                        * (3.0f / std::sqrt(static_cast<float>(tapCount) + 1.0f));
    float sum = 0.0f;
    for (int t = 0; t < taps; ++t) {
        const float a = (tapGains[t] * tapReads.weights[t]) * scale;
        sum += a * a;
    }
    return sum;
}

void MultitapDelay::ClearBuffers() noexcept { ring.Clear(); }

void MultitapDelay::Process(const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    ring.Wrote(writeIndex, count);
    // SetTapCount cannot store less than 1, so this serves a count written by hand. The input is
    // still recorded, so taps enabled later find recent samples.
    if (tapCount < 1) {
        WriteOnly(input, output, count);
        return;
    }
    const int taps = tapCount > kMaxTaps ? kMaxTaps : tapCount;
    // Dividing by the root of the count offsets the growth of a sum of many unrelated taps. Eight
    // taps at full decay give 3 * (3 / 3) = 3.
    const float scale = (tapDecay + tapDecay + 1.0f)
                        * (3.0f / std::sqrt(static_cast<float>(tapCount) + 1.0f));
    // Writing the block first is safe while no tap reaches back into the
    // block's own slots from the far side of the buffer.
    if (count <= kMaxBlock && tapReads.maxOffset <= ring.size - count)
        ProcessByTap(input, output, count, taps, scale);
    else
        ProcessBySample(input, output, count, taps, scale);
}

void MultitapDelay::WriteOnly(const float* input, float* output, int count) noexcept
{
    const int bufferSize = ring.size;
    float* buffer = ring.buffer;
    for (int j = 0; j < count; ++j) {
        buffer[writeIndex] = input[j];
        output[j] = 0.0f;
        writeIndex = writeIndex == bufferSize - 1 ? 0 : writeIndex + 1;
    }
}

// Tap by tap over the whole block: each sample still sums its taps in
// ascending order, so the result is the same as sample by sample.
VELMORA_AUDIO_LOOP void MultitapDelay::ProcessByTap(const float* input, float* output, int count, int taps,
                                                    float scale) noexcept
{
    const int bufferSize = ring.size;
    float* buffer = ring.buffer;
    const int* offsets = tapReads.offsets;
    const int w = writeIndex;
    // The block may run past the buffer's end: with size 1000, w = 990 and count = 32, 10 samples
    // go to the end and 22 to the start. Process has ensured that count does not exceed the size.
    const int first = count < bufferSize - w ? count : bufferSize - w;
    std::memcpy(buffer + w, input, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(buffer, input + first, sizeof(float) * static_cast<size_t>(count - first));

    // Sized by kMaxBlock, which is why Process sends longer blocks to ProcessBySample.
    float sum[kMaxBlock];
    int starts[kMaxTaps];
    bool wraps = false;
    for (int t = 0; t < taps; ++t) {
        int start = w - offsets[t];
        if (start < 0)
            start += bufferSize;
        starts[t] = start;
        wraps = wraps || start + count > bufferSize;
    }
    // A single wrapping tap sends the whole block to the scalar loops, since the vector loop reads
    // straight ahead from each start.
    const int done = wraps ? 0 : SumBySixteen(starts, count, taps, scale, sum);
    std::memset(sum + done, 0, sizeof(float) * static_cast<size_t>(count - done));
    for (int t = 0; t < taps && done < count; ++t) {
        const float g = tapGains[t];
        const float weight = tapReads.weights[t];
        const int start = starts[t];
        // n1 samples lie before the buffer's end and the rest continue from slot 0. Without a wrap
        // n1 equals count and the second loop does nothing.
        const int n1 = count < bufferSize - start ? count : bufferSize - start;
        const float* src = buffer + start;
        for (int j = done; j < n1; ++j)
            sum[j] = sum[j] + ((src[j] * g) * weight) * scale;
        for (int j = n1 > done ? n1 : done; j < count; ++j)
            sum[j] = sum[j] + ((buffer[j - n1] * g) * weight) * scale;
    }
    std::memcpy(output, sum, sizeof(float) * static_cast<size_t>(count));
    writeIndex = w + count >= bufferSize ? w + count - bufferSize : w + count;
}

// Sixteen samples at a time with their sums held in registers across all
// taps, while no tap's read wraps; returns the samples done.
VELMORA_AUDIO_LOOP int MultitapDelay::SumBySixteen(const int* starts, int count, int taps, float scale,
                                                   float* sum) const noexcept
{
    const float* buffer = ring.buffer;
    const float* weights = tapReads.weights;
    const Float8 s8 = Splat8(scale);
    int done = 0;
    // A block of 40 gives 32 here; the caller's scalar loop finishes the last 8.
    for (; done + 16 <= count; done += 16) {
        Float8 a0 = Splat8(0.0f), a1 = a0;
        for (int t = 0; t < taps; ++t) {
            const float* p = buffer + starts[t] + done;
            const Float8 g8 = Splat8(tapGains[t]);
            const Float8 w8 = Splat8(weights[t]);
            // The multiplications keep the same grouping as the scalar loops, so rounding does not
            // depend on the path taken.
            a0 = a0 + ((Load8(p) * g8) * w8) * s8;
            a1 = a1 + ((Load8(p + 8) * g8) * w8) * s8;
        }
        Store8(sum + done, a0);
        Store8(sum + done + 8, a1);
    }
    return done;
}

// Interleaves each write with its reads, so a long tap gets an old sample before the block
// overwrites it. With size 1000 and count 64, offset 960 reads the slot that is written 40 samples
// later.
VELMORA_AUDIO_LOOP void MultitapDelay::ProcessBySample(const float* input, float* output, int count, int taps,
                                                       float scale) noexcept
{
    const int bufferSize = ring.size;
    float* buffer = ring.buffer;
    const int* offsets = tapReads.offsets;
    const float* weights = tapReads.weights;
    for (int j = 0; j < count; ++j) {
        buffer[writeIndex] = input[j];
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t) {
            int idx = writeIndex - offsets[t];
            if (idx < 0)
                idx += bufferSize;
            sum = sum + ((buffer[idx] * tapGains[t]) * weights[t]) * scale;
        }
        output[j] = sum;
        writeIndex = writeIndex == bufferSize - 1 ? 0 : writeIndex + 1;
    }
}

} // namespace Velmora
