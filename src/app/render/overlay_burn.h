// Burns the drawing's live overlays (contours, dimensions, contour labels) into an RGBA
// raster, so saved captures and orthophotos carry what the view shows over the clouds. Where a
// world point lands is the caller's mapping: one code path for perspective captures, whole
// orthophotos and bands of rows.
#pragma once

#include <functional>
#include <vector>

#include <glm/vec2.hpp>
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
    // The whole image's rows in the raster's own rows: a band of a tall image starts above its
    // first row (imageTop < 0); imageHeight 0 takes the raster's height.
    float imageTop = 0.0f, imageHeight = 0.0f;
};

// Where a dimension's length label goes: centred above the middle of its screen line, moved
// inside the image (width, rows top..bottom) so that no edge cuts it, unless the line lies
// wholly outside the image. x, y: the text's corner.
struct LabelSpot {
    float x = 0, y = 0;
};
LabelSpot dimensionLabelSpot(glm::vec2 a, glm::vec2 b, float textWidth, float labelSize, float width, float top,
                             float bottom);

// Contours (honouring layer visibility and, when slabs is given, the section slabs taken
// relative to cloudOrigin), then dimensions, then contour labels. Points that are not finite
// are skipped.
void burnDrawing(VrShared& shared, const RasterRgba8& raster, const WorldToPixel& toPixel, const BurnSwitches& sw,
                 const std::vector<std::vector<ContourLine>>& contourCache, const std::vector<SectionSlab>* slabs,
                 const glm::dvec3& cloudOrigin);

}  // namespace tolm
