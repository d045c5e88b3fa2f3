// Areas of surfaces and faces, and cut/fill volumes by the grid method: heights are sampled
// exactly on each TIN (barycentric, so break lines are honoured) on a regular plan grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// A uniform plan grid over one TIN for point location. Cell (ix, iy) lists its triangles in
// cellTriangles[cellStart[c] .. cellStart[c + 1]) with c = iy * nx + ix (triangle k is
// triangles[3k .. 3k + 2]).
struct SurfaceIndex {
    std::vector<double> vertices;
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellTriangles;
    int32_t nx = 0, ny = 0;
    double cellSize = 0.0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    double planArea = 0.0;
    double trueArea = 0.0;
    bool multiValued = false;  // two triangles gave heights more than 1e-7 apart at one sample
};

struct VolumeResult {
    double cut = 0.0;   // m3 where the proposed surface (or datum) lies below the existing one
    double fill = 0.0;  // m3 where it lies above
    double net = 0.0;   // fill - cut
    double areaSampled = 0.0;
    double spacing = 0.0;
    int64_t samples = 0;
    double cut2x = 0.0, fill2x = 0.0;  // the same at twice the spacing
    bool multiValued = false;
    std::string note;
};

bool buildSurfaceIndex(SurfaceIndex& index, const std::vector<double>& vertices,
                       const std::vector<uint32_t>& triangles, std::string* error = nullptr);

// Height of the surface at (x, y) in plan; the highest one where the surface is multi-valued.
bool sampleSurfaceZ(SurfaceIndex& index, double x, double y, double* z);

void sampleGridVolume(SurfaceIndex& existing, SurfaceIndex* proposed, double datumZ, double x0, double y0,
                      double x1, double y1, double spacing, double* cut, double* fill, double* areaSampled,
                      int64_t* samples);

// Volume between the existing surface and a proposed one (or the datum when proposed is null).
// spacing 0 or less picks one from the region.
bool computeVolume(SurfaceIndex& existing, SurfaceIndex* proposed, double datumZ, double spacing,
                   VolumeResult* result, std::string* error = nullptr);
bool volumeBetweenSurfaces(SurfaceIndex& existing, SurfaceIndex& proposed, double spacing,
                           VolumeResult* result, std::string* error = nullptr);
bool volumeToDatum(SurfaceIndex& existing, double datumZ, double spacing, VolumeResult* result,
                   std::string* error = nullptr);

// Areas of a polygon ring (x, y, z flat): in plan, and in its own plane.
double polygonPlanArea(const std::vector<double>& ring);
double polygonTrueArea(const std::vector<double>& ring);

}  // namespace tolm
