/*
 * Computes where the overlay controls of a 3D view sit, what a mouse position hits and which
 * colours and texts apply, without drawing. Hit tests and draw order both work from the same
 * NavWidgetLayout, so a click lands where a tip or chip was laid out. The snap helpers derive a
 * chip's row from the enabled flags on each call instead of storing it. For the locks,
 * lockGuideAxes picks the axes, and axisGuideSegment projects one direction and has
 * clipLineToImage cut it to the image. Nothing is remembered between calls.
 */
#include "render/view_toolbar.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "render/overlay_colour.h"
#include "render/view_camera.h"
#include "render/view_status_text.h"

namespace tolm {

namespace {

constexpr const char* kNavAxisLabels[3] = {"X", "Y", "Z"};

float navDistance(const glm::vec2& a, const glm::vec2& b) {
    return glm::length(a - b);
}

}  // namespace

void navWidgetAxes(const glm::vec3 gizmo[3], bool planeAxes, glm::vec3 out[3]) {
    out[0] = gizmo[0];
    out[1] = planeAxes ? gizmo[1] : -gizmo[2];
    out[2] = planeAxes ? gizmo[2] : gizmo[1];
}

NavWidgetLayout navWidgetLayout(const glm::vec2& imageMin, float imageWidth, const glm::vec3 axes[3],
                                float yaw, float pitch, float widestText, float fontSize, bool sectionOn) {
    NavWidgetLayout nav;
    nav.centre = glm::vec2(imageMin.x + imageWidth - 48.0f, imageMin.y + 48.0f);
    glm::vec3 f = orbitDirection(yaw, pitch);
    glm::vec3 r = levelDir(yaw);
    glm::vec3 u = dirFromAngles(yaw, pitch);
    for (int i = 0; i < 6; ++i) {
        int axis = i / 2;
        bool positive = (i % 2) == 0;
        glm::vec3 a = positive ? axes[axis] : -axes[axis];
        NavTip& t = nav.tips[i];
        // A flat projection without perspective: the axis is measured along the camera vectors r
        // and u and scaled to 30 pixels. The u part is subtracted because image y grows downwards.
        // An axis pointing at the viewer lands on the centre.
        t.pos = glm::vec2(nav.centre.x + 30.0f * glm::dot(a, r), nav.centre.y - 30.0f * glm::dot(a, u));
        t.depth = glm::dot(a, f);
        t.dir = a;
        t.colour = axisColour(axis, 255);
        t.label = kNavAxisLabels[axis];
        t.positive = positive;
    }
    float halfW = (widestText + 16.0f) * 0.5f;
    float h = fontSize + 6.0f;
    // The chips start 50 pixels below the centre, outside the 45-pixel hit circle. With fontSize
    // 13 each is 19 high, and the rows begin 50, 73, 96 and 119 pixels below the centre.
    float top = nav.centre.y + 50.0f;
    for (int c = 0; c < kViewChipCount; ++c) {
        ViewChipRect& rc = nav.chips[c];
        rc.shown = c != int(ViewChip::Sect) || sectionOn;
        // A hidden chip takes no height and keeps its default rectangle, so hit tests must look at
        // shown first.
        if (!rc.shown) continue;
        rc.min = glm::vec2(nav.centre.x - halfW, top);
        rc.max = glm::vec2(nav.centre.x + halfW, top + h);
        top += h + 4.0f;
    }
    return nav;
}

bool navTipHovered(const NavTip& tip, const glm::vec2& mouse) {
    return navDistance(tip.pos, mouse) <= kNavTipRadius;
}

int navTipUnderMouse(const NavWidgetLayout& nav, const glm::vec2& mouse) {
    int best = -1;
    for (int i = 0; i < 6; ++i) {
        if (!navTipHovered(nav.tips[i], mouse)) continue;
        // The strict comparison keeps the lower index when two overlapping tips have equal depth.
        if (best < 0 || nav.tips[i].depth > nav.tips[best].depth) best = i;
    }
    return best;
}

void navTipDrawOrder(const NavWidgetLayout& nav, int order[6]) {
    for (int i = 0; i < 6; ++i) order[i] = i;
    std::stable_sort(order, order + 6, [&](int a, int b) { return nav.tips[a].depth < nav.tips[b].depth; });
}

bool insideRect(const glm::vec2& mn, const glm::vec2& mx, const glm::vec2& p) {
    return p.x >= mn.x && p.x <= mx.x && p.y >= mn.y && p.y <= mx.y;
}

NavHit navWidgetHit(const NavWidgetLayout& nav, const glm::vec2& mouse) {
    NavHit hit;
    bool inChip[kViewChipCount] = {};
    bool anyChip = false;
    for (int c = 0; c < kViewChipCount; ++c) {
        inChip[c] = nav.chips[c].shown && insideRect(nav.chips[c].min, nav.chips[c].max, mouse);
        anyChip = anyChip || inChip[c];
    }
    hit.over = navDistance(mouse, nav.centre) < kNavRadius || anyChip;
    if (!hit.over) return hit;
    hit.tip = navTipUnderMouse(nav, mouse);
    // A chip takes precedence over a tip. ISO has no test here: a click on it ends, like one on
    // the empty part of the disc, in the last branch, Isometric.
    if (inChip[int(ViewChip::Sect)])
        hit.click = NavAction::ToggleSect;
    else if (inChip[int(ViewChip::Wp)])
        hit.click = NavAction::ToggleWp;
    else if (inChip[int(ViewChip::Ortho)])
        hit.click = NavAction::ToggleOrtho;
    else if (hit.tip >= 0)
        hit.click = NavAction::LookAlongTip;
    else
        hit.click = NavAction::Isometric;
    return hit;
}

// Hovering changes only the plain style, not an active one. An active WP chip gets a duller fill
// while workPlaneActive is false, with the same outline and text.
ViewChipStyle viewChipStyle(ViewChip chip, bool active, bool hovered, bool workPlaneActive) {
    if (active) {
        switch (chip) {
            case ViewChip::Wp:
                return {workPlaneActive ? overlayRgba(35, 110, 120, 235) : overlayRgba(60, 70, 66, 220),
                        overlayRgba(90, 220, 230, 235), overlayRgba(210, 250, 255, 255)};
            case ViewChip::Ortho:
                return {overlayRgba(120, 90, 35, 235), overlayRgba(240, 190, 90, 235),
                        overlayRgba(255, 235, 190, 255)};
            case ViewChip::Sect:
                return {overlayRgba(140, 70, 25, 235), overlayRgba(255, 160, 40, 235),
                        overlayRgba(255, 220, 180, 255)};
            case ViewChip::Iso:
                break;  // never active
        }
    }
    return {hovered ? overlayRgba(70, 90, 130, 235) : overlayRgba(40, 48, 66, 210),
            overlayRgba(120, 140, 180, 220), overlayRgba(220, 228, 240, 255)};
}

const char* viewChipLabel(ViewChip chip) {
    // Indexed by the enum's value, so the texts must stay in the order of ViewChip.
    static const char* const k[kViewChipCount] = {"ISO", "WP", "ORTHO", "SECT"};
    return k[int(chip)];
}

const char* viewChipTooltip(ViewChip chip, bool active) {
    switch (chip) {
        case ViewChip::Wp:
            return active ? "Views relative to the WORK PLANE (click: world axes)"
                          : "Views relative to the world axes (click: work plane)";
        case ViewChip::Ortho:
            return active ? "Orthographic projection (click: perspective)"
                          : "Perspective projection (click: orthographic)";
        case ViewChip::Sect:
            return active ? "Section slab clips THIS view (click: show the whole cloud here; other views "
                            "keep the slab)"
                          : "This view shows the WHOLE cloud (click: apply the section slab here too)";
        case ViewChip::Iso:
            break;
    }
    return nullptr;
}

glm::vec2 snapChipPos(const glm::vec2& imageMin, int row) {
    return {imageMin.x + 8.0f, imageMin.y + 92.0f + 32.0f * float(row)};
}

int snapChipAt(const bool enabled[kSnapKindCount], const glm::vec2& imageMin, const glm::vec2& mouse,
               int* row) {
    int r = 0;
    for (int k = 0; k < kSnapKindCount; ++k) {
        // Disabled kinds take no row: with kind 0 on, 1 off and 2 on, kind 2 sits in row 1.
        // snapChipRow must count the same way.
        if (!enabled[k]) continue;
        glm::vec2 p = snapChipPos(imageMin, r);
        if (insideRect(p, p + glm::vec2(kSnapChipSize), mouse)) {
            if (row) *row = r;
            return k;
        }
        ++r;
    }
    return -1;
}

// Only kinds before this one count, so the row is the same just before and just after the kind
// itself is switched.
int snapChipRow(const bool enabled[kSnapKindCount], int kind) {
    int r = 0;
    for (int k = 0; k < kind && k < kSnapKindCount; ++k)
        if (enabled[k]) ++r;
    return r;
}

SnapChipStyle snapChipStyle(int kind, bool hovered) {
    // An index outside the table is clamped to its first or last entry, so the lookup stays within
    // bounds.
    uint32_t rgb = kSnapKinds[std::clamp(kind, 0, kSnapKindCount - 1)].rgb;
    SnapChipStyle s;
    s.fill = overlayRgb(rgb, hovered ? 130 : 70);
    s.outline = overlayRgb(rgb, hovered ? 255 : 190);
    s.outlineWidth = hovered ? 2.0f : 1.2f;
    s.text = overlayRgba(245, 248, 255, hovered ? 255 : 225);
    return s;
}

std::string snapChipTooltip(int kind) {
    const SnapKindInfo& s = kSnapKinds[std::clamp(kind, 0, kSnapKindCount - 1)];
    return formatCut(96, "%s  (%s) -- click to turn off", s.name, s.key);
}

std::string snapChipOffStatus(int kind) {
    const SnapKindInfo& s = kSnapKinds[std::clamp(kind, 0, kSnapKindCount - 1)];
    return std::string(s.name) + " snap OFF (" + s.key + " turns it back on)";
}

std::string snapKeyStatus(int kind, bool on) {
    const SnapKindInfo& s = kSnapKinds[std::clamp(kind, 0, kSnapKindCount - 1)];
    return std::string(s.name) + (on ? " snap ON (" : " snap OFF (") + s.key + ")";
}

SnapFlashLook snapFlashLook(const SnapFlash& flash, bool enabledNow, double now) {
    SnapFlashLook look;
    if (flash.kind < 0 || flash.kind >= kSnapKindCount) return look;
    double elapsed = now - flash.time;
    // Written as a negated less-than so that a NaN time ends here as well.
    if (!(elapsed < kSnapFlashSeconds)) return look;
    // The fade is linear: 0.7 s after the switch a is 0.5, giving alpha 102 for the box and 117
    // for the text. The clamp holds a at 1 if now lies before flash.time.
    double a = std::clamp(1.0 - elapsed / kSnapFlashSeconds, 0.0, 1.0);
    const SnapKindInfo& s = kSnapKinds[flash.kind];
    look.visible = true;
    look.text = formatCut(96, "%s  %s  %s", s.key, s.name, enabledNow ? "ON" : "OFF");
    look.boxColour = overlayRgba(8, 10, 16, uint32_t(a * 205.0));
    look.textColour = overlayRgb(s.rgb, uint32_t(a * 235.0));
    return look;
}

// Works on the line parameter t: each image axis narrows [t0, t1] to the stretch between its two
// edges, and what remains is visible. For p = (50, 50) and u = (1, 0) in a 200 x 100 image, x
// gives -50 to 150 and y sets no limit, so the ends are (0, 50) and (200, 50). On a miss a and b
// stay unwritten; either may be null.
bool clipLineToImage(const glm::vec2& p, const glm::vec2& u, float w, float h, glm::vec2* a, glm::vec2* b) {
    double t0 = -1e9, t1 = 1e9;
    const double lo[2] = {0.0, 0.0}, hi[2] = {w, h};
    for (int axis = 0; axis < 2; ++axis) {
        double pa = p[axis], ua = u[axis];
        if (std::fabs(ua) < 1e-12) {
            if (pa < lo[axis] || pa > hi[axis]) return false;  // parallel to the edges and outside
            continue;
        }
        double ta = (lo[axis] - pa) / ua, tb = (hi[axis] - pa) / ua;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1) return false;
    if (a) *a = p + float(t0) * u;
    if (b) *b = p + float(t1) * u;
    return true;
}

bool axisGuideSegment(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& anchor,
                      const glm::dvec3& dir, float orbitDistance, glm::vec2* a, glm::vec2* b) {
    double step = std::max(double(orbitDistance) * 0.01, 0.0001);
    glm::vec2 p0(0.0f), p1(0.0f);
    if (!worldToScreen(vm, origin, anchor, &p0)) return false;
    // When the point ahead cannot be projected, the one behind is used and mirrored through p0,
    // which keeps the screen direction pointing along dir.
    if (!worldToScreen(vm, origin, anchor + step * dir, &p1)) {
        glm::vec2 q(0.0f);
        if (!worldToScreen(vm, origin, anchor - step * dir, &q)) return false;
        p1 = p0 + (p0 - q);
    }
    glm::vec2 e = p1 - p0;
    float len = glm::length(e);
    // An axis seen end-on projects to almost a single point and has no usable direction, and the
    // division by len below needs a length above zero. NaN fails this test too.
    if (!(len >= 0.0001f)) return false;
    return clipLineToImage(p0, e / len, float(vm.width), float(vm.height), a, b);
}

int lockGuideAxes(int lockMode, int axes[2]) {
    if (lockMode >= 0 && lockMode <= 3) {
        axes[0] = lockMode;
        return 1;
    }
    if (lockMode >= 4 && lockMode <= 6) {
        // Mode 4 gives axes 1 and 2, mode 5 gives 0 and 2, mode 6 gives 0 and 1.
        const int across = lockMode - 4;
        axes[0] = across == 0 ? 1 : 0;
        axes[1] = across == 2 ? 1 : 2;
        return 2;
    }
    return 0;
}

uint32_t lockGuideColour(int axis) {
    static const uint8_t rgb[4][3] = {{235, 95, 95}, {95, 215, 115}, {95, 155, 255}, {255, 200, 40}};
    // An axis outside 0 to 3 gets the colour of entry 3.
    const uint8_t* c = rgb[axis >= 0 && axis <= 3 ? axis : 3];
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(220) << 24;
}

DimensionSplit dimensionSplit(const double a[3], const double b[3]) {
    DimensionSplit s;
    s.c[0] = b[0];
    s.c[1] = b[1];
    s.c[2] = a[2];
    // h is a length and never negative, while v keeps its sign and is below zero when b is lower
    // than a. For a = (0, 0, 0) and b = (3, 4, 12), c is (3, 4, 0), h is 5 and v is 12.
    s.h = std::hypot(b[0] - a[0], b[1] - a[1]);
    s.v = b[2] - a[2];
    s.showH = s.h > 0.0001;
    s.showV = std::fabs(s.v) > 0.0001;
    return s;
}

}  // namespace tolm
