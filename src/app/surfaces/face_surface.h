// Face -> surface: a grid of samples over planar faces of the drawing (their outline at the
// grid spacing, grid points inside at each face's height) and the surface meshed from them.
// Several faces share one frame on the work plane, so connected faces become one surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "drawing/face_height.h"
#include "drawing/face_loops.h"
#include "surfaces/surface_model.h"
#include "surfaces/tin_geometry.h"

namespace tolm {

constexpr size_t kFaceSurfacePointLimit = 8001;
constexpr uint64_t kFaceSurfaceGridLimit = 4000001;  // candidates from this many on: too many

// The active work plane in world coordinates; active false gives the horizontal frame at 0.
struct FaceWorkPlane {
    bool active = false;
    glm::dvec3 origin{0.0};
    glm::dvec3 u{1, 0, 0}, n{0, 0, 1};
};

// A face's plane is facePlane of the drawing's face loops.

// The start's grid spacing: the diagonal of the faces' box / 12 to the nearest 0.01 m, within
// 0.02 .. 5.0; 0.25 when no ring vertex is finite.
float faceSurfaceSpacing(const std::vector<Face>& faces);

// Lays the samples; false when nothing can be sampled. True also when the limit stopped it
// (tooMany then set: only what was laid before stays).
bool faceSamplePoints(const std::vector<Face>& faces, const FaceWorkPlane& plane, double spacing, size_t limit,
                      std::vector<FaceSample>& samples, std::vector<Seg2d>& outline, bool& tooMany);

// The surface of the faces at the spacing (colour and layer of the first face); false when
// nothing could be meshed (too many samples included). The surface is rebuilt; when that
// fails the plain Delaunay mesh is delivered.
bool faceToSurface(const std::vector<Face>& faces, const FaceWorkPlane& plane, double spacing, Surface3D& out);

}  // namespace tolm
