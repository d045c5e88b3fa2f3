// Display filters and colour modes of a loaded cloud: hiding points for display without
// losing them (position to NaN, old position kept beside the cloud), colouring by normal with
// the scanned colours kept in a backup, and the cloud's own normals when its source had none.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Writes saved x, y, z back into the listed points; indices beyond the cloud are skipped.
void restorePointPositions(LoadedOctree& cloud, const std::vector<uint32_t>& indices,
                           const std::vector<float>& saved);

// Puts back the points the cloud's display filters hide, once per cloud (lifted records the
// clouds already done). The hidden lists stay, so the caller can hide the same points again.
void liftPointFilters(std::vector<LoadedOctree*>& lifted, LoadedOctree* cloud);
// Hides the listed points again after a lift (NaN, saved positions untouched).
void rehidePointFilters(LoadedOctree& cloud);

// A copy of the view's points (same count and order) takes the positions the view's display
// filters hide, from their saved places: a job on a thread reads what a filter only hides from
// the view, and the view stays as it is.
void showFilteredIn(const LoadedOctree& view, LoadedOctree& copy);

// Lifts both filters (lists emptied); true when a point came back.
bool liftDisplayFilters(LoadedOctree& cloud);

// Hides every visible point whose valid normal lies within the cloud's horizontal angle of
// vertical, records them ascending with their positions; returns how many. Nothing when the
// filter is off or the cloud has not one normal per point.
uint64_t hideHorizontalPoints(LoadedOctree& cloud);

// The settings of the colour-by-normal display, common to all clouds.
struct NormalColourSettings {
    float hueOffset = 0.0f;  // degrees
    float strength = 1.0f;
    float brightness = 1.0f;
    bool flatWhite = true;
};

// The colour of one direction: hue from the facing bearing (from +Y towards +X), saturation
// from the steepness.
void normalColour(const NormalColourSettings& s, double x, double y, double z, uint8_t rgb[3]);

// Puts the backed-up colours back (a backup of the wrong length is dropped); true when some
// came back.
bool restoreColourBackup(LoadedOctree& cloud);
// Backs the colours up and paints every point from its normal (grey without one). False when
// the cloud has no points or not one normal per point.
bool paintByNormal(LoadedOctree& cloud, const NormalColourSettings& s);

// The cloud's typical point spacing: the spacing of the node its median point lies in (nodes
// weighted by their points, a leaf's spacing from its own count), 0.002..2 m; 0.05 when no
// node carries one. With equal counts, the upper median of the nodes' spacings.
double typicalPointSpacing(const LoadedOctree& cloud);

// Fills the cloud's normals from a principal-component fit within radius (at least 0.01 m),
// turned towards scanner (the cloud's float frame) when given, else upwards. Hidden and
// isolated points get none. False when the cloud has no points.
bool estimatePackedNormals(LoadedOctree& cloud, double radius, const glm::dvec3* scanner);
// The same normals for positions (x, y, z floats, NaN x for none), one a point.
std::vector<PackedNormal> packedNormalsOf(const std::vector<float>& xyz, double radius, const glm::dvec3* scanner);

}  // namespace tolm
