// Small builders and checks shared by the surface tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "surfaces/surface_model.h"
#include "surfaces/tin_geometry.h"

namespace tintest {

inline std::vector<glm::dvec2> randomPoints(size_t n, uint32_t seed, double extent = 100.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(0.0, extent);
    std::vector<glm::dvec2> p(n);
    for (auto& q : p) q = {d(rng), d(rng)};
    return p;
}

inline std::vector<glm::dvec2> gridPoints(int nx, int ny, double step) {
    std::vector<glm::dvec2> p;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) p.push_back({i * step, j * step});
    return p;
}

inline std::set<uint64_t> edgeSet(const std::vector<uint32_t>& tris) {
    std::set<uint64_t> e;
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
        for (int k = 0; k < 3; ++k) e.insert(tolm::edgeKey(tris[t + k], tris[t + (k + 1) % 3]));
    return e;
}

// Every triangle counter-clockwise.
inline bool allCounterClockwise(const std::vector<uint32_t>& tris, const std::vector<glm::dvec2>& p) {
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
        if (!(tolm::orient2d(p[tris[t]], p[tris[t + 1]], p[tris[t + 2]]) > 0)) return false;
    return true;
}

// Number of (triangle, point) pairs where the point lies clearly inside the circumcircle.
inline size_t emptyCircleViolations(const std::vector<uint32_t>& tris, const std::vector<glm::dvec2>& p) {
    size_t bad = 0;
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        glm::dvec2 a = p[tris[t]], b = p[tris[t + 1]], c = p[tris[t + 2]];
        double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
        double a2 = glm::dot(a, a), b2 = glm::dot(b, b), c2 = glm::dot(c, c);
        glm::dvec2 cc((a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                      (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d);
        double r2 = glm::dot(a - cc, a - cc);
        for (size_t i = 0; i < p.size(); ++i) {
            if (i == tris[t] || i == tris[t + 1] || i == tris[t + 2]) continue;
            if (glm::dot(p[i] - cc, p[i] - cc) < r2 * (1 - 1e-9)) ++bad;
        }
    }
    return bad;
}

// A flat or sloped grid surface of nx x ny samples at the given step, first triangulated as
// the surface job does (Delaunay, then its outline), ready for buildSurface.
tolm::Surface3D gridSurface(int nx, int ny, double step, double slopeX = 0.0, double z0 = 0.0);

}  // namespace tintest
