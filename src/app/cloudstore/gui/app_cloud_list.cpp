// The list of open clouds: the active cloud, closing one, loading one again in place, the
// clouds drawn beside the active one, framing them all.
#include <algorithm>

#include "cloudstore/loaded_octree.h"
#include "shell/frame_pacing.h"
#include "shell/gui/app.h"

int App::cloudSlotByPath(const std::string& path) const {
    // An empty path is no cloud's name here, so it must not match a slot that has none.
    if (path.empty()) return -1;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].cloud && clouds[i].path == path) return static_cast<int>(i);
    return -1;
}

uint64_t App::residentPointsExcept(const std::string& path) const {
    uint64_t n = 0;
    for (const CloudSlot& s : clouds)
        if (s.cloud && (path.empty() || s.path != path)) n += s.cloud->points.size();
    return n;
}

// Besides returning a count, this refills the loader's share fields, so it has to run before the
// load that uses them starts. An empty path leaves no open cloud out.
uint64_t App::loadShareExcept(const std::string& path) {
    loader.shareOpenTotals = 0;
    // Counts the larger figure: a cloud with totalPoints of 100 million and 20 million in points
    // adds 100 million here, but 20 million to the returned count.
    for (const CloudSlot& s : clouds)
        if (s.cloud && (path.empty() || s.path != path))
            loader.shareOpenTotals += std::max<uint64_t>(s.cloud->totalPoints, s.cloud->points.size());
    loader.shareQueued.clear();
    // Queued paths that are already open were counted above and would otherwise count twice.
    for (const std::string& q : openQueue)
        if (q != path && cloudSlotByPath(q) < 0) loader.shareQueued.push_back(q);
    return residentPointsExcept(path);
}

bool App::cloudLayerVisible(const CloudSlot& slot) const {
    std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
    // A layer index outside the list hides nothing, so a cloud without a valid layer stays
    // visible.
    if (slot.layer < 0 || slot.layer >= static_cast<int32_t>(shared.layers.items.size())) return true;
    return shared.layers.items[slot.layer].visible != 0;
}

bool App::cloudShownInView(int k) const {
    // An index such as -1 counts as not shown, so the result of a slot lookup can be passed in
    // unchecked.
    if (k < 0 || k >= int(clouds.size()) || !clouds[size_t(k)].cloud) return false;
    const CloudSlot& s = clouds[size_t(k)];
    // The active cloud's shown flag is the view's copy.
    return (k == activeCloud ? viewCloudStyle.visible : s.style.visible) && cloudLayerVisible(s);
}

std::vector<size_t> App::shownBundleLinks() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < bundleLinks.size(); ++i)
        if (cloudShownInView(cloudSlotById(bundleLinks[i].idA)) && cloudShownInView(cloudSlotById(bundleLinks[i].idB)))
            out.push_back(i);
    return out;
}

// The order matters: a running gesture is committed to the old cloud, then its edits and style are
// put away, and only then do the active index, cloud and path change and the new cloud's state
// come in. An index out of range leaves an empty octree active.
void App::setActiveCloud(int i) {
    if (i == activeCloud) return;
    const int old = activeCloud;
    const bool oldValid = old >= 0 && old < static_cast<int>(clouds.size());
    if (gestureKind != 0 || gizmoHandle >= 0) {
        // A running gesture is committed, so the old cloud keeps the pose it gave it.
        gestureKind = 0;
        gizmoHandle = -1;
        axisLock = -1;
        if (oldValid) {
            followBundles = followSelection = true;
            retransformCloud(old, false);
            // The transform and the moves of the bundles that followed are pushed in one group, so
            // they belong to the same undo step.
            tolm::beginUndoGroup(view.drawingUndo);
            followBundles = followSelection = false;
            pushCloudTransformUndo(old, gestureSavedTransform, "transform");
            pushBundleFollowUndo();
            view.drawingUndo.undoGroup = 0;
        }
    }
    setPivotMode = rotatePickCentre = rotatePickStart = false;
    cloudGesture.customCentreSet = false;
    cloudGesture.startPointSet = false;
    if (oldValid && clouds[old].cloud) viewClassColoursOff();
    if (oldValid) {
        viewStashEditState(clouds[old].id);
        // While a cloud is active the view's copy of its style is the current one; without this
        // its changes would be lost on the switch.
        clouds[old].style = viewCloudStyle;
    }
    // Taken before cloud is replaced, for the camera shift below.
    const glm::vec3 oldCentre = cloud ? cloud->centre : glm::vec3(0.0f);
    const bool valid = i >= 0 && i < static_cast<int>(clouds.size());
    activeCloud = valid ? i : -1;
    if (valid) {
        cloud = clouds[i].cloud;
        cloudPath = clouds[i].path;
        viewRestoreEditState(clouds[i].id);
        viewCloudStyle = clouds[i].style;
    } else {
        cloud = tolm::makeEmptyOctree();
        cloudPath.clear();
        viewClearEditState();
    }
    if (cloud) {
        const glm::vec3 d = oldCentre - cloud->centre;
        // Cloud z becomes view y, and cloud y becomes view -z. Going from centre (10, 0, 0) to (4,
        // 3, 0) gives d = (6, -3, 0), and the cameras move by (6, 0, 3).
        if (d != glm::vec3(0.0f)) viewShiftCameras(d.x, d.z, -d.y);
    }
    viewClassColoursOff();
}

void App::unloadCloud(int i) {
    if (i < 0 || i >= static_cast<int>(clouds.size())) return;
    // Slots are held by index, so erasing one lowers each index above it: with slot 2 closed, 4
    // becomes 3. The same is done for selectedCloud and activeCloud below, while links and
    // selection sets go by id.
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
    // The raw pointer is the key of the view's copies and of the maps, so they all let go of it
    // before the slot is erased and the cloud may be freed.
    const tolm::LoadedOctree* gone = clouds[i].cloud.get();
    viewReleaseCloud(gone);
    previewTransforms.erase(gone);
    gpuDeltas.erase(gone);
    view.otherClouds.clear();
    clouds.erase(clouds.begin() + i);
    if (selectedCloud == i)
        selectedCloud = -1;
    else if (selectedCloud > i)
        --selectedCloud;
    if (wasActive) {
        // Without this, setActiveCloud would return early when the next cloud slides into the same
        // index, or stash the closed cloud's state under another cloud's id.
        activeCloud = -1;
        if (!clouds.empty()) {
            // The cloud that moved into the gap becomes active, or the new last one: closing slot
            // 2 of three picks slot 1.
            setActiveCloud(std::min(static_cast<int>(clouds.size()) - 1, i));
        } else {
            cloud = tolm::makeEmptyOctree();
            cloudPath.clear();
            viewResetCloudEdits(true);
        }
    } else if (i < activeCloud) {
        --activeCloud;
    }
    syncCloudDrawList();
}

// The new points replace the old ones in this slot, placed where the old ones were (the
// hand-over in the frame loop restores the pose); the cloud keeps its id, links and style.
void App::reloadCloud(int i) {
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return;
    // A request made while another load runs is dropped, not queued.
    if (loader.busy.load()) return;
    const CloudSlot& s = clouds[i];
    reloadPath = s.path;
    const bool activeValid = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size());
    // Kept as an id, which stays right if slots move while the load runs.
    reloadActiveId = activeValid ? clouds[activeCloud].id : s.id;
    reloadPivots = s.pivots;
    reloadActivePivot = s.activePivot;
    loader.start(s.path, tolm::loadLevel(detailPercent), tolm::loadBudgetPoints(budgetMillions), memoryGuard,
                 loadShareExcept(s.path));
}

// The clouds the view draws beside the active one, each with its own style.
void App::syncCloudDrawList() {
    view.otherClouds.clear();
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        if (static_cast<int>(i) == activeCloud || !s.cloud || !s.style.visible || !cloudLayerVisible(s))
            continue;
        tolm::CloudDraw d;
        // Copies just the style part of the draw entry; the cloud pointer is set separately and
        // does not own the cloud, so the list must be rebuilt when slots change.
        static_cast<tolm::CloudStyle&>(d) = s.style;
        d.cloud = s.cloud.get();
        view.otherClouds.push_back(d);
    }
    activeLayerHidden = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) &&
                        !cloudLayerVisible(clouds[activeCloud]);
    // The current cloud is drawn by the view's own setting: its shown flag must reach the view too.
    view.hideCurrentCloudHere = activeCloud >= 0 && !cloudShownInView(activeCloud);
    shared.intensityColor.exchange(viewCloudStyle.intensityColouring);
    shared.intensityRamp.exchange(viewCloudStyle.intensityScale);
    pushViewPointStyle();
    // Hidden clouds are kept too, so showing one again needs no new GPU copy. The current cloud is
    // added by itself because an empty octree has no slot.
    std::vector<const tolm::LoadedOctree*> keep;
    if (cloud) keep.push_back(cloud.get());
    for (const CloudSlot& s : clouds)
        if (s.cloud) keep.push_back(s.cloud.get());
    viewPruneClouds(keep);
}

void App::frameAllClouds() {
    // Starts inside out, so the first cloud's bounds replace both corners.
    glm::vec3 lo(1e30f), hi(-1e30f);
    int count = 0;
    bool onlyActive = false;
    if (cloud && activeCloud >= 0 && viewCloudStyle.visible) {
        lo = glm::min(lo, cloud->boundsMin);
        hi = glm::max(hi, cloud->boundsMax);
        count = 1;
        onlyActive = true;
    }
    // Reads the list made by syncCloudDrawList, so that must be up to date for hidden clouds to be
    // left out.
    for (const tolm::CloudDraw& d : view.otherClouds) {
        if (!d.cloud || !d.visible) continue;
        lo = glm::min(lo, d.cloud->boundsMin);
        hi = glm::max(hi, d.cloud->boundsMax);
        ++count;
        onlyActive = false;
    }
    if (count == 0 || onlyActive)
        viewClearCameraSet();  // the next frame frames the active cloud
    else
        viewFrameBox(lo, hi);
}

bool App::cloudJobsIdle() const {
    return !loader.busy.load() && !shared.running.load() && !saveLasRunning() && !detectionRunning();
}
