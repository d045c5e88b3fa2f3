// The scan-grid read's thread: nothing escapes it, and done is always its last write.
#include "formats/scan_grid_job.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace tolm {

void runScanGridJob(ScanGridJob& job, const std::string& e57Path) {
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    try {
        // If the attach throws, this assignment never happens and ok keeps its false, so the
        // handlers only have to supply the reason.
        ok = sg::attach(e57Path, job.octreeDir, &job.result, &job.error, &job.control);
    } catch (const std::bad_alloc&) {
        job.error = "not enough memory";
    } catch (const std::exception& e) {
        job.error = e.what();
    } catch (...) {
        job.error = "unexpected failure";
    }
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The plain fields (result, error, seconds) are all written before these two stores, so a
    // reader that sees done as 1 finds them complete. Storing done any earlier would let it read
    // them half written.
    job.ok.store(ok);
    job.done.store(1);
}

std::string scanGridQueueSummary(uint32_t queued, uint32_t withGrid) {
    const std::string clouds = std::to_string(queued) + (queued == 1 ? " cloud" : " clouds");
    if (withGrid == 0) return "No scan grid in the E57 files of the " + clouds + ".";
    if (withGrid >= queued) return "Scan grid" + std::string(queued == 1 ? "" : "s") + " read for " + clouds + ".";
    return "Scan grids read for " + std::to_string(withGrid) + " of " + clouds + "; the others' E57 files hold none.";
}

bool startScanGridThread(const std::shared_ptr<ScanGridJob>& job, const std::string& e57Path, std::string* error) {
    try {
        // The lambda copies the shared pointer and the path, so both stay alive for the detached
        // thread after the caller has returned.
        std::thread([job, e57Path] { runScanGridJob(*job, e57Path); }).detach();
        return true;
    } catch (const std::exception& e) {
        // No thread runs in this case, so the caller's own thread may write the record.
        job->error = std::string("cannot start the read: ") + e.what();
        if (error) *error = job->error;
        job->ok.store(false);
        job->done.store(1);
        return false;
    }
}

}  // namespace tolm
