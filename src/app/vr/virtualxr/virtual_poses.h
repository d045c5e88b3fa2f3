// The simulated headset's poses: head, eyes and controllers from the desktop's virtual-drive
// values. Kept apart from the layer's Vulkan side so they are checked without a device.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace tolm {

class VrShared;

// Yaw about +Y, then pitch about the head's own +X (degrees); the head looks along -Z at zero.
glm::quat virtualYawPitch(float yawDeg, float pitchDeg);
// Head orientation and position; without a shared state the head stands at (0, 1.7, 0) level.
void virtualXrHeadPose(const VrShared* shared, glm::quat& orientation, glm::vec3& position);
// hand 0 left, 1 right: in front of, below and beside the head; the right one aims on its own.
void virtualXrHandPose(const VrShared* shared, int hand, glm::quat& orientation, glm::vec3& position);
// Eye 0 left, 1 right, 0.064 m apart, given one reading of the head.
glm::vec3 virtualEyePosition(const glm::quat& head, const glm::vec3& headPos, int eye);

}  // namespace tolm
