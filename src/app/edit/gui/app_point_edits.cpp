// What the cloud list asks of the point edits: each cloud keeps its own crop and delete
// history while another is active, class-hidden points go back into their own cloud before
// the current cloud changes, crops come back after a load, and the shared request counters
// (delete, classify) are served once a frame.
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "edit/crops_file.h"
#include "edit/gui/point_edits.h"
#include "edit/point_selection.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// A linear search that gives null for id 0 even if a slot carries it, so 0 can stand for "no
// cloud" in the callers. The pointer goes into the vector itself and is good only until slots are
// added or removed.
tolm::CloudSlot* slotById(std::vector<tolm::CloudSlot>& clouds, uint64_t id) {
    for (tolm::CloudSlot& s : clouds)
        if (s.id == id && id != 0) return &s;
    return nullptr;
}

}  // namespace

// The order matters: class-hidden points are written back first, the view is refreshed from the
// restored positions, and only then are the edit records stashed.
void tolm::viewStashEditState(AppServices& sv, uint64_t id) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    // Points hidden by class go back into the cloud they came from before it stops being current.
    tolm::CloudSlot* s = slotById(clouds, id);
    // Both tests must hold before the exclusive lock is taken: the hidden points belong to this
    // cloud, and there are some. Otherwise switching clouds costs neither a wait for readers nor
    // an upload.
    if (s && s->cloud && view.classState.hiddenCloud == id && !view.classState.hiddenIdx.empty()) {
        {
            std::unique_lock<std::shared_mutex> lk(s->cloud->positionsLock.mutex);
            tolm::putBackClassHidden(view.classState, s->cloud.get(), id);
        }
        view.refreshCloud(s->cloud.get());
    }
    view.stashEditState(id);
}

void tolm::viewRestoreEditState(AppServices& sv, uint64_t id) { sv.view.restoreEditState(id); }

// Drops everything kept under this id: the stash entry, the resample log and the class-hidden
// points. The crops are copied to pe first, where restoreCropsAfterRebuild looks for them.
void tolm::viewForgetEditState(PointEditState& pe, AppServices& sv, uint64_t id) {
    std::vector<Crop>& carriedCrops = pe.carriedCrops;
    uint64_t& carriedCropsId = pe.carriedCropsId;
    SpectatorView& view = sv.view;
    const auto& activeCloudId = sv.activeCloudId;
    // A reload of the same slot may carry the crops over: keep a copy of them first.
    carriedCrops.clear();
    carriedCropsId = 0;
    // The live records are the source for the active cloud, the stash for another. A crop history
    // that is not consistent is not carried, which leaves carriedCropsId at 0, and the next load
    // then reads the crops file instead.
    if (id != 0 && id == activeCloudId() && view.cropHistoryConsistent()) {
        carriedCrops = view.edits.cropRecords;
        carriedCropsId = id;
    } else if (auto it = view.editStash.find(id); it != view.editStash.end() && it->second.cropHistoryConsistent()) {
        carriedCrops = it->second.cropRecords;
        carriedCropsId = id;
    }
    // The erase ends the life of the records that the copy above was made from, so it has to come
    // after it.
    view.editStash.erase(id);
    tolm::forgetResampleLog(view.surfaceJobs, id);
    // With a null cloud there is nowhere to write the points back, so the hidden set is simply let
    // go.
    if (view.classState.hiddenCloud == id) tolm::putBackClassHidden(view.classState, nullptr, id, true);
}

void tolm::viewClearEditState(AppServices& sv) { sv.view.clearEditState(); }

// Clears the live edits and puts the class display back to its start: no colours, no hidden or
// listed classes, and a histogram marked as out of date. The stash of other clouds is not touched
// here.
void tolm::viewResetCloudEdits(AppServices& sv, bool) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    view.clearEditState();
    tolm::ClassState& cs = view.classState;
    // The class-hidden points of a cloud that is still open go back into it; a gone cloud's are
    // dropped unwritten.
    if (tolm::CloudSlot* s = slotById(clouds, cs.hiddenCloud); s && s->cloud) {
        std::unique_lock<std::shared_mutex> lk(s->cloud->positionsLock.mutex);
        tolm::putBackClassHidden(cs, s->cloud.get(), cs.hiddenCloud);
    }
    tolm::putBackClassHidden(cs, nullptr, cs.hiddenCloud, true);
    cs.coloursOn = false;
    cs.savedColours.clear();
    std::fill(std::begin(cs.hidden), std::end(cs.hidden), uint8_t{0});
    std::fill(std::begin(cs.listed), std::end(cs.listed), uint8_t{0});
    cs.histogramValid = false;
}

// Returns early when the colours are already off, since switching them ends in an upload of the
// whole cloud.
void tolm::viewClassColoursOff(AppServices& sv) {
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!cloud || !view.classState.coloursOn) return;
    view.setClassColours(shared, *cloud, false);
}

// Edit records hold positions of their own outside the cloud. When the active cloud moves by D
// they must move too, or an undo would put points back at the old place.
void tolm::viewTransformStashedPoints(AppServices& sv, const glm::dmat4& D) {
    SpectatorView& view = sv.view;
    const auto& activeCloudId = sv.activeCloudId;
    float m[12];
    tolm::affineRows(D, m);
    tolm::transformEditPositions(view.edits, m);
    // Class-hidden points and the resample log may belong to another cloud, so each is moved only
    // when its own id matches the active one.
    if (view.classState.hiddenCloud == activeCloudId()) tolm::transformPositions(m, view.classState.hiddenPos);
    // The resample's undo puts the points back where the move takes them.
    if (view.surfaceJobs.resampleLog.cloudId == activeCloudId())
        tolm::transformPositions(m, view.surfaceJobs.resampleLog.positions);
}

// Does for a stashed cloud what viewTransformStashedPoints does for the active one. No
// class-hidden points are moved here, because viewStashEditState gives them back to their cloud
// before stashing.
void tolm::viewTransformStashedCloud(AppServices& sv, uint64_t id, const glm::dmat4& D) {
    SpectatorView& view = sv.view;
    // Handled before the stash lookup, because a cloud can have a resample log and no stash entry,
    // and the early return below would skip it.
    if (view.surfaceJobs.resampleLog.cloudId == id) {
        float r[12];
        tolm::affineRows(D, r);
        tolm::transformPositions(r, view.surfaceJobs.resampleLog.positions);
    }
    auto it = view.editStash.find(id);
    if (it == view.editStash.end()) return;
    float m[12];
    tolm::affineRows(D, m);
    tolm::transformEditPositions(it->second, m);
}

// The records the project's state and its save ask for, active cloud and stash alike.
bool tolm::viewPointsEdited(AppServices& sv) { return sv.view.edits.pointsEdited() || sv.view.edits.pointsResampled(); }

// An undo or redo of a class step sets this flag as well, so stepping back to the first classes
// still counts as a change.
bool tolm::viewClassesChanged(AppServices& sv) { return sv.view.edits.classesEdited; }

uint64_t tolm::viewCropRevision(AppServices& sv) { return sv.view.edits.cropRevision; }

// Looks in the stash alone; viewPointsEdited and viewClassesChanged answer for the live records.
// Crops are not part of this answer.
bool tolm::viewCloudHasEdits(AppServices& sv, uint64_t id) {
    SpectatorView& view = sv.view;
    auto it = view.editStash.find(id);
    return it != view.editStash.end() &&
           (it->second.pointsEdited() || it->second.pointsResampled() || it->second.classesEdited);
}

// True means "nothing went wrong", not "a file was written": a slot out of range, an unloaded
// cloud or one without usable records all give true. False can come only from writeCrops, which
// also gets the error string.
bool tolm::viewWriteCloudCrops(AppServices& sv, int slot, std::string* error) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    const int activeCloud = sv.activeCloud;
    if (slot < 0 || slot >= int(clouds.size()) || !clouds[size_t(slot)].cloud) return true;
    const CloudSlot& s = clouds[size_t(slot)];
    const tolm::PointEdits* e = nullptr;
    if (slot == activeCloud) {
        e = &view.edits;
    } else if (auto it = view.editStash.find(s.id); it != view.editStash.end()) {
        e = &it->second;
    }
    // A cloud whose edits this run never held keeps its file as it is.
    if (!e || !e->cropHistoryConsistent()) return true;
    return tolm::writeCrops(s.octreeDir, e->cropRecords, error);
}

// A shift is passed on as a pure translation: by = (10, 0, 0) takes a stashed point (1, 2, 3) to
// (11, 2, 3).
void tolm::viewShiftStashedPoints(AppServices& sv, uint64_t id, const glm::dvec3& by) {
    viewTransformStashedCloud(sv, id, glm::translate(glm::dmat4(1.0), by));
}

void tolm::viewSetLiveWorkPlane(AppServices& sv, const float p[3], const float n[3]) {
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    view.setWorkPlane(shared, glm::vec3(p[0], p[1], p[2]), glm::vec3(n[0], n[1], n[2]), true);
}

// A cloud without a stash entry has no history that could disagree, so it counts as consistent,
// and so does a slot out of range.
bool tolm::viewCropHistoryConsistent(AppServices& sv, int slot) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    const int activeCloud = sv.activeCloud;
    if (slot < 0 || slot >= int(clouds.size())) return true;
    if (slot == activeCloud) return view.cropHistoryConsistent();
    auto it = view.editStash.find(clouds[size_t(slot)].id);
    return it == view.editStash.end() || it->second.cropHistoryConsistent();
}

// The product applies from right to left: first shift minus origin, then the slot's transform.
// With shift 100, origin 90 and an identity transform, file x = 5 becomes 15. The difference is
// taken in doubles, so large coordinates cancel before anything is rounded to float. Without an
// active loaded cloud the result is the identity.
glm::dmat4 tolm::activeFileToCurrent(const std::vector<CloudSlot>& clouds, int activeCloud) {
    if (activeCloud < 0 || activeCloud >= int(clouds.size()) || !clouds[size_t(activeCloud)].cloud)
        return glm::dmat4(1.0);
    const CloudSlot& s = clouds[size_t(activeCloud)];
    const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
    return s.transform * glm::translate(glm::dmat4(1.0), shift - s.cloud->origin);
}

void tolm::restoreCropsAfterRebuild(PointEditState& pe, AppServices& sv, int slot, bool keepCrops) {
    std::vector<Crop>& carriedCrops = pe.carriedCrops;
    uint64_t& carriedCropsId = pe.carriedCropsId;
    std::set<std::string>& rebuiltCloudPaths = pe.rebuiltCloudPaths;
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const int activeCloud = sv.activeCloud;
    std::vector<tolm::Crop> crops;
    // The ids must match, so crops kept from one cloud are not replayed on another that now sits
    // in the slot.
    const bool carried = keepCrops && slot >= 0 && slot < int(clouds.size()) && carriedCropsId == clouds[size_t(slot)].id;
    if (carried) crops.swap(carriedCrops);
    // Emptied before the early return below, so leftovers cannot reach a later load.
    carriedCrops.clear();
    carriedCropsId = 0;
    if (slot < 0 || slot >= int(clouds.size()) || slot != activeCloud || !clouds[size_t(slot)].cloud) return;
    CloudSlot& s = clouds[size_t(slot)];
    // A carried list wins over the file even when it is empty: crops cleared before the reload
    // stay cleared although the file may still list them.
    if (!carried) tolm::readCrops(s.octreeDir, crops);
    if (!crops.empty()) view.replayCrops(shared, *s.cloud, crops, activeFileToCurrent(clouds, activeCloud));
    // The erase is both the test and the removal, so a rebuilt path is handled once. It stands
    // first in the condition and therefore runs even when the history is not consistent.
    if (rebuiltCloudPaths.erase(s.path) && view.cropHistoryConsistent()) {
        std::string error;
        if (!tolm::writeCrops(s.octreeDir, view.edits.cropRecords, &error))
            shared.setStatus("The crops could not be written beside the rebuilt octree: " + error);
    }
}

// Flags are fitted to the cloud first, because delete and classify read one flag per point. The
// class list and the highlights come last, so they show what this frame's requests did.
void tolm::servePointRequests(PointEditState& pe, AppServices& sv) {
    RequestWatch& pointDeleteWatch = pe.pointDeleteWatch;
    RequestWatch& classifyWatch = pe.classifyWatch;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const auto& activeCloudId = sv.activeCloudId;
    if (!cloud || cloud->points.empty()) return;
    {
        bool resized = false;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
            // A different size means the flags were made for other points, so they start again at
            // zero and nothing stays selected.
            if (shared.pointFlags.items.size() != cloud->points.size()) {
                shared.pointFlags.items.assign(cloud->points.size(), 0);
                shared.selectedPointCount.store(0);
                resized = true;
            }
        }
        // Raising the revision tells those who compare it, such as updateSelectionHighlight, that
        // the old selection is gone.
        if (resized) shared.pointFlags.revision.fetch_add(1);
    }
    if (pointDeleteWatch.take(shared.pointDeleteRequests)) view.deleteSelected(shared, *cloud);
    if (classifyWatch.take(shared.classifyRequests)) {
        // A negative class means none is chosen. The request has been taken by then, so it is not
        // served later when a class is set.
        int c = shared.classifyClass.load();
        if (c >= 0) view.classifySelected(shared, *cloud, activeCloudId(), unsigned(c));
    }
    tolm::publishClassList(view.classState, shared, *cloud);
    view.updateSelectionHighlight(shared, cloud.get());
    view.updateSampleHighlight(cloud.get());
}

void tolm::pumpObjectSelect(AppServices& sv) {
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (cloud && !cloud->points.empty()) view.objectSelectPump(shared, *cloud);
}
