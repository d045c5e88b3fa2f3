// The pieces of Face -> surface that work on the drawing's faces in the sampling frame: the
// inside test and edge distance of a face outline in (u, v), the height of a sample above the
// frame taken from the face under it, the sample's vertex within the vertex limit, and the
// insertion of extruded copies into a surface's per-vertex coordinate array. The surfaces own
// the operations these serve; what reads the faces lives with the drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// The sampling frame: a sample (u, v) lies at O + u U + v V, its vertex h further along D.
struct FaceFrame {
    glm::dvec3 O{0.0}, U{1, 0, 0}, V{0, 1, 0}, D{0, 0, 1};
};

// A face's plane: a point on it and its unit normal.
struct FacePlaneOf {
    glm::dvec3 point{0.0}, normal{0, 0, 1};
};

// Even-odd rule; a polygon with no vertices contains nothing.
bool uvInsidePolygon(const glm::dvec2& p, const std::vector<glm::dvec2>& polygon);
// Smallest squared distance to the polygon's edges (closed); 1e300 with no vertices.
double uvPolygonDistance2(const glm::dvec2& p, const std::vector<glm::dvec2>& polygon);

// Height along D from the sampling plane at (u, v) to the plane of the face whose outline holds
// the sample, else of the face with the nearest outline. 0 with no faces, with a face plane
// containing D, or when the outline and plane lists differ in length.
double faceHeightAt(const FaceFrame& f, const std::vector<std::vector<glm::dvec2>>& outlines,
                    const std::vector<FacePlaneOf>& planes, const glm::dvec2& uv);

// One Face -> surface vertex: its position, the sample's (u, v) and 1 for a boundary sample.
struct FaceSample {
    glm::dvec3 world{0.0};
    double a = 0.0, b = 0.0;
    uint8_t boundary = 0;
};

// Where the samples' heights come from: with several faces each sample takes the height of the
// face under it (faceHeightAt), with one face every sample the constant height.
struct FaceHeightSource {
    FaceFrame frame;
    bool several = false;
    std::vector<std::vector<glm::dvec2>> outlines;  // per face, with its plane
    std::vector<FacePlaneOf> planes;
    double constantHeight = 0.0;
};

// Appends the vertex of sample (u, v) at O + u U + v V + h D. When out already holds `limit`
// vertices it appends nothing, sets limitHit and returns false.
bool pushFaceSurfaceVertex(std::vector<FaceSample>& out, size_t limit, bool& limitHit,
                           const FaceHeightSource& src, const glm::dvec2& uv, uint8_t flag);

// Rebuilds a flat x y z array of n vertices as: vertices 0 .. m-1, a copy of every flagged
// vertex in index order, then vertices m .. n-1. False, the array unchanged, unless it holds
// 3 n values, flags cover every vertex, k counts the flagged ones and m <= n.
bool extrudeInsertPoints(size_t n, size_t k, size_t m, const std::vector<uint8_t>& flags,
                         std::vector<double>& coords);

}  // namespace tolm
