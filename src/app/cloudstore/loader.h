// The background cloud loader: one load at a time on its own thread. A load converts a source
// of another format to LAS, builds the LAS's octree folder when it is missing or stale, and
// loads the folder within a level and a point cap. The GUI thread starts loads, reads the
// flags and the status, and takes the finished cloud.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/ascii_settings.h"

namespace tolm {
struct LoadedOctree;
}

class Loader {
public:
    Loader() = default;
    // Waits for a running load (the App's loader lives as long as the program; tests end theirs).
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    std::thread thread;
    std::atomic<bool> busy{false};
    std::atomic<bool> reduced{false};  // the last successful load is a reduced overview
    std::atomic<bool> done{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards status, result
    std::string status;
    std::string path;  // the current or last load's path, as given
    std::shared_ptr<tolm::LoadedOctree> result;
    // The decoder settings the text-import dialog confirmed last, and the text cloud they
    // belong to: a load of exactly that path decodes with them.
    ascii::DecoderSettings textSettings;
    std::string textSettingsPath;
    // The GPU's largest device-local heap in bytes, set once the device exists; 0 while unknown.
    std::atomic<uint64_t> vramBytes{0};
    // The device draws from system memory (a CPU renderer such as lavapipe).
    std::atomic<bool> deviceSharesRam{false};
    // What the next start shares the memory with (GUI thread, taken by start): the folder totals
    // of the open clouds and the paths waiting to open after it.
    uint64_t shareOpenTotals = 0;
    std::vector<std::string> shareQueued;
    // Loads started so far (GUI thread), so the end of each load is handled once.
    uint64_t starts = 0;

    // Starts a load unless one runs (the request is then dropped). level 0..20; budgetPoints
    // the user's point budget; guard the memory guard code (point_cap.h); residentPoints the
    // points of the clouds already open.
    void start(std::string path, int level, uint64_t budgetPoints, int guard, uint64_t residentPoints);
    // Sets the status text (any thread); a changed text also goes to the crash notes.
    void setStatus(const std::string& text);
    std::string statusText();
    // Moves the finished cloud out (null when there is none), so each result lands once.
    std::shared_ptr<tolm::LoadedOctree> takeResult();
    // Joins a worker that has ended; a running one is left to finish.
    void joinIfEnded();
};
