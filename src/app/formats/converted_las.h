// The converted LAS as every converter writes it: LAS 1.2, point format 2, scale 0.001, the
// offset fixed by the first stored point, bounds from the double coordinates, written under
// "<target>.tmp" and renamed over the target only once it is complete.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cloudstore/las12_writer.h"
#include "formats/converter.h"
#include "formats/large_array.h"

namespace tolm {

// One point as a converter hands it over, in the world frame of the LAS.
struct ConvertedPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    uint16_t intensity = 0;
    uint16_t red = 0, green = 0, blue = 0;  // 16-bit colour (colourFrom8Bit widens 8-bit values)
    uint8_t classification = 0;
};

// 255 becomes 65535, 1 becomes 257. Every converter widens its 8-bit colours this way, so a
// converted LAS never reads as one whose colours are 8-bit values in the 16-bit fields (any
// colour but black has a value above 255).
inline uint16_t colourFrom8Bit(uint8_t v) {
    return static_cast<uint16_t>(v * 257u);
}

// The colour of a point whose source has no colour: the grey of its 8-bit intensity when the
// source has intensity, else a light grey, so that a scan without colour never opens black.
inline void colourWithoutSourceColour(ConvertedPoint& p, bool hasIntensity, uint8_t intensity) {
    p.red = p.green = p.blue = colourFrom8Bit(hasIntensity ? intensity : 200);
}

struct ConvertedLas {
    const ConverterKind* kind = nullptr;
    std::filesystem::path target;
    // The offset is the first stored point floored to this step (ReCap floors to 0.001).
    double offsetStep = 1.0;
    // Message when no point was stored (the text converter has its own).
    std::string emptyMessage = "no points read";

    bool hasOffset = false;
    double offset[3] = {0.0, 0.0, 0.0};
    double min[3] = {1e300, 1e300, 1e300};
    double max[3] = {-1e300, -1e300, -1e300};
    uint64_t refused = 0;   // points that are not numbers or lie too far from the offset
    bool tooLarge = false;  // more points than a LAS 1.2 file can count
    bool writeFailed = false;
    Las12Writer writer;
    LargeArray<uint8_t> scratch;  // records encoded by addConvertedPoints
};

// The 32-bit count of a LAS 1.2 header.
constexpr uint64_t kMaxLas12Points = 4294967295ull;

// Opens "<target>.tmp" (truncating) and writes the placeholder header; false with the
// converter's own message when the file cannot be opened.
bool openConvertedLas(ConvertedLas& las, const ConverterKind& kind, const std::filesystem::path& target,
                      std::string* error);

// The stored integer of a coordinate at 1 mm: llround((v - offset) / 0.001), exactly, without
// the library call; false when it is not a number or does not fit 32 bits.
inline bool storedMillimetres(double v, double offset, int32_t* out) {
    double q = (v - offset) / 0.001;
    if (!(q > -4e18 && q < 4e18)) return false;
    auto i = static_cast<int64_t>(q);  // toward zero; the fraction below is exact
    double frac = q - static_cast<double>(i);
    if (frac >= 0.5)
        ++i;
    else if (frac <= -0.5)
        --i;
    if (i < INT32_MIN || i > INT32_MAX) return false;
    *out = static_cast<int32_t>(i);
    return true;
}

// Stores one point. False when the point is refused: a coordinate that is not a number or
// lies more than 2,147 km from the offset (it does not fit the 32-bit field at 1 mm) is
// counted in refused and not written; past 4,294,967,295 points tooLarge is raised.
bool addConvertedPoint(ConvertedLas& las, const ConvertedPoint& p);

// LAS index given to a refused point by addConvertedPoints.
constexpr uint32_t kNotStored = 0xFFFFFFFFu;

// A rigid move applied to points as they are stored: p' = R p + t, R in row order.
struct PointTransform {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
};

// Stores n points as n calls of addConvertedPoint would (each first moved by transform when
// one is given), encoding them on several threads. lasIndex (optional, n entries) receives
// each point's LAS index, or kNotStored.
void addConvertedPoints(ConvertedLas& las, const ConvertedPoint* points, size_t n,
                        uint32_t* lasIndex = nullptr, const PointTransform* transform = nullptr);

// Points stored so far; also the LAS index the next stored point gets.
inline uint64_t convertedCount(const ConvertedLas& las) {
    return las.writer.count();
}

// True when the conversion can no longer succeed (too many points, or a block write failed):
// converters stop reading early.
bool convertedLasFailed(const ConvertedLas& las);

// Writes the rest of the records and the header, then renames the file over the target. On
// failure the temporary file is removed and the old target stays as it was: "no points read"
// (or emptyMessage), "cloud too large for LAS 1.2", "write failed (disk full?)", "could not
// move the converted LAS into place".
bool finishConvertedLas(ConvertedLas& las, std::string* error);

// Drops the temporary file (a conversion that failed while reading its source).
void abandonConvertedLas(ConvertedLas& las);

// A sentence for the user when points were refused; empty when none were.
std::string refusedPointsNote(const ConvertedLas& las);

// Joins two notes with a blank.
void appendNote(std::string& notes, const std::string& note);

}  // namespace tolm
