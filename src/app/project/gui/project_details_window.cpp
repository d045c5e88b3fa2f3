// The "Project info" pop-up: the free-text project details saved inside the project file, each a
// labelled row.
#include <cstdio>

#include "imgui.h"
#include "project/gui/project_state.h"
#include "project/gui/project_steps.h"
#include "shell/gui/app_services.h"
#include "shell/gui/widgets.h"
#include "shell/project_details.h"

// Edits the project's details in place: every field writes straight into a fixed-size buffer of
// sv.projectDetails, so closing the pop-up keeps what was typed. drawProjectDetails opens the
// modal while st.showProjectDetails is set and uses drawDetailsRow for the one-line fields, whose
// label also forms the ImGui id and so has to differ from row to row. Each way of closing has to
// clear the flag, or the next call opens the pop-up again.
void tolm::drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(labelWidth);
    ImGui::SetNextItemWidth(-1.0f);
    char id[64];
    std::snprintf(id, sizeof id, "##meta%s", label);
    ImGui::InputText(id, buffer, size);
}

void tolm::drawProjectDetails(ProjectState& st, AppServices& sv) {
    auto& projectDetails = sv.projectDetails;
    const char* popup = "Project info##projinfo";
    if (st.showProjectDetails && !ImGui::IsPopupOpen(popup)) {
        ImGui::OpenPopup(popup);
        ImGui::SetNextWindowSize(ImVec2(560, 0), ImGuiCond_Always);
    }
    tolm::centreNextWindow(true);
    bool open = true;
    if (!ImGui::BeginPopupModal(popup, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close button clears open and makes BeginPopupModal return false, so the
        // flag is cleared on this path too, and EndPopup must not be called.
        if (!open) st.showProjectDetails = false;
        return;
    }
    ImGui::TextWrapped(
        "Free-text project details, saved inside the project file. They head every exported report and drawing "
        "title block (quantities, profiles, orthophoto captions). Older projects load with the fields empty.");
    ImGui::Separator();
    // Measured from "Job number"; a label wider than that plus 16 pixels would run under its
    // field.
    float labelWidth = ImGui::CalcTextSize("Job number").x + 16.0f;
    drawDetailsRow(labelWidth, "Project", projectDetails.project, sizeof projectDetails.project);
    drawDetailsRow(labelWidth, "Client", projectDetails.client, sizeof projectDetails.client);
    drawDetailsRow(labelWidth, "Site", projectDetails.site, sizeof projectDetails.site);
    drawDetailsRow(labelWidth, "Job number", projectDetails.job, sizeof projectDetails.job);
    drawDetailsRow(labelWidth, "Surveyor", projectDetails.surveyor, sizeof projectDetails.surveyor);
    ImGui::TextUnformatted("Notes");
    ImGui::InputTextMultiline("##metaNotes", projectDetails.notes, sizeof projectDetails.notes,
                              ImVec2(-1.0f, ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2));
    ImGui::Separator();
    if (ImGui::Button("Close", ImVec2(140, 0))) {
        st.showProjectDetails = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::TextDisabled("They are saved with the project.");
    if (!open) st.showProjectDetails = false;
    ImGui::EndPopup();
}
