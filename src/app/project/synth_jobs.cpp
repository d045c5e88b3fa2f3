// The synthetic-data jobs' start rules and worker bodies. A generator that throws (memory
// included) ends its job with the reason like any other failure, never the program.
#include "project/synth_jobs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <system_error>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "synth/scan_job.h"
#include "synth/simple_samples.h"

namespace tolm {

namespace {

// Either slash counts as a separator, and a path without one is returned whole.
std::string lastComponent(const std::string& path) {
    size_t s = path.find_last_of("/\\");
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

void setStatus(SynthJob& job, const std::string& text) {
    std::lock_guard<std::mutex> g(job.mutex);
    job.status = text;
}

// Resets the record for a run; the caller has checked that it is idle.
void beginRun(SynthJob& job, const std::string& folder) {
    // done is cleared before busy is raised: finishSynthJob acts when both are set, so a done left
    // from the last run would make the new one look finished. ok, files and octreesBuilt keep the
    // last run's values until endRun or a failed launch writes them.
    job.cancel.store(false);
    job.progress.store(0.0f);
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.status = "Starting...";
        job.result.clear();
        job.folder = folder;
    }
    job.done.store(false);
    job.busy.store(true);
}

// Ends a run: texts under the mutex, then progress 1, then done last.
void endRun(SynthJob& job, bool ok, const std::string& message, const std::string& error,
            std::vector<std::string>* files, bool octreesBuilt) {
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.ok = ok;
        job.result = ok ? message : "Failed: " + error;
        // The clouds job passes null and so leaves files and octreesBuilt untouched. The scan
        // job's list is moved out on success and replaced by an empty one on failure.
        if (files) {
            job.files = ok ? std::move(*files) : std::vector<std::string>();
            job.octreesBuilt = octreesBuilt;
        }
    }
    job.progress.store(1.0f);
    // Last, because the GUI thread joins and goes idle on seeing done; by then the result and
    // progress must be final.
    job.done.store(true);
}

// Starts body on a thread; when the system refuses one, the job is left idle with the reason.
template <class Body>
void launch(SynthJob& job, Body body) {
    // beginRun has already set busy, and with no worker nobody would ever set done. The handler
    // therefore clears busy itself, or the job could not be started again. finishSynthJob returns
    // false for such a start, so the reason is found only in result.
    try {
        job.thread = std::thread(std::move(body));
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> g(job.mutex);
            job.ok = false;
            job.result = std::string("Failed: cannot start the job (") + e.what() + ")";
        }
        job.done.store(false);
        job.busy.store(false);
    }
}

std::string exceptionText(std::exception_ptr p) {
    try {
        // Rethrowing lets one chain of handlers sort any exception. bad_alloc comes before
        // std::exception, its base, which would otherwise catch it first.
        std::rethrow_exception(p);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

}  // namespace

// Blanks and separators may be mixed at the end: "out/ \" becomes "out". A field made only of them
// becomes empty, which the prepare functions refuse.
std::string trimSynthFolder(const std::string& field) {
    std::string f = field;
    while (!f.empty() && (f.back() == ' ' || f.back() == '\\' || f.back() == '/')) f.pop_back();
    return f;
}

std::string synthOutputFileName(const std::string& field, int kind) {
    std::string name = field.empty() ? std::string(synthFileName(kind)) : field;
    // The length test keeps size() - 4 from wrapping round on short names. "scan.LAS" stays as it
    // is, while "scan.la" becomes "scan.la.las".
    bool hasLas = name.size() >= 4;
    if (hasLas) {
        std::string tail = name.substr(name.size() - 4);
        // Taken as unsigned char because tolower is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        hasLas = tail == ".las";
    }
    if (!hasLas) name += ".las";
    return name;
}

bool prepareSynthClouds(SynthCloudsInput& in) {
    in.folder = trimSynthFolder(in.folder);
    if (in.folder.empty()) return false;
    // Kind 0 writes its lessons into the folder itself, so it needs no single output name.
    if (in.kind != 0) in.fileName = synthOutputFileName(in.fileName, in.kind);
    in.helixPoints = std::max(in.helixPoints, kSynthMinPoints);
    in.heightPoints = std::max(in.heightPoints, kSynthMinPoints);
    return true;
}

bool prepareScanJob(ScanJobInput& in) {
    in.folder = trimSynthFolder(in.folder);
    return !in.folder.empty();
}

void startSynthCloudsJob(SynthJob& job, const SynthCloudsInput& settings) {
    if (job.busy.load()) return;
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // before launch replaces it.
    if (job.thread.joinable()) job.thread.join();
    SynthCloudsInput in = settings;
    if (!prepareSynthClouds(in)) return;
    beginRun(job, in.folder);
    // The worker owns its copy of the input, so later edits to the settings cannot reach it. The
    // job is held by reference and must outlive the thread.
    launch(job, [&job, in = std::move(in)]() { synthCloudsWork(job, in); });
}

void startScanJob(SynthJob& job, const ScanJobInput& settings) {
    if (job.busy.load()) return;
    if (job.thread.joinable()) job.thread.join();
    ScanJobInput in = settings;
    if (!prepareScanJob(in)) return;
    beginRun(job, in.folder);
    launch(job, [&job, in = std::move(in)]() { scanJobWork(job, in, defaultScanJobSteps()); });
}

void synthCloudsWork(SynthJob& job, const SynthCloudsInput& in) {
    bool ok = false;
    std::string message, error;
    // An exception leaving a thread's function would end the program, so everything that can throw
    // in the run sits inside this try.
    try {
        SynthHooks hooks;
        hooks.cancel = &job.cancel;
        hooks.progress = [&job](float f, const std::string& text) {
            job.progress.store(f);
            setStatus(job, text);
        };
        std::error_code ec;
        std::filesystem::create_directories(in.folder, ec);  // the generator reports what fails
        std::string out = joinPath(in.folder, in.fileName);
        switch (in.kind) {
        case 0: ok = writeTutorialLessons(in.folder, in.lessons, &hooks, &message, &error); break;
        case 1: ok = synthDam(out, in.dam, &hooks, &message, &error); break;
        case 2: ok = synthGroundSheet(out, in.sheet, &hooks, &message, &error); break;
        // The helix and the height field take no hooks: their progress stays at 0 until endRun
        // sets it to 1, and they are not handed the cancel flag.
        case 3: ok = synthHelix(out, static_cast<uint32_t>(in.helixPoints), &message, &error); break;
        default: ok = synthHeightField(out, static_cast<uint32_t>(in.heightPoints), &message, &error); break;
        }
    } catch (...) {
        ok = false;
        error = exceptionText(std::current_exception());
    }
    endRun(job, ok, message, error, nullptr, false);
}

ScanJobSteps defaultScanJobSteps() {
    ScanJobSteps s;
    s.scan = [](const std::string& folder, const ScanJobParams& p, const SynthHooks& hooks, std::string* message,
                std::string* error, std::vector<std::string>* files) {
        return runSynthScanJob(folder, p, hooks, message, error, files);
    };
    s.octree = [](const std::string& source, const std::string& dir, std::string* error) {
        OctreeBuildOptions options;  // the loader's own values
        OctreeBuildStats stats;
        return buildOctree(source, dir, &options, &stats, error, {});
    };
    return s;
}

void scanJobWork(SynthJob& job, const ScanJobInput& in, const ScanJobSteps& steps) {
    bool ok = false;
    std::string message, error;
    std::vector<std::string> files;
    try {
        // Without octrees the generator fills the whole bar; with them its 0..1 is scaled to
        // 0..0.6 and the builds fill the rest.
        const float share = in.octrees ? kScanShareWithOctrees : 1.0f;
        SynthHooks hooks;
        hooks.cancel = &job.cancel;
        hooks.progress = [&job, share](float f, const std::string& text) {
            job.progress.store(f * share);
            setStatus(job, text);
        };
        ok = steps.scan(in.folder, in.params, hooks, &message, &error, &files);
        if (ok && in.octrees) {
            // A copy, because the reference cloud gets an octree too but must not appear among the
            // station files handed to endRun.
            std::vector<std::string> sources = files;
            if (in.params.writeReference) sources.push_back(joinPath(in.folder, "world_reference.las"));
            const size_t n = sources.size();
            for (size_t i = 0; i < n && ok; ++i) {
                // Cancel is looked at before each build. The octree step takes no flag, so a build
                // already running ends first.
                if (job.cancel.load()) {
                    ok = false;
                    error = "cancelled";
                    break;
                }
                // Progress counts the builds finished so far: with 4 sources, the third starts at
                // 0.6 + 0.4 * 2 / 4 = 0.8.
                job.progress.store(share + (1.0f - share) * static_cast<float>(i) / static_cast<float>(n));
                std::string name = lastComponent(sources[i]);
                setStatus(job, "Octree " + std::to_string(i + 1) + " / " + std::to_string(n) + ": " + name);
                std::string why;
                if (!steps.octree(sources[i], octreeDirFor(sources[i]), &why)) {
                    ok = false;
                    error = "octree for " + name + ": " + why;
                }
            }
        }
    } catch (...) {
        ok = false;
        error = exceptionText(std::current_exception());
    }
    endRun(job, ok, message, error, &files, ok && in.octrees);
}

bool finishSynthJob(SynthJob& job) {
    // Can be polled every frame: it returns false until the worker has set done, so the join waits
    // only for the thread's last steps. busy is cleared after the join, so no new run starts while
    // the old thread exists.
    if (!job.busy.load() || !job.done.load()) return false;
    if (job.thread.joinable()) job.thread.join();
    job.done.store(false);
    job.busy.store(false);
    return true;
}

void stopSynthJob(SynthJob& job) {
    // The flag is raised before the join so that a worker which checks it can end early. busy and
    // done are left as they are, and a later finishSynthJob can still make the job idle.
    job.cancel.store(true);
    if (job.thread.joinable()) job.thread.join();
}

}  // namespace tolm
