// The per-point results of the geometric analysis kept in a loaded cloud (one byte a point),
// and what is computed from them without a window: the global confidence, the confidence
// filter, the colour tables of the paints and the colour of a label.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "render/colour_scale.h"

namespace tolm {

// A byte of a measure: 0..250 = confidence x 250, 255 = not measured.
constexpr uint8_t kNotMeasured = 255;
// A byte of a label: 0..249 a group or surface, 254 used but in none, 255 not used.
constexpr uint8_t kInNoLabel = 254;
constexpr uint8_t kNotUsed = 255;

// colourMode of a loaded cloud while one of these paints shows.
enum GeoPaint : uint8_t {
    kPaintNone = 0,
    kPaintDensity = 1,
    kPaintNormalConf = 2,
    kPaintGlobal = 3,
    kPaintGroup = 4,
    kPaintSurface = 5,
};

// The store of measure 0 (density), 1 (normal) or 2 (global); null for any other.
std::vector<uint8_t>* measureStore(LoadedOctree& cloud, int measure);
const std::vector<uint8_t>* measureStore(const LoadedOctree& cloud, int measure);
// The measure's store holds exactly one byte a point of a cloud with points.
bool hasMeasureBytes(const LoadedOctree& cloud, int measure);

// Hides (position to NaN, kept in the confidence list) every shown point whose global
// confidence is below the cloud's threshold; returns the length of the list, 0 when the
// threshold is off or the cloud has no global confidence.
uint64_t hideBelowConfidence(LoadedOctree& cloud);

// What the global confidence build counted.
struct GlobalConfidenceCounts {
    uint64_t points = 0, unmeasured = 0, nearScanner = 0, farScanner = 0;
    double mean = 0, shareBelowHalf = 0;
};

// Builds the global confidence from the density and normal confidences: their product, 0 for a
// point either left out and, with a scanner (cloud float frame), for a point nearer than near
// or farther than far (0 = off), hidden points judged at their saved positions. False, with
// the store emptied, when either measure is missing.
bool buildGlobalConfidenceBytes(LoadedOctree& cloud, const double* scanner, double nearLimit, double farLimit,
                                GlobalConfidenceCounts& counts);

// The fixed colour of a label byte: 255 dark grey, 254 mid grey, else a golden-angle hue.
void labelColour(uint8_t label, uint8_t rgb[3]);

// The 256-entry table of a measure paint for scale s (-1 red-yellow-green, 0..4 the view's
// ramps, 5 and up the custom scale s - 5 from stops), reversed on request; 251..255 grey 110.
void measureColourTable(int scale, bool reverse, const std::vector<GradStop>& customStops, uint8_t table[256][3]);

// Paints every point from its source byte through table, its true colours first copied into
// the colour backup; colourMode becomes mode. False when source is not one byte a point.
bool paintFromBytes(LoadedOctree& cloud, const std::vector<uint8_t>& source, const uint8_t table[256][3],
                    uint8_t mode);

}  // namespace tolm
