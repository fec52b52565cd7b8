// What the last session of the fuzz target did, for tests that check the
// seeds reach the plug-in rather than the harness's own memory.
#pragma once

#include <cstdint>

namespace VelmoraFuzz {

struct SessionStats {
    bool instantiated = false;
    uint32_t runs = 0;
    uint64_t frames = 0;
    // Control values written by the session: into a cell some port of the
    // plug-in points at (and read by a later run), or nowhere it can see.
    uint32_t sets = 0;
    uint32_t setsSeen = 0;
    uint32_t deadSets = 0;
    // Runs in which some control read other than its default.
    uint32_t runsOffDefault = 0;
};

const SessionStats& LastSession();

} // namespace VelmoraFuzz
