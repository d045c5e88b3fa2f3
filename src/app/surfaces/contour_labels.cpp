#include "surfaces/contour_labels.h"

#include <cmath>
#include <numbers>

namespace tolm {

void contourLabels(const Surface3D& s, double textHeight, const std::string& text, const std::string& layerBase,
                   CadDrawing& out, const glm::dvec3& position, double dx, double dy) {
    // Exact pi: a truncated one puts a straight north label a hair past 90 degrees, which then
    // flips it to -90 and upside down.
    double angle = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
    if (angle > 90.0)
        angle -= 180.0;
    else if (angle <= -90.0)
        angle += 180.0;
    CadText t;
    t.position[0] = position.x;
    t.position[1] = position.y;
    t.position[2] = position.z + s.datumShift;
    t.height = textHeight;
    t.rotation = angle;
    t.text = text;
    t.layer = layerBase + "_TEXT";
    out.texts.push_back(std::move(t));
}

}  // namespace tolm
