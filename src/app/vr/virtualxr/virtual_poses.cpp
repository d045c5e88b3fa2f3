// The poses the virtual layer reports, read from the virtual-drive block one field at a time.
#include "vr/virtualxr/virtual_poses.h"

#include <cmath>

#include "shell/vr_shared.h"

namespace tolm {

// Multiplies a yaw quaternion by a pitch quaternion, each built from half its angle. Yaw 90 and
// pitch 0 give about (0.707, 0, 0.707, 0), which turns the view from -Z to -X.
glm::quat virtualYawPitch(float yawDeg, float pitchDeg) {
    const float k = 3.14159265358979f / 180.0f;
    float cy = std::cos(yawDeg * k * 0.5f), sy = std::sin(yawDeg * k * 0.5f);
    float cp = std::cos(pitchDeg * k * 0.5f), sp = std::sin(pitchDeg * k * 0.5f);
    return glm::quat(cy * cp, cy * sp, sy * cp, -sy * sp);  // w, x, y, z
}

void virtualXrHeadPose(const VrShared* shared, glm::quat& orientation, glm::vec3& position) {
    if (!shared) {
        orientation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        position = glm::vec3(0.0f, 1.7f, 0.0f);
        return;
    }
    const auto& d = shared->virtualDrive;
    orientation = virtualYawPitch(d.headYaw.load(), d.headPitch.load());
    // Each coordinate is its own atomic load, so a reading taken during an update may mix old and
    // new values.
    position = glm::vec3(d.headPos[0].load(), d.headPos[1].load(), d.headPos[2].load());
}

void virtualXrHandPose(const VrShared* shared, int hand, glm::quat& orientation, glm::vec3& position) {
    glm::quat q;
    glm::vec3 head;
    virtualXrHeadPose(shared, q, head);
    // The offset turns with the head: with a level head at (0, 1.7, 0) the right hand is at (0.18,
    // 1.45, -0.4).
    position = head + q * glm::vec3(hand == 1 ? 0.18f : -0.18f, -0.25f, -0.4f);
    orientation = q;
    // The aim is relative to the head, so zero aim points where the head looks.
    if (hand == 1 && shared)
        orientation = q * virtualYawPitch(shared->virtualDrive.aimYaw.load(), shared->virtualDrive.aimPitch.load());
}

glm::vec3 virtualEyePosition(const glm::quat& head, const glm::vec3& headPos, int eye) {
    return headPos + head * glm::vec3(eye == 1 ? 0.032f : -0.032f, 0.0f, 0.0f);
}

}  // namespace tolm
