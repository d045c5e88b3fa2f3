// The 3D view's side of point editing: each operation takes the cloud's positions lock
// exclusively while it writes points (jobs and the VR thread read them under the shared lock),
// runs the edit logic, then uploads only what changed and queues it for the VR viewer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>

#include "drawing/face_edits.h"
#include "drawing/face_loops.h"
#include "edit/highlight_ladder.h"
#include "edit/object_select.h"
#include "edit/point_selection.h"
#include "edit/points_from_lines.h"
#include "render/gui/spectator_view.h"
#include "render/index_ranges.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

namespace {

using PositionsLock = std::unique_lock<std::shared_mutex>;

// A steady clock does not jump when the system time is set, so differences between two readings
// can be trusted as durations.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The same clock in seconds, for the waits in objectSelectPump and updateSelectionHighlight. Only
// differences between readings have a meaning.
double guiSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Takes cloud coordinates to clip space with the cloud's own pose included, so outlines, polygons
// and brushes drawn on screen are tested against the points where they are shown.
glm::mat4 SpectatorView::clipFromCloud(const LoadedOctree& cloud) const {
    return viewProj * cloudDrawModel(model, &cloud);
}

// Called after an edit has let go of the positions lock. A whole touch refreshes the full cloud
// and is announced without an index list; otherwise just the listed points are refreshed and
// queued, so an edit of 3 points in a million hands on 3 indices. An empty touch does nothing.
void SpectatorView::applyEditTouch(VrShared& shared, const LoadedOctree& cloud, const tolm::EditTouch& t) {
    if (t.whole) {
        refreshCloud(&cloud);
        tolm::markPointsChanged(shared, cloud.points.size(), nullptr, 0, true);
        return;
    }
    if (t.count == 0 || !t.data()) return;
    refreshCloudIdx(&cloud, t.data(), t.count);
    tolm::markPointsChanged(shared, cloud.points.size(), t.data(), t.count, false);
}

void SpectatorView::cropByOutline(VrShared& shared, LoadedOctree& cloud, const std::vector<glm::vec2>& outline,
                                  bool hideInside, const glm::dmat4& fileToCurrent) {
    // Fewer than three corners enclose no area, and a view without width or height gives no pixels
    // to compare the outline with.
    if (outline.size() < 3 || live.width < 1 || live.height < 1 || cloud.points.empty()) return;
    const glm::mat4 M = clipFromCloud(cloud);
    tolm::EditTouch touch;
    // Read before the lock is requested, so the logged scan time also contains any wait for
    // readers. The difference is in nanoseconds, hence the division by 1000000 for milliseconds.
    const int64_t t0 = nowNs();
    size_t hidden;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        hidden = tolm::cropByOutline(edits, cloud.points, M, live.width, live.height, outline, hideInside,
                                     fileToCurrent, &touch);
    }
    // An outline that hid nothing leaves the points as they were, so neither an upload nor a log
    // line follows.
    if (hidden == 0) return;
    const int64_t t1 = nowNs();
    applyEditTouch(shared, cloud, touch);
    const int64_t t2 = nowNs();
    std::fprintf(stderr, "[crop] hid %zu of %zu pts, scan %lld ms, refresh %lld ms\n", hidden, cloud.points.size(),
                 static_cast<long long>((t1 - t0) / 1000000), static_cast<long long>((t2 - t1) / 1000000));
}

// Replaying several crops returns a count and no list of touched points, so one hidden point is
// enough to refresh the whole cloud.
void SpectatorView::replayCrops(VrShared& shared, LoadedOctree& cloud, const std::vector<tolm::Crop>& crops,
                                const glm::dmat4& fileToCurrent) {
    size_t hidden;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        hidden = tolm::replayCrops(edits, cloud.points, crops, fileToCurrent);
    }
    if (hidden == 0) return;
    tolm::EditTouch all;
    all.whole = true;
    applyEditTouch(shared, cloud, all);
}

namespace {

// One step on an undo or redo stack of the active cloud, under the positions lock, then the
// points it touched uploaded.
void stackStep(SpectatorView& v, VrShared& shared, LoadedOctree& cloud,
               size_t (*step)(tolm::PointEdits&, std::vector<tolm::OctreePoint>&, tolm::EditTouch*)) {
    tolm::EditTouch touch;
    bool records;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        // The returned count is not needed: touch says which points to upload, and records says
        // whether the folder's side changed. Either can happen without the other.
        step(v.edits, cloud.points, &touch);
        // The folder records a delete took go and come back with its points.
        records = tolm::takeFolderRecords(cloud, v.edits);
    }
    v.applyEditTouch(shared, cloud, touch);
    if (records) v.folderRecordsChanged(cloud);
}

}  // namespace

// The four undo and redo methods for crops and deletes differ only in the function they hand to
// stackStep, so locking and upload stay the same for all of them.
void SpectatorView::undoCrop(VrShared& shared, LoadedOctree& cloud) {
    stackStep(*this, shared, cloud, tolm::undoCrop);
}

void SpectatorView::redoCrop(VrShared& shared, LoadedOctree& cloud) {
    stackStep(*this, shared, cloud, tolm::redoCrop);
}

void SpectatorView::clearCrops(VrShared& shared, LoadedOctree& cloud) {
    size_t back;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        back = tolm::clearCrops(edits, cloud.points);
    }
    // Zero points back means no crop was hiding anything, and the upload is skipped.
    if (back == 0) return;
    tolm::EditTouch all;
    all.whole = true;
    applyEditTouch(shared, cloud, all);
}

// Takes one of three routes under the locks: the delete a job has prepared, the flagged points
// together with folder records, or the flagged points alone. All three then drop what the job
// left, because it described a selection that no longer exists.
void SpectatorView::deleteSelected(VrShared& shared, LoadedOctree& cloud) {
    tolm::EditTouch touch;
    size_t total;
    bool records = false;
    const tolm::FolderTake* folder = selectionFolderFor(shared, cloud);
    // The job's selection, unchanged, whose undo its thread wrote.
    const tolm::PreparedDelete& pd = preparedDelete;
    // Every part must still match: the cloud, the address of its point array, its refresh count,
    // and the revisions of flags and points. If one more point is brushed and the flags revision
    // goes from 7 to 8, the prepared lists are passed over and the flags are scanned instead.
    const bool prepared = pd.cloud == &cloud && pd.data == cloud.points.data() && pd.refreshes == cloud.refreshes &&
                          pd.flagsRevision == shared.pointFlags.revision.load() &&
                          pd.pointsRevision == shared.pointChangeRevision.load();
    {
        // Positions lock first, flags lock second, as in updateSelectionHighlight. Taking them the
        // other way round in one place could leave two threads waiting for each other.
        PositionsLock lk(cloud.positionsLock.mutex);
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        if (prepared) {
            // The lists are moved out of preparedDelete, which pd refers to, so pd must not be
            // read for them afterwards.
            total = tolm::deletePrepared(edits, cloud.points, shared.pointFlags.items, std::move(preparedDelete.idx),
                                         std::move(preparedDelete.pos), &touch, folder);
            records = folder && tolm::takeFolderRecords(cloud, edits);
            ++preparedDeletesTaken;
        } else if (folder) {
            // The job's selection, unchanged: its folder records go in the same step.
            total = tolm::deleteFlagged(edits, cloud.points, shared.pointFlags.items, &touch, folder);
            records = tolm::takeFolderRecords(cloud, edits);
        } else {
            total = tolm::deleteFlagged(edits, cloud.points, shared.pointFlags.items, &touch);
        }
        // Set while the flags are still locked, so that flags and count change together for anyone
        // who takes that lock.
        shared.selectedPointCount.store(0);
    }
    // Cleared only now, after the delete has made use of folder.
    selectionFolder = tolm::FolderTake();
    selectionFolderOf = nullptr;
    preparedDelete = tolm::PreparedDelete{};
    // Makes the highlight rebuild, and makes a pending object selection give up, since its flags
    // are no longer the ones it set.
    shared.pointFlags.revision.fetch_add(1);
    if (records) folderRecordsChanged(cloud);
    if (total > 0 && touch.count > 0) applyEditTouch(shared, cloud, touch);
}

void SpectatorView::undoDelete(VrShared& shared, LoadedOctree& cloud) {
    stackStep(*this, shared, cloud, tolm::undoDelete);
}

void SpectatorView::redoDelete(VrShared& shared, LoadedOctree& cloud) {
    stackStep(*this, shared, cloud, tolm::redoDelete);
}

void SpectatorView::deleteIndices(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId, bool isActive,
                                  const std::vector<uint32_t>& indices, const tolm::FolderTake* folder) {
    tolm::EditTouch touch;
    size_t n;
    bool records;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        // The records must go to the history of the cloud they came from. For an inactive cloud
        // the index operator creates a stash entry if it has none yet.
        tolm::PointEdits& target = isActive ? edits : editStash[cloudId];
        n = tolm::deleteIndices(target, cloud.points, indices, &touch, folder);
        records = tolm::takeFolderRecords(cloud, target);
    }
    // Stands before the early return, because a delete can take folder records without touching a
    // single held point.
    if (records) folderRecordsChanged(cloud);
    if (n == 0 || touch.count == 0) return;
    if (isActive) {
        applyEditTouch(shared, cloud, touch);
    } else {
        // An inactive cloud is refreshed in the view but not queued through markPointsChanged,
        // which applyEditTouch does for the active one.
        refreshCloudIdx(&cloud, touch.data(), touch.count);
    }
}

// Works on the stash and not on the live edits, so the cloud must have its history stashed under
// cloudId. The result is the count from the edit logic, while back lists the points to refresh.
size_t SpectatorView::restoreDeletedPoints(LoadedOctree& cloud, uint64_t cloudId, const std::vector<uint64_t>& entries) {
    std::vector<uint32_t> back;
    size_t n;
    bool records;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        n = tolm::restoreDeletedPoints(editStash, cloud.points, cloudId, entries, &back);
        // A lookup with find, so asking about a cloud without history does not leave an empty
        // entry in the stash.
        const auto it = editStash.find(cloudId);
        records = it != editStash.end() && tolm::takeFolderRecords(cloud, it->second);
    }
    if (records) folderRecordsChanged(cloud);
    if (!back.empty()) refreshCloudIdx(&cloud, back.data(), back.size());
    return n;
}

void SpectatorView::folderRecordsChanged(const LoadedOctree& cloud) {
    dropDetail(&cloud, false);  // its finer pieces are read again without the records taken
}

void SpectatorView::stashEditState(uint64_t cloudId) {
    // Id 0 names no cloud to stash under. The return also skips the clearing, so the live edits
    // stay as they are.
    if (cloudId == 0) return;
    tolm::stashEdits(edits, editStash, cloudId);
    clearEditState();
}

void SpectatorView::restoreEditState(uint64_t cloudId) {
    // Clears first, so no record, highlight or armed tool of the previous cloud remains when this
    // one has nothing stashed.
    clearEditState();
    tolm::restoreEdits(edits, editStash, cloudId);
    highlightRevision = ~0ull;
}

void SpectatorView::clearEditState() {
    edits.clear();
    // Raised after the clear, so a reader that remembers the last revision notices that the crops
    // are different.
    ++edits.cropRevision;
    // Setting the count to zero stops the drawing but keeps the GPU buffer for the next selection.
    selectionHighlight.count = 0;
    sampleHighlight.count = 0;
    // A value no real revision is expected to reach, so the next updateSelectionHighlight sees a
    // difference and rebuilds.
    highlightRevision = ~0ull;
    objectSel.reset();
    pointTool.disarm();
    planeSampleArmed = false;  // its sample belongs to the cloud that was current
}

// A shared lock is enough here, because the points are only read; what changes is the flags. The
// filter keeps points that are not shown out of the inverted selection.
void SpectatorView::invertSelection(VrShared& shared, const LoadedOctree& cloud) {
    if (cloud.points.empty()) return;
    std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
    size_t total = tolm::invertSelection(shared, cloud.points, shownPointFilter(shared, cloud));
    shared.setStatus("Selection inverted: " + std::to_string(total) + " visible point(s) now selected.");
}

void SpectatorView::selectInPolygon(VrShared& shared, const LoadedOctree& cloud, const std::vector<glm::vec2>& polygon,
                                    int mode) {
    tolm::ScreenView sv{clipFromCloud(cloud), live.width, live.height};
    std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
    tolm::selectInPolygon(shared, cloud.points, sv, polygon, mode, shownPointFilter(shared, cloud));
}

// Goes from the selected segments to a closed ring, from there to a screen polygon, and leaves the
// rest to selectInPolygon. Each stage can refuse with its own status text, and the point selection
// is then left unchanged.
void SpectatorView::pointsFromLines(VrShared& shared, const LoadedOctree& cloud, int mode) {
    if (cloud.points.empty() || live.width <= 0 || live.height <= 0) return;
    const std::vector<tolm::Seg3d> segs = tolm::selectedLineSegments(shared);
    if (const std::string refusal = tolm::pointsFromLinesCountCheck(segs.size()); !refusal.empty()) {
        shared.setStatus(refusal);
        return;
    }
    const tolm::FaceLoop loop = tolm::buildFaceLoop(segs);
    if (loop.error) {
        shared.setStatus(loop.error);
        return;
    }
    std::vector<glm::vec2> polygon;
    std::string status;
    // Lines live in the world: the view's own model, not the cloud's moved pose, projects them.
    if (!tolm::projectLoopToScreen(loop.ring, cloud.origin, viewProj * model, live.width, live.height, polygon,
                                   &status)) {
        shared.setStatus(status);
        return;
    }
    selectInPolygon(shared, cloud, polygon, mode);
    // Read after the selection has run, so the message gives the new total.
    shared.setStatus(tolm::pointsFromLinesDone(shared.selectedPointCount.load(), mode));
}

size_t SpectatorView::brushSelect(VrShared& shared, const LoadedOctree& cloud, glm::vec2 from, glm::vec2 to,
                                  float radiusPx, bool erase) {
    tolm::ScreenView sv{clipFromCloud(cloud), live.width, live.height};
    std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
    return tolm::brushSelect(shared, cloud.points, cloud.nodes, edits.resampleDepth > 0, sv, from, to, radiusPx, erase,
                             shownPointFilter(shared, cloud), &brushChanged);
}

// Searches under the shared lock, then applies the found indices to the flags. It also records
// which flags changed, the revision and the time taken, and objectSelectPump depends on all three
// to repeat the search.
void SpectatorView::objectSelect(VrShared& shared, const LoadedOctree& cloud, int mode) {
    const auto start = std::chrono::steady_clock::now();
    tolm::ObjectSelectParams p;
    p.groundBand = objectSel.groundBand;
    p.minHeight = objectSel.minHeight;
    if (shared.workPlaneOn.load()) {
        // The plane is copied under its own lock, so point and normal belong together and the long
        // search does not hold that lock.
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        p.workPlaneOn = true;
        p.planePoint = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
        p.planeNormal = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
    }
    tolm::ObjectSelectResult r;
    bool ok;
    {
        std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
        ok = tolm::findObjectAboveGround(cloud.points, shownPointFilter(shared, cloud), p, r);
    }
    if (!ok) {
        shared.setStatus(r.error);
        return;
    }
    size_t total = tolm::applyIndexSelection(shared, cloud.points.size(), r.object, mode, &objectSel.changed);
    objectSel.mode = mode;
    objectSel.live = true;
    // Taken after the flags were written, so it includes this change; a different value later
    // means somebody else has altered the selection.
    objectSel.revision = shared.pointFlags.revision.load();
    objectSel.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    objectSel.time = guiSeconds();
    std::string status = tolm::objectSelectStatus(r, total);
    // Keeps the status text to at most 255 bytes.
    if (status.size() > 255) status.resize(255);
    shared.setStatus(status);
}

// Repeats a live object selection that is pending. The previous result is taken back first, so
// repeated runs do not pile up on each other.
void SpectatorView::objectSelectPump(VrShared& shared, const LoadedOctree& cloud) {
    if (!objectSel.live || !objectSel.pending) return;
    // Reverting the recorded changes would now overwrite somebody else's selection, so the live
    // state is given up instead.
    if (shared.pointFlags.revision.load() != objectSel.revision) {
        objectSel.reset();
        return;
    }
    // Waits at least as long as the last run took, with a floor of 0.05 s: after a 0.4 s search
    // the next comes no sooner than 0.4 s later, after a 0.01 s search 0.05 s. Slow clouds are
    // therefore not searched on every frame.
    if (guiSeconds() - objectSel.time < std::max(objectSel.duration, 0.05)) return;
    objectSel.pending = false;
    // Only flags that really changed are put back: an add turned 0 into 1, so they return to 0,
    // and in the remaining modes they return to 1. Replace needs no revert, because the new result
    // takes the place of the whole selection.
    if (objectSel.mode != tolm::SelectReplace && !objectSel.changed.empty())
        tolm::revertIndexSelection(shared, objectSel.changed, objectSel.mode == tolm::SelectAdd ? 0 : 1);
    objectSel.changed.clear();
    objectSelect(shared, cloud, objectSel.mode);
}

bool SpectatorView::pickPoint(VrShared& shared, const LoadedOctree& cloud, float mouseX, float mouseY, float radiusPx,
                              glm::vec3& out) {
    tolm::PickView v;
    v.model = cloudDrawModel(model, &cloud);
    v.M = viewProj * v.model;
    v.eye = eye;
    v.width = live.width, v.height = live.height;
    // Held for the whole pick, because points and nodes are read together and must not be changed
    // in between.
    std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
    return tolm::pickPoint(cloud.points, cloud.nodes, v, shownPointFilter(shared, cloud), mouseX, mouseY, radiusPx,
                           pickRects, out);
}

// Rebuilds the vertex buffer of selected points when the flags revision has moved: count the
// flags, grow the buffer if needed, then fill and flush it.
void SpectatorView::updateSelectionHighlight(VrShared& shared, const LoadedOctree* cloud) {
    const uint64_t rev = shared.pointFlags.revision.load();
    const double now = guiSeconds();
    // At most one rebuild in 0.05 s, about 20 a second. A change that comes too early is not lost:
    // highlightRevision keeps its old value, so a later frame still sees the difference.
    if (rev == highlightRevision || now - highlightTime < 0.05) return;
    highlightTime = now;
    // Noted before the flags are read. If they change during the rebuild, the revision differs
    // again and another rebuild follows.
    highlightRevision = rev;
    HighlightSet& h = selectionHighlight;
    // Zero from the start, so each early return below leaves nothing highlighted rather than the
    // old selection.
    h.count = 0;
    edits.highlightList.clear();
    if (!cloud || cloud->points.empty() || !dev_.device) return;
    const uint32_t n = uint32_t(std::min<size_t>(cloud->points.size(), UINT32_MAX));
    // The flags themselves, not the count beside them: a count a writer has not stored yet
    // would cut the highlight short.
    uint32_t need;
    {
        // The count stops at the shorter of flags and points, because the two can differ in size
        // for a moment after a load.
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        const std::vector<uint8_t>& flags = shared.pointFlags.items;
        need = uint32_t(std::count(flags.begin(), flags.begin() + std::min<size_t>(flags.size(), n), uint8_t(1)));
    }
    uint32_t capacity = uint32_t(h.buffer.size / sizeof(tolm::PointVertex));
    if (capacity < need) {
        // Grow with headroom; a refused size is halved down to a floor, so a large selection
        // on a small GPU shows its first points rather than none.
        if (h.buffer.buffer) {
            // A frame still being drawn may read the old buffer, so the device must be idle before
            // it is destroyed.
            vkDeviceWaitIdle(dev_.device);
            destroyGpuBuffer(dev_, h.buffer);
        }
        capacity = tolm::growHighlightCapacity(need, n, [&](uint32_t size) {
            return createGpuBuffer(dev_, VkDeviceSize(size) * sizeof(tolm::PointVertex),
                                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, h.buffer, nullptr);
        });
        if (capacity == 0) {
            // The flag keeps the message from coming back with every rebuild; it is lowered again
            // once a buffer could be made.
            if (!h.warned) {
                h.warned = true;
                std::fprintf(stderr, "[sel] highlight buffer: no GPU memory for %u point(s)\n", need);
                shared.setStatus(
                    "Selected points cannot be HIGHLIGHTED: the GPU refused the highlight buffer. The selection itself "
                    "is fine -- Del, export and the count all still work.");
            }
            return;
        }
        h.warned = false;
    }
    tolm::HighlightFill fill;
    {
        // The flags were unlocked after the count and may have grown since, so the fill is given
        // capacity as its limit and reports what it wrote.
        std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        fill = tolm::fillSelectionHighlight(shared.pointFlags.items, cloud->points, capacity,
                                            static_cast<tolm::PointVertex*>(h.buffer.mapped), edits.highlightList);
    }
    // Flushes just the vertices written, not the whole buffer, which may be much larger than the
    // selection.
    if (fill.written > 0) flushGpuBuffer(dev_, h.buffer, 0, VkDeviceSize(fill.written) * sizeof(tolm::PointVertex));
    h.count = fill.written;
    if (fill.truncated && !h.warned) {
        h.warned = true;
        std::fprintf(stderr, "[sel] highlight truncated at %u of %u selected point(s)\n", fill.written, need);
        shared.setStatus("Highlighting only " + std::to_string(fill.written) + " of " + std::to_string(need) +
                         " selected points (GPU memory). The selection itself is complete.");
    }
}

// Classes change under the exclusive lock, with the old state kept in edits.classEdits for
// undoClass. When the selection has folder records, their places go into the same step.
void SpectatorView::classifySelected(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId, unsigned cls) {
    size_t n;
    const tolm::FolderTake* folder = selectionFolderFor(shared, cloud);
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        n = tolm::classifySelected(classState, shared, cloud, cloudId, cls, &edits.classEdits,
                                   folder ? &folder->places : nullptr);
        if (folder) cloud.folderClasses = tolm::folderClassesOf(edits.classEdits);
    }
    // Dropped before the check of n, so the folder part of a selection serves one operation even
    // when no held point changed class.
    selectionFolder = tolm::FolderTake();
    selectionFolderOf = nullptr;
    if (n == 0) return;
    edits.classesEdited = true;
    tolm::EditTouch all;
    all.whole = true;
    applyEditTouch(shared, cloud, all);
}

namespace {

// One step of the class history, under the positions lock; the folder's classes follow it.
void classStep(SpectatorView& v, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId,
               size_t (*step)(tolm::ClassEdits&, std::vector<uint8_t>&, std::vector<uint32_t>*)) {
    std::vector<uint32_t> changed;
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        // Returns from inside the lock when the cloud has no classes or the stack has no step
        // left, so nothing is marked as edited and nothing is uploaded.
        if (!cloud.hasClasses() || step(v.edits.classEdits, cloud.classes, &changed) == 0) return;
        // The class state must hear of the changed points while the lock is held, because a point
        // may have moved into or out of a hidden class.
        tolm::classesChanged(v.classState, cloud, cloudId, changed);
        cloud.folderClasses = tolm::folderClassesOf(v.edits.classEdits);
    }
    v.edits.classesEdited = true;
    tolm::EditTouch all;
    all.whole = true;
    v.applyEditTouch(shared, cloud, all);
}

}  // namespace

// Undo and redo share classStep and differ in the history function they pass, like the crop and
// delete pairs with stackStep.
void SpectatorView::undoClass(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId) {
    classStep(*this, shared, cloud, cloudId, tolm::undoClass);
}

void SpectatorView::redoClass(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId) {
    classStep(*this, shared, cloud, cloudId, tolm::redoClass);
}

// Hiding a class changes the cloud's points, hence the exclusive lock. No index list comes back,
// so the whole cloud is uploaded after the lock is released.
void SpectatorView::applyClassVisibility(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId) {
    {
        PositionsLock lk(cloud.positionsLock.mutex);
        tolm::applyClassVisibility(classState, cloud, cloudId);
    }
    tolm::EditTouch all;
    all.whole = true;
    applyEditTouch(shared, cloud, all);
}

void SpectatorView::setClassColours(VrShared& shared, LoadedOctree& cloud, bool on) {
    // A false result means there is nothing new to show, and the full upload is saved.
    if (!tolm::setClassColours(classState, cloud, on, shared.intensityColor)) return;
    tolm::EditTouch all;
    all.whole = true;
    applyEditTouch(shared, cloud, all);
}
