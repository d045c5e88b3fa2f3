// The refines as the interface holds them: the multiway refine of the Registration panel and
// the Refine bundle window (its engines' settings, its V2 / V3 job and results), each with what
// it started from, so that a cloud moved, closed or reloaded meanwhile refuses the result. The
// App owns one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/adjust/bundle_refine_job.h"
#include "registration/workflow/refine_job.h"

namespace tolm {

struct LoadedOctree;

// What the refines leave: their notes and results, and what the last of them started from,
// copied whole where a run keeps what it had (app_guided_solve.cpp).
struct RefineRecord {
    std::string refineNote;
    // What the multiway refine started from: the cloud staying, the clouds' transforms and loads.
    uint64_t refineStaying = 0;
    std::vector<glm::dmat4> refineStartTransforms;
    std::vector<std::weak_ptr<LoadedOctree>> refineStartLoads;
    RefineResults refineResults;
    // What the V2 / V3 job started from.
    std::vector<uint64_t> bundleRefineIds;
    std::vector<glm::dmat4> bundleRefineStart;
    std::vector<std::weak_ptr<LoadedOctree>> bundleRefineLoads;
    // A V1 run started from the window: its rows for the window's results, after the pump.
    bool refineV1FromWindow = false;
};

struct RefineState : RefineRecord {
    // The multiway refine.
    RefineJob refineJob;
    // The Refine bundle window and its engines' settings (V1 reads the registration settings' mw*).
    bool refineWindowOpen = false;
    uint64_t refineBundleCloud = 0;
    int refineEngine = 0;  // 0 V1, 1 V2, 2 V3
    int refineV2Points = 1000000;
    float refineV2Cell = 0.1f;
    float refineV2Angle = 5.0f;
    float refineV2Distance = 0.1f;
    float refineV2Overlap = 0.25f;
    int refineV2Rounds = 10;
    bool refineV2Complex = false;
    int refineV3Points = 1000000;
    float refineV3NearDrop = 1.5f;
    int refineV3Samples = 4000;
    int refineV3Levels = 3;
    float refineV3Gate = 0.3f;
    int refineV3Rounds = 8;
    bool refineV3Tilt = false;
    uint64_t refineV3Reference = 0;  // cloud id, 0 none
    float refineV3RefWeight = 4.0f;
    // The V2 / V3 job.
    BundleRefineJob bundleRefineJob;
};

}  // namespace tolm
