/*
 * Turns one frame of mouse movement into a step for the active cloud, and merges cloud bounds into
 * one box to frame. Both functions hand back results and leave the camera and the clouds
 * unchanged, so the caller has to apply them. Neither keeps state between calls.
 */
#include "render/view_camera_input.h"

#include <glm/common.hpp>
#include <glm/matrix.hpp>

namespace tolm {

CloudDragStep cloudDragStep(const ViewCamera& cam, const glm::mat4& model, bool ctrl, bool shift,
                            bool leftDragging, bool rightDragging, float dx, float dy) {
    CloudDragStep step;
    glm::vec3 right = levelDir(cam.yaw);
    glm::vec3 up = dirFromAngles(cam.yaw, cam.pitch);
    float scale = cam.distance * 0.0018f;
    glm::vec3 move(0.0f);
    bool moving = false;
    if (ctrl && leftDragging) {
        move = (right * dx - up * dy) * scale;
        moving = true;
    } else if (ctrl && rightDragging) {
        move = glm::vec3(0.0f, 1.0f, 0.0f) * (-dy * scale);
        moving = true;
    }
    if (moving && (dx != 0.0f || dy != 0.0f)) {
        step.move = true;
        // With w = 0 the matrix's translation drops out, so the displacement is turned and scaled
        // but not shifted as a point would be.
        step.localMove = glm::dvec3(glm::vec3(glm::inverse(model) * glm::vec4(move, 0.0f)));
    } else if (shift && leftDragging && dx != 0.0f) {
        step.rotate = true;
        step.rotateZDegrees = 0.25 * double(dx);
    }
    return step;
}

FrameAllResult frameShownClouds(const FrameCandidate& active, const std::vector<FrameCandidate>& others,
                                glm::vec3* mn, glm::vec3* mx) {
    int count = 0;
    bool activeCounted = false;
    glm::vec3 lo(0.0f), hi(0.0f);
    auto add = [&](const FrameCandidate& c) {
        // The first counted box replaces lo and hi, so their zero start does not stretch the
        // result to the origin.
        lo = count == 0 ? c.mn : glm::min(lo, c.mn);
        hi = count == 0 ? c.mx : glm::max(hi, c.mx);
        ++count;
    };
    if (active.counts) {
        add(active);
        activeCounted = true;
    }
    for (const FrameCandidate& c : others)
        if (c.counts) add(c);
    // One other cloud without the active one still goes on to FrameBox. On this return mn and mx
    // stay untouched.
    if (count == 0 || (count == 1 && activeCounted)) return FrameAllResult::LetTheFrameFrame;
    if (mn) *mn = lo;
    if (mx) *mx = hi;
    return FrameAllResult::FrameBox;
}

}  // namespace tolm
