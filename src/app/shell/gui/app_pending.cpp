// Steps of start-up, the frame loop and shutdown whose subsystems come later. Each is in its
// place in the order and does nothing yet (or the least the window needs); the subsystem that
// brings it replaces the definition here with its own.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>

#include "shell/gui/app.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/widgets.h"

// Frame loop.
void App::upkeepCloudSelection() {}
void App::upkeepActiveCloudEditability() {}
void App::collectBoundingBoxes() {}
void App::joinEndedVrSession() {}
void App::liveCadSync() {}
void App::pumpViewJobs() {}
void App::frameKeys() {}
void App::serveSharedRequests() {}
void App::turnTurntable() {}
void App::drawAsciiImportModal() {}
// The open job's dialogs live here among the synthetic-data dialogs.
void App::drawSynthModals() {
    drawOpenJobDialogs();
}
void App::drawKeyboardShortcuts() {}
void App::drawAbout() {}
void App::drawControllerButtons() {}

// No project can be opened yet: the project requests are dropped so the window does not wait
// 8 s for a default project that nobody loads. The command-line cloud opens, and the
// "Build octree?" question comes last of the dialogs.
void App::projectMachinery() {
    loadDefaultPending = false;
    cmdProjectPath.clear();
    openCommandLineCloud();
    drawBuildOctreeQuestion();
    view.orthoTiffPump(shared, hasCurrentCloud() ? cloud.get() : nullptr);
    if (view.orthoTiffActive())
        overlayRows.push_back({"Orthophoto", view.orthoTiffProgress(), view.orthoTiffProgressText()});
}

// Dropped files, then the panels in their order.
void App::drawFrameWindows() {
    takeDroppedFiles();
    drawProjectDetails();
    drawPanels();
}


bool App::writeAutosave(const std::string&) {
    return false;
}
bool App::projectJobRunning() const {
    return false;
}

// Start-up.
void App::installCallbacks() {}

// Shutdown.
void App::stopJobsBeforeShutdown() {
    releaseLoadingJobs();
}
void App::stopVrSession() {}

