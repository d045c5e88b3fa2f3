// Navigation in VR: flying with the left stick, turning and lifting with the right, the mirror's
// keyboard drive, recentering, scaling about the head, the two-stick world grab, the cloud
// toggle of the left stick click, bookmark jumps and navigation requests from the desktop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "vr/input/xr_input.h"

namespace tolm {

namespace {
// Keeps the user's pose as one matrix, homePlacement, that places the scene in LOCAL space, so
// each motion multiplies on its left and moves the scene opposite to the user. xrNavFrameStart
// takes a snapshot of the shared sizes, and the later steps work on that copy. A stick or outside
// change of worldScale is turned into a shift of the placement by xrRecenterAndScale, while the
// grab and the jumps set scaleTarget as well, so that step finds nothing left to do.
// xrPublishNavigation belongs after the steps that move the placement.
const glm::vec3 kXrnUp(0.0f, 1.0f, 0.0f);

glm::mat4 xrnTranslate(const glm::vec3& v) {
    return glm::translate(glm::mat4(1.0f), v);
}

// Scales the placement about a fixed point of the LOCAL space.
void xrnScaleAbout(glm::mat4& h, float ratio, const glm::vec3& fixed) {
    glm::vec3 t(h[3]);
    // Only the translation changes, as the scale itself is kept in worldScale. With ratio 2, fixed
    // (0, 1, 0) and t at the origin, t becomes (0, -1, 0).
    t = ratio * t + (1.0f - ratio) * fixed;
    h[3] = glm::vec4(t, 1.0f);
}

// One NaN would stay for good, because each frame's placement is built from the last one.
bool xrnFinite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}
}  // namespace

bool xrNavigationUsable(const glm::mat4& m, float scale) {
    if (!xrnFinite(m) || !std::isfinite(scale) || !(scale > 0.0f)) return false;
    // The 3x3 part must be invertible. Finite entries can still overflow the determinant, so it is
    // tested too.
    const float det = glm::determinant(glm::mat3(m));
    return std::isfinite(det) && std::fabs(det) > 1e-12f;
}

void xrNavFrameStart(XrSessionLogic& st, VrShared& shared) {
    st.pointSizeRead = shared.pointSize.load();
    st.pointSize = st.pointSizeRead;
    st.worldScaleRead = shared.worldScale.load();
    // The raw value stays in worldScaleRead, so a clamped or non-finite one differs from
    // worldScale and xrWriteBackScale replaces it in the shared state.
    st.worldScale = std::isfinite(st.worldScaleRead) ? std::clamp(st.worldScaleRead, st.scaleMin, st.scaleMax)
                                                     : st.scaleTarget;
}

void xrLocomotion(XrSessionLogic& st, VrShared& shared) {
    const float dt = st.frameDt;
    if (st.menuOpen) {
        st.pointSize = std::clamp(st.pointSize + st.leftStick.y * 10.0f * dt, 1.0f, 24.0f);
        // The exponential makes equal stick time give equal ratios: full deflection for one second
        // multiplies the scale by e^1.5, about 4.5, and the opposite push undoes it.
        st.worldScale = std::clamp(st.worldScale * std::exp(st.rightStick.y * 1.5f * dt), st.scaleMin, st.scaleMax);
        st.moveHoldTime = 0.0f;
    } else {
        const float lx = st.leftStick.x, ly = st.leftStick.y, rx = st.rightStick.x, ry = st.rightStick.y;
        if (lx == 0.0f && ly == 0.0f && ry == 0.0f)
            st.moveHoldTime = 0.0f;
        else
            st.moveHoldTime += dt;
        // Speed grows with the time the sticks are held: moveAccel 2 after 1.5 s gives 4, and the
        // cap of 8 is reached after 3.5 s. Turning alone does not build it up.
        const float gain = std::min(8.0f, std::max(shared.moveAccel.load(), 0.0f) * st.moveHoldTime + 1.0f);
        const float speed = std::clamp(shared.vrMoveSpeed.load(), 0.05f, 25.0f);
        glm::vec3 d = -(st.rightFlat * lx + st.forwardFlat * ly) * speed * gain * dt;
        d.y -= speed * 0.6666667f * ry * gain * dt;
        const float a = rx * 1.2f * dt;
        // Read from the right: the head goes to the origin, the scene turns, the head goes back,
        // then the move applies. Without the two head shifts a turn would also swing the user
        // around the LOCAL origin.
        st.homePlacement = xrnTranslate(d) * xrnTranslate(st.headPosition) * glm::rotate(glm::mat4(1.0f), a, kXrnUp) *
                           xrnTranslate(-st.headPosition) * st.homePlacement;
    }
    // The mirror's keyboard and mouse drive: only the change of its angles turns the view.
    const float yaw = shared.mouseDriveHeadYaw.load(), pitch = shared.mouseDriveHeadPitch.load();
    if (shared.mouseDriveOn.load()) {
        const float s = std::max(shared.mouseDriveSpeed.load(), 0.0f);
        glm::vec3 d = -(st.rightFlat * shared.mouseDriveRight.load() + st.forwardFlat * shared.mouseDriveForward.load()) *
                      s * 1.5f * dt;
        d.y -= shared.mouseDriveUp.load() * s * dt;
        auto turn = [&](float y, float p) {
            return glm::rotate(glm::mat4(1.0f), p, st.rightFlat) * glm::rotate(glm::mat4(1.0f), y, kXrnUp);
        };
        // The new turn times the inverse of the applied one leaves just the difference. Both use
        // this frame's rightFlat, so unchanged angles cancel out even when the head has turned.
        st.homePlacement = xrnTranslate(d) * xrnTranslate(st.headPosition) * turn(yaw, pitch) *
                           glm::inverse(turn(st.driveYawApplied, st.drivePitchApplied)) *
                           xrnTranslate(-st.headPosition) * st.homePlacement;
    }
    // Stored even while the drive is off, so angles that change meanwhile cause no jump when it
    // comes on.
    st.driveYawApplied = yaw;
    st.drivePitchApplied = pitch;
}

void xrWriteBackScale(XrSessionLogic& st, VrShared& shared) {
    if (st.pointSize != st.pointSizeRead) {
        float expected = st.pointSizeRead;
        // The exchange succeeds only if the shared value is still the one read, so a value stored
        // by someone else meanwhile wins and is picked up at the next frame start.
        shared.pointSize.compare_exchange_strong(expected, st.pointSize);
        st.pointSizeRead = st.pointSize;
    }
    if (st.worldScale != st.worldScaleRead) {
        float expected = st.worldScaleRead;
        shared.worldScale.compare_exchange_strong(expected, st.worldScale);
        st.worldScaleRead = st.worldScale;
    }
}

void xrRecenterAndScale(XrSessionLogic& st, VrShared& shared) {
    const uint64_t c = shared.recenterRequests.load();
    // Requests are a counter, so several between two frames lead to one recenter.
    if (st.recenterRequested || c != st.recenterSeen) {
        glm::vec3 up(st.homePlacement[1]);
        const float len = glm::length(up);
        if (len > 1e-5f) {
            up /= len;
            const glm::vec3 axis = glm::cross(up, kXrnUp);
            const float s = glm::length(axis);
            const float cosine = std::clamp(glm::dot(up, kXrnUp), -1.0f, 1.0f);
            // Tips the placement's up axis onto world up about the head, leaving the head's place
            // in the scene unchanged. Near-parallel axes give a cross product too short to divide
            // by.
            if (s > 1e-5f)
                st.homePlacement = xrnTranslate(st.headPosition) *
                                   glm::rotate(glm::mat4(1.0f), std::atan2(s, cosine), axis / s) *
                                   xrnTranslate(-st.headPosition) * st.homePlacement;
            st.hapticPulse(1, 0.5f, 0.04f);
            st.showToast("Recentered", 1.2);
        }
    }
    st.recenterRequested = false;
    st.recenterSeen = c;
    // Going from scale 2 to 3 gives 1.5, applied about the head so that the user stays at the same
    // spot of the scene.
    const float ratio = st.worldScale / std::max(1e-9f, st.scaleTarget);
    if (std::fabs(ratio - 1.0f) > 1e-6f) xrnScaleAbout(st.homePlacement, ratio, st.headPosition);
    st.scaleTarget = st.worldScale;
    xrWriteBackScale(st, shared);
    if (st.frameIndex % 450 == 0)
        std::printf("[diag] fps~%.0f  HEAD pos(%.3f, %.3f, %.3f)  posValid=%d\n",
                    st.frameDt > 0.0f ? 1.0f / st.frameDt : 0.0f, st.headPosition.x, st.headPosition.y,
                    st.headPosition.z, int(st.viewsValid));
}

void xrStickClicks(XrSessionLogic& st, VrShared& shared) {
    // Remembers whether the right click was down at any time in this left hold. The first frame of
    // a hold drops the old answer, and the release frame leaves it for the toggle test below.
    if (st.leftStickClickDown)
        st.rightClickDuringLeft = (st.leftClickWasDown ? st.rightClickDuringLeft : false) || st.rightStickClickDown;
    if (st.leftStickClickDown && st.rightStickClickDown) {
        const glm::vec3 pL(st.handMatrix[0][3]), pR(st.handMatrix[1][3]);
        const glm::vec3 mid = 0.5f * (pL + pR);
        const float dist = std::max(glm::length(pR - pL), 0.0001f);
        glm::vec3 dir(pR.x - pL.x, 0.0f, pR.z - pL.z);
        dir = glm::length(dir) > 1e-5f ? glm::normalize(dir) : glm::vec3(1, 0, 0);
        // The first frame of a grab just records the hands. Later frames apply the change since
        // the frame before, so the references are renewed each time.
        if (!st.worldGrabActive) {
            st.worldGrabActive = true;
        } else {
            st.homePlacement = xrnTranslate(mid - st.worldGrabMidpoint) * st.homePlacement;
            // Both directions are flattened to the floor plane, so the grab yaws the scene but
            // cannot tilt it.
            const float angle = std::atan2(glm::cross(st.worldGrabDirection, dir).y, glm::dot(st.worldGrabDirection, dir));
            st.homePlacement = xrnTranslate(mid) * glm::rotate(glm::mat4(1.0f), angle, kXrnUp) * xrnTranslate(-mid) *
                               st.homePlacement;
            // Hands going from 0.4 to 0.5 apart turn scale 2 into 2.5. The ratio below uses the
            // clamped result, so at a limit the placement stops scaling too.
            const float scale = std::clamp(dist / st.worldGrabDistance * st.worldScale, st.scaleMin, st.scaleMax);
            xrnScaleAbout(st.homePlacement, scale / std::max(1e-9f, st.worldScale), mid);
            st.worldScale = st.scaleTarget = scale;
            xrWriteBackScale(st, shared);
        }
        st.worldGrabMidpoint = mid;
        st.worldGrabDistance = dist;
        st.worldGrabDirection = dir;
    } else {
        st.worldGrabActive = false;
        if (!st.leftStickClickDown && st.leftClickWasDown && !st.rightClickDuringLeft) {
            shared.cloudVisible.exchange(!shared.cloudVisible.load());
            st.hapticPulse(0, 0.4f, 0.03f);
        }
    }
    st.leftClickWasDown = st.leftStickClickDown;
}

void xrNavigationRequests(XrSessionLogic& st, VrShared& shared) {
    const uint64_t jump = shared.gotoBookmarkRequests.load();
    if (jump != shared.gotoBookmarkServed.load()) {
        // Marked served before the checks, so an unusable request is dropped rather than tried
        // again each frame.
        shared.gotoBookmarkServed.store(jump);
        const int32_t index = shared.bookmarkIndex.load();
        VrBookmark bm;
        bool have = false;
        {
            std::lock_guard<RankedMutex> g(shared.bookmarks.mutex);
            if (index >= 0 && size_t(index) < shared.bookmarks.items.size()) {
                bm = shared.bookmarks.items[size_t(index)];
                have = true;
            }
        }
        if (have && xrNavigationUsable(bm.nav, bm.scale)) {
            st.homePlacement = bm.nav;
            // The stored placement already belongs to this scale, so scaleTarget is set with it to
            // prevent a second shift about the head.
            st.worldScale = st.scaleTarget = std::clamp(bm.scale, st.scaleMin, st.scaleMax);
            xrWriteBackScale(st, shared);
        }
    }
    const uint64_t nav = shared.navRequests.load();
    if (nav != shared.navRequestsServed.load()) {
        shared.navRequestsServed.store(nav);
        glm::mat4 m;
        float scale;
        {
            std::lock_guard<std::mutex> g(shared.nav.mutex);
            m = shared.nav.transform2;
            scale = shared.nav.scale2;
        }
        if (xrNavigationUsable(m, scale)) {
            st.homePlacement = m;
            st.worldScale = st.scaleTarget = std::clamp(scale, st.scaleMin, st.scaleMax);
            xrWriteBackScale(st, shared);
        }
    }
}

void xrPublishNavigation(XrSessionLogic& st, VrShared& shared) {
    // One lock covers both writes, so a reader holding it gets a placement and scale of the same
    // frame.
    std::lock_guard<std::mutex> g(shared.nav.mutex);
    shared.nav.transform = st.homePlacement;
    shared.nav.scale = st.worldScale;
}

}  // namespace tolm
