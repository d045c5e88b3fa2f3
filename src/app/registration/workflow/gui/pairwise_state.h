// Pairwise registration as the interface holds it: the Registration card (one cloud onto a
// reference with the card's one job, its log and its result until Apply; the moving cloud is held
// by id, so a close in between refuses Apply) and the Fine or Coarse alignments asked for from the
// context menus, run one at a time with the card's parameters. The App owns one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/reg_job.h"

namespace tolm {

struct LoadedOctree;

// One Fine or Coarse alignment asked for from the context menu.
struct AlignRequest {
    uint64_t moving = 0, target = 0;
    uint8_t coarse = 0;
};
// One finished alignment: its result, how far it moved the cloud, the bundle members it
// carried and the locked ones it left.
struct AlignRow {
    uint64_t moving = 0, reference = 0;
    RegResult result;
    double moved = 0.0;
    double turned = 0.0;  // degrees, the turn the applied step made
    bool applied = false;
    std::vector<uint64_t> carried;
    int lockedLeft = 0;
};

struct PairwiseState {
    RegJob pairRegJob;
    RegParams pairRegParams;
    int pairRefIndex = 0;
    int pairRegMoving = -1;
    uint64_t pairRegMovingId = 0;
    std::vector<std::string> pairRegLog;
    RegResult pairRegResult;
    bool pairRegResultShown = false;
    // The context menus' alignments.
    RegJob alignJob;
    std::vector<AlignRequest> alignQueue;
    AlignRequest alignInFlight;
    std::weak_ptr<LoadedOctree> alignLoads[2];  // reference and moving cloud of the pair in flight
    std::vector<AlignRow> alignRows;
    std::unordered_map<uint64_t, glm::dmat4> alignBefore;  // first transform of each cloud the run moved
    bool alignDialogAsk = false, alignShown = false;
};

}  // namespace tolm
