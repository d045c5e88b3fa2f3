// Height labels of contour lines as CAD texts for the DXF export: the text reads along the
// contour and never upside down.
#pragma once

#include <string>

#include <glm/vec3.hpp>

#include "exchange/cad_drawing.h"
#include "surfaces/surface_model.h"

namespace tolm {

// Appends one text at position (raised by the surface's datum shift) on layer base + "_TEXT",
// turned to the direction (dx, dy) folded into (-90, 90] degrees.
void contourLabels(const Surface3D& s, double textHeight, const std::string& text, const std::string& layerBase,
                   CadDrawing& out, const glm::dvec3& position, double dx, double dy);

}  // namespace tolm
