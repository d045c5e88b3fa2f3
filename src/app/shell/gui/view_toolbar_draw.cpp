/*
 * Draws the navigation disc, the snap chips and the dimension readouts into an ImGui draw list, in
 * absolute screen pixels. The three public functions take their inputs as const or by value, so
 * hovering yields a ring, a highlight or a tooltip but no change of state. World points pass
 * through one projection helper that adds the image's corner, and a point that does not project
 * has its marker or grip left out. The draw list paints in call order, so backgrounds come before
 * outlines, and outlines before text and grips.
 */
#include "shell/gui/view_toolbar_draw.h"
#include "shell/gui/widgets.h"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "shell/gui/view_draw.h"

namespace tolm {

namespace {

ImVec2 tbIm(const glm::vec2& v) {
    return ImVec2(v.x, v.y);
}
glm::vec2 tbGlm(ImVec2 v) {
    return glm::vec2(v.x, v.y);
}

// On false, out is left as it was, so callers must test the result before using the point. On
// success the image corner o turns image pixels into screen pixels: px (30, 20) with o at (100,
// 50) gives (130, 70).
bool tbScreen(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, const glm::dvec3& w, ImVec2* out) {
    glm::vec2 px;
    if (!worldToScreen(vm, origin, w, &px)) return false;
    *out = ImVec2(o.x + px.x, o.y + px.y);
    return true;
}

glm::dvec3 tbVec(const double v[3]) {
    return glm::dvec3(v[0], v[1], v[2]);
}

// The dark disc goes down first and is 1.5 pixels larger than the yellow one, grabbed or not,
// which leaves a dark rim that keeps the grip readable over bright points.
void tbGrip(ImDrawList* dl, ImVec2 p, bool grabbed) {
    dl->AddCircleFilled(p, grabbed ? 6.5f : 5.0f, IM_COL32(10, 12, 18, 220));
    dl->AddCircleFilled(p, grabbed ? 5.0f : 3.5f, IM_COL32(255, 210, 70, 255));
}

// Point a is the marked position, whose coordinates are printed; b only places the label. Both
// must project, otherwise the whole marker is skipped, dot included.
void tbPointMarker(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                   const Dimension& d, bool selected, int grabbedGrip, ImU32 main) {
    ImVec2 a, b;
    if (!tbScreen(vm, origin, o, tbVec(d.a), &a) || !tbScreen(vm, origin, o, tbVec(d.b), &b)) return;
    float w1 = selected ? 2.0f : 1.25f;
    dl->AddLine(a, b, main, w1);
    dl->AddCircleFilled(a, selected ? 4.5f : 3.0f, main);
    dl->AddCircle(a, selected ? 7.0f : 5.0f, main, 0, w1);
    // A line holds 47 bytes and its terminator; snprintf cuts a longer name to fit.
    char lines[4][48];
    std::string name = fixedText(d.nm);
    std::snprintf(lines[0], sizeof lines[0], "%s", name.empty() ? "Point" : name.c_str());
    std::snprintf(lines[1], sizeof lines[1], "X %.3f", d.a[0]);
    std::snprintf(lines[2], sizeof lines[2], "Y %.3f", d.a[1]);
    std::snprintf(lines[3], sizeof lines[3], "Z %.3f", d.a[2]);
    float fs = ImGui::GetFontSize();
    float w = 0.0f;
    for (const auto& l : lines) w = std::fmax(w, ImGui::CalcTextSize(l).x);
    // The box starts at b and is centred on it vertically, with 6 pixels of padding on each side.
    // With a 13 pixel font it is 64 high, so its top lies 32 above b and the rows start 6, 19, 32
    // and 45 below that top.
    ImVec2 t(b.x, b.y - (4 * fs + 12) / 2);
    ImVec2 tEnd(t.x + w + 12, t.y + 4 * fs + 12);
    dl->AddRectFilled(t, tEnd, IM_COL32(8, 10, 16, 225), 5.0f);
    dl->AddRect(t, tEnd, main, 5.0f, 0, selected ? 2.0f : 1.0f);
    for (int k = 0; k < 4; ++k)
        dl->AddText(ImVec2(t.x + 6, t.y + 6 + float(k) * fs), k == 0 ? main : IM_COL32(225, 228, 238, 235),
                    lines[k]);
    // Only the label end can be gripped, under index 1, the index end b also has on a distance
    // dimension.
    if (selected) tbGrip(dl, b, grabbedGrip == 1);
}

void tbDistanceDimension(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                         const Dimension& d, bool selected, int grabbedGrip, ImU32 main, ImU32 ext) {
    glm::dvec3 a = tbVec(d.a), b = tbVec(d.b), off = tbVec(d.off);
    // With an offset of practically zero the extension lines would have no length, so they are
    // left out.
    if (glm::length(off) > 1e-9) {
        drawFrameLine(vm, origin, o, dl, a, a + off, ext);
        drawFrameLine(vm, origin, o, dl, b, b + off, ext);
    }
    // The same offset is added to both ends, so the shifted line keeps the length and direction of
    // a to b.
    drawMeasureLine(vm, origin, o, dl, a + off, b + off, main, "");
    if (!selected) return;
    // The split goes through a corner c, with H from a to c and V from c to b. Both legs use the
    // measured points, not the shifted line.
    DimensionSplit split = dimensionSplit(d.a, d.b);
    glm::dvec3 c = tbVec(split.c);
    if (split.showH)
        drawLabelledLine(vm, origin, o, dl, a, c, IM_COL32(90, 210, 255, 240), "H %.3f m", split.h);
    if (split.showV)
        drawLabelledLine(vm, origin, o, dl, c, b, IM_COL32(255, 130, 210, 240), "V %.3f m", split.v);
    ImVec2 p;
    if (tbScreen(vm, origin, o, a, &p)) tbGrip(dl, p, grabbedGrip == 0);
    if (tbScreen(vm, origin, o, b, &p)) tbGrip(dl, p, grabbedGrip == 1);
    // Grip 2 sits at the middle of the shifted line: a (0,0,0), b (4,0,0) and off (0,1,0) put it
    // at (2,1,0). It is a hollow ring, to tell it from the filled end grips.
    if (tbScreen(vm, origin, o, (a + b) * 0.5 + off, &p)) {
        bool grabbed = grabbedGrip == 2;
        dl->AddCircleFilled(p, grabbed ? 6.5f : 5.0f, IM_COL32(10, 12, 18, 220));
        dl->AddCircle(p, grabbed ? 5.5f : 4.0f, IM_COL32(255, 210, 70, 255), 0, 2.0f);
    }
}

}  // namespace

void drawNavWidget(ImDrawList* dl, const NavWidgetLayout& nav, ImVec2 mouse, const ViewChipStates& st) {
    ImVec2 w = tbIm(nav.centre);
    dl->AddCircleFilled(w, kNavDiscRadius, IM_COL32(15, 18, 26, 150));
    int order[6];
    navTipDrawOrder(nav, order);
    for (int i : order) {
        const NavTip& t = nav.tips[i];
        ImVec2 p = tbIm(t.pos);
        bool hovered = navTipHovered(t, tbGlm(mouse));
        ImU32 col = t.colour;
        if (t.positive) {
            // Replaces the colour's alpha byte, the top one, with 136 of 255, so the stem is
            // fainter than its tip.
            dl->AddLine(w, p, (col & 0x00FFFFFFu) | (136u << 24), 2.0f);
            dl->AddCircleFilled(p, 9.0f, col);
            if (hovered) dl->AddCircle(p, 11.0f, IM_COL32(255, 255, 255, 255), 0, 2.0f);
            dl->AddText(ImVec2(p.x - 3.5f, p.y - 7.0f), IM_COL32(18, 20, 28, 255), t.label);
        } else {
            dl->AddCircleFilled(p, 7.0f, IM_COL32(20, 22, 30, 205));
            dl->AddCircle(p, 8.0f, col, 0, 1.6f);
            if (hovered) dl->AddCircle(p, 10.0f, IM_COL32(255, 255, 255, 255), 0, 2.0f);
        }
    }
    // Indexed by the ViewChip value, so the entries must stay in that enum's order. The first is
    // constantly false: that chip has no active look.
    const bool active[kViewChipCount] = {false, st.viewsRelativeToPlane, st.orthographic,
                                         st.sectionClipsThisView};
    for (int c = 0; c < kViewChipCount; ++c) {
        const ViewChipRect& r = nav.chips[c];
        if (!r.shown) continue;
        ViewChip chip = ViewChip(c);
        ViewChipStyle style = viewChipStyle(chip, active[c], false, st.workPlaneActive);
        bool hovered = drawViewChip(mouse, dl, tbIm(r.min), tbIm(r.max), viewChipLabel(chip), active[c],
                                    style.fill, style.outline, style.text);
        const char* tip = viewChipTooltip(chip, active[c]);
        if (hovered && tip) tolm::tooltip("%s", tip);
    }
}

void drawSnapChips(ImDrawList* dl, ImVec2 imageMin, const bool enabled[kSnapKindCount],
                   const SnapFlash& flash, ImVec2 mouse, double now) {
    glm::vec2 o = tbGlm(imageMin);
    int slot = 0;
    for (int k = 0; k < kSnapKindCount; ++k) {
        if (!enabled[k]) continue;
        // The slot advances only for enabled kinds, so the chips close up: kinds 0, 2 and 5 take
        // slots 0, 1 and 2.
        glm::vec2 p = snapChipPos(o, slot++);
        glm::vec2 q = p + glm::vec2(kSnapChipSize);
        bool hovered = insideRect(p, q, tbGlm(mouse));
        SnapChipStyle s = snapChipStyle(k, hovered);
        dl->AddRectFilled(tbIm(p), tbIm(q), s.fill, 6.0f);
        dl->AddRect(tbIm(p), tbIm(q), s.outline, 6.0f, 0, s.outlineWidth);
        const char* label = kSnapKinds[k].chip;
        ImVec2 ts = ImGui::CalcTextSize(label);
        dl->AddText(ImVec2(p.x + (kSnapChipSize - ts.x) * 0.5f, p.y + (kSnapChipSize - ts.y) * 0.5f), s.text,
                    label);
        if (hovered) tolm::tooltip("%s", snapChipTooltip(k).c_str());
    }
    int kind = flash.kind;
    // The range test must come first, because a flash kind outside the table would index past
    // enabled; such a kind counts as not enabled.
    SnapFlashLook look = snapFlashLook(flash, kind >= 0 && kind < kSnapKindCount && enabled[kind], now);
    if (!look.visible) return;
    // Placed by the row stored in the flash, not by the slots counted above, so the text has a
    // position even when its chip is no longer drawn.
    glm::vec2 c = snapChipPos(o, flash.row);
    ImVec2 ts = ImGui::CalcTextSize(look.text.c_str());
    float top = c.y + (kSnapChipSize - ts.y) * 0.5f;
    dl->AddRectFilled(ImVec2(c.x - 5, top - 3), ImVec2(c.x + ts.x + 7, top + ts.y + 3), look.boxColour, 5.0f);
    dl->AddText(ImVec2(c.x, top), look.textColour, look.text.c_str());
}

void drawDimensionReadouts(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                           const std::vector<Dimension>& dims, int selected, int grabbedGrip) {
    for (size_t i = 0; i < dims.size(); ++i) {
        // A selection of -1 matches no index. Unselected entries are passed grip -1, so a held
        // grip shows on the selected one alone.
        bool sel = int(i) == selected;
        ImU32 main = sel ? IM_COL32(255, 210, 70, 255) : IM_COL32(235, 235, 245, 225);
        ImU32 ext = sel ? IM_COL32(255, 210, 70, 150) : IM_COL32(210, 210, 225, 110);
        if (dims[i].k == 1)
            tbPointMarker(vm, origin, o, dl, dims[i], sel, sel ? grabbedGrip : -1, main);
        else
            tbDistanceDimension(vm, origin, o, dl, dims[i], sel, sel ? grabbedGrip : -1, main, ext);
    }
}

}  // namespace tolm
