// What the App keeps of the scan grid: the watched read and its queue, and the Scan grid
// panel's image with the key it was built for. GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloudstore/gui/ui_texture.h"
#include "formats/scan_grid_job.h"
#include "formats/scan_grid_query.h"

namespace tolm {

struct ScanGridQueueEntry {
    uint64_t cloudId = 0;
    std::string octreeDir, e57Path;
};

// The loaded cloud and the sizes an image was built from; the image is rebuilt when any differ.
struct ScanGridImageKey {
    const LoadedOctree* cloud = nullptr;
    size_t points = 0, gridCells = 0, colourBackup = 0, normals = 0;
    int mode = -1;
    bool operator==(const ScanGridImageKey&) const = default;
};

struct ScanGridState {
    std::shared_ptr<ScanGridJob> watched;
    // Every read not yet done, the watched one included: a replaced read is cancelled and kept
    // here so no second read of its folder starts, and shutdown waits for them.
    std::vector<std::shared_ptr<ScanGridJob>> unfinished;
    std::unordered_set<std::string> tried;
    std::unordered_map<std::string, std::string> failed;  // folder -> why its last read found no grid
    std::deque<ScanGridQueueEntry> queue;
    uint32_t queuedCount = 0, startedCount = 0;
    uint32_t gridCount = 0;  // queued reads that found a grid
    std::string message;

    int mode = 0;  // Range, Intensity, Colour, Normal, Coverage
    int zoom = 0;  // Fit, 1:1, 2:1
    UiTexture texture;
    bool textureReady = false;
    std::vector<int32_t> cellPoint;
    sg::GridImageStats stats;
    uint32_t width = 0, height = 0;
    ScanGridImageKey key;
    std::string imageError;  // why the last build has no image
};

// The panel's line for a cloud whose E57 has not given it a grid: not read yet, or why the
// last read found none.
std::string scanGridUnreadLine(const ScanGridState& s, const std::string& octreeDir);

}  // namespace tolm
