// The 3D view's GPU copies of the open clouds, kept in step with the list.
#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"
#include "render/gui/spectator_view.h"

void tolm::viewReleaseCloud(CloudListState& st, AppServices& sv, const tolm::LoadedOctree* cloud) {
    auto& gpuDeltas = st.gpuDeltas;
    auto& view = sv.view;
    gpuDeltas.erase(cloud);
    view.releaseCloud(cloud);
}

void tolm::viewPruneClouds(CloudListState& st, AppServices& sv, const std::vector<const tolm::LoadedOctree*>& keep) {
    auto& gpuDeltas = st.gpuDeltas;
    auto& view = sv.view;
    for (auto it = gpuDeltas.begin(); it != gpuDeltas.end();) {
        bool kept = false;
        for (const tolm::LoadedOctree* c : keep) kept = kept || c == it->first;
        it = kept ? std::next(it) : gpuDeltas.erase(it);
    }
    view.pruneClouds(keep);
}

// The moved points are copied to the GPU again (within the frame's refresh budget), so every
// view shows the cloud where its points now are.
void tolm::viewComposeGpuDelta(CloudListState& st, AppServices& sv, const tolm::LoadedOctree* cloud, const glm::dmat4&) {
    auto& gpuDeltas = st.gpuDeltas;
    auto& view = sv.view;
    gpuDeltas.erase(cloud);
    view.queueRefresh(cloud);
}

void tolm::viewPointsChanged(AppServices& sv, const tolm::LoadedOctree* cloud) {
    auto& view = sv.view;
    view.queueRefresh(cloud);
}
