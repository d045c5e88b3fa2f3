/*
 * Turns view and world points into ImGui draw-list calls over a view image, next to plain
 * screen-space text, chips and lines. The 3D helpers project through the view matrices, add the
 * image corner o and draw straight segments. A measured or labelled line is dropped whole when
 * either end does not project, while a ring loses only the segments concerned. No drawing state is
 * kept between calls, so the caller passes matrices and draw list each time, and the order of
 * calls decides what lies on top.
 */
#include "shell/gui/view_draw.h"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "render/view_toolbar.h"
#include "shell/gui/widgets.h"

namespace tolm {

namespace {

ImVec2 vdPlus(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x + b.x, a.y + b.y);
}
ImVec2 vdIm(const glm::vec2& v) {
    return ImVec2(v.x, v.y);
}

// The screen position of a world point (with O added); false behind the camera.
bool vdScreen(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, const glm::dvec3& w, ImVec2* out) {
    glm::vec2 px;
    // On failure out is left unwritten, so callers must return before using it.
    if (!worldToScreen(vm, origin, w, &px)) return false;
    *out = vdPlus(o, vdIm(px));
    return true;
}

void vdBoxedLabel(ImDrawList* dl, ImVec2 textPos, const char* text, ImU32 colour, ImVec2 boxMin,
                  ImVec2 boxMax) {
    // The box has to go in first: a draw list paints in order, and the text would otherwise be
    // covered.
    dl->AddRectFilled(boxMin, boxMax, IM_COL32(8, 10, 16, 200), 4.0f);
    dl->AddText(textPos, colour, text);
}

}  // namespace

void drawStatusPill(ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour) {
    // Measured with the current font, so the pill fits only if the text is drawn with that same
    // font.
    ImVec2 s = ImGui::CalcTextSize(text);
    StatusPillGeometry g = statusPillGeometry(glm::vec2(pos.x, pos.y), glm::vec2(s.x, s.y));
    dl->AddRectFilled(vdIm(g.boxMin), vdIm(g.boxMax), kStatusPillFill, g.rounding);
    dl->AddText(vdIm(g.textPos), colour, text);
    reportText("##viewpill", text);  // a tool's line, read by the automation like a widget
}

void drawOutlinedText(ImDrawList* dl, ImVec2 pos, const char* text, ImU32 colour) {
    // The outline is eight copies of the text, each shifted by one pixel; the coloured copy comes
    // last, on top of them.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            dl->AddText(ImVec2(pos.x + float(dx), pos.y + float(dy)), kOutlinedTextShadow, text);
        }
    dl->AddText(pos, colour, text);
}

bool drawViewChip(ImVec2 mouse, ImDrawList* dl, ImVec2 mn, ImVec2 mx, const char* label, bool active,
                  ImU32 fill, ImU32 border, ImU32 text) {
    bool hovered = insideRect(glm::vec2(mn.x, mn.y), glm::vec2(mx.x, mx.y), glm::vec2(mouse.x, mouse.y));
    // The passed colours count only for an active chip. An inactive one replaces them and
    // brightens under the mouse, so an active chip shows no hover change.
    if (!active) {
        fill = hovered ? IM_COL32(70, 90, 130, 235) : IM_COL32(40, 48, 66, 210);
        border = IM_COL32(120, 140, 180, 220);
        text = IM_COL32(220, 228, 240, 255);
    }
    dl->AddRectFilled(mn, mx, fill, 3.0f);
    dl->AddRect(mn, mx, border, 3.0f, 0, 1.0f);
    ImVec2 ts = ImGui::CalcTextSize(label);
    // Centres the label: in a chip from x = 100 to 160, a label 40 wide starts at 110.
    dl->AddText(ImVec2(mn.x + (mx.x - mn.x - ts.x) * 0.5f, mn.y + (mx.y - mn.y - ts.y) * 0.5f), text, label);
    return hovered;
}

void drawDashedLine(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 colour, float width) {
    float len = std::hypot(b.x - a.x, b.y - a.y);
    // Also keeps the division below from running with a length of zero.
    if (len < 1.0f) return;
    ImVec2 u((b.x - a.x) / len, (b.y - a.y) / len);
    // Dashes of 7 pixels with gaps of 5, the last one cut at the end: a line of 30 pixels gets 0
    // to 7, 12 to 19 and 24 to 30.
    for (float d = 0.0f; d < len; d += 12.0f) {
        float e = std::fmin(d + 7.0f, len);
        dl->AddLine(ImVec2(a.x + d * u.x, a.y + d * u.y), ImVec2(a.x + e * u.x, a.y + e * u.y), colour,
                    width);
    }
}

void drawShadowLine(ImDrawList* dl, float shadowWidth, float lineWidth, ImVec2 a, ImVec2 b, ImU32 colour) {
    // The shadow is drawn first and shows only where shadowWidth is greater than lineWidth.
    dl->AddLine(a, b, IM_COL32(10, 12, 16, 200), shadowWidth);
    dl->AddLine(a, b, colour, lineWidth);
}

void drawRing3d(const ViewMatrices& vm, ImVec2 o, const glm::vec3& centre, float radius, ImDrawList* dl,
                const glm::vec3& u, const glm::vec3& v, ImU32 colour) {
    const float twoPi = 6.28318530718f;
    glm::vec2 prev(0.0f);
    bool prevOk = false;
    // 65 samples give 64 segments, the last sample closing the ring at the full turn. The first
    // only sets prev, as prevOk starts false.
    for (int k = 0; k <= 64; ++k) {
        float t = twoPi * float(k) / 64.0f;
        glm::vec2 cur(0.0f);
        // The shape is a true circle only if u and v are perpendicular and of length one;
        // otherwise it becomes an ellipse.
        bool ok = viewToScreen(vm, centre + radius * (std::cos(t) * u + std::sin(t) * v), &cur);
        if (ok && prevOk) dl->AddLine(vdPlus(o, vdIm(prev)), vdPlus(o, vdIm(cur)), colour, 2.0f);
        prev = cur;
        prevOk = ok;
    }
}

void drawAxisGuide(const ViewMatrices& vm, const glm::dvec3& origin, ImDrawList* dl, ImVec2 o,
                   const glm::dvec3& anchor, const glm::dvec3& dir, float orbitDistance, ImU32 colour) {
    glm::vec2 a, b;
    if (!axisGuideSegment(vm, origin, anchor, dir, orbitDistance, &a, &b)) return;
    dl->AddLine(vdPlus(o, vdIm(a)), vdPlus(o, vdIm(b)), colour, 1.5f);
}

void drawFrameLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                   const glm::dvec3& p, const glm::dvec3& q, ImU32 colour) {
    ImVec2 s, t;
    if (!vdScreen(vm, origin, o, p, &s) || !vdScreen(vm, origin, o, q, &t)) return;
    dl->AddLine(s, t, colour, 1.0f);
}

void drawMeasureLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                     const glm::dvec3& p, const glm::dvec3& q, ImU32 colour, const char* prefix) {
    ImVec2 s, t;
    if (!vdScreen(vm, origin, o, p, &s) || !vdScreen(vm, origin, o, q, &t)) return;
    dl->AddLine(s, t, colour, 1.5f);
    float len = std::hypot(t.x - s.x, t.y - s.y);
    // When both ends fall on one pixel position there is no direction to set the ticks across, so
    // they are skipped; the label is still drawn.
    if (len > 0.001f) {
        // The line's direction turned by 90 degrees. For s = (0, 0) and t = (100, 0) it is (0, 1),
        // so the tick at s runs from (0, -5) to (0, 5).
        ImVec2 n(-(t.y - s.y) / len, (t.x - s.x) / len);
        dl->AddLine(ImVec2(s.x - 5 * n.x, s.y - 5 * n.y), ImVec2(s.x + 5 * n.x, s.y + 5 * n.y), colour, 1.5f);
        dl->AddLine(ImVec2(t.x - 5 * n.x, t.y - 5 * n.y), ImVec2(t.x + 5 * n.x, t.y + 5 * n.y), colour, 1.5f);
    }
    char label[48];
    // The length comes from the world points, not the pixels, so it does not change with zoom: a
    // step of (3, 4, 0) reads "5.000 m". A null prefix counts as empty, and text beyond 47
    // characters is cut.
    std::snprintf(label, sizeof label, "%s%.3f m", prefix ? prefix : "", glm::length(q - p));
    ImVec2 m((s.x + t.x) * 0.5f, (s.y + t.y) * 0.5f);
    ImVec2 sz = ImGui::CalcTextSize(label);
    // The label sits above the midpoint, its box ending one pixel short of it, with margins of 4
    // pixels at the sides and 3 above and below.
    vdBoxedLabel(dl, ImVec2(m.x - sz.x / 2, m.y - sz.y - 4), label, colour,
                 ImVec2(m.x - sz.x / 2 - 4, m.y - sz.y - 7), ImVec2(m.x + sz.x / 2 + 4, m.y - 1));
}

void drawLabelledLine(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                      const glm::dvec3& p, const glm::dvec3& q, ImU32 colour, const char* format,
                      double value) {
    ImVec2 s, t;
    if (!vdScreen(vm, origin, o, p, &s) || !vdScreen(vm, origin, o, q, &t)) return;
    dl->AddLine(s, t, colour, 1.5f);
    char label[48];
    // format must take exactly one double, such as "%.2f"; any other conversion is undefined
    // behaviour.
    std::snprintf(label, sizeof label, format, value);
    ImVec2 m((s.x + t.x) * 0.5f, (s.y + t.y) * 0.5f);
    ImVec2 sz = ImGui::CalcTextSize(label);
    // Unlike the measured line, the box is centred on the midpoint and covers that part of the
    // line.
    vdBoxedLabel(dl, ImVec2(m.x - sz.x / 2, m.y - sz.y / 2), label, colour,
                 ImVec2(m.x - sz.x / 2 - 4, m.y - sz.y / 2 - 2),
                 ImVec2(m.x + sz.x / 2 + 4, m.y + sz.y / 2 + 2));
}

}  // namespace tolm
