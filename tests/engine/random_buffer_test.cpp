#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "random_buffer.h"

using Velmora::RandomBuffer;

TEST(RandomBuffer, FirstValueOfSeedZeroIsTwoToMinus32)
{
    const std::vector<float> v = RandomBuffer::Generate(0, 3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 0x1p-32f);
    EXPECT_EQ(v[1], static_cast<float>(22695478u) * 0x1p-32f);
}

TEST(RandomBuffer, NonPositiveCountIsEmpty)
{
    for (int count : {0, -1, -100}) {
        EXPECT_TRUE(RandomBuffer::Generate(7, count).empty()) << count;
        EXPECT_TRUE(RandomBuffer::Generate(7, count, 0.5f).empty()) << count;
    }
}

TEST(RandomBuffer, OnlyTheLow32BitsOfTheSeedMatter)
{
    // Where unsigned long has 32 bits (armhf) the two seeds are one.
    const auto high = static_cast<unsigned long>((uint64_t{1} << 32) + 5);
    EXPECT_EQ(RandomBuffer::Generate(5, 50), RandomBuffer::Generate(high, 50));
    EXPECT_EQ(RandomBuffer::Generate(static_cast<unsigned long>(-1L), 50),
              RandomBuffer::Generate(0xffffffffu, 50));
}

TEST(RandomBuffer, CrossSeedEndsSelectSeedOrComplement)
{
    for (unsigned long seed : {0ul, 1ul, 329ul, 23456ul, 0xdeadbeeful}) {
        EXPECT_EQ(RandomBuffer::Generate(seed, 64, 0.0f), RandomBuffer::Generate(seed, 64)) << seed;
        EXPECT_EQ(RandomBuffer::Generate(seed, 64, 1.0f), RandomBuffer::Generate(~seed, 64)) << seed;
    }
    EXPECT_EQ(RandomBuffer::Generate(0, 36, 1.0f), RandomBuffer::Generate(0xffffffffu, 36));
}

TEST(RandomBuffer, CrossSeedBlendIsElementwiseInFloat)
{
    const float c = 0.3f;
    const std::vector<float> a = RandomBuffer::Generate(99, 36);
    const std::vector<float> b = RandomBuffer::Generate(~99ul, 36);
    const std::vector<float> blend = RandomBuffer::Generate(99, 36, c);
    const float w = 1.0f - c;
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(blend[i], b[i] * c + a[i] * w) << i;
}

TEST(RandomBuffer, ValuesLieInUnitIntervalAndOneIsReachable)
{
    for (float v : RandomBuffer::Generate(42, 10000)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // The state after one step from s is s * 22695477 + 1; pick s so that the
    // state is 2^32 - 1, which converts to exactly 2^32.
    const uint32_t inverse = 0x2925141du; // 22695477^-1 mod 2^32
    ASSERT_EQ(22695477u * inverse, 1u);
    const uint32_t seed = (0xffffffffu - 1u) * inverse;
    EXPECT_EQ(RandomBuffer::Generate(seed, 1)[0], 1.0f);
}

TEST(RandomBuffer, PrefixOfALongerSequenceIsTheShorterSequence)
{
    const std::vector<float> longer = RandomBuffer::Generate(777, 768, 0.25f);
    const std::vector<float> shorter = RandomBuffer::Generate(777, 36, 0.25f);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
}

TEST(RandomBuffer, FillInPlaceMatchesGenerate)
{
    Velmora::SeedSequence<768> seq;
    seq.Fill(Velmora::SeedFromInt(-5), 768, 0.75f);
    const std::vector<float> v = RandomBuffer::Generate(Velmora::SeedFromInt(-5), 768, 0.75f);
    ASSERT_EQ(seq.size(), 768);
    for (int i = 0; i < 768; ++i)
        EXPECT_EQ(seq[i], v[i]) << i;
}

TEST(RandomBuffer, StateToFloatRoundsToNearestWithTiesToEven)
{
    // Just below 2^32 floats are 256 apart: states from 2^32 - 128 up round
    // to 2^32 (the tie goes to the even neighbour) and give exactly 1.0.
    const uint32_t inverse = 0x2925141du; // 22695477^-1 mod 2^32
    struct Case {
        uint32_t state;
        float value;
    };
    const Case cases[] = {
        {0u, 0.0f},
        {1u, 0x1p-32f},
        {0xffffff7fu, 1.0f - 0x1p-24f}, // 2^32 - 129
        {0xffffff80u, 1.0f},            // 2^32 - 128, a tie
        {0xffffffffu, 1.0f},
        {0x80000080u, 0.5f}, // a tie between 2^31 and 2^31 + 256
        {0x80000081u, 0.5f + 0x1p-24f},
    };
    for (const Case& c : cases) {
        const uint32_t seed = (c.state - 1u) * inverse; // one step lands on c.state
        EXPECT_EQ(RandomBuffer::Generate(seed, 1)[0], c.value) << std::hex << c.state;
        // The cross-seed form at 0 sees the same value.
        EXPECT_EQ(RandomBuffer::Generate(seed, 1, 0.0f)[0], c.value) << std::hex << c.state;
    }
}

TEST(RandomBuffer, SeedSequenceClampsItsLengthToItsStorage)
{
    Velmora::SeedSequence<36> seq;
    seq.Fill(3, 100, 0.5f);
    ASSERT_EQ(seq.size(), 36);
    const std::vector<float> v = RandomBuffer::Generate(3, 36, 0.5f);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(seq[i], v[i]) << i;
    seq.Fill(3, -4, 0.5f);
    EXPECT_EQ(seq.size(), 0);
}

TEST(RandomBuffer, SeedSequenceRefillsOnlyForNewInputs)
{
    // A block keys its own memos on generation(): it must move exactly when
    // the values may have.
    struct Step {
        unsigned long seed;
        int count;
        float crossSeed;
        bool refills;
    };
    const Step steps[] = {
        {5, 36, 0.5f, true},  // the first fill
        {5, 36, 0.5f, false}, // the same inputs
        {6, 36, 0.5f, true},  {6, 36, 0.25f, true}, {6, 12, 0.25f, true},
        {6, 12, -0.0f, true}, {6, 12, 0.0f, true},  // -0 and 0 are told apart
        {6, 99, 0.0f, true},  {6, 36, 0.0f, false}, // 99 is held to the capacity
    };
    Velmora::SeedSequence<36> seq;
    EXPECT_EQ(seq.generation(), 0u);
    for (const Step& s : steps) {
        const uint64_t before = seq.generation();
        seq.Fill(s.seed, s.count, s.crossSeed);
        EXPECT_EQ(seq.generation() != before, s.refills) << s.seed << " " << s.count << " " << s.crossSeed;
        const std::vector<float> v = RandomBuffer::Generate(s.seed, seq.size(), s.crossSeed);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), seq.values)) << s.seed << " " << s.count;
    }
}
