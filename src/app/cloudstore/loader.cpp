/*
 * Hands one load at a time to a worker thread and passes its outcome back. Starting a load packs
 * the path, limits and settings into a request before the thread runs, so later changes to them
 * don't reach a running load. The worker reports through the atomic flags and, under the mutex,
 * through the status and the result, which the accessors here read under the same lock.
 */
#include "cloudstore/loader.h"

#include <utility>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader_worker.h"
#include "shell/crash_notes.h"

Loader::~Loader() {
    if (thread.joinable()) thread.join();
}

void Loader::start(std::string p, int level, uint64_t budgetPoints, int guard, uint64_t residentPoints) {
    if (busy.load()) return;
    // The last worker may have ended without being joined, and assigning to a std::thread that is
    // still joinable would end the program.
    if (thread.joinable()) thread.join();
    busy = true;
    done = false;
    ++starts;
    path = p;
    {
        std::lock_guard<std::mutex> g(mutex);
        result.reset();
    }
    tolm::LoadRequest req;
    req.path = std::move(p);
    req.level = level;
    req.budgetPoints = budgetPoints;
    req.guard = guard;
    req.residentPoints = residentPoints;
    req.vramBytes = vramBytes.load();
    req.deviceSharesRam = deviceSharesRam.load();
    req.openTotals = shareOpenTotals;
    req.queuedPaths = std::move(shareQueued);
    shareOpenTotals = 0;
    shareQueued.clear();
    // The worker decodes with a copy: the dialog may confirm other settings meanwhile.
    req.textSettingsGiven = !textSettingsPath.empty() && textSettingsPath == req.path;
    if (req.textSettingsGiven) req.textSettings = textSettings;
    thread = std::thread(tolm::runLoad, this, std::move(req));
}

void Loader::setStatus(const std::string& text) {
    std::lock_guard<std::mutex> g(mutex);
    if (text != status) tolm::crashNote("loader: %s", text.c_str());
    status = text;
}

std::string Loader::statusText() {
    std::lock_guard<std::mutex> g(mutex);
    return status;
}

std::shared_ptr<tolm::LoadedOctree> Loader::takeResult() {
    std::lock_guard<std::mutex> g(mutex);
    return std::move(result);
}

void Loader::joinIfEnded() {
    if (!busy.load() && thread.joinable()) thread.join();
}
