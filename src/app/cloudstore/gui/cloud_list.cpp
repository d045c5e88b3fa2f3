// The list of open clouds: the active cloud, closing one, loading one again in place, the
// clouds drawn beside the active one, framing them all.
#include <algorithm>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "render/gui/spectator_view.h"
#include "shell/frame_pacing.h"
#include "cloudstore/gui/cloud_list.h"

// Finds loaded clouds only: a slot with the same path but no points is passed over, and an empty
// path never matches. The result is an index, good until the list changes.
int tolm::cloudSlotByPath(AppServices& sv, const std::string& path) {
    auto& clouds = sv.clouds;
    if (path.empty()) return -1;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].cloud && clouds[i].path == path) return static_cast<int>(i);
    return -1;
}

// Counts points held in memory, leaving out the cloud at path, whose points a reload would
// replace. With 3 and 5 million points open, excluding the second gives 3 million; an empty path
// excludes nothing.
uint64_t tolm::residentPointsExcept(AppServices& sv, const std::string& path) {
    auto& clouds = sv.clouds;
    uint64_t n = 0;
    for (const CloudSlot& s : clouds)
        if (s.cloud && (path.empty() || s.path != path)) n += s.cloud->points.size();
    return n;
}

// Besides returning the points in memory, this fills the loader's share fields, so it is called
// for each load just before the loader starts. Both fields are reset first, or the sums of an
// earlier load would add up.
uint64_t tolm::loadShareExcept(AppServices& sv, const std::string& path) {
    auto& loader = sv.loader;
    auto& clouds = sv.clouds;
    auto& openQueue = sv.openQueue;
    loader.shareOpenTotals = 0;
    for (const CloudSlot& s : clouds)
        if (s.cloud && (path.empty() || s.path != path))
            loader.shareOpenTotals += std::max<uint64_t>(s.cloud->totalPoints, s.cloud->points.size());
    loader.shareQueued.clear();
    // The path being loaded is left out, and so are queued paths that are already open, since
    // their points are in the total above.
    for (const std::string& q : openQueue)
        if (q != path && tolm::cloudSlotByPath(sv, q) < 0) loader.shareQueued.push_back(q);
    return tolm::residentPointsExcept(sv, path);
}

bool tolm::cloudLayerVisible(AppServices& sv, const CloudSlot& slot) {
    auto& shared = sv.shared;
    std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
    // A layer index outside the list counts as visible, so a cloud without a valid layer is not
    // hidden by it.
    if (slot.layer < 0 || slot.layer >= static_cast<int32_t>(shared.layers.items.size())) return true;
    return shared.layers.items[slot.layer].visible != 0;
}

// An index out of range or a slot without points is simply not shown, so the result of a failed
// lookup can be passed straight in.
bool tolm::cloudShownInView(AppServices& sv, int k) {
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    if (k < 0 || k >= int(clouds.size()) || !clouds[size_t(k)].cloud) return false;
    const CloudSlot& s = clouds[size_t(k)];
    // The active cloud's shown flag is the view's copy.
    return (k == activeCloud ? viewCloudStyle.visible : s.style.visible) && tolm::cloudLayerVisible(sv, s);
}

// Returns positions in bundleLinks, not the links themselves; they go stale as soon as a link is
// added or removed. A link counts when the clouds at both its ends are shown.
std::vector<size_t> tolm::shownBundleLinks(AppServices& sv) {
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    std::vector<size_t> out;
    for (size_t i = 0; i < bundleLinks.size(); ++i)
        if (tolm::cloudShownInView(sv, cloudSlotById(bundleLinks[i].idA)) && tolm::cloudShownInView(sv, cloudSlotById(bundleLinks[i].idB)))
            out.push_back(i);
    return out;
}

// Hands the view from one cloud to another in a fixed order: finish the old cloud's gesture, stash
// its edit state and style, switch, restore the new cloud's, then shift the cameras. An index
// outside the list means no active cloud.
void tolm::setActiveCloud(CloudListState& st, AppServices& sv, int i) {
    auto& gestureKind = st.gestureKind;
    auto& gizmoHandle = st.gizmoHandle;
    auto& axisLock = st.axisLock;
    auto& followBundles = st.followBundles;
    auto& followSelection = st.followSelection;
    auto& gestureSavedTransform = st.gestureSavedTransform;
    auto& setPivotMode = st.setPivotMode;
    auto& rotatePickCentre = st.rotatePickCentre;
    auto& rotatePickStart = st.rotatePickStart;
    auto& cloudGesture = st.cloudGesture;
    auto& viewClassColoursOff = st.viewClassColoursOff;
    auto& viewStashEditState = st.viewStashEditState;
    auto& viewRestoreEditState = st.viewRestoreEditState;
    auto& viewClearEditState = st.viewClearEditState;
    auto& viewShiftCameras = st.viewShiftCameras;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& cloud = sv.cloud;
    auto& cloudPath = sv.cloudPath;
    // Choosing the active slot again does nothing, not even when its points were replaced; a
    // caller that needs the switch to run must first set activeCloud to something else, as
    // unloadCloud does.
    if (i == activeCloud) return;
    const int old = activeCloud;
    const bool oldValid = old >= 0 && old < static_cast<int>(clouds.size());
    if (gestureKind != 0 || gizmoHandle >= 0) {
        // A running gesture is committed, so the old cloud keeps the pose it gave it.
        gestureKind = 0;
        gizmoHandle = -1;
        axisLock = -1;
        if (oldValid) {
            // Following is switched on just for this retransform, so that clouds tied to the old
            // one come along. The group opened next holds the cloud's own undo step and its
            // followers' together until undoGroup is set back to 0.
            followBundles = followSelection = true;
            tolm::retransformCloud(st, sv, old, false);
            tolm::beginUndoGroup(view.drawingUndo);
            followBundles = followSelection = false;
            tolm::pushCloudTransformUndo(sv, old, gestureSavedTransform, "transform");
            tolm::pushBundleFollowUndo(st, sv);
            view.drawingUndo.undoGroup = 0;
        }
    }
    // Pending picks and the custom centre belong to the cloud being left and would otherwise act
    // on the next one.
    setPivotMode = rotatePickCentre = rotatePickStart = false;
    cloudGesture.customCentreSet = false;
    cloudGesture.startPointSet = false;
    // Done while the old cloud is still the current one; the call at the end does the same for the
    // new cloud.
    if (oldValid && clouds[old].cloud) viewClassColoursOff();
    // While a cloud is active the view's copy of its style is the live one, so it is written back
    // to the slot before the switch. The edit state is filed by id, because indices move when a
    // cloud closes.
    if (oldValid) {
        viewStashEditState(clouds[old].id);
        clouds[old].style = viewCloudStyle;
    }
    const glm::vec3 oldCentre = cloud ? cloud->centre : glm::vec3(0.0f);
    const bool valid = i >= 0 && i < static_cast<int>(clouds.size());
    activeCloud = valid ? i : -1;
    if (valid) {
        cloud = clouds[i].cloud;
        cloudPath = clouds[i].path;
        viewRestoreEditState(clouds[i].id);
        viewCloudStyle = clouds[i].style;
    } else {
        // With no active cloud an empty octree stands in, so code that reads the current cloud
        // still has an object to look at.
        cloud = tolm::makeEmptyOctree();
        cloudPath.clear();
        viewClearEditState();
    }
    if (cloud) {
        // Moves the cameras by the change of centre, so the view keeps its place over the points.
        // Cloud z goes to the second camera axis and negated y to the third: from centre (4, 6, 1)
        // to (1, 1, 3) the difference is (3, 5, -2) and the shift (3, -2, -5).
        const glm::vec3 d = oldCentre - cloud->centre;
        if (d != glm::vec3(0.0f)) viewShiftCameras(d.x, d.z, -d.y);
    }
    viewClassColoursOff();
}

// Clears what refers to the cloud by id, by pointer and by index before and after its slot goes,
// then picks a new active cloud if this was the active one.
void tolm::unloadCloud(CloudListState& st, AppServices& sv, int i) {
    auto& viewClassColoursOff = st.viewClassColoursOff;
    auto& viewClearEditState = st.viewClearEditState;
    auto& viewForgetEditState = st.viewForgetEditState;
    auto& gpuDeltas = st.gpuDeltas;
    auto& viewResetCloudEdits = st.viewResetCloudEdits;
    auto& clouds = sv.clouds;
    auto& shiftAskCloud = sv.shiftAskCloud;
    auto& bundleLinks = sv.bundleLinks;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& activeCloud = sv.activeCloud;
    auto& previewTransforms = sv.previewTransforms;
    auto& view = sv.view;
    auto& selectedCloud = sv.selectedCloud;
    auto& cloud = sv.cloud;
    auto& cloudPath = sv.cloudPath;
    if (i < 0 || i >= static_cast<int>(clouds.size())) return;
    // Later slots move down by one when slot i goes, so stored indices follow: closing slot 1
    // turns a question about slot 3 into one about slot 2. selectedCloud and activeCloud get the
    // same treatment below.
    if (shiftAskCloud == i)
        shiftAskCloud = -1;
    else if (shiftAskCloud > i)
        --shiftAskCloud;
    const uint64_t id = clouds[i].id;
    bundleLinks.erase(std::remove_if(bundleLinks.begin(), bundleLinks.end(),
                                     [id](const tolm::CloudLink& l) { return l.idA == id || l.idB == id; }),
                      bundleLinks.end());
    selectedCloudIds.erase(id);
    const bool wasActive = i == activeCloud;
    if (wasActive) {
        if (clouds[i].cloud) viewClassColoursOff();
        viewClearEditState();
    }
    viewForgetEditState(id);
    // Taken before the slot is erased, as the key under which the view, the previews and the
    // deltas know the cloud.
    const tolm::LoadedOctree* gone = clouds[i].cloud.get();
    tolm::viewReleaseCloud(st, sv, gone);
    previewTransforms.erase(gone);
    gpuDeltas.erase(gone);
    view.otherClouds.clear();
    clouds.erase(clouds.begin() + i);
    if (selectedCloud == i)
        selectedCloud = -1;
    else if (selectedCloud > i)
        --selectedCloud;
    if (wasActive) {
        // Set to -1 first, or setActiveCloud would stash the edit state into the slot that has
        // slid into this place, or return early because the index is unchanged. The next cloud is
        // the one now at i, or the last: closing slot 2 of three activates slot 1.
        activeCloud = -1;
        if (!clouds.empty()) {
            tolm::setActiveCloud(st, sv, std::min(static_cast<int>(clouds.size()) - 1, i));
        } else {
            // setActiveCloud(-1) would return at once here, since activeCloud is already -1, so
            // the empty state is set up directly.
            cloud = tolm::makeEmptyOctree();
            cloudPath.clear();
            viewResetCloudEdits(true);
        }
    } else if (i < activeCloud) {
        --activeCloud;
    }
    tolm::syncCloudDrawList(st, sv);
}

// The new points replace the old ones in this slot, placed where the old ones were (the
// hand-over in the frame loop restores the pose); the cloud keeps its id, links and style.
void tolm::reloadCloud(CloudListState& st, AppServices& sv, int i) {
    auto& reloadActiveId = st.reloadActiveId;
    auto& reloadPivots = st.reloadPivots;
    auto& reloadActivePivot = st.reloadActivePivot;
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    auto& reloadPath = sv.reloadPath;
    auto& activeCloud = sv.activeCloud;
    auto& detailPercent = sv.detailPercent;
    auto& budgetMillions = sv.budgetMillions;
    auto& memoryGuard = sv.memoryGuard;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    // A reload asked for while another load runs is dropped, with none of the reload fields
    // changed.
    if (loader.busy.load()) return;
    const CloudSlot& s = clouds[i];
    reloadPath = s.path;
    const bool activeValid = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size());
    // Kept as an id, because the landing makes the reloaded cloud the active one.
    reloadActiveId = activeValid ? clouds[activeCloud].id : s.id;
    reloadPivots = s.pivots;
    reloadActivePivot = s.activePivot;
    // The cloud's own path is excluded from the share, since its present points will be replaced.
    // That argument also fills the loader's share fields, which happens before start runs.
    loader.start(s.path, tolm::loadLevel(detailPercent), tolm::loadBudgetPoints(budgetMillions), memoryGuard,
                 tolm::loadShareExcept(sv, s.path));
}

// The clouds the view draws beside the active one, each with its own style.
void tolm::syncCloudDrawList(CloudListState& st, AppServices& sv) {
    auto& pushViewPointStyle = st.pushViewPointStyle;
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& activeLayerHidden = sv.activeLayerHidden;
    auto& shared = sv.shared;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& cloud = sv.cloud;
    // Built from nothing each time. The entries hold raw cloud pointers and copies of the styles,
    // so this has to run again after a cloud, its style or a layer's visibility changes.
    view.otherClouds.clear();
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        if (static_cast<int>(i) == activeCloud || !s.cloud || !s.style.visible || !tolm::cloudLayerVisible(sv, s))
            continue;
        tolm::CloudDraw d;
        static_cast<tolm::CloudStyle&>(d) = s.style;
        d.cloud = s.cloud.get();
        view.otherClouds.push_back(d);
    }
    activeLayerHidden = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) &&
                        !tolm::cloudLayerVisible(sv, clouds[activeCloud]);
    // The current cloud is drawn by the view's own setting: its shown flag must reach the view too.
    view.hideCurrentCloudHere = activeCloud >= 0 && !tolm::cloudShownInView(sv, activeCloud);
    shared.intensityColor.exchange(viewCloudStyle.intensityColouring);
    shared.intensityRamp.exchange(viewCloudStyle.intensityScale);
    pushViewPointStyle();
    std::vector<const tolm::LoadedOctree*> keep;
    // Hidden clouds are kept too, so their GPU copies survive being switched off. The current
    // cloud is added by itself because it may be the empty octree, which has no slot.
    if (cloud) keep.push_back(cloud.get());
    for (const CloudSlot& s : clouds)
        if (s.cloud) keep.push_back(s.cloud.get());
    tolm::viewPruneClouds(st, sv, keep);
}

// Relies on the list syncCloudDrawList last built for the other clouds, so hidden ones are already
// missing from it.
void tolm::frameAllClouds(CloudListState& st, AppServices& sv) {
    auto& viewClearCameraSet = st.viewClearCameraSet;
    auto& viewFrameBox = st.viewFrameBox;
    auto& cloud = sv.cloud;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& view = sv.view;
    // Starts as an inside-out box, so the first cloud's bounds replace both corners.
    glm::vec3 lo(1e30f), hi(-1e30f);
    int count = 0;
    bool onlyActive = false;
    if (cloud && activeCloud >= 0 && viewCloudStyle.visible) {
        lo = glm::min(lo, cloud->boundsMin);
        hi = glm::max(hi, cloud->boundsMax);
        count = 1;
        onlyActive = true;
    }
    for (const tolm::CloudDraw& d : view.otherClouds) {
        if (!d.cloud || !d.visible) continue;
        lo = glm::min(lo, d.cloud->boundsMin);
        hi = glm::max(hi, d.cloud->boundsMax);
        ++count;
        // One other cloud is enough to need the joint box; it is also right when the active cloud
        // is hidden and a single other one is shown.
        onlyActive = false;
    }
    if (count == 0 || onlyActive)
        viewClearCameraSet();  // the next frame frames the active cloud
    else
        viewFrameBox(lo, hi);
}

// True only when no load, no VR session, no LAS save and no detection is running at the moment of
// the call.
bool tolm::cloudJobsIdle(CloudListState& st, AppServices& sv) {
    auto& detectionRunning = st.detectionRunning;
    auto& loader = sv.loader;
    auto& shared = sv.shared;
    const auto& saveLasRunning = sv.saveLasRunning;
    return !loader.busy.load() && !shared.running.load() && !saveLasRunning() && !detectionRunning();
}
