// The background cloud loader: one load at a time on its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tolm {
struct LoadedOctree;
}

class Loader {
public:
    Loader() = default;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    std::thread thread;
    std::atomic<bool> busy{false};
    std::atomic<bool> reduced{false};
    std::atomic<bool> done{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards status, result
    std::string status;
    std::string path;
    std::shared_ptr<tolm::LoadedOctree> result;
};
