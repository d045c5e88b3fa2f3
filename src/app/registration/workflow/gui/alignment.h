// The context menus' Fine and Coarse alignments, on the pairwise state with the registration
// run's link and the App's shared services: the queue, the pump that runs them one at a time and
// lands each (its bundle carried, linked), the dialog with its summary and tally, and Revert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registration/workflow/align_summary.h"
#include "registration/workflow/gui/pairwise_state.h"
#include "registration/workflow/gui/reg_run_link.h"
#include "shell/gui/app_services.h"

namespace tolm {

void queueAlignments(PairwiseState& st, const std::vector<uint64_t>& moving, uint64_t reference, bool coarse);
bool alignmentBusy(const PairwiseState& st);
void alignmentPump(PairwiseState& st, RegRunLink& rl, AppServices& sv);
void drawAlignmentDialog(PairwiseState& st, AppServices& sv);
// The dialog's lines under its table.
std::vector<std::string> alignmentSummary(PairwiseState& st, AppServices& sv);
AlignTally alignmentTally(const PairwiseState& st);
void alignmentRunEnds(PairwiseState& st, AppServices& sv);
void revertAlignments(PairwiseState& st, AppServices& sv);

}  // namespace tolm
