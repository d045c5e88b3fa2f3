// What a role's interface code may use of the App besides its own state, handed to it
// explicitly: the state shared with the VR thread (the drawing, the surfaces, the settings, the
// status line and the undo requests), the 3D view, the current cloud, the cloud list and its
// commands, the progress rows of the job pump, the project's name and details, the live CAD
// link, the panels' copies of the shared settings, and the few commands of one role another
// offers. A role's gui/ file includes this and its own state header, never app.h, so it cannot
// reach another role's state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class SpectatorView;
class Loader;
struct GLFWwindow;

namespace tolm {

class VrShared;
struct CloudStyle;
struct LoadedOctree;
struct CloudSlot;
struct ProgressRow;
struct ProjectDetails;
struct ProjectMeta;
struct ViewMatrices;
class LiveCadLink;
struct VrDisplayCopies;
struct AnalysisSettings;
struct FolderAsk;
struct CloudLink;
struct LiveAutoSync;
enum class ProjectOpenAction;
struct GuidedState;
struct CloudLineData;
struct SaveAreaLanding;

struct AppServices {
    VrShared& shared;
    SpectatorView& view;
    // The current cloud (the one the view frames) and the path it was opened from.
    std::shared_ptr<LoadedOctree>& cloud;
    std::string& cloudPath;
    // The cloud list: the open clouds, the active one (the view's) and the one clicked last
    // (-1 none), and the loader that lands them one at a time.
    std::vector<CloudSlot>& clouds;
    int& activeCloud;
    int& selectedCloud;
    // The active cloud's style as the view draws it (the list's row takes it back when another
    // cloud becomes active).
    CloudStyle& viewCloudStyle;
    // The clouds ticked together in the list (ids): a command on one of them acts on them all.
    std::unordered_set<uint64_t>& selectedCloudIds;
    ::Loader& loader;
    // The running jobs' progress rows, filled by the job pump each frame.
    std::vector<ProgressRow>& progressRows;
    // The project: its name and file (empty until saved) and the details the user typed.
    std::string& projectName;
    std::string& projectPath;
    ProjectDetails& projectDetails;
    std::unique_ptr<LiveCadLink>& liveCad;
    // The settings: the panels' working copies of what the VR session shares; the colour scales
    // changed (the scales file is written again).
    VrDisplayCopies& vrCopies;
    bool& scalesChanged;
    // The panels' copies of the analysis settings (normals, measures, matching surfaces).
    AnalysisSettings& analysis;
    // A VR session runs (real or virtual).
    const bool& vrRunning;
    // The cloud list's own tests: a cloud is open and is the one the view shows; the active
    // cloud's id (0 none).
    std::function<bool()> hasCurrentCloud;
    std::function<uint64_t()> activeCloudId;
    // The cloud list's commands: the slot of a cloud id (-1 none); a cloud's layer shows; a
    // slot's points sent to the view again; its display filters applied again (the points they
    // hide); no cloud job runs (load, VR, save, detection); the active cloud may be edited (it
    // shows); the slot's colours are a paint over a backup, given back, or coloured by normal.
    std::function<int(uint64_t)> cloudSlotById;
    std::function<bool(const CloudSlot&)> cloudLayerVisible;
    std::function<void(int)> markCloudForUpload;
    std::function<uint64_t(int)> reapplyPointFilters;
    std::function<bool()> cloudJobsIdle;
    std::function<bool()> canEditActiveCloud;
    std::function<bool(int)> cloudHasColourBackup;
    std::function<void(int)> restoreCloudColours;
    std::function<bool(int)> colourByNormal;
    // A cloud file (path) opened after those queued, landing on the named layer; files opened
    // one after another in place of the queue.
    std::function<void(const std::string&, const std::string&)> openCloudOnLayer;
    std::function<void(const std::vector<std::string>&)> openCloudsInTurn;
    // cloudstore: the cloud list's side of opening, shared with the App's frame and the project:
    // the load queue, the path the next open takes (and its load started), the open job runs,
    // the folder's row layout, the one-cloud Global shift question (the cloud's slot, shown, its
    // pop-up to open, the shift; a batch's question up), the last failed open and when (Dear
    // ImGui time), the last file message, and the exit question is up (the dialogs stand back).
    std::vector<std::string>& openQueue;
    std::string& pendingOpenPath;
    std::function<void()> loadPendingPath;
    bool& openJobActive;
    FolderAsk& folderAsk;
    int& shiftAskCloud;
    bool& shiftAskShow;
    bool& shiftAskPopup;
    double (&shiftAskValue)[3];
    bool& shiftAskBatch;
    std::string& openFailure;
    double& openFailureTime;
    std::string& fileMessage;
    const bool& exitQuestionUp;
    // project: the drawing to be framed again (an import with no cloud open), the last project
    // message and its setter, the cloud a reload in place waits on; the project's unsaved edits
    // and their list, a cloud's edits (id), and the cloud list's reload, unload, suggested global
    // shift and a Save LAS that runs.
    bool& frameDrawingPending;
    const std::string& projectMessage;
    std::function<void(const std::string&)> setProjectMessage;
    std::string& reloadPath;
    std::function<bool()> hasUnsavedEdits;
    std::function<std::string()> unsavedEditsText;
    std::function<bool(uint64_t)> viewCloudHasEdits;
    std::function<void(int)> reloadCloud;
    std::function<void(int)> unloadCloud;
    std::function<glm::dvec3(int)> suggestGlobalShift;
    std::function<bool()> saveLasRunning;
    // panels: the layer a cloud opened by path lands on; the pending path may open now (no load,
    // no VR), and it opens; the view's model matrix as the View 3D and Work plane panels read it,
    // a slot's cloud shows in the view (open, shown, on a shown layer), Ctrl+Z / Ctrl+Y, and one
    // line operation of the drawing on the shared selection.
    std::map<std::string, std::string>& pendingLayers;
    std::function<bool()> canOpenPendingPath;
    std::function<void()> startOpenCloud;
    std::function<glm::mat4()> currentViewModel;
    std::function<bool(int)> cloudShownInView;
    std::function<void(bool)> undoRedo;
    std::function<void(int)> runDrawingLineOp;
    // drawing: the cloud tools hold the mouse (pick, gesture, gizmo), a point tool is armed, the
    // point selection's mode for a target, and the work plane is the active plane.
    bool& cloudToolActive;
    std::function<bool()> viewPointToolArmed;
    std::function<int(int)> pointSelectionMode;
    std::function<bool()> workPlaneActive;
    // cloudstore, the Open panel: the three load settings every cloud load uses, the cloud list is
    // locked (a load, the open job, a project job or VR), Load joins a project, the recent projects
    // and their file; the picked files opened, a project job runs, the open folder remembered.
    int& detailPercent;
    int& budgetMillions;
    int& memoryGuard;
    const bool& cloudListLocked;
    bool& openJoin;
    std::vector<std::string>& recentProjects;
    const std::string& recentProjectsPath;
    std::function<void()> openPaths;
    std::function<bool()> projectJobRunning;
    std::function<void()> rememberOpenFolder;
    // panels, the point cards: a slot holds a cloud a detection made; Restore to their scans.
    std::function<bool(int)> isDetectionCloud;
    std::function<void()> movRestoreToScans;
    // cloudstore, the cloud list: the preview transforms of clouds a gesture moves (the points
    // stay where they were until it ends), and the View 3D panel's point-settings line.
    std::unordered_map<const LoadedOctree*, glm::dmat4>& previewTransforms;
    std::string& pointSettingsMessage;
    // panels, the Layers rows, the View 3D and Debug options panels: the commands of other roles
    // their rows and menus offer (a cloud's unload and Global shift questions, its point settings
    // copied, its save dialog; Guided started on a pair; the context alignments; Refine bundle
    // opened; Find moving objects started; a pair's link confidence; a cloud made active is
    // registration's service below), what keeps a
    // row's command off (a registration batch or the global search runs, Guided runs or aligns,
    // an alignment, a refine, a merge or a detection runs), the detection's row; the View 3D
    // panel's first person, its axes and the window it holds the cursor of, the normals' job and
    // the colour by normal, the Guided run's one horizontal filter; the Debug options' knife log
    // and the GUI colours window.
    std::function<void(int)> requestUnloadCloud;
    std::function<void(int)> requestCloudShift;
    std::function<void(int, bool, const std::unordered_set<uint64_t>*)> copyPointSettings;
    std::function<void(int)> openSaveCloudDialog;
    std::function<void(uint64_t, uint64_t)> guidedStartOrAsk;
    std::function<void(const std::vector<uint64_t>&, uint64_t, bool)> queueAlignments;
    std::function<void(uint64_t)> openRefineBundle;
    std::function<void(const std::vector<uint64_t>&, int)> movStart;
    std::function<bool(uint64_t, uint64_t, double, double, double*)> pairConfidence;
    std::function<bool()> batchRunActive;
    std::function<bool()> globalSearchStaged;
    std::function<bool()> guidedActive;
    std::function<bool()> guidedAligning;
    std::function<bool()> alignmentBusy;
    std::function<bool()> refineRunning;
    std::function<bool()> mergeRunning;
    std::function<bool()> detectionRunning;
    std::function<void()> drawDetectionRow;
    std::function<void()> startFirstPerson;
    std::function<glm::vec3(int)> viewGizmoAxis;
    GLFWwindow* const& window;
    std::function<bool(int)> computeCloudNormals;
    std::function<std::string(int, const char*)> normalsButtonLabel;
    std::function<bool()> normalsRunning;
    std::function<const std::string&()> normalsOutcome;
    std::function<bool(int)> cloudColouredByNormal;
    bool& guidedHideFlat;
    std::function<std::string()> guidedHideHorizontal;
    std::string& knifeLog;
    bool& showGuiColours;
    // panels, Guides and dimensions: the DXF export's and the live CAD sync's settings, the sync's
    // timing, and a DXF file read for import.
    bool& cadIncludeDimensions;
    float& cadTextHeight;
    bool& cadAutoSync;
    LiveAutoSync& liveSync;
    std::function<bool(const std::string&, std::string*)> readPendingDxf;
    // cloudstore, the Transform card: a slot's pivot made active (-1 its centre).
    std::function<void(int, int)> selectPivot;
    // cloudstore, the loader's hand-over: the frame target a project asked for (pending, the
    // point, its offset, the cloud it stands on), and the load queue had items this run of it.
    bool& frameTargetPending;
    double (&frameTarget)[3];
    float (&frameTargetOffset)[3];
    std::string& frameTargetPath;
    bool& queueHadItems;
    // Commands of another role a panel offers too: Create Face of the drawing; the Colour scales
    // window opened on a target (0 intensity, 1..3 the measures) and a custom scale.
    std::function<void()> createFaceFromSelectedLines;
    std::function<void(int, int)> openScaleManager;
    // The clouds painted by a measure painted again (the analysis' colour scales changed).
    std::function<void()> recolourMeasureClouds;

    // registration
    // The active cloud's layer is hidden; the far-origin notice of the last move (the view's
    // banner); the bundle links between clouds; the poses the last solve started from (a later
    // command that moves those clouds forgets them).
    bool& activeLayerHidden;
    std::string& farOriginNotice;
    std::vector<CloudLink>& bundleLinks;
    std::unordered_map<uint64_t, glm::dmat4>& regPreSolvePoses;
    // The cloud list's commands registration uses: a slot by its file (-1 none); a point of a
    // slot in world coordinates; a slot's transform applied (deferred: in the next frame); its
    // pose taken from a matrix; a move put on the undo stack; the view's orbit centre; the first
    // cloud's origin (false when none is open); a cloud's scanner in world coordinates.
    std::function<int(const std::string&)> cloudSlotByPath;
    std::function<glm::dvec3(int, const glm::dvec3&)> cloudToWorld;
    std::function<void(int, bool)> retransformCloud;
    std::function<void(CloudSlot&, const glm::dmat4&)> setCloudPoseFromMatrix;
    std::function<void(int, const glm::dmat4&, const char*)> pushCloudTransformUndo;
    // Bakes of poses behind the window (cloud_list.h's openBakesBehind), opened around a solve's
    // or a refine's landing; owed lands the ready ones and is true while any are still made.
    std::function<void(bool)> bakeBehind;
    std::function<bool()> bakesBehindOwed;
    std::function<void()> settleBakesBehind;
    std::function<void(const glm::dvec3&)> viewSetOrbitTarget;
    std::function<bool(glm::dvec3*)> firstCloudOrigin;
    std::function<bool(const CloudSlot&, double[3])> cloudStationWorld;
    // The workflow's residual colours taken off the clouds.
    std::function<void()> clearResidualColouring;
    // A registration's result (a row-major 3 x 4 delta) applied to a slot; a slot moved to a new
    // transform with its bundle (returns the locked clouds it left).
    std::function<void(int, const double*)> applyRegistrationDelta;
    std::function<int(int, uint64_t, const glm::dmat4&, std::unordered_map<uint64_t, glm::dmat4>*,
                      std::vector<uint64_t>*, const char*, bool)>
        setCloudTransformWithBundle;
    // The clouds' bundles (each cloud's bundle, the bundles' lists and their numbers); a slot's
    // source read as an E57 (false when it is none); the Geometric features panel opened.
    std::function<void(std::unordered_map<uint64_t, int>&, std::vector<std::vector<uint64_t>>&, std::vector<int>&)>
        computeBundles;
    std::function<bool(const CloudSlot&)> readSourceE57;
    std::function<void()> openGeometricFeatures;
    // A cloud's name by id (null when none is open); the clouds of a cloud's bundle flagged for
    // the view; a pair the free-space test refuses (the two sides' free-space shares).
    std::function<const char*(uint64_t)> cloudNameById;
    std::function<void(uint64_t)> flagBundleOf;
    std::function<bool(uint64_t, uint64_t, double, double)> pairFailsFreeSpace;
    // The scene kinds the user set and the ones Find pairs detected, by cloud id (1 indoor,
    // 2 outdoor); a cloud's kind as the two give it; a slot made the active one; where a cloud's
    // file origin stands in the world.
    std::unordered_map<uint64_t, int>& userSceneKinds;
    std::unordered_map<uint64_t, int>& detectedSceneKinds;
    std::function<int(uint64_t)> cloudSceneKind;
    std::function<void(int)> setActiveCloud;
    std::function<glm::dvec3(const CloudSlot&)> cloudFileOriginWorld;
    // The free-space gates held tight for every pair; a cloud is loading; the view's draw list
    // made again from the cloud list; the view framed on a box.
    const bool& tightGates;
    std::function<bool()> isLoading;
    std::function<void()> syncCloudDrawList;
    std::function<void(const glm::vec3&, const glm::vec3&)> viewFrameBox;

    // cloud store
    // The open router's crossing into the project: the project's signature when it was last
    // saved or loaded (the open one has unsaved changes when the list's differs), and a picked
    // project handed over to be joined, loaded, or loaded once the open one is saved.
    uint64_t& cleanHash;
    std::function<void(const std::string&, ProjectOpenAction)> requestProjectOpen;

    // project: the signature the project was saved with (or loaded as), the default project's
    // and the autosave's files; the records waiting for their clouds' landing (a cloud path ->
    // its project line) and the paths whose style the project sets; Guided's run record (the
    // save writes its doubted joins).
    const std::string& defaultProjectPath;
    const std::string& autosavePath;
    std::map<std::string, std::string>& pendingProjectLines;
    std::set<std::string>& projectStylePaths;
    const GuidedState& guided;
    // What a project save, load and join ask of the other roles: a cloud's point edits in memory
    // only (their summary); the open project's signature; the panel flags as the project stores
    // them; a file put at the top of the recent lists; a cloud's project line read (its visible
    // flag) and registration's and Guided's parts of it written; Guided's saved lines of the
    // clouds open already dropped (a join); a rebuilt cloud's crops kept beside its new octree.
    std::function<bool(int, std::string*)> cloudUnsavedEdits;
    std::function<uint64_t()> projectStateHash;
    std::function<std::string()> formatPanelFlags;
    std::function<void(const std::string&)> pushRecentFile;
    std::function<void(const std::string&)> pushRecentProject;
    std::function<bool(const std::string&, CloudSlot&, bool*)> parseCloudLine;
    std::function<void(const CloudSlot&, CloudLineData&)> regLineWrite;
    std::function<std::string(uint64_t)> guidedLineTailOf;
    std::function<void()> guidedLinesOfOpenCloudsDropped;
    std::function<void(const std::string&)> keepCropsBesideRebuild;
    // The save area and the project's save landing: the save area's LAS save to a path (its
    // folder asked about first), its message line set; the landing of a save it ran; a missing
    // folder of its save asked about ("Create the folder?"), and a ticked-cloud batch told of a
    // cloud it could not write.
    std::function<void(const std::string&)> doSaveCloudLasTo;
    std::function<void(const std::string&)> setSaveAreaMessage;
    std::function<void(const std::string&, SaveAreaLanding&)> landSavedCloud;
    std::function<void(const std::string&)> askCloudSaveFolder;
    std::function<void(const std::string&)> cloudBatchSaveFailed;
    // The Point cloud edit panel opened (the save area's dialog is in it).
    std::function<void()> openPointCloudEdit;

    // view
    // The panel flags the Spectator 3D windows read: the main window shown, the Open panel (the
    // empty view's "Open a cloud..." brings it forward), the status strip over the image.
    bool& spectatorPanelShown;
    bool& openPanelShown;
    const bool& statusOverlayShown;
    // The context menu's commands of other roles: the cloud store's display isolation (one
    // cloud shown alone, the clouds shown as before, isolation is on) and the auto room plan.
    std::function<void(int)> showOnlyCloud;
    std::function<void()> restoreCloudsView;
    std::function<bool()> isolationActive;
    std::function<void()> autoRoomPlan;
};

// A save the save area ran, as the project's landing takes it: the cloud the save wrote (held
// by the save: another cloud made active meanwhile is never re-framed in its place; null: the
// active one) and whether the file holds the shifted coordinates; the landing writes the save
// area's message and the cloud it tells of.
struct SaveAreaLanding {
    std::shared_ptr<LoadedOctree> shownCloud;
    bool savedShifted = false;
    std::string message;
    uint64_t messageCloud = 0;
};

// The view's matrices as the last rendered frame had them.
ViewMatrices viewMatrices(const ::SpectatorView& view);

}  // namespace tolm
