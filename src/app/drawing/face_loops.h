// Planar faces of the drawing made from and kept on its lines: the closed vertex ring of a set
// of segments (with connectors closing its gaps), a face from a ring, a face's plane, a new
// corner where a line is split, and faces that follow moved line ends.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "drawing/point_cells.h"

namespace tolm {

class VrShared;

struct FaceLoop {
    std::vector<glm::dvec3> ring;   // closed ring, first vertex not repeated; empty on failure
    std::vector<Seg3d> connectors;  // segments added to close gaps, in the order made
    double weldTolerance = 0.0;
    const char* error = nullptr;  // static text, null on success
};

FaceLoop buildFaceLoop(const std::vector<Seg3d>& segments);
std::vector<Seg3d> gapConnectors(const std::vector<Seg3d>& segments, double tolerance);

// A face of the ring in order, its Newell normal, the colour unchanged and the layer cut to
// 31 bytes (null: empty).
Face makeFace(const std::vector<glm::dvec3>& ring, const uint8_t rgba[4], const char* layer);
std::vector<glm::dvec3> faceRing(const Face& f);
void setFaceRing(Face& f, const std::vector<glm::dvec3>& ring);
// The ring's first vertex and the unit normal (stored, else Newell); false with no plane.
bool facePlane(const Face& f, glm::dvec3& point, glm::dvec3& normal);

// Inserts m into the first edge a-b (either direction, within 1 mm) of every face; returns
// the faces changed. The shared form locks the faces and raises their revision when any changed.
int splitFaceEdgesIn(std::vector<Face>& faces, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& m);
int splitFaceEdges(VrShared& shared, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& m);

// Face vertices within tol of an old point move to the matching new point (first match) and
// the faces touched get new normals; true when any face changed.
bool followMovedVertices(std::vector<Face>& faces, const std::vector<glm::dvec3>& oldPoints,
                         const std::vector<glm::dvec3>& newPoints, double tol);
bool followMovedVerticesLocked(VrShared& shared, const std::vector<glm::dvec3>& oldPoints,
                               const std::vector<glm::dvec3>& newPoints);

// Two positions count as one point of the drawing within 1 mm.
inline bool samePoint(const glm::dvec3& a, const glm::dvec3& b) {
    const glm::dvec3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z <= 1e-6;
}
inline glm::dvec3 toVec(const double p[3]) {
    return glm::dvec3(p[0], p[1], p[2]);
}
inline void fromVec(double p[3], const glm::dvec3& v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

}  // namespace tolm
