// The frame a cloud is handed to the global search in: the common frame's axes, its origin at
// the cloud's station. Each point is first put back where the cloud's file has it and rounded
// to a millimetre there, so a scan gives the search the same numbers wherever the common
// frame's origin lies (the cloud store keeps points about the first cloud's bounds minimum) and
// however the cloud was moved: the search's samples and voxel grids then fall alike.
#pragma once

#include <array>
#include <cstdint>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/engines/block_search.h"

namespace tolm {

struct SearchFrame {
    glm::dmat4 toLanded{1.0};         // the inverse of the cloud's transform
    glm::dmat3 axes{1.0};             // the transform's linear part: the file frame into the common axes
    glm::dvec3 origin{0.0};           // the cloud's float origin (landed + origin = file + shift)
    int64_t anchorMm[3] = {0, 0, 0};  // the frame's origin in file + shift coordinates, millimetres
    glm::dvec3 originShared{0.0};     // the same point in the common frame
    std::array<double, 3> station{};  // the station in the frame (NaN when none)
};

// The frame of a cloud with this transform and float origin: about its station (common frame,
// NaN when it has none), else about its centre (current float frame) rounded to a metre.
SearchFrame searchFrameOf(const glm::dmat4& transform, const glm::dvec3& origin,
                          const std::array<double, 3>& station, const glm::vec3& centre);

// A point of the cloud as it lies in memory (common frame, float) in the search frame.
void toSearchFrame(const SearchFrame& f, float x, float y, float z, float out[3]);

// A pose of b in a's search frame as a pose in the common frame: frames a and b have their
// origins at fa and fb (common frame) and its axes. Every pose the result holds is turned.
glm::dmat4 searchPoseToShared(const glm::dmat4& pose, const glm::dvec3& fa, const glm::dvec3& fb);
void searchResultToShared(BlockResult& r, const glm::dvec3& fa, const glm::dvec3& fb);

}  // namespace tolm
