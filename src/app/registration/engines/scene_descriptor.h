// Indoor or outdoor: a scan is indoor when a near ceiling hangs over its station in more
// than half of the upward directions.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct SceneDescriptor {
    int32_t sceneClass = 0;     // 0 unknown, 1 indoor, 2 outdoor
    double ceilingCover = 0.0;  // share of the 36 upward sectors that see a near ceiling
    double ceilingRange = 1e9;  // median near range of those sectors, m
    double wallCover = 0.0;     // share of the 72 horizontal sectors that see near walls
    double farRange = 0.0;      // 98th percentile of the horizontal distances, m
    double indoorMargin = 0.0;  // ceilingCover - 0.5
};

// Classifies a scan from its points around its station (same coordinates). Returns out.
SceneDescriptor* describeScene(SceneDescriptor& out, const std::vector<float>& pts,
                               const glm::dvec3* station);

// "indoor", "outdoor" or "unknown".
const char* sceneClassName(int32_t sceneClass);

}  // namespace tolm
