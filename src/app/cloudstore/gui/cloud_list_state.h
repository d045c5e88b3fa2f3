// The open-cloud list: the clouds, the active and the selected one (every role reads them
// through the App's shared services), a reload in place, the landing's records, the GPU copies'
// deltas, the gestures and the cloud tools of the view, the undo of moves, the display isolation
// and the source E57 reads. The hooks at the end are what
// the list asks of the view's camera, the edit records and registration; the App installs them.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/bake_behind_job.h"
#include "cloudstore/cloud_gesture.h"
#include "cloudstore/project_cloud_line.h"
#include "render/cloud_style.h"
#include "shell/gui/cloud_slot.h"

namespace tolm {

struct LoadedOctree;
struct CloudOpenState;
struct ViewWindowFrame;

// A cloud's point filters decided before it lands (a project's line), applied once it has.
struct PendingPointFilters {
    bool colourByNormal = false;
    bool horizontalFilter = false;
    float horizontalAngle = 20.0f;
};

struct CloudListState {
    // The open clouds, the active one (the view's) and the one clicked last (-1 none).
    std::vector<CloudSlot> clouds;
    int activeCloud = -1;
    int selectedCloud = -1;
    // reload in place
    uint64_t reloadActiveId = 0;
    std::vector<NamedPivot> reloadPivots;
    int reloadActivePivot = -1;
    // cloud style template
    CloudStyle styleTemplate;
    std::map<std::string, PendingPointFilters> pendingPointFilters;
    // Records decided for a path before its cloud lands, each used once: the project's line, the
    // layer, the saved links (cloud path -> its links, kept until the other end is open too), the
    // project's style.
    std::map<std::string, std::string> pendingProjectLines;
    std::map<std::string, std::string> pendingLayers;
    std::map<std::string, std::vector<CloudLineLink>> pendingLinkLines;
    std::set<std::string> projectStylePaths;
    // The active cloud's layer is hidden (the view's tools stand back); the far-origin notice of
    // the last move (the view's banner).
    bool activeLayerHidden = false;
    std::string farOriginNotice;
    uint64_t nextCloudId = 1;
    std::string originWarning;
    uint64_t loadsHandled = 0;  // the loader's starts whose end the frame loop has handled
    bool keepFraming = false;
    std::unordered_map<const LoadedOctree*, glm::dmat4> gpuDeltas;
    // The preview transforms of clouds a gesture moves (the points stay where they were until it
    // ends), and the View 3D panel's point-settings line (the copies' outcome).
    std::unordered_map<const LoadedOctree*, glm::dmat4> previewTransforms;
    std::string pointSettingsMessage;
    // Poses baked into held points on a thread (cloud_bake_behind.cpp): while bakesBehindOpen, a
    // bake of a cloud of at least bakeBehindMinPoints held points is asked of it, not made here.
    std::shared_ptr<BakeBehindJob> bakeJob;
    std::vector<std::unique_ptr<BakeBehind>> bakesAsked;
    bool bakesBehindOpen = false;
    size_t bakeBehindMinPoints = kBakeBehindMinPoints;
    size_t bakesInFlight = kBakesInFlight;  // 0: no bound (a bench's before)
    // Each cloud's scene kind (0 unclassified, 1 indoor, 2 outdoor) by id: the user's choice and
    // the one read from its station file; and the registration gates' tight setting.
    std::unordered_map<uint64_t, int> userSceneKinds, detectedSceneKinds;
    bool tightGates = false;
    // Moving clouds.
    std::function<void(int, const glm::dmat4&, bool)> cloudFollowHook;
    std::function<void(int)> cloudRefilterHook;
    bool followBundles = false, followSelection = false;
    CloudGesture cloudGesture;
    int gestureKind = 0;
    int gizmoHandle = -1;
    int axisLock = -1;
    // The cloud tools of the view (view_cloud_tools.cpp): picks, gestures and the pivot gizmo.
    bool gizmoArmed = false;
    bool setPivotMode = false;
    bool rotatePickCentre = false, rotatePickStart = false;
    bool cloudToolActive = false;
    bool pivotMoveFlag = false;
    glm::dvec3 gestureSavedPivot{0.0};
    glm::dmat4 gestureSavedTransform{1.0};
    bool swallowNextRelease = false;
    bool hoverPickHit = false;
    glm::vec2 hoverPickMouse{-1e9f, -1e9f};
    glm::dvec3 hoverPickWorld{0.0};
    int lastClickedCloud = -1;
    // The follower matrices of the running move, before their first follow step, in order.
    std::vector<std::pair<uint64_t, glm::dmat4>> bundleFollowRecord;
    std::unordered_map<std::string, bool> sourceE57Cache;
    // Display isolation.
    uint64_t isolatedCloudId = 0;
    std::unordered_map<uint64_t, bool> isolationVisible;
    std::vector<bool> isolationLayers;
    std::string normalsNote;  // the View 3D panel's normals note
    // The Transform card.
    int matchChoice = 0;
    bool transformEdit = false;  // the card is re-transforming a cloud

    // What the list asks of the rest of the App, installed once by it.
    // The 3D view: its camera as the gestures read it, the cameras shifted with the frame
    // origin, the camera set cleared, a box framed, the selected cloud's point style taken in.
    std::function<GestureCamera()> gestureCamera;
    std::function<void(float, float, float)> viewShiftCameras;
    std::function<void()> viewClearCameraSet;
    std::function<void(const glm::vec3&, const glm::vec3&)> viewFrameBox;
    std::function<void()> pushViewPointStyle;
    // The edit records of the active and the stashed clouds (by id): kept, given back, forgotten,
    // cleared, reset (framing the view again), the class colours off, moved or shifted with a
    // cloud, and what they say (points edited, classes changed, the crops' revision and history,
    // the crops written beside a slot's octree).
    std::function<void(uint64_t)> viewStashEditState;
    std::function<void(uint64_t)> viewRestoreEditState;
    std::function<void(uint64_t)> viewForgetEditState;
    std::function<void()> viewClearEditState;
    std::function<void(bool)> viewResetCloudEdits;
    std::function<void()> viewClassColoursOff;
    std::function<void(uint64_t, const glm::dmat4&)> viewTransformStashedCloud;
    std::function<void(const glm::dmat4&)> viewTransformStashedPoints;
    std::function<void(uint64_t, const glm::dvec3&)> viewShiftStashedPoints;
    std::function<void(const float*, const float*)> viewSetLiveWorkPlane;
    std::function<bool()> viewPointsEdited;
    std::function<bool()> viewClassesChanged;
    std::function<uint64_t()> viewCropRevision;
    std::function<bool(int)> viewCropHistoryConsistent;
    std::function<bool(int, std::string*)> viewWriteCloudCrops;
    // A detection job runs; an undo group is a registration run's, whose states and links follow
    // an undo or redo of its moves.
    std::function<bool()> detectionRunning;
    std::function<bool(int32_t)> isRegRunGroup;
    std::function<bool(int32_t, bool)> solveUndoneOrRedone;
    std::function<void(int32_t, bool)> runLinksUndoneOrRedone;
    // The loader's hand-over: the open's own state (cloud_open_state.h: its batch tally, picked
    // files and queued text settings), a finished load landed in the list, the file remembered.
    CloudOpenState* cloudOpen = nullptr;
    std::function<void(std::shared_ptr<LoadedOctree>, const std::string&)> cloudLands;
    std::function<void(const std::string&)> pushRecentFile;
    // The landing: registration's and Guided's parts of a project's cloud line read (by the
    // cloud's path) and the cloud landed under its id; a cloud of the folder question laid out
    // for registration; the scan grid read queued; the edit records' crops given back after a
    // rebuild.
    std::function<void(const std::string&, const CloudLineData&)> regLineRead;
    std::function<void(const std::string&, const CloudLineData&)> guidedLineRead;
    std::function<void(const std::string&, uint64_t)> regLineLanded;
    std::function<void(int)> layoutForRegistration;
    std::function<void(int, int)> queueScanGridRead;
    std::function<void(int, bool)> restoreCropsAfterRebuild;
    // The view's cloud tools: the point of a slot's cloud under the window's mouse (in the frame
    // the cloud's transform maps to), a named pivot added to a slot, a slot's pivot gizmo as the
    // view lays it out.
    std::function<bool(int, const ViewWindowFrame&, glm::dvec3*)> pickCloudPointInView;
    std::function<void(int, const glm::dvec3&)> addPivot;
    std::function<PivotGizmoLayout(int)> slotPivotGizmo;
    // Registration's mark among the cloud tools' overlays: the pair Guided has under review.
    std::function<void(ViewWindowFrame&)> drawGuidedPairLine;
};

}  // namespace tolm
