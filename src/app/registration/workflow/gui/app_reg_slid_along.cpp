// A part of Register and solve's block that only pairs unable to tell one direction hold reads
// its loops closed however far it slid along it: named at the run's end, once the final refine
// has had its word, so that it still takes part in that refine (its neighbours lean on it there).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

std::string tolm::nameSlidAlong(RegRunState& wf, AppServices& sv, bool refined) {
    std::vector<std::string> names;
    const std::vector<uint64_t>& moved = wf.refine->bundleRefineIds;
    for (uint64_t id : std::exchange(wf.regSlidAlong, {})) {
        const auto st = wf.regSolveStates.find(id);
        const int k = sv.cloudSlotById(id);
        if (st == wf.regSolveStates.end() || (st->second & 15) != 2 || k < 0) continue;
        if (refined && std::find(moved.begin(), moved.end(), id) != moved.end()) continue;
        st->second = (st->second & ~15) | tolm::kSolveUnchecked;
        names.push_back(sv.clouds[size_t(k)].name);
    }
    const std::vector<std::string> pairs = std::exchange(wf.regSlidAlongPairs, {});
    if (names.empty()) return {};
    tolm::keepRunStates(wf, sv);
    return tolm::unheldAlongNote(names, pairs);
}
