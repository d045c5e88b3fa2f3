// The project load / join worker and the octree rebuild worker (see the header).
#include "project/project_jobs.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "shell/crash_notes.h"
#include "surfaces/height_smoothing.h"

namespace tolm {

// The record comes as a shared_ptr by value, so this detached thread keeps it alive even if the
// starter lets go of it. The shared block is a plain pointer and must outlive the thread.
void projectLoadWorker(std::shared_ptr<ProjLoad> job, VrShared* shared) {
    ProjLoad& j = *job;
    bool ok = false;
    try {
        ProjectProgress progress = [&j](float f, const char* text) {
            // Relaxed is enough for a number that is only displayed; the results are handed over
            // by the store to done.
            j.progress.store(f, std::memory_order_relaxed);
            const std::string t = text ? text : "";
            std::lock_guard<std::mutex> g(j.mutex);
            // Compared before the status is overwritten, so a stage that reports many fractions
            // with one text leaves one crash note.
            if (t != j.status) crashNote("project read: %s", t.c_str());
            j.status = t;
        };
        ProjectReadExtras extras;
        // The reader calls this hook for each surface it keeps, after saving the unsmoothed
        // vertices as the base.
        extras.smoothSurface = [](Surface3D& s) { smoothSurface(s, nullptr); };
        ok = readProjectFile(j.path, *shared, &j.layout, &j.cloud, &j.error, &j.panelStates, &j.details,
                             &j.panelFlags, progress, &j.cloudList, &j.cloudLines, j.join,
                             j.join ? &j.joined : nullptr, &extras);
        if (ok) {
            // The current cloud is one of the list too: each path is named once.
            auto note = [&j](const std::string& p) {
                if (!p.empty() && std::find(j.cloudsOutside.begin(), j.cloudsOutside.end(), p) == j.cloudsOutside.end())
                    j.cloudsOutside.push_back(p);
            };
            // The flags run parallel to cloudList, one for each entry, and the second bound keeps
            // the index inside both.
            for (size_t i = 0; i < j.cloudList.size() && i < extras.cloudListLeavesFolder.size(); ++i)
                if (extras.cloudListLeavesFolder[i]) note(j.cloudList[i]);
            if (extras.cloudLeavesFolder) note(j.cloud);
        }
    } catch (const std::bad_alloc&) {
        // The flag is cleared again because an exception can also come after the reader returned
        // true, for instance while cloudsOutside grows.
        ok = false;
        j.error = "not enough memory to read the project";
    } catch (const std::exception& e) {
        ok = false;
        j.error = std::string("the project could not be read: ") + e.what();
    } catch (...) {
        ok = false;
        j.error = "the project could not be read";
    }
    crashNote("project read %s: %zu clouds%s%s", ok ? "done" : "FAILED", j.cloudList.size(), ok ? "" : " -- ",
              ok ? "" : j.error.c_str());
    j.ok.store(ok);
    // The plain fields (error, layout, cloud, the lists) have no lock. This store comes after the
    // last write to them, so a thread that sees done as true also sees them complete.
    j.done.store(true, std::memory_order_seq_cst);
}

void startProjectLoadThread(std::shared_ptr<ProjLoad> job, VrShared* shared) {
    try {
        std::thread(projectLoadWorker, job, shared).detach();
    } catch (const std::system_error& e) {
        // No worker exists in this case, so this thread may fill the record itself, with done
        // again last.
        job->error = std::string("the loading thread could not start: ") + e.what();
        job->ok.store(false);
        job->done.store(true);
    }
}

OctreeRebuildJob& octreeRebuildJob() {
    // Built on the first call and kept until the process ends, so the pointer given to a detached
    // worker does not dangle while the program runs.
    static OctreeRebuildJob job;
    return job;
}

void octreeRebuildWorker(std::string lasPath, std::string octreeDir, OctreeRebuildJob* job) {
    bool ok = false;
    std::string text;
    try {
        BuildProgress progress = [job](float f, const char* t) {
            job->progress.store(f);
            // A null or empty text moves the fraction only and keeps the last status showing.
            if (t && *t) {
                std::lock_guard<std::mutex> g(job->mutex);
                job->status = t;
            }
        };
        OctreeBuildOptions options;  // the loader's own values
        OctreeBuildStats stats;
        std::string error;
        ok = buildOctree(lasPath, octreeDir, &options, &stats, &error, progress);
        if (ok) {
            copyNamesIntoOctree(lasPath, octreeDir);
            text = "Octree rebuilt (" + std::to_string(stats.pointCount) + " points).";
        } else {
            text = "Octree rebuild failed: " + error;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        text = "Octree rebuild failed: not enough memory";
    } catch (const std::exception& e) {
        ok = false;
        text = std::string("Octree rebuild failed: ") + e.what();
    } catch (...) {
        ok = false;
        text = "Octree rebuild failed";
    }
    {
        // The final text goes in before result and busy change, so whoever sees the job finished
        // reads its outcome and not the last stage.
        std::lock_guard<std::mutex> g(job->mutex);
        job->status = text;
    }
    job->result.store(ok ? 1 : 2);
    // Busy is cleared last: from here on a new job may take over the same record, so this worker
    // must not write to it any more.
    job->busy.store(false);
}

bool startOctreeRebuildJob(const std::string& lasPath, const std::string& octreeDir) {
    OctreeRebuildJob& job = octreeRebuildJob();
    if (lasPath.empty() || octreeDir.empty() || job.busy.load()) return false;
    job.busy.store(true);
    job.progress.store(0.0f);
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.status = "Rebuilding octree...";
    }
    try {
        std::thread(octreeRebuildWorker, lasPath, octreeDir, &job).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> g(job.mutex);
            job.status = std::string("Octree rebuild failed: the thread could not start: ") + e.what();
        }
        // The same order as in the worker: status, result, then busy.
        job.result.store(2);
        job.busy.store(false);
    }
    // True means that the request was accepted, even when the thread could not start; that failure
    // shows only as result 2 and in the status.
    return true;
}

}  // namespace tolm
