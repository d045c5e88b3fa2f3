// Starting a moving-object or foliage detection on a bundle's clouds: what each scan brings
// (its cloud, its station in the run's frame, normals, grid), the two refusals, and the thread;
// the running job's row in the Layers panel. The detection reads the scans itself, under their
// locks, on its own thread.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "analysis/detect/gui/detection.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "common/text.h"
#include "formats/scan_grid_query.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

void tolm::movStart(DetectionState& d, AppServices& sv, const std::vector<uint64_t>& cloudIds, int kind) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& markCloudForUpload = sv.markCloudForUpload;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    MovJob& J = d.job;
    if (J.running.load()) return;
    if (J.thread.joinable()) J.thread.join();
    J.kind = kind == tolm::kDetectFoliage ? tolm::kDetectFoliage : tolm::kDetectMoving;
    J.passedOver = 0;
    J.ids.clear();
    J.clouds.clear();
    J.transforms.clear();
    J.results.clear();
    J.unheld.clear();
    J.writes.clear();
    J.lifted.clear();
    const tolm::DetectWording& W = tolm::detectKindTexts(J.kind);
    std::vector<tolm::MovSource> sources;
    int stations = 0, normals = 0;
    glm::dvec3 frameOrigin(0.0);
    for (uint64_t id : cloudIds) {
        const int s = cloudSlotById(id);
        if (s < 0) continue;
        CloudSlot& slot = clouds[size_t(s)];
        tolm::LoadedOctree& c = *slot.cloud;
        if (c.points.empty()) continue;
        // The detection sees the points a display filter hides; they are hidden again at the end.
        if (c.horizontalFilter || c.confidenceThreshold > 0.0f || !c.horizontalHidden.empty() ||
            !c.confidenceHidden.empty()) {
            {
                std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
                tolm::liftDisplayFilters(c);
            }
            markCloudForUpload(s);
            J.lifted.push_back(id);
        }
        tolm::MovSource src;
        src.cloud = slot.cloud;
        // A reduced view: the detection judges every point of its folder, read on the job's thread,
        // and what it finds comes back to the points the view holds (those are what the landing
        // moves out of the scan).
        if (tolm::cloudIsReduced(c)) {
            src.folderOf = slot.cloud;
            src.wantsGrid = J.kind == tolm::kDetectMoving;
        }
        const tolm::LoadedOctree& read = *src.cloud;
        // Every scan's points come into the frame of the first one's origin.
        if (sources.empty()) frameOrigin = c.origin;
        const glm::dvec3 offset = c.origin - frameOrigin;
        for (int a = 0; a < 3; ++a) src.offset[a] = offset[a];
        double st[3];
        if (tolm::readStationFile(slot.path, st)) {
            // As the landing places it (file position plus the global shift, in the cloud's own
            // frame), then moved with the cloud.
            const glm::dvec3 local = glm::dvec3(slot.renderMatrix() * glm::dvec4(st[0], st[1], st[2], 1.0)) + offset;
            for (int a = 0; a < 3; ++a) src.station[a] = local[a];
            ++stations;
        }
        // A reduced view holds normals where its folder has them (or they were computed here).
        src.normals = read.hasNormals();
        if (src.normals) ++normals;
        if (J.kind == tolm::kDetectMoving && !src.folderOf) {
            uint32_t w = 0, h = 0;
            if (tolm::sg::cellIndices(read, src.gridCells, &w, &h)) {
                src.gridColumns = int32_t(w);
                src.gridRows = int32_t(h);
            } else {
                src.gridCells.clear();
            }
        }
        sources.push_back(std::move(src));
        J.ids.push_back(id);
        J.clouds.push_back(slot.cloud);
        J.transforms.push_back(slot.transform);
    }
    const bool enough = J.kind == tolm::kDetectFoliage ? normals >= 1 : sources.size() >= 2 && stations >= 2;
    if (!enough) {
        for (uint64_t id : J.lifted)
            if (const int s = cloudSlotById(id); s >= 0) reapplyPointFilters(s);
        J.lifted.clear();
        J.ids.clear();
        J.clouds.clear();
        J.transforms.clear();
        shared.setStatus(
            J.kind == tolm::kDetectFoliage
                ? "Detect foliage: none of the clouds has normals -- open the scans as E57 (a gridded E57 "
                  "brings its own) or compute them (View 3D > Compute normals)."
                : "Detect moving objects: the bundle needs at least two clouds with a scanner position "
                  "(an E57 scan's own, or " +
                      tolm::stationFileAbout() + ").");
        return;
    }
    J.cancel.store(false);
    J.done.store(false);
    J.ok = false;
    J.progress.store(0.0f);
    J.stage.store(1);
    J.setMessage(J.kind == tolm::kDetectFoliage ? "Detecting foliage..." : "Detecting moving objects...");
    J.running.store(true);
    char text[200];
    if (J.kind == tolm::kDetectFoliage)
        std::snprintf(text, sizeof text, "Detect foliage: %s, each on its own (%d with normals)...",
                      tolm::countedText(sources.size(), "cloud", "clouds").c_str(), normals);
    else
        std::snprintf(text, sizeof text, "Detect moving objects: %zu clouds judged by each other (%d with a scanner position)...",
                      sources.size(), stations);
    shared.setStatus(text);
    try {
        J.thread = std::thread([&J, src = std::move(sources)]() mutable { tolm::runDetection(J, std::move(src)); });
    } catch (const std::system_error&) {
        J.running.store(false);
        movFinish(d, sv, std::string(W.title) + ": the detection could not be started (no thread available).");
    }
}

bool tolm::isDetectionCloud(const std::vector<CloudSlot>& clouds, int s) {
    if (s < 0 || s >= int(clouds.size()) || !clouds[size_t(s)].cloud) return false;
    return tolm::isDetectionPath(clouds[size_t(s)].path);
}

void tolm::movStopForShutdown(DetectionState& d) {
    MovJob& movJob = d.job;
    movJob.cancel.store(true);
    if (movJob.thread.joinable()) movJob.thread.join();
    movJob.running.store(false);
}

void tolm::drawDetectionRow(DetectionState& d) {
    MovJob& movJob = d.job;
    if (!movJob.running.load()) return;
    const std::string text = movJob.messageCopy();
    const float width = std::max(40.0f, ImGui::GetContentRegionAvail().x - 90.0f);
    ImGui::ProgressBar(std::clamp(movJob.progress.load(), 0.0f, 1.0f), ImVec2(width, 0), text.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Cancel##movcancel", ImVec2(-1, 0))) movJob.cancel.store(true);
}
