// Runs the fuzz target over files and directories without libFuzzer, so the
// committed corpus is replayed by the ordinary (sanitizer) test build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each argument, or each regular file directly inside a directory argument, passes through
// ReplayFile to the fuzz entry point; findings trap there and end the process, so main's exit
// status covers only unreadable or absent inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static int ReplayFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses keep this from parsing as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::printf("ok %s (%zu bytes)\n", path.c_str(), bytes.size());
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // directory_iterator's order is unspecified; sorting makes replays repeatable.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                failures += ReplayFile(f);
                ++replayed;
            }
        } else {
            // A path that doesn't exist lands here too and counts as a failure.
            failures += ReplayFile(arg);
            ++replayed;
        }
    }
    // Also reached when the directories given hold no regular files.
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs given\n");
        return 1;
    }
    // Not the count itself: POSIX keeps eight bits, so 256 failures would read as success.
    return failures == 0 ? 0 : 1;
}
