// PTS and PTX, the plain-text point formats of terrestrial scanners: PTS a list of points
// (optionally under count lines), PTX one or more scans, each a row-and-column grid of points
// with a header that places it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pts {

// One parsed point; colour and intensity 0..255, 0 when the line has none.
struct Pt {
    double x = 0.0, y = 0.0, z = 0.0;
    uint16_t red = 0, green = 0, blue = 0;
    uint16_t intensity = 0;
    uint8_t hasColour = 0;
    uint8_t hasIntensity = 0;
};

struct ScanBlock {
    uint64_t points = 0;
    int32_t columns = 0, rows = 0;
};

struct PtsInfo {
    bool isPtx = false;
    std::vector<ScanBlock> scans;  // one (count, 0, 0) entry for PTS
    uint64_t totalPoints = 0;      // PTS: the count line or an estimate; PTX: the grid cells
    std::string note;              // "N scans, each placed by its own transform" for N >= 2
};

// True when the extension, lower-cased, is ".ptx".
bool isPtx(const std::filesystem::path& source);

// An intensity of any of the scanners' ranges as 0..255: fractions -1..1, the signed 12-bit
// range below -1, 8-bit values up to 255, the 12-bit range above.
uint8_t intensityToByte(double v);

// Reads a point line: x y z [intensity] [red green blue] by the count of numbers (3 to 8).
// False when the line is no point (fewer than three numbers).
bool parsePointLine(std::string_view line, Pt* p);

// Reads the file far enough to fill info: PTS its first lines, PTX every scan header and the
// number of cell lines behind it.
bool probePts(const std::filesystem::path& source, PtsInfo* info, std::string* error);

// What readPts found besides the points.
struct ReadCounts {
    uint64_t lines = 0;        // point lines read (PTX: grid cells)
    uint64_t misses = 0;       // PTX cells without a return (0 0 0) or without three numbers
    uint64_t skipped = 0;      // PTS lines that hold no point
    uint64_t beyondCount = 0;  // PTS lines after the points its count lines announce
};

// A PTS that starts with a count line is read as sections of a count line and that many
// point lines; lines after the last section are counted, not read.
// Calls onPoint for each accepted point in file order (it returns false to stop early) and
// onProgress with the point lines read every 65,536 lines. A PTX point is placed by its
// scan's transform. False with a reason when the file cannot be read or is malformed.
bool readPts(const std::filesystem::path& source, bool ptx, const std::function<bool(const Pt&)>& onPoint,
             const std::function<void(uint64_t)>& onProgress, std::string* error,
             ReadCounts* counts = nullptr);

}  // namespace pts
