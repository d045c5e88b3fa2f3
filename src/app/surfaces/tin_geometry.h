// Small 2-D predicates and records shared by the triangulation, the constraint insertion and
// the surface build. All work in a surface's plane coordinates.
#pragma once

#include <cstdint>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// A 2-D segment in a surface's plane frame.
struct Seg2d {
    glm::dvec2 a{0.0, 0.0};
    glm::dvec2 b{0.0, 0.0};
};

// Positive when a, b, c turn counter-clockwise.
inline double orient2d(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether segment a-b crosses c-d properly: each pair's ends strictly on opposite sides of the
// other's line. Touching at an end or collinear overlap does not count.
inline bool segmentsCross(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c,
                          const glm::dvec2& d) {
    double o1 = orient2d(a, b, c), o2 = orient2d(a, b, d);
    if (o1 == 0.0 || o2 == 0.0 || (o1 > 0.0) == (o2 > 0.0)) return false;
    double o3 = orient2d(c, d, a), o4 = orient2d(c, d, b);
    return o3 != 0.0 && o4 != 0.0 && (o3 > 0.0) != (o4 > 0.0);
}

// Distance from p to the nearest point of segment a-b.
inline double pointSegmentDistance2d(const glm::dvec2& p, const glm::dvec2& a, const glm::dvec2& b) {
    glm::dvec2 ab = b - a;
    double l2 = glm::dot(ab, ab);
    double t = 0.0;
    if (l2 > 1e-18) {
        t = glm::dot(p - a, ab) / l2;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    }
    return glm::length(p - (a + t * ab));
}

// Plane coordinates of p in the frame (origin, u, v).
inline glm::dvec2 planeCoords(const glm::dvec3& origin, const glm::dvec3& u, const glm::dvec3& v,
                              const glm::dvec3& p) {
    glm::dvec3 d = p - origin;
    return {glm::dot(d, u), glm::dot(d, v)};
}

// An undirected edge as one key: lower index in the high half.
inline uint64_t edgeKey(uint32_t i, uint32_t j) {
    uint32_t lo = i < j ? i : j, hi = i < j ? j : i;
    return (uint64_t(lo) << 32) | hi;
}

}  // namespace tolm
