// The one application object: made once by main, never copied, moved or destroyed. Its
// members are touched on the GUI thread only, except the atomics of the loader and the jobs
// and the shared state, which follow their own rules.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/cloud_gesture.h"
#include "cloudstore/cloud_pose.h"
#include "cloudstore/folder_ask.h"
#include "cloudstore/project_cloud_line.h"
#include "cloudstore/loader.h"
#include "cloudstore/open_job.h"
#include "cloudstore/open_routing.h"
#include "cloudstore/gui/ui_texture.h"
#include "formats/ascii_batch.h"
#include "formats/ascii_settings.h"
#include "formats/recap_export.h"
#include "cloudstore/point_names.h"
#include "shell/layouts_file.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "common/paths.h"
#include "shell/project_details.h"
#include "shell/status_pills.h"
#include "drawing/drawing_undo.h"
#include "shell/cloud_selection_upkeep.h"
#include "project/settings_copies.h"
#include "shell/vr_shared.h"
#include "registration/adjust/gui/adjust_named_steps.h"
#include "registration/workflow/gui/guided_named_steps.h"
#include "registration/workflow/gui/reg_named_steps.h"

struct GLFWwindow;
struct ImFont;
struct VkPipelineCache_T;

namespace tolm {
struct LoadedOctree;
struct SurfacesPanelState;
struct VrMirrorState;
struct DrawingOnlyView;
struct ScanGridState;
struct ControllerButtonsWindow;
struct HelpWindows;
struct BoundaryCardState;
struct DetectionState;
struct GeoFeaturesState;
struct RoomPlanJob;
struct SynthDialogState;
struct PointEditState;
struct ScaleManagerState;
struct CloudOpenState;
struct PointEditCardsState;
struct MergeCardState;
struct ProjectDialogsState;
struct CloudListState;
struct ProjectState;
struct SaveAreaState;
struct LiveCadState;
struct VrDisplayCopies;
struct PlaneRequestsState;
struct ViewWindowState;
struct FrameKeysState;
struct PanelFlags;
struct PanelLayoutState;
struct Layout;
struct MirrorDrive;
struct MirrorTexture;
struct GuidedRunScans;
struct ViewWindowFrame;
struct ViewMatrices;
struct OrthoExtent;
}  // namespace tolm

// registration's interface states (registration/*/gui/*_state.h)
namespace tolm {
struct ControlPointsState;
struct PairwiseState;
struct AlignRequest;
struct AlignRow;
struct RefineState;
struct ResidualsState;
struct RegRunLink;
struct RegRunState;
struct GuidedRunState;
struct GuidedState;
struct GuidedSide;
struct GuidedSearchJob;
struct GuidedPairLabel;
struct ControlPoint;
struct RegPair;
enum class LockedAnswer : uint8_t;  // registration/workflow/locked_question.h
}  // namespace tolm

// The roles' steps the specification calls App::f are declared with their roles (each
// <role>/gui/*_named_steps.h, a base holding no state) and defined in the shell's *_rooms.cpp.
class App : public tolm::RegistrationNamedSteps,
            public tolm::AdjustNamedSteps,
            public tolm::GuidedNamedSteps {
public:
    using CloudSlot = tolm::CloudSlot;

    using PanelFlags = tolm::PanelFlags;

    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // What every role's interface code may use of the App (app_services.cpp).
    tolm::AppServices services();
    // The same for a const member's step: it only reads the App through them.
    tolm::AppServices services() const;
    // The roles' interface state, each in its role's gui/ folder and drawn by the role's own
    // functions (app_rooms.cpp hands them over). Held by pointer, so that a change to one
    // recompiles that role and the App, not the others.
    std::unique_ptr<tolm::SurfacesPanelState> surfacesPanel;  // surfaces/gui/surfaces_panel_state.h
    std::unique_ptr<tolm::VrMirrorState> vrMirror;            // panels/gui/vr_mirror_state.h
    std::unique_ptr<tolm::DrawingOnlyView> drawingOnly;       // drawing/gui/drawing_only_state.h
    std::unique_ptr<tolm::ScanGridState> scanGridState;       // formats/gui/scan_grid_state.h
    std::unique_ptr<tolm::ControllerButtonsWindow> controllerButtons;  // panels/gui/controls_state.h
    std::unique_ptr<tolm::HelpWindows> helpWindows;           // panels/gui/help_windows_state.h
    std::unique_ptr<tolm::BoundaryCardState> boundaryCard;    // panels/gui/boundary_card_state.h
    std::unique_ptr<tolm::DetectionState> detection;          // analysis/detect/gui/detection_state.h
    std::unique_ptr<tolm::GeoFeaturesState> geoFeatures;      // analysis/features/gui/geo_features_state.h
    std::unique_ptr<tolm::RoomPlanJob> roomPlan;              // analysis/roomplan/room_plan_job.h
    std::unique_ptr<tolm::SynthDialogState> synth;            // project/gui/synth_dialog_state.h
    std::unique_ptr<tolm::PointEditState> pointEdits;         // edit/gui/point_edit_state.h
    std::unique_ptr<tolm::ScaleManagerState> scaleManager;    // panels/gui/scale_manager_state.h
    std::unique_ptr<tolm::CloudOpenState> cloudOpen;          // cloudstore/gui/cloud_open_state.h
    std::unique_ptr<tolm::PointEditCardsState> pointEditCards; // panels/gui/point_edit_cards_state.h
    std::unique_ptr<tolm::MergeCardState> mergeCard;     // panels/gui/merge_card_state.h
    std::unique_ptr<tolm::ProjectDialogsState> projectDialogs; // project/gui/project_dialogs_state.h
    std::unique_ptr<tolm::CloudListState> cloudList;      // cloudstore/gui/cloud_list_state.h
    std::unique_ptr<tolm::ProjectState> projectState;     // project/gui/project_state.h
    std::unique_ptr<tolm::SaveAreaState> saveArea;        // panels/gui/save_area_state.h
    // The live CAD link, its automatic sync and the DXF and sync settings; liveCadSync is the
    // frame's step (exchange/gui/live_cad.h).
    std::unique_ptr<tolm::LiveCadState> liveCadState;     // exchange/gui/live_cad_state.h
    std::unique_ptr<tolm::VrDisplayCopies> vrCopies;      // panels/gui/vr_copies_state.h
    std::unique_ptr<tolm::PlaneRequestsState> planeRequests;  // drawing/gui/plane_requests_state.h

    // Start-up, the frame loop and the ordered shutdown; 1 on a start-up failure.
    int run();

    // What the loop keeps from frame to frame (not from run to run).
    struct LoopState {
        bool windowShown = false;
        int framesWhileHidden = 0;
        uint64_t frameNumber = 0;
        double lastInputTime = 0.0;
        bool queueHadItems = false;
        std::chrono::steady_clock::time_point lastAutosaveCheck{};
        uint64_t lastAutosavedSignature = 0;
        std::chrono::steady_clock::time_point liveSyncChangeTime{};
        bool previousVrRunning = false;
        bool dockLayoutConsidered = false;
        bool printFrames = false;  // NIRPO_PRINT_FRAMES: one "[frame] N" line per frame
    };

    // The jobs that keep the loop awake (heavy) or only busy.
    struct BusyState {
        bool heavy = false;
        bool anyJob = false;
    };

    // Start-up (app_startup.cpp): 0 when the loop may run, 1 on a failure.
    int startUp();
    bool openMainWindow();
    bool startVulkan();
    void createPipelineCache();
    bool createWindowSwapchain();
    void setUpImGui();
    void applyStartupStyle();
    void loadStartupFonts();
    ImFont* loadFonts(float sizePx, bool bold);
    bool startImGuiBackends();
    bool startImGuiVulkan();
    void readRecentLists();
    void migrateIniFile();
    void readSettingsFiles();
    void resetWorkPlanes();
    void nameUntitledProject();
    void takeCommandLineFiles(const tolm::CommandLineFiles& files);
    // What the cloud list asks of the view, the edit records and registration (its state's hooks).
    void installCloudListHooks();

    // The frame loop (app_frame.cpp), one function per step, in order; the steps that belong to
    // a subsystem live with it (the cloud upkeep steps in app_cloud_upkeep.cpp).
    void runFrame();
    bool isLoading();
    void publishAutomationState();
    void captureCleanHashWhenSettled();
    BusyState busyTest() const;
    void waitForEvents(const BusyState& busy, bool animating);
    void noteInput();
    void takeCloseRequest();
    void applyPendingLayout();
    void rebuildSwapchain();
    void syncCloudDrawList();
    void upkeepCloudSelection();
    void upkeepActiveCloudEditability();
    tolm::EditabilityWatch activeEditability;  // the active cloud as the previous frame saw it
    void collectBoundingBoxes();
    void autosaveCheck();
    void liveCadSync();
    void newGuiFrame();
    void followVrRunning();
    void publishTimeAndSettings();
    void pumpViewJobs();
    void pumpSurfaceJobs();
    void serveSharedRequests();
    void syncLiveWorkPlane();
    void drawMenuBar();
    void drawDockSpace();
    void projectMachinery();
    void drawFrameWindows();
    void drawAsciiImportModal();
    void drawSynthModals();
    void drawKeyboardShortcuts();
    void drawAbout();
    void drawControllerButtons();
    void drawLayoutModals();
    void renderAndPresent();
    void showWindowWhenReady();
    // Writes Dear ImGui's settings to "imgui.ini" through a temporary file when it asks (or always).
    void saveIniWhenAsked(bool always);

    // Shutdown (app_shutdown.cpp), in order.
    void shutDown();
    void stopJobsBeforeShutdown();
    void releaseGuiTextures();
    void savePipelineCache();

    // Steps of start-up, the loop and shutdown that live with their subsystems: the project's
    // job (project/gui), the placeholder cloud (cloudstore/gui), the callbacks
    // (app_callbacks.cpp) and the settings files (app_settings_files.cpp, app_style_settings.cpp).
    bool projectJobRunning() const;
    void installCallbacks();
    bool pruneRecentProjects();
    void readGuiColours();
    void readScalesFile();
    void readLayoutsFile();
    void applyStyleSettings();

    // Settings files and layouts (app_layouts.cpp).
    void writeLayoutsFile();
    void writeScalesFile();
    void writeGuiColours();
    void pushRecentFile(const std::string& path);
    void pushRecentProject(const std::string& path);
    void saveLayoutAs(std::string name);
    void applyLayout(int n);
    std::string formatPanelFlags();
    tolm::PanelFlagValues panelFlagValues() const;
    void takePanelFlagValues(const tolm::PanelFlagValues& v);
    void applyPanelFlags(const std::string& text, bool placeWindow);

    // Panels and frame-level windows (app_panels.cpp), in the frame's fixed order; each panel
    // is drawn by its subsystem's own gui code.
    void drawPanels();
    void drawOpenPanel();
    void drawViewVr();
    void drawView3d();
    void recolourByNormal();
    void reapplyHorizontalFilters();
    void setGuidedHideHorizontal(bool on);
    // The selected cloud's point style into the view, once a frame (the view draws with it).
    void pushViewPointStyle();
    // The "Colour scales" window (panels/gui/colour_scale_manager.cpp): target 0 the intensity
    // view, 1..3 the Geometric features measures; pick the custom scale it opens on.
    void openScaleManager(int target, int pick);
    void drawColourScaleManager();
    void burnAnnotations(const tolm::RasterRgba8& image, const tolm::WorldToPixel& toPixel, double mpp);
    std::string captureTitle(double mpp);
    void drawBetaTools();
    void drawDebugOptions();
    void drawDeleteModals();
    void drawDrawEdit();
    // The Surfaces panel (surfaces/gui/), drawn by the role's own functions on its state.
    void drawSurfaces();
    void drawGuidesAndDimensions();
    void drawPointCloudEdit();
    void drawWorkPlane();
    void drawGeometricFeatures();
    void autoRoomPlan();  // analysis/roomplan/gui, on the shared services
    // The Scan grid panel and the scan-grid reads (formats/gui/), on the role's state.
    void drawScanGridPanel();
    // The save area of the Point cloud edit panel (panels/gui/save_area.h, on saveArea).
    void doSaveCloudLasTo(const std::string& path);
    void unhideForWrite(tolm::LoadedOctree& cloud);
    void startRecapExport(const std::string& path, recap::ReplaceStash stash, bool builtin);
    void drawControls();
    void drawSection();
    // Moves the visible section slab one step (+1 up, -1 down) and reports it on the status line.
    void drawSlabStatus(int direction);
    // One line operation of the drawing on the shared selection, with undo.
    void runDrawingLineOp(int op);
    void drawLayers();
    void drawVrMirror();
    void drawProjectDetails();
    void drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size);
    void drawGuiColoursWindow();
    // The strip of pills and progress rows along the bottom of the 3D view: the child window
    // over the view's image (x, y, w, h on the screen), and its contents.
    void drawStatusOverlayWindow(float x, float y, float w, float h);
    void drawStatusOverlay();
    void fillPointsPill(tolm::StatusInputs& in) const;
    // The progress rows of the running jobs, filled by the job pump each frame.
    std::vector<tolm::ProgressRow> overlayRows;

    bool scalesChanged = false;  // the colour scales changed: the scales file is written again

    tolm::ProjectMeta projectMeta() const { return projectDetails.meta(); }
    void setProjectDetail(const tolm::ProjectMeta& m) { projectDetails.set(m); }
    static std::string autosavePathFor(const std::string& projectPath, const std::string& defaultAutosavePath) {
        return tolm::autosavePathFor(projectPath, defaultAutosavePath);
    }

    // window
    GLFWwindow* window = nullptr;
    // loader
    Loader loader;
    // current cloud
    std::string cloudPath;
    std::shared_ptr<tolm::LoadedOctree> cloud;
    // shared state
    tolm::VrShared shared;
    // 3D view
    SpectatorView view;
    // The open clouds, the active and the selected one: the cloud list's (cloudList), by the names
    // the App code not yet in a role's rooms reads them.
    std::vector<CloudSlot>& clouds;
    int& activeCloud;
    int& selectedCloud;
    // reload in place
    std::string reloadPath;
    // open queue
    std::vector<std::string> openQueue;
    bool openJobActive = false;
    // registration
    std::vector<tolm::CloudLink> bundleLinks;
    // Registration's interface state, each in registration's gui/ folders:
    // registration/adjust/gui/control_points_state.h, registration/workflow/gui/pairwise_state.h,
    // registration/adjust/gui/refine_state.h, registration/workflow/gui/residuals_state.h.
    std::unique_ptr<tolm::ControlPointsState> controlPoints;
    std::unique_ptr<tolm::PairwiseState> pairwise;
    std::unique_ptr<tolm::RefineState> refine;
    std::unique_ptr<tolm::ResidualsState> residuals;
    std::unique_ptr<tolm::RegRunState> regRun;  // registration/workflow/gui/reg_run_state.h
    std::unique_ptr<tolm::GuidedRunState> guidedRun;  // registration/workflow/gui/guided_run_state.h
    // The pairs table's rows and the bundle links, as registration's App code names them.
    using RegPair = tolm::RegPair;
    using BundleLink = tolm::CloudLink;
    void registrationPumps();
    using LockedAnswer = tolm::LockedAnswer;
    std::unordered_set<uint64_t> selectedCloudIds;
    tolm::FolderAsk folderAsk;
    // the copies of the normal colouring, confidences and matching surfaces the panels edit
    tolm::AnalysisSettings analysis;
    bool analysisColouringStale = false;
    // Which panels show and the saved layouts (panels/gui/panel_layout_state.h); the flags and
    // the layouts by the names the App's frame, menus and keys read them.
    std::unique_ptr<tolm::PanelLayoutState> panelLayout;
    PanelFlags& panels;
    std::vector<tolm::Layout>& layouts;
    // Open panel settings
    int detailPercent = 100;
    int budgetMillions = 5000;
    int memoryGuard = 1;  // 0 "VR-safe", 1 "2D only", 2 "Off"
    // recent lists
    std::string recentFilesPath;
    std::vector<std::string> recentFiles;
    size_t recentProjectsCap = 128;
    std::string recentProjectsPath;
    std::vector<std::string> recentProjects;
    // The folder the open dialogs start in ("nirpo_open_folder.txt"): the last one either used.
    void readOpenFolder();
    void rememberOpenFolder();
    // project details
    tolm::ProjectDetails projectDetails;
    // settings files
    std::string guiColoursPath;
    std::string scalesPath;
    std::string layoutsPath;
    // project
    std::string projectName;
    std::string projectPath;
    uint64_t cleanHash = 0;
    // start-up and frame requests
    std::string autosavePath;
    std::string defaultProjectPath;
    // frame state
    bool showGuiColours = false;
    bool vrRunning = false;
    bool cloudListLocked = false;

    // run time (start-up, loop and shutdown)
    LoopState loop;
    bool iniExisted = false;
    std::chrono::steady_clock::time_point startTime{};
    VkPipelineCache_T* pipelineCacheHandle = nullptr;
    tolm::CommandLineFiles commandLine;
    bool imguiStarted = false;

    // ==== Opening clouds (cloudstore/gui): the Open panel and its file dialog, the open
    // routing, the loader's hand-over, the open job, the open-cloud list, landing, re-transform,
    // poses and gestures.
    // Open routing (cloudstore/gui/open_paths.cpp, forwarders in app_cloud_list_rooms.cpp).
    void setPickedFiles(const std::vector<std::string>& paths);
    void openPaths(bool fromCommandLine = false);
    void startOpenCloud();
    void loadPendingPath();
    // The open job and the open queue (cloudstore/gui/open_job_steps.cpp).
    bool folderOpenStart(std::vector<std::string> paths, bool fromCommandLine = false);
    void folderOpenFinish(const std::vector<std::string>& paths);
    void setOpenQueue(const std::vector<std::string>& paths, const glm::dvec3* shift);
    void openCloudsInSequence(const std::vector<std::string>& paths, const glm::dvec3* shift);
    // The open-cloud list (cloudstore/gui/cloud_list.h, forwarders in app_cloud_list_rooms.cpp).
    int cloudSlotByPath(const std::string& path) const;
    void setActiveCloud(int index);
    void unloadCloud(int index);
    void reloadCloud(int index);
    void frameAllClouds();
    bool cloudJobsIdle() const;
    // Landing (cloudstore/gui/cloud_landing.cpp).
    void cloudLands(std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path);
    void loadCloudNames(CloudSlot& slot);
    bool parseCloudLine(const std::string& line, CloudSlot& slot, bool* visible);
    glm::dvec3 suggestGlobalShift(int slot) const;
    // Re-transform, poses and gestures (cloudstore/gui/cloud_move.cpp).
    void retransformCloud(int slot, bool deferred);
    void setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X);
    void beginCloudGesture(CloudSlot& slot);
    bool applyCloudGesture(CloudSlot& slot, int mode, int axis, const float mouse[2], const float delta[2]);
    tolm::PivotGizmoLayout pivotGizmoLayout(const glm::dvec3& pivot) const;
    // What the edit records do for the cloud list.
    void restoreCropsAfterRebuild(int slot, bool keepCrops);
    uint64_t reapplyPointFilters(int slot);
    bool colourByNormal(int slot);
    void queueScanGridRead(int slot, int mode);
    bool cloudLayerVisible(const CloudSlot& slot) const;

    std::string fileMessage;
    // Scene kinds (0 unclassified, 1 indoor, 2 outdoor): the user's choice and the detected one.
    std::unordered_map<uint64_t, int> userSceneKinds, detectedSceneKinds;
    bool tightGates = false;

    // Lookups and pivots (app_cloud_lookups.cpp).
    int cloudSlotById(uint64_t id) const;
    const char* cloudNameById(uint64_t id) const;
    glm::dvec3 cloudToWorld(int slot, const glm::dvec3& local) const;
    void addPivot(int slot, const glm::dvec3& world);
    void selectPivot(int slot, int pivot);
    tolm::PivotGizmoLayout slotPivotGizmo(int slot) const;
    // Scene kinds, free-space gates and link confidence.
    int cloudSceneKind(uint64_t id) const;
    bool pairFailsFreeSpace(uint64_t a, uint64_t b, double freeAB, double freeBA) const;
    bool pairConfidence(uint64_t a, uint64_t b, double overlap, double rmse, double* out) const;
    // Bundles and cloud-move undo (cloudstore/gui/cloud_undo.cpp).
    void computeBundles(std::unordered_map<uint64_t, int>& bundleOf, std::vector<std::vector<uint64_t>>& lists,
                        std::vector<int>& numbers) const;
    int setCloudTransformWithBundle(int slot, uint64_t referenceId, const glm::dmat4& before,
                                    std::unordered_map<uint64_t, glm::dmat4>* previous,
                                    std::vector<uint64_t>* moved, const char* label, bool carryLocked = false);
    void applyRegistrationDelta(int slot, const double delta[12]);
    void pushCloudTransformUndo(int slot, const glm::dmat4& before, const char* label);
    void pushCloudMoveUndo(int slot, const glm::dmat4& before, const char* label);
    void pushBundleFollowUndo();
    void pushOriginShiftUndo(int slot, const double shift[3], const char* label);
    void flagBundleOf(uint64_t id);
    void undoRedo(bool undo);
    // Frame origin (cloudstore/gui/cloud_frame_origin.cpp).
    bool shiftFrameOrigin(const double delta[3], int keep);
    // The Transform card's rows (cloudstore/gui/transform_card.cpp).
    bool dragVec3Row(const char* label, const char* id, double v[3], float speed, double min, double max,
                     const char* format);
    void pivotGlobalInputs(int slot, const char* id, const double local[3]);

    // ---- The Spectator 3D windows: their state and the hooks their steps call
    // (render/gui/view_window_state.h); the windows, gates, input, camera, overlay pass and point
    // tools are free functions on it and the services (shell/gui/view_steps.h). The steps the
    // specification names stay callable here.
    std::unique_ptr<tolm::ViewWindowState> viewWindows;
    void installViewHooks();
    void pickCloudFile();
    bool canOpenPendingPath() const;
    bool canEditActiveCloud();
    bool firstCloudOrigin(glm::dvec3* origin) const;
    void drawViewOverlay(tolm::ViewWindowFrame& f);
    // The view's context menu: opened on what lay under a right click, and its items.
    void openViewContextMenu(const tolm::ViewWindowFrame& f);
    void drawViewContextMenu();
    void armPointTool(int tool, int target);
    uint64_t activeCloudId() const;

    // ==== Projects (project/gui/project_steps.h, on projectState): the job pump and the landing
    // of a loaded project (app_project_rooms.cpp) call every role's part in order; the project's
    // steps the specification names or the other roles' App code calls.
    void landProject();
    void saveProject();
    bool writeProject(const std::string& path, std::string* error);
    std::vector<uint8_t> makeProjectThumbnail();
    std::string writeCloudLine(const CloudSlot& slot, bool visible) const;
    bool hasUnsavedEdits() const;
    std::string unsavedEditsText() const;
    void releaseThumbTexture(const std::string& path);
    void startProjectJob(const std::string& path, bool remember, bool applyWindow, bool join);
    bool joinShift(double here[3], double there[3]);
    void joinProject(const double shift[3]);
    void startOctreeRebuild(const std::string& lasPath, const std::string& octreeDir);
    // DXF import (project/gui/project_dialogs.h).
    void drawDxfImportDialog();
    bool readPendingDxf(const std::string& path, std::string* error);
    void importDxf(bool append);
    // The View menu's Start VR (the session is panels/gui/view_vr_panel.h's); the menu bar's
    // right end.
    void startVrChecked();
    void drawMenuBarEnd();

    void requestUnloadCloud(int slot);
    void requestCloudShift(int slot);
    void cloudShiftLandingStep();
    void drawUnloadQuestion();
    void drawCloudShiftDialog();
    // ==== Cleaning and display: the project signature, display isolation, filters and
    // normals (cloudstore/gui), the point jobs' pumps and the Point cloud edit panel
    // (panels/gui).
    // Project signature and unsaved edits (cloudstore/gui/project_signature.cpp).
    uint64_t projectStateHash();
    bool cloudUnsavedEdits(int slot, std::string* text);
    std::string saveCloudCrops();
    bool cloudStationWorld(const CloudSlot& slot, double out[3]) const;
    bool readSourceE57(const CloudSlot& slot);
    // Display isolation, point settings and colour modes (cloudstore/gui/display_filters.cpp).
    void showOnlyCloud(int slot);
    void restoreCloudsView();
    bool isolationActive();
    void copyPointSettings(int source, bool all, const std::unordered_set<uint64_t>* ids);
    bool cloudHasColourBackup(int slot) const;
    bool cloudColouredByNormal(int slot) const;
    void restoreCloudColours(int slot);
    void markCloudForUpload(int slot);
    // ---- The frame keys' state and the hooks they call (shell/gui/frame_keys_state.h; the keys
    // are free functions in app_keys.cpp), the live CAD sync and the help windows ----
    std::unique_ptr<tolm::FrameKeysState> frameKeysState;
    void installFrameKeyHooks();

    // Help and diagnostic windows (panels/gui).
    std::string knifeLog;
    // The VR mirror panel (panels/gui/vr_mirror_panel.cpp): its picture and its mouse drive.
    void vrMirrorDriveCursorMode();
    // Geometric features and Compute normals (analysis/features/gui), on the role's state: the
    // operations the frame, the shutdown and the other panels call.
    void resetGeoJob();
    void finishGeoJob();
    void startGeoMeasure(int slot, int measure);
    void buildGlobalConfidence(int slot);
    bool colourByMeasure(int slot, int measure);
    bool isColouredByMeasure(int slot, int measure);
    void measureColourTable(int measure, uint8_t table[256][3]);
    void recolourMeasureClouds();
    void clearShownPlanes();
    bool computeCloudNormals(int slot);
    // Moving objects and foliage (analysis/detect/gui), on the role's state: the start from a
    // bundle's clouds, the pump, the finish, Restore to their scans and the Layers panel's row.
    void movStart(const std::vector<uint64_t>& cloudIds, int kind);
    void movPump();
    void movFinish(const std::string& message);
    void movRestoreToScans();
    bool isDetectionCloud(int slot) const;
    // Guided registration: one run at a time, pair by pair, the user judging every pair. Its record
    // (registration/workflow/guided_state.h) is read by the panels, the view and the project's
    // save; the rest of its state is guidedRun.
    using Guided = tolm::GuidedState;
    std::unique_ptr<tolm::GuidedState> guided;
    void drawGuidedPairLine(tolm::ViewWindowFrame& f);
    // Guided registration's hooks (registration/workflow/gui/guided_run.h); its state is guidedRun.
    void installGuidedSteps();
};

// The App a role's named steps belong to: their definitions reach its state and services here.
template <class Steps> App& appOf(Steps& steps) { return static_cast<App&>(steps); }
template <class Steps> const App& appOf(const Steps& steps) { return static_cast<const App&>(steps); }
