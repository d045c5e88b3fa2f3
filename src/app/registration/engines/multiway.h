// Refines many registered clouds at once: each free cloud is pulled onto all its neighbours
// together by point-to-plane ICP, cloud after cloud, in rounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/engines/voxel_hash.h"

namespace tolm {

struct MultiwayCloud {
    std::vector<float> xyz;      // thinned points in the common frame
    std::vector<float> normals;  // one unit normal a point; needed where the cloud is a neighbour
    VoxelHash hash;              // built on xyz
    glm::dmat4 pose{1.0};        // correction carrying the points to their refined place
    bool fixed = false;
    bool normalsOriented = false;
    std::vector<int32_t> neighbours;  // indices of the clouds this one is refined against
};

struct MultiwayOptions {
    bool levelled = false;  // yaw and translation only
    int32_t rounds = 10;
    double gate = 0.2;  // correspondence distance, m
    double huber = 0.05;
    double convergence = 1e-6;
    double normalGate = 0.5;  // -1 or less: no normal test
    double voxel = 0.1;       // read by the caller's preparation
    uint64_t cap = 40000;     // read by the caller's preparation
};

struct MultiwayReport {
    double rmsBefore = 0.0;
    double rmsAfter = 0.0;
    uint64_t countBefore = 0;
    uint64_t countAfter = 0;
    int32_t rounds = 0;
    std::vector<double> cloudRms;
    std::vector<uint64_t> cloudCount;
    std::string error;
};

// Refines the free clouds' poses in place. False with the reason in report->error ("fewer
// than two clouds", "no free cloud with a neighbour", "cancelled"); the report is filled either
// way. cancel, progress and report may be null.
bool refineMultiway(std::vector<MultiwayCloud>& clouds, const MultiwayOptions& options,
                    const std::atomic<bool>* cancel, std::atomic<float>* progress, MultiwayReport* report);

// Turns every normal to face the scanner; nothing when the position has a NaN.
void orientNormals(MultiwayCloud& cloud, const glm::dvec3& station);

}  // namespace tolm
