/*
 * Subtracts delta from a cloud's stored positions and adds it to the double-precision origin, so
 * origin plus point stays the same. Points and saved triples are split into separate ranges for
 * parallel workers; node corners, bounds and centre follow on the calling thread.
 */
#include "cloudstore/frame_origin.h"

#include <mutex>
#include <thread>

#include "cloudstore/cloud_retransform.h"
#include "edit/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

void shiftPointRange(std::vector<OctreePoint>& pts, size_t b, size_t e, const glm::dvec3& d) {
    for (size_t i = b; i < e; ++i) {
        OctreePoint& p = pts[i];
        p.x = shiftedCoordinate(p.x, d.x);
        p.y = shiftedCoordinate(p.y, d.y);
        p.z = shiftedCoordinate(p.z, d.z);
    }
}

void shiftTripleRange(std::vector<float>& v, size_t b, size_t e, const glm::dvec3& d) {
    for (size_t i = b; i < e; ++i) {
        // b and e count triples, not floats: triple 2 covers floats 6, 7 and 8.
        float* t = &v[i * 3];
        t[0] = shiftedCoordinate(t[0], d.x);
        t[1] = shiftedCoordinate(t[1], d.y);
        t[2] = shiftedCoordinate(t[2], d.z);
    }
}

glm::vec3 shiftedVec(const glm::vec3& v, const glm::dvec3& d) {
    return glm::vec3(shiftedCoordinate(v.x, d.x), shiftedCoordinate(v.y, d.y), shiftedCoordinate(v.z, d.z));
}

}  // namespace

void shiftFloatTriples(std::vector<float>& v, const glm::dvec3& delta) {
    // The division leaves an incomplete triple at the end untouched: 7 floats make 2 triples.
    const size_t triples = v.size() / 3;
    const size_t parts = retransformParts(triples, platform::usableCores());
    parallelFor(triples, parts, [&](size_t, size_t b, size_t e) { shiftTripleRange(v, b, e, delta); });
}

void shiftCloudFrame(LoadedOctree& cloud, const glm::dvec3& delta) {
    // Held to the end, because the data are inconsistent until the origin has moved too.
    // shiftFloatTriples takes no lock itself, so it can run under this one.
    std::unique_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    const size_t parts = retransformParts(cloud.points.size(), platform::usableCores());
    parallelFor(cloud.points.size(), parts,
                [&](size_t, size_t b, size_t e) { shiftPointRange(cloud.points, b, e, delta); });
    shiftFloatTriples(cloud.horizontalSaved, delta);
    shiftFloatTriples(cloud.confidenceSaved, delta);
    for (LoadedNode& n : cloud.nodes) {
        // Only the low corner moves; a shift does not change a cube's extent.
        n.minX = shiftedCoordinate(n.minX, delta.x);
        n.minY = shiftedCoordinate(n.minY, delta.y);
        n.minZ = shiftedCoordinate(n.minZ, delta.z);
    }
    cloud.boundsMin = shiftedVec(cloud.boundsMin, delta);
    cloud.boundsMax = shiftedVec(cloud.boundsMax, delta);
    cloud.centre = shiftedVec(cloud.centre, delta);
    // With origin 1000, point 5 and delta 100, the point becomes -95 and the origin 1100: still
    // 1005.
    cloud.origin += delta;
}

}  // namespace tolm
