// The pose-graph solve's nodes, edges and kept pairs, shared by the solve and by the reading of
// which clouds it placed that it cannot vouch for (app_reg_solve_doubts.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"

namespace tolm::solveparts {

// The picked clouds as the solve's nodes.
struct SolveNodes {
    std::vector<pg::Node> nodes;
    std::vector<int> nodeSlot;                 // per node, its cloud's slot
    std::unordered_map<uint64_t, int> nodeOf;  // cloud id -> node
    std::vector<char> inputFixed;              // per node, fixed on the way in
};

// The accepted rows as the solve's edges.
struct SolveEdges {
    std::vector<pg::Edge> edges;
    std::vector<size_t> edgeRow;  // per edge, its row
    std::vector<double> rmses;    // of every accepted row
};

// The pairs the solve kept (rgKeptPairs), their rows, and which of them are doubted: pairs of
// scans found alike another place, unless the search settled them as found.
struct KeptPairs {
    std::vector<size_t> rows;
    std::vector<std::pair<uint64_t, uint64_t>> used;
    std::vector<char> doubted;
};

// The clouds of each edge the solve kept (active, not rejected), and its row.
std::vector<std::pair<uint64_t, uint64_t>> rgKeptPairs(RegRunState& wf, AppServices& sv, const SolveEdges& se,
                                                       std::vector<size_t>* rows = nullptr);

// The ids of the clouds fixed on the way in.
std::unordered_set<uint64_t> rgAnchors(AppServices& sv, const SolveNodes& sn);

KeptPairs rgKeptAndDoubted(RegRunState& wf, AppServices& sv, const SolveEdges& se);

// Clouds the search's own accepted pairs put far from where the solve has them.
std::set<uint64_t> rgContradictedClouds(RegRunState& wf, AppServices& sv, const std::vector<pg::Node>& nodes,
                                        const std::vector<int>& nodeSlot,
                                        const std::vector<std::pair<uint64_t, uint64_t>>& kept);

// Clouds held only by doubted, slid or untold twin pairs, into unchecked, unheld and twinHeld;
// the pairs' names into the summary's input.
void rgDoubtedBridges(RegRunState& wf, AppServices& sv, const SolveNodes& sn, const SolveEdges& se,
                      std::set<uint64_t>& unchecked, std::set<uint64_t>& unheld, std::set<uint64_t>& twinHeld,
                      RegSolveSummaryIn& in);

// A tilted solve's clouds whose tilt nothing holds.
std::set<uint64_t> rgTiltHeldByNothing(RegRunState& wf, AppServices& sv, const SolveNodes& sn, const SolveEdges& se);

}  // namespace tolm::solveparts
