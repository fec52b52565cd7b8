// The fuzz target's seeds reach the plug-in: a seed that sets a control
// writes where a connected port reads it, so the setting it means to try is
// the one the plug-in runs with, not the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Seeds()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(VELMORA_FUZZ_CORPUS))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzSeeds, EveryControlASeedSetsReachesThePlugin)
{
    const std::vector<fs::path> seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    int setting = 0;
    for (const fs::path& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        std::ifstream file(seed, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        const VelmoraFuzz::SessionStats& s = VelmoraFuzz::LastSession();
        if (s.sets == 0)
            continue;
        ++setting;
        EXPECT_EQ(s.deadSets, 0u) << "controls set where no port reads them";
        EXPECT_GT(s.setsSeen, 0u);
        EXPECT_GT(s.runsOffDefault, 0u) << "no run saw anything but the defaults";
    }
    // Most seeds move controls; a corpus where none did would test nothing here.
    EXPECT_GT(setting, static_cast<int>(seeds.size()) / 2);
}

} // namespace
