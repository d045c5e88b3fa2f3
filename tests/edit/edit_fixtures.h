// Small synthetic clouds and cameras for the point-edit tests, and brute-force references.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"
#include "edit/hide_stack.h"

namespace edit_test {

inline tolm::OctreePoint pt(float x, float y, float z) {
    tolm::OctreePoint p;
    p.x = x, p.y = y, p.z = z;
    p.r = 100, p.g = 110, p.b = 120;
    return p;
}

// n random points in the box [lo, hi]^3.
inline std::vector<tolm::OctreePoint> randomCloud(size_t n, float lo, float hi, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<tolm::OctreePoint> pts(n);
    for (auto& p : pts) p = pt(d(rng), d(rng), d(rng));
    return pts;
}

// A flat grid of points at height z: nx by ny with spacing s from (x0, y0).
inline void addGrid(std::vector<tolm::OctreePoint>& pts, float x0, float y0, int nx, int ny, float s, float z) {
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) pts.push_back(pt(x0 + i * s, y0 + j * s, z));
}

// A top orthographic camera over [-h, h]^2 looking down -Z, viewport w x h pixels.
inline glm::mat4 topOrtho(float half) {
    glm::mat4 proj = glm::orthoRH_ZO(-half, half, -half, half, 0.1f, 1000.0f);
    glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 500), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    return proj * view;
}

// A perspective camera at eye looking at target.
inline glm::mat4 perspectiveAt(const glm::vec3& eye, const glm::vec3& target) {
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 1000.0f);
    glm::mat4 view = glm::lookAt(eye, target, glm::vec3(0, 0, 1));
    return proj * view;
}

inline bool hidden(const tolm::OctreePoint& p) { return std::isnan(p.x); }

}  // namespace edit_test
