// Radial menus: tables, the stick's sectors, the open/choose/flick rules and the drawing.
#include "vr/overlay/radial_menus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolm {

namespace {

// Runs the ring menus: radialStep turns button changes and the stick into an open menu, a
// highlighted item and an action, and buildRadialMenu draws the result. Both work from
// RadialState, which has to persist between steps because presses are found by comparing with the
// previous buttons. An action names a menu and an item index, and that index is also the position
// in the label tables, the snap bits and the lit rules. Grip, trigger and A menus choose on
// release, while the others toggle on a press and act on a stick flick. Angles start at the top
// and run clockwise in both the stick reading and the drawing.
constexpr float kRmTwoPi = 6.28318530717958647692f;

// The position in each table is the item number reported in actions. A reordered or resized table
// needs matching changes in radialItemCount, radialItemLit and, for snapping, snapItemBit.
const char* const kRmTool[] = {"LINE", "RECT", "CIR3", "CIRR", "ARC", "DIM", "POLY", "SPLN"};
const char* const kRmSelect[] = {"OFF", "SPHERE", "CUBE", "PYR", "BOX", "ADD/REM", "DEL PTS", "CLEAR"};
const char* const kRmSnap[] = {"OFF", "CLOUD", "VERT", "LINE", "MID", "PLANE"};
const char* const kRmHud[] = {"DESEL", "CONT", "ORT-L", "ORT-W", "PLAN", "UNDO", "REDO"};
const char* const kRmExtras[] = {"AUTO-EDGE", "MOVE", "COPY", "EXTRUDE", "PLANE", "FACE"};
const char* const kRmClass[] = {"UNCLASS", "UNASGN", "GROUND", "VEG-LO", "VEG-MD", "VEG-HI", "BLDG",
                                "NOISE",   "KEY",    "WATER",  "RAIL",   "ROAD",   "OVLAP",  "WGUARD",
                                "WCOND",   "TOWER",  "WCONN",  "BRIDGE", "HNOISE"};

bool rmEdge(bool now, bool before) { return now && !before; }

// Adds as int and caps, so 225 + 60 becomes 255 instead of wrapping to 29.
uint8_t rmAdd(uint8_t c, int d) { return uint8_t(std::min(255, int(c) + d)); }

}  // namespace

const char* radialTitle(int32_t menu) {
    switch (menu) {
    case RadialTool: return "TOOL";
    case RadialSelect: return "SELECT";
    case RadialSnap: return "SNAP";
    case RadialHud: return "HUD";
    case RadialExtras: return "EXTRAS";
    case RadialClass: return "CLASS";
    default: return "";
    }
}

RadialRgb radialColour(int32_t menu) {
    switch (menu) {
    case RadialTool: return {70, 120, 210};
    case RadialSelect: return {40, 190, 225};
    case RadialSnap: return {225, 150, 55};
    case RadialHud: return {175, 90, 215};
    case RadialExtras: return {45, 200, 190};
    case RadialClass: return {90, 205, 110};
    default: return {0, 0, 0};
    }
}

int radialItemCount(int32_t menu, size_t classCount) {
    switch (menu) {
    case RadialTool: case RadialSelect: return 8;
    case RadialSnap: case RadialExtras: return 6;
    case RadialHud: return 7;
    // At least 1, so the sector angle never divides by zero even with no codes. The upper bound
    // matches the 256 values a class code can take.
    case RadialClass: return int(std::max<size_t>(1, std::min<size_t>(classCount, 256)));
    default: return 0;
    }
}

std::string classLabel(int code) {
    // The bound equals the length of kRmClass; code 25 falls past it and reads "CLS 25".
    if (code >= 0 && code < 19) return kRmClass[code];
    char buf[16];
    std::snprintf(buf, sizeof buf, "CLS %d", code);
    return buf;
}

std::string radialItemLabel(int32_t menu, int item, const std::vector<uint8_t>& classCodes) {
    if (item < 0 || item >= radialItemCount(menu, classCodes.size())) return "";
    switch (menu) {
    case RadialTool: return kRmTool[item];
    case RadialSelect: return kRmSelect[item];
    case RadialSnap: return kRmSnap[item];
    case RadialHud: return kRmHud[item];
    case RadialExtras: return kRmExtras[item];
    // With no codes the count is still 1, so item 0 passes the range check and needs this second
    // test.
    case RadialClass: return size_t(item) < classCodes.size() ? classLabel(classCodes[size_t(item)]) : "";
    default: return "";
    }
}

int radialHighlight(float x, float y, int n) {
    if (n < 1) return -1;
    const float m = std::sqrt(x * x + y * y);
    // Inside the dead zone nothing is highlighted; the negated test also turns a NaN reading into
    // -1.
    if (!(m > 0.4f)) return -1;
    // The arguments are swapped, x before y, so that 0 is straight up and angles grow clockwise.
    float a = std::atan2(x, y);
    if (a < 0) a += kRmTwoPi;
    // Rounding centres each sector on its item. With 8 items, stick right is 1.571 / 0.785 = 2.
    // Just left of the top, 6.2 / 0.785 rounds to 8, and the remainder brings it back to item 0.
    return int(std::lround(a / (kRmTwoPi / float(n))) % n);
}

// Handles buttons first and the stick second, so a menu opened in this step already gets its
// highlight in the same step.
RadialAction radialStep(RadialState& st, const RadialInputs& in) {
    RadialAction act;
    const RadialButtons& b = in.buttons;
    if (in.menuPanelOpen) {
        st.openRadial = RadialNone;
        // The buttons are recorded even while the panel is open, so one still held when it closes
        // does not count as a new press.
        st.prev = b;
        return act;
    }
    const auto choose = [&](int32_t menu) {
        // Uses the highlight from the previous step, since the stick is read further down. The
        // item is -1 if the stick was in the dead zone then.
        act = {RadialAction::Choose, menu, st.radialHighlight};
        st.openRadial = RadialNone;
        st.lastActionTime = in.now;
    };
    const auto open = [&](int32_t menu) {
        st.openRadial = menu;
        st.radialHighlight = -1;
    };
    if (rmEdge(b.leftGrip, st.prev.leftGrip)) open(RadialTool);
    else if (!b.leftGrip && st.prev.leftGrip && st.openRadial == RadialTool) choose(RadialTool);
    if (rmEdge(b.leftTrigger, st.prev.leftTrigger) && !in.guideBusy) open(RadialSelect);
    else if (!b.leftTrigger && st.prev.leftTrigger && st.openRadial == RadialSelect && !in.guideBusy)
        choose(RadialSelect);
    if (rmEdge(b.leftX, st.prev.leftX)) {
        st.openRadial = st.openRadial == RadialSnap ? RadialNone : RadialSnap;
        st.radialHighlight = -1;
    }
    if (rmEdge(b.leftY, st.prev.leftY)) {
        st.openRadial = st.openRadial == RadialHud ? RadialNone : RadialHud;
        st.radialHighlight = -1;
    }
    if (rmEdge(b.rightA, st.prev.rightA) && st.openRadial == RadialNone && in.classMenuReady) {
        // The codes are stored at opening and used until the choice, so item numbers keep their
        // meaning if the input list changes meanwhile.
        st.classCodes = in.classCodes;
        if (!st.classCodes.empty()) open(RadialClass);
    } else if (!b.rightA && st.prev.rightA && st.openRadial == RadialClass) {
        choose(RadialClass);
        if (act.item >= int(st.classCodes.size())) act.item = -1;
    }
    if (rmEdge(b.rightB, st.prev.rightB) && !in.pointSelectOn) {
        st.openRadial = st.openRadial == RadialExtras ? RadialNone : RadialExtras;
        st.radialHighlight = -1;
    }
    // Must come after all the edge tests and before the return below, or a held button would look
    // newly pressed at the next step.
    st.prev = b;

    if (st.openRadial == RadialNone) return act;
    const int n = radialItemCount(st.openRadial, st.classCodes.size());
    st.radialHighlight = radialHighlight(in.stickX, in.stickY, n);
    const float m = std::sqrt(in.stickX * in.stickX + in.stickY * in.stickY);
    if (st.openRadial == RadialSnap) {
        // Two thresholds give one flick per push: the stick must drop below 0.5 before passing
        // 0.85 counts again. SNAP stays open, so several items can be flicked in a row.
        if (m < 0.5f) st.snapFlickArmed = true;
        if (m > 0.85f && st.snapFlickArmed && st.radialHighlight >= 0) {
            st.snapFlickArmed = false;
            act = {RadialAction::Flick, RadialSnap, st.radialHighlight};
        }
    } else if ((st.openRadial == RadialHud || st.openRadial == RadialExtras) && m > 0.85f && st.radialHighlight >= 0) {
        // These menus close on the flick, so a stick held outwards cannot repeat it and no arming
        // is needed.
        act = {RadialAction::Flick, st.openRadial, st.radialHighlight};
        st.openRadial = RadialNone;
        st.lastActionTime = in.now;
    }
    return act;
}

// True for half a second after a choice or a closing flick: with the action at 10.0, 10.3 holds
// and 10.5 does not. SNAP flicks do not start this time.
bool radialHoldsStick(const RadialState& st, double now) { return now - st.lastActionTime < 0.5; }

uint32_t snapItemBit(int item) {
    // Bits do not follow the item order: item 1 is 8, item 2 is 1. Item 0 and anything out of
    // range give 0.
    static const uint32_t bits[6] = {0, 8, 1, 2, 4, 16};
    return item >= 0 && item < 6 ? bits[item] : 0;
}

bool radialItemLit(int32_t menu, int item, const RadialLit& lit) {
    switch (menu) {
    case RadialTool: return lit.tool != 8 && item == lit.tool;
    case RadialSelect:
        if (!lit.pointSelectOn) return item == 0;
        // Mode 1 lights item 4; otherwise brush shapes 0 to 2 map to items 1 to 3, and a shape of
        // 7 is clamped to item 3.
        return item == (lit.pointSelectMode == 1 ? 4 : 1 + std::clamp(lit.brushShape, 0, 2));
    // Item 0 is lit when the mask is empty. A mask of 9 lights items 1 and 2 together.
    case RadialSnap: return item == 0 ? lit.snapMask == 0 : (lit.snapMask & snapItemBit(item)) != 0;
    case RadialHud:
        return (item == 1 && lit.continuous) || (item == 2 && lit.orthoMode == 1) || (item == 3 && lit.orthoMode == 2) ||
               (item == 4 && lit.planeLocked);
    default: return false;
    }
}

void buildRadialMenu(const RadialState& st, const RadialLit& lit, const std::array<RadialRgb, 256>& classPalette,
                     const VrTextAtlas& atlas, std::vector<PointVertex>& geom, std::vector<TextVertex>& text) {
    const int32_t menu = st.openRadial;
    if (menu == RadialNone) return;
    const RadialRgb c = radialColour(menu);
    // The plates have negative z, which puts them behind the text that layoutVrText places at z =
    // 0.
    appendDisc(geom, 0, 0, 0.088f, -0.001f, c.r / 4, c.g / 4, c.b / 4, 215, 40);
    appendDisc(geom, 0, 0, 0.084f, -0.0005f, c.r, c.g, c.b, 110, 40);
    appendDisc(geom, 0, 0, 0.038f, -0.0005f, c.r / 5, c.g / 5, c.b / 5, 210, 32);
    const int n = radialItemCount(menu, st.classCodes.size());
    const int h = st.radialHighlight;
    if (h >= 0) {
        const float a = kRmTwoPi * float(h) / float(n);
        // (dx, dy) points at the highlighted item, with sine for x to match radialHighlight. (px,
        // py) is perpendicular to it and gives the pointer a half width of 0.004.
        const float dx = std::sin(a), dy = std::cos(a), px = -dy * 0.004f, py = dx * 0.004f;
        const float ex = 0.036f * dx, ey = 0.036f * dy;
        const PointVertex quad[4] = {{px, py, 0.0007f, 120, 180, 255, 255},
                                     {ex + px, ey + py, 0.0007f, 120, 180, 255, 255},
                                     {ex - px, ey - py, 0.0007f, 120, 180, 255, 255},
                                     {-px, -py, 0.0007f, 120, 180, 255, 255}};
        for (int k : {0, 1, 2, 0, 2, 3}) geom.push_back(quad[k]);
    }
    appendDisc(geom, 0, 0, 0.026f, 0.0006f, rmAdd(c.r / 2, 20), rmAdd(c.g / 2, 20), rmAdd(c.b / 2, 20), 240, 28);
    layoutVrText(text, atlas, radialTitle(menu), 0, 0, 0.0018f, rmAdd(c.r, 60), rmAdd(c.g, 60), rmAdd(c.b, 60));
    for (int i = 0; i < n; ++i) {
        const float a = kRmTwoPi * float(i) / float(n);
        const float x = 0.06f * std::sin(a), y = 0.06f * std::cos(a);
        const bool hi = i == h, on = radialItemLit(menu, i, lit);
        const float r = hi ? 0.0225f : 0.015f;
        if (on) appendDisc(geom, x, y, r + 0.006f, 0.0007f, rmAdd(c.r, 70), rmAdd(c.g, 70), rmAdd(c.b, 70), 235, 24);
        // Larger and nearer than the lit ring, so an item that is both lit and highlighted shows
        // the white ring.
        if (hi) appendDisc(geom, x, y, r + 0.009f, 0.0008f, 255, 255, 255, 235, 24);
        RadialRgb fill = on ? c : RadialRgb{52, 60, 82};
        // Class items show their palette colour whether lit or not. A code is one byte, so it
        // cannot index past the 256 entries.
        if (menu == RadialClass && size_t(i) < st.classCodes.size()) fill = classPalette[st.classCodes[size_t(i)]];
        appendDisc(geom, x, y, r, 0.001f, fill.r, fill.g, fill.b, 255, 24);
        layoutVrText(text, atlas, radialItemLabel(menu, i, st.classCodes), x, y, hi || on ? 0.0016f : 0.0014f, 245, 248,
                     255);
    }
}

}  // namespace tolm
