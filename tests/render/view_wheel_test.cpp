/*
 * Checks what one turn of the mouse wheel changes, given the held keys and the active tool.
 * applyWheel picks a single effect from the context, alters the matching value in the targets and
 * returns the effect with a note to display. The targets carry over from call to call, so the
 * order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include "render/view_wheel.h"

namespace {

TEST(ViewWheel, ZoomsByDefault) {
    tolm::WheelContext c;
    tolm::WheelTargets t;
    t.orbitDistance = 10.0f;
    tolm::WheelResult r = tolm::applyWheel(c, t, 1.0f);  // away from the user: closer
    EXPECT_EQ(r.effect, tolm::WheelEffect::Zoom);
    // One notch brings the camera a tenth closer: 10 becomes 9. A very large turn the other way
    // stops at 5000.
    EXPECT_FLOAT_EQ(t.orbitDistance, 9.0f);
    EXPECT_TRUE(r.note.empty());
    tolm::applyWheel(c, t, -200.0f);
    EXPECT_FLOAT_EQ(t.orbitDistance, 5000.0f);
    EXPECT_EQ(tolm::applyWheel(c, t, 0.0f).effect, tolm::WheelEffect::None);
    // The polygon tool takes screen points: no zoom.
    c.polygonTool = true;
    // The tool blocks the zoom completely; the wheel does not fall back to anything else.
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).effect, tolm::WheelEffect::None);
    // Alt with the brush zooms; without Alt the brush grows.
    c = {};
    c.brushTool = true;
    c.alt = true;
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).effect, tolm::WheelEffect::Zoom);
    c.alt = false;
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).effect, tolm::WheelEffect::BrushRadius);
    EXPECT_NEAR(t.brushRadius, 44.8f, 1e-4f);
    // Ctrl without smooth edit zooms.
    c = {};
    c.ctrl = true;
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).effect, tolm::WheelEffect::Zoom);
}

TEST(ViewWheel, BaseDistanceThenPointSize) {
    tolm::WheelContext c;
    c.shift = true;
    c.biggerWhenClose = true;
    tolm::WheelTargets t;
    // One notch is a factor of 1.1: 38 * 1.1 = 41.8, which is held at the maximum of 40.
    t.baseDistance = 38.0f;
    t.pointSize = 1.0f;
    tolm::WheelResult r = tolm::applyWheel(c, t, 1.0f);
    EXPECT_EQ(r.effect, tolm::WheelEffect::BaseDistance);
    EXPECT_FLOAT_EQ(t.baseDistance, 40.0f);
    EXPECT_EQ(r.note, "Base distance 40.0 m  (max - now Point size)");
    // The base distance is at its maximum, so the same turn now enlarges the points.
    r = tolm::applyWheel(c, t, 1.0f);
    EXPECT_EQ(r.effect, tolm::WheelEffect::PointSize);
    EXPECT_EQ(r.note, "Point size 1.1 px");
    r = tolm::applyWheel(c, t, -1.0f);
    EXPECT_EQ(r.effect, tolm::WheelEffect::PointSize);
    EXPECT_EQ(r.note, "Point size 1.0 px  (min - back to Base distance)");
    // The points are back at their minimum of 1.0, so turning further down goes to the base
    // distance: 40 / 1.1 = 36.4.
    r = tolm::applyWheel(c, t, -1.0f);
    EXPECT_EQ(r.effect, tolm::WheelEffect::BaseDistance);
    EXPECT_NEAR(t.baseDistance, 40.0f / 1.1f, 1e-4f);
    // Orthographic: Shift + wheel is the point size alone, no "(min)" text.
    c.orthographic = true;
    // One notch down from 1.05 would pass the minimum, so it stops at 1.0.
    t.pointSize = 1.05f;
    r = tolm::applyWheel(c, t, -1.0f);
    EXPECT_EQ(r.effect, tolm::WheelEffect::PointSize);
    EXPECT_EQ(r.note, "Point size 1.0 px");
    t.pointSize = 7.5f;
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).note, "Point size 8.0 px  (max)");
}

TEST(ViewWheel, PlaneSampleRadiusNotes) {
    tolm::WheelContext c;
    c.shift = true;
    c.autoPlaneArmed = true;
    tolm::WheelTargets t;
    // Slightly above the minimum: one notch down would pass 0.03 and is held there. From 0.95, a
    // notch up ends at 1.00 in the same way.
    t.planeSampleRadius = 0.031f;
    EXPECT_EQ(tolm::applyWheel(c, t, -1.0f).note, "Plane sample radius 0.03 m  (min)");
    t.planeSampleRadius = 0.95f;
    EXPECT_EQ(tolm::applyWheel(c, t, 1.0f).note, "Plane sample radius 1.00 m  (max)");
}

}  // namespace
