/*
 * Turns view settings and colour scales into the numbers that the point and sky push blocks carry.
 * A scale's stops go from gradientStopsFor through packGradientStops into 24 floats, which
 * colorRamp reads back for the custom ramp. The small scalar helpers encode choices as special
 * values, such as negative numbers or zero. Apart from one constant fallback list nothing is kept
 * between calls, so results depend on the arguments alone.
 */
#include "render/point_style.h"

#include <algorithm>
#include <cmath>

#include <glm/common.hpp>

namespace tolm {

namespace {

// Horner's scheme from coefficient 6 down to 0; at t = 0 the result is exactly c[0].
glm::vec3 polyRampValue(float t, const float (&c)[7][3]) {
    glm::vec3 r(c[6][0], c[6][1], c[6][2]);
    for (int i = 5; i >= 0; --i) r = glm::vec3(c[i][0], c[i][1], c[i][2]) + t * r;
    return r;
}

// The turbo and viridis polynomials of the point program, coefficient 0 first.
constexpr float kTurboCoeffs[7][3] = {
    {0.11408901f, 0.06288341f, 0.22483372f},        {6.71641950f, 3.18228675f, 7.57158159f},
    {-66.09402360f, -4.92798270f, -10.09439368f},   {228.76607915f, 25.04986700f, -91.54105330f},
    {-334.83515658f, -69.31749713f, 288.58588506f}, {218.76372184f, 67.52150568f, -305.20457722f},
    {-52.88903478f, -21.54527365f, 110.51746477f}};
constexpr float kViridisCoeffs[7][3] = {
    {0.27772733f, 0.00540734f, 0.33409981f},   {0.10509304f, 1.40461353f, 1.38459016f},
    {-0.33086183f, 0.21484756f, 0.09509516f},  {-4.63423050f, -5.79910097f, -19.33244096f},
    {6.22826994f, 14.17993337f, 56.69055260f}, {4.77638500f, -13.74514538f, -65.35303263f},
    {-5.43545586f, 4.64585261f, 26.31243525f}};

// Segments are walked without an early exit, so the last one starting below t decides the colour.
// Before the first stop, or for a NaN t, no segment applies and the first stop's colour stays.
// Beyond the last stop u clamps to 1 and holds its colour.
glm::vec3 customRampValue(float t, const float* g) {
    glm::vec3 c(g[0], g[1], g[2]);
    for (int i = 0; i < 5; ++i) {
        const float* s0 = g + 4 * i;
        const float* s1 = g + 4 * (i + 1);
        // Segments of zero width are skipped, which avoids a division by zero and passes over the
        // repeated stops that pad a short list.
        if (s1[3] > s0[3] && t > s0[3]) {
            float u = std::clamp((t - s0[3]) / (s1[3] - s0[3]), 0.0f, 1.0f);
            c = glm::mix(glm::vec3(s0[0], s0[1], s0[2]), glm::vec3(s1[0], s1[1], s1[2]), u);
        }
    }
    return c;
}

glm::vec3 clampUnit(glm::vec3 c) {
    return glm::clamp(c, glm::vec3(0.0f), glm::vec3(1.0f));
}

}  // namespace

const std::vector<GradStop>& gradientStopsFor(const std::vector<ColourScale>& scales, int n) {
    static const std::vector<GradStop> kBlackToWhite = {{0.0f, 0, 0, 0}, {1.0f, 1, 1, 1}};
    if (scales.empty()) return kBlackToWhite;
    int i = n - 5;
    if (i < 0 || size_t(i) >= scales.size()) return scales[0].stops;
    return scales[size_t(i)].stops;
}

void packGradientStops(std::vector<GradStop> stops, float* out) {
    if (stops.empty()) stops = {{0.0f, 0, 0, 0}, {1.0f, 1, 1, 1}};
    std::sort(stops.begin(), stops.end(), [](const GradStop& a, const GradStop& b) { return a.pos < b.pos; });
    if (stops.size() > 6) stops.resize(6);
    for (size_t i = 0; i < 6; ++i) {
        // With two stops, slots 2 to 5 repeat stop 1, position included, so the custom ramp sees
        // them as zero-width segments.
        const GradStop& s = stops[std::min(i, stops.size() - 1)];
        out[4 * i + 0] = s.r;
        out[4 * i + 1] = s.g;
        out[4 * i + 2] = s.b;
        out[4 * i + 3] = s.pos;
    }
}

glm::vec3& colorRamp(glm::vec3& out, int k, float t, const float* packed) {
    if (!std::isnan(t)) t = std::clamp(t, 0.0f, 1.0f);
    switch (k) {
        case kRampTurbo:
            out = polyRampValue(t, kTurboCoeffs);
            break;
        case kRampViridis:
            out = polyRampValue(t, kViridisCoeffs);
            break;
        case kRampGrey:
            out = glm::vec3(t);
            break;
        case kRampHot:
            // Channels rise one after another and rely on the final clamp: t = 0.5 gives (1.5,
            // 0.5, -0.5), which becomes (1, 0.5, 0).
            out = glm::vec3(3.0f * t, 3.0f * t - 1.0f, 3.0f * t - 2.0f);
            break;
        case kRampCustom:
            out = customRampValue(t, packed);
            break;
        default:
            // Three overlapping humps centred at t = 0.75, 0.5 and 0.25 for red, green and blue; t
            // = 0.5 gives (0.5, 1.5, 0.5), clamped to (0.5, 1, 0.5).
            out = glm::vec3(1.5f - std::fabs(4.0f * t - 3.0f), 1.5f - std::fabs(4.0f * t - 2.0f),
                            1.5f - std::fabs(4.0f * t - 1.0f));
    }
    out = clampUnit(out);
    return out;
}

int mixingModeSlot(int mode) {
    return mode >= 2 && mode <= 5 ? mode : 1;
}

float mixingModeParam(int mode, float glowAmount) {
    if (mode == 1) return glowAmount > 0.0f ? std::min(glowAmount, 1.0f) : 0.0f;
    if (mode == 4 || mode == 5) return -1.0f;
    return 0.0f;
}

float intensityTint(bool byIntensity, int scale) {
    // Scales 0 to 5 become -2 to -7, so none collides with the -1 that means own colours.
    return byIntensity ? -float(std::min(std::max(scale, 0), 5) + 2) : -1.0f;
}

float pointAttenuation(bool biggerWhenClose, bool perspective, float baseDistance) {
    // The floor of 0.1 keeps an enabled attenuation distinct from 0, the value for off.
    return biggerWhenClose && perspective ? std::max(0.1f, baseDistance) : 0.0f;
}

float roundPointsValue(bool round, bool perspective, float pointSize) {
    return round && (perspective || pointSize >= 1.05f) ? 1.0f : 0.0f;
}

int msaaSampleCount(int asked) {
    if (asked >= 8) return 8;
    if (asked >= 4) return 4;
    if (asked >= 2) return 2;
    return 1;
}

int supportedSampleCount(int count, uint32_t colourMask, uint32_t depthMask) {
    if (count < 2) return count;
    uint32_t both = colourMask & depthMask;
    int c = 1;
    while (c * 2 <= count) c *= 2;
    // A Vulkan sample-count bit has the value of its count, so c itself is the mask. A count of 6
    // starts at 4 and falls to 2 if the masks do not share 4.
    for (; c >= 2; c /= 2)
        if (both & uint32_t(c)) return c;
    return 1;
}

void applyPointStyle(PointPushConstants& block, const VrPointStyle& style) {
    block.pointSize = style.pointSize;
    block.attenuation = style.attenuation;
    block.uiFlatten = style.flatten;
    block.roundPoints = style.roundPoints;
    for (int i = 0; i < 4; ++i) block.tint[i] = style.tint[i];
}

SkyPushConstants skyPushConstants(const glm::mat4& view, float tanHalfFovY, float aspect,
                                  std::vector<GradStop> sky) {
    SkyPushConstants pc;
    // Rows of the view rotation are the camera axes in world space.
    for (int i = 0; i < 3; ++i) {
        // glm matrices are indexed column first, so view[i][0] over i reads row 0. Forward is
        // negated because the camera looks along its negative z axis.
        pc.right[i] = view[i][0];
        pc.up[i] = view[i][1];
        pc.fwd[i] = -view[i][2];
    }
    pc.right[3] = tanHalfFovY;
    pc.up[3] = aspect;
    if (sky.empty()) sky = {{0.5f, 0.52f, 0.60f, 0.70f}};
    std::sort(sky.begin(), sky.end(), [](const GradStop& a, const GradStop& b) { return a.pos < b.pos; });
    size_t n = std::min<size_t>(sky.size(), 5);
    // The spare fourth components carry scalars: the field of view, the aspect and here the number
    // of stops filled in below.
    pc.fwd[3] = float(n);
    for (size_t i = 0; i < n; ++i) {
        pc.stops[i][0] = sky[i].r;
        pc.stops[i][1] = sky[i].g;
        pc.stops[i][2] = sky[i].b;
        pc.stops[i][3] = sky[i].pos;
    }
    return pc;
}

}  // namespace tolm
