// Moving open clouds: a pose change is baked into the cloud's points (deferred while a gesture
// runs, shown through a preview transform), and the gestures of the 3D view change the pose.
#include <imgui.h>

#include <memory>

#include <glm/matrix.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

// Brings a cloud's points in line with its pose and turns gestures of the 3D view into pose
// changes. The slot's transform records what is already baked into the points, so the step still
// owed is the difference between the pose and that record. While a gesture runs, the step is only
// kept in previewTransforms; commitPreviewTransforms later bakes what is left there. The gesture
// methods below change the pose alone, so retransformCloud has to follow before the points show
// it.
void App::retransformCloud(int i, bool deferred) {
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    CloudSlot& s = clouds[i];
    const std::shared_ptr<tolm::LoadedOctree> keep = s.cloud;  // the hooks may change the list
    const tolm::LoadedOctree* ptr = keep.get();
    const glm::dmat4 next = tolm::poseToMatrix(s.pose, s.pivotPoint());
    // If the points are baked 2 m along x and the pose now says 5 m, D moves them by 3 m.
    const glm::dmat4 D = next * glm::inverse(s.transform);
    const bool notify =
        followBundles && cloudFollowHook &&
        (s.bundleFollow || (followSelection && selectedCloudIds.size() >= 2 && selectedCloudIds.count(s.id)));
    // The pose is back where the points already lie, so an earlier preview is dropped; followers
    // get the identity to do the same.
    if (tolm::matricesNear(D, glm::dmat4(1.0), 1e-12)) {
        previewTransforms.erase(ptr);
        if (notify) cloudFollowHook(i, glm::dmat4(1.0), deferred);
        return;
    }
    if (deferred) {
        // The transform stays untouched here, so each deferred call replaces the whole step since
        // the last bake instead of adding to it.
        previewTransforms[ptr] = D;
        if (notify) cloudFollowHook(i, D, true);
        return;
    }
    previewTransforms.erase(ptr);
    const tolm::RetransformOutcome moved = tolm::retransformCloudPositions(*keep, D);
    // Recorded only once the points have moved; the next D is measured from here.
    s.transform = next;
    viewComposeGpuDelta(ptr, D);
    if (i == activeCloud) {
        viewTransformStashedPoints(D);
        viewPointsChanged(ptr);
    } else {
        viewTransformStashedCloud(s.id, D);  // its saved undo positions move with it
    }
    if (moved.tilted && keep->horizontalFilter && cloudRefilterHook) cloudRefilterHook(i);
    if (notify) cloudFollowHook(i, D, false);
}

void App::commitPreviewTransforms() {
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].cloud && previewTransforms.count(clouds[i].cloud.get()))
            retransformCloud(static_cast<int>(i), false);
    // Drops entries whose cloud is no longer in the list, which the loop cannot reach.
    previewTransforms.clear();
}

void App::setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X) {
    tolm::setPoseFromMatrix(slot.pose, X, slot.pivotPoint());
}

void App::beginCloudGesture(CloudSlot& slot) {
    tolm::beginCloudGesture(cloudGesture, slot.pose, slot.pivotPoint());
}

bool App::applyCloudGesture(CloudSlot& slot, int mode, int axis, const float mouse[2], const float[2]) {
    const bool alt = ImGui::GetCurrentContext() && ImGui::GetIO().KeyAlt;
    return tolm::applyCloudGesture(cloudGesture, slot.pose, slot.pivotPoint(), gestureCamera(), mode, axis,
                                   glm::vec2(mouse[0], mouse[1]), alt);
}

tolm::PivotGizmoLayout App::pivotGizmoLayout(const glm::dvec3& pivot) const {
    return tolm::pivotGizmoLayout(gestureCamera(), pivot);
}

bool App::viewToPixel(const glm::vec3& q, float* x, float* y) const {
    return tolm::cameraViewToPixel(gestureCamera(), q, x, y);
}

double App::gestureAxisOffset(const tolm::PivotGizmoLayout& L, int axis, float x, float y) const {
    return tolm::gestureAxisOffset(gestureCamera(), L, axis, x, y);
}
