// The App's members that hand a step of the open-cloud list to the cloud store's own gui code,
// with the list's state and the shared services (every role calls the list by the names it always
// had), and the hooks the list's state holds into the rest of the App.
#include "analysis/detect/gui/detection.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/loaded_octree.h"
#include "edit/gui/point_edits.h"
#include "panels/gui/panel_cards.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"

// Fills the list state's hooks, so that the cloud store can reach the view, the edits and
// registration without knowing the App. The constructor calls it once the states and the services
// exist. Each lambda keeps the App's address, which stays right because the App cannot be copied.
// A new hook has to be set here or in installCallbacks, since an empty std::function throws when
// it is called.
void App::installCloudListHooks() {
    tolm::CloudListState& st = *cloudList;
    // The camera hooks work on the view object itself and need no services, except viewFrameBox,
    // which is given the services instead of the view.
    st.gestureCamera = [this] { return tolm::gestureCamera(view); };
    st.viewShiftCameras = [this](float dx, float dy, float dz) { tolm::viewShiftCameras(view, dx, dy, dz); };
    st.viewClearCameraSet = [this] { tolm::viewClearCameraSet(view); };
    st.viewFrameBox = [this](const glm::vec3& lo, const glm::vec3& hi) { tolm::viewFrameBox(services(), lo, hi); };
    st.pushViewPointStyle = [this] {
        tolm::AppServices& s = services();
        tolm::pushViewPointStyle(s);
    };
    // The stash, restore and forget hooks name a cloud by its id and not by its slot, while the
    // crop hooks further down take a slot.
    st.viewStashEditState = [this](uint64_t id) {
        tolm::AppServices& s = services();
        tolm::viewStashEditState(s, id);
    };
    st.viewRestoreEditState = [this](uint64_t id) {
        tolm::AppServices& s = services();
        tolm::viewRestoreEditState(s, id);
    };
    // Forgetting also needs the point edit state, which the stash and restore steps are not given.
    st.viewForgetEditState = [this](uint64_t id) {
        tolm::AppServices& s = services();
        tolm::viewForgetEditState(*pointEdits, s, id);
    };
    st.viewClearEditState = [this] {
        tolm::AppServices& s = services();
        tolm::viewClearEditState(s);
    };
    st.viewResetCloudEdits = [this](bool frame) {
        tolm::AppServices& s = services();
        tolm::viewResetCloudEdits(s, frame);
    };
    st.viewClassColoursOff = [this] {
        tolm::AppServices& s = services();
        tolm::viewClassColoursOff(s);
    };
    // This one is limited to the cloud with the given id. The next hook takes a matrix and no id,
    // so the caller cannot narrow it to one cloud.
    st.viewTransformStashedCloud = [this](uint64_t id, const glm::dmat4& D) {
        tolm::AppServices& s = services();
        tolm::viewTransformStashedCloud(s, id, D);
    };
    st.viewTransformStashedPoints = [this](const glm::dmat4& D) {
        tolm::AppServices& s = services();
        tolm::viewTransformStashedPoints(s, D);
    };
    st.viewShiftStashedPoints = [this](uint64_t id, const glm::dvec3& by) {
        tolm::AppServices& s = services();
        tolm::viewShiftStashedPoints(s, id, by);
    };
    // Both arrays arrive as bare pointers, so their length is not checked here and the caller has
    // to keep them alive for the call.
    st.viewSetLiveWorkPlane = [this](const float* p, const float* n) {
        tolm::AppServices& s = services();
        tolm::viewSetLiveWorkPlane(s, p, n);
    };
    // This hook and the two after it are questions: they hand the view's answer back to the list
    // and take no argument, so they are not tied to a slot.
    st.viewPointsEdited = [this] {
        tolm::AppServices& s = services();
        return tolm::viewPointsEdited(s);
    };
    st.viewClassesChanged = [this] {
        tolm::AppServices& s = services();
        return tolm::viewClassesChanged(s);
    };
    st.viewCropRevision = [this] {
        tolm::AppServices& s = services();
        return tolm::viewCropRevision(s);
    };
    st.viewCropHistoryConsistent = [this](int slot) {
        tolm::AppServices& s = services();
        return tolm::viewCropHistoryConsistent(s, slot);
    };
    // Success or failure is the returned value, and the text goes to the caller's error string,
    // whose pointer is handed on unchecked.
    st.viewWriteCloudCrops = [this](int slot, std::string* error) {
        tolm::AppServices& s = services();
        return tolm::viewWriteCloudCrops(s, slot, error);
    };
    // Reads the detection state alone, so the list can ask about a running detection without
    // holding a pointer to it.
    st.detectionRunning = [this] { return tolm::detectionRunning(*detection); };
    st.isRegRunGroup = [this](int32_t group) { return tolm::regRunGroup(*regRun, group); };
    // The undo flag gives the direction, and the answer goes back to the list. The links hook
    // below takes the same group and flag but returns nothing.
    st.solveUndoneOrRedone = [this](int32_t group, bool undo) {
        tolm::AppServices& s = services();
        return tolm::solveUndoneOrRedone(*regRun, s, group, undo);
    };
    st.runLinksUndoneOrRedone = [this](int32_t group, bool undo) {
        tolm::AppServices& s = services();
        tolm::runLinksUndoneOrRedone(*regRun, s, group, undo);
    };
    // A plain pointer and not a callback, so it is read at once: cloudOpen must already exist, as
    // it does after the constructor's initialiser list. The App keeps the ownership.
    st.cloudOpen = cloudOpen.get();
    // The cloud is taken by value and moved on, which passes this share of the ownership along
    // without another reference count. landing is empty afterwards.
    st.cloudLands = [this](std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path) {
        tolm::AppServices& s = services();
        tolm::cloudLands(*cloudList, s, std::move(landing), path);
    };
    st.pushRecentFile = [this](const std::string& path) { pushRecentFile(path); };
    // The read hooks carry the path and the parsed line but no cloud id. regLineLanded carries the
    // path and the id, so the path is the key the steps have in common and must be spelt alike in
    // each.
    st.regLineRead = [this](const std::string& path, const tolm::CloudLineData& d) {
        tolm::regLineRead(*regRun, path, d);
    };
    st.guidedLineRead = [this](const std::string& path, const tolm::CloudLineData& d) {
        tolm::guidedLineRead(*guidedRun, path, d);
    };
    st.regLineLanded = [this](const std::string& path, uint64_t id) {
        tolm::AppServices& s = services();
        tolm::regLineLanded(*regRun, s, path, id);
    };
    // These three go through the App's named steps, which look up the state and services
    // themselves, so the lambda only forwards its arguments.
    st.layoutForRegistration = [this](int slot) { layoutForRegistration(slot); };
    st.queueScanGridRead = [this](int slot, int mode) { queueScanGridRead(slot, mode); };
    st.restoreCropsAfterRebuild = [this](int slot, bool keepCrops) { restoreCropsAfterRebuild(slot, keepCrops); };
    // The picked position is written through world, and the returned value goes back to the list
    // unchanged.
    st.pickCloudPointInView = [this](int slot, const tolm::ViewWindowFrame& f, glm::dvec3* world) {
        return tolm::pickCloudPointInView(services(), slot, f, world);
    };
    st.addPivot = [this](int slot, const glm::dvec3& world) { addPivot(slot, world); };
    st.slotPivotGizmo = [this](int slot) { return slotPivotGizmo(slot); };
    st.drawGuidedPairLine = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        tolm::drawGuidedPairLine(*guidedRun, s, f);
    };
}

// The pattern of the steps below: appOf casts the base to the App, which is valid because these
// bases are used as parts of an App. The tolm:: prefix picks the free function, since the bare
// name would find this member again. A const App still yields a mutable list, because unique_ptr
// does not pass constness on, so keeping the state unchanged is up to the function called.
bool tolm::CloudStoreNamedSteps::cloudJobsIdle() const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudJobsIdle(*self.cloudList, s);
}

bool tolm::CloudStoreNamedSteps::cloudLayerVisible(const CloudSlot& slot) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudLayerVisible(s, slot);
}

int tolm::CloudStoreNamedSteps::cloudSlotByPath(const std::string& path) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudSlotByPath(s, path);
}

// Takes the list state as well as the services, unlike the lookups above that manage with the
// services alone.
void tolm::CloudStoreNamedSteps::frameAllClouds() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::frameAllClouds(*self.cloudList, s);
}

void tolm::CloudStoreNamedSteps::reloadCloud(int index) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::reloadCloud(*self.cloudList, s, index);
}

void tolm::CloudStoreNamedSteps::setActiveCloud(int index) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::setActiveCloud(*self.cloudList, s, index);
}

// A step of the frame loop and a member of the App itself, so it asks for the services directly
// and needs no appOf.
void App::syncCloudDrawList() {
    tolm::AppServices& s = services();
    tolm::syncCloudDrawList(*cloudList, s);
}

void tolm::CloudStoreNamedSteps::unloadCloud(int index) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::unloadCloud(*self.cloudList, s, index);
}

// Works on the given slot and the list state without the services. mouse and delta decay to
// pointers, so the two elements of each are the caller's promise.
bool tolm::CloudStoreNamedSteps::applyCloudGesture(CloudSlot& slot, int mode, int axis, const float mouse[2],
                                                   const float delta[2]) {
    App& self = appOf(*this);
    return tolm::applyCloudGesture(*self.cloudList, slot, mode, axis, mouse, delta);
}

void tolm::CloudStoreNamedSteps::beginCloudGesture(CloudSlot& slot) {
    App& self = appOf(*this);
    tolm::beginCloudGesture(*self.cloudList, slot);
}

// The list state is enough here, and the layout is returned by value, so the caller may keep it.
tolm::PivotGizmoLayout tolm::CloudStoreNamedSteps::pivotGizmoLayout(const glm::dvec3& pivot) const {
    const App& self = appOf(*this);
    return tolm::pivotGizmoLayout(*self.cloudList, pivot);
}

void tolm::CloudStoreNamedSteps::retransformCloud(int slot, bool deferred) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::retransformCloud(*self.cloudList, s, slot, deferred);
}

// Needs neither the App nor its state. The prefix matters most here: the arguments match this
// member exactly, so a bare call would compile and recurse without end.
void tolm::CloudStoreNamedSteps::setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X) {
    tolm::setCloudPoseFromMatrix(slot, X);
}

// The 12 in the parameter is not enforced by the language. A shorter array would compile and be
// read past its end.
void tolm::CloudStoreNamedSteps::applyRegistrationDelta(int slot, const double delta[12]) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::applyRegistrationDelta(*self.cloudList, s, slot, delta);
}

// Can be const because the results go into the caller's three containers and not into the App.
void tolm::CloudStoreNamedSteps::computeBundles(std::unordered_map<uint64_t, int>& bundleOf,
                                                std::vector<std::vector<uint64_t>>& lists,
                                                std::vector<int>& numbers) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::computeBundles(s, bundleOf, lists, numbers);
}

// Takes a cloud id, whereas most steps around it take a slot index. Both are integers, so a
// mixed-up call would compile.
void tolm::CloudStoreNamedSteps::flagBundleOf(uint64_t id) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::flagBundleOf(s, id);
}

void tolm::CloudStoreNamedSteps::pushBundleFollowUndo() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::pushBundleFollowUndo(*self.cloudList, s);
}

// Differs from pushCloudTransformUndo below in that it also receives the list state. Both take the
// earlier matrix from the caller, who has to copy it before changing the slot.
void tolm::CloudStoreNamedSteps::pushCloudMoveUndo(int slot, const glm::dmat4& before, const char* label) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::pushCloudMoveUndo(*self.cloudList, s, slot, before, label);
}

void tolm::CloudStoreNamedSteps::pushCloudTransformUndo(int slot, const glm::dmat4& before,
                                                        const char* label) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::pushCloudTransformUndo(s, slot, before, label);
}

// Records a shift of three doubles instead of a matrix, and like the transform record it goes
// through the services alone.
void tolm::CloudStoreNamedSteps::pushOriginShiftUndo(int slot, const double shift[3], const char* label) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::pushOriginShiftUndo(s, slot, shift, label);
}

// previous and moved are pointers to the caller's containers and are handed on as they come, as is
// the returned count or code. carryLocked is passed last, after the label.
int tolm::CloudStoreNamedSteps::setCloudTransformWithBundle(
    int slot, uint64_t referenceId, const glm::dmat4& before,
    std::unordered_map<uint64_t, glm::dmat4>* previous, std::vector<uint64_t>* moved, const char* label,
    bool carryLocked) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::setCloudTransformWithBundle(*self.cloudList, s, slot, referenceId, before, previous, moved,
                                             label, carryLocked);
}

// One entry serves both directions: true undoes and false redoes. The registration hooks set above
// take a flag with the same meaning.
void tolm::CloudStoreNamedSteps::undoRedo(bool undo) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::undoRedo(*self.cloudList, s, undo);
}

bool tolm::CloudStoreNamedSteps::cloudColouredByNormal(int slot) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudColouredByNormal(s, slot);
}

bool tolm::CloudStoreNamedSteps::cloudHasColourBackup(int slot) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudHasColourBackup(s, slot);
}

// Changes the colours, so it is not const, unlike the two questions before it.
bool tolm::CloudStoreNamedSteps::colourByNormal(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::colourByNormal(s, slot);
}

// The set of ids is passed by pointer and not copied, so it has to outlive the call.
void tolm::CloudStoreNamedSteps::copyPointSettings(int source, bool all,
                                                   const std::unordered_set<uint64_t>* ids) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::copyPointSettings(*self.cloudList, s, source, all, ids);
}

// Although it reads like a question, it is not const and cannot be asked through a const App.
bool tolm::CloudStoreNamedSteps::isolationActive() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::isolationActive(*self.cloudList, s);
}

void tolm::CloudStoreNamedSteps::markCloudForUpload(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::markCloudForUpload(s, slot);
}

// Returns a 64-bit result that direct callers can use. The refilter hook set in installCallbacks
// also ends here, but drops that result.
uint64_t tolm::CloudStoreNamedSteps::reapplyPointFilters(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::reapplyPointFilters(s, slot);
}

void tolm::CloudStoreNamedSteps::restoreCloudColours(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::restoreCloudColours(s, slot);
}

void tolm::CloudStoreNamedSteps::restoreCloudsView() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::restoreCloudsView(*self.cloudList, s);
}

void tolm::CloudStoreNamedSteps::showOnlyCloud(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::showOnlyCloud(*self.cloudList, s, slot);
}

// The three doubles of delta are read through a pointer to const, so the caller's shift is left as
// it was.
bool tolm::CloudStoreNamedSteps::shiftFrameOrigin(const double delta[3], int keep) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::shiftFrameOrigin(*self.cloudList, s, delta, keep);
}

// The slot holds all that is needed, so no App is looked up. As its arguments match the free
// function's, the prefix is what prevents endless recursion.
bool tolm::CloudStoreNamedSteps::cloudStationWorld(const CloudSlot& slot, double out[3]) const {
    return tolm::cloudStationWorld(slot, out);
}

bool tolm::CloudStoreNamedSteps::cloudUnsavedEdits(int slot, std::string* text) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::cloudUnsavedEdits(*self.cloudList, s, slot, text);
}

uint64_t tolm::CloudStoreNamedSteps::projectStateHash() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::projectStateHash(*self.cloudList, s);
}

// Gets the list state without the services, and the slot is const, so anything it stores has to go
// elsewhere than into that slot.
bool tolm::CloudStoreNamedSteps::readSourceE57(const CloudSlot& slot) {
    App& self = appOf(*this);
    return tolm::readSourceE57(*self.cloudList, slot);
}

std::string tolm::CloudStoreNamedSteps::saveCloudCrops() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::saveCloudCrops(*self.cloudList, s);
}

// A row of input fields that edits v in place. It touches no App state, and here too the prefix
// keeps the call from coming back to this member.
bool tolm::CloudStoreNamedSteps::dragVec3Row(const char* label, const char* id, double v[3], float speed,
                                             double min, double max, const char* format) {
    return tolm::dragVec3Row(label, id, v, speed, min, max, format);
}

void tolm::CloudStoreNamedSteps::pivotGlobalInputs(int slot, const char* id, const double local[3]) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::pivotGlobalInputs(*self.cloudList, s, slot, id, local);
}

// Opening: the picked files routed, the loader started on the pending path, the command line's
// files (the project's pump opens them once its default project is in).
void tolm::CloudStoreNamedSteps::openPaths(bool fromCommandLine) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::openPaths(*self.cloudList, s, fromCommandLine);
}

// The one step here that passes cloudOpen in place of cloudList: the pending path belongs to the
// opening state.
void tolm::CloudStoreNamedSteps::loadPendingPath() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::loadPendingPath(*self.cloudOpen, s);
}

// The landing.
void tolm::CloudStoreNamedSteps::cloudLands(std::shared_ptr<tolm::LoadedOctree> landing,
                                            const std::string& path) {
    // Reaches the same function as the cloudLands hook, with the same list state, so a direct call
    // and a call from the list land a cloud alike.
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::cloudLands(*self.cloudList, s, std::move(landing), path);
}

// The free function has another name, so a search for parseCloudLine will not find it. It fills
// the caller's slot and writes the visibility through the separate pointer.
bool tolm::CloudStoreNamedSteps::parseCloudLine(const std::string& line, CloudSlot& slot, bool* visible) {
    App& self = appOf(*this);
    return tolm::readCloudLineIntoSlot(*self.cloudList, line, slot, visible);
}

// Works on the slot alone, and the prefix again separates the free function from this member of
// the same signature.
void tolm::CloudStoreNamedSteps::loadCloudNames(CloudSlot& slot) {
    tolm::loadCloudNames(slot);
}

// Returns the suggestion by value from a const member, so applying it is left to the caller.
glm::dvec3 tolm::CloudStoreNamedSteps::suggestGlobalShift(int slot) const {
    const App& self = appOf(*this);
    return tolm::suggestGlobalShift(*self.cloudList, slot);
}
