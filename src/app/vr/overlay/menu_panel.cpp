// Menu panel: page layouts, sliders, drawing.
#include "vr/overlay/menu_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolm {

namespace {

// Lays the panel out as plain lists in panel metres and turns them into vertices. buildMenuPanel
// fills the button list for a page, appendSavedPlaneRows adds plane rows to such a list, and
// menuSliders gives the slider rows. buildMenuPanelDrawing then takes both lists and appends
// coloured triangles and text, while menuSliderDrag maps a pointer position back to a value.
// Nothing is kept between calls, so the caller passes in page, toggles and values every time. The
// hovered argument is a position in the button list, so it has to come from the same list that is
// drawn.
void mpTab(std::vector<XrLabel>& l, float x0, float x1, int id, const char* text, bool lit) {
    if (lit) pushXrLabel(l, x0, 0.098f, x1, 0.142f, id, text, true, 40, 120, 160);
    else pushXrLabel(l, x0, 0.098f, x1, 0.142f, id, text, false, 62, 68, 86);
}

// The given colour counts only while lit; an unlit toggle takes the same grey as an unlit tab.
void mpToggle(std::vector<XrLabel>& l, float x0, float y0, float x1, float y1, int id, const char* text, bool lit,
              uint8_t r, uint8_t g, uint8_t b) {
    if (lit) pushXrLabel(l, x0, y0, x1, y1, id, text, true, r, g, b);
    else pushXrLabel(l, x0, y0, x1, y1, id, text, false, 62, 68, 86);
}

}  // namespace

std::vector<XrLabel> buildMenuPanel(int page, bool selection, bool orthoOn, bool planeActive, bool sectionOn) {
    using namespace menu_id;
    std::vector<XrLabel> l;
    // A page other than 1 or 2 lights MAIN and also falls through to the MAIN buttons below, so
    // page 7 shows a consistent MAIN page.
    mpTab(l, -0.21f, -0.075f, Main, "MAIN", page != 1 && page != 2);
    mpTab(l, -0.065f, 0.07f, Guides, "GUIDES", page == 1);
    mpTab(l, 0.08f, 0.21f, Planes, "PLANES", page == 2);
    pushXrLabel(l, -0.225f, 0.152f, -0.155f, 0.198f, Pin, "PIN", false, 60, 70, 96);
    pushXrLabel(l, -0.15f, 0.152f, -0.08f, 0.198f, Help, "HELP", false, 60, 70, 96);
    pushXrLabel(l, 0.17f, 0.152f, 0.228f, 0.198f, Close, "X", false, 120, 55, 55);
    if (page == 1) {
        // The ids come from GuideExtend + i, so names must keep the order of the consecutive ids
        // 52, 53, 54. Left edges fall at -0.21, -0.066 and 0.078, and the last button ends at
        // 0.21.
        const char* const names[3] = {"EXTEND", "PARALLEL", "PERP ENDS"};
        for (int i = 0; i < 3; ++i) {
            const float x0 = -0.21f + 0.144f * float(i);
            pushXrLabel(l, x0, 0.01f, x0 + 0.132f, 0.07f, GuideExtend + i, names[i], false, 60, 76, 104);
        }
        pushXrLabel(l, -0.21f, -0.065f, 0.21f, -0.008f, GuidesClear, "CLEAR GUIDES", false, 96, 58, 58);
        return l;
    }
    // The plane rows depend on the saved names, which are not known here; appendSavedPlaneRows
    // adds them to the returned list.
    if (page == 2) return l;
    if (selection) {
        // The ids are spelled out because Layer (90) does not follow LineArray (74). Both arrays
        // are read with the same index and must stay in step.
        const int ids[6] = {LineDel, LineDupl, LineMirr, LineOffs, LineArray, Layer};
        const char* const names[6] = {"DEL", "DUPL", "MIRR", "OFFS", "ARRAY", "LAYER"};
        for (int i = 0; i < 6; ++i) {
            const float x0 = -0.21f + 0.072f * float(i);
            pushXrLabel(l, x0, 0.03f, x0 + 0.06f, 0.088f, ids[i], names[i], false, 70, 60, 96);
        }
        pushXrLabel(l, -0.21f, -0.04f, -0.06f, 0.016f, Undo, "UNDO", false, 62, 68, 86);
        pushXrLabel(l, 0.06f, -0.04f, 0.21f, 0.016f, Redo, "REDO", false, 62, 68, 86);
    } else {
        mpToggle(l, -0.21f, 0.03f, 0.21f, 0.088f, Section, sectionOn ? "SECTION: ON" : "SECTION: OFF", sectionOn, 40, 120,
                 160);
    }
    mpToggle(l, -0.21f, -0.112f, -0.075f, -0.056f, Ortho, "ORTHO", orthoOn, 40, 120, 160);
    mpToggle(l, -0.065f, -0.112f, 0.07f, -0.056f, Plane, "PLANE", planeActive, 40, 120, 160);
    mpToggle(l, 0.08f, -0.112f, 0.21f, -0.056f, Desel, "DESEL", selection, 40, 130, 70);
    return l;
}

void appendSavedPlaneRows(std::vector<XrLabel>& list, const std::vector<std::string>& names, int activeIndex) {
    if (names.empty()) {
        // Id -1 makes hitXrLabel skip the row, so it is drawn like a button but cannot be hovered
        // or pressed.
        pushXrLabel(list, -0.21f, 0.02f, 0.21f, 0.07f, -1, "(no saved planes)", false, 40, 44, 58);
        return;
    }
    const int rows = int(std::min<size_t>(names.size(), 7));
    for (int i = 0; i < rows; ++i) {
        // Rows step down by 0.052 and are 0.046 high, leaving a gap of 0.006: row 0 spans 0.029 to
        // 0.075, row 1 -0.023 to 0.023. The row number is also the index into names and the offset
        // added to both ids; an activeIndex of -1 lights no row.
        const float y1 = 0.075f - 0.052f * float(i), y0 = y1 - 0.046f;
        if (i == activeIndex)
            pushXrLabel(list, -0.21f, y0, 0.13f, y1, menu_id::PlaneRow + i, names[size_t(i)].c_str(), true, 40, 120, 160);
        else
            pushXrLabel(list, -0.21f, y0, 0.13f, y1, menu_id::PlaneRow + i, names[size_t(i)].c_str(), false, 60, 72, 100);
        pushXrLabel(list, 0.145f, y0, 0.21f, y1, menu_id::PlaneDelete + i, "X", false, 120, 55, 55);
    }
}

std::vector<MenuSlider> menuSliders(int page, bool selection, bool sectionOn, const float ranges[5][2],
                                    const float values[5]) {
    std::vector<MenuSlider> out;
    if (page == 1 || page == 2 || selection) return out;
    const char* const labels[5] = {"PT", "SCALE", "THICK", "GRID", "SECT"};
    const float rows[5] = {-0.15f, -0.195f, -0.24f, -0.285f, -0.33f};
    // SECT is last in every array, so a count of 4 is enough to leave it out. Ids run on from
    // SliderPt, so the order here must match the ids.
    for (int i = 0; i < (sectionOn ? 5 : 4); ++i)
        out.push_back({menu_id::SliderPt + i, labels[i], rows[i], ranges[i][0], ranges[i][1], values[i]});
    return out;
}

bool menuSliderDrag(const MenuSlider& s, float lx, float ly, float& value) {
    // Rows are 0.045 apart and the band is just under 0.044 high, so one point can't drag two
    // sliders. There is no right limit: pulling past the end holds the maximum. On false, value is
    // left as it was.
    if (!(std::fabs(ly - s.y) < 0.022f && lx > -0.19f)) return false;
    // The track starts at -0.13 and is 0.345 long, the same numbers the drawing uses for the knob.
    // At lx = 0.0425, t is 0.5, so a range of 0 to 10 gives 5.
    const float t = std::clamp((lx + 0.13f) / 0.345f, 0.0f, 1.0f);
    // The bounds are sorted first because std::clamp needs low <= high, and a range may run
    // downwards.
    value = std::clamp(s.minimum + (s.maximum - s.minimum) * t, std::min(s.minimum, s.maximum),
                       std::max(s.minimum, s.maximum));
    return true;
}

std::string menuSliderText(const MenuSlider& s, float baseScale) {
    char buf[32];
    // Scale is shown relative to the base: value 3 with base 2 reads "1.5x". The small floor keeps
    // a zero base from dividing by zero.
    if (s.id == menu_id::SliderScale)
        std::snprintf(buf, sizeof buf, "%.1fx", double(s.value / std::max(baseScale, 1e-9f)));
    else
        std::snprintf(buf, sizeof buf, "%.1f", double(s.value));
    return buf;
}

void buildMenuPanelDrawing(const std::vector<XrLabel>& buttons, const std::vector<MenuSlider>& sliders, int hovered,
                           bool onPanel, float lx, float ly, float baseScale, const VrTextAtlas& atlas,
                           std::vector<PointVertex>& geom, std::vector<TextVertex>& text) {
    // The backdrop grows to just below the last slider row: five rows end at -0.33, four at
    // -0.285. It goes by the number of sliders, not by the page.
    const float bottom = sliders.size() == 5 ? -0.352f : sliders.size() == 4 ? -0.308f : -0.209f;
    appendRect(geom, -0.246f, bottom - 0.007f, 0.246f, 0.216f, 0.0f, 58, 108, 196);
    appendRect(geom, -0.239f, bottom, 0.239f, 0.209f, 0.001f, 15, 18, 26);
    appendRect(geom, -0.239f, 0.146f, 0.239f, 0.209f, 0.0015f, 27, 32, 48);
    for (const MenuSlider& s : sliders) {
        const float span = s.maximum - s.minimum;
        // A range of zero width puts the knob at the left end instead of dividing by zero. A
        // downward range still works, as both differences change sign.
        const float t = span != 0.0f ? std::clamp((s.value - s.minimum) / span, 0.0f, 1.0f) : 0.0f;
        const float kx = -0.13f + 0.345f * t;
        appendRect(geom, -0.13f, s.y - 0.006f, 0.215f, s.y + 0.006f, 0.001f, 40, 46, 64);
        appendRect(geom, -0.13f, s.y - 0.006f, kx, s.y + 0.006f, 0.0015f, 70, 120, 200);
        appendDisc(geom, kx, s.y, 0.014f, 0.002f, 235, 240, 255, 255, 16);
    }
    // The sum is made as int and capped before narrowing; otherwise 220 + 60 would wrap to 24 and
    // darken the button.
    const auto lift = [](uint8_t c, bool lit) { return uint8_t(lit ? std::min(255, c + 60) : c); };
    for (size_t i = 0; i < buttons.size(); ++i) {
        const XrLabel& b = buttons[i];
        // The lit frame takes precedence, so a hovered button that is lit gets no hover frame. The
        // face drawn next at 0.002 covers the middle and leaves a thin rim.
        if (b.lit)
            appendRect(geom, b.x0 - 0.006f, b.y0 - 0.006f, b.x1 + 0.006f, b.y1 + 0.006f, 0.0015f, 90, 150, 240);
        else if (int(i) == hovered)
            appendRect(geom, b.x0 - 0.005f, b.y0 - 0.005f, b.x1 + 0.005f, b.y1 + 0.005f, 0.0015f, 70, 90, 130);
        appendRect(geom, b.x0, b.y0, b.x1, b.y1, 0.002f, lift(b.r, b.lit), lift(b.g, b.lit), lift(b.b, b.lit));
        if (!b.text.empty())
            layoutVrText(text, atlas, b.text, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, 0.0017f, 245, 248, 255);
    }
    for (const MenuSlider& s : sliders) {
        layoutVrText(text, atlas, s.label, -0.19f, s.y, 0.0012f, 150, 165, 195);
        layoutVrText(text, atlas, menuSliderText(s, baseScale), 0.06f, s.y + 0.022f, 0.0012f, 205, 220, 250);
    }
    // The cursor lies at 0.0025, in front of the button faces at 0.002, so it stays visible over
    // them.
    if (onPanel) appendRect(geom, lx - 0.006f, ly - 0.006f, lx + 0.006f, ly + 0.006f, 0.0025f, 255, 240, 0);
}

}  // namespace tolm
