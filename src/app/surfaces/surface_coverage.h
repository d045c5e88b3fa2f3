// How much of its selection a surface made on a grid covers. The grid mesher joins a cell only to
// its right, upper and diagonal neighbours when all of them hold a sample, so a grid finer than
// the points leaves most cells empty and the surface a scatter of small patches over a fraction
// of the ground. Measured against the selection's footprint, such a surface says so when it is
// made, with the grid that covers it.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "surfaces/cloud_points.h"
#include "surfaces/resample_records.h"
#include "surfaces/surface_model.h"

namespace tolm {

// A surface covering less than this share of its selection's footprint is called partial.
constexpr double kSurfaceCoverageWarn = 0.5;
// The grid advised for a partial surface is the finest that covers this share of what the best
// grid covers (all but the odd hole).
constexpr double kSurfaceCoverageAdvice = 0.98;
// The footprint is looked for on grids up to 2^this times the one in use.
constexpr int kFootprintLevels = 8;

struct SurfaceCoverage {
    double covered = 0.0;    // plan m2 of the surface
    double footprint = 0.0;  // plan m2 of the selection
    float grid = 0.0f;       // the grid spacing the surface was made on, m
    float advice = 0.0f;     // the grid that covers the footprint; 0 when no grid up to 5 m does
    bool partial() const { return footprint > 0.0 && covered < kSurfaceCoverageWarn * footprint; }
};

// The plan area the grid mesher gives occupied cells (keys of cellKey) of edge c: two triangles
// of c^2 / 2 for each cell whose right, upper and diagonal neighbours are occupied.
double gridMeshArea(const std::vector<uint64_t>& sortedCells, double c);

// The selection's footprint from the measured samples of a resample on a grid of the given
// spacing: the largest area the grid mesher covers on that grid or a coarser one that doubles it
// (up to kFootprintLevels times), so the points' own spacing decides, not the grid's.
double selectionFootprint(const std::vector<ResPoint>& samples, float spacing);

// Plan area of a surface's triangles seen along the unit normal n.
double surfacePlanArea(const Surface3D& s, const glm::dvec3& n);

// The coverage of a surface of plan area covered made from these samples on the resample's grid
// frame, without advice.
SurfaceCoverage surfaceCoverage(const std::vector<ResPoint>& samples, const GridFrame& frame, double covered);

// The finest grid of the panel's round values, coarser than the frame's, on which the grid
// mesher covers kSurfaceCoverageAdvice of what the best of them covers with the selected points
// (x NaN: hidden), and no partial surface; 0 when none up to 5 m does. The points themselves decide, not the samples: a cell sample
// averages neighbouring points and would leave holes on a grid they fill.
float coverageAdvice(const OctreePoint* points, size_t count, const uint8_t* selection, size_t selectionCount,
                     const GridFrame& frame, double footprint);

// The sentence that follows "3D surface created: ..." for a partial surface; "" otherwise.
std::string surfaceCoverageNote(const SurfaceCoverage& c);

}  // namespace tolm
