// Meshing the samples of a resample into one 3D surface: inside an outline of selected lines by
// Delaunay, else as a regular grid over the occupied cells. Runs on a surface job's thread, so
// everything it needs from the shared state is copied into its input before the job starts.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"
#include "surfaces/surface_model.h"

namespace tolm {

struct MeshBodyInput {
    glm::dvec3 cloudOrigin{0.0};
    // The work-plane frame the resample used (cloud-relative, unit axes).
    glm::vec3 o{0.0f}, u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
    // The lines selected when the job started (cloud-relative); they bound the mesh.
    std::vector<LimitSegment> lines;
    float spacing = 0.25f;  // resSpacing
    int32_t place = 0;      // resPlace
    // The active layer's colour and name, when there is one.
    bool hasLayer = false;
    uint8_t rgb[3] = {0, 0, 0};
    char layer[32] = {};
    // The active work plane (world point, normal), when there is one.
    bool planeActive = false;
    glm::dvec3 planePoint{0.0}, planeNormal{0.0, 0.0, 1.0};
};

using CellPointMap = std::unordered_map<uint64_t, uint32_t>;

// The point of cell (i, j) in the map; false when the cell has none.
bool findCellPoint(const CellPointMap& map, int64_t i, int64_t j, uint32_t& out);

// The grid path alone: each occupied cell (crest samples aside) joined to its right, upper and
// diagonal neighbours, split along the diagonal from (i, j) to (i + 1, j + 1).
std::vector<uint32_t> gridCellTriangles(const std::vector<ResPoint>& points);

// Fills result with the surface of the points and returns true; false (result untouched) with
// fewer than 3 points, when nothing could be meshed or when the progress record's cancel flag
// was seen. progress may be null; outlined, when given, tells whether the outline of the lines
// bounded the mesh (else the grid joined the cells).
bool meshResampledPoints(const MeshBodyInput& in, const std::vector<ResPoint>& points, JobProgress* progress,
                         Surface3D& result, bool* outlined = nullptr);

}  // namespace tolm
