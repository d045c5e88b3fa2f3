// The pairs table as the Register options dialog and the Registration panel show it: each
// row's outcome and figures, and the Use box that overrides the gates by hand.
#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "registration/workflow/gui/reg_run.h"

namespace {

// Light blue for the status of a pair still running.
const ImVec4 kRegRunning(0.6f, 0.85f, 1.0f, 1.0f);
const ImVec4 kRegPose(0.45f, 0.9f, 0.55f, 1.0f);
// Shared by two cells: a failed status and a free-space figure above the gate.
const ImVec4 kRegBad(1.0f, 0.5f, 0.45f, 1.0f);
const ImVec4 kRegDropped(1.0f, 0.6f, 0.4f, 1.0f);

}  // namespace

// Redrawn from wf.regPairs on each call; the only row fields written are hand and graphDropped,
// both from the Use box. A row moves on to its next column even when a cell has nothing to show,
// since skipping that step would put later figures under the wrong heading.
void tolm::drawRegPairs(RegRunState& wf, AppServices& sv, float height) {
    auto& regPairs = wf.regPairs;
    auto& reg = wf.reg;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudNameById = sv.cloudNameById;
    const auto& pairFailsFreeSpace = sv.pairFailsFreeSpace;
    if (regPairs.empty()) {
        ImGui::TextUnformatted(tolm::noPairsText());
        return;
    }
    // The names keep their width; a narrow window scrolls the figures sideways instead.
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX;
    // The 12 has to match the columns set up below: A, B and the ten named in the list. When
    // BeginTable returns false, EndTable must not be called, hence the plain return.
    if (!ImGui::BeginTable("##regpairs", 12, flags, ImVec2(0.0f, height))) return;
    // Keeps both name columns and the heading row in view while the figures scroll.
    ImGui::TableSetupScrollFreeze(2, 1);
    // A row can outlive its clouds: an id with no slot is shown as "?" and its name is not looked
    // up.
    auto name = [&](uint64_t id) { return cloudSlotById(id) >= 0 ? cloudNameById(id) : "?"; };
    // Starts from the "?" width, then widens to the longest name in either column, so A and B come
    // out equally wide.
    float nameWidth = ImGui::CalcTextSize("?").x;
    for (const RegPair& r : regPairs)
        nameWidth = std::max({nameWidth, ImGui::CalcTextSize(name(r.idA)).x, ImGui::CalcTextSize(name(r.idB)).x});
    ImGui::TableSetupColumn("A", ImGuiTableColumnFlags_WidthFixed, nameWidth);
    ImGui::TableSetupColumn("B", ImGuiTableColumnFlags_WidthFixed, nameWidth);
    for (const char* c : {"Overlap", "Status", "RMSE", "Fit", "Struct", "Free space", "Margin", "Conf", "Use", "Residual"})
        ImGui::TableSetupColumn(c);
    ImGui::TableHeadersRow();
    for (size_t i = 0; i < regPairs.size(); ++i) {
        RegPair& r = regPairs[i];
        const tolm::RegResult& res = r.result;
        const bool pose = r.state == tolm::kPairPose;
        // The row index keeps the "##use" boxes apart; without it they would all share one ImGui
        // id.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(name(r.idA));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(name(r.idB));
        ImGui::TableNextColumn();
        ImGui::Text("%.0f%%", r.overlap * 100.0);
        ImGui::TableNextColumn();
        const char* status = tolm::pairStatusText(r);
        if (r.state == tolm::kPairRunning)
            ImGui::TextColored(kRegRunning, "%s", status);
        else if (pose)
            ImGui::TextColored(kRegPose, "%s", status);
        else if (r.state == tolm::kPairFailed)
            ImGui::TextColored(kRegBad, "%s", status);
        else
            ImGui::TextUnformatted(status);
        // Asks about the last item drawn, the status text, so it has to come before the next
        // column begins.
        if (r.state == tolm::kPairFailed && !res.error.empty() && ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", res.error.c_str());
        ImGui::TableNextColumn();
        if (pose) ImGui::Text("%.4f", res.rmse);
        ImGui::TableNextColumn();
        if (pose) ImGui::Text("%.0f%%", res.fitness * 100.0);
        ImGui::TableNextColumn();
        if (pose && res.hasStructure) {
            ImGui::Text("%.0f%%", res.structure * 100.0);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip(
                    "Structure overlap: the matched share of the source's NON-horizontal points (walls, trunks, "
                    "furniture) -- the ones that fix yaw and position.\nStation moved %.2f m, turned %.1f deg from "
                    "where the pairs were found; landed %.1f m from the nearest other station.\nConstraint ratios: "
                    "translation %.2f, rotation %.2f.",
                    r.stationMove, r.turn, r.landing >= 1e8 ? 0.0 : r.landing, res.condT, res.condR);
        }
        ImGui::TableNextColumn();
        // A negative share on either side leaves the cell blank.
        if (pose && res.freeSpaceRef >= 0.0 && res.freeSpaceSrc >= 0.0) {
            // Colours the figures and picks the tooltip's ending; acceptance is asked of
            // pairAccepted separately. The source share is printed first: 0.031 and 0.004 read
            // "3.1 / 0.4%".
            const bool above = pairFailsFreeSpace(r.idA, r.idB, res.freeSpaceRef, res.freeSpaceSrc);
            if (above)
                ImGui::TextColored(kRegBad, "%.1f / %.1f%%", res.freeSpaceSrc * 100.0, res.freeSpaceRef * 100.0);
            else
                ImGui::Text("%.1f / %.1f%%", res.freeSpaceSrc * 100.0, res.freeSpaceRef * 100.0);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Free space: %.1f%% of %s's points sit where %s's scanner saw empty space, and %.1f%% "
                                  "of %s's where %s's did.%s",
                                  res.freeSpaceSrc * 100.0, name(r.idB), name(r.idA), res.freeSpaceRef * 100.0,
                                  name(r.idA), name(r.idB),
                                  !above ? ""
                                  : reg.freeSpaceGate
                                      ? "\nAbove the gate: a wrong pose (a room turned, the room next door) -- refused."
                                      : "\nAbove the gate (off: not refused).");
        }
        ImGui::TableNextColumn();
        if (pose) ImGui::Text("%.2f", res.margin);
        ImGui::TableNextColumn();
        if (pose) ImGui::TextUnformatted(res.confident ? "yes" : "no");
        ImGui::TableNextColumn();
        // A local copy worked out afresh on each draw, so the box follows the thresholds until a
        // click stores a choice in hand.
        bool use = tolm::pairAccepted(wf, sv, r);
        ImGui::BeginDisabled(!pose);
        // True only in the frame of the click, so drawing alone never turns a threshold verdict
        // into an override.
        if (ImGui::Checkbox("##use", &use)) {
            r.hand = use ? 1 : 0;
            r.graphDropped = 0;  // the user's word, not the solve's
        }
        ImGui::EndDisabled();
        // Takes the override off: -1 means no say by hand, where 1 takes the pair and 0 refuses
        // it. The box is still the last item here.
        if (pose && ImGui::IsItemClicked(ImGuiMouseButton_Right)) r.hand = -1;
        if (r.hand >= 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Overridden by hand -- right-click to go back to the thresholds.");
        ImGui::TableNextColumn();
        // A used pair shows its residual even if graphDropped is set; a row with neither stays
        // blank.
        if (r.used)
            ImGui::Text("%.3f m / %.2f deg", r.residual, r.residualTurn);
        else if (r.graphDropped)
            ImGui::TextColored(kRegDropped, "rejected %.2f m / %.1f deg", r.residual, r.residualTurn);
        ImGui::PopID();
    }
    ImGui::EndTable();
}
