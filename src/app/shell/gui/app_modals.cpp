// The frame's pop-ups: the synthetic-data and open job dialogs, and the last ones of the frame:
// naming a layout, a docked panel's tab menu, then the project pop-ups (join shift, save first,
// exit).
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <cstring>

#include "dock/gui/dock.h"
#include "imgui.h"
#include "cloudstore/gui/cloud_open.h"
#include "panels/gui/panel_layout_state.h"
#include "project/gui/project_state.h"
#include "project/gui/project_steps.h"
#include "project/gui/synth_modals.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

namespace {
const ImVec4 kOrangeText(0.88f, 0.53f, 0.18f, 1.0f);
}  // namespace

// The synthetic-data pop-ups and the open job's dialogs; the jobs are finished here so their
// threads are joined as soon as they report done.
void App::drawSynthModals() {
    // The synthetic-data dialogs are not drawn while the exit question stands over them (drawn
    // closed, they would forget they were open): they come back if it is cancelled.
    tolm::AppServices& s = services();
    tolm::finishSynthJob(synth->cloudsJob);
    if (!projectState->exitQuestionUp) tolm::drawSynthCloudsModal(*synth, s);
    tolm::finishSynthJob(synth->scanJob);
    tolm::drawOpenJobDialogs(*cloudOpen, s);
    if (!projectState->exitQuestionUp) tolm::drawScanJobModal(*synth, s);
}

void App::drawLayoutModals() {
    bool& layoutNameRequested = panelLayout->layoutNameRequested;
    char (&layoutNameBuffer)[64] = panelLayout->layoutNameBuffer;
    const int& currentLayout = panelLayout->currentLayout;
    // Naming a layout.
    const char* nameId = "Name this layout##laynew";
    bool focusField = false;
    if (layoutNameRequested) {
        layoutNameRequested = false;
        ImGui::OpenPopup(nameId);
        focusField = true;
        if (currentLayout >= 0 && currentLayout < static_cast<int>(layouts.size()))
            std::snprintf(layoutNameBuffer, sizeof layoutNameBuffer, "%s",
                          layouts[static_cast<size_t>(currentLayout)].name.c_str());
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(nameId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Save the current arrangement as:");
        ImGui::SetNextItemWidth(340.0f);
        if (focusField) ImGui::SetKeyboardFocusHere();
        bool enter = ImGui::InputText("##layname", layoutNameBuffer, sizeof layoutNameBuffer,
                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        std::string name = layoutNameBuffer;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        int match = -1;
        for (size_t i = 0; i < layouts.size(); ++i)
            if (layouts[i].name == name) match = static_cast<int>(i);
        ImGui::TextDisabled(
            "Every panel and where it is docked, the window sizes, the\nCompact-UI preset, and the NIRPO window's "
            "own position and\nsize. Saved beside NIRPO, so it applies to every project.");
        int slot = match >= 0 ? match : static_cast<int>(layouts.size());
        char shortcut[32] = {};
        if (slot < 10) std::snprintf(shortcut, sizeof shortcut, "Ctrl+Alt+Num %d", slot < 9 ? slot + 1 : 0);
        if (match >= 0)
            ImGui::TextColored(kOrangeText, "\"%s\" is already saved -- this replaces it.", name.c_str());
        else if (slot < 10)
            ImGui::TextDisabled("Its shortcut will be %s.", shortcut);
        else
            ImGui::TextDisabled("Past the tenth layout: the menu only, no shortcut.");
        float w = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
        ImGui::BeginDisabled(name.empty());
        bool save = tolm::colourButton(match >= 0 ? "Replace" : "Save", tolm::kUiGreen, ImVec2(w, 0));
        ImGui::EndDisabled();
        ImGui::SameLine();
        bool cancel = ImGui::Button("Cancel", ImVec2(w, 0));
        if ((save || enter) && !name.empty()) {
            saveLayoutAs(name);
            ImGui::CloseCurrentPopup();
        } else if (cancel || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // A docked panel's tab menu.
    tolm::PanelMenuRequest& req = tolm::panelMenuRequest();
    if (req.armed) {
        req.armed = false;
        ImGui::OpenPopup("##paneltabmenu");
    }
    if (ImGui::BeginPopup("##paneltabmenu")) {
        ImGui::TextDisabled("%s", req.name.c_str());
        ImGui::Separator();
        if (ImGui::MenuItem("Close panel")) {
            if (req.open) *req.open = false;
            shared.setStatus(req.name + ": closed. The View menu opens it again.");
        }
        if (ImGui::IsItemHovered())
            tolm::tooltip("Hide this panel. Every panel is on the View menu, with its Ctrl+Numpad shortcut.");
        if (ImGui::MenuItem("Undock panel")) tolm::dock::UndockWindow(req.name.c_str());
        if (ImGui::IsItemHovered())
            tolm::tooltip("Let it float on its own. Drag its title bar back onto a dock node to put it back.");
        ImGui::EndPopup();
    }

    tolm::AppServices& sv = services();
    tolm::drawProjectPopups(*projectState, sv);
}
