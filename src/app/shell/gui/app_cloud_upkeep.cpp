// Two steps of the frame loop that follow the rebuilt list of drawn clouds: clouds hidden since
// the last frame leave the multi-selection, and a hidden active cloud puts away the tools that
// would edit its points.
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "shell/cloud_selection_upkeep.h"
#include "shell/gui/app.h"

void App::upkeepCloudSelection() {
    if (selectedCloudIds.empty()) return;
    // The active cloud's shown flag is the view's copy; the others keep their own.
    const bool activeEditable = canEditActiveCloud();
    std::vector<tolm::SelectableCloud> open;
    open.reserve(clouds.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        const bool selectable =
            static_cast<int>(i) == activeCloud ? activeEditable : s.style.visible && cloudLayerVisible(s);
        open.push_back({s.id, selectable});
    }
    tolm::dropUnselectableClouds(selectedCloudIds, open);
}

void App::upkeepActiveCloudEditability() {
    if (activeCloud < 0 || activeCloud >= static_cast<int>(clouds.size()) ||
        !clouds[size_t(activeCloud)].cloud)
        return;
    const CloudSlot& slot = clouds[size_t(activeCloud)];
    const bool editable = canEditActiveCloud();
    // Whether the user was cropping or selecting this cloud's points: only then is its hiding
    // worth a word (a guided run or an opened project hides and shows clouds of its own).
    bool wasWorking = false;
    if (!editable) {
        cloudList->gizmoArmed = false;
        tolm::PointToolState& t = view.pointTool;
        if (t.tool != tolm::ToolNone && tolm::pointToolNeedsCloud(t.tool, t.target)) {
            t.disarm();
            wasWorking = true;
        }
    }
    // Said once when the cloud is hidden (or a hidden one becomes active), not every frame.
    if (tolm::editabilityLost(activeEditability, slot.id, editable)) {
        wasWorking = wasWorking || shared.selectedPointCount.load() != 0;
        shared.clearPointFlags();
        if (wasWorking) shared.setStatus(tolm::hiddenCloudStatus(slot.name));
    }
}
