// One background job of a tool: its thread and the flags the GUI thread polls every frame.
// Every job thread of the program starts, catches and ends the same way: a body that throws
// ends the job with its reason (no exception leaves the thread), a thread that cannot start
// puts the flags back and says why, and the owner's destructor cancels and joins.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tolm {

class JobThread {
public:
    JobThread() = default;
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    // An owner whose results the body writes must call stop() in its own destructor: this one
    // runs after the owner's members are gone.
    ~JobThread() { stop(); }

    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};

    // Runs body on the job's thread with cancel, progress and done cleared and running set;
    // then running = false and done = true. A throw from body is handed to failed with its
    // reason (nullptr when it has none). False with the reason, nothing started, when a job
    // runs already or the thread cannot start.
    bool launch(std::function<void()> body, std::function<void(const char* reason)> failed, std::string* error);
    // launch for a job that keeps its reason in a string: failure cleared first, a throw's reason
    // (or "unknown failure") left in it.
    bool launchNoting(std::function<void()> body, std::string* failure, std::string* error);
    bool joinable() const { return thread_.joinable(); }
    void join();
    void stop();  // cancel and join

private:
    std::thread thread_;
};

}  // namespace tolm
