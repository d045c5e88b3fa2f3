// Opens that come from outside the Open panel: files dropped on the window and the files named
// on the command line; and the empty cloud the view holds before any cloud is open.
#include <imgui.h>

#include <string>
#include <vector>

#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/gui/vram.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "cloudstore/open_routing.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace tolm {

void takeDroppedFiles(CloudOpenState& op, AppServices& sv, bool& openPanel) {
    const std::vector<std::string> dropped = takeDroppedPaths();
    if (dropped.empty()) return;
    const std::vector<std::string> list = expandCloudFolders(dropped, nullptr);
    if (list.empty()) {
        sv.shared.setStatus("Nothing NIRPO can open was in what you dropped.");
        return;
    }
    setPickedFiles(op, list);
    openPanel = true;
    ImGui::SetWindowFocus("Open");
    startPanelFlash("Open");
    if (sv.cloudListLocked)
        sv.shared.setStatus(std::to_string(list.size()) +
                            " file(s) dropped -- press Load when what is loading now has finished.");
    else
        sv.openPaths();
}

// One cloud named on the command line is converted and built without asking; several files,
// and one drawing or text cloud, open as one pick of the Open panel would. Names not found are
// said, never dropped.
void openCommandLineFiles(CloudListState& st, AppServices& sv) {
    CloudOpenState& op = *st.cloudOpen;
    if (op.cmdPickPending) {
        op.cmdPickPending = false;
        openPaths(st, sv, true);
    }
    if (op.cmdCloudPending) {
        op.cmdCloudPending = false;
        op.pendingOpenPath = sv.cloudPath;
        sv.cloudPath = st.activeCloud >= 0 ? st.clouds[st.activeCloud].path : std::string();
        if (!op.pendingOpenPath.empty()) loadPendingPath(op, sv);
    }
    if (!op.cmdMissing.empty()) {
        std::string status = sv.shared.statusText();
        appendStatusPart(status, "Command line: " + op.cmdMissing);
        sv.shared.setStatus(status);
        op.cmdMissing.clear();
    }
}

void makePlaceholderCloud(AppServices& sv) {
    sv.cloud = makeEmptyOctree();
    sv.loader.vramBytes = vramBytes();
    sv.loader.deviceSharesRam = deviceSharesRam();
}

}  // namespace tolm
