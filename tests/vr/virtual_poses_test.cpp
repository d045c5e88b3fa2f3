// The simulated headset's poses from the virtual-drive values.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "shell/vr_shared.h"
#include "vr/virtualxr/virtual_poses.h"

namespace {

// Turns the drive's yaw and pitch, given in degrees, into head, eye and hand poses and compares
// them with positions worked out by hand. Orientations are checked through the direction they look
// in, by rotating the -z axis, so the sign of the quaternion does not matter. The drive values
// live in the shared state, so a value stored for one check stays in force until it is
// overwritten.
glm::vec3 vrTestForward(const glm::quat& q) {
    return q * glm::vec3(0, 0, -1);
}

TEST(VirtualPoses, HeadEyesAndHands) {
    tolm::VrShared s;
    struct Row {
        float yaw, pitch;
        glm::vec3 leftEye, rightEye, forward;
    };
    // The eyes sit 0.032 to either side along the head's x axis. Yaw 90 swings that offset onto z,
    // while pitch turns about x itself and leaves the eyes where they were.
    const Row rows[] = {
        {0, 0, {-0.032f, 1.7f, 0}, {0.032f, 1.7f, 0}, {0, 0, -1}},
        {90, 0, {0, 1.7f, 0.032f}, {0, 1.7f, -0.032f}, {-1, 0, 0}},  // positive yaw turns left
        {0, 90, {-0.032f, 1.7f, 0}, {0.032f, 1.7f, 0}, {0, 1, 0}},   // positive pitch looks up
    };
    for (const Row& r : rows) {
        s.virtualDrive.headYaw.store(r.yaw);
        s.virtualDrive.headPitch.store(r.pitch);
        glm::quat q;
        glm::vec3 head;
        tolm::virtualXrHeadPose(&s, q, head);
        EXPECT_NEAR(glm::length(tolm::virtualEyePosition(q, head, 0) - r.leftEye), 0.0f, 1e-5f) << r.yaw;
        EXPECT_NEAR(glm::length(tolm::virtualEyePosition(q, head, 1) - r.rightEye), 0.0f, 1e-5f) << r.yaw;
        EXPECT_NEAR(glm::length(vrTestForward(q) - r.forward), 0.0f, 1e-5f) << r.yaw << " " << r.pitch;
    }
    // The last row left the pitch at 90, which would carry over into the hand poses.
    s.virtualDrive.headYaw.store(0);
    s.virtualDrive.headPitch.store(0);
    glm::quat q;
    glm::vec3 p;
    tolm::virtualXrHandPose(&s, 0, q, p);
    EXPECT_NEAR(glm::length(p - glm::vec3(-0.18f, 1.45f, -0.4f)), 0.0f, 1e-5f);
    tolm::virtualXrHandPose(&s, 1, q, p);
    EXPECT_NEAR(glm::length(p - glm::vec3(0.18f, 1.45f, -0.4f)), 0.0f, 1e-5f);
    // Uses q from the call for hand 1 just above; the sine of the downward angle is minus the
    // forward vector's y.
    const float down = std::asin(-vrTestForward(q).y) * 180.0f / 3.14159265f;
    EXPECT_NEAR(down, 20.0f, 1e-3f) << "the right controller aims 20 degrees below the gaze";
    tolm::virtualXrHandPose(nullptr, 1, q, p);
    EXPECT_NEAR(glm::length(vrTestForward(q) - glm::vec3(0, 0, -1)), 0.0f, 1e-5f) << "no aim without a shared state";
    EXPECT_NEAR(glm::length(p - glm::vec3(0.18f, 1.45f, -0.4f)), 0.0f, 1e-5f);
}

}  // namespace
