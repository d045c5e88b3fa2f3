// Wrist HUD, chip ray test and controller guide.
#include "vr/overlay/wrist_hud.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace tolm {

// Turns HUD state and button bindings into coloured geometry and text in flat panel coordinates,
// and turns a pointing ray back into those coordinates. For the HUD, hudPanelMatrix places the
// panel, rayPanelHit gives the local point and hudChipAt turns it into an index, which comes back
// as hoveredChip when buildWristHud draws. The chip rectangles exist twice, here for hit testing
// and as centre plus half-width in buildWristHud, so both must change together. The builders only
// append to geom and text; emptying the lists is the caller's job.
const HudRect kHudChipRects[HudChipCount] = {
    {-0.006f, -0.014f, 0.11f, 0.026f},    {-0.118f, -0.072f, -0.062f, -0.03f}, {-0.058f, -0.072f, -0.002f, -0.03f},
    {0.002f, -0.072f, 0.058f, -0.03f},    {0.062f, -0.072f, 0.118f, -0.03f},   {-0.118f, -0.122f, -0.002f, -0.084f},
    {0.002f, -0.122f, 0.118f, -0.084f},
};

// The calls compose right to left on a panel point: scale by 0.62, tilt by -50 degrees about x,
// shift, then the controller's pose. The shift is therefore in unscaled controller units, while
// the 0.26 wide panel ends up about 0.161 wide.
glm::mat4 hudPanelMatrix(const glm::mat4& leftPose) {
    glm::mat4 m = glm::translate(leftPose, glm::vec3(0.0f, 0.05f, -0.04f));
    m = glm::rotate(m, -0.8726646f, glm::vec3(1, 0, 0));
    return glm::scale(m, glm::vec3(0.62f));
}

bool rayPanelHit(const glm::vec3& origin, const glm::vec3& direction, const glm::mat4& panel, float& lx, float& ly) {
    const glm::vec3 d = glm::normalize(direction);
    const glm::vec3 p(panel[3]);
    // With w = 0 the translation drops out, and normalizing removes the panel's scale. The
    // normal's sign does not matter, since it cancels in t, so the panel can be hit from either
    // side.
    const glm::vec3 n = glm::normalize(glm::vec3(panel * glm::vec4(0, 0, 1, 0)));
    const float dn = glm::dot(d, n);
    // Written as a negated comparison so that a NaN, for instance from a zero direction, is
    // rejected as well as a near-parallel ray. On either false return lx and ly are left
    // untouched.
    if (!(std::fabs(dn) > 1e-5f)) return false;
    const float t = glm::dot(p - origin, n) / dn;
    if (!(t > 0.0f)) return false;
    // The inverse also undoes the panel's scale, so the result compares directly with
    // kHudChipRects and guideCloseAt.
    const glm::vec4 local = glm::inverse(panel) * glm::vec4(origin + t * d, 1.0f);
    lx = local.x;
    ly = local.y;
    return true;
}

// Neighbouring chips are 0.004 apart and do not overlap, so a point in a gap gives -1. For example
// (0.03, -0.05) falls in entry 3, ChipOrth, while (-0.06, -0.05) lies between two chips.
int hudChipAt(float lx, float ly) {
    int hit = -1;
    for (int i = 0; i < HudChipCount; ++i) {
        const HudRect& r = kHudChipRects[i];
        if (lx >= r.x0 && lx <= r.x1 && ly >= r.y0 && ly <= r.y1) hit = i;
    }
    return hit;
}

// These bounds repeat the red button rectangle in buildControllerGuide and must move with it; the
// hover frame around it does not count.
bool guideCloseAt(float lx, float ly) { return lx >= 0.3f && lx <= 0.357f && ly >= 0.176f && ly <= 0.224f; }

const char* vrCommandGuideLabel(int32_t command) {
    switch (command) {
    case 1: return "Draw / grab";
    case 2: return "Undo";
    case 4: return "Menu";
    case 5: return "Next tool";
    case 6: return "Colour";
    case 8: return "Cycle snap";
    case 10: return "Continuous";
    case 11: return "Cancel";
    case 12: return "Redo";
    case 13: return "Ortho";
    case 14: return "Work plane";
    case 15: return "Select";
    case 16: return "Close";
    case 17: return "Layer";
    case 18: return "Chain";
    case 19: return "Deselect";
    case 20: return "Recenter";
    // An empty string rather than null, because buttonGuideText builds a std::string from the
    // result.
    default: return "";
    }
}

std::string buttonGuideText(const std::array<int32_t, 12>& bindClick, const std::array<int32_t, 12>& bindHold,
                            int button) {
    // Keeps the slot below within 6..11, the right hand's half of the 12 entries.
    if (button < 0 || button > 5) return "-";
    const size_t slot = size_t(6 + button);
    std::string text = vrCommandGuideLabel(bindClick[slot]);
    // A hold command of 0 means none is bound. Click 1 with hold 2 gives "Draw / grab / Undo";
    // click 2 with hold 0 gives just "Undo".
    if (bindHold[slot] != 0) text += std::string(" / ") + vrCommandGuideLabel(bindHold[slot]);
    return text.empty() ? "-" : text;
}

namespace {

// Indexed by HudView::tool; a new entry also needs the clamp in buildWristHud widened.
const char* const kHudToolNames[] = {"LINE", "RECT", "CIR3", "CIRR", "ARC", "DIM", "POLY", "SPLN", "MOVE"};

struct HudRgb {
    uint8_t r, g, b;
};
// One colour per control, in the order trigger, grip, stick, X/A, Y/B. guideIcon and guideLine use
// the same index, which ties a legend line to its part of the drawing.
const HudRgb kGuideColours[5] = {{90, 200, 255}, {255, 170, 70}, {120, 235, 140}, {255, 120, 160}, {200, 150, 255}};

// x is the centre and w the half-width, so x = 0.052 and w = 0.058 cover -0.006 to 0.11, the
// ChipSnap rectangle.
void hudChip(std::vector<PointVertex>& geom, std::vector<TextVertex>& text, const VrTextAtlas& atlas, float x, float w,
             float y0, float y1, const char* label, bool on, bool hovered) {
    // The frame is 0.005 larger on each side, appended first and set slightly lower than the chip,
    // so only its rim shows.
    if (hovered) appendRect(geom, x - w - 0.005f, y0 - 0.005f, x + w + 0.005f, y1 + 0.005f, 0.0018f, 250, 250, 255);
    if (on) appendRect(geom, x - w, y0, x + w, y1, 0.002f, 40, 150, 82);
    else appendRect(geom, x - w, y0, x + w, y1, 0.002f, 44, 50, 66);
    if (on) layoutVrText(text, atlas, label, x, (y0 + y1) / 2, 0.0018f, 235, 245, 238);
    else layoutVrText(text, atlas, label, x, (y0 + y1) / 2, 0.0018f, 150, 158, 178);
}

// Undo and redo have no on state, hence one fixed colour. The y range is that of the last two
// kHudChipRects entries, and the hover frame widens it by 0.005.
void hudButton(std::vector<PointVertex>& geom, std::vector<TextVertex>& text, const VrTextAtlas& atlas, float x, float w,
               const char* label, bool hovered) {
    if (hovered) appendRect(geom, x - w - 0.005f, -0.127f, x + w + 0.005f, -0.079f, 0.0018f, 250, 250, 255);
    appendRect(geom, x - w, -0.122f, x + w, -0.084f, 0.002f, 46, 84, 150);
    layoutVrText(text, atlas, label, x, -0.103f, 0.0018f, 225, 234, 250);
}

// hand 1 draws the right controller and any other value the left. The two differ in the side of
// the grip tab, which faces outwards, and in the button letters.
void guideIcon(std::vector<PointVertex>& geom, std::vector<TextVertex>& text, const VrTextAtlas& atlas, float x, float y,
               int hand) {
    appendDisc(geom, x, y + 0.11f, 0.028f, 0.002f, 60, 110, 170, 220, 22);
    appendDisc(geom, x, y + 0.11f, 0.021f, 0.0025f, 20, 26, 40, 255, 22);
    appendRect(geom, x - 0.05f, y - 0.085f, x + 0.05f, y + 0.088f, 0.002f, 60, 110, 170);
    appendRect(geom, x - 0.046f, y - 0.08f, x + 0.046f, y + 0.084f, 0.0025f, 24, 29, 44);
    const HudRgb* C = kGuideColours;
    appendRect(geom, x - 0.014f, y + 0.084f, x + 0.014f, y + 0.11f, 0.003f, C[0].r, C[0].g, C[0].b);
    if (hand == 1) appendRect(geom, x + 0.046f, y - 0.015f, x + 0.068f, y + 0.035f, 0.003f, C[1].r, C[1].g, C[1].b);
    else appendRect(geom, x - 0.068f, y - 0.015f, x - 0.046f, y + 0.035f, 0.003f, C[1].r, C[1].g, C[1].b);
    appendDisc(geom, x, y + 0.038f, 0.015f, 0.003f, C[2].r, C[2].g, C[2].b, 255, 18);
    appendDisc(geom, x - 0.021f, y - 0.018f, 0.011f, 0.003f, C[3].r, C[3].g, C[3].b, 255, 16);
    appendDisc(geom, x + 0.021f, y - 0.018f, 0.011f, 0.003f, C[4].r, C[4].g, C[4].b, 255, 16);
    layoutVrText(text, atlas, hand == 1 ? "A" : "X", x - 0.021f, y - 0.018f, 0.0015f, 18, 22, 34);
    layoutVrText(text, atlas, hand == 1 ? "B" : "Y", x + 0.021f, y - 0.018f, 0.0015f, 18, 22, 34);
    appendDisc(geom, x, y - 0.048f, 0.006f, 0.003f, 200, 200, 210, 255, 12);
}

// y is taken by reference and moved down 0.03 after the line, so successive calls stack without
// the caller tracking positions.
void guideLine(std::vector<TextVertex>& text, const VrTextAtlas& atlas, float x, float& y, int colour, const char* name,
               const std::string& description) {
    const HudRgb& c = kGuideColours[colour];
    layoutVrText(text, atlas, std::string(name) + "   " + description, x, y, 0.0024f, c.r, c.g, c.b);
    y -= 0.03f;
}

}  // namespace

void buildWristHud(const HudView& v, const VrTextAtlas& atlas, std::vector<PointVertex>& geom,
                   std::vector<TextVertex>& text) {
    // Border, body and title strip are stacked at rising offsets (0, 0.001, 0.0015), with the
    // chips above them at 0.002.
    appendRect(geom, -0.13f, -0.142f, 0.13f, 0.095f, 0.0f, 58, 108, 196);
    appendRect(geom, -0.123f, -0.135f, 0.123f, 0.088f, 0.001f, 18, 21, 30);
    appendRect(geom, -0.123f, 0.036f, 0.123f, 0.088f, 0.0015f, 30, 36, 52);
    // The clamp keeps an out-of-range tool inside the nine names: -1 shows LINE and 12 shows MOVE.
    layoutVrText(text, atlas, kHudToolNames[std::clamp(v.tool, 0, 8)], -0.028f, 0.062f, 0.0034f, 238, 242, 255);
    appendDisc(geom, 0.088f, 0.062f, 0.02f, 0.002f, 235, 238, 248, 255, 20);
    // The casts keep the low byte of each shift, so 0xFF8040 becomes 255, 128, 64. The larger pale
    // disc beneath remains visible as a ring.
    appendDisc(geom, 0.088f, 0.062f, 0.0155f, 0.0025f, uint8_t(v.colour >> 16), uint8_t(v.colour >> 8), uint8_t(v.colour),
               255, 20);
    layoutVrText(text, atlas, "SNAP", -0.088f, 0.006f, 0.0017f, 150, 160, 180);
    const int h = v.hoveredChip;
    hudChip(geom, text, atlas, 0.052f, 0.058f, -0.014f, 0.026f, v.snapOn ? "ON" : "OFF", v.snapOn, h == ChipSnap);
    hudChip(geom, text, atlas, -0.09f, 0.028f, -0.072f, -0.03f, "DESEL", v.deselOn, h == ChipDesel);
    hudChip(geom, text, atlas, -0.03f, 0.028f, -0.072f, -0.03f, "CONT", v.contOn, h == ChipCont);
    // Any non-zero mode lights the chip; mode 2 also changes its label.
    hudChip(geom, text, atlas, 0.03f, 0.028f, -0.072f, -0.03f, v.orthoMode == 2 ? "ORT-W" : "ORTH", v.orthoMode != 0,
            h == ChipOrth);
    hudChip(geom, text, atlas, 0.09f, 0.028f, -0.072f, -0.03f, "PLAN", v.planOn, h == ChipPlan);
    hudButton(geom, text, atlas, -0.06f, 0.058f, "UNDO", h == ChipUndo);
    hudButton(geom, text, atlas, 0.06f, 0.058f, "REDO", h == ChipRedo);
}

void buildControllerGuide(const std::array<int32_t, 12>& bindClick, const std::array<int32_t, 12>& bindHold,
                          bool closeHovered, const VrTextAtlas& atlas, std::vector<PointVertex>& geom,
                          std::vector<TextVertex>& text) {
    appendRect(geom, -0.37f, -0.295f, 0.37f, 0.235f, 0.0f, 58, 108, 196);
    appendRect(geom, -0.363f, -0.288f, 0.363f, 0.228f, 0.001f, 16, 19, 28);
    appendRect(geom, -0.363f, 0.175f, 0.363f, 0.228f, 0.0015f, 27, 32, 48);
    layoutVrText(text, atlas, "CONTROLLER GUIDE", -0.03f, 0.2f, 0.0034f, 150, 200, 255);
    if (closeHovered) appendRect(geom, 0.294f, 0.17f, 0.361f, 0.23f, 0.002f, 250, 250, 255);
    // The same rectangle as guideCloseAt tests; hovering brightens the red from 150 to 210.
    appendRect(geom, 0.3f, 0.176f, 0.357f, 0.224f, 0.0025f, closeHovered ? 210 : 150, 55, 55);
    layoutVrText(text, atlas, "X", 0.3285f, 0.2f, 0.003f, 255, 235, 235);
    guideIcon(geom, text, atlas, -0.19f, 0.02f, 0);
    guideIcon(geom, text, atlas, 0.19f, 0.02f, 1);
    layoutVrText(text, atlas, "LEFT", -0.19f, -0.1f, 0.0026f, 175, 195, 225);
    layoutVrText(text, atlas, "RIGHT", 0.19f, -0.1f, 0.0026f, 175, 195, 225);
    float y = -0.135f;
    guideLine(text, atlas, -0.19f, y, 0, "TRIG", "Point-select radial");
    guideLine(text, atlas, -0.19f, y, 1, "GRIP", "Tool radial");
    guideLine(text, atlas, -0.19f, y, 2, "STICK", "Fly / hide cloud");
    guideLine(text, atlas, -0.19f, y, 3, "X", "Snap radial");
    guideLine(text, atlas, -0.19f, y, 4, "Y", "HUD radial");
    // Back to the first row for the right column. Five lines run from -0.135 to -0.255, which
    // leaves room for the footer at -0.28.
    y = -0.135f;
    guideLine(text, atlas, 0.19f, y, 0, "TRIG", buttonGuideText(bindClick, bindHold, 0));
    guideLine(text, atlas, 0.19f, y, 1, "GRIP", buttonGuideText(bindClick, bindHold, 1));
    // Slot 8 is 6 + 2, the right stick's click; its hold binding is not shown.
    guideLine(text, atlas, 0.19f, y, 2, "STICK", std::string("Turn / ") + vrCommandGuideLabel(bindClick[8]));
    guideLine(text, atlas, 0.19f, y, 3, "A", buttonGuideText(bindClick, bindHold, 4));
    guideLine(text, atlas, 0.19f, y, 4, "B", "Extras radial");
    layoutVrText(text, atlas, "Both sticks: grab  -  zoom  -  turn", 0.0f, -0.28f, 0.0023f, 150, 165, 195);
}

}  // namespace tolm
