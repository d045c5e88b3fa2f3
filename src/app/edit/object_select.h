// Object select: the points clearly above the reference surface (the ground, found by a
// seeded random plane search refined into a height grid that follows slopes, or the locked
// work plane), grown down through connected points to the surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/section_slabs.h"

namespace tolm {

struct ObjectSelectParams {
    float groundBand = 0.08f;
    float minHeight = 0.12f;
    bool workPlaneOn = false;  // use the work plane (point, normal) as the reference
    glm::vec3 planePoint{0.0f}, planeNormal{0.0f, 0.0f, 1.0f};
};

struct ObjectSelectResult {
    std::string error;               // the status text of a failed run
    std::vector<uint32_t> object;    // ascending point indices
    size_t grown = 0;                // non-seed points reached by growing
    size_t samples = 0;
    bool workPlane = false;          // the reference was the work plane
    float tiltDeg = 0, relief = 0;
    int onSurfacePercent = 0;
};

// False with the status text in result.error: too few visible points, no ground plane.
bool findObjectAboveGround(const std::vector<OctreePoint>& points, const SectionFilter& filter,
                           const ObjectSelectParams& params, ObjectSelectResult& result);

// The status line of a successful run with the selected total.
std::string objectSelectStatus(const ObjectSelectResult& r, size_t selected);

}  // namespace tolm
