// Moving open clouds: a pose change is baked into the cloud's points (deferred while a gesture
// runs, shown through a preview transform), and the gestures of the 3D view change the pose.
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <glm/matrix.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/cloud_pose.h"
#include "cloudstore/cloud_retransform.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"

void tolm::retransformCloud(CloudListState& st, AppServices& sv, int i, bool deferred) {
    auto& followBundles = st.followBundles;
    auto& cloudFollowHook = st.cloudFollowHook;
    auto& followSelection = st.followSelection;
    auto& clouds = sv.clouds;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& previewTransforms = sv.previewTransforms;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    // A move of a cloud whose last bake still runs behind starts from where that bake puts it.
    if (clouds[size_t(i)].baking) tolm::settleBakesBehind(st, sv);
    if (i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    CloudSlot& s = clouds[i];
    const tolm::LoadedOctree* ptr = s.cloud.get();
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
    if (deferred || tolm::askBakeBehind(st, sv, i, D, next)) {
        previewTransforms[ptr] = D;
        if (notify) cloudFollowHook(i, D, true);
        return;
    }
    previewTransforms.erase(ptr);
    const std::shared_ptr<tolm::LoadedOctree> keep = s.cloud;  // the hooks may change the list
    const tolm::RetransformOutcome moved = tolm::retransformCloudPositions(*keep, D);
    tolm::cloudPointsMoved(st, sv, i, D, next, moved, notify);
}

// What follows a bake, made here or swapped in from the thread: the slot's transform, the GPU
// copy, the saved undo positions, the horizontal filter, the followers.
void tolm::cloudPointsMoved(CloudListState& st, AppServices& sv, int i, const glm::dmat4& D, const glm::dmat4& next,
                            const RetransformOutcome& moved, bool notify) {
    auto& viewTransformStashedPoints = st.viewTransformStashedPoints;
    auto& viewTransformStashedCloud = st.viewTransformStashedCloud;
    auto& cloudRefilterHook = st.cloudRefilterHook;
    CloudSlot& s = sv.clouds[size_t(i)];
    const std::shared_ptr<tolm::LoadedOctree> keep = s.cloud;
    const tolm::LoadedOctree* ptr = keep.get();
    s.transform = next;
    sv.previewTransforms.erase(ptr);
    tolm::viewComposeGpuDelta(st, sv, ptr, D);
    if (i == sv.activeCloud) {
        viewTransformStashedPoints(D);
        tolm::viewPointsChanged(sv, ptr);
    } else {
        viewTransformStashedCloud(s.id, D);  // its saved undo positions move with it
    }
    if (moved.tilted && keep->horizontalFilter && cloudRefilterHook) cloudRefilterHook(i);
    if (notify && st.cloudFollowHook) st.cloudFollowHook(i, D, false);
}

void tolm::commitPreviewTransforms(CloudListState& st, AppServices& sv) {
    auto& clouds = sv.clouds;
    auto& previewTransforms = sv.previewTransforms;
    // A cloud whose bake runs behind keeps its preview until the bake lands.
    std::vector<const tolm::LoadedOctree*> baking;
    for (size_t i = 0; i < clouds.size(); ++i) {
        if (!clouds[i].cloud || !previewTransforms.count(clouds[i].cloud.get())) continue;
        if (clouds[i].baking)
            baking.push_back(clouds[i].cloud.get());
        else
            tolm::retransformCloud(st, sv, static_cast<int>(i), false);
    }
    for (auto it = previewTransforms.begin(); it != previewTransforms.end();)
        it = std::find(baking.begin(), baking.end(), it->first) == baking.end() ? previewTransforms.erase(it)
                                                                                 : std::next(it);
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

// The clouds that follow a moved one (by delta D): its flagged bundle-mates and, while a
// selection moves together, the other selected clouds with their flagged bundle-mates; in a
// preview only their preview transforms change.
void tolm::followMovedCloud(CloudListState& st, AppServices& sv, int s, const glm::dmat4& D, bool preview) {
    auto& clouds = st.clouds;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& bundleLinks = sv.bundleLinks;
    auto& previewTransforms = sv.previewTransforms;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (s < 0 || s >= static_cast<int>(clouds.size())) return;
    tolm::CloudBundles b;
    tolm::computeBundles(bundleLinks, b);
    const uint64_t m = clouds[size_t(s)].id;
    std::vector<uint64_t> visited{m}, followers;
    auto add = [&](uint64_t id) {
        if (std::find(visited.begin(), visited.end(), id) != visited.end()) return;
        visited.push_back(id);
        followers.push_back(id);
    };
    auto addFlaggedBundleOf = [&](uint64_t id) {
        auto it = b.bundleOf.find(id);
        if (it == b.bundleOf.end()) return;
        for (uint64_t member : b.lists[size_t(it->second)]) {
            const int k = cloudSlotById(member);
            if (k >= 0 && clouds[size_t(k)].bundleFollow) add(member);
        }
    };
    if (clouds[size_t(s)].bundleFollow) addFlaggedBundleOf(m);
    if (st.followSelection && selectedCloudIds.size() >= 2 && selectedCloudIds.count(m)) {
        for (uint64_t id : selectedCloudIds) {
            const int k = cloudSlotById(id);
            if (k < 0) continue;
            add(id);
            if (clouds[size_t(k)].bundleFollow) addFlaggedBundleOf(id);
        }
    }
    // Off while the followers move, so their own re-transforms do not call back here; put
    // back as it was, so a caller that moved with it off does not leave it on.
    const bool followBundlesOnEntry = st.followBundles;
    st.followBundles = false;
    for (uint64_t id : followers) {
        const int k = cloudSlotById(id);
        if (k < 0) continue;
        CloudSlot& f = clouds[size_t(k)];
        if (f.pose.transformLocked) continue;
        auto rec = std::find_if(st.bundleFollowRecord.begin(), st.bundleFollowRecord.end(),
                                [id](const std::pair<uint64_t, glm::dmat4>& e) { return e.first == id; });
        if (rec == st.bundleFollowRecord.end()) {
            st.bundleFollowRecord.emplace_back(id, f.transform);
            rec = st.bundleFollowRecord.end() - 1;
        }
        glm::dmat4 N = D * f.transform;
        if (preview) {
            tolm::setCloudPoseFromMatrix(f, N);
            previewTransforms[f.cloud.get()] = D;
            continue;
        }
        // Back where it started: take the recorded matrix exactly, not the product's rounding.
        if (tolm::matricesNear(rec->second, N, 1e-9)) N = rec->second;
        previewTransforms.erase(f.cloud.get());
        tolm::setCloudPoseFromMatrix(f, N);
        tolm::retransformCloud(st, sv, k, false);
    }
    st.followBundles = followBundlesOnEntry;
}
