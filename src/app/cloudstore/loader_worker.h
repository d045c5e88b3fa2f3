// The body of one load on the loader's thread: convert by extension, build the octree folder
// when needed, settle the point cap and load. Every way out publishes the status first, then
// clears busy, then sets done; an exception from a component ends as "Load failed" with its
// reason, never as an ended program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ascii_settings.h"

class Loader;

namespace tolm {

struct LoadRequest {
    std::string path;
    int level = 20;
    uint64_t budgetPoints = 0;
    int guard = 1;
    uint64_t residentPoints = 0;
    uint64_t vramBytes = 0;
    bool deviceSharesRam = false;  // a CPU renderer: its vertex copies live in system memory
    // The clouds the memory is shared with: the open ones' folder totals, and the paths still
    // waiting in the queue (counted on the loader's thread).
    uint64_t openTotals = 0;
    std::vector<std::string> queuedPaths;
    bool textSettingsGiven = false;  // decode a text cloud with textSettings, not its sidecar
    ascii::DecoderSettings textSettings;
};

void runLoad(Loader* loader, LoadRequest req) noexcept;

// The points of a cloud file or folder before it is loaded: its folder's count when built, else
// its header's; 0 when neither can be read.
uint64_t cloudPointsBeforeLoad(const std::string& path);

// The message of a path the loader cannot take.
inline constexpr const char* kUnsupportedFileMessage =
    "Unsupported file. Pick a metadata.json, .las, .laz, .e57, .ply, .pts, .ptx, .txt / .xyz / .csv / .asc, "
    ".rcp "
    "or .rcs file.";

}  // namespace tolm
