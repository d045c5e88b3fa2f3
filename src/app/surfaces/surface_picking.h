// Screen-space picks of 3D surfaces in the desktop view: a sample point of one surface within
// 11 pixels, the surface nearest the eye under the cursor, and the nearest point of the
// selected surfaces. Plain scans over the list; the caller holds the surface list's lock.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "shell/view_picking.h"
#include "surfaces/surface_model.h"

namespace tolm {

// A section slab: points p (cloud-relative) with |n . p - d| <= half are inside.
struct SurfacePickSlab {
    glm::vec3 n{0.0f, 0.0f, 1.0f};
    float d = 0.0f, half = 0.01f;
};

struct SurfacePickView {
    ViewMatrices vm;
    glm::dvec3 origin{0.0};               // the current cloud's origin
    std::vector<SurfacePickSlab> slabs;   // empty: no section
    std::vector<std::string> hiddenLayers;  // names of layers whose visible flag is clear
};

constexpr float kSurfacePointPickPixels = 11.0f;

// The vertex of s nearest the cursor strictly within 11 pixels, or -1. Outline points are not
// pickable while the boundary is locked; points outside every slab are not either.
int pickSurfacePoint(const Surface3D& s, const SurfacePickView& view, float x, float y);

// The surface whose triangle under the cursor is nearest the eye, or -1; depth (when given) is
// 1e30, or the hit's normalised depth. Hidden layers and triangles outside every slab are
// skipped; both windings and points on an edge count.
int pickSurface(const std::vector<Surface3D>& surfaces, const SurfacePickView& view, float x, float y,
                float* depth = nullptr);

// The vertex of the selected surfaces nearest the cursor on screen (no limit); false when none
// projects.
bool nearestSelectedSurfacePoint(const std::vector<Surface3D>& surfaces, const std::vector<int>& selected,
                                 const SurfacePickView& view, float x, float y, glm::dvec3& out);

}  // namespace tolm
