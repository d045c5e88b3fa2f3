/*
 * Numbers loads, builds the placeholder cloud, and shifts a cloud's float positions when its
 * double origin changes, so that origin plus position still gives the same place.
 */
#include "cloudstore/loaded_octree.h"

#include <atomic>

#include <cmath>

namespace tolm {

uint64_t nextLoadSerial() {
    static std::atomic<uint64_t> serial{0};
    // fetch_add returns the old value, so the first serial is 1; threads loading at once get
    // different numbers.
    return serial.fetch_add(1) + 1;
}

std::shared_ptr<LoadedOctree> makeEmptyOctree() {
    auto c = std::make_shared<LoadedOctree>();
    c->cubeSize = 20.0f;
    c->boundsMin = glm::vec3(-10.0f);
    c->boundsMax = glm::vec3(10.0f);
    c->centre = glm::vec3(0.0f);
    c->origin = glm::dvec3(0.0);
    return c;
}

// Takes no lock itself: the caller holds positionsLock exclusively when other threads share the
// cloud.
double rebaseOctree(LoadedOctree& cloud, const glm::dvec3& newOrigin) {
    // Old origin 100, new 90: d is 10, and a point at 5 moves to 15, still 105 in the world.
    const glm::dvec3 d = cloud.origin - newOrigin;
    if (d.x == 0.0 && d.y == 0.0 && d.z == 0.0) return 0.0;
    const glm::vec3 f(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
    // NaN (hidden) stays NaN under addition.
    for (OctreePoint& p : cloud.points) {
        p.x += f.x;
        p.y += f.y;
        p.z += f.z;
    }
    // Positions saved by the display filters move with the points they belong to.
    for (std::vector<float>* saved : {&cloud.confidenceSaved, &cloud.horizontalSaved}) {
        for (size_t i = 0; i + 2 < saved->size(); i += 3) {
            (*saved)[i] += f.x;
            (*saved)[i + 1] += f.y;
            (*saved)[i + 2] += f.z;
        }
    }
    // Only the corners shift; edge and cubeSize are lengths and stay.
    for (LoadedNode& n : cloud.nodes) {
        n.minX += f.x;
        n.minY += f.y;
        n.minZ += f.z;
    }
    cloud.boundsMin += f;
    cloud.boundsMax += f;
    cloud.centre += f;
    cloud.origin = newOrigin;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace tolm
