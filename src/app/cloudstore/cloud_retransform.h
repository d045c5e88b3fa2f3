// Moves a loaded cloud's positions by a change of pose D (the new pose's matrix times the
// inverse of the one its points were last moved with): the points, the positions the display
// filters saved for hidden points, the loaded nodes' cubes, the bounds, the normals and the
// root cube size. Poses are baked into the points, so this is how every pose change reaches
// the cloud.
#pragma once

#include <cstddef>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

struct RetransformOutcome {
    bool tilted = false;          // the change tips the cloud's vertical by more than half a degree
    bool normalsRotated = false;  // the change turns the cloud and its normals were rotated
};

// The parts a scan of n items is split into: one per 65,536 items, at most one per hardware
// thread (hardwareThreads 0 counts as 1), at least one.
size_t retransformParts(size_t n, size_t hardwareThreads);

// Applies D to every position of the cloud, in place, on worker threads joined before it
// returns, while holding the cloud's lock exclusively: a reader on another thread sees the
// positions before or after, never half-moved. Hidden points stay hidden; the bounds become
// those of the visible points and the saved positions (unchanged when there are none); the
// centre is left as it was.
RetransformOutcome retransformCloudPositions(LoadedOctree& cloud, const glm::dmat4& D);

}  // namespace tolm
