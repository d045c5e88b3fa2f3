// The two background jobs of projects: reading a project file for a load or a join (the record
// the job pump watches), and rebuilding a cloud's octree after it was saved. Workers touch only
// their record and, through the reader, the shared block's lists; they catch everything, an
// allocation failure included, and end as a failure with the reason.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "project/project_format.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace tolm {

struct ProjLoad {
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards status
    std::string status;
    std::string path;
    std::string error;
    std::string layout;
    std::string cloud;
    std::string panelStates;
    std::string panelFlags;
    std::vector<std::string> cloudList;
    std::vector<std::string> cloudLines;
    ProjectMeta details;
    bool remember = true;
    bool applyWindow = false;
    bool join = false;
    ProjectJoinData joined;
    // Clouds the reader found only through a path leading out of the project folder, each once:
    // unless the project is the user's own, the App asks before it opens them (an open writes
    // the octree beside a file the user did not choose).
    std::vector<std::string> cloudsOutside;

    std::string statusCopy() {
        std::lock_guard<std::mutex> g(mutex);
        return status;
    }
    void setStatus(const std::string& s) {
        std::lock_guard<std::mutex> g(mutex);
        status = s;
    }
};

// The thread body: reads the file into the record and sets done last.
void projectLoadWorker(std::shared_ptr<ProjLoad> job, VrShared* shared);

// Starts the worker detached. A thread that cannot start leaves the record finished as a
// failure (ok false, done set, the reason in error), so the landing clears busy and reports.
void startProjectLoadThread(std::shared_ptr<ProjLoad> job, VrShared* shared);

// The octree rebuild: one job at a time, process-wide.
struct OctreeRebuildJob {
    std::atomic<bool> busy{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards status
    std::string status;
    std::atomic<int> result{0};  // 0 none, 1 rebuilt, 2 failed

    std::string statusCopy() {
        std::lock_guard<std::mutex> g(mutex);
        return status;
    }
};
OctreeRebuildJob& octreeRebuildJob();

// False (nothing started) for an empty path or while a rebuild runs. A thread that cannot
// start ends the job at once as failed with the reason, busy cleared.
bool startOctreeRebuildJob(const std::string& lasPath, const std::string& octreeDir);
// The thread body (also run directly by the tests).
void octreeRebuildWorker(std::string lasPath, std::string octreeDir, OctreeRebuildJob* job);

}  // namespace tolm
