// The one save-LAS job: the selected cloud written as LAS on a thread of its own. The
// worker reads the points under the cloud's shared positions lock and publishes its text, then
// its result, then clears busy, so a reader that sees busy false finds both final.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/visible_las_writer.h"

namespace tolm {

struct SaveLasJob {
    std::mutex mutex;
    std::string text;             // the writer's error of the last run, empty after a success
    std::string notKept;          // after a success: what the file leaves out of the source
    RecordSaveOutcome outcome;    // after a success: what was copied and rewritten
    std::atomic<int> result{0};   // 0 none, 1 written, 2 failed
    std::atomic<bool> busy{false};
    RecordSaveOutcome offer;      // after a failure: its nearest right choice (under the mutex)
    std::atomic<float> progress{0.0f};
    std::string copyText() {
        std::lock_guard<std::mutex> g(mutex);
        return text;
    }
    std::string copyNotKept() {
        std::lock_guard<std::mutex> g(mutex);
        return notKept;
    }
    RecordSaveOutcome takeOffer() {
        std::lock_guard<std::mutex> g(mutex);
        RecordSaveOutcome o = std::move(offer);
        offer = RecordSaveOutcome{};
        return o;
    }
    RecordSaveOutcome takeOutcome() {
        std::lock_guard<std::mutex> g(mutex);
        RecordSaveOutcome o = std::move(outcome);
        outcome = RecordSaveOutcome{};
        return o;
    }
};
SaveLasJob& saveLasJob();

struct SaveLasInput {
    std::string path;
    std::shared_ptr<LoadedOctree> cloud;
    std::shared_ptr<const std::vector<uint8_t>> colours;  // r, g, b a point, or none
    CloudFileSave how;  // LAS or LAZ, and the source's coordinates to the saved file's
};

// The worker's whole run; nothing escapes it.
void runSaveLas(const SaveLasInput& in, SaveLasJob& job);
// Starts the worker detached (busy already set by the caller). False, with busy cleared and a
// failed result, when no thread could be started.
bool startSaveLas(std::shared_ptr<SaveLasInput> in, SaveLasJob& job);

}  // namespace tolm
