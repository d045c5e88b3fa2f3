// Fitted planes of the plane groups: a least-squares plane refitted on the nearest share of
// each group, bounded by the smallest rectangle round its dense part, with an image of every
// cloud point near it coloured by its distance from the plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/geometry/plane_groups.h"
#include "analysis/parallel_for.h"

namespace tolm {

struct FittedPlane {
    int32_t group = 0;
    float nx = 0, ny = 0, nz = 1;
    float d = 0;
    int32_t groupPoints = 0;
    int32_t fitted = 0;
    float rms = 0;
    float originX = 0, originY = 0, originZ = 0;
    float ux = 1, uy = 0, uz = 0;
    float vx = 0, vy = 1, vz = 0;
    float width = 0, height = 0;
    float pixel = 0.01f;
    int32_t cols = 0, rows = 0;
    std::vector<uint8_t> rgba;  // rows x cols x 4, row r covers V from r * pixel
    uint32_t drawnPoints = 0;
    uint32_t filled = 0;
};

// keepShare clamped to 0.5..1, margin at least 0, band and pixelSize at least 0.0001,
// maxPixels at least 65536 (all images together).
bool fitGroupPlanes(const std::vector<float>& points, const std::vector<uint8_t>& labels,
                    const std::vector<PlaneGroup>& groups, float keepShare, float margin, float band, float pixelSize,
                    uint64_t maxPixels, std::vector<FittedPlane>* planes, GeoCtl* ctl, std::string* error);

// Least-squares plane through points[indices[0 .. count)]; false under 3 points or for a
// degenerate normal.
bool fitPlaneToIndices(const std::vector<float>& points, const uint32_t* indices, size_t count, double centroid[3],
                       double normal[3]);

struct HullPoint {
    double a = 0, b = 0;
};

// Monotone-chain convex hull, counter-clockwise, collinear points dropped; fewer than 3
// distinct points come back sorted.
std::vector<HullPoint> convexHull2d(std::vector<HullPoint> points);

// Gives every plane its pixel, cols and rows for the scale factor f; returns the pixel total.
int64_t sizePlaneImages(std::vector<FittedPlane>& planes, float pixelSize, double f);

}  // namespace tolm
