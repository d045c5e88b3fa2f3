// What the VR view shows while the user draws and measures: the shape preview, the work-plane
// grid with the plane cursor, dimension lines and labels, the angle dial, the live segment
// length, the ortho messages and the toast. Each builder fills its capped per-frame list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/shape_outline.h"
#include "vr/overlay/overlay_primitives.h"

namespace tolm {

// "%.1f CM" below one metre, else "%.2f M".
std::string vrLengthText(double metres);
// The ortho-mode change message ("" for mode 0 or an unknown mode).
const char* orthoModeMessage(int mode);

// The preview colour: free, or locked to axis 0, 1 or 2.
void previewColour(int orthoAxis, uint8_t rgb[3]);
// Tubes (8 sides, alpha 170, radius max(thickness x 0.0015, 0.001)) and outline lines of the
// segments, each into its capped list.
void buildShapePreview(const std::vector<Seg3f>& segments, float lineThickness, int orthoAxis,
                       std::vector<PointVertex>& tubes, std::vector<PointVertex>& outline);

// Grid lines of the plane (size clamped 0.5..200, spacing 0.02..20), then the plane cursor (the
// line from p to q and a cross at q) when given; every vertex beyond 8192 is dropped.
void buildPlaneGrid(const glm::vec3& normal, const glm::vec3& centre, float gridSize, float gridSpacing,
                    const glm::vec3* cursor, const glm::vec3* planeCursor, std::vector<PointVertex>& out);

// One dimension as the aids read it: world points and offset; kind 0 distance, 1 point marker.
struct DimensionView {
    int kind = 0;
    glm::dvec3 a{0.0}, b{0.0}, offset{0.0};
};
// Dimension lines, extension lines and ticks in cloud-local coordinates (cap 2048).
void buildDimensionLines(const std::vector<DimensionView>& dims, const glm::dvec3& origin, float worldScale,
                         std::vector<PointVertex>& out);

// The angle readout of the dial: angle folded to -180..180, rounded degrees and the exact flags.
struct DialAngle {
    float rad = 0;
    int deg = 0;
    bool exact90 = false, exact45 = false;
};
DialAngle dialAngle(float degrees);
// Per channel round((y - x) clamp(t, 0, 1) + x).
uint8_t dialLerp(uint8_t x, uint8_t y, float t);
// The dial's lines (cap 1024) in cloud-local coordinates and its label text ("%d DEG").
struct AngleDialView {
    glm::vec3 centre{0.0f}, u{1, 0, 0}, v{0, 1, 0};
    float degrees = 0, length = 0;
};
void buildAngleDial(const AngleDialView& dial, float worldScale, double now, std::vector<PointVertex>& lines,
                    std::string& label, float& labelSize, uint8_t labelRgb[3], glm::vec3& labelPoint);

// The toast panel (text and backing) while it lasts: false when nothing shows.
bool buildToast(const std::string& text, double until, double now, const VrTextAtlas& atlas,
                std::vector<PointVertex>& backing, std::vector<TextVertex>& textOut);

}  // namespace tolm
