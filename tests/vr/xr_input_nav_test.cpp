// Controller input and navigation of a VR frame: dead zone, smoothing, flying with its gain,
// turning and scaling about the head, recentering, the world grab and outside navigation.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "vr/input/xr_input.h"
#include "xr_logic_rig.h"

using vr_test::Rig;

namespace {

glm::vec3 pointOf(const glm::mat4& m, const glm::vec3& p) {
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

// The zone is compared with the stick's length, not with its axes: for a zone of 0.2, (0.15, 0.15)
// has length 0.21 and passes although both axes are below 0.2, while (0.1, 0.1) at 0.14 is zeroed.
// A length equal to the zone passes. A stored 0.95 lets 0.92 through but stops 0.89, so the zone
// in effect is capped between those two. What passes keeps its raw value, not rescaled from the
// zone's edge.
TEST(VrInput, DeadZoneIsRadialAndPassesWhatIsOutside) {
    struct Case {
        float zone, x, y;
        bool passes;
    } cases[] = {{0.0f, 0.01f, 0.0f, true},  {0.2f, 0.1f, 0.1f, false}, {0.2f, 0.2f, 0.0f, true},
                 {0.2f, 0.15f, 0.15f, true}, {0.95f, 0.92f, 0.0f, true}, {0.95f, 0.89f, 0.0f, false}};
    for (const Case& c : cases) {
        Rig r;
        r.shared.deadzone.store(c.zone);
        tolm::XrFrameInput in;
        in.stickActive[0] = true;
        in.stickRaw[0] = {c.x, c.y};
        in.stickActive[1] = false;
        in.stickRaw[1] = {1.0f, 1.0f};
        tolm::xrReadActions(r.st, r.shared, in);
        EXPECT_EQ(r.st.leftStick, c.passes ? glm::vec2(c.x, c.y) : glm::vec2(0.0f)) << c.zone << " " << c.x;
        EXPECT_EQ(r.st.rightStick, glm::vec2(0.0f)) << "an inactive stick reads zero";
    }
}

TEST(VrInput, SmoothingAveragesTheLastSamplesAndOneSampleIsNone) {
    tolm::XrHandHistory h;
    glm::vec3 p(0.0f);
    glm::quat q(1, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
        // xrSmoothHand overwrites p and q with the smoothed pose, so each pass sets the raw sample
        // again; otherwise averages would be fed back in. With a window of 4, sample 0 has left by
        // the fifth call: (1 + 2 + 3 + 4) / 4 = 2.5, and the angles 0.1 to 0.4 average 0.25.
        p = glm::vec3(float(i), 0, 0);
        q = glm::angleAxis(0.1f * float(i), glm::vec3(0, 1, 0));
        tolm::xrSmoothHand(h, true, 4, p, q);
    }
    EXPECT_NEAR(p.x, 2.5f, 1e-5f) << "mean of 1..4";
    EXPECT_NEAR(glm::angle(q), 0.25f, 1e-3f);
    glm::vec3 p1(7, 0, 0);
    glm::quat q1 = glm::angleAxis(1.0f, glm::vec3(1, 0, 0));
    tolm::XrHandHistory h1;
    tolm::xrSmoothHand(h1, true, 1, p1, q1);
    p1 = glm::vec3(9, 0, 0);
    tolm::xrSmoothHand(h1, true, 1, p1, q1);
    EXPECT_EQ(p1, glm::vec3(9, 0, 0));
    tolm::xrSmoothHand(h, false, 4, p, q);
    EXPECT_TRUE(h.positions.empty()) << "smoothing off empties the history";
}

TEST(VrInput, TrackingDropoutsCountAndWarn) {
    Rig r;
    tolm::XrFrameInput in;
    in.viewCount = 2;
    in.orientationValid = in.positionValid = true;
    // Runs one frame at time t. The poses stay valid throughout, so a dropout here is the loss of
    // positionTracked alone.
    auto frame = [&](double t, bool tracked) {
        in.displayTime = t;
        in.positionTracked = tracked;
        return tolm::xrTrackViews(r.st, r.shared, in);
    };
    frame(0.0, true);
    frame(0.1, false);
    frame(0.2, true);
    EXPECT_EQ(r.shared.vrDropouts.load(), 1u);
    EXPECT_NEAR(r.shared.vrLastDropoutS.load(), 0.1f, 1e-5f);
    EXPECT_NE(r.st.toastText.rfind("! HEADSET", 0), 0u) << "a short dropout shows nothing";
    frame(1.0, false);
    // Still untracked 0.4 s after the loss at 1.0, long enough for the warning, which the 0.1 s
    // dropout above was not. The toast is tested by its prefix: rfind from position 0 returns 0
    // only when the text starts with it.
    frame(1.4, false);
    EXPECT_TRUE(r.st.trackingLost);
    EXPECT_EQ(r.st.toastText.rfind("! HEADSET", 0), 0u);
    frame(1.5, true);
    EXPECT_FALSE(r.st.trackingLost);
    EXPECT_EQ(r.shared.vrDropouts.load(), 2u);
    in.viewCount = 0;
    EXPECT_FALSE(frame(1.6, true)) << "no located view renders nothing";
}

// Fixes the head 1.7 m up, looking along -z, for tests that call the navigation steps directly.
// Each xrLocomotion call counts as 0.1 s, so at 1.5 m/s a full stick moves 0.15 m before any gain.
struct FlyRig : Rig {
    FlyRig() {
        st.headPosition = glm::vec3(0, 1.7f, 0);
        st.forwardFlat = glm::vec3(0, 0, -1);
        st.rightFlat = glm::vec3(1, 0, 0);
        st.homePlacement = glm::mat4(1.0f);
        st.frameDt = 0.1f;
        shared.vrMoveSpeed.store(1.5f);
    }
};

TEST(VrNavigation, FlyGainGrowsWithHoldingAndTurningNeverAccelerates) {
    FlyRig r;
    r.shared.moveAccel.store(1.5f);
    r.st.leftStick = {0, 1};
    // These calls make 4.7 s of holding, so the measured one is the 48th, at 4.8 s; its step is
    // 1.5 * 8 * 0.1 = 1.2 m.
    for (int i = 0; i < 47; ++i) tolm::xrLocomotion(r.st, r.shared);
    const glm::vec3 before(r.st.homePlacement[3]);
    tolm::xrLocomotion(r.st, r.shared);
    const float step = glm::length(glm::vec3(r.st.homePlacement[3]) - before);
    EXPECT_NEAR(step, 1.5f * 8.0f * 0.1f, 1e-3f) << "after 4.8 s the gain is capped at 8";
    EXPECT_GT(r.st.homePlacement[3].z, 0.0f) << "flying forward moves the world towards +z";
    r.st.leftStick = {0, 0};
    tolm::xrLocomotion(r.st, r.shared);
    EXPECT_EQ(r.st.moveHoldTime, 0.0f);

    FlyRig t;
    t.st.rightStick = {1, 0};
    for (int i = 0; i < 10; ++i) tolm::xrLocomotion(t.st, t.shared);
    EXPECT_EQ(t.st.moveHoldTime, 0.0f) << "only rx does not count";
    const glm::vec3 head = t.st.headPosition;
    EXPECT_NEAR(glm::length(pointOf(t.st.homePlacement, head) - head), 0.0f, 1e-5f) << "turning is about the head";
    // Column 0 is where the world's x axis points. A turn by +a about y makes it (cos a, 0, -sin
    // a), so the angle read here is -a: the world has turned by +1.2, which the viewer sees as
    // turning right.
    EXPECT_NEAR(std::atan2(t.st.homePlacement[0][2], t.st.homePlacement[0][0]), -1.2f, 1e-4f) << "1.2 rad in 1 s";

    FlyRig s;
    s.shared.vrMoveSpeed.store(30.0f);
    s.shared.moveAccel.store(0.0f);
    s.st.leftStick = {1, 0};
    tolm::xrLocomotion(s.st, s.shared);
    EXPECT_NEAR(s.st.homePlacement[3].x, -2.5f, 1e-4f) << "speed clamped to 25 m/s";
}

TEST(VrNavigation, MenuSticksScaleAboutTheHeadAndSizePoints) {
    FlyRig r;
    r.st.menuOpen = true;
    r.st.scaleMin = 0.1f, r.st.scaleMax = 100.0f;
    r.st.homePlacement = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.2f, -2.0f));
    r.st.leftStick = {0, 1};
    r.st.rightStick = {0, 1};
    r.shared.worldScale.store(1.0f);
    tolm::xrNavFrameStart(r.st, r.shared);
    r.st.pointSize = 23.5f;
    // Points go through the scale first and the placement second, so the inverse of that product
    // gives the cloud-side point at the head, here (-0.3, 1.5, 2). It is away from the origin, so
    // scaling about the origin would carry it off the head.
    const glm::vec3 underHead = glm::vec3(glm::inverse(r.st.homePlacement * glm::scale(glm::mat4(1.0f), glm::vec3(r.st.worldScale))) *
                                          glm::vec4(r.st.headPosition, 1.0f));
    tolm::xrLocomotion(r.st, r.shared);
    EXPECT_EQ(r.st.pointSize, 24.0f);
    EXPECT_NEAR(r.st.worldScale, std::exp(0.15f), 1e-4f);
    tolm::xrRecenterAndScale(r.st, r.shared);
    const glm::vec3 now = pointOf(r.st.homePlacement * glm::scale(glm::mat4(1.0f), glm::vec3(r.st.worldScale)), underHead);
    EXPECT_NEAR(glm::length(now - r.st.headPosition), 0.0f, 1e-4f) << "the point under the head stays there";
    EXPECT_NEAR(r.shared.worldScale.load(), std::exp(0.15f), 1e-4f);
    EXPECT_EQ(r.shared.pointSize.load(), 24.0f);
}

// The shared scale has two writers. xrNavFrameStart takes it into the session, and
// xrRecenterAndScale writes it back only if the frame itself changed it; an unconditional write
// would put the old 2.0 over the desktop's 3.0. The next frame starts from 3.0 and ends at 3 *
// 1.16, about 3.49.
TEST(VrNavigation, WriteBackKeepsADesktopChangeMadeMeanwhile) {
    FlyRig r;
    r.shared.worldScale.store(2.0f);
    tolm::xrNavFrameStart(r.st, r.shared);
    r.shared.worldScale.store(3.0f);  // the desktop, within the frame
    tolm::xrRecenterAndScale(r.st, r.shared);
    EXPECT_EQ(r.shared.worldScale.load(), 3.0f) << "the frame changed nothing, so it writes nothing";
    r.st.menuOpen = true;
    r.st.rightStick = {0, 1};
    tolm::xrNavFrameStart(r.st, r.shared);
    tolm::xrLocomotion(r.st, r.shared);
    tolm::xrRecenterAndScale(r.st, r.shared);
    EXPECT_NEAR(r.shared.worldScale.load(), 3.0f * std::exp(0.15f), 1e-4f) << "its own change goes back";
}

TEST(VrNavigation, RecenterLevelsAboutTheHeadKeepingTheHeading) {
    FlyRig r;
    const glm::mat4 yaw = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
    // The tilt is multiplied on the left, so it leans the already turned world. The leaning x axis
    // read flat would show a heading of -0.63; the test wants -0.7, the angle that remains once
    // the lean itself is undone.
    r.st.homePlacement = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(1, 0, 0)) * yaw;
    r.st.recenterRequested = true;
    tolm::xrRecenterAndScale(r.st, r.shared);
    EXPECT_NEAR(r.st.homePlacement[1][1], 1.0f, 1e-5f) << "the world's up is vertical";
    EXPECT_NEAR(std::atan2(r.st.homePlacement[0][2], r.st.homePlacement[0][0]),
                std::atan2(yaw[0][2], yaw[0][0]), 1e-4f) << "heading kept";
    EXPECT_EQ(r.st.toastText, "Recentered");
    ASSERT_EQ(r.st.pendingPulses.size(), 1u);
    // Nothing drains the queue here, so it is emptied before the next count. The first request
    // used the session's flag; the second uses the shared counter.
    r.st.pendingPulses.clear();
    r.st.homePlacement = glm::mat4(1.0f);
    r.shared.recenterRequests.fetch_add(1);
    tolm::xrRecenterAndScale(r.st, r.shared);
    EXPECT_EQ(r.st.pendingPulses.size(), 1u) << "a level world still pulses";
    tolm::xrRecenterAndScale(r.st, r.shared);
    EXPECT_EQ(r.st.pendingPulses.size(), 1u) << "one request, one recentre";
}

TEST(VrNavigation, WorldGrabScalesAboutTheMidpointAndSparesTheCloudToggle) {
    FlyRig r;
    r.st.scaleMin = 0.1f, r.st.scaleMax = 100.0f;
    // Poses both controllers, sets their stick clicks and runs one step. The first step with both
    // clicks down starts the grab and later ones are measured against it, so hands going from 0.4
    // m to 0.8 m apart give a scale of 2.
    auto hands = [&](glm::vec3 l, glm::vec3 rt, bool lc, bool rc) {
        r.st.handMatrix[0] = glm::translate(glm::mat4(1.0f), l);
        r.st.handMatrix[1] = glm::translate(glm::mat4(1.0f), rt);
        r.st.leftStickClickDown = lc;
        r.st.rightStickClickDown = rc;
        tolm::xrStickClicks(r.st, r.shared);
    };
    const bool visible = r.shared.cloudVisible.load();
    hands({-0.2f, 1, -0.5f}, {0.2f, 1, -0.5f}, true, true);
    const glm::mat4 before = r.st.homePlacement;
    hands({-0.4f, 1, -0.5f}, {0.4f, 1, -0.5f}, true, true);
    EXPECT_NEAR(r.st.worldScale, 2.0f, 1e-5f);
    const glm::vec3 mid(0, 1, -0.5f);
    const glm::vec3 worldAtMid = glm::vec3(glm::inverse(before) * glm::vec4(mid, 1.0f));
    EXPECT_NEAR(glm::length(pointOf(r.st.homePlacement * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), worldAtMid) - mid),
                0.0f, 1e-4f);
    // The hands let go one after the other, which leaves the left click down alone for a step. Its
    // release still belongs to the grab.
    hands({-0.4f, 1, -0.5f}, {0.4f, 1, -0.5f}, true, false);
    hands({-0.4f, 1, -0.5f}, {0.4f, 1, -0.5f}, false, false);
    EXPECT_EQ(r.shared.cloudVisible.load(), visible) << "a left click of the grab does not toggle";
    hands({-0.4f, 1, -0.5f}, {0.4f, 1, -0.5f}, true, false);
    hands({-0.4f, 1, -0.5f}, {0.4f, 1, -0.5f}, false, false);
    EXPECT_EQ(r.shared.cloudVisible.load(), !visible) << "a single left click toggles on release";
}

TEST(VrNavigation, OutsideNavigationIsCheckedAndTheRequestWinsOverABookmark) {
    struct Case {
        // nan goes into the translation's x. det is a uniform scale, so the determinant is its
        // cube: 1 keeps the matrix invertible and 0 makes it singular.
        float nan, scale, det;
        bool usable;
    } cases[] = {{0, 2, 1, true}, {NAN, 2, 1, false}, {0, 0, 1, false}, {0, -1, 1, false}, {0, 2, 0, false},
                 {0, INFINITY, 1, false}};
    for (const Case& c : cases) {
        glm::mat4 m = glm::scale(glm::mat4(1.0f), glm::vec3(c.det));
        m[3][0] = c.nan;
        EXPECT_EQ(tolm::xrNavigationUsable(m, c.scale), c.usable);
    }
    FlyRig r;
    r.st.scaleMin = 0.1f, r.st.scaleMax = 100.0f;
    tolm::VrBookmark bm;
    bm.nav = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0));
    bm.scale = 3.0f;
    r.shared.bookmarks.replace({bm});
    r.shared.bookmarkIndex.store(0);
    r.shared.gotoBookmarkRequests.fetch_add(1);
    {
        // Transform and scale change under one lock so that they stay a pair, and the request
        // count is raised only once both are in place.
        std::lock_guard<std::mutex> g(r.shared.nav.mutex);
        r.shared.nav.transform2 = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5));
        r.shared.nav.scale2 = 4.0f;
    }
    r.shared.navRequests.fetch_add(1);
    tolm::xrNavigationRequests(r.st, r.shared);
    EXPECT_EQ(r.st.homePlacement[3].z, 5.0f);
    EXPECT_EQ(r.st.worldScale, 4.0f);
    {
        std::lock_guard<std::mutex> g(r.shared.nav.mutex);
        r.shared.nav.transform2[3][1] = NAN;
    }
    r.shared.navRequests.fetch_add(1);
    tolm::xrNavigationRequests(r.st, r.shared);
    EXPECT_EQ(r.st.homePlacement[3].z, 5.0f) << "a NaN request is ignored";
    // A refused request counts as served too, so it does not stay pending for later frames.
    EXPECT_EQ(r.shared.navRequestsServed.load(), r.shared.navRequests.load());
}

TEST(VrInput, SuggestedBindingsOfBothProfiles) {
    EXPECT_EQ(tolm::xrSuggestedBindings(false).size(), 14u);
    EXPECT_EQ(tolm::xrSuggestedBindings(true).size(), 18u);
    // Entries are checked by position, so inserting one ahead of these would shift them.
    EXPECT_STREQ(tolm::xrSuggestedBindings(false)[12].second, "/user/hand/left/input/squeeze/click");
    EXPECT_STREQ(tolm::xrSuggestedBindings(true)[17].second, "/user/hand/right/input/b/click");
}

}  // namespace
