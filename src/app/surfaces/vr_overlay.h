// The 3D surfaces as plain geometry for the VR session: fixed edges and contour lines become
// coloured segments grouped by line width, vertices become coloured points, all clipped to the
// section slabs, in floats relative to the current cloud's origin.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "render/section_slabs.h"
#include "surfaces/contours.h"
#include "surfaces/surface_model.h"

namespace tolm {

struct LayerView;

// Line and point budgets of the overlay: contours are thinned, points decimated, to stay near.
inline constexpr size_t kOverlayBudget = 1048576;

// The run width of a line width: 2w rounded (halves away from zero), halved, clamped to 0.5..12.
float overlayRunWidth(float width);
std::vector<OverlayPoint>& overlayWidthBucket(std::map<float, std::vector<OverlayPoint>>& runs, float width);
// The parts of a-b inside the slabs (all of it with no slab), as point pairs; overlapping slabs
// give their parts twice.
void appendClippedSegment(const std::vector<SectionSlab>& slabs, std::vector<OverlayPoint>& out, const glm::vec3& a,
                          const glm::vec3& b, uint8_t r, uint8_t g, uint8_t bl, uint8_t alpha);

struct SurfaceOverlay {
    std::vector<OverlayPoint> linePoints;
    std::vector<OverlayRun> runs;
    std::vector<OverlayPoint> surfacePoints;
};

// What the last rebuild saw: surfaces, layers, slab hash, contour cache, surface style. A new
// watch rebuilds on its first look.
struct OverlayWatch {
    uint64_t seen[5] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
};

// contours[i]: the view's contour polylines of surface i (may be shorter than the list).
// budget: the line and point budget (kOverlayBudget; smaller only in tests).
SurfaceOverlay buildSurfaceOverlay(const std::vector<Surface3D>& surfaces, const std::vector<LayerView>& layers,
                                   const std::vector<SectionSlab>& slabs,
                                   const std::vector<std::vector<ContourLine>>& contours, const glm::dvec3& origin,
                                   size_t budget = kOverlayBudget);

}  // namespace tolm
