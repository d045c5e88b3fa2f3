// The few shapes every VR panel, label and drawing aid is built from, rebuilt each frame on the
// VR thread: flat discs and rectangles in a panel's plane, tubes between two points, text laid
// out from the atlas, and the record of one menu-panel button.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "render/push_blocks.h"
#include "vr/text/vr_text_atlas.h"

namespace tolm {

// One button of the menu panel: its rectangle in panel metres, what it does (-1: a text that
// does nothing), its label and whether it shows an active toggle or the current page.
struct XrLabel {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t id = -1;
    std::string text;
    bool lit = false;
    uint8_t r = 0, g = 0, b = 0;
};

// Layer offsets toward the viewer inside one panel (a nearer layer draws over a farther one).
constexpr float kLayerBorder = 0.0f;
constexpr float kLayerBackground = 0.001f;
constexpr float kLayerTrack = 0.0015f;
constexpr float kLayerButton = 0.002f;
constexpr float kLayerKnob = 0.0025f;
constexpr float kLayerBacking = -0.0005f;

// Vertex caps of the per-frame overlay lists: vertices past a cap are dropped when copied.
namespace overlay_caps {
constexpr uint32_t kRadialGeom = 2048, kRadialText = 2048;
constexpr uint32_t kHudGeom = 512, kHudText = 2048;
constexpr uint32_t kGuideGeom = 4096, kGuideText = 8192;
constexpr uint32_t kMenuGeom = 2048, kMenuText = 8192;
constexpr uint32_t kMenuLaser = 2;
constexpr uint32_t kToastBacking = 6, kToastText = 4096;
constexpr uint32_t kSegLabelBacking = 6, kSegLabelText = 1024;
constexpr uint32_t kDimensionText = 6144;
constexpr uint32_t kDialText = 1024, kDialLines = 1024;
constexpr uint32_t kGridLines = 8192;
constexpr uint32_t kDimensionLines = 2048;
constexpr uint32_t kPreviewTubes = 2048, kPreviewOutline = 1024;
}  // namespace overlay_caps

// A filled disc as a triangle list, 3 x segments vertices; nothing for segments below 1.
void appendDisc(std::vector<PointVertex>& out, float cx, float cy, float radius, float z, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a, int segments);
// An axis-aligned rectangle as two triangles, opaque.
void appendRect(std::vector<PointVertex>& out, float x0, float y0, float x1, float y1, float z, uint8_t r,
                uint8_t g, uint8_t b);
// A rectangle of the given alpha (label backings).
void appendRectAlpha(std::vector<PointVertex>& out, float x0, float y0, float x1, float y1, float z, uint8_t r,
                     uint8_t g, uint8_t b, uint8_t a);
// The closed wall of a cylinder from a to b, 6 x sides vertices; nothing when a and b are
// closer than 1e-6 or sides is below 1.
void appendTube(std::vector<PointVertex>& out, const glm::vec3& a, const glm::vec3& b, float radius,
                const uint8_t rgb[3], int sides, uint8_t alpha);
// The text's triangles centred on (x, y) in the plane z = 0; size is one sixth of the glyph
// cell height in panel metres. Nothing when the atlas is not ready or no glyph is drawn.
void layoutVrText(std::vector<TextVertex>& out, const VrTextAtlas& atlas, const std::string& text, float x,
                  float y, float size, uint8_t r, uint8_t g, uint8_t b);
// One code point from text at i (advancing i): the layout's lenient decoding, where a 4-byte
// sequence and any byte that starts nothing become '?'.
uint32_t decodeVrCodePoint(const std::string& text, size_t& i);

void pushXrLabel(std::vector<XrLabel>& list, float x0, float y0, float x1, float y1, int id, const char* text,
                 bool lit, uint8_t r, uint8_t g, uint8_t b);
// The button under the panel point (x, y): its index, or -1. The first button listed wins.
int hitXrLabel(const std::vector<XrLabel>& list, float x, float y);

// Model matrix of a panel that follows the head at distance d ahead and lift l up.
glm::mat4 headPanelMatrix(const glm::vec3& head, const glm::quat& orientation, float distance, float lift);
// The dark plate behind a label of n characters laid out at (0, 0) with text size s.
void appendLabelBacking(std::vector<PointVertex>& out, size_t chars, float size, float halfHeight, uint8_t alpha);
// Turns text laid out in a panel plane into a label facing the viewer at anchor.
void placeFacingText(std::vector<TextVertex>& text, size_t from, const glm::vec3& anchor,
                     const glm::quat& orientation);

// Copies at most cap vertices into a mapped buffer; the count to draw.
template <class V>
uint32_t copyCapped(const std::vector<V>& list, V* mapped, uint32_t cap) {
    const uint32_t n = uint32_t(std::min<size_t>(list.size(), cap));
    if (n > 0) std::memcpy(mapped, list.data(), size_t(n) * sizeof(V));
    return n;
}

}  // namespace tolm
