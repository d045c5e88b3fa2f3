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
void App::takeFinishedLoad() {}
void App::frameAfterQueueDrains() {}
void App::folderLayoutMessage() {}
void App::syncCloudDrawList() {}
void App::upkeepCloudSelection() {}
void App::upkeepActiveCloudEditability() {}
void App::upkeepCloudTools() {}
void App::collectBoundingBoxes() {}
void App::joinEndedVrSession() {}
void App::liveCadSync() {}
void App::pumpViewJobs() {}
void App::frameKeys() {}
void App::serveSharedRequests() {}
// The 3D view's windows come with the view; until then the main one holds its place in the
// arrangement.
void App::drawSpectatorWindows() {
    drawPlaceholderPanel("Spectator 3D", &panels.spectator3d);
    tolm::endPanel();
}
void App::turnTurntable() {}
void App::drawAsciiImportModal() {}
void App::drawSynthModals() {}
void App::cursorModes() {}
void App::drawKeyboardShortcuts() {}
void App::drawAbout() {}
void App::drawControllerButtons() {}

// Nothing can be opened yet: the start-up requests are dropped so the window does not wait
// 8 s for a default project that nobody loads.
void App::projectMachinery() {
    loadDefaultPending = false;
    cmdProjectPath.clear();
    cmdCloudPending = false;
}

// Dropped files wait for the Open panel; until then they are taken and let go.
void App::drawFrameWindows() {
    tolm::takeDroppedPaths();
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
void App::makePlaceholderCloud() {}
void App::installCallbacks() {}
void App::applyStyleSettings() {}

// Shutdown.
void App::stopJobsBeforeShutdown() {}
void App::releaseGuiTextures() {}
void App::stopVrSession() {}

