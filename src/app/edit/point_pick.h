// Picking the cloud point the user means under the mouse: among the visible points that
// project within a pixel radius, those at about the depth of the nearest one, and of them the
// one nearest to the mouse on screen. Octree nodes are culled by cached screen rectangles and
// scanned nearest first.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/section_slabs.h"

namespace tolm {

// The view as its last frame drew it: M = view-projection times model; the eye in the frame
// the model matrix maps to.
struct PickView {
    glm::mat4 M{1.0f};
    glm::mat4 model{1.0f};
    glm::vec3 eye{0.0f};
    int width = 0, height = 0;
};

// Screen rectangles of a cloud's nodes, kept while camera, viewport and cloud stay.
struct NodeRectCache {
    struct Rect {
        float x0, y0, x1, y1, minDepth;
        uint8_t behind;
    };
    std::vector<Rect> rects;
    const void* nodesData = nullptr;
    const void* pointsData = nullptr;
    int width = 0, height = 0;
    float M[16] = {};
    uint64_t rebuilds = 0;  // how often the rectangles were computed
};

// Depth slack of the front surface: points farther than m + max(0.05, 0.02 m) behind the
// nearest candidate at distance m never win.
inline float pickDepthLimit(float m) { return m + (0.05f > 0.02f * m ? 0.05f : 0.02f * m); }

// True with the chosen point (cloud coordinates) in out; out untouched otherwise.
bool pickPoint(const std::vector<OctreePoint>& points, const std::vector<LoadedNode>& nodes, const PickView& view,
               const SectionFilter& filter, float mouseX, float mouseY, float radiusPx, NodeRectCache& cache,
               glm::vec3& out);

}  // namespace tolm
