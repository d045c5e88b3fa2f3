// The pairwise Registration card as the interface holds it: one cloud onto a reference with the
// card's one job, its log and its result until Apply. The moving cloud is held by id, so a close
// in between refuses Apply. The App owns one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registration/engines/reg_job.h"

namespace tolm {

struct PairwiseState {
    RegJob pairRegJob;
    RegParams pairRegParams;
    int pairRefIndex = 0;
    int pairRegMoving = -1;
    uint64_t pairRegMovingId = 0;
    std::vector<std::string> pairRegLog;
    RegResult pairRegResult;
    bool pairRegResultShown = false;
};

}  // namespace tolm
