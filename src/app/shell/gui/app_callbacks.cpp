// The hooks through which the cloud store calls back into the application: the clouds that
// follow a moved cloud (its flagged bundle-mates and the other selected clouds) and the
// re-applied display filters, and the guided registration's steps.
#include <algorithm>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

void App::installCallbacks() {
    cloudList->cloudFollowHook = [this](int slot, const glm::dmat4& delta, bool preview) {
        followMovedCloud(slot, delta, preview);
    };
    cloudList->cloudRefilterHook = [this](int slot) { reapplyPointFilters(slot); };
    installGuidedSteps();
}

void App::followMovedCloud(int s, const glm::dmat4& D, bool preview) {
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
    if (cloudList->followSelection && selectedCloudIds.size() >= 2 && selectedCloudIds.count(m)) {
        for (uint64_t id : selectedCloudIds) {
            const int k = cloudSlotById(id);
            if (k < 0) continue;
            add(id);
            if (clouds[size_t(k)].bundleFollow) addFlaggedBundleOf(id);
        }
    }
    // Off while the followers move, so their own re-transforms do not call back here; put
    // back as it was, so a caller that moved with it off does not leave it on.
    const bool followBundlesOnEntry = cloudList->followBundles;
    cloudList->followBundles = false;
    for (uint64_t id : followers) {
        const int k = cloudSlotById(id);
        if (k < 0) continue;
        CloudSlot& f = clouds[size_t(k)];
        if (f.pose.transformLocked) continue;
        auto rec = std::find_if(cloudList->bundleFollowRecord.begin(), cloudList->bundleFollowRecord.end(),
                                [id](const std::pair<uint64_t, glm::dmat4>& e) { return e.first == id; });
        if (rec == cloudList->bundleFollowRecord.end()) {
            cloudList->bundleFollowRecord.emplace_back(id, f.transform);
            rec = cloudList->bundleFollowRecord.end() - 1;
        }
        glm::dmat4 N = D * f.transform;
        if (preview) {
            setCloudPoseFromMatrix(f, N);
            previewTransforms[f.cloud.get()] = D;
            continue;
        }
        // Back where it started: take the recorded matrix exactly, not the product's rounding.
        if (tolm::matricesNear(rec->second, N, 1e-9)) N = rec->second;
        previewTransforms.erase(f.cloud.get());
        setCloudPoseFromMatrix(f, N);
        retransformCloud(k, false);
    }
    cloudList->followBundles = followBundlesOnEntry;
}
