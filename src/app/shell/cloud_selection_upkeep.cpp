// The selection upkeep rules of the frame loop; see the header.
#include "shell/cloud_selection_upkeep.h"

namespace tolm {

// Applies the selection rules to plain data: unselectable open clouds leave the id set, and a
// watch carried from frame to frame reports when the active cloud stops being editable.
size_t dropUnselectableClouds(std::unordered_set<uint64_t>& selection,
                              const std::vector<SelectableCloud>& open) {
    size_t dropped = 0;
    for (const SelectableCloud& c : open)
        if (!c.selectable) dropped += selection.erase(c.id);
    return dropped;
}

bool editabilityLost(EditabilityWatch& watch, uint64_t id, bool editable) {
    // Going from hidden cloud 3 to hidden cloud 4 reports once more; staying on 4 does not.
    const bool lost = !editable && (watch.editable || watch.id != id);
    watch.editable = editable;
    watch.id = id;
    return lost;
}

std::string hiddenCloudStatus(const std::string& cloudName) {
    return "'" + cloudName +
           "' is hidden, so it is not selected -- a hidden cloud cannot be cropped or have points selected. "
           "Show it (or "
           "click a visible cloud) to work on it.";
}

}  // namespace tolm
