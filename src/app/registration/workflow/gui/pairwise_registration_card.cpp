// The "Registration" card of the Point cloud edit panel: one cloud aligned onto a reference by
// the App's single pairwise job; the result is shown with its scores and applied on request,
// the moving cloud's bundle carried along in the same undo group.
#include <algorithm>
#include <cstdio>

#include "cloudstore/loader.h"
#include "cloudstore/point_filters.h"
#include "imgui.h"
#include "registration/workflow/gui/pairwise_card.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

// Returns without touching the state when it refuses: a missing selection, the reference itself, a
// job still running or a slot without points leaves the last log and result on show. Register
// passes true for both stages; Coarse only and Fine only pass one of them.
void tolm::startPairRegistration(PairwiseState& st, AppServices& sv, bool runCoarse, bool runFine) {
    auto& pairRefIndex = st.pairRefIndex;
    auto& pairRegJob = st.pairRegJob;
    auto& pairRegParams = st.pairRegParams;
    auto& pairRegLog = st.pairRegLog;
    auto& pairRegResultShown = st.pairRegResultShown;
    auto& pairRegMoving = st.pairRegMoving;
    auto& pairRegMovingId = st.pairRegMovingId;
    auto& selectedCloud = sv.selectedCloud;
    auto& clouds = sv.clouds;
    const bool valid = selectedCloud >= 0 && selectedCloud < int(clouds.size()) && clouds[size_t(selectedCloud)].cloud;
    if (!valid || selectedCloud == pairRefIndex || pairRegJob.running.load()) return;
    if (pairRefIndex < 0 || pairRefIndex >= int(clouds.size()) || !clouds[size_t(pairRefIndex)].cloud) return;
    pairRegParams.coarse = runCoarse;
    pairRegParams.fine = runFine;
    pairRegLog.clear();
    // The old result has to go before the id below is overwritten: were it still on show, Apply
    // would put the old pose on the newly chosen cloud.
    pairRegResultShown = false;
    pairRegMoving = selectedCloud;
    pairRegMovingId = clouds[size_t(selectedCloud)].id;
    // Points hidden only by the display filters take part; the others stay out.
    std::vector<tolm::LoadedOctree*> lifted;
    tolm::liftPointFilters(lifted, clouds[size_t(pairRefIndex)].cloud.get());
    // Where both slots hold the same octree it has been lifted through the reference already and
    // is not lifted a second time.
    if (clouds[size_t(selectedCloud)].cloud != clouds[size_t(pairRefIndex)].cloud)
        tolm::liftPointFilters(lifted, clouds[size_t(selectedCloud)].cloud.get());
    pairRegJob.joinIfDone();
    // The reference goes first and the moving cloud second; the pose that comes back is applied to
    // the second.
    pairRegJob.start(*clouds[size_t(pairRefIndex)].cloud, *clouds[size_t(selectedCloud)].cloud, pairRegParams);
    // Undoes the lifting above for each octree on the list, so the display filters hide their
    // points again once start has returned. A return added between the two would leave those
    // points showing.
    for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
}

// Carries the job's output into the state the card draws from, and can be called at any time: with
// no new lines and no result it changes nothing there.
void tolm::pairRegistrationPump(PairwiseState& st) {
    auto& pairRegJob = st.pairRegJob;
    auto& pairRegLog = st.pairRegLog;
    auto& pairRegResult = st.pairRegResult;
    auto& pairRegResultShown = st.pairRegResultShown;
    // Lines past kRegLogLines are taken from the job and dropped, so a long run keeps its first
    // lines, not its last.
    for (std::string& line : pairRegJob.takeLog())
        if (pairRegLog.size() < tolm::kRegLogLines) pairRegLog.push_back(std::move(line));
    // A failed run comes this way too; the card tells the outcomes apart by the result's error and
    // ok.
    if (pairRegJob.resultReady.load()) {
        pairRegResult = pairRegJob.takeResult();
        pairRegResultShown = true;
    }
    pairRegJob.joinIfDone();
}

// Moves the cloud by the shown result, then lets its bundle follow. Both happen inside one undo
// group, and both early checks come before that group is opened, so a refusal cannot leave it
// open.
void tolm::applyPairRegistration(PairwiseState& st, AppServices& sv) {
    auto& pairRegMovingId = st.pairRegMovingId;
    auto& pairRegResultShown = st.pairRegResultShown;
    auto& pairRegResult = st.pairRegResult;
    auto& pairRefIndex = st.pairRefIndex;
    const auto setCloudTransformWithBundle = [&sv](int slot, uint64_t referenceId, const glm::dmat4& before,
                                                  std::unordered_map<uint64_t, glm::dmat4>* previous,
                                                  std::vector<uint64_t>* moved, const char* label, bool carryLocked = false) {
        return sv.setCloudTransformWithBundle(slot, referenceId, before, previous, moved, label, carryLocked);
    };
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& applyRegistrationDelta = sv.applyRegistrationDelta;
    // The moving cloud is held by id: a close or reload in between refuses the result.
    const int k = cloudSlotById(pairRegMovingId);
    // Cleared before the check below, so the result is used up whether it is applied or refused
    // and cannot be applied twice.
    pairRegResultShown = false;
    // The id may be gone (k is negative, tested before it is used as an index) or its slot may
    // hold no points.
    if (k < 0 || !clouds[size_t(k)].cloud) {
        shared.setStatus("Registration: the cloud that was registered is no longer open -- nothing was moved.");
        return;
    }
    // Must be read before the delta is applied: the bundle step is given this earlier pose, and
    // one read afterwards would already contain the move.
    const glm::dmat4 before = clouds[size_t(k)].transform;
    // Twelve numbers: the rotation's nine in the result's own order at 0 to 8, then the
    // translation at 9 to 11, so translation[2] lands in delta[11].
    double delta[12];
    for (int i = 0; i < 9; ++i) delta[i] = pairRegResult.rotation[size_t(i)];
    for (int i = 0; i < 3; ++i) delta[9 + i] = pairRegResult.translation[size_t(i)];
    tolm::beginUndoGroup(view.drawingUndo);
    applyRegistrationDelta(k, delta);
    std::vector<uint64_t> carried;
    int locked = 0;
    // The reference may have been closed since the run. The cloud still moves then, but no bundle
    // is carried, as that step needs the reference's id.
    const bool refLoaded = pairRefIndex >= 0 && pairRefIndex < int(clouds.size()) && clouds[size_t(pairRefIndex)].cloud;
    if (refLoaded)
        locked = setCloudTransformWithBundle(k, clouds[size_t(pairRefIndex)].id, before, nullptr, &carried,
                                             "bundle carried");
    // Ends the group, so that a later edit does not join this step.
    view.drawingUndo.undoGroup = 0;
    char text[200];
    // With three carried and one locked this reads "3 bundle members carried along, 1 locked left
    // where it was". A cloud with nothing carried and nothing locked gets no message here.
    if (locked > 0) {
        std::snprintf(text, sizeof text, "Registration applied; %zu bundle member%s carried along, %d locked left where %s.",
                      carried.size(), carried.size() == 1 ? "" : "s", locked, locked == 1 ? "it was" : "they were");
        shared.setStatus(text);
    } else if (!carried.empty()) {
        std::snprintf(text, sizeof text, "Registration applied; %zu bundle member%s carried along.", carried.size(),
                      carried.size() == 1 ? "" : "s");
        shared.setStatus(text);
    }
}

void tolm::drawRegistrationCard(PairwiseState& st, AppServices& sv) {
    auto& pairRefIndex = st.pairRefIndex;
    auto& pairRegParams = st.pairRegParams;
    auto& pairRegJob = st.pairRegJob;
    auto& pairRegResultShown = st.pairRegResultShown;
    auto& pairRegResult = st.pairRegResult;
    auto& pairRegMovingId = st.pairRegMovingId;
    auto& pairRegLog = st.pairRegLog;
    auto& clouds = sv.clouds;
    auto& selectedCloud = sv.selectedCloud;
    auto& loader = sv.loader;
    const auto& saveLasRunning = sv.saveLasRunning;
    const auto& cloudSlotById = sv.cloudSlotById;
    // A card that is not open returns without endCard; each way out after this line has to call
    // it.
    if (!tolm::beginCard("Registration", tolm::kUiTeal, false)) return;
    int open = 0;
    // Slots can be without a loaded cloud, so the slots' number alone does not tell whether there
    // are two to align.
    for (const CloudSlot& s : clouds) open += s.cloud != nullptr;
    if (open < 2) {
        ImGui::TextDisabled("Open at least two clouds to register one onto another.");
        tolm::endCard();
        return;
    }
    // Slots may have gone since the last frame: index 4 with three slots left becomes 2. The count
    // above guarantees at least two slots, so the upper bound is never below zero.
    pairRefIndex = std::clamp(pairRefIndex, 0, int(clouds.size()) - 1);
    // A negative width leaves that much free at the right edge, here for the help marker and the
    // gap before it.
    ImGui::SetNextItemWidth(-(tolm::helpMarkerWidth() + ImGui::GetStyle().ItemSpacing.x));
    if (ImGui::BeginCombo("##regref", clouds[size_t(pairRefIndex)].name.c_str())) {
        for (size_t k = 0; k < clouds.size(); ++k) {
            // Dear ImGui tells items apart by their label, so two clouds of the same name would
            // clash without the slot number.
            ImGui::PushID(int(k));
            if (ImGui::Selectable(clouds[k].name.c_str(), int(k) == pairRefIndex)) pairRefIndex = int(k);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    tolm::helpMarker("Reference: the cloud that does not move and defines the frame -- normally the most trusted scan, "
                     "or the one already in survey coordinates.");
    const bool valid = selectedCloud >= 0 && selectedCloud < int(clouds.size()) && clouds[size_t(selectedCloud)].cloud;
    ImGui::TextDisabled("Aligning:  %s", valid ? clouds[size_t(selectedCloud)].name.c_str() : "(no cloud selected)");
    const bool isRef = valid && selectedCloud == pairRefIndex;
    if (isRef)
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f),
                           "That is the reference -- select a different cloud in Open > Point cloud to align.");
    ImGui::TextDisabled("The SELECTED cloud is the one that moves.");
    ImGui::Checkbox("Use gravity (floor) constraint", &pairRegParams.levelled);
    ImGui::SameLine();
    tolm::helpMarker("Fits the dominant floor plane in both clouds and searches the yaw only. Turn it off for "
                     "something without a floor.");
    ImGui::Checkbox("Free-space check", &pairRegParams.freeSpaceCheck);
    ImGui::SameLine();
    tolm::helpMarker("Rejects a pose that puts moving points where the reference scanner saw empty air. Needs "
                     "scanner-centred clouds.");
    ImGui::TextUnformatted("Points used");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-(tolm::helpMarkerWidth() + ImGui::GetStyle().ItemSpacing.x));
    ImGui::SliderInt("##regpts", &pairRegParams.pointsUsed, 50000, 2000000, "%d", ImGuiSliderFlags_Logarithmic);
    // A value typed into the slider with Ctrl+click can leave its range; 10 becomes 50000 here.
    pairRegParams.pointsUsed = std::clamp(pairRegParams.pointsUsed, 50000, 2000000);
    ImGui::SameLine();
    tolm::helpMarker("Each cloud is strided down to this many points before registering.");
    // Read once, so the buttons, the progress bar and the log agree within a frame even if the job
    // ends meanwhile. A job started by the buttons below shows its progress from the next frame.
    const bool running = pairRegJob.running.load();
    ImGui::BeginDisabled(running || !valid || isRef || loader.busy.load() || saveLasRunning());
    // Three equal buttons share what the gaps and the help marker leave: 400 wide with a marker of
    // 19 gives (400 - 12 - 19) / 3 = 123 each.
    const float w = (ImGui::GetContentRegionAvail().x - 12.0f - tolm::helpMarkerWidth()) / 3.0f;
    if (tolm::colourButton("Register", tolm::kUiTeal, ImVec2(w, 0))) tolm::startPairRegistration(st, sv, true, true);
    ImGui::SameLine();
    if (ImGui::Button("Coarse only", ImVec2(w, 0))) tolm::startPairRegistration(st, sv, true, false);
    ImGui::SameLine();
    if (ImGui::Button("Fine only", ImVec2(w, 0))) tolm::startPairRegistration(st, sv, false, true);
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker("Register: a global search that needs no initial guess, then ICP. Fine only starts from the "
                     "cloud's current position: place it roughly with Transform first.");
    if (running) {
        ImGui::ProgressBar(std::clamp(pairRegJob.progress.load(), 0.0f, 1.0f), ImVec2(-1.0f, 0.0f));
        // This only raises the flag; the bar and this button stay until the job itself reports
        // that it no longer runs.
        if (ImGui::Button("Cancel", ImVec2(-1.0f, 0.0f))) pairRegJob.cancel = true;
    }
    if (pairRegResultShown) {
        ImGui::Separator();
        const tolm::RegResult& r = pairRegResult;
        // The error comes first, then a run without a pose. Apply is drawn only in the last
        // branch, so neither of those outcomes can be applied from here.
        if (!r.error.empty()) {
            ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", r.error.c_str());
        } else if (!r.ok) {
            ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "No pose found.");
            ImGui::TextDisabled("Try turning the gravity constraint off, or pre-place the cloud with Transform and use "
                                "Fine only.");
        } else {
            if (r.confident)
                ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.5f, 1.0f), "[ ok ]");
            else
                ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "[LOW CONFIDENCE]");
            ImGui::SameLine();
            ImGui::TextDisabled("moved %.3f m, %.2f deg  in %.1f s", r.translationM, r.rotationDeg, r.seconds);
            // Overlap and free space are held as fractions: a fitness of 0.62 shows as 62%, a
            // violation of 0.013 as 1.3%.
            ImGui::Text("RMSE %.4f m   overlap %.0f%%   margin %.2f   free-space %.1f%%", r.rmse, r.fitness * 100.0,
                        r.margin, r.violation * 100.0);
            if (!r.confident)
                ImGui::TextWrapped("The registrar found a pose it does not trust: another alignment fits the overlap "
                                   "about as well. Look at it before keeping it.");
            // Follows the registered cloud's id, not the selection, so the user may select another
            // cloud before applying.
            ImGui::BeginDisabled(cloudSlotById(pairRegMovingId) < 0);
            if (tolm::colourButton("Apply to cloud", tolm::kUiTeal, ImVec2(200, 0))) tolm::applyPairRegistration(st, sv);
            ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button("Discard", ImVec2(150, 0))) pairRegResultShown = false;
            ImGui::SameLine();
            tolm::helpMarker("Applying folds the pose into the cloud's Transform; it is saved with the project and "
                             "Ctrl+Z undoes it.");
        }
    }
    // The log does not depend on the result: it stays after Apply or Discard, until the next start
    // clears it.
    if (!pairRegLog.empty()) {
        ImGui::BeginChild("##reglog", ImVec2(-1.0f, 150.0f), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar);
        for (const std::string& line : pairRegLog) ImGui::TextUnformatted(line.c_str());
        // Follows the newest line only during a run; afterwards the user can scroll back freely.
        if (running) ImGui::SetScrollHereY(1.0f);
        // Dear ImGui wants EndChild whatever BeginChild returned, unlike EndCombo, which is called
        // only for an open combo.
        ImGui::EndChild();
    }
    tolm::endCard();
}
