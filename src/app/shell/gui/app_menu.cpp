// The main menu bar: File (projects), Edit, VR, View with the panels, layouts, skins and
// density, Help. Items raise requests; the job pump and the pop-ups do the work.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/small_helpers.h"

#include "imgui.h"
#include "common/text.h"
#include "panels/gui/help_windows_state.h"
#include "panels/gui/panel_layout_state.h"
#include "panels/gui/save_area.h"
#include "panels/gui/view_vr_panel.h"
#include "project/gui/project_steps.h"
#include "project/gui/synth_dialog_state.h"
#include "shell/gui/app.h"
#include "shell/gui_fonts.h"
#include "shell/gui/widgets.h"
#include "shell/startup_messages.h"
#include "shell/user_manual.h"

namespace {
// One row of the View menu's panel list. The flag is a pointer to member, so the table can be
// constant and hold no App; drawMenuBar applies it to its own panels to reach the real bool. A
// null shortcut leaves that column blank, and a null tooltip means that hovering shows nothing.
struct PanelItem {
    const char* name;
    bool App::PanelFlags::*flag;
    const char* shortcut;
    const char* tooltip;
};

// The order here is the order in the menu. The shortcut texts are display only: ImGui prints them
// and does not listen for the keys, so changing one here does not move the key. The name is both
// the label and what tolm::pickPanel is given to identify the panel.
const PanelItem kPanelItems[] = {
    {"Open", &App::PanelFlags::open, "Ctrl+Num 0",
     "Opening a cloud, a project or a drawing: Browse and Load, the clouds that are open, the project, and the "
     "recent projects as pictures."},
    {"View VR", &App::PanelFlags::viewVr, "Ctrl+Num 1", nullptr},
    {"View 3D", &App::PanelFlags::view3d, "Ctrl+Num 2", nullptr},
    {"Draw / Edit", &App::PanelFlags::drawEdit, "Ctrl+Num 3", nullptr},
    {"Surfaces", &App::PanelFlags::surfaces, "Ctrl+Num 4", nullptr},
    {"Work plane", &App::PanelFlags::workPlane, "Ctrl+Num 5", nullptr},
    {"Point cloud edit", &App::PanelFlags::pointCloudEdit, "Ctrl+Num 6", nullptr},
    {"Controls", &App::PanelFlags::controls, "Ctrl+Num 7", nullptr},
    {"Section", &App::PanelFlags::section, "Ctrl+Num 8", nullptr},
    {"Layers", &App::PanelFlags::layers, "Ctrl+Num +", nullptr},
    {"Registration", &App::PanelFlags::registration, "Ctrl+Num *", nullptr},
    {"Control points", &App::PanelFlags::controlPoints, nullptr, nullptr},
    {"Geometric features", &App::PanelFlags::geometricFeatures, nullptr,
     "Per-point measures of the selected cloud's local geometry: the local density, normal and global "
     "confidences, colourings by them, a filter that hides the low-confidence points, and the matching surfaces "
     "found among the trusted ones."},
    {"Scan grid", &App::PanelFlags::scanGrid, nullptr,
     "The selected cloud's scan grid as an image: the scanner's own raster of azimuth x elevation cells, read "
     "from its E57."},
    {"Beta tools", &App::PanelFlags::betaTools, nullptr, nullptr},
    {"Debug options", &App::PanelFlags::debugOptions, nullptr, nullptr},
    {"VR mirror", &App::PanelFlags::vrMirror, "Ctrl+Num 9", nullptr},
    {"Spectator 3D", &App::PanelFlags::spectator3d, "Ctrl+Num .", nullptr},
    {"Status overlay", &App::PanelFlags::statusOverlay, "Ctrl+Num /",
     "The status bar at the bottom of the Spectator 3D view: FPS, cloud size, active tool, VR frame timing, snap "
     "/ layer / selection, the runtime line and the progress of every long-running job."},
};
}  // namespace

// Runs once per frame and rebuilds the whole bar; a MenuItem returns true just in the frame it is
// clicked. Longer work is mostly left as a flag in projectState, panelLayout or synth, which code
// elsewhere in the frame picks up, so a dialog is not opened from inside a menu that is about to
// close.
void App::drawMenuBar() {
    // These are references into panelLayout, so writing to them below changes the state that
    // outlives the frame. Plain copies would lose the request and the layout index.
    bool& layoutNameRequested = panelLayout->layoutNameRequested;
    int& currentLayout = panelLayout->currentLayout;
    bool& compactUi = panelLayout->compactUi;
    // ImGui wants EndMainMenuBar only after a begin that returned true, hence the plain return.
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("New")) tolm::launchNewInstance();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Opens a new NIRPO window (a separate instance). This one keeps running -- work on "
                              "two clouds side by side.");
        ImGui::Separator();
        if (ImGui::MenuItem("Open...")) {
            panels.open = true;
            ImGui::SetWindowFocus("Open");
            tolm::startPanelFlash("Open");
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Opens the Open panel: point clouds, projects and drawings, as many at a time as you "
                              "like.");
        ImGui::Separator();
        {
            // The selected cloud wins, and the active one stands in when the selection is out of
            // range. With 3 clouds, a selection of -1 or 3 falls back to activeCloud. That index
            // may be out of range too, so the next line tests the result again before indexing.
            const int sel = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud;
            // The order of the tests matters: the range check guards the indexing, and the pointer
            // check guards the look at the points. A LAS save already running also disables the
            // item.
            const bool can = sel >= 0 && sel < int(clouds.size()) && clouds[size_t(sel)].cloud &&
                             !clouds[size_t(sel)].cloud->points.empty() && !tolm::saveLasRunning();
            if (ImGui::MenuItem("Save Point Cloud...", nullptr, false, can)) {
                tolm::AppServices& sv = services();
                tolm::openSaveCloudDialog(*saveArea, sv, sel);
            }
            // ImGui reports a disabled item as not hovered unless this flag is given, and the
            // explanation is most useful when the item is greyed out.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("Writes the selected cloud as LAS or LAZ: each point's own record of its source, "
                                  "with what you changed (Point cloud edit panel).");
        }
        if (ImGui::MenuItem("Save project...", "Ctrl+Shift+S")) projectState->saveAsRequested = true;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Asks where to write it. Ctrl+S saves straight over the project you have open (and "
                              "asks where only the first time).");
        ImGui::Separator();
        if (ImGui::MenuItem("Save as default starting project")) projectState->saveAsDefaultRequested = true;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Save the current project (drawing, planes, layers, layout) as\nthe project loaded "
                              "automatically on the next launch.");
        // With an error_code the filesystem calls report failure by their result instead of
        // throwing in the middle of an open menu.
        std::error_code ec;
        // The file is looked up while the File menu is open, and the short circuit means the item
        // is not even drawn when the file is absent or cannot be checked.
        if (std::filesystem::exists(defaultProjectPath, ec) && ImGui::MenuItem("Clear default starting project")) {
            // remove returns false on an error and also when the file vanished after the check
            // above, so both cases give the second message.
            tolm::setProjectMessage(*projectState, std::filesystem::remove(defaultProjectPath, ec) ? "Default starting project cleared."
                                                                             : "Could not clear the default.");
            shared.setStatus(projectState->projectMessage);
        }
        ImGui::Separator();
        // Raises the same request as the close button at the end of the bar, so both ways out take
        // one path.
        if (ImGui::MenuItem("Quit")) projectState->closeRequested = true;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Edit")) {
        // The items do what Ctrl+Z and Ctrl+Y do, and are enabled when the keys would act.
        tolm::AppServices& s = services();
        // The same bool picks the direction in both calls: true is undo, false is redo. Keep the
        // pair equal, or the item is enabled by one history and acts on the other.
        if (ImGui::MenuItem("Undo", "Ctrl+Z", false, tolm::undoRedoCanAct(s, true))) undoRedo(true);
        if (ImGui::MenuItem("Redo", "Ctrl+Y", false, tolm::undoRedoCanAct(s, false))) undoRedo(false);
        ImGui::Separator();
        // The details window is drawn by App::drawFrameWindows, which hands this projectState to
        // tolm::drawProjectDetails.
        if (ImGui::MenuItem("Project info...")) projectState->showProjectDetails = true;
        if (ImGui::IsItemHovered())
            tolm::tooltip("Client, site, job number, surveyor and notes -- saved inside the project file and "
                              "stamped on every report and drawing title block.");
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("VR")) {
        if (ImGui::MenuItem("Start VR", nullptr, false, cloud && !cloud->points.empty() && !vrRunning)) startVrChecked();
        if (ImGui::MenuItem("Stop VR", nullptr, false, vrRunning)) {
            tolm::AppServices& sv = services();
            tolm::stopVrSession(sv);
        }
        ImGui::Separator();
        // A counter rather than a flag: two clicks before anyone reads it add two, and neither
        // overwrites the other.
        if (ImGui::MenuItem("Recenter view", nullptr, false, vrRunning)) shared.recenterRequests.fetch_add(1);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("View")) {
        for (const PanelItem& p : kPanelItems) {
            // Applies the row's pointer to member to this App's panels, giving a reference to the
            // live flag rather than a copy.
            bool& open = panels.*(p.flag);
            // The flag goes in by value as the tick mark, so ImGui does not flip it; what a click
            // does to it is left to pickPanel, which gets its address.
            if (ImGui::MenuItem(p.name, p.shortcut, open)) tolm::pickPanel(&open, p.name);
            // The text goes through "%s" so that a percent sign in a tooltip would not be read as
            // a format.
            if (p.tooltip && ImGui::IsItemHovered()) tolm::tooltip("%s", p.tooltip);
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Layouts")) {
            // App::drawLayoutModals takes this flag, clears it and opens the naming pop-up there.
            // ImGui ties a pop-up to the ID stack it is opened in, so opening it inside this menu
            // would not match the modal drawn outside.
            if (ImGui::MenuItem("New layout from current...")) layoutNameRequested = true;
            if (ImGui::IsItemHovered())
                tolm::tooltip(
                    "Saves the arrangement in front of you RIGHT NOW under a name: which panels are open, where each "
                    "is docked or floating, their sizes, the Compact-UI preset, and the NIRPO window's own position, "
                    "size and maximised state. Saving under the name of an existing layout updates that layout.\n"
                    "Layouts live beside NIRPO (nirpo_layouts.txt), not inside the project, so one arrangement "
                    "serves every survey.");
            // An index of -1 means that no saved layout is current. The upper bound also keeps the
            // name lookups below within the list.
            const bool valid = currentLayout >= 0 && currentLayout < static_cast<int>(layouts.size());
            char del[128];
            // snprintf cuts a name too long for the buffer and still ends the string, so a long
            // layout name shortens the label and does not overrun it.
            if (valid)
                std::snprintf(del, sizeof del, "Delete current layout (\"%s\")",
                              layouts[static_cast<size_t>(currentLayout)].name.c_str());
            else
                std::snprintf(del, sizeof del, "Delete current layout");
            if (ImGui::MenuItem(del, nullptr, false, valid)) {
                // The name is copied first because erase destroys the entry, and the status
                // message still needs it afterwards.
                std::string name = layouts[static_cast<size_t>(currentLayout)].name;
                layouts.erase(layouts.begin() + currentLayout);
                // Without this the tick would jump to a neighbour. With three layouts and index 1
                // current, erasing it moves the old third layout to index 1, which would then show
                // as current though it was never applied.
                currentLayout = -1;
                writeLayoutsFile();
                shared.setStatus("Layout \"" + name + "\" deleted -- the panels stayed put");
            }
            if (ImGui::IsItemHovered())
                tolm::tooltip("Drops the enabled layout from the list. Nothing on screen moves: only the saved "
                                  "copy goes, and the shortcuts below it shuffle up.");
            ImGui::Separator();
            if (layouts.empty()) ImGui::TextDisabled("No layouts saved yet");
            for (size_t i = 0; i < layouts.size(); ++i) {
                char shortcut[32] = {};
                // The first nine layouts get the digits 1 to 9 and the tenth gets 0: i = 0 gives
                // Num 1, i = 8 gives Num 9, i = 9 gives Num 0. Later ones have no shortcut.
                if (i < 10) std::snprintf(shortcut, sizeof shortcut, "Ctrl+Alt+Num %d", i < 9 ? static_cast<int>(i) + 1 : 0);
                // The index in the ID keeps two entries apart even if their names are equal.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::MenuItem(layouts[i].name.c_str(), i < 10 ? shortcut : nullptr,
                                    static_cast<int>(i) == currentLayout))
                    applyLayout(static_cast<int>(i));
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Skins")) {
            // Testing against 0 here and below means that one of the two items, and not both, is
            // ticked whatever number the skin holds.
            if (ImGui::MenuItem("New look", nullptr, tolm::guiSkin() != 0)) {
                // guiSkin hands back a reference, so this stores the choice. The GUI colours
                // window passes the stored number to applyPalette on a reset, so it must agree
                // with the palette applied on the next line.
                tolm::guiSkin() = 1;
                tolm::applyPalette(1);
                shared.setStatus("Skin: New look -- the panel's own tab strip, neutral section headers, a colour "
                                 "rail down each docked panel.");
            }
            if (ImGui::MenuItem("Old look", nullptr, tolm::guiSkin() == 0)) {
                tolm::guiSkin() = 0;
                tolm::applyPalette(0);
                shared.setStatus("Skin: Old look -- the palette NIRPO shipped up to 2.7.4.");
            }
            ImGui::EndMenu();
        }
        // Unlike the panel items, this overload takes a pointer and flips the bool itself before
        // returning true, so applyCompactStyle receives the new value: off, one click, true.
        if (ImGui::MenuItem("Compact UI", nullptr, &compactUi)) tolm::applyCompactStyle(compactUi);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Help")) {
        if (ImGui::MenuItem("User manual...")) tolm::openUserManual();
        if (ImGui::MenuItem("Keyboard shortcuts...")) tolm::openOrFocusWindow(&helpWindows->keyboardShortcuts, "Keyboard shortcuts");
        if (ImGui::MenuItem("About NIRPO...")) tolm::openOrFocusWindow(&helpWindows->about, "About NIRPO");
        ImGui::Separator();
        // Both items only raise a flag in synth; App::drawSynthModals passes that same state to
        // the dialogs.
        if (ImGui::MenuItem("Generate synthetic clouds...")) synth->open = true;
        if (ImGui::MenuItem("Generate a synthetic scan job...")) synth->scanOpen = true;
        ImGui::EndMenu();
    }
    // Must come before EndMainMenuBar, because it measures and draws in the bar's window and
    // starts from the cursor position the last menu left.
    drawMenuBarEnd();
    ImGui::EndMainMenuBar();
}

// The project title in the middle of the bar and the window buttons at its right end. The
// window manager's own frame stays, so the free stretch of the bar is no caption here.
void App::drawMenuBarEnd() {
    // The sizes follow the frame height and so scale with the font. At h = 20 a button is 27 wide
    // and the three take 3 * 27 + 8 = 89.
    const float h = ImGui::GetFrameHeight();
    const float barWidth = ImGui::GetWindowWidth();
    const float buttonWidth = 1.35f * h;
    const float buttons = 3 * buttonWidth + 8;
    const float menusEnd = ImGui::GetCursorPosX();
    const std::string title = tolm::windowTitle(projectName);
    const float textWidth = ImGui::CalcTextSize(title.c_str()).x;
    const float x = (barWidth - textWidth) / 2;
    // The title is centred on the whole bar and left out when it would come within 8 pixels of the
    // menus or the buttons. With a bar of 1200, a title of 200 and buttons of 89, x is 500 and its
    // end 700 is below 1103, so it is drawn if the menus end before 492.
    if (x > menusEnd + 8 && x + textWidth < barWidth - buttons - 8) {
        ImGui::SetCursorPosX(x);
        ImGui::TextDisabled("%s", title.c_str());
    }
    // In a narrow window the buttons start where the menus end instead of covering them, and may
    // run past the right edge. With a bar of 300, buttons of 89 and menus ending at 250, the start
    // is 250 and not 211.
    ImGui::SetCursorPosX(std::max(barWidth - buttons, menusEnd));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.30f, 0.34f, 0.42f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.38f, 0.43f, 0.52f, 1));
    const bool symbols = tolm::widgetFonts().symbol;
    // Asked of GLFW in each frame rather than remembered, so the button also follows a window that
    // was maximised or restored by other means.
    const bool maximised = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) != 0;
    // Falls back to plain ASCII when no symbol font is loaded, as the glyphs would otherwise have
    // nothing to draw them. The index must match the order of kWindowButtonGlyphs.
    auto glyph = [&](int which, const char* plain) {
        return symbols ? tolm::utf8Of(tolm::kWindowButtonGlyphs[which]) : std::string(plain);
    };
    if (ImGui::Button((glyph(0, "_") + "##winmin").c_str(), ImVec2(buttonWidth, h))) glfwIconifyWindow(window);
    ImGui::SetItemTooltip("Minimise NIRPO");
    // The symbol shows what a click will do, so it has to be chosen by the same bool as the branch
    // below. The part after ## is not displayed.
    const std::string maxLabel = (maximised ? glyph(1, "><") : glyph(2, "[]")) + "##winmax";
    if (ImGui::Button(maxLabel.c_str(), ImVec2(buttonWidth, h))) {
        if (maximised)
            glfwRestoreWindow(window);
        else
            glfwMaximizeWindow(window);
    }
    ImGui::SetItemTooltip(maximised ? "Restore NIRPO's window" : "Maximise NIRPO");
    // These two go on top of the earlier hover and active colours to turn just the close button
    // red. They are not popped on their own: the final pop of 5 takes them with the first three.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.78f, 0.24f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.90f, 0.32f, 0.32f, 1));
    if (ImGui::Button((glyph(3, "X") + "##winclose").c_str(), ImVec2(buttonWidth, h))) projectState->closeRequested = true;
    // Kept for a click over a job's modal dialog, which takes the clicks from the bar.
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    // Stored as left, top, right, bottom in ImGui's screen coordinates. The rectangle belongs to
    // the last item submitted, so no other widget may come between the button and this reading.
    projectState->closeButtonRect[0] = lo.x, projectState->closeButtonRect[1] = lo.y, projectState->closeButtonRect[2] = hi.x, projectState->closeButtonRect[3] = hi.y;
    ImGui::SetItemTooltip("Close NIRPO");
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
}
