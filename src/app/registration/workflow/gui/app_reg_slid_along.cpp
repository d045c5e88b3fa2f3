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
    const std::vector<uint64_t>& ids = wf.refine->bundleRefineIds;
    const std::vector<RefineRow>& rows = wf.refine->refineResults.rows;
    for (uint64_t id : std::exchange(wf.regSlidAlong, {})) {
        const auto st = wf.regSolveStates.find(id);
        const int k = sv.cloudSlotById(id);
        if (st == wf.regSolveStates.end() || (st->second & 15) != 2 || k < 0) continue;
        // Taken with it, or reading it where the solve put it over every overlap: the loops about
        // it hold it, not only the pairs that slide.
        const size_t at = size_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
        if (at < ids.size() && (refined || (at < rows.size() && tolm::refineReadsSolvedPlace(rows[at])))) continue;
        st->second = (st->second & ~15) | tolm::kSolveUnchecked;
        names.push_back(sv.clouds[size_t(k)].name);
    }
    const std::vector<std::string> pairs = std::exchange(wf.regSlidAlongPairs, {});
    if (names.empty()) return {};
    tolm::keepRunStates(wf, sv);
    return tolm::unheldAlongNote(names, pairs);
}
