// The floating menu panel: its three pages of buttons, the sliders of the MAIN page, the
// pointer's hit test and slider drag, and the panel's drawing.
#pragma once

#include <string>
#include <vector>

#include "vr/overlay/overlay_primitives.h"

namespace tolm {

enum MenuPage : int32_t { MenuMain = 0, MenuGuides = 1, MenuPlanes = 2 };

// Button ids of the panel.
namespace menu_id {
constexpr int32_t Main = 50, Guides = 51, Planes = 57, Close = 60, Pin = 66, Help = 67;
constexpr int32_t Desel = 40, Ortho = 41, Plane = 42, Section = 68, Undo = 80, Redo = 81, Layer = 90;
constexpr int32_t LineDel = 70, LineDupl = 71, LineMirr = 72, LineOffs = 73, LineArray = 74;
constexpr int32_t GuideExtend = 52, GuideParallel = 53, GuidePerp = 54, GuidesClear = 55;
constexpr int32_t PlaneRow = 120, PlaneDelete = 140;
constexpr int32_t SliderPt = 100, SliderScale = 101, SliderThick = 102, SliderGrid = 103, SliderSect = 104;
}  // namespace menu_id

// The title row, then the page's buttons; selection only counts on the MAIN page.
std::vector<XrLabel> buildMenuPanel(int page, bool selection, bool orthoOn, bool planeActive, bool sectionOn);
// The PLANES page's rows for the first seven saved planes (or the inert "(no saved planes)").
void appendSavedPlaneRows(std::vector<XrLabel>& list, const std::vector<std::string>& names, int activeIndex);

struct MenuSlider {
    int32_t id = 0;
    const char* label = "";
    float y = 0;
    float minimum = 0, maximum = 1;
    float value = 0;
};
// The sliders shown: MAIN without a selection only; SECT only while the section is on.
// values gives PT, SCALE, THICK, GRID, SECT in that order.
std::vector<MenuSlider> menuSliders(int page, bool selection, bool sectionOn, const float ranges[5][2],
                                    const float values[5]);
// The value a drag at (lx, ly) sets, when the pointer is on the slider's row.
bool menuSliderDrag(const MenuSlider& slider, float lx, float ly, float& value);
// The slider's value text ("%.1f", SCALE "%.1fx" of value / base scale).
std::string menuSliderText(const MenuSlider& slider, float baseScale);

// The backdrop, sliders, buttons (hovered index or -1), texts and the cursor when on the panel.
void buildMenuPanelDrawing(const std::vector<XrLabel>& buttons, const std::vector<MenuSlider>& sliders,
                           int hovered, bool onPanel, float lx, float ly, float baseScale, const VrTextAtlas& atlas,
                           std::vector<PointVertex>& geom, std::vector<TextVertex>& text);

}  // namespace tolm
