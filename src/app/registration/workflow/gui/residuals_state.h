// The residual colouring of the paired clouds as the interface holds it: the job that measures on
// its own thread, whether the clouds are painted, and each cloud's numbers for the Registration
// panel's table. The App owns one.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "registration/workflow/residual_colours.h"

namespace tolm {

struct ResidualsState {
    ResidualJob residualJob;
    bool residualPainted = false;
    std::unordered_map<uint64_t, double> residualRms, residualMedian, residualOverlap;
    std::unordered_map<uint64_t, int32_t> residualNeighbours;
};

}  // namespace tolm
