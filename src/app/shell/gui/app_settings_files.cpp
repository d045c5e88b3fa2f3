// The settings files beside the executable, read once at start-up.
#include <filesystem>
#include <mutex>

#include "exchange/gui/file_dialog_window.h"

#include "panels/gui/panel_layout_state.h"
#include "platform/atomic_file.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "common/paths.h"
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
    panelLayout->currentLayout = -1;
    std::string text;
    if (tolm::readFileAll(layoutsPath, text)) tolm::parseLayoutsFile(text, layouts, panelLayout->currentLayout);
}

// Drops recent projects whose files are gone; the file is rewritten only when any was.
bool App::pruneRecentProjects() {
    if (!tolm::pruneRecent(recentProjects)) return false;
    tolm::writeRecentList(recentProjectsPath, recentProjects);
    return true;
}

namespace {
const char* kOpenFolderFile = "nirpo_open_folder.txt";
}  // namespace

// The open dialogs start where the user last picked a file, in this run or an earlier one.
void App::readOpenFolder() {
    const std::vector<std::string> folder = tolm::readRecentList(tolm::pathBesideExe(kOpenFolderFile), 1);
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder[0], ec)) tolm::setLastDialogFolder(folder[0]);
}

void App::rememberOpenFolder() {
    const std::string folder = tolm::lastDialogFolder();
    if (!folder.empty()) tolm::writeRecentList(tolm::pathBesideExe(kOpenFolderFile), {folder});
}
