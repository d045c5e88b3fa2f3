// The App's members that hand a step of the open-cloud list to the cloud store's own gui code,
// with the list's state and the shared services (every role calls the list by the names it always
// had), and the hooks the list's state holds into the rest of the App.
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/loaded_octree.h"
#include "analysis/detect/gui/detection.h"
#include "edit/gui/point_edits.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"

void App::installCloudListHooks() {
    tolm::CloudListState& st = *cloudList;
    st.gestureCamera = [this] { return tolm::gestureCamera(view); };
    st.viewShiftCameras = [this](float dx, float dy, float dz) { tolm::viewShiftCameras(view, dx, dy, dz); };
    st.viewClearCameraSet = [this] { tolm::viewClearCameraSet(view); };
    st.viewFrameBox = [this](const glm::vec3& lo, const glm::vec3& hi) { tolm::viewFrameBox(services(), lo, hi); };
    st.pushViewPointStyle = [this] { pushViewPointStyle(); };
    st.viewStashEditState = [this](uint64_t id) {
        tolm::AppServices s = services();
        tolm::viewStashEditState(s, id);
    };
    st.viewRestoreEditState = [this](uint64_t id) {
        tolm::AppServices s = services();
        tolm::viewRestoreEditState(s, id);
    };
    st.viewForgetEditState = [this](uint64_t id) {
        tolm::AppServices s = services();
        tolm::viewForgetEditState(*pointEdits, s, id);
    };
    st.viewClearEditState = [this] {
        tolm::AppServices s = services();
        tolm::viewClearEditState(s);
    };
    st.viewResetCloudEdits = [this](bool frame) {
        tolm::AppServices s = services();
        tolm::viewResetCloudEdits(s, frame);
    };
    st.viewClassColoursOff = [this] {
        tolm::AppServices s = services();
        tolm::viewClassColoursOff(s);
    };
    st.viewTransformStashedCloud = [this](uint64_t id, const glm::dmat4& D) {
        tolm::AppServices s = services();
        tolm::viewTransformStashedCloud(s, id, D);
    };
    st.viewTransformStashedPoints = [this](const glm::dmat4& D) {
        tolm::AppServices s = services();
        tolm::viewTransformStashedPoints(s, D);
    };
    st.viewShiftStashedPoints = [this](uint64_t id, const glm::dvec3& by) {
        tolm::AppServices s = services();
        tolm::viewShiftStashedPoints(s, id, by);
    };
    st.viewSetLiveWorkPlane = [this](const float* p, const float* n) {
        tolm::AppServices s = services();
        tolm::viewSetLiveWorkPlane(s, p, n);
    };
    st.viewPointsEdited = [this] {
        tolm::AppServices s = services();
        return tolm::viewPointsEdited(s);
    };
    st.viewClassesChanged = [this] {
        tolm::AppServices s = services();
        return tolm::viewClassesChanged(s);
    };
    st.viewCropRevision = [this] {
        tolm::AppServices s = services();
        return tolm::viewCropRevision(s);
    };
    st.viewCropHistoryConsistent = [this](int slot) {
        tolm::AppServices s = services();
        return tolm::viewCropHistoryConsistent(s, slot);
    };
    st.viewWriteCloudCrops = [this](int slot, std::string* error) {
        tolm::AppServices s = services();
        return tolm::viewWriteCloudCrops(s, slot, error);
    };
    st.detectionRunning = [this] { return tolm::detectionRunning(*detection); };
    st.isRegRunGroup = [this](int32_t group) { return tolm::regRunGroup(*regRun, group); };
    st.solveUndoneOrRedone = [this](int32_t group, bool undo) {
        tolm::AppServices s = services();
        return tolm::solveUndoneOrRedone(*regRun, s, group, undo);
    };
    st.runLinksUndoneOrRedone = [this](int32_t group, bool undo) {
        tolm::AppServices s = services();
        tolm::runLinksUndoneOrRedone(*regRun, s, group, undo);
    };
    st.cloudOpen = cloudOpen.get();
    st.cloudLands = [this](std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path) {
        tolm::AppServices s = services();
        tolm::cloudLands(*cloudList, s, std::move(landing), path);
    };
    st.pushRecentFile = [this](const std::string& path) { pushRecentFile(path); };
    st.regLineRead = [this](const std::string& path, const tolm::CloudLineData& d) {
        tolm::regLineRead(*regRun, path, d);
    };
    st.guidedLineRead = [this](const std::string& path, const tolm::CloudLineData& d) {
        tolm::guidedLineRead(*guidedRun, path, d);
    };
    st.regLineLanded = [this](const std::string& path, uint64_t id) {
        tolm::AppServices s = services();
        tolm::regLineLanded(*regRun, s, path, id);
    };
    st.layoutForRegistration = [this](int slot) { layoutForRegistration(slot); };
    st.queueScanGridRead = [this](int slot, int mode) { queueScanGridRead(slot, mode); };
    st.restoreCropsAfterRebuild = [this](int slot, bool keepCrops) { restoreCropsAfterRebuild(slot, keepCrops); };
    st.pickCloudPointInView = [this](int slot, const tolm::ViewWindowFrame& f, glm::dvec3* world) {
        return tolm::pickCloudPointInView(services(), slot, f, world);
    };
    st.addPivot = [this](int slot, const glm::dvec3& world) { addPivot(slot, world); };
    st.slotPivotGizmo = [this](int slot) { return slotPivotGizmo(slot); };
    st.drawGuidedPairLine = [this](tolm::ViewWindowFrame& f) { drawGuidedPairLine(f); };
}

bool App::cloudJobsIdle() const {
    tolm::AppServices s = services();
    return tolm::cloudJobsIdle(*cloudList, s);
}

bool App::cloudLayerVisible(const CloudSlot& slot) const {
    tolm::AppServices s = services();
    return tolm::cloudLayerVisible(s, slot);
}

int App::cloudSlotByPath(const std::string& path) const {
    tolm::AppServices s = services();
    return tolm::cloudSlotByPath(s, path);
}

void App::frameAllClouds() {
    tolm::AppServices s = services();
    tolm::frameAllClouds(*cloudList, s);
}

void App::reloadCloud(int index) {
    tolm::AppServices s = services();
    tolm::reloadCloud(*cloudList, s, index);
}

void App::setActiveCloud(int index) {
    tolm::AppServices s = services();
    tolm::setActiveCloud(*cloudList, s, index);
}

void App::syncCloudDrawList() {
    tolm::AppServices s = services();
    tolm::syncCloudDrawList(*cloudList, s);
}

void App::unloadCloud(int index) {
    tolm::AppServices s = services();
    tolm::unloadCloud(*cloudList, s, index);
}

bool App::applyCloudGesture(CloudSlot& slot, int mode, int axis, const float mouse[2], const float delta[2]) {
    return tolm::applyCloudGesture(*cloudList, slot, mode, axis, mouse, delta);
}

void App::beginCloudGesture(CloudSlot& slot) {
    tolm::beginCloudGesture(*cloudList, slot);
}

tolm::PivotGizmoLayout App::pivotGizmoLayout(const glm::dvec3& pivot) const {
    return tolm::pivotGizmoLayout(*cloudList, pivot);
}

void App::retransformCloud(int slot, bool deferred) {
    tolm::AppServices s = services();
    tolm::retransformCloud(*cloudList, s, slot, deferred);
}

void App::setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X) {
    tolm::setCloudPoseFromMatrix(slot, X);
}

void App::applyRegistrationDelta(int slot, const double delta[12]) {
    tolm::AppServices s = services();
    tolm::applyRegistrationDelta(*cloudList, s, slot, delta);
}

void App::computeBundles(std::unordered_map<uint64_t, int>& bundleOf, std::vector<std::vector<uint64_t>>& lists, std::vector<int>& numbers) const {
    tolm::AppServices s = services();
    tolm::computeBundles(s, bundleOf, lists, numbers);
}

void App::flagBundleOf(uint64_t id) {
    tolm::AppServices s = services();
    tolm::flagBundleOf(s, id);
}

void App::pushBundleFollowUndo() {
    tolm::AppServices s = services();
    tolm::pushBundleFollowUndo(*cloudList, s);
}

void App::pushCloudMoveUndo(int slot, const glm::dmat4& before, const char* label) {
    tolm::AppServices s = services();
    tolm::pushCloudMoveUndo(*cloudList, s, slot, before, label);
}

void App::pushCloudTransformUndo(int slot, const glm::dmat4& before, const char* label) {
    tolm::AppServices s = services();
    tolm::pushCloudTransformUndo(s, slot, before, label);
}

void App::pushOriginShiftUndo(int slot, const double shift[3], const char* label) {
    tolm::AppServices s = services();
    tolm::pushOriginShiftUndo(s, slot, shift, label);
}

int App::setCloudTransformWithBundle(int slot, uint64_t referenceId, const glm::dmat4& before, std::unordered_map<uint64_t, glm::dmat4>* previous, std::vector<uint64_t>* moved, const char* label, bool carryLocked) {
    tolm::AppServices s = services();
    return tolm::setCloudTransformWithBundle(*cloudList, s, slot, referenceId, before, previous, moved, label, carryLocked);
}

void App::undoRedo(bool undo) {
    tolm::AppServices s = services();
    tolm::undoRedo(*cloudList, s, undo);
}

bool App::cloudColouredByNormal(int slot) const {
    tolm::AppServices s = services();
    return tolm::cloudColouredByNormal(s, slot);
}

bool App::cloudHasColourBackup(int slot) const {
    tolm::AppServices s = services();
    return tolm::cloudHasColourBackup(s, slot);
}

bool App::colourByNormal(int slot) {
    tolm::AppServices s = services();
    return tolm::colourByNormal(s, slot);
}

void App::copyPointSettings(int source, bool all, const std::unordered_set<uint64_t>* ids) {
    tolm::AppServices s = services();
    tolm::copyPointSettings(*cloudList, s, source, all, ids);
}

bool App::isolationActive() {
    tolm::AppServices s = services();
    return tolm::isolationActive(*cloudList, s);
}

void App::markCloudForUpload(int slot) {
    tolm::AppServices s = services();
    tolm::markCloudForUpload(s, slot);
}

uint64_t App::reapplyPointFilters(int slot) {
    tolm::AppServices s = services();
    return tolm::reapplyPointFilters(s, slot);
}

void App::restoreCloudColours(int slot) {
    tolm::AppServices s = services();
    tolm::restoreCloudColours(s, slot);
}

void App::restoreCloudsView() {
    tolm::AppServices s = services();
    tolm::restoreCloudsView(*cloudList, s);
}

void App::showOnlyCloud(int slot) {
    tolm::AppServices s = services();
    tolm::showOnlyCloud(*cloudList, s, slot);
}

bool App::shiftFrameOrigin(const double delta[3], int keep) {
    tolm::AppServices s = services();
    return tolm::shiftFrameOrigin(*cloudList, s, delta, keep);
}

bool App::cloudStationWorld(const CloudSlot& slot, double out[3]) const {
    return tolm::cloudStationWorld(slot, out);
}

bool App::cloudUnsavedEdits(int slot, std::string* text) {
    tolm::AppServices s = services();
    return tolm::cloudUnsavedEdits(*cloudList, s, slot, text);
}

uint64_t App::projectStateHash() {
    tolm::AppServices s = services();
    return tolm::projectStateHash(*cloudList, s);
}

bool App::readSourceE57(const CloudSlot& slot) {
    return tolm::readSourceE57(*cloudList, slot);
}

std::string App::saveCloudCrops() {
    tolm::AppServices s = services();
    return tolm::saveCloudCrops(*cloudList, s);
}

bool App::dragVec3Row(const char* label, const char* id, double v[3], float speed, double min, double max,
                      const char* format) {
    return tolm::dragVec3Row(label, id, v, speed, min, max, format);
}

void App::pivotGlobalInputs(int slot, const char* id, const double local[3]) {
    tolm::AppServices s = services();
    tolm::pivotGlobalInputs(*cloudList, s, slot, id, local);
}

// Opening: the picked files routed, the loader started on the pending path, the command line's
// files (the project's pump opens them once its default project is in).
void App::openPaths(bool fromCommandLine) {
    tolm::AppServices s = services();
    tolm::openPaths(*cloudList, s, fromCommandLine);
}

void App::loadPendingPath() {
    tolm::AppServices s = services();
    tolm::loadPendingPath(*cloudOpen, s);
}

// The landing.
void App::cloudLands(std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path) {
    tolm::AppServices s = services();
    tolm::cloudLands(*cloudList, s, std::move(landing), path);
}

bool App::parseCloudLine(const std::string& line, CloudSlot& slot, bool* visible) {
    return tolm::readCloudLineIntoSlot(*cloudList, line, slot, visible);
}

void App::loadCloudNames(CloudSlot& slot) {
    tolm::loadCloudNames(slot);
}

glm::dvec3 App::suggestGlobalShift(int slot) const {
    return tolm::suggestGlobalShift(*cloudList, slot);
}
