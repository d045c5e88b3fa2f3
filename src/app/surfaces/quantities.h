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

// The check at twice the spacing: a volume whose cut and fill move between the two passes by
// more than this share of cut plus fill is not to be trusted (a patchy surface, or detail finer
// than the spacing)...
constexpr double kVolumeCheckTolerance = 0.05;
// ...unless they move by less than this mean depth over the sampled area, m (near-flat ground
// against a datum through it has little volume to agree on).
constexpr double kVolumeCheckFloorDepth = 0.01;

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
    double regionWidth = 0.0, regionDepth = 0.0;  // the plan box the samples covered, m
    double checkChange = 0.0;  // how far cut and fill moved at twice the spacing, share of cut + fill
    bool untrusted = false;    // the check disagrees beyond the tolerance (the note says so)
};

// The status line of a computed volume: "Volume computed", or why its figures are not to be
// trusted.
std::string volumeStatus(const VolumeResult& r);
// The line under the figures: plan area, spacing and how many heights were sampled where.
std::string volumePlanLine(const VolumeResult& r);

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
