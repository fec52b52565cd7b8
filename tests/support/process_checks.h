// The two checks every block's Process answers the same way: processing in
// place gives the bits separate buffers give, and a count of zero or less
// neither writes nor changes anything. run(block, input, output, count)
// makes the call under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "fixtures.h"

namespace VelmoraTest {

// Twins a and b (built and tuned alike) run over in, in pieces of the given
// lengths, cycled: a from in into a second buffer, b in place.
template <typename Block, typename Run>
::testing::AssertionResult InPlaceMatchesSeparate(Block& a, Block& b, const std::vector<float>& in,
                                                  std::initializer_list<int> pieces, Run run)
{
    std::vector<float> separate(in.size(), 0.0f);
    std::vector<float> inPlace = in;
    size_t off = 0;
    for (auto p = pieces.begin(); off < in.size(); p = p + 1 == pieces.end() ? pieces.begin() : p + 1) {
        const int n = static_cast<int>(std::min(in.size() - off, static_cast<size_t>(*p)));
        run(a, in.data() + off, separate.data() + off, n);
        run(b, inPlace.data() + off, inPlace.data() + off, n);
        off += static_cast<size_t>(n);
    }
    if (BitIdentical(separate, inPlace))
        return ::testing::AssertionSuccess();
    for (size_t i = 0; i < in.size(); ++i)
        if (!BitIdentical(std::vector<float>{separate[i]}, std::vector<float>{inPlace[i]}))
            return ::testing::AssertionFailure()
                   << "first difference at frame " << i << ": " << separate[i] << " vs " << inPlace[i];
    return ::testing::AssertionFailure();
}

// Each count in turn, on a one-sample input and a one-sample output holding
// a sentinel: the output keeps it and the block keeps every byte.
template <typename Block, typename Run>
::testing::AssertionResult NonPositiveCountsChangeNothing(Block& block, std::initializer_list<int> counts,
                                                          Run run)
{
    const std::vector<unsigned char> before = Snapshot(block);
    for (int count : counts) {
        float in = 1.0f, out = 9.0f;
        run(block, &in, &out, count);
        if (out != 9.0f)
            return ::testing::AssertionFailure() << "count " << count << " wrote " << out;
        if (!SameSnapshot(before, block))
            return ::testing::AssertionFailure() << "count " << count << " changed the block";
    }
    return ::testing::AssertionSuccess();
}

} // namespace VelmoraTest
