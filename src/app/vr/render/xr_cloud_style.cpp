// The cloud record's colour and slab fields for a VR eye.
#include "vr/render/xr_cloud_style.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "render/cloud_draw.h"
#include "render/point_style.h"
#include "shell/vr_shared.h"

namespace tolm {

// Fills the fields of a PointPushConstants record that decide how cloud points are clipped,
// coloured and sized, without touching the device. The functions work on a record the caller owns
// and overwrite only their own fields, so the last one to set a field wins. The fourth tint value
// carries meaning: xrCloudColour writes negative numbers there to select a colour mode, while the
// highlight styles write 1.
void applySlabClip(PointPushConstants& p, const SectionSlab& s) {
    p.clipN[0] = s.nx, p.clipN[1] = s.ny, p.clipN[2] = s.nz, p.clipN[3] = 1.0f;
    p.clipInfo[0] = s.d;
    p.clipInfo[1] = s.half;
}

void xrCloudColour(const VrShared& shared, PointPushConstants& p) {
    const int ramp = std::max(shared.intensityRamp.load(), 0);
    const int mode = std::min(ramp, 5);
    if (!shared.intensityColor.load()) {
        p.tint[3] = -1.0f;
        return;
    }
    // Mode 0 becomes -2 and mode 5 becomes -7, which keeps -1 free for intensity colouring being
    // off.
    p.tint[3] = -float(mode + 2);
    if (mode != 5) return;
    std::vector<GradStop> stops;
    {
        // The stops are fetched under the lock and packed after it. ramp is passed unclamped: a
        // ramp of 7 draws as mode 5 but still looks up entry 7.
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        stops = gradientStopsFor(shared.scales.scales, ramp);
    }
    packGradientStops(std::move(stops), &p.grad[0][0]);
}

// Plane slabs take precedence over the axis slab. On false the record is left as it was.
bool xrAxisSlab(const VrShared& shared, const float* cloudMin, bool planeSlabsEmpty, PointPushConstants& p) {
    if (!shared.sectionEnabled.load() || !planeSlabsEmpty) return false;
    applySlabClip(p, axisSectionSlab(shared, cloudMin));
    return true;
}

void xrBrushPreviewStyle(float framePointSize, double now, bool remove, PointPushConstants& p) {
    const float s = float(0.5 + 0.5 * std::sin(7.0 * now));
    p.roundPoints = 1.0f;
    // With a frame size of 2 the base is max(4.8, 7) = 7, so the pulse moves the result between
    // 1.75 and 2.5.
    p.pointSize = std::max((std::max(2.4f * framePointSize, 7.0f) + 3.0f * s) * 0.25f, 1.5f);
    if (remove) {
        p.tint[0] = 0.95f + 0.05f * s, p.tint[1] = 0.3f + 0.3f * s, p.tint[2] = 0.25f + 0.3f * s;
    } else {
        p.tint[0] = 0.24f + 0.6f * s, p.tint[1] = 0.47f + 0.4f * s, p.tint[2] = 1.0f;
    }
    p.tint[3] = 1.0f;
}

void xrSelectionHighlightStyle(float framePointSize, double now, bool pulse, float size, PointPushConstants& p) {
    const float s = pulse ? float(0.5 + 0.5 * std::sin(6.0 * now)) : 0.0f;
    // Sizes outside 0.25 to 4 are clamped; NaN or infinity falls back to 1.
    const float k = std::isfinite(size) ? std::clamp(size, 0.25f, 4.0f) : 1.0f;
    p.roundPoints = 1.0f;
    p.pointSize = std::max((std::max(2.2f * framePointSize + 2.0f, 7.0f) + 2.0f * s) * k * 0.25f, 1.5f);
    if (pulse) {
        p.tint[0] = 0.25f + 0.6f * s, p.tint[1] = 0.9f + 0.1f * s, p.tint[2] = 1.0f;
    } else {
        p.tint[0] = 0.0f, p.tint[1] = 0.85f, p.tint[2] = 1.0f;
    }
    p.tint[3] = 1.0f;
}

void xrFitPointStyle(float framePointSize, double now, PointPushConstants& p) {
    const float s = float(0.5 + 0.5 * std::sin(7.0 * now));
    p.roundPoints = 1.0f;
    p.attenuation = 0.0f;
    p.pointSize = std::max(3.0f * framePointSize, 8.0f) + 3.0f * s;
    p.tint[0] = 0.47f + 0.5f * s, p.tint[1] = 0.92f + 0.08f * s, p.tint[2] = 1.0f, p.tint[3] = 1.0f;
    // p.mvp must already be set, and calling this twice on one record applies the depth pull
    // twice.
    for (int c = 0; c < 4; ++c) p.mvp[4 * c + 2] *= 0.997f;  // row 2 (clip z) of the column-major matrix
}

bool xrDensityRunSize(bool on, float worldScale, float focalPixels, float factor, float spacing,
                      PointPushConstants& p) {
    // Written as a negated comparison so that a NaN spacing is rejected along with zero and
    // negative ones.
    if (!on || !(spacing > 0.0f) || !std::isfinite(factor)) return false;
    p.pointSize = 1.0f;
    p.attenuation = splatAttenuation(worldScale, spacing, focalPixels, factor);
    return true;
}

}  // namespace tolm
