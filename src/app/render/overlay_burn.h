// Burns the drawing's live overlays (contours, dimensions, contour labels) into an RGBA
// raster, so saved captures and orthophotos carry what the view shows over the clouds. Where a
// world point lands is the caller's mapping: one code path for perspective captures, whole
// orthophotos and bands of rows.
#pragma once

#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "exchange/raster_draw.h"
#include "render/section_slabs.h"
#include "surfaces/contours.h"

namespace tolm {

class VrShared;

// World point -> pixel (x right, y down); false: the point is not drawn.
using WorldToPixel = std::function<bool(const glm::dvec3& world, float* x, float* y)>;

struct BurnSwitches {
    bool dimensions = false, contourLabels = false, contours = false;
    float labelSize = 26.0f;
};

// Contours (honouring layer visibility and, when slabs is given, the section slabs taken
// relative to cloudOrigin), then dimensions, then contour labels. Points that are not finite
// are skipped.
void burnDrawing(VrShared& shared, const RasterRgba8& raster, const WorldToPixel& toPixel, const BurnSwitches& sw,
                 const std::vector<std::vector<ContourLine>>& contourCache, const std::vector<SectionSlab>* slabs,
                 const glm::dvec3& cloudOrigin);

}  // namespace tolm
