// A bounding-volume hierarchy over the model's triangles, built once per job and read by every
// scan worker at the same time, and the nearest-hit ray cast into it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "synth/scan_model.h"

namespace tolm {

struct BvhNode {
    glm::dvec3 bmin{1e30}, bmax{-1e30};
    uint32_t left = 0, right = 0;   // children of an inner node
    uint32_t first = 0, count = 0;  // a leaf's run in order; count 0 marks an inner node
};

struct TriBvh {
    std::vector<BvhNode> nodes;   // node 0 is the root
    std::vector<uint32_t> order;  // triangle indices, each leaf owning a contiguous run
    std::vector<std::pair<glm::dvec3, glm::dvec3>> triBounds;
    std::vector<glm::dvec3> centroids;
    const std::vector<ScanTriangle>* model = nullptr;
};

constexpr uint32_t kBvhLeafSize = 6;

void buildTriBvh(TriBvh& tree, const std::vector<ScanTriangle>& triangles);

// The nearest triangle hit at tmin < t < tmax (t in units of the direction's length).
bool raycastTriBvh(const TriBvh& tree, const glm::dvec3& origin, const glm::dvec3& dir, double tmin,
                   double tmax, double& tHit, uint32_t& triHit);

}  // namespace tolm
