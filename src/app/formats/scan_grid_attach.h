// Gives the points of an octree folder back the scanner raster of the E57 they came from:
// each point's row and column, matched once by position and kept beside the octree as
// "grid.bin" and "grid.txt", so every later load carries it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "formats/e57_scan_grid.h"

namespace tolm::sg {

// Shared between a read's thread and the GUI thread.
struct Ctl {
    std::atomic<uint8_t> cancel{0};      // 1 = stop, set by the GUI thread
    std::atomic<float> progress{0.0f};   // 0..1, set by the worker
};

struct AttachResult {
    int32_t rows = 0, columns = 0;
    uint64_t gridRecords = 0;
    uint64_t points = 0;  // records of "points.bin"
    uint64_t placed = 0;
    uint64_t exact = 0;   // placed by their own millimetre key
    bool transposed = false, azimuthIncreasing = false, elevationIncreasing = false;
    double azimuthStep = 0.0, elevationStep = 0.0;  // degrees
    std::string note;  // the grid reader's warning, if any
    // Wall seconds of the stages (reading the E57's grid, the orientation, the key index,
    // matching and writing the points), and the process's CPU seconds in each.
    double readSeconds = 0, orientSeconds = 0, indexSeconds = 0, matchSeconds = 0;
    double readCpu = 0, orientCpu = 0, indexCpu = 0, matchCpu = 0;
};

struct GridOrientation {
    bool transposed = false, azimuthIncreasing = false, elevationIncreasing = false;
    double azimuthStep = 0.0, elevationStep = 0.0;  // degrees
};

// Millimetres per axis that fit a key: about a kilometre either side of the grid's origin.
constexpr int32_t kKeyMin = -1048575, kKeyMax = 1048574;
inline uint64_t millimetreKey(int32_t ix, int32_t iy, int32_t iz) {
    return (static_cast<uint64_t>(ix + 1048576) << 42) | (static_cast<uint64_t>(iy + 1048576) << 21) |
           static_cast<uint64_t>(iz + 1048576);
}

// Reads the grid of e57Path and writes "grid.bin" and "grid.txt" into octreeDir. False with a
// reason in error (when given); the grid files of an earlier run then stay unless the grid
// was already moved into place. result must not be null; ctl may be.
bool attach(const std::string& e57Path, const std::string& octreeDir, AttachResult* result, std::string* error,
            Ctl* ctl);

// The E57 an octree folder came from (the cloud itself, or "<name>.e57" beside a folder named
// "<name>.e57.octree"); empty when there is none.
std::string findE57(const std::string& cloudPath, const std::string& octreeDir);

// "cloudMin" of the folder's "metadata.json".
bool readCloudMin(const std::string& octreeDir, double out[3]);

// X, Y, Z offsets of the first LAS file of the folder.
bool lasOffsetInFolder(const std::string& octreeDir, double out[3]);

// Which index runs along the azimuth, which way both angles grow, and their median steps.
// False (and a default orientation) when the raster would not fit in memory.
bool gridOrientation(const e57::ScanGrid& grid, GridOrientation* out, std::string* error = nullptr);
GridOrientation gridOrientation(const e57::ScanGrid& grid);

}  // namespace tolm::sg
