// Moving open clouds: a pose change is baked into the cloud's points (deferred while a gesture
// runs, shown through a preview transform), and the gestures of the 3D view change the pose.
#include <imgui.h>

#include <memory>

#include <glm/matrix.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"

void tolm::retransformCloud(CloudListState& st, AppServices& sv, int i, bool deferred) {
    auto& followBundles = st.followBundles;
    auto& cloudFollowHook = st.cloudFollowHook;
    auto& followSelection = st.followSelection;
    auto& viewTransformStashedPoints = st.viewTransformStashedPoints;
    auto& viewTransformStashedCloud = st.viewTransformStashedCloud;
    auto& cloudRefilterHook = st.cloudRefilterHook;
    auto& clouds = sv.clouds;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& previewTransforms = sv.previewTransforms;
    auto& activeCloud = sv.activeCloud;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    CloudSlot& s = clouds[i];
    const std::shared_ptr<tolm::LoadedOctree> keep = s.cloud;  // the hooks may change the list
    const tolm::LoadedOctree* ptr = keep.get();
    const glm::dmat4 next = tolm::poseToMatrix(s.pose, s.pivotPoint());
    const glm::dmat4 D = next * glm::inverse(s.transform);
    const bool notify =
        followBundles && cloudFollowHook &&
        (s.bundleFollow || (followSelection && selectedCloudIds.size() >= 2 && selectedCloudIds.count(s.id)));
    if (tolm::matricesNear(D, glm::dmat4(1.0), 1e-12)) {
        previewTransforms.erase(ptr);
        if (notify) cloudFollowHook(i, glm::dmat4(1.0), deferred);
        return;
    }
    if (deferred) {
        previewTransforms[ptr] = D;
        if (notify) cloudFollowHook(i, D, true);
        return;
    }
    previewTransforms.erase(ptr);
    const tolm::RetransformOutcome moved = tolm::retransformCloudPositions(*keep, D);
    s.transform = next;
    tolm::viewComposeGpuDelta(st, sv, ptr, D);
    if (i == activeCloud) {
        viewTransformStashedPoints(D);
        tolm::viewPointsChanged(sv, ptr);
    } else {
        viewTransformStashedCloud(s.id, D);  // its saved undo positions move with it
    }
    if (moved.tilted && keep->horizontalFilter && cloudRefilterHook) cloudRefilterHook(i);
    if (notify) cloudFollowHook(i, D, false);
}

void tolm::commitPreviewTransforms(CloudListState& st, AppServices& sv) {
    auto& clouds = sv.clouds;
    auto& previewTransforms = sv.previewTransforms;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].cloud && previewTransforms.count(clouds[i].cloud.get()))
            tolm::retransformCloud(st, sv, static_cast<int>(i), false);
    previewTransforms.clear();
}

void tolm::setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X) {
    tolm::setPoseFromMatrix(slot.pose, X, slot.pivotPoint());
}

void tolm::beginCloudGesture(CloudListState& st, CloudSlot& slot) {
    auto& cloudGesture = st.cloudGesture;
    tolm::beginCloudGesture(cloudGesture, slot.pose, slot.pivotPoint());
}

bool tolm::applyCloudGesture(CloudListState& st, CloudSlot& slot, int mode, int axis, const float mouse[2], const float[2]) {
    auto& cloudGesture = st.cloudGesture;
    auto& gestureCamera = st.gestureCamera;
    const bool alt = ImGui::GetCurrentContext() && ImGui::GetIO().KeyAlt;
    return tolm::applyCloudGesture(cloudGesture, slot.pose, slot.pivotPoint(), gestureCamera(), mode, axis,
                                   glm::vec2(mouse[0], mouse[1]), alt);
}

tolm::PivotGizmoLayout tolm::pivotGizmoLayout(CloudListState& st, const glm::dvec3& pivot) {
    auto& gestureCamera = st.gestureCamera;
    return tolm::pivotGizmoLayout(gestureCamera(), pivot);
}

bool tolm::viewToPixel(CloudListState& st, const glm::vec3& q, float* x, float* y) {
    auto& gestureCamera = st.gestureCamera;
    return tolm::cameraViewToPixel(gestureCamera(), q, x, y);
}

double tolm::gestureAxisOffset(CloudListState& st, const tolm::PivotGizmoLayout& L, int axis, float x, float y) {
    auto& gestureCamera = st.gestureCamera;
    return tolm::gestureAxisOffset(gestureCamera(), L, axis, x, y);
}
