// The one application object: made once by main, never copied, moved or destroyed. Its
// members are touched on the GUI thread only, except the atomics of the loader and the jobs
// and the shared state, which follow their own rules.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/loader.h"
#include "cloudstore/point_names.h"
#include "shell/layouts_file.h"
#include "registration/adjust/control_point.h"
#include "render/gui/spectator_view.h"
#include "shell/paths.h"
#include "shell/vr_shared.h"

struct GLFWwindow;
struct ImFont;
struct VkPipelineCache_T;

namespace tolm {
struct LoadedOctree;

// A link that puts two clouds in one bundle: B's transform in A, and the overlap and RMSE of
// the registration that made it (both -1 for a link made by hand).
struct CloudLink {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 relative{1.0};
    double overlap = 0.0;
    double rmse = 0.0;
};

}  // namespace tolm

class App {
public:
    struct CloudPose {
        double tx = 0, ty = 0, tz = 0;
        double rx = 0, ry = 0, rz = 0;  // degrees about X, Y, Z
        double scale = 1.0;
        bool transformLocked = true;
    };

    struct CloudStyle {
        bool visible = true;
        float pointSize = 2.5f;
        bool biggerWhenClose = false;
        float baseDistance = 8.0f;
        bool roundPoints = true;
        float opacity = 1.0f;
        int32_t mixingMode = 1;
        float glowAmount = 0.5f;
        bool intensityColouring = false;
        int32_t intensityScale = 0;
    };

    // A named pivot of a cloud, in the cloud's own frame.
    struct NamedPivot {
        std::string name;
        double p[3] = {0, 0, 0};
    };
    // A named point of a cloud from its names file, in the cloud's own frame.
    using CloudPointName = tolm::CloudPointName;

    struct CloudSlot {
        std::shared_ptr<tolm::LoadedOctree> cloud;
        std::string path;
        std::string name;
        uint64_t id = 0;
        CloudPose pose;
        double defaultPivot[3] = {0, 0, 0};
        bool pivotFromStation = false;
        double scanTime = std::numeric_limits<double>::quiet_NaN();
        std::string scanTimeText;
        bool bundleFollow = false;
        glm::dmat4 transform{1.0};
        std::vector<uint8_t> residualColourSave;
        bool residualColoured = false;
        CloudStyle style;
        int32_t layer = -1;
        double shift[3] = {0, 0, 0};
        std::vector<NamedPivot> pivots;
        int32_t activePivot = -1;
        std::vector<CloudPointName> namedPoints;
        std::string octreeDir;
    };

    using ControlPoint = tolm::ControlPoint;

    // The folder-of-clouds question and the row layout that follows it.
    struct FolderAsk {
        bool pending = false;
        std::unordered_set<uint64_t> ids;
        int mode = 1;
        int laidOut = 0;
        double gap = 5.0;
        double row[4] = {0, 0, 0, 0};
        bool firstInRow = true;
    };

    // Batch and pair registration, pose graph, multiway and refine settings.
    struct RegSettings {
        int pointsPerCloud = 400000;        // "##regpts"
        int parallelPairs = 4;              // "##regpar"
        float overlapVoxel = 1.0f;          // "Overlap voxel"
        float minOverlap = 0.1f;            // "Minimum overlap"
        int partnersPerCloud = 6;           // "##regpartners"
        float maxStationDistance = 15.0f;   // "Max station distance"
        bool fineOnly = false;              // "Fine only (start from the current poses)"
        bool refineTilt = false;            // "Refine tilt"
        bool useControlPoints = true;       // "Use control points"
        float maxMove = 2.0f;               // "Max move"
        float maxTurn = 20.0f;              // "Max turn"
        float stationSeparation = 0.5f;     // "Station separation"
        float maxRmse = 0.05f;              // "Max RMSE"
        float minFitness = 0.03f;           // "Min overlap (fitness)"
        float minStructure = 0.05f;         // "Min structure overlap"
        int minStructurePoints = 500;       // "##regminstructn"
        bool requireConfident = true;       // "Require a confident pose"
        bool growingBlock = false;          // "Growing block (experimental)"
        float pgRejectResidual = 0.05f;     // "Reject residual above"
        float pgRejectTurn = 1.0f;          // "Reject turn above"
        int pgRounds = 4;                   // "##pgrounds"
        int pgIterations = 30;              // "##pgiters"
        float huber = 0.05f;                // "Huber threshold"
        float captureRange = 2.0f;          // "Capture range"
        int icp = 60;                       // "##regicp"
        float yawSearch = 20.0f;            // "Yaw search"
        int passes = 2;                     // "##regpasses"
        float boundarySample = 1.0f;        // "##bndSample"
        int mwRounds = 10;                  // "##mwrounds"
        int mwBudget = 40000;               // "##mwbudget"
        float mwGate = 0.2f;                // "Correspondence gate"
        float mwVoxel = 0.1f;               // "Sample voxel"
        float residualFullAt = 0.1f;        // "Full colour at"
        int refineEngine = 0;               // "Engine##rfeng"
        int rfPoints = 1000000;             // "Points per cloud##rfpoints"
        float rfCell = 0.1f;                // "Occupancy cell##rfcell"
        float rfAngle = 5.0f;               // "Match angle##rfang"
        float rfDistance = 0.1f;            // "Match distance##rfdist"
        float rfMinOverlap = 0.25f;         // "Minimum overlap##rfover"
        int rfRounds = 10;                  // "Rounds##rfrounds2"
        bool rfComplex = false;             // "Use complex surfaces##rfcx"
        int rf3Points = 1000000;            // "Points per scan##rf3points"
        float rf3Near = 1.5f;               // "Near drop##rf3near"
        int rf3Samples = 4000;              // "Samples per scan##rf3samples"
        int rf3Levels = 3;                  // "Levels##rf3levels"
        float rf3Gate = 0.3f;               // "Coarsest gate##rf3gate"
        int rf3Rounds = 8;                  // "Rounds per level##rf3rounds"
        bool rf3Tilt = false;               // "Refine tilt##rf3tilt"
        int rf3Reference = -1;              // no reference cloud
        float rf3RefWeight = 4.0f;          // "Reference weight##rf3refw"
    };

    // The View VR, View 3D, Controls and VR mirror panels' working copies of shared settings.
    struct VrDisplayCopies {
        float pointSize = 1.0f;
        bool biggerWhenCloser = true;
        float baseDistance = 8.0f;
        bool octahedrons = false;
        bool roundPoints = true;
        float contrast = 1.0f;
        bool lodCulling = true;
        float lodDetail = 1.0f;
        float cursorSize = 1.0f;
        float cursorThickness = 6.0f;
        float lineThickness = 1.0f;
        float minOnScreenWidth = 3.0f;
        bool wristHud = true;
        int mirrorRate = 30;
        bool lineOutline = true, lineGhost = true, lineGlow = true, lineXray = false;
        float sphereSize = 1.0f;
        float deadZone = 0.0f;
        bool edl = true;
        float edlStrength = 0.5f;
        float edlRadius = 1.4f;
        bool ssao = false;
        float ssaoStrength = 0.6f;
        float ssaoRadius = 2.0f;
        bool ssne = false;
        float vrResolution = 1.0f;
        float moveAcceleration = 1.5f;
        bool smoothMotion = false;
        int smoothSamples = 8;
        float initialSize = 3.0f;  // "Initial size", metres
    };

    // One flag per panel; the panel keys toggle them and the layouts file stores them.
    struct PanelFlags {
        bool spectator3d = true;
        bool view3d = true;
        bool open = true;
        bool viewVr = true;
        bool drawEdit = true;
        bool workPlane = true;
        bool pointCloudEdit = true;
        bool surfaces = true;
        bool controls = true;
        bool section = true;
        bool layers = true;
        bool registration = false;
        bool controlPoints = false;
        bool vrMirror = false;
        bool statusOverlay = true;
        bool guiColours = false;
        bool betaTools = false;
        bool debugOptions = false;
        bool geometricFeatures = false;
        bool scanGrid = false;
    };

    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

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
    void takeCommandLineFile(const std::string& file);

    // The frame loop (app_frame.cpp), one function per step, in order.
    void runFrame();
    bool isLoading() const;
    void publishAutomationState();
    void captureCleanHashWhenSettled();
    BusyState busyTest() const;
    bool turntableAnimating() const;
    void waitForEvents(const BusyState& busy, bool animating);
    void noteInput();
    void takeCloseRequest();
    void applyPendingLayout();
    void rebuildSwapchain();
    void takeFinishedLoad();
    void startNextQueuedCloud();
    void frameAfterQueueDrains();
    void folderLayoutMessage();
    void syncCloudDrawList();
    void upkeepCloudSelection();
    void upkeepActiveCloudEditability();
    void upkeepCloudTools();
    void collectBoundingBoxes();
    void joinEndedVrSession();
    void autosaveCheck();
    void liveCadSync();
    void newGuiFrame();
    void followVrRunning();
    void publishTimeAndSettings();
    void pumpViewJobs();
    void frameKeys();
    void serveSharedRequests();
    void syncLiveWorkPlane();
    void drawMenuBar();
    void drawDockSpace();
    void projectMachinery();
    void drawFrameWindows();
    void drawSpectatorWindows();
    void turnTurntable();
    void drawAsciiImportModal();
    void drawSynthModals();
    void cursorModes();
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

    // Hooks of subsystems that come later (app_pending.cpp).
    bool writeAutosave(const std::string& path);
    bool projectJobRunning() const;
    void makePlaceholderCloud();
    void installCallbacks();
    bool pruneRecentProjects();
    void readGuiColours();
    void readScalesFile();
    void readLayoutsFile();
    void applyStyleSettings();
    void stopVrSession();

    // Settings files and layouts (app_layouts.cpp).
    void writeLayoutsFile();
    void writeScalesFile();
    void writeGuiColours();
    void pushRecentFile(const std::string& path);
    void pushRecentProject(const std::string& path);
    void saveLayoutAs(std::string name);
    void applyLayout(int n);
    std::string formatPanelFlags();
    void applyPanelFlags(const std::string& text, bool placeWindow);

    // Panels and frame-level windows (app_panels.cpp), in the frame's fixed order. Panels whose
    // subsystems come later draw an empty panel (app_panels_pending.cpp) until they exist.
    void drawPanels();
    void drawOpenPanel();
    void drawViewVr();
    void drawView3d();
    void drawBetaTools();
    void drawDebugOptions();
    void drawDeleteModals();
    void drawDrawEdit();
    void drawSurfaces();
    void drawGuidesAndDimensions();
    void drawPointCloudEdit();
    void drawWorkPlane();
    void drawControlPoints();
    void drawGeometricFeatures();
    void drawScanGridPanel();
    void drawRefineBundle();
    void drawControls();
    void drawSection();
    void drawRegistrationDashboard();
    void drawLayers();
    void drawVrMirror();
    void drawProjectDetails();
    void drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size);
    void drawGuiColoursWindow();
    void drawPlaceholderPanel(const char* name, bool* open);
    // The strip of pills and progress rows along the bottom of the 3D view.
    void drawStatusOverlay();

    // Requests of the View menu and the layout pop-ups.
    bool layoutNameRequested = false;
    char layoutNameBuffer[64] = {};
    bool scalesChanged = false;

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
    // open clouds
    std::vector<CloudSlot> clouds;
    int activeCloud = -1;
    int selectedCloud = -1;
    // reload in place
    std::string reloadPath;
    uint64_t reloadActiveId = 0;
    std::vector<NamedPivot> reloadPivots;
    int reloadActivePivot = -1;
    // global shift question
    int shiftAskCloud = -1;
    bool shiftAskShow = false;
    bool shiftAskPopup = false;
    double shiftAskValue[3] = {0, 0, 0};
    bool shiftAskBatch = false;
    std::vector<std::string> shiftAskPaths;
    double shiftAskProposed[3] = {0, 0, 0};
    // open queue
    std::vector<std::string> openQueue;
    bool openJobActive = false;
    // cloud style template
    CloudStyle styleTemplate;
    // registration
    std::vector<tolm::CloudLink> bundleLinks;
    std::unordered_set<uint64_t> selectedCloudIds;
    RegSettings reg;
    // folder question
    bool folderQuestionOpen = false;
    std::vector<std::string> folderQuestionPaths;
    bool folderQuestionShiftOn = false;
    double folderQuestionShift[3] = {0, 0, 0};
    FolderAsk folderAsk;
    // display copies of the normal colouring
    float nrmRadius = 0.0f;
    float nrmHue = 0.0f;
    float nrmStrength = 1.0f;
    float nrmBrightness = 1.0f;
    bool nrmFlatWhite = true;
    // panel flags
    PanelFlags panels;
    bool compactUi = true;
    // Open panel settings
    int detailPercent = 100;
    int budgetMillions = 5000;
    int memoryGuard = 1;  // 0 "VR-safe", 1 "2D only", 2 "Off"
    // VR display copies
    VrDisplayCopies vrCopies;
    // recent lists
    std::string recentFilesPath;
    std::vector<std::string> recentFiles;
    size_t recentProjectsCap = 128;
    std::string recentProjectsPath;
    std::vector<std::string> recentProjects;
    // project details
    tolm::ProjectDetails projectDetails;
    // settings files
    std::string guiColoursPath;
    std::string scalesPath;
    std::string layoutsPath;
    std::vector<tolm::Layout> layouts;
    int currentLayout = -1;
    // control points
    int cpReferenceCloud = -1;
    bool cpLevelled = true;
    bool cpSolveScale = false;
    bool cpRobust = false;
    bool cpMoveLocked = true;
    float cpSigma = 0.02f;
    float cpSigmaVertical = 0.04f;
    float cpSigmaLink = 0.01f;
    // live CAD
    bool cadIncludeDimensions = true;
    float cadTextHeight = 0.5f;
    bool cadAutoSync = false;
    uint64_t cadPushedSignature = ~0ull;
    uint64_t cadPendingSignature = ~0ull;
    // project
    std::string projectName;
    std::string projectPath;
    uint64_t cleanHash = 0;
    // scan job output
    std::string scanJobFolder;
    bool scanJobBuildOctrees = true;
    // start-up and frame requests
    std::string autosavePath;
    std::string defaultProjectPath;
    bool loadDefaultPending = false;
    std::string cmdProjectPath;
    bool cmdCloudPending = false;
    bool showProjectDetails = false;
    bool saveRequested = false;
    bool saveAsRequested = false;
    bool closeRequested = false;
    bool captureCleanHash = true;
    bool frameTargetPending = false;
    double frameTarget[3] = {0, 0, 0};
    float frameTargetOffset[3] = {0, 0, 0};
    std::string frameTargetPath;
    // frame state
    std::string pendingLayoutIni;
    int pendingLayoutFrames = 0;
    bool showGuiColours = false;
    bool vrRunning = false;
    bool cloudListLocked = false;

    // run time (start-up, loop and shutdown)
    LoopState loop;
    bool iniExisted = false;
    std::chrono::steady_clock::time_point startTime{};
    VkPipelineCache_T* pipelineCacheHandle = nullptr;
    std::string commandLineFile;
    bool imguiStarted = false;
};
