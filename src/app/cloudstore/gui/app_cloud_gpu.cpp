// The 3D view's GPU copies of the open clouds, kept in step with the list.
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

void App::viewReleaseCloud(const tolm::LoadedOctree* cloud) {
    gpuDeltas.erase(cloud);
    view.releaseCloud(cloud);
}

void App::viewPruneClouds(const std::vector<const tolm::LoadedOctree*>& keep) {
    for (auto it = gpuDeltas.begin(); it != gpuDeltas.end();) {
        bool kept = false;
        for (const tolm::LoadedOctree* c : keep) kept = kept || c == it->first;
        it = kept ? std::next(it) : gpuDeltas.erase(it);
    }
    view.pruneClouds(keep);
}

// The moved points are copied to the GPU again (within the frame's refresh budget), so every
// view shows the cloud where its points now are.
void App::viewComposeGpuDelta(const tolm::LoadedOctree* cloud, const glm::dmat4&) {
    gpuDeltas.erase(cloud);
    view.queueRefresh(cloud);
}

void App::viewPointsChanged(const tolm::LoadedOctree* cloud) { view.queueRefresh(cloud); }
