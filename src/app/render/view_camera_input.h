// What the mouse drags and the F key of a 3D view window do to the camera and the active
// cloud, as plain arithmetic; the window's input step decides when they run.
#pragma once

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/view_camera.h"

namespace tolm {

// One frame of the cloud drag (Ctrl or Shift with a mouse button dragging).
struct CloudDragStep {
    bool move = false;
    glm::dvec3 localMove{0.0};  // added to the cloud's position, in the cloud's coordinates
    bool rotate = false;
    double rotateZDegrees = 0.0;  // added to the cloud's rotation about Z
};
CloudDragStep cloudDragStep(const ViewCamera& cam, const glm::mat4& model, bool ctrl, bool shift,
                            bool leftDragging, bool rightDragging, float dx, float dy);

// One cloud's share in "frame all": its float bounds and whether it counts.
struct FrameCandidate {
    glm::vec3 mn{0.0f}, mx{0.0f};
    bool counts = false;
};
enum class FrameAllResult { LetTheFrameFrame, FrameBox };
// The active cloud (when shown, on a visible layer and not empty) and the other drawn clouds
// marked shown make one box. None, or the active cloud alone, leaves the framing to the
// rendered frame, which frames the active cloud itself.
FrameAllResult frameShownClouds(const FrameCandidate& active, const std::vector<FrameCandidate>& others,
                                glm::vec3* mn, glm::vec3* mx);

}  // namespace tolm
