// Point styles and colour scales: how a view's point settings become values of the point push
// block, how a colour scale is packed into its six gradient stops, the matching colour ramps
// on the CPU, and the sky gradient block.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/colour_scale.h"
#include "render/push_blocks.h"

namespace tolm {

// Intensity scale numbers shared by a cloud's "Intensity scale" and the lines' "Depth scale".
enum RampKind : int {
    kRampJet = 0,
    kRampTurbo = 1,
    kRampViridis = 2,
    kRampGrey = 3,
    kRampHot = 4,
    kRampCustom = 5
};

// The stops of scale n: the list's entry n - 5, entry 0 when n - 5 is outside the list, a
// static black-to-white pair when the list is empty. The caller holds the colour-scales mutex
// for as long as it uses the reference.
const std::vector<GradStop>& gradientStopsFor(const std::vector<ColourScale>& scales, int n);

// Sorts the stops by position and writes the six lowest as (r, g, b, pos) groups; missing slots
// repeat the last stop. An empty list packs black to white.
void packGradientStops(std::vector<GradStop> stops, float* out24);

// The point program's intensity ramp k for t (clamped to [0, 1]; NaN passes): 1 turbo,
// 2 viridis, 3 grey, 4 hot, 5 custom from the packed stops, any other k jet.
glm::vec3& colorRamp(glm::vec3& out, int k, float t, const float* packed24);

// The point pipeline slot of a mixing mode: modes 2..5 use slots 2..5, everything else slot 1.
int mixingModeSlot(int mode);
// The shader's blend parameter: "Glow" its amount in [0, 1], "Darken" and "Multiply" -1, else 0.
float mixingModeParam(int mode, float glowAmount);

// tint.a of a cloud draw: -(clamp(scale, 0, 5) + 2) colouring by intensity, else -1 (own colours).
float intensityTint(bool byIntensity, int scale);
// attenuation: max(0.1, base distance) with "Bigger when close" in perspective, else 0.
float pointAttenuation(bool biggerWhenClose, bool perspective, float baseDistance);
// roundPoints: 1 when round and (perspective or at least 1.05 px), else 0: a one-pixel point of
// an orthographic view stays square.
float roundPointsValue(bool round, bool perspective, float pointSize);
// Translucent below this opacity.
constexpr float kOpaqueOpacity = 0.99f;

// The sample count of an asked MSAA level: 8, 4, 2 or 1.
int msaaSampleCount(int asked);
// The largest power of two not above count that both sample masks hold (VkSampleCountFlags
// bits); counts below 2 are returned unchanged; 1 when none fits.
int supportedSampleCount(int count, uint32_t colourMask, uint32_t depthMask);

// The VR viewer's point-style record.
struct VrPointStyle {
    float pointSize = 1.0f;
    float attenuation = 0.0f;
    float flatten = 0.0f;
    float roundPoints = 0.0f;
    float tint[4] = {0.0f, 0.0f, 0.0f, -1.0f};
};
void applyPointStyle(PointPushConstants& block, const VrPointStyle& style);

// The sky block: camera axes from the view matrix's rotation, tan of half the vertical field
// of view, the aspect and at most five stops sorted by position. An empty stop list sends one
// neutral stop instead of reading past the list.
SkyPushConstants skyPushConstants(const glm::mat4& view, float tanHalfFovY, float aspect,
                                  std::vector<GradStop> sky);

}  // namespace tolm
