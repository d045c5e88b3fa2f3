// The one start, catch-all and end of the program's job threads.
#include "common/job_thread.h"

#include <exception>

namespace tolm {

namespace {

// Runs inside the thread's catch handlers, where a second exception would leave the thread and end
// the program.
void jtReport(const std::function<void(const char*)>& failed, const char* reason) {
    if (!failed) return;
    try {
        failed(reason);
    } catch (...) {
        // The report itself failed (out of memory): the job still ends.
    }
}

}  // namespace

bool JobThread::launch(std::function<void()> body, std::function<void(const char*)> failed, std::string* error) {
    if (running.load()) {
        if (error) *error = "a job runs already";
        return false;
    }
    // A finished job's thread stays joinable until joined, and assigning a new std::thread over a
    // joinable one calls std::terminate.
    join();
    cancel = false;
    progress = 0.0f;
    done = false;
    // Set before the thread starts: set afterwards, it could overwrite the false of a job that had
    // already ended.
    running = true;
    try {
        thread_ = std::thread([this, body = std::move(body), failed = std::move(failed)] {
            try {
                body();
            } catch (const std::exception& e) {
                jtReport(failed, e.what());
            } catch (...) {
                jtReport(failed, nullptr);
            }
            // Cleared before done is set, so a poller that sees done can launch again at once.
            running = false;
            done = true;
        });
    } catch (const std::exception& e) {
        running = false;
        if (error) *error = std::string("cannot start its thread: ") + e.what();
        return false;
    }
    return true;
}

bool JobThread::launchNoting(std::function<void()> body, std::string* failure, std::string* error) {
    failure->clear();
    // The job thread writes through this pointer, so the string must outlive the job and is to be
    // read only after done.
    return launch(std::move(body), [failure](const char* reason) { *failure = reason ? reason : "unknown failure"; },
                  error);
}

void JobThread::join() {
    // Called from the body itself this does nothing, as a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void JobThread::stop() {
    cancel = true;
    join();
}

}  // namespace tolm
