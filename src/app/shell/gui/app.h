// The one application object: made once by main, never copied, moved or destroyed. Its
// members are touched on the GUI thread only, except the atomics of the loader and the jobs
// and the shared state, which follow their own rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/folder_ask.h"
#include "cloudstore/loader.h"
#include "shell/layouts_file.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "common/paths.h"
#include "shell/project_details.h"
#include "shell/status_pills.h"
#include "shell/cloud_selection_upkeep.h"
#include "project/settings_copies.h"
#include "shell/vr_shared.h"
#include "analysis/features/gui/analysis_named_steps.h"
#include "cloudstore/gui/cloud_named_steps.h"
#include "drawing/gui/drawing_named_steps.h"
#include "panels/gui/panel_named_steps.h"
#include "project/gui/project_named_steps.h"
#include "registration/adjust/gui/adjust_named_steps.h"
#include "registration/workflow/gui/guided_named_steps.h"
#include "registration/workflow/gui/reg_named_steps.h"
#include "shell/gui/view_named_steps.h"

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
struct ViewWindowFrame;
// registration's interface states (registration/*/gui/*_state.h)
struct ControlPointsState;
struct PairwiseState;
struct RefineState;
struct ResidualsState;
struct RegRunState;
struct GuidedRunState;
struct GuidedState;
struct RegPair;
enum class LockedAnswer : uint8_t;  // registration/workflow/locked_question.h
}  // namespace tolm

// The roles' steps the specification calls App::f are declared with their roles (each
// <role>/gui/*_named_steps.h, a base holding no state) and defined in the shell's *_rooms.cpp.
class App : public tolm::CloudStoreNamedSteps,
            public tolm::ViewNamedSteps,
            public tolm::RegistrationNamedSteps,
            public tolm::AdjustNamedSteps,
            public tolm::GuidedNamedSteps,
            public tolm::AnalysisNamedSteps,
            public tolm::ProjectNamedSteps,
            public tolm::PanelNamedSteps,
            public tolm::DrawingNamedSteps {
public:
    using CloudSlot = tolm::CloudSlot;

    using PanelFlags = tolm::PanelFlags;

    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // What every role's interface code may use of the App (app_services.cpp): made once, when the
    // App is, since it only refers to the App's own state, which lives as long as the App (a frame
    // asks for it a dozen times, and making it cost more than an idle frame's own work).
    tolm::AppServices& services();
    // The same for a const member's step: it only reads the App through them.
    tolm::AppServices& services() const;
    std::unique_ptr<tolm::AppServices> servicesKept;
    tolm::AppServices makeServices();
    // The roles' interface state, each in its role's gui/ folder and drawn by the role's own
    // functions (the shell's *_rooms.cpp hand them over). Held by pointer, so that a change to one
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
    void drawMenuBarEnd();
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
    void drawGuiColoursWindow();
    // The strip of pills and progress rows along the bottom of the 3D view: the child window
    // over the view's image (x, y, w, h on the screen), and its contents.
    void drawStatusOverlayWindow(float x, float y, float w, float h);
    void drawStatusOverlay();
    void fillPointsPill(tolm::StatusInputs& in) const;
    // The progress rows of the running jobs, filled by the job pump each frame.
    std::vector<tolm::ProgressRow> overlayRows;

    bool scalesChanged = false;  // the colour scales changed: the scales file is written again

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
    // Which panels show and the saved layouts (panels/gui/panel_layout_state.h); the flags and
    // the layouts by the names the App's frame, menus and keys read them.
    std::unique_ptr<tolm::PanelLayoutState> panelLayout;
    PanelFlags& panels;
    std::vector<tolm::Layout>& layouts;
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
    // The last open's, save's or import's outcome line (the status line and the project message take it).
    std::string fileMessage;

    // ---- The Spectator 3D windows: their state and the hooks their steps call
    // (render/gui/view_window_state.h); the windows, gates, input, camera, overlay pass and point
    // tools are free functions on it and the services (shell/gui/view_steps.h); the steps the
    // specification names are the view's base (shell/gui/view_named_steps.h).
    std::unique_ptr<tolm::ViewWindowState> viewWindows;
    void installViewHooks();
    uint64_t activeCloudId() const;

    // The landing of a loaded project (app_project_rooms.cpp): every role's part, in order.
    void landProject();

    // The frame keys' state and the hooks they call (shell/gui/frame_keys_state.h; the keys are
    // free functions in app_keys.cpp).
    std::unique_ptr<tolm::FrameKeysState> frameKeysState;
    void installFrameKeyHooks();

    // The Debug options panel's log (panels/gui/debug_options.cpp).
    std::string knifeLog;
    // The VR mirror panel (panels/gui/vr_mirror_panel.cpp): its picture and its mouse drive.
    void vrMirrorDriveCursorMode();
    // Guided registration: one run at a time, pair by pair, the user judging every pair. Its record
    // (registration/workflow/guided_state.h) is read by the panels, the view and the project's
    // save; the rest of its state is guidedRun.
    using Guided = tolm::GuidedState;
    std::unique_ptr<tolm::GuidedState> guided;
    // Guided registration's hooks (registration/workflow/gui/guided_run.h); its state is guidedRun.
    void installGuidedSteps();
};

// The App a role's named steps belong to: their definitions reach its state and services here.
template <class Steps> App& appOf(Steps& steps) { return static_cast<App&>(steps); }
template <class Steps> const App& appOf(const Steps& steps) { return static_cast<const App&>(steps); }
