// What the refines, the alignments and the residual colours read of the registration workflow
// run (the settings, the fixed cloud, the run's stage and undo group, the guided run's flag),
// made for one call from the run's state by regRunLink (reg_run.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "registration/workflow/reg_settings.h"

namespace tolm {

struct RegRunLink {
    RegSettings& reg;
    uint64_t& regFixedCloud;
    // A run is under way: a batch of pairwise jobs, a global search stage, a guided run.
    const bool& regBatchActive;
    const int& regGlobalStage;
    const bool& guidedActive;
    // Register and solve ends with a Refine V3 that is pending or running; the solve's undo group.
    const bool& finalRefineV3Pending;
    const int32_t& regSolveUndoGroup;
    // The solve's undo group is the top of the history; the clouds a cloud's accepted pairs join
    // it to; a cloud's scanner position, else its centre.
    std::function<bool()> solveStepTopsHistory;
    std::function<std::vector<uint64_t>(uint64_t)> acceptedNeighbours;
    std::function<glm::dvec3(uint64_t)> cloudStationOrCentre;
};

}  // namespace tolm
