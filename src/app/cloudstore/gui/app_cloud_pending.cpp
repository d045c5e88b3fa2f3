// What the 3D view, the point-edit tools and the registration workflow do for the list of open
// clouds. Each is in its place in the cloud store's steps and does nothing yet (or keeps only
// the App's own records); the subsystem that brings it replaces the body here with its own.
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

void App::viewStashEditState(uint64_t) {}
void App::viewRestoreEditState(uint64_t) {}
void App::viewForgetEditState(uint64_t) {}
void App::viewClearEditState() {}
void App::viewResetCloudEdits(bool) {}
void App::viewReleaseCloud(const tolm::LoadedOctree* cloud) {
    gpuDeltas.erase(cloud);
}
void App::viewPruneClouds(const std::vector<const tolm::LoadedOctree*>& keep) {
    for (auto it = gpuDeltas.begin(); it != gpuDeltas.end();) {
        bool kept = false;
        for (const tolm::LoadedOctree* c : keep) kept = kept || c == it->first;
        it = kept ? std::next(it) : gpuDeltas.erase(it);
    }
}
void App::viewClassColoursOff() {}
// Without a GPU copy there is no delta to keep.
void App::viewComposeGpuDelta(const tolm::LoadedOctree* cloud, const glm::dmat4&) {
    gpuDeltas.erase(cloud);
}
void App::viewTransformStashedPoints(const glm::dmat4&) {}
void App::viewPointsChanged(const tolm::LoadedOctree*) {}
bool App::viewCropHistoryConsistent(int) {
    return true;
}
void App::restoreCropsAfterRebuild(int, bool) {}
void App::reapplyPointFilters(int) {}
bool App::colourByNormal(int) {
    return false;
}
void App::queueScanGridRead(int, int) {}
void App::layoutForRegistration(int) {}
