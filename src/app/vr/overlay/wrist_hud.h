// The wrist HUD on the left controller (tool, colour, toggle chips, undo and redo) with the ray
// test that finds the chip under the right pointer, and the floating controller guide with its
// legend texts taken from the configured button commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vr/overlay/overlay_primitives.h"

namespace tolm {

enum HudChip : int32_t { ChipSnap = 0, ChipDesel, ChipCont, ChipOrth, ChipPlan, ChipUndo, ChipRedo, HudChipCount };

struct HudRect {
    float x0, y0, x1, y1;
};
extern const HudRect kHudChipRects[HudChipCount];

// The HUD's model matrix from the left controller's pose matrix.
glm::mat4 hudPanelMatrix(const glm::mat4& leftPose);
// Where the ray (origin, direction) meets the panel's plane, in panel coordinates; false when it
// runs parallel to the panel or the panel lies behind it.
bool rayPanelHit(const glm::vec3& origin, const glm::vec3& direction, const glm::mat4& panel, float& lx, float& ly);
// The chip at (lx, ly), bounds included; the last in index order wins; -1 for none.
int hudChipAt(float lx, float ly);
// The guide's close button contains (lx, ly).
bool guideCloseAt(float lx, float ly);

// Guide label of a button command ("" for those without one).
const char* vrCommandGuideLabel(int32_t command);
// Legend of the right hand's button (0 trigger .. 5 B): tap label, " / " hold label, "-" if empty.
std::string buttonGuideText(const std::array<int32_t, 12>& bindClick, const std::array<int32_t, 12>& bindHold,
                            int button);

// What the HUD shows.
struct HudView {
    int tool = 0;             // 0..8
    uint32_t colour = 0;      // 0xRRGGBB
    bool snapOn = false, deselOn = false, contOn = false, planOn = false;
    int orthoMode = 0;
    int hoveredChip = -1;
};
void buildWristHud(const HudView& view, const VrTextAtlas& atlas, std::vector<PointVertex>& geom,
                   std::vector<TextVertex>& text);
// The controller guide panel (head-following at 0.7 m, lift 0.02).
void buildControllerGuide(const std::array<int32_t, 12>& bindClick, const std::array<int32_t, 12>& bindHold,
                          bool closeHovered, const VrTextAtlas& atlas, std::vector<PointVertex>& geom,
                          std::vector<TextVertex>& text);

}  // namespace tolm
