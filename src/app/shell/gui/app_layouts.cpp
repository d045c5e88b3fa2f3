// Named layouts, the panel-flags text and the settings files the App writes back.
#include <GLFW/glfw3.h>

#include <mutex>

#include "imgui.h"
#include "panels/gui/panel_layout_state.h"
#include "platform/atomic_file.h"
#include "shell/crash_notes.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/panel_states.h"
#include "shell/recent_files.h"
#include "shell/scales_file.h"

namespace {
// Settings files are rewritten whole; a failed write leaves the old file and is noted only.
void writeSettingsFile(const std::string& path, const std::string& text) {
    std::string error;
    if (!tolm::writeFileAtomic(path, text, &error)) tolm::crashNote("settings file not written: %s", error.c_str());
}
}  // namespace

// The index of the current layout is written along with the list, so callers set currentLayout
// first.
void App::writeLayoutsFile() {
    writeSettingsFile(layoutsPath, tolm::formatLayoutsFile(layouts, panelLayout->currentLayout));
}

void App::writeScalesFile() {
    std::string text;
    {
        // The lock is held only while the text is built; the slower disk write happens after it is
        // released.
        std::lock_guard<std::mutex> lock(shared.scales.mutex);
        text = tolm::formatScalesFile(shared.scales.scales);
    }
    writeSettingsFile(scalesPath, text);
}

void App::writeGuiColours() { writeSettingsFile(guiColoursPath, tolm::formatGuiColours(tolm::styleColourNames())); }

// An empty path is ignored, so callers need not test for it. The list is written out at once after
// each change.
void App::pushRecentFile(const std::string& path) {
    if (path.empty()) return;
    tolm::pushRecent(recentFiles, path, tolm::kRecentFilesCap);
    tolm::writeRecentList(recentFilesPath, recentFiles);
}

void App::pushRecentProject(const std::string& path) {
    if (path.empty()) return;
    tolm::pushRecent(recentProjects, path, recentProjectsCap);
    tolm::writeRecentList(recentProjectsPath, recentProjects);
}

// Takes the name by value because trailing spaces and tabs are trimmed from it: "Plan  " is saved
// as "Plan". Leading ones stay. A name with nothing left saves nothing, and a name already in the
// list replaces that layout.
void App::saveLayoutAs(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.empty()) return;
    tolm::Layout l;
    l.name = name;
    size_t size = 0;
    // ImGui owns this buffer and may reuse it later, so the text is copied into the layout
    // straight away.
    const char* ini = ImGui::SaveIniSettingsToMemory(&size);
    if (ini) l.ini.assign(ini, size);
    l.panels = formatPanelFlags();
    l.secs = tolm::formatPanelStates();
    l.views = panels.spectator3d ? 1 : 0;  // the extra 3D views add bits 1 to 3
    int found = -1;
    // The search does not stop at the first match, so with duplicate names the last one is
    // replaced.
    for (size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i].name == name) found = static_cast<int>(i);
    if (found >= 0) {
        layouts[static_cast<size_t>(found)] = l;
    } else {
        layouts.push_back(l);
        found = static_cast<int>(layouts.size()) - 1;
    }
    panelLayout->currentLayout = found;
    writeLayoutsFile();
    shared.setStatus("Layout \"" + name + "\" saved");
}

// An index outside the list is ignored. Each part of the layout is applied only if it has text, so
// a layout without one leaves that part of the screen as it is.
void App::applyLayout(int n) {
    if (n < 0 || n >= static_cast<int>(layouts.size())) return;
    const tolm::Layout& l = layouts[static_cast<size_t>(n)];
    if (!l.ini.empty()) {
        // The ini text is only left here with a frame count of 2 and is not loaded on the spot,
        // since this can be called from a key in the middle of a frame.
        panelLayout->pendingLayoutIni = l.ini;
        panelLayout->pendingLayoutFrames = 2;
    }
    if (!l.panels.empty()) applyPanelFlags(l.panels, true);
    if (!l.secs.empty()) tolm::parsePanelStates(l.secs);
    panelLayout->currentLayout = n;
    std::string name = l.name;
    writeLayoutsFile();
    shared.setStatus("Layout \"" + name + "\" applied");
}

// The App's panel flags and load settings as the panel-flags text carries them, and back.
tolm::PanelFlagValues App::panelFlagValues() const {
    tolm::PanelFlagValues v;
    v.spectator = panels.spectator3d;
    v.workplane = panels.workPlane;
    v.ptedit = panels.pointCloudEdit;
    v.open = panels.open;
    v.view3d = panels.view3d;
    v.viewvr = panels.viewVr;
    v.beta = panels.betaTools;
    v.debug = panels.debugOptions;
    v.draw = panels.drawEdit;
    v.controls = panels.controls;
    v.section = panels.section;
    v.surfaces = panels.surfaces;
    v.status = panels.statusOverlay;
    v.compact = panelLayout->compactUi;
    v.multiwin = false;  // panels never leave the main window in this build
    v.lod = cloudOpen->detailPercent;
    v.budget = cloudOpen->budgetMillions;
    v.memguard = cloudOpen->memoryGuard;
    v.layerpanel = panels.layers;
    v.regpanel = panels.registration;
    v.ctrlpts = panels.controlPoints;
    v.skin = tolm::guiSkin() != 0 ? 1 : 0;
    v.geofeat = panels.geometricFeatures;
    v.scangrid = panels.scanGrid;
    return v;
}

// The counterpart of panelFlagValues: a new flag must be added to both, or it is saved but never
// restored. The multiwin value and the window's place are not taken over here.
void App::takePanelFlagValues(const tolm::PanelFlagValues& v) {
    panels.spectator3d = v.spectator;
    panels.workPlane = v.workplane;
    panels.pointCloudEdit = v.ptedit;
    panels.open = v.open;
    panels.view3d = v.view3d;
    panels.viewVr = v.viewvr;
    panels.betaTools = v.beta;
    panels.debugOptions = v.debug;
    panels.drawEdit = v.draw;
    panels.controls = v.controls;
    panels.section = v.section;
    panels.surfaces = v.surfaces;
    panels.statusOverlay = v.status;
    panelLayout->compactUi = v.compact;
    cloudOpen->detailPercent = v.lod;
    cloudOpen->budgetMillions = v.budget;
    cloudOpen->memoryGuard = v.memguard;
    panels.layers = v.layerpanel;
    panels.registration = v.regpanel;
    panels.controlPoints = v.ctrlpts;
    tolm::guiSkin() = v.skin;
    panels.geometricFeatures = v.geofeat;
    panels.scanGrid = v.scangrid;
}

std::string App::formatPanelFlags() {
    tolm::PanelFlagValues v = panelFlagValues();
    // Without a window the position and size keep the defaults of PanelFlagValues.
    if (window) {
        glfwGetWindowPos(window, &v.winx, &v.winy);
        glfwGetWindowSize(window, &v.winw, &v.winh);
        v.winmax = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == 1 ? 1 : 0;
    }
    return tolm::formatPanelFlags(v);
}

void App::applyPanelFlags(const std::string& text, bool placeWindow) {
    // Keys the text lacks keep their present values.
    tolm::PanelFlagValues v = panelFlagValues();
    tolm::parsePanelFlags(text, v);
    // The values must be taken over before the two style calls, which read compactUi and the skin
    // from where this puts them.
    takePanelFlagValues(v);
    tolm::applyCompactStyle(panelLayout->compactUi);
    tolm::applyPalette(tolm::guiSkin());

    // Sizes below 201 either way are treated as no usable size: 200 by 900 leaves the window
    // alone, 201 by 201 goes on.
    if (!placeWindow || !window || v.winw < 201 || v.winh < 201) return;
    if (v.winmax) {
        glfwMaximizeWindow(window);
        return;
    }
    // Position and size are meant for a normal window, so a maximized one is restored first.
    if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) glfwRestoreWindow(window);
    if (v.posGiven) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            int x, y, w, h;
            glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
            // Tests a point near the window's top left corner, so the window is moved only where
            // it can still be reached. With a work area from 0,0 to 1920,1040, a saved -50,0 tests
            // 10,10 and is used; -100,0 tests -40,10 and is not.
            int px = v.winx + 60, py = v.winy + 10;
            if (px >= x && py >= y && px < x + w && py < y + h) {
                glfwSetWindowPos(window, v.winx, v.winy);
                break;
            }
        }
    }
    // The size is applied even if no monitor held the saved position.
    glfwSetWindowSize(window, v.winw, v.winh);
}
