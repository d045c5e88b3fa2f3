// The Registration panel: the state of the job at a glance (fixed, solved, not connected),
// each cloud's row (state, pairs, residual figures, scene kind), the pairs table, multiway
// refinement and the residual colours.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cloudstore/loader.h"
#include "common/text.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/engines/scene_descriptor.h"

#include "imgui.h"
#include "registration/workflow/gui/residuals.h"
#include "registration/workflow/gui/residuals_state.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"

// Counts the clouds by solve state and by whether they have accepted neighbours, prints that as a
// summary, then hands over to the cloud table and the pairs list. The neighbour count from the top
// decides further down whether refinement and residual colouring can be started. Both are jobs the
// panel follows through running and progress and asks to stop through cancel. The sliders write
// into the shared settings, from which the table reads the residual scale for its swatches.
void tolm::drawRegistrationDashboard(RegRunState& wf, AppServices& sv, bool* open) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& refine = wf.refine;
    auto& regBatchActive = wf.regBatchActive;
    auto& reg = wf.reg;
    auto& residuals = wf.residuals;
    // The link is built afresh at each click. The tolm:: prefix is needed because the lambda bears
    // the same name as the function it calls.
    const auto startMultiwayRefinement = [&wf, &sv] { RegRunLink rl = regRunLink(wf, sv); tolm::startMultiwayRefinement(*wf.refine, rl, sv); };
    const auto regStartColour = [&wf, &sv](const std::unordered_set<uint64_t>* ids) { RegRunLink rl = regRunLink(wf, sv); tolm::regStartColour(*wf.residuals, rl, sv, ids); };
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    const auto& saveLasRunning = sv.saveLasRunning;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    if (!tolm::beginPanel("Registration", open)) return;
    tolm::RegStateCounts n;
    int withNeighbour = 0;
    for (const CloudSlot& s : clouds) {
        // A slot without a cloud is left out of all the counts, though the table still gives it a
        // row.
        if (!s.cloud) continue;
        ++n.open;
        if (auto it = regSolveStates.find(s.id); it != regSolveStates.end()) {
            // The entry packs two numbers: the low four bits are the solve state, the bits above
            // them the cluster the table prints. 34 = 2 * 16 + 2 is state 2 in cluster 2.
            const int st = it->second & 15;
            // Each comparison adds 0 or 1. State 1 is fixed for the chosen fixed cloud and held
            // for another one; whatever is neither 1 nor 2 is loose. A cloud with no entry adds to
            // none of the four.
            n.fixed += st == 1 && s.id == regFixedCloud;
            n.held += st == 1 && s.id != regFixedCloud;
            n.solved += st == 2;
            n.loose += st != 1 && st != 2;
        }
        if (tolm::acceptedNeighbours(wf, sv, s.id).empty())
            ++n.alone;
        else
            ++withNeighbour;
    }
    // The first line shares its row with the maximise button at the right: it wraps before it.
    const std::string summary = tolm::regStateSummary(n);
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
    ImGui::TextUnformatted(summary.c_str());
    ImGui::PopTextWrapPos();
    tolm::reportText("##regsummary", "##regsummary");
    tolm::drawRegDashboardTable(wf, sv);
    ImGui::SeparatorText("Pairs");
    tolm::drawRegPairs(wf, sv, 260.0f);
    ImGui::SeparatorText("Multiway refinement");
    // Read once, so the button and the progress row agree within the frame even if the job ends in
    // between.
    const bool refining = refine->refineJob.running.load();
    // Refinement needs two clouds with accepted neighbours; the residual colouring below makes do
    // with one.
    ImGui::BeginDisabled(refining || withNeighbour < 2 || loader.busy.load() || saveLasRunning() || regBatchActive);
    if (ImGui::Button("Refine all against their neighbours##mwrun")) startMultiwayRefinement();
    ImGui::EndDisabled();
    if (refining) {
        ImGui::ProgressBar(refine->refineJob.progress.load(), ImVec2(200, 0), "Refining...");
        tolm::sameLineIfFits(tolm::buttonWidth("Cancel##mwcancel"));
        // Only raises a flag: the bar and this button stay until running turns false.
        if (ImGui::Button("Cancel##mwcancel")) refine->refineJob.cancel = true;
    }
    if (!refine->refineNote.empty()) ImGui::TextWrapped("%s", refine->refineNote.c_str());
    ImGui::SetNextItemWidth(120);
    // These sliders lie outside the disabled block and stay editable during a run. A label that
    // begins with ## shows no caption, so the format has to name the quantity.
    ImGui::SliderInt("##mwrounds", &reg.mwRounds, 1, 200, "%d rounds");
    tolm::sameLineIfFits(120.0f);
    ImGui::SetNextItemWidth(120);
    ImGui::SliderInt("##mwbudget", &reg.mwBudget, 1000, 2000000, "%d points");
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Correspondence gate##mw", &reg.mwGate, 0.005f, 2.0f, "%.3f m");
    tolm::sameLineIfFits(tolm::labelledItemWidth("Sample voxel##mw", 120.0f));
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Sample voxel##mw", &reg.mwVoxel, 0.005f, 1.0f, "%.3f m");
    ImGui::SeparatorText("Residuals");
    const bool running = residuals->residualJob.running.load();
    ImGui::BeginDisabled(running || withNeighbour == 0 || loader.busy.load());
    if (ImGui::Button("Colour clouds by residual##rescolour")) regStartColour(nullptr);
    ImGui::EndDisabled();
    if (running) {
        ImGui::ProgressBar(residuals->residualJob.progress.load(), ImVec2(200, 0), "Measuring...");
        tolm::sameLineIfFits(tolm::buttonWidth("Cancel##rescancel"));
        if (ImGui::Button("Cancel##rescancel")) residuals->residualJob.cancel = true;
    }
    tolm::sameLineIfFits(tolm::buttonWidth("Clear colouring##resclear"));
    ImGui::BeginDisabled(!residuals->residualPainted || running);
    if (ImGui::Button("Clear colouring##resclear")) clearResidualColouring();
    ImGui::EndDisabled();
    ImGui::SetNextItemWidth(160);
    // The table is drawn earlier in the frame, so its swatches follow a change here on the next
    // one.
    ImGui::SliderFloat("Full colour at##res", &reg.residualFullAt, 0.005f, 5.0f, "%.3f m");
}

// One row a cloud: points, solve state, pairs, residual figures and the scene kind, whose
// combo overrules what Find pairs detected.
void tolm::drawRegDashboardTable(RegRunState& wf, AppServices& sv) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& residuals = wf.residuals;
    auto& reg = wf.reg;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& userSceneKinds = sv.userSceneKinds;
    auto& detectedSceneKinds = sv.detectedSceneKinds;
    const auto& setActiveCloud = sv.setActiveCloud;
    if (clouds.empty()) return;
    const float rowH = ImGui::GetFrameHeight() + 4.0f;
    // At most 12 rows are given height before the table scrolls, plus 30 for what is not a row,
    // such as the header. With 19-pixel frames a row is 23, so 5 clouds take 145 and 20 take 306.
    const ImVec2 size(0.0f, rowH * float(std::min<size_t>(clouds.size(), 12)) + 30.0f);
    // The names keep their width; a narrow panel scrolls the figures sideways instead.
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX;
    if (!ImGui::BeginTable("##regdash", 9, flags, size)) return;
    ImGui::TableSetupScrollFreeze(1, 1);
    float nameWidth = ImGui::CalcTextSize("Cloud").x;
    for (const CloudSlot& s : clouds) nameWidth = std::max(nameWidth, ImGui::CalcTextSize(s.name.c_str()).x);
    ImGui::TableSetupColumn("Cloud", ImGuiTableColumnFlags_WidthFixed, nameWidth);
    // These eight and the name make up the 9 given to BeginTable; the cells of a row must be
    // filled in the same order.
    for (const char* c : {"Points", "State", "Cluster", "Pairs", "Residual RMS", "Median", "Overlap", "Kind"})
        ImGui::TableSetupColumn(c);
    ImGui::TableHeadersRow();
    const bool anySolved = !regSolveStates.empty();
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        // Clouds may share a name, and "##sw" and "##kind" recur in each row; the index keeps
        // their IDs apart.
        ImGui::PushID(int(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Kept in a local so that the colour's push and pop match even if setActiveCloud changes
        // activeCloud between them.
        const bool active = int(i) == activeCloud;
        if (active) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.35f, 0.95f, 1.0f, 1.0f));
        // The selectable covers the whole row; AllowOverlap lets the Kind combo on top of it still
        // take clicks.
        if (ImGui::Selectable(s.name.c_str(), active,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap))
            setActiveCloud(int(i));
        if (active) ImGui::PopStyleColor();
        if (!s.scanTimeText.empty() && ImGui::IsItemHovered())
            ImGui::SetTooltip("scanned %s (the E57's acquisition time)", s.scanTimeText.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(tolm::pointCountText(s.cloud ? s.cloud->points.size() : 0, 2).c_str());
        ImGui::TableNextColumn();
        const auto st = regSolveStates.find(s.id);
        const size_t pairs = tolm::acceptedNeighbours(wf, sv, s.id).size();
        // Without an entry the code is 0 and the wording falls back on the pairs: a cloud with two
        // reads "connected" before any solve and "paired, not solved" once solve states exist, one
        // with none "unregistered".
        const int code = st != regSolveStates.end() ? (st->second & 15) : 0;
        const char* word = tolm::solveStateWord(code, s.id == regFixedCloud);
        if (code == 1)
            ImGui::TextColored(ImVec4(0.9f, 0.85f, 0.4f, 1.0f), "%s", word);
        else if (code == 2)
            ImGui::TextColored(ImVec4(0.45f, 0.9f, 0.55f, 1.0f), "%s", word);
        else if (code == 3 || code == tolm::kSolveApart || code == tolm::kSolveUnchecked)
            ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.4f, 1.0f), "%s", word);
        else if (pairs > 0 && anySolved)
            ImGui::TextDisabled("paired, not solved");
        else if (pairs > 0)
            ImGui::TextColored(ImVec4(0.45f, 0.9f, 0.55f, 1.0f), "connected");
        else
            ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.45f, 1.0f), "unregistered");
        ImGui::TableNextColumn();
        if (st != regSolveStates.end()) ImGui::Text("%d", st->second >> 4);
        ImGui::TableNextColumn();
        ImGui::Text("%d", int(pairs));
        ImGui::TableNextColumn();
        // A missing or negative figure leaves the cell empty; the column was already advanced, so
        // later figures keep their place.
        if (auto it = residuals->residualRms.find(s.id); it != residuals->residualRms.end() && it->second >= 0.0) {
            uint8_t rgb[3];
            tolm::residualColour(float(it->second), reg.residualFullAt, rgb);
            ImGui::ColorButton("##sw", ImVec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f),
                               ImGuiColorEditFlags_NoPicker | ImGuiColorEditFlags_NoTooltip, ImVec2(14, 14));
            ImGui::SameLine();
            ImGui::Text("%.3f m", it->second);
        }
        ImGui::TableNextColumn();
        if (auto it = residuals->residualMedian.find(s.id); it != residuals->residualMedian.end() && it->second >= 0.0)
            ImGui::Text("%.3f m", it->second);
        ImGui::TableNextColumn();
        // Stored as a fraction: 0.25 prints as 25%.
        if (auto it = residuals->residualOverlap.find(s.id); it != residuals->residualOverlap.end()) ImGui::Text("%.0f%%", it->second * 100.0);
        ImGui::TableNextColumn();
        const auto user = userSceneKinds.find(s.id);
        const auto detected = detectedSceneKinds.find(s.id);
        // Only 1 and 2 count as the user's choice; another stored value is shown as 0, auto.
        const int current = user != userSceneKinds.end() && (user->second == 1 || user->second == 2) ? user->second : 0;
        std::string autoText = "auto";
        if (detected != detectedSceneKinds.end() && detected->second != 0)
            autoText += std::string(": ") + tolm::sceneClassName(detected->second);
        // The pointer is taken once the text is complete, since appending can move the buffer and
        // leave an earlier c_str() dangling.
        const char* items[3] = {autoText.c_str(), "indoor", "outdoor"};
        ImGui::SetNextItemWidth(118.0f);
        if (ImGui::BeginCombo("##kind", items[current])) {
            for (int k = 0; k < 3; ++k)
                if (ImGui::Selectable(items[k], k == current)) {
                    // Going back to auto removes the entry instead of storing 0, so the lookup
                    // above finds no override.
                    if (k == 0)
                        userSceneKinds.erase(s.id);
                    else
                        userSceneKinds[s.id] = k;
                }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}
