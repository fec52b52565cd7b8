// A block's sample buffer as a range, and a way to fill it from a test as
// if audio had been written there (so that clearing knows to zero it).
#pragma once

#include <algorithm>

namespace VelmoraTest {

template <typename Block>
struct BlockSamples {
    const Block& block;
    const float* begin() const { return block.ring.buffer; }
    const float* end() const { return block.ring.buffer + block.ring.size; }
};

template <typename Block>
BlockSamples<Block> Samples(const Block& block)
{
    return {block};
}

template <typename Block>
void FillSamples(Block& block, float value)
{
    std::fill(block.ring.buffer, block.ring.buffer + block.ring.size, value);
    block.ring.written.All(block.ring.size);
}

} // namespace VelmoraTest
