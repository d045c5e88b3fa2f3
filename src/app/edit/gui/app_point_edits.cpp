// What the cloud list asks of the point edits: each cloud keeps its own crop and delete
// history while another is active, class-hidden points go back into their own cloud before
// the current cloud changes, crops come back after a load, and the shared request counters
// (delete, classify) are served once a frame.
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "edit/crops_file.h"
#include "edit/point_selection.h"
#include "shell/gui/app.h"

uint64_t App::activeCloudId() const {
    return activeCloud >= 0 && activeCloud < int(clouds.size()) ? clouds[size_t(activeCloud)].id : 0;
}

namespace {

App::CloudSlot* slotById(std::vector<App::CloudSlot>& clouds, uint64_t id) {
    for (App::CloudSlot& s : clouds)
        if (s.id == id && id != 0) return &s;
    return nullptr;
}

}  // namespace

void App::viewStashEditState(uint64_t id) {
    // Points hidden by class go back into the cloud they came from before it stops being current.
    App::CloudSlot* s = slotById(clouds, id);
    if (s && s->cloud && view.classState.hiddenCloud == id && !view.classState.hiddenIdx.empty()) {
        {
            std::unique_lock<std::shared_mutex> lk(s->cloud->positionsLock.mutex);
            tolm::putBackClassHidden(view.classState, s->cloud.get(), id);
        }
        view.refreshCloud(s->cloud.get());
    }
    view.stashEditState(id);
}

void App::viewRestoreEditState(uint64_t id) { view.restoreEditState(id); }

void App::viewForgetEditState(uint64_t id) {
    // A reload of the same slot may carry the crops over: keep a copy of them first.
    carriedCrops.clear();
    carriedCropsId = 0;
    if (id != 0 && id == activeCloudId() && view.cropHistoryConsistent()) {
        carriedCrops = view.edits.cropRecords;
        carriedCropsId = id;
    } else if (auto it = view.editStash.find(id); it != view.editStash.end() && it->second.cropHistoryConsistent()) {
        carriedCrops = it->second.cropRecords;
        carriedCropsId = id;
    }
    view.editStash.erase(id);
    tolm::forgetResampleLog(view.surfaceJobs, id);
    if (view.classState.hiddenCloud == id) tolm::putBackClassHidden(view.classState, nullptr, id, true);
}

void App::viewClearEditState() { view.clearEditState(); }

void App::viewResetCloudEdits(bool) {
    view.clearEditState();
    tolm::ClassState& cs = view.classState;
    // The class-hidden points of a cloud that is still open go back into it; a gone cloud's are
    // dropped unwritten.
    if (App::CloudSlot* s = slotById(clouds, cs.hiddenCloud); s && s->cloud) {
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

void App::viewClassColoursOff() {
    if (!cloud || !view.classState.coloursOn) return;
    view.setClassColours(shared, *cloud, false);
}

void App::viewTransformStashedPoints(const glm::dmat4& D) {
    float m[12];
    tolm::affineRows(D, m);
    tolm::transformEditPositions(view.edits, m);
    if (view.classState.hiddenCloud == activeCloudId()) tolm::transformPositions(m, view.classState.hiddenPos);
}

void App::viewTransformStashedCloud(uint64_t id, const glm::dmat4& D) {
    auto it = view.editStash.find(id);
    if (it == view.editStash.end()) return;
    float m[12];
    tolm::affineRows(D, m);
    tolm::transformEditPositions(it->second, m);
}

// The records the project's state and its save ask for, active cloud and stash alike.
bool App::viewPointsEdited() { return view.edits.pointsEdited() || view.edits.pointsResampled(); }

bool App::viewClassesChanged() { return view.edits.classesEdited; }

uint64_t App::viewCropRevision() { return view.edits.cropRevision; }

bool App::viewCloudHasEdits(uint64_t id) {
    auto it = view.editStash.find(id);
    return it != view.editStash.end() &&
           (it->second.pointsEdited() || it->second.pointsResampled() || it->second.classesEdited);
}

bool App::viewWriteCloudCrops(int slot, std::string* error) {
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

void App::viewShiftStashedPoints(uint64_t id, const glm::dvec3& by) {
    viewTransformStashedCloud(id, glm::translate(glm::dmat4(1.0), by));
}

void App::viewSetLiveWorkPlane(const float p[3], const float n[3]) {
    view.setWorkPlane(shared, glm::vec3(p[0], p[1], p[2]), glm::vec3(n[0], n[1], n[2]), true);
}

bool App::viewCropHistoryConsistent(int slot) {
    if (slot < 0 || slot >= int(clouds.size())) return true;
    if (slot == activeCloud) return view.cropHistoryConsistent();
    auto it = view.editStash.find(clouds[size_t(slot)].id);
    return it == view.editStash.end() || it->second.cropHistoryConsistent();
}

glm::dmat4 App::activeFileToCurrent() const {
    if (activeCloud < 0 || activeCloud >= int(clouds.size()) || !clouds[size_t(activeCloud)].cloud)
        return glm::dmat4(1.0);
    const CloudSlot& s = clouds[size_t(activeCloud)];
    const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
    return s.transform * glm::translate(glm::dmat4(1.0), shift - s.cloud->origin);
}

void App::restoreCropsAfterRebuild(int slot, bool keepCrops) {
    std::vector<tolm::Crop> crops;
    const bool carried = keepCrops && slot >= 0 && slot < int(clouds.size()) && carriedCropsId == clouds[size_t(slot)].id;
    if (carried) crops.swap(carriedCrops);
    carriedCrops.clear();
    carriedCropsId = 0;
    if (slot < 0 || slot >= int(clouds.size()) || slot != activeCloud || !clouds[size_t(slot)].cloud) return;
    CloudSlot& s = clouds[size_t(slot)];
    if (!carried) tolm::readCrops(s.octreeDir, crops);
    if (!crops.empty()) view.replayCrops(shared, *s.cloud, crops, activeFileToCurrent());
    if (rebuiltCloudPaths.erase(s.path) && view.cropHistoryConsistent()) {
        std::string error;
        if (!tolm::writeCrops(s.octreeDir, view.edits.cropRecords, &error))
            shared.setStatus("The crops could not be written beside the rebuilt octree: " + error);
    }
}

void App::servePointRequests() {
    if (!cloud || cloud->points.empty()) return;
    {
        bool resized = false;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
            if (shared.pointFlags.items.size() != cloud->points.size()) {
                shared.pointFlags.items.assign(cloud->points.size(), 0);
                shared.selectedPointCount.store(0);
                resized = true;
            }
        }
        if (resized) shared.pointFlags.revision.fetch_add(1);
    }
    if (pointDeleteWatch.take(shared.pointDeleteRequests)) view.deleteSelected(shared, *cloud);
    if (classifyWatch.take(shared.classifyRequests)) {
        int c = shared.classifyClass.load();
        if (c >= 0) view.classifySelected(shared, *cloud, activeCloudId(), unsigned(c));
    }
    tolm::publishClassList(view.classState, shared, *cloud);
    view.updateSelectionHighlight(shared, cloud.get());
    view.updateSampleHighlight(cloud.get());
}

void App::pumpObjectSelect() {
    if (cloud && !cloud->points.empty()) view.objectSelectPump(shared, *cloud);
}
