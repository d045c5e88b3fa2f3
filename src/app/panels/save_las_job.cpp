// The save-LAS worker.
#include "panels/save_las_job.h"

#include <exception>
#include <shared_mutex>
#include <thread>

#include "cloudstore/visible_las_writer.h"
#include "cloudstore/whole_cloud.h"

namespace tolm {

SaveLasJob& saveLasJob() {
    // Built on the first call and kept until the program exits, so a detached worker can hold a
    // reference to it.
    static SaveLasJob job;
    return job;
}

void runSaveLas(const SaveLasInput& in, SaveLasJob& job) {
    std::string err, notKept;
    RecordSaveOutcome outcome;
    bool ok = false;
    try {
        // Held until the try block ends, so it covers the writing too.
        std::shared_lock<std::shared_mutex> lock(in.cloud->positionsLock.mutex);
        // A reduced overview saves every point of its folder, the view's edits laid over them.
        std::shared_ptr<LoadedOctree> cloud = in.cloud;
        std::vector<uint8_t> wholeColours;
        if (cloudIsReduced(*cloud)) {
            std::string why;
            if (auto whole = wholeCloudOf(in.cloud, &why, in.colours.get(), &wholeColours)) cloud = std::move(whole);
        }
        // The colours have to match the points being written: the caller's for the cloud itself,
        // wholeColours for the whole cloud that replaced it, and none when the caller gave none.
        const std::vector<uint8_t>* colours = cloud == in.cloud ? in.colours.get()
                                              : in.colours                ? &wholeColours
                                                                          : nullptr;
        ok = writeCloudFile(in.path, *cloud, in.how, colours, [&job](float f) { job.progress.store(f); }, &err,
                            &notKept, &outcome);
    } catch (const std::bad_alloc&) {
        // An exception leaving a thread's function would end the program, so each kind becomes a
        // text here.
        err = "not enough memory";
    } catch (const std::exception& e) {
        err = e.what();
    } catch (...) {
        err = "unexpected failure";
    }
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.text = ok ? std::string() : err;
        job.notKept = ok ? notKept : std::string();
        // Each run sets both fields, so a success clears an old offer and a failure clears an old
        // outcome.
        job.offer = ok ? RecordSaveOutcome{} : outcome;
        job.outcome = ok ? std::move(outcome) : RecordSaveOutcome{};
    }
    job.result.store(ok ? 1 : 2);
    job.busy.store(false);
}

bool startSaveLas(std::shared_ptr<SaveLasInput> in, SaveLasJob& job) {
    try {
        // The lambda's shared_ptr keeps the input alive after the caller returns. The job is held
        // by reference and has to outlive the thread.
        std::thread([in, &job] { runSaveLas(*in, job); }).detach();
        return true;
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> g(job.mutex);
            job.text = std::string("the save could not start: ") + e.what();
        }
        job.result.store(2);
        job.busy.store(false);
        return false;
    }
}

}  // namespace tolm
