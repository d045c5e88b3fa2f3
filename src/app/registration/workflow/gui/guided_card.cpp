// The "Guided registration" card of the Point cloud edit panel: the options and the start
// before a run; the round, the pair, the counts, the message and the decisions during one;
// the last message after it. Also the two small operations behind "Next pose" and "Refine
// from current pose".
#include <cstdio>

#include "cloudstore/loader.h"
#include "imgui.h"
#include "registration/workflow/guided_start_job.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

void tolm::guidedNextPose(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    GuidedState& g = guided;
    if (g.poses.size() < 2 || tolm::guidedDecisionWaits(gs, sv)) return;
    const int next = (g.poseIndex + 1) % int(g.poses.size());
    if (!tolm::guidedApplyPose(gs, sv, next)) return;
    tolm::guidedCommitPair(gs, sv);
    tolm::guidedShowPair(gs, sv, true);
    char buf[300];
    std::snprintf(buf, sizeof buf, "Pose %d of %zu: %s", g.poseIndex + 1, g.poses.size(), tolm::guidedPoseSummary(gs, sv).c_str());
    g.message = buf;
    shared.setStatus(g.message);
}

void tolm::guidedRefineHere(GuidedRunState& gs, AppServices& sv) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (tolm::guidedDecisionWaits(gs, sv)) return;
    GuidedState& g = guided;
    const bool singles = g.sideA.ids.size() < 2 && g.sideB.ids.size() < 2;
    const std::string label = singles ? tolm::guidedName(gs, sv, g.idB) : std::string("the two bundles, merged near the seam");
    g.message = "Refining " + label + " from where they stand...";
    if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, g.sideA, g.sideB, g.idA, g.idB, 4, singles ? 1 : 2))
        g.message = "The refinement could not start.";
    shared.setStatus(g.message);
}

namespace {

const float kGcOrange[3] = {0.88f, 0.53f, 0.18f};
const float kGcGreen[3] = {0.25f, 0.65f, 0.30f};

// Before a run: its options and the start.
void gcDrawIdle(tolm::GuidedRunState& gs, tolm::AppServices& sv, bool searching) {
    tolm::GuidedState& g = (*gs.guided);
    if (g.solveStage == tolm::kGuidedSolveAwaitsEvidence) {
        ImGui::TextWrapped("%s", tolm::kGuidedAwaitingEvidence);
        if (ImGui::Button("Solve without it##guidednoevidence", ImVec2(-1.0f, 0.0f))) tolm::guidedEndWithoutEvidence(gs, sv);
        tolm::helpMarker(
            "Stops the whole job's search: the joins are weighed without its word (a twin it would settle stays "
            "doubted) and the joint solve starts now.");
        return;
    }
    ImGui::TextWrapped(
        "One pair at a time, by the clock: the two oldest scans are aligned and shown alone (Jet and Hot, half "
        "transparent, from above); you accept, refuse, take the next pose or refine, and the bundles grow until "
        "one holds everything.");
    ImGui::Checkbox("Grow one bundle along the survey##guidedchain", &g.growChain);
    tolm::helpMarker(
        "Off: scans pair off two by two and the pairs merge next round. On: one bundle grows scan by scan in survey "
        "order, each newcomer aligned onto the bundle's scan closest in time and then onto the bundle merged near "
        "the seam; a refused newcomer starts a new bundle.");
    ImGui::Checkbox("Accept sure pairs on their own##guidedauto", &g.acceptSure);
    tolm::helpMarker(
        "A pair is sure when it fits a quarter of its points at 2 cm or better, its colours agree (0.5 or more where "
        "the scans have colour) and no runner-up pose comes within 25% of its RMSE. Sure pairs are accepted without "
        "asking and listed in the log; Undo last accept takes one back.");
    ImGui::Checkbox("Hide horizontal points##guidedhideflat", &gs.guidedHideFlat);
    tolm::helpMarker(
        "On by default: every cloud's floors and ceilings leave the view while the mode runs. The view only; needs "
        "normals.");
    const bool canStart = sv.clouds.size() >= 2 && !searching && !sv.loader.busy.load() && !gs.regRun->regBatchActive &&
                          gs.regRun->regGlobalStage == 0;
    ImGui::BeginDisabled(!canStart);
    if (tolm::colourButton("Start guided registration##guidedstart", kGcOrange, ImVec2(-1.0f, 0.0f)))
        tolm::guidedStartOrAsk(gs, sv, 0, 0);
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Round 1 takes the two oldest scans (by their E57 time, else the file order), aligns them with the global "
        "search and shows them coloured by intensity, the first in Jet and the second in Hot, at half opacity, the "
        "rest hidden, framed from above. Accept joins them into a bundle, Refuse tries each against the next scan, "
        "Next pose cycles the search's poses, Refine aligns them from where they stand.");
    if (!g.message.empty()) ImGui::TextWrapped("%s", g.message.c_str());
}

// Accept (off where the pair has no pose to join, or one the run doubts), Accept as checked (on a
// pose the run doubts) and Refuse.
void gcDrawDecisions(tolm::GuidedRunState& gs, tolm::AppServices& sv, bool searching) {
    const tolm::GuidedState& g = (*gs.guided);
    // Where no pose stands up to the scanners or the whole job, the default is Refuse; where there
    // is no pose, or the run doubts the one on show, Accept is off and the card says what to do.
    const bool refuse = !searching && tolm::guidedProposesRefusal(gs, sv);
    const std::string off = searching ? std::string() : tolm::guidedAcceptOff(gs, sv);
    if (refuse) ImGui::TextColored(ImVec4(0.95f, 0.6f, 0.25f, 1.0f), "%s", tolm::kGuidedRefuseProposed);
    if (!off.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.6f, 0.25f, 1.0f));
        ImGui::TextWrapped("%s", off.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::BeginDisabled(!off.empty());
    const bool accept =
        refuse || !off.empty() ? ImGui::Button("Accept and next##guidedaccept", ImVec2(-1.0f, 0.0f))
                               : tolm::colourButton("Accept and next##guidedaccept", kGcGreen, ImVec2(-1.0f, 0.0f));
    ImGui::EndDisabled();
    if (accept) gs.guidedAccept(nullptr);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "The two on show become one bundle at their current relative pose and the next pair comes up; "
            "connections you make by hand count too. The joint solve at the run's end starts from these joins and "
            "moves every scan that is not locked.");
    // A doubt Accept stays on for (seen empty space past the tight gates, a loose fit) holds the
    // join apart until checked: the user who checked it says so here, as where Accept is off.
    if ((!off.empty() || !tolm::guidedDoubt(gs, sv).empty()) && g.poseOnShow && !searching) {
        if (ImGui::Button("Accept as checked##guidedchecked", ImVec2(-1.0f, 0.0f))) gs.guidedAccept(tolm::kGuidedCheckedByYou);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("You checked the pose on show and find it right: it is joined and placed like any join, "
                              "the run's doubt cleared.");
    }
    const bool refused =
        refuse ? tolm::colourButton("Refuse and next##guidedrefuse", kGcGreen, ImVec2(-1.0f, 0.0f))
               : ImGui::Button("Refuse and next##guidedrefuse", ImVec2(-1.0f, 0.0f));
    if (refused) tolm::guidedRefuse(gs, sv);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "The refused pose is taken off the Hot cloud first; when pairing, each of the two is tried against the next "
            "scan in the queue; in a chain the refused scan starts a new bundle; in the loose round and the review, the "
            "next candidate.");
}

}  // namespace

void tolm::drawGuidedRegistrationCard(GuidedRunState& gs, AppServices& sv) {
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedHideFlat = gs.guidedHideFlat;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (!tolm::beginCard("Guided registration", kGcOrange, false)) return;
    GuidedState& g = guided;
    const bool searching = tolm::guidedAligning(gs, sv);
    if (!g.active) {
        gcDrawIdle(gs, sv, searching);
        tolm::endCard();
        return;
    }
    ImGui::Text("Round %d -- %s", int(g.round), tolm::guidedPhaseText(g.phase, g.growChain));
    ImGui::TextColored(ImVec4(0.55f, 0.75f, 1.0f, 1.0f), "%s", tolm::bundleLabel(gs, sv, g.sideA.ids).c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("(Jet)  +");
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.65f, 0.35f, 1.0f), "%s", tolm::bundleLabel(gs, sv, g.sideB.ids).c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("(Hot)");
    ImGui::TextDisabled(
        "%zu waiting, %zu bundled this round, %zu loose, %zu NoPair%s", g.queue.size(), g.done.size(),
        g.loose.size(), g.noPair.size(),
        guidedAheadJob.running.load() && g.aheadKind < 0 ? "  (the next pair is being computed)" : "");
    if (searching && !guidedPairJob.running.load() && tolm::guidedAwaitsEvidence(gs, sv)) {
        ImGui::TextColored(ImVec4(0.13f, 0.66f, 0.60f, 1.0f), "Reading the whole job first... %.0f%%",
                           double(gs.guidedEvidenceJob.search.progress.load()) * 100.0);
        if (ImGui::Button("Judge without it##guidedjudgenow", ImVec2(-1.0f, 0.0f)))
            tolm::guidedJudgeWithoutEvidence(gs, sv);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "The pairs come before you now, each read on its own; the whole job's word on them comes when its "
                "search ends, and may then doubt a join you made.");
    } else if (gs.guidedStartJob) {
        ImGui::TextColored(ImVec4(0.13f, 0.66f, 0.60f, 1.0f), "Reading the scans first... %.0f%%",
                           double(gs.guidedStartJob->progress.load()) * 100.0);
    } else if (searching) {
        ImGui::TextColored(
            ImVec4(0.13f, 0.66f, 0.60f, 1.0f), "Aligning... %.0f%%",
            double((g.aheadKind >= 0 ? guidedAheadJob : guidedPairJob).progress.load()) * 100.0);
    } else if (!g.message.empty()) {
        ImGui::TextWrapped("%s", g.message.c_str());
    }
    bool hide = guidedHideFlat;
    if (ImGui::Checkbox("Hide horizontal points##guidedhideflat2", &hide)) {
        guidedHideFlat = hide;
        shared.setStatus(tolm::guidedHideHorizontal(gs, sv));
    }
    tolm::helpMarker(
        "Every cloud's floors and ceilings out of the view (on by default under the mode). The view only: the "
        "alignments use every point.");
    ImGui::BeginDisabled(searching);
    gcDrawDecisions(gs, sv, searching);
    char label[64];
    std::snprintf(label, sizeof label, "Next pose (%d of %zu)##guidedpose", g.poses.empty() ? 0 : g.poseIndex + 1,
                  g.poses.size());
    ImGui::BeginDisabled(g.poses.size() < 2);
    if (ImGui::Button(label, ImVec2(-1.0f, 0.0f))) tolm::guidedNextPose(gs, sv);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "The search keeps every pose that passed its gates, the best RMSE on show; when two fit nearly as well, "
            "cycle them.");
    if (ImGui::Button("Refine from current pose##guidedrefine", ImVec2(-1.0f, 0.0f))) tolm::guidedRefineHere(gs, sv);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "The fine alignment (levelled ICP, half a metre and 5 degrees of capture) of the Hot cloud onto the Jet one "
            "from where they stand; for two bundles their clouds within 30 m of the seam merged, capture 0.6 m.");
    if (ImGui::Button(g.residualView ? "Clear paint##guidedpaint" : "Paint residual##guidedpaint", ImVec2(-1.0f, 0.0f)))
        tolm::guidedResidualView(gs, sv, !g.residualView);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Colours the two by their distance to each other (blue near, red at the residual-paint scale).");
    ImGui::BeginDisabled(!g.undo);
    if (ImGui::Button("Undo last accept##guidedundo", ImVec2(-1.0f, 0.0f))) tolm::guidedUndoAccept(gs, sv);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Dissolves the bundle the last Accept made and puts that pair back on show.");
    ImGui::EndDisabled();
    if (ImGui::Button("End guided registration##guidedend", ImVec2(-1.0f, 0.0f))) tolm::guidedFinish(gs, sv, false);
    if (!g.log.empty()) {
        char node[48];
        std::snprintf(node, sizeof node, "Log (%zu)##guidedlog", g.log.size());
        if (ImGui::TreeNode(node)) {
            for (auto it = g.log.rbegin(); it != g.log.rend(); ++it) ImGui::TextWrapped("%s", it->c_str());
            ImGui::TreePop();
        }
    }
    tolm::endCard();
}
