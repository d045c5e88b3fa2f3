// The open job: before a batch of cloud files is loaded one after another, a background thread
// converts every E57, PLY, PTS and PTX file to LAS and builds every missing or stale octree
// folder, measures the batch's extent from the LAS headers and orders the files by scan time.
// A file that cannot be read is refused with its reason and the rest of the batch goes on.
// The GUI thread starts it, shows its progress, may cancel it, and takes its outcome once
// done is set; it never waits for a running job.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstore/open_routing.h"

namespace tolm {

// The centre of a prepared file's LAS header box, in the file's coordinates.
struct FileCentre {
    std::string path;  // the input path
    double centre[3] = {0, 0, 0};
};

struct OpenJobState {
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};  // the job ended; cleared when the outcome is taken
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};  // 0..1 over the whole batch
    std::thread thread;
    std::mutex mutex;  // guards everything below
    std::string status;
    std::string error;  // empty on success, "cancelled", or why the job stopped
    std::vector<std::string> inputs;
    std::vector<std::string> results;  // the input paths prepared, in the order to open them
    std::vector<RefusedFile> refused;  // the inputs that could not be prepared, in input order
    std::vector<FileCentre> centres;   // of the prepared inputs whose header was read
    bool orderedByScanTime = false;
    bool boundsValid = false;
    double boundsMin[3] = {0, 0, 0};  // over the batch's LAS headers, in the files' coordinates
    double boundsMax[3] = {0, 0, 0};

    OpenJobState() = default;
    ~OpenJobState();
    OpenJobState(const OpenJobState&) = delete;
    OpenJobState& operator=(const OpenJobState&) = delete;
};

// The program's one open job.
OpenJobState& openJobState();

// Starts the job on paths when it is idle (an ended worker is joined first). False, starting
// nothing, while a job runs: the caller tells the user to wait or cancel.
bool startOpenJob(OpenJobState& job, std::vector<std::string> paths);

// What an ended job leaves for the GUI thread.
struct OpenJobOutcome {
    std::string error;
    std::vector<std::string> inputs, results;
    std::vector<RefusedFile> refused;
    std::vector<FileCentre> centres;
    bool orderedByScanTime = false;
    bool boundsValid = false;
    double boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};
};
// Takes the outcome of an ended job: joins its worker and clears done. False while the job
// runs or when nothing ended since the last take.
bool takeOpenJobOutcome(OpenJobState& job, OpenJobOutcome* out);

// At shutdown: asks a running job to stop and lets it go; an ended one is joined.
void releaseOpenJob(OpenJobState& job);

// Orders paths by scan time: dated paths first, ascending and stable, then the undated ones in
// their input order. anyDated tells whether any path had a time.
using ScanTimeFn = std::function<bool(const std::string& path, double* seconds)>;
std::vector<std::string> orderByScanTime(const std::vector<std::string>& paths, const ScanTimeFn& timeOf,
                                         bool* anyDated);

// The worker's body, run on the job's thread (tests call it directly).
void runOpenJob(OpenJobState* job, std::vector<std::string> paths) noexcept;

}  // namespace tolm
