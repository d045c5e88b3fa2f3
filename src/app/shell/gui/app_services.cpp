// The App's shared services as the roles' interface code receives them: references to the
// App's own members and commands on it, made once (every member it refers to lives as long as
// the App and is never replaced).
#include "analysis/detect/gui/detection.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/open_routing.h"
#include "drawing/gui/view_drawing_tools.h"
#include "edit/gui/point_edits.h"
#include "edit/gui/point_edit_state.h"
#include "exchange/gui/live_cad_state.h"
#include "panels/gui/merge_card.h"
#include "panels/gui/panel_layout_state.h"
#include "panels/gui/save_area.h"
#include "panels/gui/vr_copies_state.h"
#include "project/gui/project_state.h"
#include "project/gui/project_steps.h"
#include "registration/adjust/gui/refine.h"
#include "registration/workflow/gui/alignment.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"

#include "render/gui/spectator_view.h"
#include "panels/gui/colour_scale_manager.h"
#include "panels/gui/panel_cards.h"
#include "project/gui/project_dialogs.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"
#include "shell/view_picking.h"

// Builds the AppServices through which the roles' code reaches the App, and hands it out.
// makeServices ties state of the App and of its role states to named entries and wraps commands in
// lambdas, most of which capture the App. Both services() overloads return the object behind
// servicesKept; the const one casts const away and calls the other, so even a const App gives a
// changeable AppServices. Lambdas that need the services ask for them when they run, so
// servicesKept has to be filled before any such command is called. viewMatrices stands apart and
// needs no App.
tolm::AppServices& App::services() const {
    return const_cast<App&>(*this).services();
}

// servicesKept is dereferenced without a test, so it has to be set before the first call. Nothing
// is built here: callers get the same object each time, which makes it cheap to ask again in every
// step rather than keep a reference.
tolm::AppServices& App::services() { return *servicesKept; }

// cloudList, viewWindows, liveCadState, vrCopies, cloudOpen, projectState, guidedRun, guided and
// regRun are dereferenced while the object is being built, so they must exist before this is
// called. projectDialogs, saveArea, pairwise, refine, detection, geoFeatures, scaleManager and
// pointEdits are touched just inside lambda bodies and have to exist by the time their command
// runs. A new entry that binds a member of one of these moves it into the first group.
tolm::AppServices App::makeServices() {
    // Designated initialisers must stand in the order in which AppServices declares its members,
    // so a new entry goes at the matching place or the code does not compile. The lambdas capture
    // this, the address of the App: an App that was moved or copied would have commands still
    // acting on the old one. normalsOutcome spells out its return type because a lambda without
    // one would return a copy of the string instead of a reference to it.
    return tolm::AppServices{
        .shared = shared,
        .view = view,
        .cloud = cloud,
        .cloudPath = cloudPath,
        .clouds = cloudList->clouds,
        .activeCloud = cloudList->activeCloud,
        .selectedCloud = cloudList->selectedCloud,
        .viewCloudStyle = viewWindows->viewCloudStyle,
        .selectedCloudIds = selectedCloudIds,
        .loader = loader,
        .progressRows = overlayRows,
        .projectName = projectName,
        .projectPath = projectPath,
        .projectDetails = projectDetails,
        .liveCad = liveCadState->liveCad,
        .vrCopies = *vrCopies,
        .scalesChanged = scalesChanged,
        .analysis = analysis,
        .vrRunning = vrRunning,
        .hasCurrentCloud = [this] { return tolm::hasCurrentCloud(services()); },
        .activeCloudId = [this] { return activeCloudId(); },
        .cloudSlotById = [this](uint64_t id) { return cloudSlotById(id); },
        .cloudLayerVisible = [this](const tolm::CloudSlot& s) { return cloudLayerVisible(s); },
        .markCloudForUpload = [this](int slot) { markCloudForUpload(slot); },
        .reapplyPointFilters = [this](int slot) { return reapplyPointFilters(slot); },
        .cloudJobsIdle = [this] { return cloudJobsIdle(); },
        .canEditActiveCloud = [this] { return canEditActiveCloud(); },
        .cloudHasColourBackup = [this](int slot) { return cloudHasColourBackup(slot); },
        .restoreCloudColours = [this](int slot) { restoreCloudColours(slot); },
        .colourByNormal = [this](int slot) { return colourByNormal(slot); },
        .openCloudOnLayer =
            [this](const std::string& path, const std::string& layer) {
                // The layer is recorded before the path is queued, so a path from here never
                // stands in the queue without its layer. The path is the key: a second call for
                // the same path replaces the layer.
                cloudList->pendingLayers[path] = layer;
                // Appends, where openCloudsInTurn assigns the whole queue. With two paths waiting,
                // this makes three, while openCloudsInTurn with one path leaves just that one and
                // an empty list clears the queue. Duplicates are not filtered: asking for the same
                // path on layer A and then on B queues it twice, with B as the recorded layer.
                openQueue.push_back(path);
            },
        .openCloudsInTurn = [this](const std::vector<std::string>& paths) { openQueue = paths; },
        .openQueue = openQueue,
        .pendingOpenPath = cloudOpen->pendingOpenPath,
        .loadPendingPath = [this] { loadPendingPath(); },
        .openJobActive = openJobActive,
        .folderAsk = folderAsk,
        .shiftAskCloud = cloudOpen->shiftAskCloud,
        .shiftAskShow = cloudOpen->shiftAskShow,
        .shiftAskPopup = cloudOpen->shiftAskPopup,
        .shiftAskValue = cloudOpen->shiftAskValue,
        .shiftAskBatch = cloudOpen->shiftAskBatch,
        .openFailure = cloudOpen->openFailure,
        .openFailureTime = cloudOpen->openFailureTime,
        .fileMessage = fileMessage,
        .exitQuestionUp = projectState->exitQuestionUp,
        .frameDrawingPending = viewWindows->frameDrawingPending,
        .projectMessage = projectState->projectMessage,
        .setProjectMessage = [this](const std::string& text) { tolm::setProjectMessage(*projectState, text); },
        .reloadPath = reloadPath,
        .hasUnsavedEdits = [this] { return hasUnsavedEdits(); },
        .unsavedEditsText = [this] { return unsavedEditsText(); },
        .viewCloudHasEdits =
            [this](uint64_t id) {
                // The services are fetched when the command runs. They cannot be captured instead,
                // because the object is still being built when this lambda is made. The same
                // pattern returns in the commands below.
                tolm::AppServices& s = services();
                return tolm::viewCloudHasEdits(s, id);
            },
        .reloadCloud = [this](int slot) { reloadCloud(slot); },
        .unloadCloud = [this](int slot) { unloadCloud(slot); },
        .suggestGlobalShift = [this](int slot) { return suggestGlobalShift(slot); },
        .saveLasRunning = [] { return tolm::saveLasRunning(); },
        .pendingLayers = cloudList->pendingLayers,
        .canOpenPendingPath = [this] { return canOpenPendingPath(); },
        .startOpenCloud = [this] { startOpenCloud(); },
        .currentViewModel = [this] { return tolm::currentViewModel(services()); },
        .cloudShownInView =
            [this](int slot) {
                tolm::AppServices& s = services();
                // The answer is worked out from the services as they are at the time of the call,
                // so a caller that keeps it over a change of the view or the cloud list has to ask
                // again.
                return tolm::cloudShownInView(s, slot);
            },
        .undoRedo = [this](bool undo) { undoRedo(undo); },
        .runDrawingLineOp =
            [this](int op) {
                tolm::AppServices& s = services();
                // op is a plain int handed on unchecked, and no result comes back, so the caller
                // learns nothing here about an op that was not carried out.
                tolm::runDrawingLineOp(s, op);
            },
        .cloudToolActive = cloudList->cloudToolActive,
        .viewPointToolArmed = [this] { return tolm::viewPointToolArmed(services()); },
        .pointSelectionMode = [this](int target) { return tolm::pointSelectionMode(services(), target); },
        .workPlaneActive = [this] { return tolm::workPlaneActive(services()); },
        .detailPercent = cloudOpen->detailPercent,
        .budgetMillions = cloudOpen->budgetMillions,
        .memoryGuard = cloudOpen->memoryGuard,
        .cloudListLocked = cloudListLocked,
        .openJoin = cloudOpen->openJoin,
        .recentProjects = recentProjects,
        .recentProjectsPath = recentProjectsPath,
        .openPaths = [this] { openPaths(); },
        .projectJobRunning = [this] { return projectJobRunning(); },
        .rememberOpenFolder = [this] { rememberOpenFolder(); },
        .isDetectionCloud = [this](int slot) { return isDetectionCloud(slot); },
        .movRestoreToScans = [this] { movRestoreToScans(); },
        .previewTransforms = cloudList->previewTransforms,
        .pointSettingsMessage = cloudList->pointSettingsMessage,
        .requestUnloadCloud =
            [this](int slot) {
                tolm::AppServices& s = services();
                // This goes through projectDialogs, while the unloadCloud command further up calls
                // the App's member directly. Pick between the two with care: a request returns
                // nothing, so do not take the cloud as gone once this returns.
                tolm::requestUnloadCloud(*projectDialogs, s, slot);
            },
        .requestCloudShift =
            [this](int slot) {
                tolm::AppServices& s = services();
                // Uses the same projectDialogs state as requestUnloadCloud and readPendingDxf, so
                // the three can affect one another through it.
                tolm::requestCloudShift(*projectDialogs, s, slot);
            },
        .copyPointSettings = [this](int source, bool all,
                                    const std::unordered_set<uint64_t>* ids) { copyPointSettings(source, all, ids); },
        .openSaveCloudDialog = [this](int slot) {
            tolm::AppServices& sv = services();
            // saveArea is also where setSaveAreaMessage writes its text, so the dialog opened here
            // and a message set by another role meet in one state.
            tolm::openSaveCloudDialog(*saveArea, sv, slot);
        },
        .guidedStartOrAsk =
            [this](uint64_t idA, uint64_t idB) {
                tolm::AppServices& s = services();
                // The two ids have the same type and keep their order on the way: a call with 7
                // and 12 arrives as idA 7 and idB 12, and a swapped call would compile unnoticed.
                // Nothing is returned; guidedActive is the command that reads the active flag.
                tolm::guidedStartOrAsk(*guidedRun, s, idA, idB);
            },
        .queueAlignments = [this](const std::vector<uint64_t>& moving, uint64_t reference,
                                  bool coarse) { tolm::queueAlignments(*pairwise, moving, reference, coarse); },
        .openRefineBundle = [this](uint64_t id) { tolm::openRefineBundle(*refine, id); },
        .movStart = [this](const std::vector<uint64_t>& ids, int kind) { movStart(ids, kind); },
        .pairConfidence = [this](uint64_t a, uint64_t b, double overlap, double rmse,
                                 double* out) { return pairConfidence(a, b, overlap, rmse, out); },
        .batchRunActive = [this] { return tolm::batchRunActive(*regRun); },
        .globalSearchStaged = [this] { return tolm::globalSearchStaged(*regRun); },
        .guidedActive = [this] { return guided->active; },
        .guidedAligning =
            [this] {
                tolm::AppServices& s = services();
                // Not the same question as guidedActive, which just reads guided->active: this one
                // is worked out from guidedRun and the services, so one answer must not be used in
                // place of the other.
                return tolm::guidedAligning(*guidedRun, s);
            },
        .alignmentBusy = [this] { return tolm::alignmentBusy(*pairwise); },
        .refineRunning = [this] { return tolm::refineRunning(*refine); },
        .mergeRunning = [] { return tolm::mergeRunning(); },
        .detectionRunning = [this] { return tolm::detectionRunning(*detection); },
        .drawDetectionRow = [this] { tolm::drawDetectionRow(*detection); },
        .startFirstPerson =
            [this] {
                tolm::AppServices& s = services();
                // viewWindows is also the holder of viewCloudStyle and frameDrawingPending, which
                // entries above bind directly, so this command and code that uses those entries
                // share state.
                tolm::startFirstPerson(*viewWindows, s);
            },
        .viewGizmoAxis = [this](int k) { return tolm::viewGizmoAxis(services(), k); },
        .window = window,
        .computeCloudNormals = [this](int slot) { return computeCloudNormals(slot); },
        .normalsButtonLabel =
            [this](int slot, const char* id) {
                tolm::AppServices& s = services();
                // No return type is written, so the label comes back by value, unlike
                // normalsOutcome below. id is passed on as a bare pointer and has to stay valid
                // for the call.
                return tolm::normalsButtonLabel(s, slot, id);
            },
        .normalsRunning = [this] { return tolm::normalsRunning(*geoFeatures); },
        .normalsOutcome = [this]() -> const std::string& { return tolm::normalsOutcome(*geoFeatures); },
        .cloudColouredByNormal = [this](int slot) { return cloudColouredByNormal(slot); },
        .guidedHideFlat = guidedRun->guidedHideFlat,
        .guidedHideHorizontal = [this] { return guidedHideHorizontal(); },
        .knifeLog = knifeLog,
        .showGuiColours = showGuiColours,
        .cadIncludeDimensions = liveCadState->cadIncludeDimensions,
        .cadTextHeight = liveCadState->cadTextHeight,
        .cadAutoSync = liveCadState->cadAutoSync,
        .liveSync = liveCadState->liveSync,
        .readPendingDxf =
            [this](const std::string& path, std::string* error) {
                tolm::AppServices& s = services();
                // Both the callee's result and the error pointer go straight through: the string
                // behind error is the caller's, and whether a null is accepted there is up to
                // tolm::readPendingDxf.
                return tolm::readPendingDxf(*projectDialogs, s, path, error);
            },
        .selectPivot = [this](int slot, int pivot) { selectPivot(slot, pivot); },
        .frameTargetPending = projectState->frameTargetPending,
        .frameTarget = projectState->frameTarget,
        .frameTargetOffset = projectState->frameTargetOffset,
        .frameTargetPath = projectState->frameTargetPath,
        .queueHadItems = loop.queueHadItems,
        .createFaceFromSelectedLines =
            [this] {
                tolm::AppServices& s = services();
                // The command takes no line ids, so the selection has to be in place in the shared
                // state before it is called.
                tolm::createFaceFromSelectedLines(s);
            },
        .openScaleManager = [this](int target, int pick) { tolm::openScaleManager(*scaleManager, target, pick); },
        .recolourMeasureClouds = [this] { recolourMeasureClouds(); },
        // registration
        .activeLayerHidden = cloudList->activeLayerHidden,
        .farOriginNotice = cloudList->farOriginNotice,
        .bundleLinks = bundleLinks,
        .regPreSolvePoses = regRun->regPreSolvePoses,
        .cloudSlotByPath = [this](const std::string& path) { return cloudSlotByPath(path); },
        .cloudToWorld = [this](int slot, const glm::dvec3& local) { return cloudToWorld(slot, local); },
        .retransformCloud = [this](int slot, bool deferred) { retransformCloud(slot, deferred); },
        .setCloudPoseFromMatrix = [this](tolm::CloudSlot& slot,
                                         const glm::dmat4& X) { setCloudPoseFromMatrix(slot, X); },
        .pushCloudTransformUndo = [this](int slot, const glm::dmat4& before,
                                         const char* label) { pushCloudTransformUndo(slot, before, label); },
        .bakeBehind = [this](bool open) { tolm::AppServices& s = services(); tolm::openBakesBehind(*cloudList, s, open); },
        .bakesBehindOwed = [this] { tolm::AppServices& s = services(); return tolm::landBakesBehind(*cloudList, s); },
        .settleBakesBehind = [this] { tolm::AppServices& s = services(); tolm::settleBakesBehind(*cloudList, s); },
        .viewSetOrbitTarget = [this](const glm::dvec3& world) { tolm::viewSetOrbitTarget(services(), world); },
        .firstCloudOrigin = [this](glm::dvec3* origin) { return firstCloudOrigin(origin); },
        .cloudStationWorld = [this](const tolm::CloudSlot& slot,
                                    double out[3]) { return cloudStationWorld(slot, out); },
        .clearResidualColouring = [this] { clearResidualColouring(); },
        .applyRegistrationDelta = [this](int slot, const double* delta) { applyRegistrationDelta(slot, delta); },
        .setCloudTransformWithBundle =
            [this](int slot, uint64_t referenceId, const glm::dmat4& before,
                   std::unordered_map<uint64_t, glm::dmat4>* previous, std::vector<uint64_t>* moved, const char* label,
                   bool carryLocked) {
                // previous and moved are the caller's containers, passed as pointers that the
                // member can write through, so they must live through the call. label and
                // carryLocked stand last, and the member's result is handed back unchanged.
                return setCloudTransformWithBundle(slot, referenceId, before, previous, moved, label, carryLocked);
            },
        .computeBundles = [this](std::unordered_map<uint64_t, int>& bundleOf, std::vector<std::vector<uint64_t>>& lists,
                                 std::vector<int>& numbers) { computeBundles(bundleOf, lists, numbers); },
        .readSourceE57 = [this](const tolm::CloudSlot& slot) { return readSourceE57(slot); },
        .openGeometricFeatures = [this] { panels.geometricFeatures = true; },
        .cloudNameById = [this](uint64_t id) { return cloudNameById(id); },
        .flagBundleOf = [this](uint64_t id) { flagBundleOf(id); },
        .pairFailsFreeSpace = [this](uint64_t a, uint64_t b, double freeAB,
                                     double freeBA) { return pairFailsFreeSpace(a, b, freeAB, freeBA); },
        .userSceneKinds = cloudList->userSceneKinds,
        .detectedSceneKinds = cloudList->detectedSceneKinds,
        .cloudSceneKind = [this](uint64_t id) { return cloudSceneKind(id); },
        .setActiveCloud = [this](int slot) { setActiveCloud(slot); },
        .cloudFileOriginWorld = [](const tolm::CloudSlot& slot) { return tolm::cloudFileOriginWorld(slot); },
        .tightGates = cloudList->tightGates,
        .isLoading = [this] { return isLoading(); },
        .syncCloudDrawList = [this] { syncCloudDrawList(); },
        .viewFrameBox = [this](const glm::vec3& lo, const glm::vec3& hi) { tolm::viewFrameBox(services(), lo, hi); },
        .cleanHash = cleanHash,
        .requestProjectOpen =
            [this](const std::string& project, tolm::ProjectOpenAction action) {
                // projectState is all this needs, so the services are not fetched. Entries such as
                // projectMessage, exitQuestionUp and frameTarget are bound to members of the same
                // state.
                tolm::requestProjectOpen(*projectState, project, action);
            },
        .defaultProjectPath = defaultProjectPath,
        .autosavePath = autosavePath,
        .pendingProjectLines = cloudList->pendingProjectLines,
        .projectStylePaths = cloudList->projectStylePaths,
        .guided = *guided,
        .cloudUnsavedEdits = [this](int slot, std::string* text) { return cloudUnsavedEdits(slot, text); },
        .projectStateHash = [this] { return projectStateHash(); },
        .formatPanelFlags = [this] { return formatPanelFlags(); },
        .pushRecentFile = [this](const std::string& path) { pushRecentFile(path); },
        .pushRecentProject = [this](const std::string& path) { pushRecentProject(path); },
        .parseCloudLine = [this](const std::string& line, tolm::CloudSlot& slot,
                                 bool* visible) { return parseCloudLine(line, slot, visible); },
        .regLineWrite =
            [this](const tolm::CloudSlot& s, tolm::CloudLineData& d) {
                // The services are called sv here because s is already the cloud slot; reusing the
                // name would hide the parameter and pass the wrong object on.
                tolm::AppServices& sv = services();
                // The slot is const and d is not, so the results go into d, the caller's line
                // data, and no value is returned.
                tolm::regLineWrite(*regRun, sv, s, d);
            },
        .guidedLineTailOf = [this](uint64_t id) { return tolm::guidedLineTailOf(*guidedRun, id); },
        .guidedLinesOfOpenCloudsDropped =
            [this] {
                tolm::AppServices& sv = services();
                // No ids are passed: guidedRun and the services are all the callee has to go by.
                // guidedLineTailOf above asks about one id and needs guidedRun alone.
                tolm::guidedLinesOfOpenCloudsDropped(*guidedRun, sv);
            },
        .keepCropsBesideRebuild = [this](const std::string& path) { pointEdits->rebuiltCloudPaths.insert(path); },
        .doSaveCloudLasTo = [this](const std::string& path) { doSaveCloudLasTo(path); },
        .setSaveAreaMessage = [this](const std::string& text) { saveArea->message = text; },
        .landSavedCloud = [this](const std::string& path, tolm::SaveAreaLanding& l) {
            tolm::AppServices& sv = services();
            // projectState also receives cloudBatchSaveFailed, so a save that landed and one that
            // failed are both reported to the same state. l is the caller's landing record, passed
            // by a reference the callee can write through.
            tolm::landSavedCloud(*projectState, sv, path, l);
        },
        .askCloudSaveFolder = [this](const std::string& path) { tolm::askSaveFolder(*projectState, path, true); },
        .cloudBatchSaveFailed = [this](const std::string& why) { tolm::cloudBatchSaveFailed(*projectState, why); },
        .openPointCloudEdit = [this] { panels.pointCloudEdit = true; },
        .spectatorPanelShown = panels.spectator3d,
        .openPanelShown = panels.open,
        .statusOverlayShown = panels.statusOverlay,
        .showOnlyCloud = [this](int slot) { showOnlyCloud(slot); },
        .restoreCloudsView = [this] { restoreCloudsView(); },
        .isolationActive = [this] { return isolationActive(); },
        .autoRoomPlan = [this] { autoRoomPlan(); },
    };
}

namespace tolm {

// Gives code that needs just the matrices and the size a small value to work with, so that it need
// not hold the whole SpectatorView. The fields are filled at the moment of the call: a result kept
// while the view changes still has the old numbers, so make a new one after such a change.
ViewMatrices viewMatrices(const SpectatorView& view) {
    ViewMatrices vm;
    // model and viewProj are taken as the view last left them; nothing is recomputed here, so the
    // view has to be up to date before the call.
    vm.model = view.model;
    vm.viewProj = view.viewProj;
    // The size comes from view.live, not from the view itself. A live size of 1280 by 720 arrives
    // as width 1280 and height 720, and a size of 0 goes through unchanged, so code that divides
    // by it has to test first.
    vm.width = view.live.width;
    vm.height = view.live.height;
    return vm;
}

}  // namespace tolm
