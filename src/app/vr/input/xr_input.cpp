// Controller input, head tracking and hand poses of one VR frame: the sticks through the dead
// zone, the buttons, positional-tracking dropouts, the head and the (smoothed) hands, the
// frame's world matrix and the two cursors in the cloud's own coordinates.
#include "vr/input/xr_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace tolm {

// Turns one frame of raw input into the controller, head and cursor state that the VR tools work
// on. xrReadActions sets sticks and buttons, xrTrackViews handles tracking loss and the head, and
// xrHandPoses then builds the matrices and cursors from the head pose and button states left by
// the other two. Everything lives in XrSessionLogic, while VrShared supplies settings and receives
// the tracking results. Hand poses pass through a short history that averages out jitter and is
// emptied whenever a hand is lost.
glm::vec2 XrSessionLogic::applyDeadZone(float x, float y) const {
    if (deadZone > std::sqrt(x * x + y * y)) return glm::vec2(0.0f);
    // The vector is not rescaled: with a dead zone of 0.2 a push of 0.3 gives 0.3, so the output
    // jumps at the edge of the zone.
    return glm::vec2(x, y);
}

void XrSessionLogic::hapticPulse(int hand, float amplitude, float seconds) {
    // xrApplyHaptics uses the hand as an array index, so other values are dropped here.
    if (hand != 0 && hand != 1) return;
    pendingPulses.push_back({hand, std::clamp(amplitude, 0.0f, 1.0f), seconds});
}

void XrSessionLogic::showToast(const std::string& text, double seconds) {
    toastText = text;
    toastUntil = now + seconds;
}

glm::vec3 XrSessionLogic::toLocal(const double p[3]) const {
    // Subtracting in double before narrowing keeps the fine digits: 500000.125 - 500000 gives
    // 0.125, whereas a large coordinate cast to float first would lose precision.
    return glm::vec3(float(p[0] - origin.x), float(p[1] - origin.y), float(p[2] - origin.z));
}

void XrSessionLogic::toWorld(const glm::vec3& p, double out[3]) const {
    out[0] = origin.x + double(p.x);
    out[1] = origin.y + double(p.y);
    out[2] = origin.z + double(p.z);
}

void xrReadActions(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in) {
    st.frameIndex += 1;
    if (st.frameIndex % 900 == 0)
        std::printf("[input] Lstick act=%d (%.2f,%.2f) Rstick act=%d (%.2f,%.2f) menuOpen=%d\n",
                    int(in.stickActive[0]), in.stickRaw[0].x, in.stickRaw[0].y, int(in.stickActive[1]),
                    in.stickRaw[1].x, in.stickRaw[1].y, int(st.menuOpen));
    // The upper limit of 0.9 keeps a fully pushed stick usable whatever the setting says.
    st.deadZone = std::clamp(shared.deadzone.load(), 0.0f, 0.9f);
    st.leftStick = in.stickActive[0] ? st.applyDeadZone(in.stickRaw[0].x, in.stickRaw[0].y) : glm::vec2(0.0f);
    st.rightStick = in.stickActive[1] ? st.applyDeadZone(in.stickRaw[1].x, in.stickRaw[1].y) : glm::vec2(0.0f);
    for (int i = 0; i < 12; ++i) {
        const int b = i % 6;
        const bool isFloat = b == kXrTrigger || b == kXrGrip;
        st.buttonPressed[i] = in.buttonActive[i] && (isFloat ? in.buttonValue[i] > 0.6f : in.buttonValue[i] > 0.5f);
    }
    st.leftTriggerDown = st.buttonPressed[kXrTrigger];
    st.leftGripDown = st.buttonPressed[kXrGrip];
    st.xDown = st.buttonPressed[kXrFaceA];
    st.yDown = st.buttonPressed[kXrFaceB];
    st.rightTriggerDown = st.buttonPressed[6 + kXrTrigger];
}

bool xrTrackViews(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in) {
    const double t = in.displayTime;
    const bool tracked = in.positionTracked;
    if (st.trackStart < 0) st.trackStart = t;
    // The interval since the previous frame is charged to this frame's state; the first frame and
    // a clock that did not advance add nothing.
    if (st.trackPrevTime >= 0 && t > st.trackPrevTime && !tracked) st.untrackedSeconds += t - st.trackPrevTime;
    if (!tracked) {
        if (st.lostSince < 0) {
            // A negative lostSince means tracked. Each loss counts as a dropout at once, even one
            // too short to reach the 0.3 s that sets trackingLost.
            st.lostSince = t;
            st.dropoutCount += 1;
        }
        if (st.trackingLost) {
            // Pushed forward every lost frame, so the warning outlasts the recovery by about 1.5
            // s.
            st.estimateUntil = t + 1.5;
        } else if (t - st.lostSince >= 0.3) {
            st.trackingLost = true;
            std::printf("[track] positional tracking LOST -- rendering an ESTIMATED head pose (orientation still "
                        "tracked)\n");
            st.estimateUntil = t + 1.5;
        }
    } else if (st.lostSince >= 0) {
        const double d = t - st.lostSince;
        shared.vrLastDropoutS.exchange(float(d));
        if (st.trackingLost)
            std::printf("[track] positional tracking RECOVERED after %.2f s (%u dropout(s) this session)\n", d,
                        st.dropoutCount);
        st.lostSince = -1;
        st.trackingLost = false;
    }
    shared.vrTracked.exchange(tracked);
    shared.vrDropouts.exchange(st.dropoutCount);
    // 3 s untracked out of 60 s gives 5 percent; the first millisecond reports 0 to avoid dividing
    // by almost nothing.
    shared.vrUntrackedPct.exchange(t - st.trackStart > 0.001 ? float(st.untrackedSeconds * 100.0 / (t - st.trackStart))
                                                             : 0.0f);
    if (st.estimateUntil > t) {
        st.toastText = "! HEADSET POSITION NOT TRACKED -- movement is estimated";
        // Renewed each frame while the estimate lasts, so it needs only a short life and replaces
        // any other toast meanwhile.
        st.toastUntil = t + 0.2;
    }
    st.trackPrevTime = t;
    // No located view (or no valid pose) renders nothing: there is no head to divide by.
    st.viewsValid = in.viewCount > 0 && in.orientationValid && in.positionValid;
    // Leaves the head fields at their previous values; the dropout figures above are already
    // published.
    if (!st.viewsValid) return false;
    const uint32_t n = std::min<uint32_t>(in.viewCount, 2);
    glm::vec3 sum(0.0f);
    for (uint32_t i = 0; i < n; ++i) sum += in.viewPosition[i];
    // The midpoint of the eyes stands for the head; the rotation is taken from the first view
    // alone.
    st.headPosition = sum / float(n);
    st.headOrientation = in.viewOrientation[0];
    st.headForward = st.headOrientation * glm::vec3(0, 0, -1);
    st.headUp = st.headOrientation * glm::vec3(0, 1, 0);
    glm::vec3 f(st.headForward.x, 0.0f, st.headForward.z);
    // Looking straight up or down leaves almost no horizontal part, and normalising it would blow
    // up noise or divide by zero.
    if (glm::length(f) > 0.0001f) f = glm::normalize(f);
    st.forwardFlat = f;
    // A quarter turn about y: forward (0, 0, -1) gives right (1, 0, 0).
    st.rightFlat = glm::vec3(-f.z, 0.0f, f.x);
    return true;
}

void xrSmoothHand(XrHandHistory& h, bool smooth, int samples, glm::vec3& p, glm::quat& q) {
    if (!smooth) {
        h.positions.clear();
        h.orientations.clear();
        return;
    }
    // At least one sample is kept, and the new one is added before trimming, so the averages below
    // never divide by zero.
    const size_t n = size_t(std::clamp(samples, 1, 32));
    h.positions.push_back(p);
    h.orientations.push_back(q);
    while (h.positions.size() > n) h.positions.pop_front();
    while (h.orientations.size() > n) h.orientations.pop_front();
    glm::vec3 sp(0.0f);
    for (const glm::vec3& v : h.positions) sp += v;
    p = sp / float(h.positions.size());
    const glm::quat newest = h.orientations.back();
    glm::vec4 sq(0.0f);
    for (const glm::quat& o : h.orientations) {
        glm::vec4 v(o.x, o.y, o.z, o.w);
        // q and -q are the same rotation; without matching signs to the newest sample, two nearly
        // equal poses could cancel in the sum.
        if (glm::dot(o, newest) < 0.0f) v = -v;
        sq += v;
    }
    const float len = glm::length(sq);
    q = len > 0.0f ? glm::quat(sq.w / len, sq.x / len, sq.y / len, sq.z / len) : glm::quat(1, 0, 0, 0);
}

void xrHandPoses(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in) {
    // Read right to left: cloud coordinates go through the cloud model, then the scale, then the
    // home placement.
    st.worldMatrix = st.homePlacement * glm::scale(glm::mat4(1.0f), glm::vec3(st.worldScale)) * st.cloudModel;
    const bool smooth = shared.smoothMotion.load();
    const int samples = shared.smoothSamples.load();
    for (int h = 0; h < 2; ++h) {
        st.handMatrix[h] = glm::mat4(1.0f);
        st.poseValid[h] = false;
        if (!in.handLocated[h]) {
            // Otherwise a returning hand would be averaged with poses from before it was lost and
            // drift in from there.
            st.handHistory[h].positions.clear();
            st.handHistory[h].orientations.clear();
            continue;
        }
        glm::vec3 p = in.handPosition[h];
        glm::quat q = in.handOrientation[h];
        xrSmoothHand(st.handHistory[h], smooth, samples, p, q);
        st.handMatrix[h] = glm::translate(glm::mat4(1.0f), p) * glm::mat4_cast(q);
        st.poseValid[h] = true;
    }
    st.headMatrix = glm::translate(glm::mat4(1.0f), st.headPosition) * glm::mat4_cast(st.headOrientation);
    {
        // Matrices and validity flags are written under one lock so that a reader taking it gets
        // them from the same frame.
        std::lock_guard<std::mutex> g(shared.tracking.mutex);
        shared.tracking.navigation = st.worldMatrix;
        shared.tracking.head = st.headMatrix;
        shared.tracking.hands[0] = st.handMatrix[0];
        shared.tracking.hands[1] = st.handMatrix[1];
        shared.tracking.headValid = true;
        shared.tracking.handValid[0] = st.poseValid[0];
        shared.tracking.handValid[1] = st.poseValid[1];
    }
    st.worldInverse = glm::inverse(st.worldMatrix);
    st.aimMatrix = st.poseValid[1] ? st.handMatrix[1] : glm::mat4(1.0f);
    for (int h = 0; h < 2; ++h) {
        if (!st.poseValid[h]) continue;
        glm::vec3 p(st.handMatrix[h][3]);
        if (h == 1 && st.reach > 0.0f) {
            glm::vec3 dir = glm::mat3(st.handMatrix[1]) * glm::vec3(0, 0, -1);
            if (glm::length(dir) > 0.0f) dir = glm::normalize(dir);
            p += st.reach * dir;
            // Reach moves only the aim and the cursor; handMatrix, already published above, stays
            // at the controller.
            st.aimMatrix[3] = glm::vec4(p, 1.0f);
        }
        // Cursors are in cloud coordinates, hence the inverse. An untracked hand keeps its last
        // cursor, so check poseValid before using it.
        st.cursor[h] = glm::vec3(st.worldInverse * glm::vec4(p, 1.0f));
    }
    st.workPlaneCursorValid = st.workPlaneLocked && st.poseValid[1];
    if (st.workPlaneCursorValid)
        st.workPlaneCursor =
            st.cursor[1] - glm::dot(st.cursor[1] - st.workPlanePoint, st.workPlaneNormal) * st.workPlaneNormal;
    // The stick clicks count only while that hand is tracked.
    st.leftStickClickDown = st.poseValid[0] && st.buttonPressed[kXrStickClick];
    st.rightStickClickDown = st.poseValid[1] && st.buttonPressed[6 + kXrStickClick];
}

}  // namespace tolm
