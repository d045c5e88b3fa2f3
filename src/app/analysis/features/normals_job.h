// Compute normals over every selected cloud as one job: a thread works through the clouds one
// after another (positions copied under each cloud's shared lock, normals fitted on the copy),
// and the frame loop lands each cloud's normals as they come, with one progress row for all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// The search radius when the user sets none: this many typical point spacings of the points fitted.
constexpr double kNormalsRadiusSpacings = 3.0;

// One cloud of the job: what the start fixed and what the thread leaves.
struct NormalsTarget {
    uint64_t id = 0;
    std::string name;
    std::shared_ptr<LoadedOctree> cloud;  // kept alive by the job
    // A reduced view's held points as the start found them (heldPointsOf): the thread fits the
    // normals on every point of its folder and brings the held points' back.
    std::shared_ptr<LoadedOctree> held;
    uint64_t loadSerial = 0;
    double radius = 0.05;
    bool autoRadius = false;  // from the spacing: a reduced view's is taken again on its folder
    bool hasScanner = false;
    glm::dvec3 scanner{0.0};  // the cloud's float frame
    // What the start turned off, turned on again when the normals land.
    bool byNormal = false, byDensity = false;
    std::vector<PackedNormal> normals;  // one a point of the copy; empty when it failed
    std::vector<PackedNormal> wholeNormals;  // a reduced view's: one a point of its folder
    uint64_t points = 0;                // the point count of the copy
    bool landed = false;
};

struct NormalsJob {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> ready{0};  // targets whose normals the thread has left
    std::atomic<int32_t> working{0};
    std::thread thread;
    std::vector<NormalsTarget> targets;  // the thread writes a target's results, then ready
    int32_t landedCount = 0, failed = 0;

    ~NormalsJob();
};

// The thread body: each target in turn, until cancelled. Catches everything (a failed target
// keeps no normals). Clears running at the end.
void runNormalsJob(NormalsJob& job);

// Fraction done for the progress row: the clouds ready, by their point counts.
float normalsJobProgress(const NormalsJob& job);

// Cancels and joins the thread; the targets stay.
void stopNormalsJob(NormalsJob& job);

}  // namespace tolm
