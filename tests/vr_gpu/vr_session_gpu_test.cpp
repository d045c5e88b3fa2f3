// A whole VR session in virtual VR on lavapipe: set-up, frames, the mirror image, Stop, and a
// late set-up failure followed by a good start; the Edge Finder's share of a frame.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/virtualxr/gui/virtual_xr.h"
#include "vr_session_rig.h"

namespace {

using vr_gpu_test::waitUntil;

// The red wall of 200 x 200 points at full intensity: in VR it stands upright 2 m in front of
// the viewer, centred 0.3 m below the eyes.
std::shared_ptr<tolm::LoadedOctree> redWall() { return vr_gpu_test::wall(200, 255); }

struct MirrorCopy {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    uint64_t frame = 0;
    const uint8_t* at(double fx, double fy) const {
        uint32_t x = std::min(w - 1, uint32_t(fx * w)), y = std::min(h - 1, uint32_t(fy * h));
        return &rgba[(size_t(y) * w + x) * 4];
    }
};

// The next mirror image published after the frame counter passed `after`.
MirrorCopy nextMirror(tolm::VrShared& s, uint64_t after) {
    MirrorCopy m;
    waitUntil([&] {
        std::lock_guard<std::mutex> g(s.mirror.mutex);
        if (s.mirror.frame <= after + 1) return false;  // one full frame after the change
        m.rgba = s.mirror.rgba;
        m.w = s.mirror.width;
        m.h = s.mirror.height;
        m.frame = s.mirror.frame;
        return true;
    });
    return m;
}

bool nearColour(const uint8_t* p, const uint8_t* q, int tol) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(int(p[k]) - int(q[k])) > tol) return false;
    return true;
}

class VrSessionGpu : public ::testing::Test {
protected:
    void configure(tolm::VrShared& s) { vr_gpu_test::configureVirtual(s); }
};

TEST_F(VrSessionGpu, VirtualSessionDrawsTheCloudIntoTheMirrorAndStops) {
    tolm::VrShared s;
    configure(s);
    s.mirrorWidthRequest.store(120);
    auto cloud = redWall();
    ASSERT_TRUE(s.startSession(cloud, 3.0f, 4.0f));
    EXPECT_FALSE(s.startSession(cloud, 3.0f, 4.0f)) << "a second start while a thread exists does nothing";
    ASSERT_TRUE(waitUntil([&] { return s.running.load() || s.ended.load(); })) << s.statusText();
    ASSERT_TRUE(s.running.load()) << s.statusText();
    EXPECT_EQ(s.statusText(), "Running");
    // Whatever the status line says next, the session's own line stays its state.
    s.setStatus("The user manual could not be opened");
    EXPECT_EQ(s.sessionStatusText(), "Running");
    EXPECT_TRUE(tolm::virtualXrActive());
    // A navigation request places the world: 1x of the base scale shows the wall 3 m across,
    // its centre 2 m ahead. (A bare scale change would scale about the head.)
    {
        std::lock_guard<std::mutex> g(s.nav.mutex);
        s.nav.transform2 = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.4f, -2.0f));
        s.nav.scale2 = 3.0f / glm::length(cloud->boundsMax - cloud->boundsMin);
    }
    s.navRequests.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return s.framesRendered.load() > 3; }));

    uint64_t seen = s.mirror.frame;
    MirrorCopy m = nextMirror(s, seen);
    ASSERT_EQ(m.w, 120u) << "the requested width, within 64 .. the eye width";
    ASSERT_EQ(m.h, 90u) << "the eye's aspect kept";
    ASSERT_EQ(m.rgba.size(), size_t(m.w) * m.h * 4);
    const uint8_t* bg = m.at(0.02, 0.02);
    EXPECT_TRUE(nearColour(bg, m.at(0.98, 0.05), 3)) << "background in the corners";
    // The wall's centre projects 0.3 m below the eyes at 2 m: row 0.575 of the image.
    const uint8_t* mid = m.at(0.5, 0.575);
    EXPECT_GT(mid[0], 150);
    EXPECT_LT(mid[1], 80);
    EXPECT_FALSE(nearColour(mid, bg, 30));
    // Its 3 m diagonal makes it 2.12 m square: columns 0.235 .. 0.765, rows 0.31 .. 0.84.
    EXPECT_GT(m.at(0.28, 0.35)[0], 150);
    EXPECT_GT(m.at(0.72, 0.8)[0], 150);
    EXPECT_TRUE(nearColour(m.at(0.18, 0.575), bg, 3));
    EXPECT_TRUE(nearColour(m.at(0.5, 0.25), bg, 3));

    s.mirrorWidthRequest.store(10);
    m = nextMirror(s, s.mirror.frame);
    EXPECT_EQ(m.w, 64u) << "a request below 64 copies 64 wide";

    // Turned round, the head sees no cloud: the image is the one facing the wall with the wall
    // gone. The controller gizmos follow the head and stay where they were; the hands are
    // smoothed over the last frames' poses, so the check waits until those all follow the turn.
    s.mirrorWidthRequest.store(240);
    const MirrorCopy front = nextMirror(s, s.mirror.frame);
    ASSERT_EQ(front.w, 240u);
    s.virtualDrive.headYaw.store(180.0f);
    const uint64_t settled = s.framesRendered.load() + uint64_t(s.smoothSamples.load()) + 2;
    ASSERT_TRUE(waitUntil([&] { return s.framesRendered.load() >= settled; }));
    m = nextMirror(s, s.mirror.frame);
    ASSERT_EQ(m.rgba.size(), front.rgba.size());
    // Pixels of the wall that the gizmos' edges cover keep their colour: they are the same in
    // both images.
    auto wallRed = [](const uint8_t* p) { return p[0] > 150 && p[1] < 60 && p[2] < 60; };
    size_t vanished = 0, changed = 0;
    for (size_t i = 0; i < m.rgba.size(); i += 4) {
        const uint8_t *now = &m.rgba[i], *was = &front.rgba[i];
        if (wallRed(was) && nearColour(now, bg, 3)) ++vanished;
        if (!nearColour(now, was, 3) && !nearColour(now, bg, 3)) ++changed;
    }
    EXPECT_GT(vanished, m.rgba.size() / 4 / 10) << "the wall that filled a good part of the view is gone";
    EXPECT_EQ(changed, 0u) << "what is not background is what was in front of the body before";

    s.requestStop();
    ASSERT_TRUE(waitUntil([&] { return s.ended.load(); }));
    s.joinIfEnded();
    EXPECT_FALSE(s.vrThread.joinable());
    EXPECT_EQ(s.statusText(), "Stopped");
    EXPECT_EQ(s.sessionStatusText(), "Stopped");
    EXPECT_FALSE(s.running.load());
    EXPECT_FALSE(tolm::virtualXrActive());
    EXPECT_EQ(s.sessionState.load(), 8) << "the last state seen is EXITING";
}

TEST_F(VrSessionGpu, LateSetupFailureLeavesNothingAndTheNextSessionStarts) {
    tolm::VrShared s;
    configure(s);
    auto cloud = redWall();
    std::string error;
    tolm::xrInjectSetupFailure("targets");
    EXPECT_FALSE(tolm::runXrViewer(*cloud, 3.0f, 2.0f, &s, &error));
    EXPECT_EQ(error, "injected failure after the targets");
    EXPECT_FALSE(tolm::virtualXrActive());
    EXPECT_TRUE(tolm::virtualXrState().swapchains.empty());

    // A failing session on its thread: the status carries the reason and the thread ends.
    tolm::xrInjectSetupFailure("device");
    ASSERT_TRUE(s.startSession(cloud, 3.0f, 2.0f));
    ASSERT_TRUE(waitUntil([&] { return s.ended.load(); }));
    s.joinIfEnded();
    EXPECT_EQ(s.statusText(), "Error: injected failure after the device");
    EXPECT_EQ(s.sessionStatusText(), "Error: injected failure after the device");
    EXPECT_FALSE(s.running.load());

    // The next one runs and renders.
    ASSERT_TRUE(s.startSession(cloud, 3.0f, 2.0f));
    ASSERT_TRUE(waitUntil([&] { return s.framesRendered.load() > 2 || s.ended.load(); })) << s.statusText();
    EXPECT_GT(s.framesRendered.load(), 2u) << s.statusText();
    s.stopSession();
    EXPECT_EQ(s.statusText(), "Stopped");
}

TEST_F(VrSessionGpu, HeadsetStartWithoutRuntimeSaysNoneIsInstalled) {
    tolm::VrShared s;
    configure(s);
    s.virtualVr.store(false);
    ::setenv("XR_RUNTIME_JSON", "/nonexistent/runtime.json", 1);
    std::string error;
    EXPECT_FALSE(tolm::runXrViewer(*redWall(), 3.0f, 1.0f, &s, &error));
    EXPECT_EQ(error.rfind("no OpenXR runtime is installed", 0), 0u) << error;
    EXPECT_FALSE(tolm::virtualXrActive());
}

// The Edge Finder steps on the session's work plane, whichever way it was set, and its refit
// moves that plane; the published lock is the session's.
TEST(VrEdgeFinderPlane, StepsUseAndRefitTheSessionsWorkPlane) {
    auto cloud = vr_gpu_test::wall(40);
    for (bool locked : {false, true}) {
        tolm::VrShared s;
        tolm::XrSessionState st;
        s.betaEdgeFinder.store(true);
        s.betaStep.store(1);
        st.workPlaneLocked = locked;
        st.workPlanePoint = glm::vec3(0.0f, 0.01f, 0.0f);
        st.workPlaneNormal = glm::normalize(glm::vec3(0.1f, 1.0f, 0.0f));
        s.betaStepRequests.fetch_add(1);
        tolm::xrServeEdgeFinder(st, s, *cloud);
        EXPECT_EQ(s.planeLocked.load(), locked);
        EXPECT_EQ(st.edge.toast.find("lock a work plane first") != std::string::npos, !locked) << st.edge.toast;
        if (locked) {
            // Refit to the wall's points: its normal is y.
            EXPECT_NEAR(std::fabs(st.workPlaneNormal.y), 1.0f, 1e-4f);
        }
    }
}

}  // namespace
