// Block sizes a host may pick, from 0 to well past the engine's own block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

// Buffers of exactly the block's size, so a read or write past the block is
// caught under the address sanitizer.
TEST(BlockSizes, EverySizeWorksOnExactBuffers)
{
    auto inst = Plugin::Create(48000.0, Heaviest(1.0f));
    ASSERT_TRUE(inst);
    Noise noise(9);
    for (uint32_t frames : {0u, 1u, 7u, 1023u, 1024u, 1025u, 4096u, 8192u, 65536u, 0u, 1u}) {
        std::vector<float> inL(frames), inR(frames), outL(frames, -99.0f), outR(frames, -99.0f);
        for (uint32_t i = 0; i < frames; ++i) {
            inL[i] = noise.Next();
            inR[i] = noise.Next();
        }
        inst->Run(inL.data(), inR.data(), outL.data(), outR.data(), frames);
        EXPECT_TRUE(AllFinite(outL) && AllFinite(outR)) << frames << " frames";
        bool written = true;
        for (uint32_t i = 0; i < frames; ++i)
            written = written && outL[i] != -99.0f && outR[i] != -99.0f;
        EXPECT_TRUE(written) << frames << " frames: some output left unwritten";
    }
}

// The engine works in 1024-frame pieces, so one long run and the same frames
// cut at 1024-frame boundaries must give the same samples.
TEST(BlockSizes, LongRunsEqualRunsCutAt1024)
{
    const Stereo in = NoiseBurst(20000, 10);
    auto whole = Plugin::Create(48000.0, Heaviest(2.0f));
    auto cut = Plugin::Create(48000.0, Heaviest(2.0f));
    ASSERT_TRUE(whole && cut);
    const Stereo a = whole->Process(in, 8192); // 8192, 8192, 3616
    const Stereo b = cut->Process(in, 1024);
    EXPECT_TRUE(BitIdentical(a, b)) << "first difference at frame " << FirstDifference(a, b);
}

// In-place hosts hand the same buffer for input and output.
TEST(BlockSizes, InPlaceBuffersGiveTheSameOutput)
{
    const Stereo in = NoiseBurst(5000, 11);
    auto separate = Plugin::Create(48000.0, Heaviest(0.0f));
    auto inPlace = Plugin::Create(48000.0, Heaviest(0.0f));
    ASSERT_TRUE(separate && inPlace);
    const Stereo expected = separate->Process(in, 2048);
    Stereo io = in;
    for (size_t done = 0; done < io.frames(); done += 2048) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, io.frames() - done));
        float* l = io.left.data() + done;
        float* r = io.right.data() + done;
        inPlace->Run(l, r, l, r, n);
    }
    EXPECT_TRUE(BitIdentical(io, expected)) << "first difference at frame " << FirstDifference(io, expected);
}

// Hosts may hand buffers at any float boundary (a sub-block of a larger
// buffer); the engine's vector loops must not assume 16-byte alignment.
TEST(BlockSizes, MisalignedBuffersGiveTheSameOutput)
{
    const Stereo in = NoiseBurst(3000, 12);
    auto aligned = Plugin::Create(48000.0, Heaviest(1.0f));
    const Stereo expected = aligned->Process(in, 1000);
    for (size_t offset : {1, 2, 3}) {
        auto shifted = Plugin::Create(48000.0, Heaviest(1.0f));
        std::vector<float> inL(in.frames() + offset), inR(in.frames() + offset);
        std::vector<float> outL(in.frames() + 2 * offset), outR(in.frames() + 3 * offset);
        std::copy(in.left.begin(), in.left.end(), inL.begin() + offset);
        std::copy(in.right.begin(), in.right.end(), inR.begin() + offset);
        Stereo out(in.frames());
        for (size_t done = 0; done < in.frames(); done += 1000) {
            shifted->Run(inL.data() + offset + done, inR.data() + offset + done,
                         outL.data() + 2 * offset + done, outR.data() + 3 * offset + done, 1000);
        }
        std::copy(outL.begin() + 2 * offset, outL.end(), out.left.begin());
        std::copy(outR.begin() + 3 * offset, outR.end(), out.right.begin());
        EXPECT_TRUE(BitIdentical(out, expected))
            << "offset " << offset << ": first difference at frame " << FirstDifference(out, expected);
    }
}

} // namespace
