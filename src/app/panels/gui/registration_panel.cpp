// The Registration panel: the state of the job at a glance (fixed, solved, not connected),
// the pairs table, and the residual colours with each cloud's figures.
#include <cstdio>

#include "imgui.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

// Counts the open clouds by solve state and by accepted neighbours, then draws the pairs, the
// multiway refinement, the residual colouring and its table in one pass per frame. The neighbour
// count made at the top decides further down which buttons are enabled. Refinement and residual
// measuring run as jobs that the panel only watches through their running and progress values. The
// sliders write straight into reg, and the table is filled from the residual maps by cloud id.
void App::drawRegistrationDashboard() {
    if (!tolm::beginPanel("Registration", &panels.registration)) return;
    int fixed = 0, solved = 0, loose = 0, alone = 0, open = 0, withNeighbour = 0;
    for (const CloudSlot& s : clouds) {
        if (!s.cloud) continue;
        ++open;
        if (auto it = regSolveStates.find(s.id); it != regSolveStates.end()) {
            // Only the low four bits are the state, so a value of 18 gives 18 & 15 = 2 and counts
            // as solved. A cloud with no entry joins none of the three counts, so they can add up
            // to less than the open clouds.
            const int st = it->second & 15;
            fixed += st == 1;
            solved += st == 2;
            loose += st != 1 && st != 2;
        }
        // Counted apart from the solve state, since the two come from different data.
        if (acceptedNeighbours(s.id).empty())
            ++alone;
        else
            ++withNeighbour;
    }
    ImGui::Text("%d clouds: %d fixed, %d solved, %d not connected, %d without a pair or connection", open, fixed,
                solved, loose, alone);
    ImGui::SeparatorText("Pairs");
    drawRegPairs(260.0f);
    ImGui::SeparatorText("Multiway refinement");
    const bool refining = refineJob.running.load();
    // Refinement needs at least two clouds with an accepted neighbour, while the residual
    // colouring below makes do with one.
    ImGui::BeginDisabled(refining || withNeighbour < 2 || loader.busy.load() || saveLasRunning() || regBatchActive);
    if (ImGui::Button("Refine all against their neighbours##mwrun")) startMultiwayRefinement();
    ImGui::EndDisabled();
    if (refining) {
        ImGui::ProgressBar(refineJob.progress.load(), ImVec2(200, 0), "Refining...");
        ImGui::SameLine();
        // Only raises a flag: the bar and the disabled button stay until running reads false.
        if (ImGui::Button("Cancel##mwcancel")) refineJob.cancel = true;
    }
    if (!refineNote.empty()) ImGui::TextWrapped("%s", refineNote.c_str());
    ImGui::SetNextItemWidth(120);
    ImGui::SliderInt("##mwrounds", &reg.mwRounds, 1, 200, "%d rounds");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::SliderInt("##mwbudget", &reg.mwBudget, 1000, 2000000, "%d points");
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Correspondence gate##mw", &reg.mwGate, 0.005f, 2.0f, "%.3f m");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Sample voxel##mw", &reg.mwVoxel, 0.005f, 1.0f, "%.3f m");
    ImGui::SeparatorText("Residuals");
    const bool running = residualJob.running.load();
    ImGui::BeginDisabled(running || withNeighbour == 0 || loader.busy.load());
    if (ImGui::Button("Colour clouds by residual##rescolour")) regStartColour(nullptr);
    ImGui::EndDisabled();
    if (running) {
        ImGui::ProgressBar(residualJob.progress.load(), ImVec2(200, 0), "Measuring...");
        ImGui::SameLine();
        if (ImGui::Button("Cancel##rescancel")) residualJob.cancel = true;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!residualPainted || running);
    if (ImGui::Button("Clear colouring##resclear")) clearResidualColouring();
    ImGui::EndDisabled();
    ImGui::SetNextItemWidth(160);
    ImGui::SliderFloat("Full colour at##res", &reg.residualFullAt, 0.005f, 5.0f, "%.3f m");
    if (!residualRms.empty() && ImGui::BeginTable("##resstats", 5, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
        for (const char* c : {"Cloud", "RMS", "Median", "Overlap", "Neighbours"}) ImGui::TableSetupColumn(c);
        ImGui::TableHeadersRow();
        for (const CloudSlot& s : clouds) {
            auto it = residualRms.find(s.id);
            // Clouds without a measured RMS get no row, so the table can be shorter than the cloud
            // list.
            if (it == residualRms.end()) continue;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(s.name.c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%.4f m", it->second);
            ImGui::TableNextColumn();
            ImGui::Text("%.4f m", residualMedian[s.id]);
            ImGui::TableNextColumn();
            // The overlap is held as a fraction: 0.873 is shown as 87%.
            ImGui::Text("%.0f%%", residualOverlap[s.id] * 100.0);
            ImGui::TableNextColumn();
            ImGui::Text("%d", residualNeighbours[s.id]);
        }
        ImGui::EndTable();
    }
}
