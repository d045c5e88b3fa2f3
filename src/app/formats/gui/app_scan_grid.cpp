// The scan-grid queue: every landed cloud with an E57 behind it is read in turn, one read at a
// time and never beside a cloud load, and each finished read is attached to its cloud at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cloudstore/scan_grid.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "formats/gui/scan_grid_panel.h"
#include "shell/gui/cloud_slot.h"
#include "formats/scan_grid_attach.h"
#include "shell/vr_shared.h"

namespace {

// Drops the reads that have finished; they hold nothing the App still needs.
void sgForgetFinished(std::vector<std::shared_ptr<tolm::ScanGridJob>>& jobs) {
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const auto& j) { return j->done.load() != 0; }),
               jobs.end());
}

}  // namespace

std::string tolm::scanGridUnreadLine(const ScanGridState& s, const std::string& octreeDir) {
    const auto it = s.failed.find(octreeDir);
    if (it == s.failed.end()) return "The scan grid has not been read for this cloud yet.";
    return it->second.empty() ? "Scan grid: the E57 gave none." : "Scan grid: " + it->second + ".";
}

void tolm::queueScanGridRead(ScanGridState& state, AppServices& sv, int slot, int mode) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    tolm::ScanGridState& s = state;
    if (slot < 0 || slot >= static_cast<int>(clouds.size())) return;
    const CloudSlot& c = clouds[static_cast<size_t>(slot)];
    if (!c.cloud) return;
    if (c.cloud->hasGridCells() && c.cloud->grid.rows >= 1) return;
    const std::string& dir = c.cloud->octreeDir;
    if (dir.empty() || s.tried.count(dir)) return;
    for (const tolm::ScanGridQueueEntry& e : s.queue)
        if (e.octreeDir == dir) return;
    if (s.watched && s.watched->octreeDir == dir) return;
    std::string e57 = tolm::sg::findE57(c.path, dir);
    if (e57.empty()) return;
    tolm::ScanGridQueueEntry e{c.id, dir, std::move(e57)};
    if (mode != 0) s.queue.push_front(std::move(e));
    else s.queue.push_back(std::move(e));
    ++s.queuedCount;
}

bool tolm::startScanGridRead(ScanGridState& state, const std::string& octreeDir, const std::string& e57Path,
                             uint64_t cloudId, bool queued) {
    tolm::ScanGridState& s = state;
    sgForgetFinished(s.unfinished);
    // One read per folder: a cancelled read of it may still be writing its temporary file.
    for (const auto& j : s.unfinished)
        if (j->octreeDir == octreeDir) return false;
    s.tried.insert(octreeDir);
    s.failed.erase(octreeDir);
    auto job = std::make_shared<tolm::ScanGridJob>();
    job->octreeDir = octreeDir;
    job->cloudId = cloudId;
    job->queued = queued;
    // A replaced read is not landed; it is told to stop so it writes nothing more.
    if (s.watched && !s.watched->done.load()) s.watched->control.cancel.store(1);
    s.watched = job;
    s.unfinished.push_back(job);
    tolm::startScanGridThread(job, e57Path, nullptr);  // a failed start lands as a failed read
    return true;
}

void tolm::scanGridPump(ScanGridState& state, AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    Loader& loader = sv.loader;
    VrShared& shared = sv.shared;
    tolm::ScanGridState& s = state;
    if (s.watched || s.queue.empty() || loader.busy.load()) return;
    tolm::ScanGridQueueEntry e = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.startedCount;
    bool open = false;
    for (const CloudSlot& c : clouds)
        if (c.id == e.cloudId && c.cloud) open = true;
    if (!open || s.tried.count(e.octreeDir)) return;
    if (!startScanGridRead(state, e.octreeDir, e.e57Path, e.cloudId, true)) {
        s.queue.push_back(std::move(e));  // its folder's earlier read is still stopping
        --s.startedCount;
        return;
    }
    if (s.queuedCount >= 2) {
        char b[96];
        std::snprintf(b, sizeof b, "Reading the scan grids: %u of %u...", s.startedCount, s.queuedCount);
        shared.setStatus(b);
    }
}

void tolm::landScanGridRead(ScanGridState& state, AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    tolm::ScanGridState& s = state;
    if (!s.watched || !s.watched->done.load()) return;
    std::shared_ptr<tolm::ScanGridJob> job = std::move(s.watched);
    s.watched.reset();
    sgForgetFinished(s.unfinished);
    if (!job->ok.load()) {
        s.failed[job->octreeDir] = job->error;  // the panel's line says why, queued or pressed
    } else {
        for (CloudSlot& c : clouds) {
            if (c.id != job->cloudId || !c.cloud || c.cloud->octreeDir != job->octreeDir) continue;
            std::string err;
            bool loaded;
            {
                std::unique_lock<std::shared_mutex> lock(c.cloud->positionsLock.mutex);
                loaded = tolm::loadScanGrid(c.cloud.get(), &err);
            }
            if (loaded) {
                if (job->queued) ++s.gridCount;
                uint32_t w, h;
                tolm::sg::rasterSize(c.cloud->grid, &w, &h);
                char b[256];
                std::snprintf(b, sizeof b, "Scan grid read: %u x %u cells, %llu of %llu points placed%s (%.1f s).", w,
                              h, (unsigned long long)job->result.placed, (unsigned long long)job->result.points,
                              job->result.exact != job->result.placed ? ", some within a millimetre" : "",
                              job->seconds);
                s.message = b;
            } else {
                s.message = "The scan grid was written but not read back: " + err;
            }
        }
    }
    s.key = tolm::ScanGridImageKey();
    if (s.queue.empty()) {
        if (s.queuedCount >= 2) shared.setStatus(tolm::scanGridQueueSummary(s.queuedCount, s.gridCount));
        s.queuedCount = s.startedCount = s.gridCount = 0;
    }
}

// Closing waits for the reads, told to stop, so none writes into a folder after the program
// has gone (a read inside the E57 reader finishes its read first).
void tolm::stopScanGridReads(ScanGridState& state) {
    tolm::ScanGridState& s = state;
    s.queue.clear();
    for (const auto& j : s.unfinished) j->control.cancel.store(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        sgForgetFinished(s.unfinished);
        if (s.unfinished.empty() || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    s.watched.reset();
}
