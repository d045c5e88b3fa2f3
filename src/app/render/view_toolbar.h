// The fixed furniture over a 3D view image: the navigation widget in the top-right corner with
// its ISO / WP / ORTHO / SECT chips, the column of snap chips at the left edge with the short
// feedback after a snap kind is switched, and the guide lines of the axis and plane locks.
// Layout, hit tests and colours live here; the GUI only draws what they give.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "drawing/snap_kinds.h"
#include "shell/view_picking.h"

namespace tolm {

// ---- Navigation widget ----

struct NavTip {
    glm::vec2 pos{0.0f};
    float depth = 0.0f;   // towards the viewer is larger
    glm::vec3 dir{0.0f};  // the axis direction (negated for the - tips)
    uint32_t colour = 0;
    const char* label = "";
    bool positive = false;
};

enum class ViewChip { Iso, Wp, Ortho, Sect };
inline constexpr int kViewChipCount = 4;

struct ViewChipRect {
    glm::vec2 min{0.0f}, max{0.0f};
    bool shown = false;
};

struct NavWidgetLayout {
    glm::vec2 centre{0.0f};
    NavTip tips[6];                      // +axis 0, -axis 0, +axis 1, -axis 1, +axis 2, -axis 2
    ViewChipRect chips[kViewChipCount];  // ISO, WP, ORTHO, SECT
};

inline constexpr float kNavRadius = 45.0f;  // the widget's hit circle
inline constexpr float kNavTipRadius = 11.0f;
inline constexpr float kNavDiscRadius = 43.0f;

// The triad's axes, labelled X, Y and Z: the work plane's U, V and normal as gizmoAxis gives them,
// else the world axes. The view frame is Y-up (its axes are world X, Z and -Y), so world Y is its
// -z and world Z, the axis a top view looks down, its y.
void navWidgetAxes(const glm::vec3 gizmo[3], bool planeAxes, glm::vec3 out[3]);

// axes: navWidgetAxes; yaw and pitch: the window camera's angles; widestText: the widest
// of the texts "ISO", "WP" and "ORTHO"; sectionOn: the shared section slab is on.
NavWidgetLayout navWidgetLayout(const glm::vec2& imageMin, float imageWidth, const glm::vec3 axes[3],
                                float yaw, float pitch, float widestText, float fontSize, bool sectionOn);

// The tip within 11 pixels of the mouse that is nearest the viewer, or -1.
int navTipUnderMouse(const NavWidgetLayout& nav, const glm::vec2& mouse);
bool navTipHovered(const NavTip& tip, const glm::vec2& mouse);
// The tips farthest first, so that nearer ones cover them.
void navTipDrawOrder(const NavWidgetLayout& nav, int order[6]);
bool insideRect(const glm::vec2& mn, const glm::vec2& mx, const glm::vec2& p);  // edges included

enum class NavAction { None, ToggleSect, ToggleWp, ToggleOrtho, LookAlongTip, Isometric };
struct NavHit {
    bool over = false;                  // the mouse is over the widget: tools stand back
    NavAction click = NavAction::None;  // what a left click here does
    int tip = -1;
};
NavHit navWidgetHit(const NavWidgetLayout& nav, const glm::vec2& mouse);

struct ViewChipStyle {
    uint32_t fill = 0, outline = 0, text = 0;
};
ViewChipStyle viewChipStyle(ViewChip chip, bool active, bool hovered, bool workPlaneActive);
const char* viewChipLabel(ViewChip chip);
// The chip's tooltip, or nullptr (ISO has none).
const char* viewChipTooltip(ViewChip chip, bool active);

// ---- Snap chips ----

inline constexpr float kSnapChipSize = 26.0f;
inline constexpr double kSnapFlashSeconds = 1.4;

// Top-left of the snap chip in row `row`.
glm::vec2 snapChipPos(const glm::vec2& imageMin, int row);
// The snap kind whose chip is under the mouse, or -1; its row among the enabled chips.
int snapChipAt(const bool enabled[kSnapKindCount], const glm::vec2& imageMin, const glm::vec2& mouse,
               int* row);
// The number of enabled kinds before `kind` in table order: the chip row of that kind.
int snapChipRow(const bool enabled[kSnapKindCount], int kind);

struct SnapChipStyle {
    uint32_t fill = 0, outline = 0, text = 0;
    float outlineWidth = 1.2f;
};
SnapChipStyle snapChipStyle(int kind, bool hovered);
std::string snapChipTooltip(int kind);
// "<name> snap OFF (<key> turns it back on)": the status after a chip click.
std::string snapChipOffStatus(int kind);
// "<name> snap ON (<key>)" or OFF: the status after a snap key.
std::string snapKeyStatus(int kind, bool on);

// The fading note beside a chip after its kind was switched.
struct SnapFlash {
    int kind = -1;
    int row = 0;
    double time = -1.0e9;
};
struct SnapFlashLook {
    bool visible = false;
    std::string text;
    uint32_t boxColour = 0, textColour = 0;
};
SnapFlashLook snapFlashLook(const SnapFlash& flash, bool enabledNow, double now);

// ---- Lock guides ----

// Clips the line through p along the unit direction u to [0, w] x [0, h]; false when it misses.
bool clipLineToImage(const glm::vec2& p, const glm::vec2& u, float w, float h, glm::vec2* a, glm::vec2* b);
// The on-screen guide through the world anchor along a unit world direction, in image pixels.
bool axisGuideSegment(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& anchor,
                      const glm::dvec3& dir, float orbitDistance, glm::vec2* a, glm::vec2* b);
// The work-plane axes (0, 1, 2, or 3 for the normal lock) a grab's lock mode shows guides
// along: an axis lock its axis, a plane lock (4..6) the two axes spanning the plane across
// axis mode - 4. Returns how many were written (0 while free).
int lockGuideAxes(int lockMode, int axes[2]);
// The guide colour of an axis (RGBA packed as ImGui's IM_COL32).
uint32_t lockGuideColour(int axis);

// ---- Readouts ----

// The horizontal and vertical split of a selected dimension a-b through c = (b.x, b.y, a.z).
struct DimensionSplit {
    double c[3] = {0, 0, 0};
    double h = 0, v = 0;
    bool showH = false, showV = false;
};
DimensionSplit dimensionSplit(const double a[3], const double b[3]);

}  // namespace tolm
