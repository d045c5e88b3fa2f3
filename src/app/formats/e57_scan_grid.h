// The row and column grid of the one gridded scan of an E57 file: every valid point with its
// raster position, in integer millimetres of the file's frame, for the scan-grid attach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/e57_catalogue.h"

namespace e57 {

constexpr uint16_t kOutsideGrid = 65535;

struct GridRecord {
    int32_t x = 0, y = 0, z = 0;   // posed position in mm relative to the grid's origin
    uint16_t row = 0, column = 0;  // relative to the scan's minimum; 65535 outside the grid
};

struct ScanGrid {
    int32_t rows = 0, columns = 0;
    double origin[3] = {0.0, 0.0, 0.0};
    Pose pose;
    std::vector<GridRecord> records;  // one per valid point, in decoding order
};

// Reads the grid. origin (three doubles, may be null) fixes the millimetre frame; without it
// the first valid posed point floored does. True when at least one record was read; the
// error string may then note points outside the declared grid.
bool readScanGrid(const std::filesystem::path& path, const double* origin, ScanGrid& grid, std::string* error,
                  const std::function<void(float)>& progress);

}  // namespace e57
