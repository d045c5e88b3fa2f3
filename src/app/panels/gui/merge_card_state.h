// What the Merge clouds card keeps between frames: the ticked clouds, its choices, a failed
// merge's offer of a scale that fits, and the running merge's output and sources. The job's
// own state is shared with its thread (merge_card.cpp). GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/gui/file_dialog_window.h"

namespace tolm {

struct MergeCardState {
    std::vector<uint8_t> mergeTicks;
    bool mergeUnloadOthers = true;
    bool mergeWriteShifted = false;      // the merged file gets the shifted coordinates, not the real ones
    double mergeScale[3] = {0, 0, 0};    // the next merge's scale (a failed one's offer); 0: the sources'
    std::string mergeOfferPath, mergeOfferText;  // a merge that failed for its scale, offered again
    std::vector<uint64_t> mergedIds;
    std::string mergeOutputPath;
    FileDialogWindow mergeDialog;
};

}  // namespace tolm
