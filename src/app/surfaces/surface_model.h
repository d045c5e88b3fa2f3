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
};

}  // namespace tolm
