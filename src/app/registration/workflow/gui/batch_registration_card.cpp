// The "Batch registration" card of the Point cloud edit panel and its "Register options"
// dialog: which clouds take part, which stays fixed, and the steps of a placed job (find
// pairs, register, accept, solve) with the report and the pairs table.
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "cloudstore/loader.h"
#include "cloudstore/station_file.h"
#include "common/text.h"
#include "exchange/file_dialogs.h"
#include "imgui.h"
#include "registration/workflow/gui/register_options_help.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"

// Draws the batch card and its options dialog anew each frame and keeps no state of its own:
// widgets read and write the shared run state directly, and buttons hand over to the functions
// that search, register and solve. The card lists the clouds by bundle, one row function per
// cloud, with picks held by slot index and the fixed cloud held by id. Both places that start a
// run go through the same locked clouds question, told apart by a tag. The dialog opens from a
// flag the card sets, and its steps run in order: pairs are found, registered, accepted, then
// solved.
void tolm::drawBatchRegistrationCard(RegRunState& wf, AppServices& sv) {
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regPicked = wf.regPicked;
    auto& reg = wf.reg;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& regOptionsAsk = wf.regOptionsAsk;
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& computeBundles = sv.computeBundles;
    const auto& cloudNameById = sv.cloudNameById;
    const auto& saveLasRunning = sv.saveLasRunning;
    // A false return skips both the body and endCard, but the dialog is still drawn: ImGui shows a
    // popup only in frames that submit it, so an options window already open would vanish without
    // this call.
    if (!tolm::beginCard("Batch registration", tolm::kUiBlue, false)) {
        tolm::drawRegisterOptions(wf, sv);
        return;
    }
    if (clouds.size() < 2) {
        ImGui::TextDisabled("Open two or more clouds to register them as a set.");
        tolm::endCard();
        return;
    }
    // Must come before the rows: regPicked runs parallel to clouds, and everything below indexes
    // it by slot without a range check.
    tolm::syncRegPicked(wf, sv);
    // The fixed cloud is kept by id, so it survives a change of slot order. An id that no longer
    // has a slot is replaced here, before a row compares against it.
    if (cloudSlotById(regFixedCloud) < 0) regFixedCloud = tolm::defaultFixedCloud(wf, sv);
    const float rowH = ImGui::GetFrameHeight() + 4.0f;
    // Room for at most eight rows: 3 clouds give 3 * rowH + 6, 20 clouds give 8 * rowH + 6 and the
    // list scrolls. Bundle headings are not counted, so a list with bundles scrolls a little
    // sooner.
    ImGui::BeginChild("##regclouds", ImVec2(-1.0f, rowH * float(std::min<size_t>(clouds.size(), 8)) + 6.0f),
                      ImGuiChildFlags_Borders);
    // Bundles first, each with one box that picks or drops all its members; then the rest.
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> lists;
    std::vector<int> numbers;
    computeBundles(bundleOf, lists, numbers);
    bool anyBundle = false;
    // Members are gathered by slot, since picks and rows work on slot indices while bundleOf is
    // keyed by cloud id. A bundle with no cloud among the slots gets no heading.
    for (size_t b = 0; b < lists.size(); ++b) {
        std::vector<int> members;
        for (size_t k = 0; k < clouds.size(); ++k)
            if (auto it = bundleOf.find(clouds[k].id); it != bundleOf.end() && it->second == int(b))
                members.push_back(int(k));
        if (members.empty()) continue;
        anyBundle = true;
        // Every heading uses the label ##bpick, so the pushed number is what tells their boxes
        // apart. The offset keeps it clear of the slot numbers the rows push.
        ImGui::PushID(70000 + int(b));
        // Worked out from the members each frame, not stored. With 2 of 3 picked the box shows
        // empty, and a click picks all 3; the next click drops all 3. The list is never empty
        // here, so all_of cannot be true for want of members.
        bool all = std::all_of(members.begin(), members.end(), [&](int k) { return regPicked[size_t(k)] != 0; });
        if (ImGui::Checkbox("##bpick", &all))
            for (int k : members) regPicked[size_t(k)] = all ? 1 : 0;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Pick or drop every cloud of this bundle.");
        ImGui::SameLine();
        // A bundle without an entry in numbers falls back to its index plus one: index 2 reads
        // "Bundle 3".
        ImGui::TextColored(ImVec4(0.95f, 0.85f, 0.55f, 1.0f), "Bundle %d  (%d cloud%s)",
                           b < numbers.size() ? numbers[b] : int(b) + 1, int(members.size()),
                           members.size() == 1 ? "" : "s");
        ImGui::PopID();
        for (int k : members) tolm::drawBatchCloudRow(wf, sv, k, true);
    }
    bool first = true;
    // Second pass for the clouds bundleOf does not know. The heading appears once, above the first
    // of them, and only if a bundle was drawn above.
    for (size_t k = 0; k < clouds.size(); ++k) {
        if (bundleOf.count(clouds[k].id)) continue;
        if (first && anyBundle) ImGui::TextDisabled("Not in a bundle");
        first = false;
        // anyBundle is passed as inBundle, so loose clouds are indented like bundled ones and the
        // columns line up.
        tolm::drawBatchCloudRow(wf, sv, int(k), anyBundle);
    }
    ImGui::EndChild();
    if (ImGui::Button("All##regpickall", ImVec2(60, 0))) std::fill(regPicked.begin(), regPicked.end(), 1);
    ImGui::SameLine();
    if (ImGui::Button("None##regpicknone", ImVec2(60, 0))) std::fill(regPicked.begin(), regPicked.end(), 0);
    ImGui::SameLine();
    ImGui::TextDisabled("%d of %zu picked; fixed: %s", static_cast<int>(std::count(regPicked.begin(), regPicked.end(), 1)),
                        clouds.size(), cloudNameById(regFixedCloud));
    // A slot can exist without a loaded cloud, so the size test above is not enough: the search
    // needs two slots that hold one.
    int openClouds = 0;
    for (const CloudSlot& c : clouds) openClouds += c.cloud != nullptr;
    const bool canSearch = reg.engine == 0 && !tolm::registrationRunning(wf, sv) && openClouds >= 2 && !loader.busy.load() && !saveLasRunning();
    ImGui::BeginDisabled(!canSearch);
    // A negative width means "up to this far from the right edge", which leaves exactly the space
    // the help marker and its gap need on the same line. The tag passed on click is the one this
    // card's question is drawn with below.
    if (tolm::colourButton("Global register##regglobal", tolm::kUiOrange, ImVec2(-(tolm::helpMarkerWidth() + ImGui::GetStyle().ItemSpacing.x), 0.0f)))
        tolm::startOrAskLocked(wf, sv, kLockedAskGlobal);
    ImGui::EndDisabled();
    // This asks about the last item, so it has to stay directly after the button. The button is
    // disabled in this case, and ImGui reports no hover on a disabled item without the flag.
    if (reg.engine != 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("The global search needs the Levelled ICP engine (Register options > Engine).");
    ImGui::SameLine();
    tolm::helpMarker(
        "For an unplaced job: every scan anywhere on the site and turned any way about Z. Each scan becomes a wall "
        "map seen from above at half a metre a cell; wall directions give the relative yaw, correlated maps the "
        "position and the floors the height. The best hypotheses are verified by the levelled ICP with strict gates, "
        "solved by the pose graph, then Register and solve runs from the placed poses. Levelled scans only; a cloud "
        "whose walls cannot be matched stays where it was, not connected.");
    tolm::drawLockedCloudsWarning(wf, sv, kLockedAskGlobal);
    // Stage 1 has its own way to cancel and is tested first, so the two cancel buttons never show
    // together.
    if (regGlobalStage == 1) {
        if (ImGui::Button("Cancel global search##regglobalcancel", ImVec2(-1.0f, 0.0f))) tolm::cancelGlobalSearch(wf, sv);
    } else if (tolm::registrationRunning(wf, sv) && ImGui::Button("Cancel registration##regbcancel", ImVec2(-1.0f, 0.0f))) {
        tolm::cancelBatchRun(wf, sv);
    }
    if (!globalSearchNote.empty()) ImGui::TextWrapped("%s", globalSearchNote.c_str());
    // Only raises the flag. The popup is opened in drawRegisterOptions, after endCard, so that it
    // is opened and begun at the same level of the ImGui id stack.
    if (ImGui::Button("Register options##regopts", ImVec2(-1.0f, 0.0f))) regOptionsAsk = true;
    tolm::endCard();
    tolm::drawRegisterOptions(wf, sv);
}

// One row for the cloud in slot k, which must be valid for both clouds and regPicked. The radio
// button stores the cloud's id, so choosing one releases the previous one; it leaves the pick box
// as it was.
void tolm::drawBatchCloudRow(RegRunState& wf, AppServices& sv, int k, bool inBundle) {
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regSolveStates = wf.regSolveStates;
    auto& clouds = sv.clouds;
    CloudSlot& s = clouds[size_t(k)];
    if (inBundle) ImGui::Indent(12.0f);
    // All rows share the same widget labels; without the slot number in the id they would act as
    // one widget.
    ImGui::PushID(k);
    bool pick = regPicked[size_t(k)] != 0;
    if (ImGui::Checkbox("##rpick", &pick)) regPicked[size_t(k)] = pick ? 1 : 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("##rfixed", s.id == regFixedCloud)) regFixedCloud = s.id;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fixed: this cloud does not move; the others are brought to it.");
    ImGui::SameLine();
    const auto state = regSolveStates.find(s.id);
    // -1 stands for a cloud the solve states have no entry for.
    const std::string marks = tolm::batchCloudMarks(s.id == regFixedCloud, s.pose.transformLocked,
                                                    state != regSolveStates.end() ? state->second : -1);
    ImGui::Text("%s   %s%s", s.name.c_str(), tolm::pointCountText(s.cloud ? s.cloud->points.size() : 0).c_str(),
                marks.c_str());
    ImGui::PopID();
    if (inBundle) ImGui::Unindent(12.0f);
}

// Drawn where the run was asked from: a modal opened outside the Register options window
// would close it. Each run's question has its own id: two cards of one panel draw theirs.
void tolm::drawLockedCloudsWarning(RegRunState& wf, AppServices& sv, uint8_t askedFrom) {
    auto& regLockedWarn = wf.regLockedWarn;
    auto& regFixedCloud = wf.regFixedCloud;
    const auto& cloudNameById = sv.cloudNameById;
    const char* kTitle = "Locked clouds##globalwarn";
    ImGui::PushID(int(askedFrom));
    // The popup is opened again whenever regLockedWarn holds this tag and it is not showing.
    // Closing it is therefore not enough to end the question: each button also passes an answer
    // on.
    if (regLockedWarn == askedFrom && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    tolm::centreNextWindow(true);
    // There is no close cross, so the buttons carry the answer. EndPopup belongs only to a true
    // return, while PopID is needed on both paths.
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PopID();
        return;
    }
    // Collected again each frame, so the text, the list and the choice of buttons follow the
    // current picks and locks. The pointers go into sv.clouds and must not be kept beyond this
    // draw.
    const std::vector<const CloudSlot*> locked = tolm::pickedLockedClouds(wf, sv);
    const bool stuck = tolm::regNothingCanMove(wf, sv);
    const char* fixedName = cloudNameById(regFixedCloud);
    ImGui::PushTextWrapPos(520.0f);
    ImGui::Text("%d picked cloud%s locked besides the fixed cloud (%s). A locked cloud does not move: it stays where "
                "it is and anchors the solve, like the fixed cloud. If it is not in its right place, the job will be "
                "placed around a wrong anchor.",
                int(locked.size()), locked.size() == 1 ? " is" : "s are", fixedName ? fixedName : "?");
    if (stuck)
        ImGui::TextUnformatted("Every picked cloud is locked or fixed: the solve can move none of them. Unlock them "
                               "all but the fixed cloud, or cancel and unlock the clouds to be placed yourself.");
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    // A long list scrolls inside the question, so its buttons stay on the screen.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Up to ten names show at once: 4 locked clouds give four lines, 30 give ten and a scroll bar.
    ImGui::BeginChild("##lockedlist", ImVec2(520.0f, line * float(std::min<size_t>(locked.size(), 10)) + 8.0f),
                      ImGuiChildFlags_None);
    for (const CloudSlot* c : locked) ImGui::BulletText("%s", c->name.c_str());
    ImGui::EndChild();
    ImGui::Separator();
    // When nothing could move, continuing with the locks kept is not offered; unlocking takes its
    // place.
    if (stuck) {
        if (ImGui::Button("Unlock all but the fixed cloud##globalwarn")) {
            ImGui::CloseCurrentPopup();
            tolm::answerLockedQuestion(wf, sv, LockedAnswer::unlockAllButFixed);
        }
    } else if (ImGui::Button("Continue##globalwarn", ImVec2(160, 0))) {
        ImGui::CloseCurrentPopup();
        tolm::answerLockedQuestion(wf, sv, LockedAnswer::keepLocks);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel##globalwarn", ImVec2(120, 0))) {
        ImGui::CloseCurrentPopup();
        tolm::answerLockedQuestion(wf, sv, LockedAnswer::cancel);
    }
    ImGui::EndPopup();
    ImGui::PopID();
}

// Settings are bound straight to wf.reg, so a change counts at once and there is nothing to apply
// or undo on Close.
void tolm::drawRegisterOptions(RegRunState& wf, AppServices& sv) {
    auto& regOptionsAsk = wf.regOptionsAsk;
    auto& reg = wf.reg;
    auto& regOptionsHelpAsk = wf.regOptionsHelpAsk;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& regBatchActive = wf.regBatchActive;
    auto& regPairs = wf.regPairs;
    auto& regPreSolvePoses = wf.regPreSolvePoses;
    auto& regReportDialog = wf.regReportDialog;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const char* kTitle = "Register options##regoptsdlg";
    // The flag is cleared as soon as it is used; left set, it would ask for the popup again in
    // every frame.
    if (regOptionsAsk) {
        ImGui::OpenPopup(kTitle);
        regOptionsAsk = false;
    }
    tolm::centreNextWindow(true);
    ImGui::SetNextWindowSize(ImVec2(880, 640), ImGuiCond_FirstUseEver);
    bool open = true;
    if (!ImGui::BeginPopupModal(kTitle, &open)) return;
    int openClouds = 0;
    for (const CloudSlot& s : clouds) openClouds += s.cloud != nullptr;
    // Limits only the number in the label, where 1 gives "1 pass" and 3 gives "3 passes";
    // reg.passes itself is not changed.
    const int passes = std::clamp(reg.passes, 1, 10);
    char label[96];
    std::snprintf(label, sizeof label, "Register and solve (%d pass%s)##regauto", passes, passes == 1 ? "" : "es");
    if (ImGui::Button("Close##regoptsdlg") || !open) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Help##regoptshelp", ImVec2(120, 0))) regOptionsHelpAsk = true;
    tolm::drawRegisterOptionsHelp(regOptionsHelpAsk);
    // Only the settings scroll: Close and Help stay in reach however far down the user is.
    ImGui::BeginChild("##regoptsbody", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::SeparatorText("Run everything");
    ImGui::BeginDisabled(tolm::registrationRunning(wf, sv) || openClouds < 2);
    if (ImGui::Button(label)) tolm::startOrAskLocked(wf, sv, kLockedAskRegisterSolve);
    ImGui::EndDisabled();
    // Drawn with this button's own tag, inside the dialog, so the question stacks on top of it and
    // the card's copy stays closed.
    tolm::drawLockedCloudsWarning(wf, sv, kLockedAskRegisterSolve);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    ImGui::SliderInt("##regpasses", &reg.passes, 1, 10);
    ImGui::Checkbox("Close loops##regloops", &reg.closeLoops);
    ImGui::SameLine();
    ImGui::Checkbox("Finish with Refine V3##regfinalv3", &reg.finishRefineV3);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "%s", ("Refine the solved block as scans at the end of the run, each scanner's range scale "
                   "read from every scan at once. It runs where two or more placed scans have a scanner "
                   "position (an E57 scan's own, " +
                   tolm::stationFileAbout() + ", or one Find pairs estimated above its floor).")
                      .c_str());
    // A global search in stage 1 is left out here because the card has a separate cancel for it.
    if (tolm::registrationRunning(wf, sv) && regGlobalStage != 1 && ImGui::Button("Cancel registration##regbcancel"))
        tolm::cancelBatchRun(wf, sv);

    ImGui::SeparatorText("1  Find pairs");
    ImGui::SetNextItemWidth(160);
    ImGui::SliderFloat("Overlap voxel##reg", &reg.overlapVoxel, 0.05f, 20.0f, "%.2f m");
    ImGui::SetNextItemWidth(160);
    ImGui::SliderFloat("Minimum overlap##reg", &reg.minOverlap, 0.01f, 1.0f, "%.2f");
    ImGui::SetNextItemWidth(160);
    ImGui::SliderFloat("Max station distance##reg", &reg.maxStationDistance, 0.5f, 500.0f, "%.1f m");
    ImGui::SetNextItemWidth(160);
    ImGui::SliderInt("##regpartners", &reg.partnersPerCloud, 1, 50, "%d partners");
    ImGui::Checkbox("Indoor and outdoor apart##regsplit", &reg.indoorApart);
    ImGui::BeginDisabled(regBatchActive);
    if (ImGui::Button("Find pairs##regfind")) tolm::findPairs(wf, sv, false);
    ImGui::SameLine();
    if (ImGui::Button("Clear pairs##regclear")) tolm::clearRegPairs(wf, sv);
    ImGui::EndDisabled();

    ImGui::SeparatorText("2  Register each pair");
    ImGui::SetNextItemWidth(220);
    // The order of the entries is the meaning of reg.engine: 0 is the levelled ICP, 1 the
    // registrar. The tests for 0 and 1 below and the card's global search condition depend on it,
    // so a new engine belongs at the end.
    ImGui::Combo("Engine", &reg.engine, "Levelled ICP (stations)\0CLOUD_MATCH registrar\0");
    if (reg.engine == 1) ImGui::Checkbox("Fine only (start from the current poses)##regfine", &reg.fineOnly);
    ImGui::SetNextItemWidth(160);
    ImGui::SliderFloat("Capture range##reg", &reg.captureRange, 0.05f, 30.0f, "%.2f m");
    // A setting that only one engine shows is hidden for the other, but its value stays in reg and
    // returns with the engine.
    if (reg.engine == 0) {
        ImGui::SetNextItemWidth(160);
        ImGui::SliderFloat("Yaw search##reg", &reg.yawSearch, 0.5f, 180.0f, "%.1f deg");
    }
    ImGui::SetNextItemWidth(160);
    ImGui::SliderInt("##regicp", &reg.icp, 5, 500, "%d ICP iterations");
    ImGui::SetNextItemWidth(160);
    ImGui::SliderInt("##regpar", &reg.parallelPairs, 1, 8, "%d parallel pairs");
    ImGui::Checkbox("Refine tilt##regtilt", &reg.refineTilt);
    ImGui::BeginDisabled(regBatchActive || regPairs.empty());
    if (ImGui::Button("Register all pairs##regall")) tolm::startBatchRun(wf, sv);
    ImGui::EndDisabled();

    ImGui::SeparatorText("3  Accept a pair");
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Max move##regacc", &reg.maxMove, 0.05f, 100.0f, "%.2f m");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Max turn##regacc", &reg.maxTurn, 0.1f, 180.0f, "%.1f deg");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Max RMSE##regacc", &reg.maxRmse, 0.001f, 5.0f, "%.3f m");
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Min overlap (fitness)##regacc", &reg.minFitness, 0.01f, 1.0f, "%.2f");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::SliderFloat("Min structure overlap##regacc", &reg.minStructure, 0.01f, 1.0f, "%.2f");
    ImGui::Checkbox("Require a confident pose##regacc", &reg.requireConfident);
    ImGui::SameLine();
    ImGui::Checkbox("Free space gate##regfreespace", &reg.freeSpaceGate);
    ImGui::SameLine();
    ImGui::Checkbox("Survey order gates##regorder", &reg.surveyOrderGates);

    ImGui::SeparatorText("4  Solve poses");
    // Asked again each frame for the pairs as they stand. An empty table gives false, so Solve
    // needs no separate test for it.
    const bool anyAccepted =
        std::any_of(regPairs.begin(), regPairs.end(), [&wf, &sv](const RegPair& r) { return tolm::pairAccepted(wf, sv, r); });
    ImGui::BeginDisabled(!anyAccepted || regBatchActive);
    if (ImGui::Button("Solve poses##pgsolve")) tolm::solvePoseGraph(wf, sv);
    ImGui::EndDisabled();
    // The width is measured from the label before the button is drawn, so both labels must stay
    // the same or the wrap is judged on the wrong size.
    tolm::sameLineIfFits(tolm::buttonWidth("Revert last solve##pgrevert"));
    // No stored poses means there is no solve to go back from.
    ImGui::BeginDisabled(regPreSolvePoses.empty() || regBatchActive);
    if (ImGui::Button("Revert last solve##pgrevert")) tolm::revertLastSolve(wf, sv);
    ImGui::EndDisabled();
    tolm::sameLineIfFits(tolm::buttonWidth("Save report...##regreport"));
    // A reopened project has its links but no pairs table: they make the report's pairs.
    ImGui::BeginDisabled(regPairs.empty() && bundleLinks.empty());
    // Only starts the dialog. The chosen path comes back in a later frame and is handled after
    // EndChild, with regReportDialog carrying the state between.
    if (ImGui::Button("Save report...##regreport"))
        tolm::beginSaveDialog(regReportDialog, tolm::SaveDialog::regReport, "registration.csv");
    ImGui::EndDisabled();
    if (!regSolveSummary.empty()) ImGui::TextWrapped("%s", regSolveSummary.c_str());
    ImGui::SeparatorText("3  Accept a pair: the pairs");
    tolm::drawRegPairs(wf, sv, 230.0f);
    ImGui::EndChild();
    // The report's save dialog opens on top of this window: opened from outside it, it would
    // close the window the user is working in.
    if (tolm::drawFileDialog(regReportDialog) && !regReportDialog.result.empty() && !regReportDialog.result[0].empty())
        tolm::writeRegReport(wf, sv, regReportDialog.result[0]);
    ImGui::EndPopup();
}
