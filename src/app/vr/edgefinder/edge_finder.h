// The Edge Finder of a VR session: the state it keeps between its five steps (refine the locked
// plane, project a slab onto it, keep the island under the plane point, trace, simplify), the
// steps themselves and the per-frame service of the desktop's request counters. Pure logic on
// the cloud's points; the session copies the results into its preview buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render/push_blocks.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"
#include "vr/edgefinder/edge_geometry.h"

namespace tolm {

enum class EdgeAlgorithm : int32_t { PreciseAlpha = 0, GridAlpha = 1, ConcaveHull = 2 };

constexpr size_t kEdgePointCapacity = 1048576;   // preview point buffer, records
constexpr uint32_t kEdgeLineVertexCapacity = 32768;
constexpr size_t kEdgeSegmentLimit = 3000;       // preview segments of the alpha shapes and step 5

// The settings a step reads, loaded from the shared atomics when it runs.
struct EdgeSettings {
    float sectionThickness = 0.05f;
    float islandCell = 0.1f;
    int32_t algorithm = 0;
    float shapeSize = 0.05f;
    float tolerance = 0.02f;
    float minChainLength = 0.0f;
    bool rightAngleSnap = false;
    float angleTolerance = 15.0f;
};
EdgeSettings loadEdgeSettings(const VrShared& shared);

struct EdgeFinder {
    bool workPlaneLocked = false;
    glm::vec3 workPlaneNormal{0.0f, 0.0f, 1.0f};
    glm::vec3 workPlanePoint{0.0f};
    std::vector<PointVertex> edgePoints;  // projected points, cloud-local
    std::vector<Seg3f> edgeSegments;      // preview segments, cloud-local
    bool edgeRefinePending = false;
    int32_t projectedCount = -1;  // published: -1 until a projection since the start or a clear
    // Raised by a step for the session: the newest toast, and whether the previews changed.
    std::string toast;
    uint64_t toastSerial = 0;
    bool pointsChanged = false, segmentsChanged = false;
};

// The points of the cloud a step reads (cloud-local float x, y, z first in every record).
struct EdgeCloud {
    const PointVertex* points = nullptr;
    size_t count = 0;
};

void edgeToast(EdgeFinder& ef, const std::string& text);
// Plane coordinates of every projected point, in order.
std::vector<glm::vec2> edgeTo2d(const EdgeFinder& ef);
// Lifts a plane point back onto the locked plane.
glm::vec3 edgeLift(const EdgeFinder& ef, const glm::vec3& u, const glm::vec3& v, float x, float y);


// The five steps; each shows its outcome as a toast. Step 1 true when the plane was refined,
// steps 2 and 3 when projected points remain, steps 4 and 5 when preview segments remain.
bool edgeRefinePlane(EdgeFinder& ef, const EdgeCloud& cloud, float sectionThickness);
bool edgeProjectSlab(EdgeFinder& ef, const EdgeCloud& cloud, float sectionThickness);
bool edgeKeepIsland(EdgeFinder& ef, float islandCell);
bool edgeTrace(EdgeFinder& ef, const EdgeSettings& settings);
bool edgeSimplify(EdgeFinder& ef, const EdgeSettings& settings);
// Empties the points and the preview.
void edgeClear(EdgeFinder& ef);

// The last-seen values of the four request counters.
struct EdgeRequestWatch {
    RequestWatch clear, step, autoRun, commit;
};

// Adds the segments to the drawing as lines with one undo step; the number of lines added.
using EdgeCommitFn = std::function<size_t(const std::vector<Seg3f>&)>;

// Session start: takes the desktop's active work plane (locked), empties the state, publishes
// no points and no preview, and starts the watches at the counters' current values, so raises
// served by an earlier session, or made while none ran, are not served again.
void edgeSessionStart(EdgeFinder& ef, EdgeRequestWatch& watch, VrShared& shared);
// One frame's service: clear, pending refine, step, auto run, commit, in that order. commit
// may be empty while the drawing cannot take lines from the session: then nothing is committed.
void edgeServeFrame(EdgeFinder& ef, EdgeRequestWatch& watch, VrShared& shared, const EdgeCloud& cloud,
                    const EdgeCommitFn& commit);
// Publishes the projected-point and preview counts.
void edgePublishCounts(const EdgeFinder& ef, VrShared& shared);

}  // namespace tolm
