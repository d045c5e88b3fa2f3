// A 3D surface (TIN) of the drawing.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct Surface3D {
    std::vector<double> vertices;         // displayed positions (after height smoothing)
    std::vector<uint32_t> triangles;      // three vertex indices a triangle
    std::vector<uint32_t> boundaryEdges;  // edges used by one triangle, lower index first, sorted
    uint8_t rgba[4] = {180, 200, 210, 255};
    char layer[32] = {};
    glm::dvec3 planePoint{0.0, 0.0, 0.0};
    glm::dvec3 planeNormal{0.0, 0.0, 1.0};
    bool showContours = false;
    double majorStep = 5.0;
    double minorStep = 1.0;
    double contourBaseZ = 0.0;
    int32_t contourSmoothPasses = 1;
    bool heightLabels = true;
    bool customContourColours = false;
    uint32_t majorColour = 0xFFC850;
    uint32_t minorColour = 0xA0B4C8;
    float majorThickness = 2.0f;
    float minorThickness = 1.0f;
    float contourSmoothStrength = 0.25f;
    float contourMinLength = 0.0f;
    bool lockBoundary = false;
    int32_t smoothPasses = 0;
    std::vector<double> baseVertices;  // measured samples before smoothing; empty = vertices
    std::vector<double> edgePoints;
    double datumShift = 0.0;
    double gridSpacing = 0.0;
    std::vector<double> breakLines;  // six values a line: a, b
    int32_t breakStart = -1;
    std::vector<double> boundaryLines;
    double breakSnap = 0.0;
    std::vector<double> unsnappedPositions;
    // Non-zero only on the live preview's temporary surface: how the preview finds its own entry
    // whatever deletes and undo did to the list. Never saved.
    uint64_t previewTag = 0;
};

// The contour-line style of a surface: colours and on-screen widths.
struct SurfaceStyle {
    uint8_t majorRgb[3] = {0, 0, 0};
    uint8_t minorRgb[3] = {0, 0, 0};
    float majorWidth = 1.0f;
    float minorWidth = 1.0f;
};

// Contour style of a surface whose layer has the colour r, g, b.
SurfaceStyle surfaceStyle(const Surface3D& s, uint8_t r, uint8_t g, uint8_t b);

// The plane frame of a surface: origin planePoint, unit normal n and unit in-plane axes with
// u x v = n. Every surface routine that works in plane coordinates uses this frame.
void surfaceFrame(const Surface3D& s, glm::dvec3& origin, glm::dvec3& u, glm::dvec3& v, glm::dvec3& n);

// One byte a vertex: 1 for every vertex that ends an edge of the outline (boundaryEdges). These
// are the points a locked boundary pins.
std::vector<uint8_t> fixedEdgeVertexMask(const Surface3D& s);

// The measured samples of a surface: baseVertices when kept, else vertices.
inline const std::vector<double>& measuredVertices(const Surface3D& s) {
    return s.baseVertices.empty() ? s.vertices : s.baseVertices;
}

}  // namespace tolm
