// Which panels show and the saved layouts: the panel keys and the View menu toggle the flags, the
// layouts file and a project store them, and a project's window layout waits here a frame or two
// before Dear ImGui takes it. The App owns one (shell/gui/app_layouts.cpp reads and writes it).
#pragma once

#include <string>
#include <vector>

#include "shell/layouts_file.h"

namespace tolm {

// One flag per panel; the panel keys toggle them and the layouts file stores them.
struct PanelFlags {
    bool spectator3d = true;
    bool view3d = true;
    bool open = true;
    bool viewVr = true;
    bool drawEdit = true;
    bool workPlane = true;
    bool pointCloudEdit = true;
    bool surfaces = true;
    bool controls = true;
    bool section = true;
    bool layers = true;
    bool registration = false;
    bool controlPoints = false;
    bool vrMirror = false;
    bool statusOverlay = true;
    bool guiColours = false;
    bool betaTools = false;
    bool debugOptions = false;
    bool geometricFeatures = false;
    bool scanGrid = false;
};

struct PanelLayoutState {
    PanelFlags panels;
    bool compactUi = true;
    // View > Layouts (1-9, then 0 on the keypad) and the one in use (-1 none).
    std::vector<Layout> layouts;
    int currentLayout = -1;
    // A loaded project's window layout ("imgui.ini" text), applied once this many frames passed.
    std::string pendingLayoutIni;
    int pendingLayoutFrames = 0;
    // "New layout from current...": its name pop-up asked for, and the name typed.
    bool layoutNameRequested = false;
    char layoutNameBuffer[64] = {};
};

}  // namespace tolm
