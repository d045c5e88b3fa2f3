/*
 * Prepares a batch of cloud files on a worker thread and hands the outcome to the thread that
 * started it. startOpenJob resets the shared state and launches runOpenJob, which takes the files
 * one by one: check the header, settle a writable place, convert to LAS, build the octree, add the
 * LAS box to the batch's bounds. Refused files are collected with their reasons and the loop goes
 * on. The atomics carry progress and the start and end signals, while the mutex covers the
 * strings, lists and bounds. takeOpenJobOutcome yields a result once per ended job, after busy has
 * dropped and done is set.
 */
#include "cloudstore/open_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <numeric>
#include <stdexcept>

#include "cloudstore/file_helpers.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/open_routing.h"
#include "formats/e57_convert.h"
#include "formats/e57_scan_time.h"
#include "formats/ply_convert.h"
#include "formats/pts_convert.h"
#include "common/paths.h"

namespace fs = std::filesystem;

namespace tolm {

namespace {

bool openJobPathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Converts one E57, PLY, PTS or PTX file when its LAS or octree is missing or stale; target
// becomes the LAS to build from. False with the reason in error.
bool convertForBatch(OpenJobState* job, const std::string& path, CloudSourceKind kind, size_t i, size_t n,
                     std::string& target, std::string& error) {
    target = convertedTargetOf(kind, path);
    // Conversion is skipped when both the LAS and its octree are current. A LAS whose octree is
    // stale is converted again from the source.
    if (openJobPathExists(target) && !octreeNeedsBuild(target)) return true;
    const ConvertProgress progress = [job, i, n](float f, const char*) {
        // Conversion fills the first half of the file's share of the bar. With i = 1, n = 4 and f
        // = 0.5 this gives (1 + 0.25) / 4 = 0.3125. The clamp keeps an out-of-range f from running
        // into the next file's share.
        job->progress = (static_cast<float>(i) + 0.5f * std::clamp(f, 0.0f, 1.0f)) / static_cast<float>(n);
    };
    fs::path out;
    bool ok = kind == CloudSourceKind::e57   ? e57::convertToLas(path, &out, &error, progress)
              : kind == CloudSourceKind::ply ? ply::convertToLas(path, &out, &error, progress)
                                             : pts::convertToLas(path, &out, &error, progress);
    if (ok) target = out.string();
    return ok;
}

// A LAS whose header cannot be opened is left out without an error: the file still counts as
// prepared, but adds no centre and no bounds.
void mergeBatchBounds(OpenJobState* job, const std::string& path, const std::string& target) {
    LasReader reader;
    if (!reader.open(target)) return;
    // The lock is taken after the header has been read, so a thread that wants the status text
    // does not wait on the disk.
    std::lock_guard<std::mutex> g(job->mutex);
    FileCentre c;
    c.path = path;
    for (int k = 0; k < 3; ++k) c.centre[k] = (reader.min[k] + reader.max[k]) / 2.0;
    job->centres.push_back(std::move(c));
    for (int k = 0; k < 3; ++k) {
        // boundsValid stays false until the first box is in, so that box is copied instead of
        // being compared with values left by an earlier job.
        job->boundsMin[k] = job->boundsValid ? std::min(job->boundsMin[k], reader.min[k]) : reader.min[k];
        job->boundsMax[k] = job->boundsValid ? std::max(job->boundsMax[k], reader.max[k]) : reader.max[k];
    }
    job->boundsValid = true;
}

// One file of the batch; false with the reason in error (without the file's name). The header
// is read first, as a single open does, so a broken file reads the same whichever way it came.
bool prepareBatchFile(OpenJobState* job, const std::string& path, size_t i, size_t n, std::string& error) {
    const std::string name = fs::path(path).filename().string();
    {
        std::lock_guard<std::mutex> g(job->mutex);
        job->status = std::to_string(i + 1) + " / " + std::to_string(n) + ": " + name;
    }
    job->progress = static_cast<float>(i) / static_cast<float>(n);
    const CloudSourceKind kind = cloudSourceKind(path);
    if (kind != CloudSourceKind::las && kind != CloudSourceKind::e57 && kind != CloudSourceKind::ply &&
        kind != CloudSourceKind::pts)
        return true;  // only LAS-like files are prepared here; others load as they are
    if (!openJobPathExists(path)) {
        error = notFoundReason(path);
        return false;
    }
    // A cloud that is already up to date skips the header check.
    if (cloudNeedsBuild(path)) {
        const OctreeQuestion header = octreeQuestionFor(path);
        if (!header.error.empty()) {
            error = header.error;
            return false;
        }
    }
    std::string placeError;
    if (!placeBuildOf(path, &placeError)) {
        error = (kind == CloudSourceKind::las ? kConversionFailedPrefix : kImportFailedPrefix) + placeError;
        return false;
    }
    std::string target = path;
    // A failed conversion or build leaves no empty octree folder behind that it made.
    const FolderBefore folder = noteFolder(octreeFolderOfOpen(path));
    if (kind != CloudSourceKind::las) {
        std::string why;
        if (!convertForBatch(job, path, kind, i, n, target, why)) {
            removeFolderIfMadeEmpty(folder);
            error = kImportFailedPrefix + why;
            return false;
        }
    }
    std::string dir;
    // The call also receives dir, the folder that buildOctree then writes to. A LAS input comes
    // here with target still equal to path.
    if (octreeNeedsBuild(target, &dir)) {
        // The build gets an empty progress callback, so the bar rests at the file's midpoint until
        // the next file starts: 0.375 for i = 1 of n = 4.
        job->progress = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        const OctreeBuildOptions options;  // the program's build: the defaults
        OctreeBuildStats stats;
        std::string why;
        if (!buildOctree(target, dir, options, &stats, &why, {})) {
            removeFolderIfMadeEmpty(folder);
            error = kConversionFailedPrefix + why;
            return false;
        }
        copyNamesIntoOctree(target, dir);
    }
    mergeBatchBounds(job, path, target);
    return true;
}

// Lists are gathered in locals and published together at the end. A cancelled or throwing run
// therefore leaves results and refused empty, though centres and bounds may already hold the files
// finished before it.
void openJobSteps(OpenJobState* job, const std::vector<std::string>& paths, std::string& error) {
    const size_t n = paths.size();
    std::vector<std::string> prepared;
    std::vector<RefusedFile> refused;
    for (size_t i = 0; i < n; ++i) {
        // Cancel is looked at between files, so a file in progress is finished first.
        if (job->cancel.load()) {
            error = "cancelled";
            return;
        }
        std::string why;
        if (prepareBatchFile(job, paths[i], i, n, why))
            prepared.push_back(paths[i]);
        else
            refused.push_back({paths[i], why.empty() ? std::string("could not be prepared") : why});
    }
    bool anyDated = false;
    // The scan times are read before the lock below is taken. Prepared files of every kind are
    // asked, and those without a time keep their input order at the end.
    std::vector<std::string> ordered = orderByScanTime(
        prepared, [](const std::string& p, double* t) { return e57::scanTimeOf(p, t, nullptr); }, &anyDated);
    std::lock_guard<std::mutex> g(job->mutex);
    job->results = std::move(ordered);
    job->refused = std::move(refused);
    job->orderedByScanTime = anyDated;
}

}  // namespace

OpenJobState::~OpenJobState() {
    // Destroying a std::thread that is still joinable ends the program, hence the join.
    if (thread.joinable()) thread.join();
}

OpenJobState& openJobState() {
    static OpenJobState job;
    return job;
}

bool startOpenJob(OpenJobState& job, std::vector<std::string> paths) {
    if (job.busy.load()) return false;
    // The previous worker may have cleared busy but not yet set done. Joining it before done is
    // reset below keeps its late write from marking the new job as ended.
    if (job.thread.joinable()) job.thread.join();
    job.cancel = false;
    job.progress = 0.0f;
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.inputs = paths;
        job.status = "Starting...";
        job.error.clear();
        job.results.clear();
        job.refused.clear();
        job.centres.clear();
        job.orderedByScanTime = false;
        job.boundsValid = false;
    }
    job.done = false;
    // Set before the thread exists, so a second start from the same thread is refused at once,
    // even if the worker has not run yet.
    job.busy = true;
    job.thread = std::thread(runOpenJob, &job, std::move(paths));
    return true;
}

bool takeOpenJobOutcome(OpenJobState& job, OpenJobOutcome* out) {
    // The worker clears busy before it sets done, so both are tested; between the two writes the
    // answer is still false.
    if (job.busy.load() || !job.done.load()) return false;
    if (job.thread.joinable()) job.thread.join();
    job.done = false;
    std::lock_guard<std::mutex> g(job.mutex);
    out->error = job.error;
    out->inputs = job.inputs;
    out->results = job.results;
    out->refused = job.refused;
    out->centres = job.centres;
    out->orderedByScanTime = job.orderedByScanTime;
    out->boundsValid = job.boundsValid;
    for (int k = 0; k < 3; ++k) {
        out->boundsMin[k] = job.boundsMin[k];
        out->boundsMax[k] = job.boundsMax[k];
    }
    return true;
}

// After a detach the thread is no longer joinable, so the destructor does not wait for it.
void releaseOpenJob(OpenJobState& job) {
    job.cancel = true;
    if (!job.thread.joinable()) return;
    if (job.busy.load())
        job.thread
            .detach();  // a conversion cannot stop midway; its files are written through temporary names
    else
        job.thread.join();
}

std::vector<std::string> orderByScanTime(const std::vector<std::string>& paths, const ScanTimeFn& timeOf,
                                         bool* anyDated) {
    // Each time is kept with its index into paths, so the strings are not moved while sorting. For
    // a without a time, b at 20 and c at 10, the result is c, b, a.
    std::vector<std::pair<double, size_t>> dated;
    std::vector<size_t> undated;
    for (size_t i = 0; i < paths.size(); ++i) {
        double t = 0.0;
        // An empty timeOf makes every path undated, and the input order comes back unchanged.
        if (timeOf && timeOf(paths[i], &t))
            dated.emplace_back(t, i);
        else
            undated.push_back(i);
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& d : dated) out.push_back(paths[d.second]);
    for (size_t i : undated) out.push_back(paths[i]);
    if (anyDated) *anyDated = !dated.empty();
    return out;
}

// An exception leaving a thread's function would end the program, so each one is turned into an
// error text for the outcome.
void runOpenJob(OpenJobState* job, std::vector<std::string> paths) noexcept {
    std::string error;
    try {
        openJobSteps(job, paths, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to prepare the clouds";
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "an unexpected error stopped the job";
    }
    // Locking can throw too. It is swallowed here so that the flags below are still set and the
    // job does not stay busy for good.
    try {
        std::lock_guard<std::mutex> g(job->mutex);
        job->error = std::move(error);
    } catch (...) {
    }
    job->progress = 1.0f;
    job->busy = false;
    job->done = true;
}

}  // namespace tolm
