/*
 * Turns a 3D ring into a unit normal and a list of triangle indices. The triangulation flattens
 * the ring into a 2D frame built from the caller's normal, so every corner and containment test
 * becomes the sign of an area. The indices it returns refer to the caller's ring, not to the
 * flattened copy. No state is kept between calls.
 */
#include "render/polygon_tools.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

namespace tolm {

namespace {

// Twice the signed area of abc, positive for a left turn: (0,0), (1,0), (0,1) gives 1.
double cross2(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Needs abc counter-clockwise. Points on an edge count as inside, so a vertex touching a candidate
// ear blocks it.
bool insideTriangle2(const glm::dvec2& p, const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c) {
    return cross2(a, b, p) >= 0 && cross2(b, c, p) >= 0 && cross2(c, a, p) >= 0;
}

// The ring in the plane's own 2D frame, counter-clockwise seen along the normal.
std::vector<glm::dvec2> projectRing(const std::vector<glm::dvec3>& ring, glm::dvec3 n) {
    double len = glm::length(n);
    n = len > 1e-12 ? n / len : glm::dvec3(0, 0, 1);
    // The helper axis must not be parallel to n, or the cross product would vanish and normalize
    // would divide by zero.
    glm::dvec3 h = std::fabs(n.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    glm::dvec3 u = glm::normalize(glm::cross(h, n));
    glm::dvec3 v = glm::cross(n, u);
    std::vector<glm::dvec2> out;
    out.reserve(ring.size());
    for (const glm::dvec3& p : ring) out.push_back({glm::dot(p, u), glm::dot(p, v)});
    return out;
}

}  // namespace

glm::dvec3 polygonNormal(const std::vector<glm::dvec3>& ring) {
    if (ring.size() < 3) return {0, 0, 1};
    glm::dvec3 n(0.0);
    for (size_t i = 0; i < ring.size(); ++i) {
        const glm::dvec3& a = ring[i];
        const glm::dvec3& b = ring[(i + 1) % ring.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    double len = glm::length(n);
    // Written as a negation so that a NaN length also takes the fallback.
    if (!(len > 1e-12)) return {0, 0, 1};
    return n / len;
}

std::vector<int> triangulatePolygon3d(const std::vector<glm::dvec3>& ring, const glm::dvec3& normal) {
    std::vector<int> tris;
    const size_t n = ring.size();
    if (n < 3) return tris;
    if (n == 3) return {0, 1, 2};  // a triangle stays itself, even when degenerate
    std::vector<glm::dvec2> p = projectRing(ring, normal);
    double area = 0.0;
    for (size_t i = 0; i < n; ++i) area += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
    std::vector<int> left;
    left.reserve(n);
    // A clockwise ring is walked backwards (four vertices give 3, 2, 1, 0), so convex corners have
    // a positive cross2 below.
    for (size_t i = 0; i < n; ++i) left.push_back(int(area >= 0 ? i : n - 1 - i));
    tris.reserve(3 * (n - 2));
    while (left.size() > 3) {
        const size_t m = left.size();
        size_t ear = m;
        size_t convex = m;
        for (size_t i = 0; i < m && ear == m; ++i) {
            const glm::dvec2& a = p[size_t(left[(i + m - 1) % m])];
            const glm::dvec2& b = p[size_t(left[i])];
            const glm::dvec2& c = p[size_t(left[(i + 1) % m])];
            // Reflex and collinear corners cannot be ears.
            if (cross2(a, b, c) <= 0) continue;
            if (convex == m) convex = i;
            bool empty = true;
            for (size_t j = 0; j < m && empty; ++j) {
                if (j == i || j == (i + 1) % m || j == (i + m - 1) % m) continue;
                empty = !insideTriangle2(p[size_t(left[j])], a, b, c);
            }
            if (empty) ear = i;
        }
        // A ring that crosses itself may have no clean ear: cut a convex corner to keep going.
        if (ear == m) ear = convex;
        // With no convex corner left, the triangles cut so far are returned.
        if (ear == m) return tris;
        tris.push_back(left[(ear + m - 1) % m]);
        tris.push_back(left[ear]);
        tris.push_back(left[(ear + 1) % m]);
        // Each round removes one vertex, which guarantees that the loop ends.
        left.erase(left.begin() + long(ear));
    }
    if (cross2(p[size_t(left[0])], p[size_t(left[1])], p[size_t(left[2])]) != 0) {
        tris.push_back(left[0]);
        tris.push_back(left[1]);
        tris.push_back(left[2]);
    }
    return tris;
}

}  // namespace tolm
