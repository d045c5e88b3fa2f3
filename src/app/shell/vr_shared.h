// The state the desktop (GUI thread), the VR session thread and the background jobs share.
//
// Each block is a mutex and the data it guards, most with a revision counter. Writers change
// the data under the mutex, release it, then raise the counter; readers compare the counter
// with the value they saw last and copy under the mutex. Settings are single atomics, so
// neither side ever locks for a setting. Lock order when two blocks are held together:
// layers before lines, faces or surfaces; the line selection before the lines; lines before
// faces; lines or faces before the saved planes and the work plane.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>

#include "drawing/drawing_types.h"
#include "registration/adjust/control_point.h"
#include "render/colour_scale.h"
#include "shell/ranked_mutex.h"
#include "shell/vr_settings.inc"
#include "surfaces/surface_model.h"

namespace tolm {

struct LoadedOctree;
struct DetailClassView;

// A list guarded by its own mutex, with a revision counter raised after every change.
template <class T, LockRank Rank = LockRank::None>
struct ListBlock {
    mutable RankedMutex mutex{Rank};
    std::vector<T> items;
    std::atomic<uint64_t> revision{0};

    std::vector<T> copy() const {
        std::lock_guard<RankedMutex> g(mutex);
        return items;
    }
    // Runs fn(items) under the mutex, then raises the revision once the mutex is released.
    template <class Fn>
    void edit(Fn&& fn) {
        {
            std::lock_guard<RankedMutex> g(mutex);
            fn(items);
        }
        revision.fetch_add(1);
    }
    void replace(std::vector<T> v) {
        edit([&](std::vector<T>& it) { it.swap(v); });
    }
};

// A reader's memory of the revision it last copied.
struct RevisionWatch {
    uint64_t seen = ~0ull;
    // True (and remembers the value) when the counter moved since the last call.
    bool changed(const std::atomic<uint64_t>& counter) {
        uint64_t v = counter.load();
        if (v == seen) return false;
        seen = v;
        return true;
    }
};

// A request counter from panels or the VR thread to the frame loop: the requester stores its
// argument, then raises the counter; the frame loop acts once per change, however many raises
// came in between.
struct RequestWatch {
    uint64_t handled = 0;
    bool take(const std::atomic<uint64_t>& counter) {
        uint64_t v = counter.load();
        if (v == handled) return false;
        handled = v;
        return true;
    }
};

// One layer as the display needs it.
struct LayerView {
    std::string name;
    uint8_t r = 0, g = 0, b = 0;
    bool visible = true;
};

struct VrBookmark {
    glm::mat4 nav{1.0f};
    float scale = 1.0f;
};

class VrShared {
public:
#define NIRPO_VR_DECLARE(T, name, def) std::atomic<T> name{def};

    VrShared();
    // Stops and joins a running session before anything else goes.
    ~VrShared();
    VrShared(const VrShared&) = delete;
    VrShared& operator=(const VrShared&) = delete;

    // 1: view and VR display settings.
    NIRPO_VR_SETTINGS_VIEW(NIRPO_VR_DECLARE)

    // 2: colour scales and the sky gradient.
    struct ScalesBlock {
        mutable std::mutex mutex;
        std::vector<ColourScale> scales;
        std::vector<GradStop> sky;
    } scales;
    NIRPO_VR_SETTINGS_SKY(NIRPO_VR_DECLARE)

    // 3: render settings.
    // drawBudgetM: the View 3D panel's point budget, millions of points drawn a frame (0: Auto,
    // by the device).
    NIRPO_VR_SETTINGS_RENDER(NIRPO_VR_DECLARE)

    // 4: session flags: the desktop asks for a stop; the OpenXR session runs; the session
    // thread has left its body and may be joined. The state number is OpenXR's, last reported.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    std::atomic<int32_t> sessionState{0};
    std::atomic<uint64_t> framesRendered{0};
    std::atomic<uint64_t> vrDetailPoints{0};  // the last VR frame's points of a reduced cloud's finer pieces

    // 5: the VR mirror image, written by the VR thread.
    struct MirrorBlock {
        std::mutex mutex;
        std::vector<uint8_t> rgba;
        uint32_t width = 0, height = 0;
        uint64_t frame = 0;
    } mirror;

    // The mirror width the desktop shows (the VR side scales its copy to it, 64 .. image width).
    std::atomic<int32_t> mirrorWidthRequest{1024};

    // 6: mirror and drawing settings.
    NIRPO_VR_SETTINGS_MIRROR(NIRPO_VR_DECLARE)

    // 7-9: the drawing's lines, faces and 3D surfaces.
    ListBlock<LineSeg, LockRank::Lines> lines;
    ListBlock<Face, LockRank::Faces> faces;
    ListBlock<Surface3D, LockRank::Surfaces> surfaces;

    // 10: the 3D-surface overlay the desktop builds for the VR thread.
    struct OverlayBlock {
        std::mutex mutex;
        std::vector<OverlayPoint> linePoints;
        std::vector<OverlayRun> runs;
        std::vector<OverlayPoint> surfacePoints;
        std::atomic<uint64_t> revision{0};
    } overlay;

    // 11: clocks, seconds.
    NIRPO_VR_SETTINGS_CLOCKS(NIRPO_VR_DECLARE)

    // 12: the headset-less session, driven from the desktop: its eye size, display rate, head
    // and controllers. Each field is stored and read alone (no lock), so a pose may mix values
    // of different desktop frames.
    std::atomic<bool> virtualVr{false};
    struct VirtualDriveBlock {
        std::atomic<int32_t> viewWidth{1024}, viewHeight{1024};
        std::atomic<int32_t> frameRate{72};
        std::atomic<float> headPos[3] = {0.0f, 1.7f, 0.0f};
        std::atomic<float> headYaw{0.0f}, headPitch{0.0f};
        std::atomic<float> aimYaw{0.0f}, aimPitch{-20.0f};
        std::atomic<float> leftStick[2] = {0.0f, 0.0f};
        std::atomic<float> rightStick[2] = {0.0f, 0.0f};
        std::atomic<float> leftTrigger{0.0f}, rightTrigger{0.0f}, leftGrip{0.0f}, rightGrip{0.0f};
        std::atomic<uint8_t> menuButton{0}, leftStickClick{0}, rightStickClick{0};
        std::atomic<uint8_t> buttonX{0}, buttonY{0}, buttonA{0}, buttonB{0};
    } virtualDrive;

    // 13: live CAD placement.
    NIRPO_VR_SETTINGS_CAD(NIRPO_VR_DECLARE)

    // 14: desktop camera.
    NIRPO_VR_SETTINGS_CAMERA(NIRPO_VR_DECLARE)
    // The three absolute camera members hold a valid world target.
    std::atomic<bool> specCamAbsValid{false};

    // 15: snapping, faces, VR surfaces, grids.
    NIRPO_VR_SETTINGS_SNAP(NIRPO_VR_DECLARE)

    // 16: requests to the VR thread: the desktop's Undo and Redo while a session runs.
    std::atomic<uint64_t> undoRequests{0};
    std::atomic<uint64_t> redoRequests{0};
    // The virtual drive's Menu button: opens or closes the VR menu panel.
    std::atomic<uint64_t> menuToggleRequests{0};
    std::atomic<uint64_t> lineOpRequests{0};
    std::atomic<int32_t> pendingLineOp{0};  // the line operation the VR thread runs (stored first)

    // 17: line-operation settings.
    std::atomic<float> lineOpStepX{0.5f}, lineOpStepY{0.0f}, lineOpStepZ{0.0f};
    std::atomic<int32_t> lineOpCount{3};
    std::atomic<int32_t> lineOpMirrorAxis{0};
    std::atomic<float> lineOpOffset{0.2f};

    // 18: section settings.
    NIRPO_VR_SETTINGS_SECTION(NIRPO_VR_DECLARE)

    // 19: VR navigation.
    struct NavBlock {
        std::mutex mutex;
        glm::mat4 transform{1.0f};
        float scale = 1.0f;
        glm::mat4 transform2{1.0f};
        float scale2 = 1.0f;
        uint64_t value0 = 0, value1 = 0;
    } nav;
    // Raised after a new requested navigation (transform2, scale2) is stored; the VR view takes
    // it over. worldScale is the shared VR view scale.
    std::atomic<uint64_t> navRequests{0};
    std::atomic<float> worldScale{1.0f};

    // 20: the live work plane.
    struct WorkPlaneBlock {
        mutable RankedMutex mutex{LockRank::WorkPlane};
        glm::mat4 matrices[4] = {glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
        float extent[4] = {-0.7f, 0.7f, 0.6f, -0.6f};
        bool flags[3] = {false, false, false};
        float n[3] = {0.0f, 0.0f, 1.0f};
        float p[3] = {0.0f, 0.0f, 0.0f};
        float roll = 0.0f;
        // The plane last set on the desktop, for the VR session to take over.
        float handN[3] = {0.0f, 0.0f, 1.0f};
        float handP[3] = {0.0f, 0.0f, 0.0f};
    } workPlane;
    std::atomic<uint64_t> workPlaneHandovers{0};

    // 21: saved work planes.
    ListBlock<WorkPlane, LockRank::SavedPlanes> savedPlanes;
    std::atomic<int32_t> activeSavedPlane{-1};
    std::atomic<bool> workPlaneOn{false};

    // 22: construction guides and their requests.
    ListBlock<Seg3d> guides;
    std::atomic<uint64_t> guidesCastRequests{0};
    NIRPO_VR_SETTINGS_GUIDES(NIRPO_VR_DECLARE)
    std::atomic<uint64_t> guidesClearRequests{0};
    std::atomic<uint64_t> planeFromLinesRequests{0};
    std::atomic<uint64_t> faceRequests{0};
    std::atomic<uint64_t> activatePlaneRequests{0};
    std::atomic<int32_t> activatePlaneIndex{-1};
    std::atomic<uint64_t> deletePlaneRequests{0};
    std::atomic<int32_t> deletePlaneIndex{-1};

    // 23-24: desktop edits handed to the VR thread while a session runs.
    ListBlock<LineSeg> lineInbox;
    ListBlock<VrEditRecord> editInbox;

    // 25: desktop 3D view settings.
    NIRPO_VR_SETTINGS_DESK(NIRPO_VR_DECLARE)

    // 26-27: changed point indices for the GPU copy.
    std::atomic<uint64_t> pointChangeRevision{0};
    struct PointChangesBlock {
        std::mutex mutex;
        std::vector<uint32_t> indices;
        bool fullRefresh = false;
    } pointChanges;
    // How the desktop view shows classes on its current cloud (by load serial), for the finer
    // pieces the headset reads of it; view null while classes do not show.
    struct DetailClassesBlock {
        std::mutex mutex;
        uint64_t cloudSerial = 0;
        std::shared_ptr<const DetailClassView> view;
    } detailClasses;

    // 28: one flag byte per point of the current cloud.
    ListBlock<uint8_t> pointFlags;
    std::atomic<int32_t> selectedPointCount{0};

    // 29: point selection settings.
    NIRPO_VR_SETTINGS_PTSEL(NIRPO_VR_DECLARE)

    // 30: point requests.
    std::atomic<uint64_t> pointDeleteRequests{0};

    // 31: classes offered to the VR class menu (at most 12).
    ListBlock<int32_t> classes;
    // The desktop's colour of each offered class (0xRRGGBB), in the order of `classes`.
    ListBlock<uint32_t> classColours;
    std::atomic<uint64_t> classifyRequests{0};
    std::atomic<int32_t> classifyClass{-1};

    // 32: further view values.
    std::atomic<uint64_t> workPlaneRevision{0};
    NIRPO_VR_SETTINGS_DESK2(NIRPO_VR_DECLARE)

    // 33: the line selection (line indices).
    ListBlock<int32_t, LockRank::Selection> selection;
    std::atomic<int32_t> selectedLineCount{0};

    // 34: Edge Finder settings.
    NIRPO_VR_SETTINGS_BETA(NIRPO_VR_DECLARE)
    // Edge Finder requests to the VR thread (the step number is stored before its counter is
    // raised) and what the VR thread publishes back: projected points (-1 none) and preview
    // edges. A work plane locked in VR gates the steps. (The VR selection's pulse is the saved
    // ptSelVrEffects setting.)
    std::atomic<uint64_t> betaStepRequests{0}, betaCommitRequests{0}, betaClearRequests{0}, betaAutoRequests{0};
    std::atomic<int32_t> betaProjectedPoints{-1}, betaPreviewEdges{0};
    std::atomic<bool> planeLocked{false};

    // 35: driving the virtual VR session with the mouse.
    std::atomic<bool> mouseDriveOn{false};
    std::atomic<float> mouseDriveForward{0.0f}, mouseDriveRight{0.0f}, mouseDriveUp{0.0f};
    std::atomic<float> mouseDriveSpeed{1.0f};
    std::atomic<float> mouseDriveHeadYaw{0.0f}, mouseDriveHeadPitch{0.0f};

    // 36: VR view bookmarks.
    ListBlock<VrBookmark> bookmarks;
    std::atomic<int32_t> bookmarkIndex{-1};
    std::atomic<int32_t> bookmarkCount{0};

    // 36b: requests the VR frame serves. A bookmark jump reads bookmarkIndex; a new bookmark is
    // the live VR view. The served values of the navigation request and of the bookmark jump
    // last for the program's life, so a raise made before a session (a project opened) is
    // carried out once in its first frame; every other counter is served only for raises made
    // while a session runs.
    std::atomic<uint64_t> gotoBookmarkRequests{0}, addBookmarkRequests{0}, recenterRequests{0};
    std::atomic<uint64_t> planToggleRequests{0}, threePointRequests{0}, desktopPlaneResets{0};
    std::atomic<uint64_t> navRequestsServed{0}, gotoBookmarkServed{0};
    std::atomic<bool> clearLinesRequest{false};
    // Points placed for the VR shape being drawn.
    std::atomic<int32_t> placedPointCount{0};

    // 37: layers.
    ListBlock<Layer, LockRank::Layers> layers;
    NIRPO_VR_SETTINGS_LAYERS(NIRPO_VR_DECLARE)

    // 38: dimensions and point markers.
    ListBlock<Dimension> dimensions;

    // 39: control points and their picks.
    ListBlock<ControlPoint> controlPoints;

    // 40: controller buttons: index = controller * 6 + button (0 left, 1 right; Trigger, Grip,
    // Thumbstick, Menu, then X/Y on the left or A/B on the right).
    std::array<std::atomic<int32_t>, 12> buttonTapAction{};
    std::array<std::atomic<int32_t>, 12> buttonHoldAction{};

    // 41: the status line, and the VR session's own state line ("Starting...", "Running",
    // "Stopped", "Error: ..."), which only the session writes: the View VR panel shows that one,
    // whatever else the status line said since.
    struct StatusBlock {
        mutable std::mutex mutex;
        std::string text;
        std::string session;
    } status;

    // 42-43: the VR session thread and the cloud it shows.
    std::thread vrThread;
    std::shared_ptr<LoadedOctree> sessionCloud;

    // 44: the session's tracking, written by the VR thread, copied by the desktop view: the
    // navigation transform, headset and controller poses, the headset's field of view and
    // whether each pose is valid.
    struct TrackingBlock {
        std::mutex mutex;
        glm::mat4 navigation{1.0f};
        glm::mat4 head{1.0f};
        glm::mat4 hands[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
        float fov[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        bool headValid = false;
        bool handValid[2] = {false, false};
    } tracking;

    // 45: the VR session's frame timing and headset tracking, written by the VR thread, shown
    // by the status overlay.
    std::atomic<float> vrFrameMs{0.0f}, vrPeakMs{0.0f}, vrWaitMs{0.0f}, vrRecordMs{0.0f}, vrGpuMs{0.0f};
    // The mirror publication's copy (moving average) and the session's first cloud upload.
    std::atomic<float> vrMirrorMs{0.0f}, vrUploadMs{0.0f};
    std::atomic<bool> vrTracked{true};
    std::atomic<uint32_t> vrDropouts{0};
    std::atomic<float> vrUntrackedPct{0.0f};
    std::atomic<float> vrLastDropoutS{0.0f};

#undef NIRPO_VR_DECLARE

    // The VR session thread, from the GUI thread. startSession starts one unless a thread
    // exists (running or ended and not yet joined); false with a reason when the system gives
    // no thread (the cloud is released then). joinIfEnded joins an ended thread; stopSession
    // asks for a stop and joins.
    bool startSession(std::shared_ptr<LoadedOctree> cloud, float initialSize, float pointSize,
                      std::string* error = nullptr);
    void requestStop();
    void joinIfEnded();
    void stopSession();
    // Forgets the mirror's last picture once a session has ended (the frame counter runs on), so
    // no later view of the mirror, nor the next session's first frames, show it.
    void dropMirrorFrame();

    // The status line; the only way it changes, from any thread.
    void setStatus(const std::string& text);
    // A note added to the message the line shows: while it still shows `shown`, the message
    // becomes `text` and stays one message (a run's end note is not its summary said twice);
    // else `text` is a new message.
    void extendStatus(const std::string& shown, const std::string& text);
    std::string statusText() const;
    // The session's state: the session line, and the status line with it.
    void setSessionStatus(const std::string& text);
    std::string sessionStatusText() const;

    std::vector<LayerView> copyLayers() const;
    std::vector<Dimension> copyDimensions() const { return dimensions.copy(); }
    // Zeroes every point flag (the list keeps its length), then the selected count, and raises
    // the point-flags revision.
    void clearPointFlags();

    // Stores every start-up value of the settings list.
    void resetSettings();
    // The controller buttons' start values ("Reset to defaults").
    void resetControllerButtons();

    // Calls fn(key, atomic, startValue) for every setting, in the order of the settings list.
    template <class Fn>
    void visitSettings(Fn&& fn) {
#define NIRPO_VR_VISIT(T, name, def) fn(#name, name, static_cast<T>(def));
        NIRPO_VR_SETTINGS_ALL(NIRPO_VR_VISIT)
#undef NIRPO_VR_VISIT
    }
};

// Controller action names, by number.
extern const char* const kControllerActionNames[21];
// The start action of each button on tap and on hold.
extern const int32_t kDefaultButtonTap[12];
extern const int32_t kDefaultButtonHold[12];

}  // namespace tolm
