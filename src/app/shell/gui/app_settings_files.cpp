// The settings files beside the executable, read once at start-up.
#include <mutex>

#include "platform/atomic_file.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/recent_files.h"
#include "shell/scales_file.h"

// Overrides and accents from the GUI colours file, laid over the current style.
void App::readGuiColours() {
    std::string text;
    if (!tolm::readFileAll(guiColoursPath, text)) return;
    tolm::parseGuiColours(text, tolm::styleColourNames());
    tolm::applyColourOverrides();
}

// A file with no usable scale leaves the built-in list.
void App::readScalesFile() {
    std::string text;
    if (!tolm::readFileAll(scalesPath, text)) return;
    std::vector<tolm::ColourScale> scales = tolm::parseScalesFile(text);
    if (scales.empty()) return;
    std::lock_guard<std::mutex> lock(shared.scales.mutex);
    shared.scales.scales = std::move(scales);
}

void App::readLayoutsFile() {
    layouts.clear();
    currentLayout = -1;
    std::string text;
    if (tolm::readFileAll(layoutsPath, text)) tolm::parseLayoutsFile(text, layouts, currentLayout);
}

// Drops recent projects whose files are gone; the file is rewritten only when any was.
bool App::pruneRecentProjects() {
    if (!tolm::pruneRecent(recentProjects)) return false;
    tolm::writeRecentList(recentProjectsPath, recentProjects);
    return true;
}
