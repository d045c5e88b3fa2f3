// The frame loop's side of loading: a finished load lands (a failed one reports why), the
// next queued path starts once the loader is free, the view frames the clouds when the queue
// has drained, and what runs is released at shutdown.
#include <cstdio>

#include <glm/mat4x4.hpp>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "cloudstore/open_routing.h"
#include "imgui.h"
#include "cloudstore/station_file.h"
#include "shell/crash_notes.h"
#include "shell/frame_pacing.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "shell/gui/app.h"
#include "shell/recent_files.h"

bool App::loaderHoldsResult() {
    if (!loader.done.load()) return false;
    std::lock_guard<std::mutex> g(loader.mutex);
    return loader.result != nullptr;
}

void App::takeFinishedLoad() {
    if (loader.busy.load() || !loader.done.load() || cloudList->loadsHandled == loader.starts) return;
    cloudList->loadsHandled = loader.starts;
    loader.joinIfEnded();
    std::shared_ptr<tolm::LoadedOctree> landing = loader.takeResult();
    const std::string path = loader.path;
    if (!landing) {
        // The loader's status says why; it also goes to the status line, where it is seen.
        const std::string why = loader.statusText();
        noteOpenFailure(path, why);
        tolm::tallyBatchCloud(cloudOpen->openBatch, path, why.empty() ? std::string("could not be opened") : why);
        if (reloadPath == path) reloadPath.clear();
        return;
    }
    shared.setStatus(loader.statusText());
    tolm::tallyBatchCloud(cloudOpen->openBatch, path, {});
    openFailure.clear();
    for (PickedFile& f : cloudOpen->pickedFiles)
        if (f.path == path) f.failure.clear();
    // A reload keeps the placement: the transform the old points had is the pose to restore.
    const bool reload = !reloadPath.empty() && reloadPath == path;
    const int before = reload ? cloudSlotByPath(path) : -1;
    const glm::dmat4 placement = before >= 0 ? clouds[before].transform : glm::dmat4(1.0);
    cloudLands(std::move(landing), path);
    pushRecentFile(path);
    if (!reload) return;
    reloadPath.clear();
    const int k = cloudSlotByPath(path);
    if (k < 0) return;
    CloudSlot& s = clouds[k];
    s.transform = glm::dmat4(1.0);  // the new points are as loaded
    s.defaultPivot[0] = s.cloud->centre.x;
    s.defaultPivot[1] = s.cloud->centre.y;
    s.defaultPivot[2] = s.cloud->centre.z;
    s.pivotFromStation = false;
    double station[3];
    if (tolm::readStationFile(path, station)) {
        for (int a = 0; a < 3; ++a) s.defaultPivot[a] = station[a] + s.shift[a] - s.cloud->origin[a];
        s.pivotFromStation = true;
    }
    s.activePivot = cloudList->reloadActivePivot >= 0 && cloudList->reloadActivePivot < static_cast<int>(s.pivots.size())
                        ? cloudList->reloadActivePivot
                        : -1;
    cloudList->reloadPivots.clear();
    setCloudPoseFromMatrix(s, placement);
    retransformCloud(k, false);
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].id == cloudList->reloadActiveId) {
            setActiveCloud(static_cast<int>(i));
            break;
        }
}

void App::startNextQueuedCloud() {
    if (openQueue.empty()) return;
    loop.queueHadItems = true;
    if (loader.busy.load() || loaderHoldsResult() || shared.running.load()) return;
    const std::string path = openQueue.front();
    openQueue.erase(openQueue.begin());
    if (cloudSlotByPath(path) >= 0) {  // already open
        tolm::tallyBatchCloud(cloudOpen->openBatch, path, {});
        return;
    }
    const int level = tolm::loadLevel(detailPercent);
    const uint64_t resident = loadShareExcept(path);
    tolm::crashNote(
        "open queued cloud (%zu more after it): %s -- level %d, budget %d M, guard %d, %zu points resident",
        openQueue.size(), path.c_str(), level, budgetMillions, memoryGuard, static_cast<size_t>(resident));
    // A text cloud of a batch is decoded with the settings its batch was answered with.
    const auto text = cloudOpen->text.queuedTextSettings.find(path);
    if (text != cloudOpen->text.queuedTextSettings.end()) {
        loader.textSettings = text->second;
        loader.textSettingsPath = path;
        cloudOpen->text.queuedTextSettings.erase(text);
    }
    loader.start(path, level, tolm::loadBudgetPoints(budgetMillions), memoryGuard, resident);
    cloudList->keepFraming = true;
}

void App::frameAfterQueueDrains() {
    if (!openQueue.empty() || (!loop.queueHadItems && !frameTargetPending)) return;
    const tolm::OpenJobState& job = tolm::openJobState();
    if (loader.busy.load() || loaderHoldsResult() || openJobActive || job.busy.load() || job.done.load() ||
        projectJobRunning())
        return;
    cloudList->keepFraming = false;
    if (frameTargetPending) {
        const int k = cloudSlotByPath(frameTargetPath);
        if (k >= 0) {
            const tolm::LoadedOctree& c = *clouds[k].cloud;
            const glm::dvec3 centre = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f) + c.origin;
            frameTarget[0] = centre.x + frameTargetOffset[0];
            frameTarget[1] = centre.y - frameTargetOffset[2];
            frameTarget[2] = centre.z + frameTargetOffset[1];
        }
        frameTargetPath.clear();
        viewSetOrbitTarget(glm::dvec3(frameTarget[0], frameTarget[1], frameTarget[2]));
        frameTargetPending = false;
    } else {
        frameAllClouds();
    }
    loop.queueHadItems = false;
}

// The batch's last line once its queue has drained: how many clouds were laid out, and, when
// files were refused, how many opened and which were refused with their reasons.
void App::folderLayoutMessage() {
    if (!openQueue.empty() || loader.busy.load() || loaderHoldsResult()) return;
    std::string text;
    if (folderAsk.pending) {
        folderAsk.pending = false;
        folderAsk.ids.clear();
        if (folderAsk.laidOut > 0) {
            char line[400];
            std::snprintf(
                line, sizeof line,
                "%d cloud%s laid out in rows%s for registration, each turned to its smallest footprint -- press F "
                "over the 3D view to frame them; Global register (Batch registration) puts them together.",
                folderAsk.laidOut, folderAsk.laidOut == 1 ? "" : "s",
                cloudOpen->openJobOrderedByScanTime ? " in the order they were scanned" : "");
            text = line;
        }
    }
    if (cloudOpen->openBatch.active && !openJobActive && !cloudOpen->folderQuestionOpen && !shiftAskBatch) {
        if (!cloudOpen->openBatch.refused.empty())
            text = tolm::batchTallyText(cloudOpen->openBatch.opened, cloudOpen->openBatch.refused) +
                   (text.empty() ? "" : ". " + text);
        cloudOpen->openBatch = tolm::OpenBatchTally{};
    }
    if (!text.empty()) shared.setStatus(text);
}

void App::upkeepCloudTools() {
    if (activeCloud < 0) {
        cloudList->setPivotMode = cloudList->rotatePickCentre = cloudList->rotatePickStart = false;
        cloudList->gestureKind = 0;
        cloudList->gizmoHandle = -1;
        cloudList->gizmoArmed = false;
    }
    cloudList->cloudToolActive = cloudList->setPivotMode || cloudList->rotatePickCentre || cloudList->rotatePickStart || cloudList->gestureKind != 0 || cloudList->gizmoHandle >= 0;
    if (!cloudList->cloudToolActive && !view.cloudDragging && !previewTransforms.empty()) commitPreviewTransforms();
}

void App::releaseLoadingJobs() {
    tolm::releaseOpenJob(tolm::openJobState());
    // A load cannot stop midway; a running one is left to the end of the process.
    if (loader.busy.load()) {
        if (loader.thread.joinable()) loader.thread.detach();
    } else {
        loader.joinIfEnded();
    }
}
