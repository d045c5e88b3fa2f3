// The Edge Finder's shared pieces: plane segments, the occupancy raster of projected points,
// the polyline simplification, the in-plane axes of a plane, and the collision-free keys of
// two grid indices that every chaining step looks points up by.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// A segment in plane coordinates.
struct Seg2f {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One byte per cell, row-major (y * width + x), 1 when a point fell in it; (x0, y0) is the lower
// corner of cell (0, 0).
struct OccupancyRaster {
    int32_t width = 0, height = 0;
    float cell = 0.1f;
    float x0 = 0, y0 = 0;
    std::vector<uint8_t> cells;
};

// The raster of the points with the cell max(larger span / 2000, setting, 0.0001) and a border
// of one cell. Non-finite coordinates are ignored. False (raster untouched) with no finite point.
bool buildOccupancyRaster(const std::vector<glm::vec2>& points, float cellSetting, OccupancyRaster& raster);
// The cell of (x, y), range-checked before any conversion to int; false outside the raster.
bool rasterCellOf(const OccupancyRaster& raster, float x, float y, int32_t& cx, int32_t& cy);

// Douglas-Peucker against the chord segment; fewer than 3 points come out as they went in.
void simplifyPolyline(const std::vector<glm::vec2>& in, float tolerance, std::vector<glm::vec2>& out);

// Unit in-plane axes u, v of the unit normal n (u = Z x n, or X x n when |n.z| >= 0.9).
void edgePlaneBasis(const glm::vec3& n, glm::vec3& u, glm::vec3& v);

// Two grid indices packed as two 32-bit halves: distinct pairs within +-2^31 never collide.
inline int64_t packGridKey(int64_t i, int64_t j) {
    return int64_t((uint64_t(uint32_t(i)) << 32) | uint64_t(uint32_t(j)));
}

// The grid alpha shape: marching squares over cell centres, chained and simplified.
void rasterContourEdges(const OccupancyRaster& raster, float tolerance, std::vector<Seg2f>& out);
// The end-point key of a contour point: half-cell steps from the raster's origin.
int64_t contourEndpointKey(const OccupancyRaster& raster, float x, float y);

// Centres of the raster's occupied cells that lack an occupied 4-neighbour inside the raster.
void rasterBoundaryPoints(const OccupancyRaster& raster, std::vector<glm::vec2>& out);
// k-nearest-neighbour concave hull walked clockwise; true with at least 3 vertices (the first
// not repeated at the end).
bool concaveHullKnn(std::vector<glm::vec2> points, int k, std::vector<glm::vec2>& polygon);

// Edges of the exact alpha shape of the points for a probe of diameter shapeSize, chained and
// simplified; holes and islands included.
void alphaShapeEdges(const std::vector<glm::vec2>& points, float shapeSize, std::vector<Seg2f>& out);
// The alpha shape's edges (i < j, in the order found) of already thinned points for the probe
// radius r: pairs closer than 2r that a disc of radius r touches with no other point inside.
void alphaShapeRawEdges(const std::vector<glm::vec2>& thinned, float r, std::vector<std::pair<uint32_t, uint32_t>>& edges);
// The thinned points the alpha shape works on (one per square of a quarter probe radius).
void alphaShapeThin(const std::vector<glm::vec2>& points, float radius, std::vector<glm::vec2>& out);

// Joins segments into chains: first from open ends, then loops and leftovers.
void traceSegmentChains(const std::vector<Seg2f>& segments, std::vector<std::vector<glm::vec2>>& chains);
// Squares near-axis runs of the polyline onto its dominant right-angle grid, drops short
// chamfers below stubLength; leaves it unchanged when there is nothing to square.
void squareToRightAngles(std::vector<glm::vec2>& polyline, float angleToleranceDeg, float stubLength);

}  // namespace tolm
