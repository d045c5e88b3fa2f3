// Drawing over a 3D view image: status lines, outlined labels, chips, dashed and shadowed
// lines, rings in the view frame, lock guides and measured lines. O is the image's top-left
// corner on the screen; world points go through the view matrices of the window's last frame.
#pragma once

#include <glm/vec3.hpp>

#include "imgui.h"
#include "shell/view_picking.h"
#include "render/view_status_text.h"

namespace tolm {

// A pick, snap or handle radius in pixels, grown with the GUI text (its scale clamped to
// 0.6..2.5).
inline float uiScaled(float pixels) { return uiScaled(pixels, ImGui::GetIO().FontGlobalScale); }

void drawStatusPill(ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour);
inline void drawStatusLine(ImDrawList* dl, ImVec2 pos, const StatusLine& line) {
    drawStatusPill(dl, pos, line.text.c_str(), line.colour);
}
void drawOutlinedText(ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour);
// A chip of the navigation widget; true when the mouse is inside it (edges included).
bool drawViewChip(ImVec2 mouse, ImDrawList* dl, ImVec2 min, ImVec2 max, const char* label, bool active,
                  ImU32 fill, ImU32 border, ImU32 text);
void drawDashedLine(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 colour, float width);
void drawShadowLine(ImDrawList* dl, float shadowWidth, float lineWidth, ImVec2 a, ImVec2 b, ImU32 colour);
// A circle of 64 segments in the view frame, each drawn when both ends project.
void drawRing3d(const ViewMatrices& vm, ImVec2 o, const glm::vec3& centre, float radius, ImDrawList* dl,
                const glm::vec3& u, const glm::vec3& v, ImU32 colour);
// The guide of an axis or plane lock through a world anchor, clipped to the image.
void drawAxisGuide(const ViewMatrices& vm, const glm::dvec3& origin, ImDrawList* dl, ImVec2 o,
                   const glm::dvec3& anchor, const glm::dvec3& dir, float orbitDistance, ImU32 colour);
void drawFrameLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                   const glm::dvec3& p, const glm::dvec3& q, ImU32 colour);
// A dimension line with end ticks and its length label ("<prefix>%.3f m").
void drawMeasureLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                     const glm::dvec3& p, const glm::dvec3& q, ImU32 colour, const char* prefix);
// A line with a boxed label of one formatted value at its middle.
void drawLabelledLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                      const glm::dvec3& p, const glm::dvec3& q, ImU32 colour, const char* format,
                      double value);

}  // namespace tolm
