// The Geometric features as the interface holds them: the one background job with the results
// it keeps per cloud (measures, groups, planes, complex surfaces), and Compute normals with its
// last outcome, which the View 3D panel shows, and the clouds a Geometric features step has yet to
// run on. The App owns one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/features/geo_job.h"
#include "analysis/features/normals_job.h"

namespace tolm {

// A Geometric features step on several clouds, one after another on the one job: its kind, the
// clouds still to run, how many it was started on, the cloud on the job until its result lands (0:
// none), the cloud it was started from and what the clouds that refused it said.
struct GeoBatch {
    int kind = -1;
    std::vector<uint64_t> next;
    size_t total = 0;
    uint64_t current = 0;
    uint64_t from = 0;
    std::vector<std::string> refused;
};

struct GeoFeaturesState {
    GeoJob job;
    GeoBatch batch;
    NormalsJob normals;
    std::string normalsMessage;
};

}  // namespace tolm
