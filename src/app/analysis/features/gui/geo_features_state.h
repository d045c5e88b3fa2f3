// The Geometric features as the interface holds them: the one background job with the results
// it keeps per cloud (measures, groups, planes, complex surfaces), and Compute normals with its
// last outcome, which the View 3D panel shows. The App owns one.
#pragma once

#include <string>

#include "analysis/features/geo_job.h"
#include "analysis/features/normals_job.h"

namespace tolm {

struct GeoFeaturesState {
    GeoJob job;
    NormalsJob normals;
    std::string normalsMessage;
};

}  // namespace tolm
