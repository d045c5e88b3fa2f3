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

void App::viewClassColoursOff() {}

void App::viewTransformStashedPoints(const glm::dmat4&) {}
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

// The hidden positions of an inactive cloud's stashed edit state follow an origin move; the
// stash comes with the point-editing tools.
void App::viewShiftStashedPoints(uint64_t, const glm::dvec3&) {}
// The view re-derives the live work plane's frame from its point and normal with the
// work-plane tools; the point itself has moved already.
void App::viewSetLiveWorkPlane(const float[3], const float[3]) {}
// The save-LAS job comes with the project's save jobs.
bool App::saveLasRunning() const {
    return false;
}
