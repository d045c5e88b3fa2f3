// The desktop 3D view's display, snapping, surface and tool settings as plain values its panels
// edit, and the bridge to the shared settings block: the view publishes them once a frame and
// takes them back (each held in range) at start-up and when a project lands. A view that was
// never pulled holds the start-up values.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "render/view_settings_table.inc"

namespace tolm {

class VrShared;

// A colour of the view: three floats in 0..1.
struct ViewColour {
    float r = 0.0f, g = 0.0f, b = 0.0f;
    static constexpr ViewColour fromPacked(uint32_t v) {
        return {float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f};
    }
};

// 0xRRGGBB, each channel c x 255 truncated (components are clamped to 0..1 first).
uint32_t packViewColour(const ViewColour& c);

#define NIRPO_VIEW_DECL_Bool(m, d) bool m = d;
#define NIRPO_VIEW_DECL_Int(m, d) int32_t m = d;
#define NIRPO_VIEW_DECL_IntR(m, d) int32_t m = d;
#define NIRPO_VIEW_DECL_Float(m, d) float m = d;
#define NIRPO_VIEW_DECL_FloatR(m, d) float m = d;
#define NIRPO_VIEW_DECL_Colour(m, d) ViewColour m = ViewColour::fromPacked(d);
#define NIRPO_VIEW_DECL_Armed(m, d) bool m = d;
#define NIRPO_VIEW_DECL_UiFont(m, d)
#define NIRPO_VIEW_DECL_UiTitle(m, d)
#define NIRPO_VIEW_DECL_UiCard(m, d)
#define NIRPO_VIEW_DECLARE(kind, key, m, d, lo, hi) NIRPO_VIEW_DECL_##kind(m, d)

struct ViewSettings {
    NIRPO_VIEW_BRIDGE(NIRPO_VIEW_DECLARE)
};

#undef NIRPO_VIEW_DECLARE

// The interface scales that the bridge carries but the view does not hold: Dear ImGui's
// global font scale and the two heading scales of the panels.
struct UiScales {
    float fontScale = 1.0f;
    float titleScale = 1.75f;
    float cardScale = 1.3f;
};

// The camera values of the window being drawn; published, never taken back.
struct ViewCameraValues {
    float yaw = 0.7f, pitch = 0.4f, distance = 3.0f, roll = 0.0f;
    glm::vec3 target{0.0f};
};

// Stores every bridged value into the block with an atomic exchange, in table order, the
// camera last.
void publishViewSettings(const ViewSettings& s, const UiScales& ui, const ViewCameraValues& camera,
                         VrShared& shared);
// Loads every bridged value but the camera, holding ranged values in their range (a float NaN
// stays), and keeps the orbit and pan buttons apart.
void pullViewSettings(ViewSettings& s, UiScales& ui, const VrShared& shared);

// Number of values published (the camera included) and pulled.
constexpr int kPublishedViewValues = 119;
constexpr int kPulledViewValues = 112;

}  // namespace tolm
