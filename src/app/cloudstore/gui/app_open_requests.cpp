// Opens that come from outside the Open panel: files dropped on the window, the cloud named on
// the command line, and the "Build octree?" question of a cloud opened on its own.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/vram.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/widgets.h"
#include "common/paths.h"

void App::takeDroppedFiles() {
    const std::vector<std::string> dropped = tolm::takeDroppedPaths();
    if (dropped.empty()) return;
    const std::vector<std::string> list = tolm::expandCloudFolders(dropped, nullptr);
    if (list.empty()) {
        shared.setStatus("Nothing NIRPO can open was in what you dropped.");
        return;
    }
    setPickedFiles(list);
    panels.open = true;
    ImGui::SetWindowFocus("Open");
    tolm::startPanelFlash("Open");
    if (cloudListLocked)
        shared.setStatus(std::to_string(list.size()) +
                         " file(s) dropped -- press Load when what is loading now has finished.");
    else
        openPaths();
}

// One cloud named on the command line is converted and built without asking; several files,
// and one drawing or text cloud, open as one pick of the Open panel would. Names not found are
// said, never dropped.
void App::openCommandLineFiles() {
    if (cmdPickPending) {
        cmdPickPending = false;
        openPaths(true);
    }
    if (cmdCloudPending) {
        cmdCloudPending = false;
        pendingOpenPath = cloudPath;
        cloudPath = activeCloud >= 0 ? clouds[activeCloud].path : std::string();
        if (!pendingOpenPath.empty()) loadPendingPath();
    }
    if (!cmdMissing.empty()) {
        std::string status = shared.statusText();
        tolm::appendStatusPart(status, "Command line: " + cmdMissing);
        shared.setStatus(status);
        cmdMissing.clear();
    }
}

void App::makePlaceholderCloud() {
    cloud = tolm::makeEmptyOctree();
    loader.vramBytes = tolm::vramBytes();
    loader.deviceSharesRam = tolm::deviceSharesRam();
}
