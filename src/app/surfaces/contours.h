// Contour lines of a surface: level slicing, linking into polylines and corner smoothing.
// Contours are derived data, recomputed whenever the surface or its settings change.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "surfaces/surface_model.h"

namespace tolm {

struct ContourLine {
    std::vector<glm::dvec3> points;  // world; a closed contour repeats its first point
    double level = 0.0;              // in the surface's own z (without datumShift)
    bool major = false;
};

// Fills out with the contours of every major and minor level L with zMin <= L <= zMax (all
// major levels first, then the minor ones, each ascending). Degenerate surfaces, both steps off
// or more than 2000 levels in a set give nothing.
void surfaceContours(const Surface3D& s, std::vector<ContourLine>& out, double zMin, double zMax);

// Chaikin corner cutting in place; closed polylines (first and last within closeTolerance) stay
// closed, open ones keep their end points.
void chaikinSmooth(std::vector<glm::dvec3>& points, int passes, double closeTolerance, double ratio);

// Appends the segments where the plane z = level cuts the surface's triangles.
void sliceSurfaceAtLevel(const Surface3D& s, double level, std::vector<Seg3d>& segments);

// Links the segments of one level into polylines, welding ends that round to the same
// multiples of tolerance: open chains first, then closed loops (first point repeated).
std::vector<std::vector<glm::dvec3>> contourPolylines(const std::vector<Seg3d>& segments, double tolerance);

}  // namespace tolm
