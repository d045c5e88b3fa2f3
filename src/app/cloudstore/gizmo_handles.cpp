/*
 * Tests a press against the gizmo's shapes in a fixed order, cubes, arrows, then rings, so the
 * earlier kind wins where they overlap.
 */
#include "cloudstore/gizmo_handles.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace tolm {

namespace {

float ghSegmentDistance(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 ab = b - a;
    const float len2 = glm::dot(ab, ab);
    // A segment shrunk to a point takes t = 0, which avoids a division by zero.
    const float t = len2 < 1e-6f ? 0.0f : std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
    return glm::length(p - (a + t * ab));
}

}  // namespace

int pivotGizmoHandleAt(const PivotGizmoLayout& L, glm::vec2 p, bool cubes) {
    if (cubes)
        for (int k = 0; k < 3; ++k)
            if (glm::length(L.cube[k] - p) <= 9.0f) return 6;
    for (int k = 0; k < 3; ++k)
        if (ghSegmentDistance(p, L.centre, L.tip[k]) <= 7.0f) return k;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 32; ++j) {
            // Closes the ring: point 31 joins point 0.
            const int n = (j + 1) % 32;
            if (L.ringVisible[k][j] && L.ringVisible[k][n] && ghSegmentDistance(p, L.ring[k][j], L.ring[k][n]) <= 6.0f)
                return 3 + k;
        }
    return -1;
}

}  // namespace tolm
