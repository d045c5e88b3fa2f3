/*
 * Turns one wheel amount into a change of one setting and reports which. applyWheel walks an
 * ordered chain of rules, from the brush through the ctrl and shift cases to the plain zoom, and
 * returns at the first that applies, so moving a rule changes which one wins. Each change goes
 * through wheelStep, and the result is written back into the caller's WheelTargets.
 */
#include "render/view_wheel.h"

#include <algorithm>
#include <cmath>

#include "render/view_status_text.h"

namespace tolm {

namespace {

// The wheel amount is an exponent, so turning back undoes a step unless a limit was reached: 40
// with factor 1.12 becomes 44.8 after one notch and returns to 40 after the opposite one.
float wheelStep(float v, float factor, float wheel, float lo, float hi) {
    return std::clamp(v * std::pow(factor, wheel), lo, hi);
}

std::string wheelPointSizeNote(float size, bool combinedRange) {
    const char* suffix = size >= 7.999f                      ? "  (max)"
                         : (combinedRange && size <= 1.001f) ? "  (min - back to Base distance)"
                                                             : "";
    return formatCut(96, "Point size %.1f px%s", double(size), suffix);
}

}  // namespace

WheelResult applyWheel(const WheelContext& c, WheelTargets& t, float wheel) {
    WheelResult r;
    if (wheel == 0.0f) return r;
    // Holding alt passes the brush rule by, so the later rules, zoom included, can apply.
    if (c.brushTool && !c.alt) {
        t.brushRadius = wheelStep(t.brushRadius, 1.12f, wheel, 3.0f, 400.0f);
        r.effect = WheelEffect::BrushRadius;
        return r;
    }
    if (c.ctrl && c.smoothEdit) {
        t.smoothRadius = wheelStep(t.smoothRadius, 1.12f, wheel, 0.01f, 500.0f);
        r.effect = WheelEffect::SmoothRadius;
        return r;
    }
    if (c.shift) {
        if (c.autoPlaneArmed) {
            float v = wheelStep(t.planeSampleRadius, 1.1f, wheel, 0.03f, 1.0f);
            t.planeSampleRadius = v;
            r.effect = WheelEffect::PlaneSampleRadius;
            r.note = formatCut(96, "Plane sample radius %.2f m%s", double(v),
                               v >= 0.9999f   ? "  (max)"
                               : v <= 0.0301f ? "  (min)"
                                              : "");
            return r;
        }
        if (c.guidedRegistration) {
            t.pointSize = wheelStep(t.pointSize, 1.1f, wheel, 1.0f, 8.0f);
            r.effect = WheelEffect::PointSizeEveryCloud;
            r.note = formatCut(96, "Point size %.1f px  (every cloud)%s", double(t.pointSize),
                               t.pointSize >= 7.999f   ? "  (max)"
                               : t.pointSize <= 1.001f ? "  (min)"
                                                       : "");
            return r;
        }
        if (c.biggerWhenClose && !c.orthographic) {
            // Base distance and point size act as one range: the base distance first.
            bool sizeSide = wheel > 0.0f ? t.baseDistance >= 39.999f
                                         : (t.baseDistance >= 39.999f && t.pointSize > 1.001f);
            // Upwards, the base distance grows to 40 and only then the point size; downwards, the
            // size shrinks to 1 before the distance does. From 38 m one notch gives 41.8, clamped
            // to 40; the next takes a size of 1.0 to 1.1.
            if (!sizeSide) {
                t.baseDistance = wheelStep(t.baseDistance, 1.1f, wheel, 0.5f, 40.0f);
                r.effect = WheelEffect::BaseDistance;
                r.note = formatCut(96, "Base distance %.1f m%s", double(t.baseDistance),
                                   t.baseDistance >= 39.999f ? "  (max - now Point size)" : "");
                return r;
            }
            t.pointSize = wheelStep(t.pointSize, 1.1f, wheel, 1.0f, 8.0f);
            r.effect = WheelEffect::PointSize;
            r.note = wheelPointSizeNote(t.pointSize, true);
            return r;
        }
        t.pointSize = wheelStep(t.pointSize, 1.1f, wheel, 1.0f, 8.0f);
        r.effect = WheelEffect::PointSize;
        r.note = wheelPointSizeNote(t.pointSize, false);
        return r;
    }
    // Zooming would move the cloud under polygon points that are fixed on the screen, so the plain
    // wheel does nothing here.
    if (c.polygonTool) return r;
    // The factor is below 1, so a positive wheel moves the camera closer: 3.0 becomes 2.7.
    t.orbitDistance = wheelStep(t.orbitDistance, 0.9f, wheel, 0.05f, 5000.0f);
    r.effect = WheelEffect::Zoom;
    return r;
}

}  // namespace tolm
