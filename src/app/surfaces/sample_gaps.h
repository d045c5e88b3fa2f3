// How far apart the samples of a resample lie, and what to tell the user when they mesh into
// nothing or thin nothing: points sparser than the grid leave every other cell empty, so no
// grid square has samples at its corners and no two points share a cell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "surfaces/resample_records.h"

namespace tolm {

// The typical distance in plan (along u and v) from a measured sample to its nearest neighbour,
// and the typical number of grid rings between them (1: neighbouring cells). Zero when fewer
// than two samples lie within 32 cells of each other.
struct SampleGap {
    double metres = 0.0;
    int rings = 0;
};
SampleGap typicalSampleGap(const std::vector<ResPoint>& samples, const glm::vec3& u, const glm::vec3& v);

// The sentence that follows "Transform: nothing could be meshed from the selection." for these
// samples on a grid of the given spacing. Filling empty cells is no cure for points sparser than
// the grid: the empty rows between them reach the outside and are never filled.
std::string unmeshedReason(const std::vector<ResPoint>& samples, float spacing, const glm::vec3& u,
                           const glm::vec3& v);

// The outcome line of "Resample selected": selected points in, cell samples out, points given
// a sample and points deleted; when nothing was thinned because the points are sparser than
// the grid, why and what to change.
std::string resampleInPlaceMessage(size_t points, const std::vector<ResPoint>& samples, size_t deleted,
                                   float spacing, const glm::vec3& u, const glm::vec3& v);

}  // namespace tolm
