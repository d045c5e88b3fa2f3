// Poses baked into held points on a thread: a solve that moves eight scans of 15 M held points
// each held the window half a second while the points moved. The window asks, the thread makes
// each cloud's moved arrays (cloud_retransform.h's movedPositions) one cloud after another, and
// the window swaps each in as it is ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/cloud_retransform.h"
#include "common/job_thread.h"

namespace tolm {

// A cloud of fewer held points is baked at once: a million move in a few milliseconds.
inline constexpr size_t kBakeBehindMinPoints = 1000000;
// Moved copies the thread holds made ahead of the window's landings (each as large as the cloud's
// held arrays, ~240 MB for 15 M points): a frame slower than the thread (a software renderer)
// would otherwise hold every moved cloud twice at once.
inline constexpr size_t kBakesInFlight = 2;

struct BakeBehind {
    uint64_t cloudId = 0;
    std::shared_ptr<LoadedOctree> cloud;
    glm::dmat4 change{1.0};  // D, as retransformCloudPositions takes it
    glm::dmat4 next{1.0};    // the slot's transform once it lands
    MovedPositions::Source source;  // what the cloud held when the bake was asked
    MovedPositions moved;
    std::atomic<bool> ready{false};
    bool landed = false;  // the window's: swapped in (or dropped)
    std::atomic<bool> released{false};  // landed, its copy let go: the thread may make another
};

struct BakeBehindJob : JobThread {
    // Filled before start, read by the thread in order; each entry's ready is set once its
    // arrays are made.
    std::vector<std::unique_ptr<BakeBehind>> bakes;
    std::string failure;
    size_t inFlight = kBakesInFlight;  // bake i waits until bake i - inFlight is released
    ~BakeBehindJob() { stop(); }
    // False with the reason when it cannot start (the caller bakes on its own thread then).
    bool start(size_t threads, std::string* error);
};

}  // namespace tolm
