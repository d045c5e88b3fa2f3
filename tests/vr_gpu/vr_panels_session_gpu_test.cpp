// The left hand's radial menus, the menu panel and the wrist HUD in a running virtual session
// on lavapipe, driven through the virtual drive: a tool picked with the grip and the stick, a
// snap bit toggled by a flick, MOVE armed from EXTRAS, the menu panel opened by the right grip
// and clicked with the trigger, the panel, toast and HUD seen in the mirror where their
// matrices put them (the eyes see 45 degrees each way), and the Edge Finder's preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "shell/vr_shared.h"
#include "vr_session_rig.h"

namespace {

using vr_gpu_test::Session;
using vr_gpu_test::waitUntil;

bool vpDark(uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g < 60 && b < 70; }
bool vpNotWhite(uint8_t r, uint8_t g, uint8_t b) { return std::min({r, g, b}) < 200; }
// Grey, as the toast's half-dark backing over the white room; the controller gizmos' saturated
// reds, greens and blues stay out.
bool vpGrey(uint8_t r, uint8_t g, uint8_t b) {
    return std::min({r, g, b}) < 200 && std::max({r, g, b}) - std::min({r, g, b}) < 40;
}

// The right hand's aim (degrees) at a point of the unpinned menu panel, the head level at the
// drive's position: the hand sits 0.18 right, 0.25 down and 0.4 ahead; the panel 0.6 ahead and
// 0.05 down.
void vpAimAtPanel(tolm::VrShared& s, float x, float y) {
    const glm::vec3 d = glm::normalize(glm::vec3(x - 0.18f, y - 0.05f + 0.25f, -0.2f));
    const float k = 180.0f / 3.14159265f;
    s.virtualDrive.aimPitch.store(std::asin(d.y) * k);
    s.virtualDrive.aimYaw.store(std::atan2(-d.x, -d.z) * k);
}

TEST(VrPanelsSession, RadialsMenuPanelHudAndToastThroughTheVirtualDrive) {
    Session t;
    tolm::VrShared& s = t.s;
    // A white sky and no cloud: whatever is dark or grey in the mirror is a panel.
    s.bgColor.store(0xFFFFFFu);
    s.cloudVisible.store(false);
    s.hudVisible.store(false);
    s.snapMode.store(1);
    // The desktop's work plane through the wall, for the Edge Finder.
    s.workPlaneOn.store(true);
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        for (int k = 0; k < 3; ++k) s.workPlane.p[k] = 0.0f, s.workPlane.n[k] = k == 1 ? 1.0f : 0.0f;
    }
    s.betaEdgeFinder.store(true);
    s.showPlaneGridVR.store(false);
    ASSERT_TRUE(t.start()) << s.statusText();
    t.frames(3);
    ASSERT_EQ(t.mirrorCount(vpDark), 0u);

    // Left grip held, the stick pushed right (item 2 of 8), released: the tool is CIR3.
    s.virtualDrive.leftGrip.store(1.0f);
    t.frames(2);
    s.virtualDrive.leftStick[0].store(1.0f);
    EXPECT_GT(t.mirrorCount(vpNotWhite), 20u) << "the TOOL menu shows on the left hand";
    s.virtualDrive.leftGrip.store(0.0f);
    EXPECT_TRUE(waitUntil([&] { return s.drawTool.load() == 2; }, 30));
    s.virtualDrive.leftStick[0].store(0.0f);
    t.frames(2);

    // X opens SNAP; a flick toward CLOUD (60 degrees right of forward) toggles its bit once.
    s.virtualDrive.buttonX.store(1);
    t.frames(2);
    s.virtualDrive.buttonX.store(0);
    t.frames(2);
    s.virtualDrive.leftStick[0].store(0.87f);
    s.virtualDrive.leftStick[1].store(0.5f);
    EXPECT_TRUE(waitUntil([&] { return s.snapMode.load() == (1 | 8); }, 30));
    t.frames(3);
    EXPECT_EQ(s.snapMode.load(), 1 | 8) << "one flick, one toggle";
    s.virtualDrive.leftStick[0].store(0.0f);
    s.virtualDrive.leftStick[1].store(0.0f);
    s.virtualDrive.buttonX.store(1);
    t.frames(2);
    s.virtualDrive.buttonX.store(0);
    t.frames(2);

    // Right B opens EXTRAS; the same flick lands on MOVE.
    s.virtualDrive.buttonB.store(1);
    t.frames(2);
    s.virtualDrive.buttonB.store(0);
    t.frames(2);
    s.virtualDrive.leftStick[0].store(0.87f);
    s.virtualDrive.leftStick[1].store(0.5f);
    EXPECT_TRUE(waitUntil([&] { return s.drawTool.load() == 8 && s.moveMode.load() == 0; }, 30));
    s.virtualDrive.leftStick[0].store(0.0f);
    s.virtualDrive.leftStick[1].store(0.0f);
    s.drawTool.store(0);

    // The toast ("Move: select lines first") hangs above the view's centre, 0.7 m ahead.
    const Session::Spot toast = t.mirrorSpot(vpGrey);
    EXPECT_GT(toast.count, 30u);
    EXPECT_NEAR(toast.u, 0.52f, 0.06f);
    EXPECT_NEAR(toast.v, 0.5f - 0.5f * 0.12f / 0.7f, 0.05f);
    // (A snapped cursor's marker far ahead may leave a pixel or two.)
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(vpGrey) < 10; }, 30)) << "the toast ends";

    // The right grip's tap opens the menu panel: 0.6 m ahead, its backdrop a little low.
    s.virtualDrive.rightGrip.store(1.0f);
    t.frames(2);
    s.virtualDrive.rightGrip.store(0.0f);
    t.frames(3);
    const Session::Spot panel = t.mirrorSpot(vpDark);
    ASSERT_GT(panel.count, 2000u) << "the menu panel shows";
    EXPECT_NEAR(panel.u, 0.5f + 0.5f * 0.032f / 0.6f, 0.06f);
    EXPECT_GT(panel.v, 0.5f);
    EXPECT_LT(panel.v, 0.5f + 0.5f * 0.2f / 0.6f);

    // Aimed at SECTION, a trigger pull toggles the section.
    vpAimAtPanel(s, 0.0f, 0.059f);
    t.frames(2);
    s.virtualDrive.rightTrigger.store(1.0f);
    EXPECT_TRUE(waitUntil([&] { return s.sectionEnabled.load(); }, 30));
    s.virtualDrive.rightTrigger.store(0.0f);
    t.frames(2);
    // Held on the middle of PT's track, the trigger sets the point size halfway (12.5).
    vpAimAtPanel(s, -0.13f + 0.345f * 0.5f, -0.15f);
    t.frames(2);
    s.virtualDrive.rightTrigger.store(1.0f);
    EXPECT_TRUE(waitUntil([&] { return std::fabs(s.pointSize.load() - 12.5f) < 0.3f; }, 30)) << s.pointSize.load();
    s.virtualDrive.rightTrigger.store(0.0f);
    t.frames(2);
    EXPECT_TRUE(s.sectionEnabled.load()) << "a slider drag clicks no button";

    // The grip again closes the panel; the wrist HUD then shows low on the left. A tap a busy
    // machine's frames missed is tapped again once the panel has had time to go.
    bool closed = false;
    for (int tap = 0; tap < 3 && !closed; ++tap) {
        s.virtualDrive.rightGrip.store(1.0f);
        t.frames(2);
        s.virtualDrive.rightGrip.store(0.0f);
        closed = waitUntil([&] { return t.mirrorSpot(vpDark).count < 200; }, 20);
    }
    ASSERT_TRUE(closed) << "the menu panel closes";
    s.hudVisible.store(true);
    EXPECT_TRUE(waitUntil([&] {
        const Session::Spot hud = t.mirrorSpot(vpDark);
        return hud.count > 100 && hud.u < 0.45f && hud.v > 0.6f;
    }, 30)) << "the HUD rides the left controller";
    s.hudVisible.store(false);

    // The Edge Finder's preview on a black sky, the whole wall 3 m ahead: step 2's points lie
    // on the plane (white) where the hidden wall stands; step 4's outline is orange.
    s.bgColor.store(0x000000u);
    const float base = 3.0f / glm::length(t.cloud->boundsMax - t.cloud->boundsMin);
    t.navigate(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.7f, -3.0f)), base);
    auto bright = [](uint8_t r, uint8_t g, uint8_t b) { return std::min({r, g, b}) > 200; };
    auto orange = [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 100 && g < 200 && b < 90; };
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(bright) < 200; }, 30));
    s.betaStep.store(2);
    s.betaStepRequests.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return s.betaProjectedPoints.load() == int32_t(t.cloud->points.size()); }, 30));
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(bright) > 240 * 180 / 20; }, 30)) << "the projected points";
    s.betaStep.store(4);
    s.betaStepRequests.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return s.betaPreviewEdges.load() > 0; }, 60));
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(orange) > 20; }, 30)) << "the traced outline";

    s.requestStop();
    ASSERT_TRUE(waitUntil([&] { return s.ended.load(); }));
    s.joinIfEnded();
    EXPECT_EQ(s.statusText(), "Stopped");
}

}  // namespace
