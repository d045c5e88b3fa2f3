// The open-cloud list's steps, on its state and the App's shared services: what the App's
// forwarders (App::retransformCloud and the others) and the list's own files call. Every role
// reaches the list through the services; this header is the cloud store's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct LoadedOctree;
struct CloudSlot;

// The list: a slot by its file, the memory the others hold, a cloud's layer and its showing, the
// bundle links shown, the active cloud, closing and reloading one, the clouds drawn beside the
// active one, framing them all, no cloud job running (cloud_list.cpp).
bool cloudJobsIdle(CloudListState& st, AppServices& sv);
bool cloudLayerVisible(AppServices& sv, const CloudSlot& slot);
bool cloudShownInView(AppServices& sv, int k);
int cloudSlotByPath(AppServices& sv, const std::string& path);
void frameAllClouds(CloudListState& st, AppServices& sv);
uint64_t loadShareExcept(AppServices& sv, const std::string& path);
void reloadCloud(CloudListState& st, AppServices& sv, int i);
uint64_t residentPointsExcept(AppServices& sv, const std::string& path);
void setActiveCloud(CloudListState& st, AppServices& sv, int i);
std::vector<size_t> shownBundleLinks(AppServices& sv);
void syncCloudDrawList(CloudListState& st, AppServices& sv);
void unloadCloud(CloudListState& st, AppServices& sv, int i);

// The 3D view's GPU copies of the open clouds (cloud_gpu.cpp).
void viewComposeGpuDelta(CloudListState& st, AppServices& sv, const LoadedOctree* cloud, const glm::dmat4&);
void viewPointsChanged(AppServices& sv, const LoadedOctree* cloud);
void viewPruneClouds(CloudListState& st, AppServices& sv, const std::vector<const LoadedOctree*>& keep);
void viewReleaseCloud(CloudListState& st, AppServices& sv, const LoadedOctree* cloud);

// Re-transform, poses and gestures (cloud_move.cpp).
bool applyCloudGesture(CloudListState& st, CloudSlot& slot, int mode, int axis, const float mouse[2], const float[2]);
void beginCloudGesture(CloudListState& st, CloudSlot& slot);
void commitPreviewTransforms(CloudListState& st, AppServices& sv);
double gestureAxisOffset(CloudListState& st, const PivotGizmoLayout& L, int axis, float x, float y);
PivotGizmoLayout pivotGizmoLayout(CloudListState& st, const glm::dvec3& pivot);
void retransformCloud(CloudListState& st, AppServices& sv, int i, bool deferred);
void cloudPointsMoved(CloudListState& st, AppServices& sv, int i, const glm::dmat4& D, const glm::dmat4& next,
                      const RetransformOutcome& moved, bool notify);
void setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X);
// The clouds that follow a moved one: its flagged bundle-mates and, while a selection moves, the
// other selected clouds; preview: only their preview transforms change (the list's follow hook).
void followMovedCloud(CloudListState& st, AppServices& sv, int s, const glm::dmat4& D, bool preview);
bool viewToPixel(CloudListState& st, const glm::vec3& q, float* x, float* y);

// Bakes of poses made on a thread (cloud_bake_behind.cpp). While open (a solve's or a refine's
// landing), retransformCloud asks one for a cloud of many held points instead of baking it:
// the slot is left baking, drawn moved, and the bake lands on a later frame. Closing starts the
// thread; landBakesBehind swaps in the ready ones and says whether any are still owed;
// settleBakesBehind waits for all and lands them.
void openBakesBehind(CloudListState& st, AppServices& sv, bool open);
bool askBakeBehind(CloudListState& st, AppServices& sv, int i, const glm::dmat4& D, const glm::dmat4& next);
bool landBakesBehind(CloudListState& st, AppServices& sv);
void settleBakesBehind(CloudListState& st, AppServices& sv);

// Bundles and the undo of cloud moves (cloud_undo.cpp).
void applyCloudUndoStep(CloudListState& st, AppServices& sv, bool quiet = false);  // quiet: a step of a group, said once for all
void applyRegistrationDelta(CloudListState& st, AppServices& sv, int i, const double delta[12]);
void computeBundles(AppServices& sv, std::unordered_map<uint64_t, int>& bundleOf, std::vector<std::vector<uint64_t>>& lists, std::vector<int>& numbers);
void flagBundleOf(AppServices& sv, uint64_t id);
void pushBundleFollowUndo(CloudListState& st, AppServices& sv);
void pushCloudMoveUndo(CloudListState& st, AppServices& sv, int i, const glm::dmat4& before, const char* label);
void pushCloudTransformUndo(AppServices& sv, int i, const glm::dmat4& before, const char* label);
void pushOriginShiftUndo(AppServices& sv, int i, const double shift[3], const char* label);
int setCloudTransformWithBundle(CloudListState& st, AppServices& sv, int i, uint64_t ref, const glm::dmat4& before, std::unordered_map<uint64_t, glm::dmat4>* prev, std::vector<uint64_t>* moved, const char* label, bool carryLocked = false);
void undoRedo(CloudListState& st, AppServices& sv, bool undo);
bool undoRedoCanAct(AppServices& sv, bool undo);

// Display isolation, point settings and colour modes (display_filters.cpp).
bool cloudColouredByNormal(AppServices& sv, int i);
bool cloudHasColourBackup(AppServices& sv, int i);
bool colourByNormal(AppServices& sv, int i);
void copyPointSettings(CloudListState& st, AppServices& sv, int src, bool all, const std::unordered_set<uint64_t>* ids);
bool isolationActive(CloudListState& st, AppServices& sv);
void markCloudForUpload(AppServices& sv, int i);
void normalColour(AppServices& sv, double x, double y, double z, uint8_t rgb[3]);
uint64_t reapplyPointFilters(AppServices& sv, int i);
void restoreCloudColours(AppServices& sv, int i);
void restoreCloudsView(CloudListState& st, AppServices& sv);
void showOnlyCloud(CloudListState& st, AppServices& sv, int i);

// The common frame origin moved; keep: the slot that rides along (cloud_frame_origin.cpp).
bool shiftFrameOrigin(CloudListState& st, AppServices& sv, const double delta[3], int keep);

// The project signature, unsaved point edits, the crops written before a save, and where a
// cloud's scanner stood (project_signature.cpp).
glm::dvec3 cloudFileOriginWorld(const CloudSlot& slot);
bool cloudStationWorld(const CloudSlot& slot, double out[3]);
bool cloudUnsavedEdits(CloudListState& st, AppServices& sv, int i, std::string* text);
uint64_t projectStateHash(CloudListState& st, AppServices& sv);
bool readSourceE57(CloudListState& st, const CloudSlot& slot);
std::string saveCloudCrops(CloudListState& st, AppServices& sv);
// The Transform card of the Point cloud edit panel (transform_card.cpp): a cloud's pose typed or
// dragged about the active pivot, its pivots in global coordinates, a match onto another cloud's
// pivot; each change ends in one re-transform and one undo step. spectator3d: the panel flag the
// card's "Spectator 3D" button opens.
void drawTransformCard(CloudListState& st, AppServices& sv, bool& spectator3d, int i);
bool dragVec3Row(const char* label, const char* id, double v[3], float speed, double min, double max,
                 const char* format);
void pivotGlobalInputs(CloudListState& st, AppServices& sv, int i, const char* id, const double local[3]);
void matchPivotOf(CloudListState& st, AppServices& sv, int i, int target, int pivot, const std::string& label);
void commitCardMove(CloudListState& st, AppServices& sv, int i, const glm::dmat4& before, const char* label,
                    bool follow);
// A finished load lands (cloud_landing.cpp): into the slot that has its path, or a new slot that
// becomes active, with what was decided for the path before (a project line, a placement, a
// layer, point filters, a style), in the common frame origin. A project's cloud line read into a
// slot (registration's and Guided's parts handed over, its links kept until both ends are open);
// the saved links whose clouds are both open made; a slot's named points read; the Global shift
// that brings a slot near the others.
void cloudLands(CloudListState& st, AppServices& sv, std::shared_ptr<LoadedOctree> landing, const std::string& path);
bool readCloudLineIntoSlot(CloudListState& st, const std::string& line, CloudSlot& slot, bool* visible);
void restoreSavedLinks(CloudListState& st, AppServices& sv);
void loadCloudNames(CloudSlot& slot);
glm::dvec3 suggestGlobalShift(CloudListState& st, int i);
// The cloud tools of a Spectator 3D window (cloud_tools.cpp): G moves, R rotates (aimed with two
// clicks), S scales the active cloud, the pivot gizmo drags it, set pivot adds a named pivot, and
// clicks on pivots and other clouds' centres choose what to work on. The modal step comes before
// every other tool of the window's input (true: it took the frame's input); the default state
// when no tool is engaged. A gesture applies to the selection when the active cloud is one of
// several ticked; anything selected in the view (points, drawing, surfaces) keeps its clicks.
bool cloudToolModalStep(CloudListState& st, AppServices& sv, ViewWindowFrame& f);
void cloudToolDefaultState(CloudListState& st, AppServices& sv, ViewWindowFrame& f);
// The cloud tools' marks over the view's image (cloud_tool_overlays.cpp): the links, the other
// clouds' centres, the active cloud's pivots and gizmo, the running tool's picks and status line.
void drawCloudToolOverlays(CloudListState& st, AppServices& sv, ViewWindowFrame& f);
void startCloudGesture(CloudListState& st, AppServices& sv, int kind);
void endCloudGesture(CloudListState& st, AppServices& sv, bool cancel);
bool cloudGestureAppliesToSelection(CloudListState& st, AppServices& sv);
bool pickRotateCentre(CloudListState& st, AppServices& sv, const ViewWindowFrame& f, glm::dvec3* world,
                      std::string* name);
bool anythingSelectedInView(CloudListState& st, AppServices& sv);
// The loader's hand-over in the frame loop (loader_frame.cpp): a finished load held for the
// frame and landed (a failed one said and tallied), the next queued path started once the loader
// is free, the view framed when the queue has drained, the folder's layout said, the cloud
// tools' state kept, and what loads released at shutdown.
bool loaderHoldsResult(AppServices& sv);
void takeFinishedLoad(CloudListState& st, AppServices& sv);
void startNextQueuedCloud(CloudListState& st, AppServices& sv);
void frameAfterQueueDrains(CloudListState& st, AppServices& sv);
void folderLayoutMessage(CloudListState& st, AppServices& sv);
void upkeepCloudTools(CloudListState& st, AppServices& sv);
void releaseLoadingJobs(AppServices& sv);

}  // namespace tolm
