// The frame loop's side of loading: a finished load lands (a failed one reports why), the
// next queued path starts once the loader is free, the view frames the clouds when the queue
// has drained, and what runs is released at shutdown.
#include <cstdio>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "cloudstore/open_job.h"
#include "cloudstore/open_routing.h"
#include "imgui.h"
#include "cloudstore/station_file.h"
#include "render/gui/spectator_view.h"
#include "shell/crash_notes.h"
#include "shell/frame_pacing.h"
#include "cloudstore/folder_ask.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "shell/recent_files.h"

// True between the end of a successful load and the moment its result is taken. The atomic flag is
// tested first, so the mutex is left alone while a load is running. A failed load has no result
// and gives false, which lets the queue go on.
bool tolm::loaderHoldsResult(AppServices& sv) {
    auto& loader = sv.loader;
    if (!loader.done.load()) return false;
    std::lock_guard<std::mutex> g(loader.mutex);
    return loader.result != nullptr;
}

// Lands a load that has ended, or reports its failure. For a reload it also puts the new points
// back where the old ones stood, with their pivot and the cloud that was active.
void tolm::takeFinishedLoad(CloudListState& st, AppServices& sv) {
    auto& cloudLands = st.cloudLands;
    auto& pushRecentFile = st.pushRecentFile;
    auto& loadsHandled = st.loadsHandled;
    auto& reloadActivePivot = st.reloadActivePivot;
    auto& reloadPivots = st.reloadPivots;
    auto& reloadActiveId = st.reloadActiveId;
    const auto noteOpenFailure = [&st, &sv](const std::string& path, const std::string& reason) { tolm::noteOpenFailure(*st.cloudOpen, sv, path, reason); };
    auto& cloudOpen = st.cloudOpen;
    const auto setActiveCloud = [&st, &sv](int i) { tolm::setActiveCloud(st, sv, i); };
    auto& loader = sv.loader;
    auto& reloadPath = sv.reloadPath;
    auto& shared = sv.shared;
    auto& openFailure = sv.openFailure;
    auto& clouds = sv.clouds;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    // The done flag alone would be true again in the next frame, so each start is handled once by
    // number. With starts at 4 and loadsHandled at 3 the load is taken; after that both are 4 and
    // the call returns.
    if (loader.busy.load() || !loader.done.load() || loadsHandled == loader.starts) return;
    loadsHandled = loader.starts;
    loader.joinIfEnded();
    std::shared_ptr<tolm::LoadedOctree> landing = loader.takeResult();
    const std::string path = loader.path;
    if (!landing) {
        // The loader's status says why; it also goes to the status line, where it is seen.
        const std::string why = loader.statusText();
        noteOpenFailure(path, why);
        tolm::tallyBatchCloud(cloudOpen->openBatch, path, why.empty() ? std::string("could not be opened") : why);
        // A failed reload must give up its path, because undoRedo refuses cloud steps as long as
        // one is set. Another file's failure leaves it alone.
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
    // The placement is read before cloudLands brings in the new points. A path that has no slot
    // gets the identity.
    const int before = reload ? cloudSlotByPath(path) : -1;
    const glm::dmat4 placement = before >= 0 ? clouds[before].transform : glm::dmat4(1.0);
    cloudLands(std::move(landing), path);
    pushRecentFile(path);
    if (!reload) return;
    reloadPath.clear();
    // The slot is looked up again, since landing a cloud may have changed the list.
    const int k = cloudSlotByPath(path);
    if (k < 0) return;
    CloudSlot& s = clouds[k];
    // retransformCloud below brings the points from this transform to the pose. With the old
    // transform left here, the fresh points would be taken for already placed.
    s.transform = glm::dmat4(1.0);  // the new points are as loaded
    s.defaultPivot[0] = s.cloud->centre.x;
    s.defaultPivot[1] = s.cloud->centre.y;
    s.defaultPivot[2] = s.cloud->centre.z;
    s.pivotFromStation = false;
    double station[3];
    if (tolm::readStationFile(path, station)) {
        // The station is brought into the cloud's local coordinates by adding the shift and taking
        // off the origin. A station at 500100 with shift -500000 and origin 60 gives 40. Without a
        // readable station file, the centre set above remains the default pivot.
        for (int a = 0; a < 3; ++a) s.defaultPivot[a] = station[a] + s.shift[a] - s.cloud->origin[a];
        s.pivotFromStation = true;
    }
    // The pivot remembered from before the reload is used only if that index still exists;
    // otherwise -1 stands for no chosen pivot.
    s.activePivot = reloadActivePivot >= 0 && reloadActivePivot < static_cast<int>(s.pivots.size())
                        ? reloadActivePivot
                        : -1;
    reloadPivots.clear();
    setCloudPoseFromMatrix(s, placement);
    retransformCloud(k, false);
    // The formerly active cloud is found by id, as its index may no longer be the same. If it has
    // been closed, the present choice stands.
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].id == reloadActiveId) {
            setActiveCloud(static_cast<int>(i));
            break;
        }
}

// Takes at most one path from the queue per call, so a batch opens one cloud after another as the
// frames go by.
void tolm::startNextQueuedCloud(CloudListState& st, AppServices& sv) {
    auto& queueHadItems = sv.queueHadItems;
    auto& cloudOpen = st.cloudOpen;
    const auto loadShareExcept = [&sv](const std::string& path) { return tolm::loadShareExcept(sv, path); };
    auto& keepFraming = st.keepFraming;
    auto& openQueue = sv.openQueue;
    auto& loader = sv.loader;
    auto& shared = sv.shared;
    auto& detailPercent = sv.detailPercent;
    auto& budgetMillions = sv.budgetMillions;
    auto& memoryGuard = sv.memoryGuard;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    if (openQueue.empty()) return;
    // Noted even when nothing can start yet: frameAfterQueueDrains needs to know later that there
    // was a queue.
    queueHadItems = true;
    // A result not yet taken holds the queue as well, since another start could replace it before
    // takeFinishedLoad has landed it. A running VR session also makes the queue wait.
    if (loader.busy.load() || tolm::loaderHoldsResult(sv) || shared.running.load()) return;
    const std::string path = openQueue.front();
    openQueue.erase(openQueue.begin());
    if (cloudSlotByPath(path) >= 0) {  // already open
        // An open cloud counts as opened in the batch, with an empty reason for failure. The next
        // path has to wait for the next call.
        tolm::tallyBatchCloud(cloudOpen->openBatch, path, {});
        return;
    }
    const int level = tolm::loadLevel(detailPercent);
    // The load already held by the other clouds, leaving this path out, is passed to the loader
    // with the budget.
    const uint64_t resident = loadShareExcept(path);
    tolm::crashNote(
        "open queued cloud (%zu more after it): %s -- level %d, budget %d M, guard %d, %zu points resident",
        openQueue.size(), path.c_str(), level, budgetMillions, memoryGuard, static_cast<size_t>(resident));
    // A text cloud of a batch is decoded with the settings its batch was answered with.
    const auto text = cloudOpen->text.queuedTextSettings.find(path);
    if (text != cloudOpen->text.queuedTextSettings.end()) {
        // The settings must be in the loader before start, and the path goes with them to say
        // which file they are for. The entry is erased last, because the iterator is read until
        // then.
        loader.textSettings = text->second;
        loader.textSettingsPath = path;
        cloudOpen->text.queuedTextSettings.erase(text);
    }
    loader.start(path, level, tolm::loadBudgetPoints(budgetMillions), memoryGuard, resident);
    // Stays set over the whole queue and is cleared in frameAfterQueueDrains, where the view is
    // framed once.
    keepFraming = true;
}

// Frames the view once when the last load has landed and no job is left running. A pending target
// takes precedence over framing all clouds.
void tolm::frameAfterQueueDrains(CloudListState& st, AppServices& sv) {
    auto& queueHadItems = sv.queueHadItems;
    auto& keepFraming = st.keepFraming;
    const auto frameAllClouds = [&st, &sv] { tolm::frameAllClouds(st, sv); };
    auto& openQueue = sv.openQueue;
    auto& frameTargetPending = sv.frameTargetPending;
    auto& loader = sv.loader;
    auto& openJobActive = sv.openJobActive;
    auto& frameTargetPath = sv.frameTargetPath;
    auto& clouds = sv.clouds;
    const auto& projectJobRunning = sv.projectJobRunning;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    auto& frameTarget = sv.frameTarget;
    auto& frameTargetOffset = sv.frameTargetOffset;
    const auto& viewSetOrbitTarget = sv.viewSetOrbitTarget;
    if (!openQueue.empty() || (!queueHadItems && !frameTargetPending)) return;
    const tolm::OpenJobState& job = tolm::openJobState();
    // An empty queue is not enough: the last cloud may still be loading or waiting to land, and an
    // open or project job may still be at work. The flags stay set, so a later call tries again.
    if (loader.busy.load() || tolm::loaderHoldsResult(sv) || openJobActive || job.busy.load() || job.done.load() ||
        projectJobRunning())
        return;
    keepFraming = false;
    if (frameTargetPending) {
        const int k = cloudSlotByPath(frameTargetPath);
        if (k >= 0) {
            const tolm::LoadedOctree& c = *clouds[k].cloud;
            // The bounds are relative to the cloud's origin. Their middle is widened to double
            // before the origin is added, because large coordinates would lose their fine digits
            // in float: bounds 0 to 20 with origin 500000 give 500010.
            const glm::dvec3 centre = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f) + c.origin;
            // The offset has its axes in another order than the clouds: its third part goes to y
            // with the sign turned, its second to z. With the centre at 0, an offset of (1, 2, 3)
            // gives (1, -3, 2). If the target cloud did not open, frameTarget is used as it
            // stands.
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
    queueHadItems = false;
}

// The batch's last line once its queue has drained: how many clouds were laid out, and, when
// files were refused, how many opened and which were refused with their reasons.
void tolm::folderLayoutMessage(CloudListState& st, AppServices& sv) {
    auto& cloudOpen = st.cloudOpen;
    auto& openQueue = sv.openQueue;
    auto& loader = sv.loader;
    auto& folderAsk = sv.folderAsk;
    auto& openJobActive = sv.openJobActive;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shared = sv.shared;
    if (!openQueue.empty() || loader.busy.load() || tolm::loaderHoldsResult(sv)) return;
    std::string text;
    if (folderAsk.pending) {
        // Cleared even when no cloud was laid out, so that the question is dealt with once.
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
    // The batch stays open while a job or a question to the user is pending, as its count may
    // still change.
    if (cloudOpen->openBatch.active && !openJobActive && !cloudOpen->folderQuestionOpen && !shiftAskBatch) {
        // Refusals come first and the layout line follows after a full stop. Without refusals the
        // batch adds nothing, and the layout line, if there is one, stands alone.
        if (!cloudOpen->openBatch.refused.empty())
            text = tolm::batchTallyText(cloudOpen->openBatch.opened, cloudOpen->openBatch.refused) +
                   (text.empty() ? "" : ". " + text);
        // A fresh tally ends the batch, which keeps its result from being said again in the next
        // frame.
        cloudOpen->openBatch = tolm::OpenBatchTally{};
    }
    if (!text.empty()) shared.setStatus(text);
}

// Brings the tool state up to date: it drops tools that have lost their cloud, lands finished
// background bakes, then commits previews that no gesture holds any more.
void tolm::upkeepCloudTools(CloudListState& st, AppServices& sv) {
    auto& setPivotMode = st.setPivotMode;
    auto& rotatePickCentre = st.rotatePickCentre;
    auto& rotatePickStart = st.rotatePickStart;
    auto& gestureKind = st.gestureKind;
    auto& gizmoHandle = st.gizmoHandle;
    auto& gizmoArmed = st.gizmoArmed;
    auto& cloudToolActive = st.cloudToolActive;
    const auto commitPreviewTransforms = [&st, &sv] { tolm::commitPreviewTransforms(st, sv); };
    auto& activeCloud = sv.activeCloud;
    auto& view = sv.view;
    auto& previewTransforms = sv.previewTransforms;
    // These tools act on the active cloud, so without one they are all put back to rest. A gesture
    // left standing would go on blocking cloud steps in undoRedo.
    if (activeCloud < 0) {
        setPivotMode = rotatePickCentre = rotatePickStart = false;
        gestureKind = 0;
        gizmoHandle = -1;
        gizmoArmed = false;
    }
    // Derived anew from the single states on each call, so setting it elsewhere does not last.
    cloudToolActive = setPivotMode || rotatePickCentre || rotatePickStart || gestureKind != 0 || gizmoHandle >= 0;
    tolm::landBakesBehind(st, sv);
    // Preview transforms are made final only when neither a tool nor a drag in the view is still
    // changing them.
    if (!cloudToolActive && !view.cloudDragging && !previewTransforms.empty()) commitPreviewTransforms();
}

// Lets go of the open job and the loader's thread at shutdown, without waiting for a load that is
// still running.
void tolm::releaseLoadingJobs(AppServices& sv) {
    auto& loader = sv.loader;
    tolm::releaseOpenJob(tolm::openJobState());
    // A load cannot stop midway; a running one is left to the end of the process.
    if (loader.busy.load()) {
        // Destroying a std::thread that is still joinable ends the program through std::terminate,
        // and joining here would hold up the exit until the load is through. Detaching avoids
        // both.
        if (loader.thread.joinable()) loader.thread.detach();
    } else {
        loader.joinIfEnded();
    }
}
