// Parts of a solved job that no accepted pair joins may still be joined by pairs the gates
// turned down for thin figures (a doorway scan and a scan outside share a facade and the
// ground, little else). One such pair proves nothing; two that put one part in the same place
// through different scans do, when no other pairs agree on another place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// A node of the solved graph: its solved pose, its part (-1: joined to nothing) and its
// scanner in its own frame.
struct PartJoinNode {
    glm::dmat4 pose{1.0};
    int32_t part = -1;
    glm::dvec3 station{0.0};
};

// A pair the gates turned down: its row, its two nodes and B's pose in A's frame.
struct PartJoinPair {
    size_t row = 0;
    int32_t nodeA = 0, nodeB = 0;
    glm::dmat4 relative{1.0};
};

// Two pairs agree when they put every scanner of the moved part this close and turn it no
// further apart: twice what a placed scan may be off (10 mm and 0.02 degrees), so that the
// part lands as a pair the gates accept would have put it, or is not joined.
struct PartJoinLimits {
    double metres = 0.02;
    double degrees = 0.04;
};

// The rows to add to the solve: for each two parts, the largest set of two or more pairs that
// agree with each other on where the one part stands against the other, when two of them pass
// through different scans of each part of several scans and no disjoint set of two or more
// agrees on another place. Rows in ascending order.
std::vector<size_t> agreeingPartJoins(const std::vector<PartJoinNode>& nodes, const std::vector<PartJoinPair>& pairs,
                                      const PartJoinLimits& limits);

}  // namespace tolm
