// Moves a loaded cloud's positions by a change of pose D (the new pose's matrix times the
// inverse of the one its points were last moved with): the points, the positions the display
// filters saved for hidden points, the loaded nodes' cubes, the bounds, the normals and the
// root cube size. Poses are baked into the points, so this is how every pose change reaches
// the cloud.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The same change made into new arrays, the cloud left as it is: a bake of ~100 M held points
// took half a second of the window, so a job thread makes them (holding the cloud's lock shared)
// and the window swaps them in. `of` names what the cloud held when they were read: the swap is
// refused once any of it changed.
struct MovedPositions {
    std::vector<OctreePoint> points;
    std::vector<float> horizontalSaved, confidenceSaved;
    std::vector<PackedNormal> normals;  // moved only when the change turns them (normalsMoved)
    bool normalsMoved = false;
    std::vector<LoadedNode> nodes;
    bool boundsSet = false;
    glm::vec3 boundsMin{0.0f}, boundsMax{0.0f};
    float cubeSize = 1.0f;
    RetransformOutcome outcome;
    struct Source {
        const void* points = nullptr;
        const void* normals = nullptr;
        const void* horizontalSaved = nullptr;
        const void* confidenceSaved = nullptr;
        size_t sizes[5] = {0, 0, 0, 0, 0};  // points, normals, the two saved arrays, nodes
        glm::dvec3 origin{0.0};
        uint64_t refreshes = 0;
        bool operator==(const Source&) const = default;
    } of;
};

// What the cloud holds now, as movedPositions records it (read on the window's thread).
MovedPositions::Source movedPositionsSource(const LoadedOctree& cloud);
// The caller holds the cloud's lock (shared is enough); threads 0 counts as 1.
MovedPositions movedPositions(const LoadedOctree& cloud, const glm::dmat4& D, size_t threads);
// Swaps them in under the cloud's exclusive lock when the cloud still holds what they were made
// from (`source`, taken when the move was asked); false, the cloud untouched, otherwise. The
// cloud's old arrays are left in moved, for the caller to free where it likes.
bool swapInMovedPositions(LoadedOctree& cloud, MovedPositions& moved, const MovedPositions::Source& source);

}  // namespace tolm
