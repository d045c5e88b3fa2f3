/*
 * Derives the contour style, plane frame and outline mask of a surface, which it reads but never
 * changes.
 */
#include "surfaces/surface_model.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace tolm {

SurfaceStyle surfaceStyle(const Surface3D& s, uint8_t r, uint8_t g, uint8_t b) {
    SurfaceStyle st;
    st.majorWidth = std::clamp(s.majorThickness, 0.5f, 12.0f);
    st.minorWidth = std::clamp(s.minorThickness, 0.5f, 12.0f);
    if (s.customContourColours) {
        auto split = [](uint32_t c, uint8_t out[3]) {
            // Colours are packed as 0xRRGGBB: 0xFFC850 gives 255, 200, 80.
            out[0] = uint8_t((c >> 16) & 0xFF);
            out[1] = uint8_t((c >> 8) & 0xFF);
            out[2] = uint8_t(c & 0xFF);
        };
        split(s.majorColour, st.majorRgb);
        split(s.minorColour, st.minorRgb);
    } else {
        st.majorRgb[0] = st.minorRgb[0] = r;
        st.majorRgb[1] = st.minorRgb[1] = g;
        st.majorRgb[2] = st.minorRgb[2] = b;
    }
    return st;
}

void surfaceFrame(const Surface3D& s, glm::dvec3& origin, glm::dvec3& u, glm::dvec3& v, glm::dvec3& n) {
    n = s.planeNormal;
    if (glm::length(n) < 1e-12) n = glm::dvec3(0, 0, 1);
    n = glm::normalize(n);
    // The helper axis must not be nearly parallel to n, or the cross product vanishes. For n = (0,
    // 0, 1) x is taken, giving u = (0, -1, 0) and v = (1, 0, 0).
    glm::dvec3 h = std::abs(n.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    u = glm::cross(h, n);
    if (glm::length(u) < 1e-12) u = glm::dvec3(1, 0, 0);
    u = glm::normalize(u);
    v = glm::normalize(glm::cross(n, u));
    origin = s.planePoint;
}

std::vector<uint8_t> fixedEdgeVertexMask(const Surface3D& s) {
    std::vector<uint8_t> mask(s.vertices.size() / 3, 0);
    // Vertices shared by several edges are simply marked again.
    for (uint32_t v : s.boundaryEdges)
        if (v < mask.size()) mask[v] = 1;
    return mask;
}

}  // namespace tolm
