// What the 3D view, the point-edit tools and the registration workflow do for the list of open
// clouds. Each is in its place in the cloud store's steps and does nothing yet (or keeps only
// the App's own records); the subsystem that brings it replaces the body here with its own.
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

void App::layoutForRegistration(int) {}

// The view's point-edit records: no cloud has point edits, crops or a crop revision yet.
bool App::viewPointsEdited() {
    return false;
}
bool App::viewClassesChanged() {
    return false;
}
uint64_t App::viewCropRevision() {
    return 0;
}
bool App::viewCloudHasEdits(uint64_t) {
    return false;
}
bool App::viewWriteCloudCrops(int, std::string*) {
    return true;  // no crops to write
}
// The hidden positions of an inactive cloud's stashed edit state follow an origin move; the
// stash comes with the point-editing tools.
void App::viewShiftStashedPoints(uint64_t, const glm::dvec3&) {}
// The view re-derives the live work plane's frame from its point and normal with the
// work-plane tools; the point itself has moved already.
void App::viewSetLiveWorkPlane(const float[3], const float[3]) {}
