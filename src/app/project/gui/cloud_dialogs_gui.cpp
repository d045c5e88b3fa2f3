// The job pump's per-cloud questions: "Unload cloud?" before a cloud and its GPU buffers are
// dropped, and the one-cloud "Global shift" dialog (asked on a far landing, or opened from the
// Layers panel). Both keep the cloud's id, never its slot, across the frames they are open.
#include <cstdio>
#include <string>

#include <glm/geometric.hpp>

#include "common/text.h"
#include "cloudstore/loaded_octree.h"
#include "imgui.h"
#include "project/cloud_dialogs.h"
#include "cloudstore/loader.h"
#include "project/gui/project_dialogs.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// Two ImGui modals work from ids kept in the dialogs' state, and every frame that draws one looks
// its cloud's slot up again. A request stores the id, and the draw function opens the popup from
// that state and clears the id on closing. Applying a shift writes it into the slot, notes the
// values before and after, and starts a reload. A landing step, meant to be called repeatedly,
// waits for that reload, then moves the pivots or restores the old shift. A reload id of zero
// means no shift is pending, and a second one is refused until the landing step has run.
const char* kUnloadTitle = "Unload cloud?";
// ImGui hides the text after ## but hashes the whole string, so the open test, the open call and
// the modal must all use this same constant.
const char* kCloudShiftTitle = "Global shift##cloudshift";
const ImVec4 kUnloadEdited(1.0f, 0.55f, 0.45f, 1.0f);

}  // namespace

namespace tolm {

// Stores only the id; drawUnloadQuestion opens the popup when it sees one that is not zero. A slot
// out of range is ignored and leaves a question already pending as it was.
void requestUnloadCloud(ProjectDialogsState& pd, AppServices& sv, int slot) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& clouds = sv.clouds;
    if (slot < 0 || slot >= int(clouds.size())) return;
    cloudDialogs.unloadId = clouds[size_t(slot)].id;
}

// Resolves the id at the moment of unloading, because slots move when other clouds close. It
// returns right after the call, so the loop never goes on over a list that has just changed. False
// means no open cloud has this id.
bool unloadCloudById(AppServices& sv, uint64_t id) {
    auto& clouds = sv.clouds;
    const auto& unloadCloud = sv.unloadCloud;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].id == id) {
            unloadCloud(int(i));
            return true;
        }
    return false;
}

// Fills the fields with the shift the cloud has now, so Apply stays disabled until a value is
// edited. An empty slot is ignored. With shiftFar false the dialog leaves out the distance lines
// and labels its closing button Cancel.
void requestCloudShift(ProjectDialogsState& pd, AppServices& sv, int slot) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& clouds = sv.clouds;
    if (slot < 0 || slot >= int(clouds.size()) || !clouds[size_t(slot)].cloud) return;
    const CloudSlot& s = clouds[size_t(slot)];
    cloudDialogs.shiftId = s.id;
    cloudDialogs.shiftFar = false;
    for (int a = 0; a < 3; ++a) cloudDialogs.shiftEdit[a] = s.shift[a];
    cloudDialogs.shiftOpen = true;
}

// A shift reloads the cloud: not while a load, a LAS save, a VR session or another reload runs.
bool cloudShiftWaits(ProjectDialogsState& pd, AppServices& sv) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& loader = sv.loader;
    auto& reloadPath = sv.reloadPath;
    auto& shared = sv.shared;
    const auto& saveLasRunning = sv.saveLasRunning;
    // A non-empty reloadPath is a reload asked for while the loader may not be busy yet. The
    // pending reloadId covers the time until the landing step has run: a second shift before that
    // would overwrite the values needed to undo the first.
    return loader.busy.load() || saveLasRunning() || shared.running.load() || !reloadPath.empty() ||
           cloudDialogs.reloadId != 0;
}

// Every refusal comes before the first write, so a false return leaves the slot and the pending
// reload untouched. The caller may pass a null error. True means only that the reload was asked
// for; cloudShiftLandingStep settles the outcome later.
bool applyCloudShift(ProjectDialogsState& pd, AppServices& sv, uint64_t id, const double shift[3],
                     std::string* error) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& reloadCloud = sv.reloadCloud;
    const int k = cloudSlotById(id);
    if (k < 0) {
        if (error) *error = "The cloud is no longer open.";
        return false;
    }
    if (!tolm::finiteShift(shift)) {
        if (error) *error = "The shift is not a number.";
        return false;
    }
    // The dialog disables its button on the same test; repeating it here keeps the rule for any
    // caller.
    if (cloudShiftWaits(pd, sv)) {
        if (error) *error = "Wait for the load / save to finish (and stop VR) first.";
        return false;
    }
    CloudSlot& s = clouds[size_t(k)];
    if (tolm::sameShift(shift, s.shift)) {
        if (error) *error = "The cloud already has this shift.";
        return false;
    }
    tolm::CloudDialogs& d = cloudDialogs;
    d.reloadId = id;
    // A weak reference: it lets the landing step recognise the old octree without keeping its
    // memory alive during the reload.
    d.reloadOld = s.cloud;
    for (int a = 0; a < 3; ++a) {
        // The old value has to be read before the last line of this loop overwrites it.
        d.reloadBefore[a] = s.shift[a];
        d.reloadAfter[a] = shift[a];
        s.shift[a] = shift[a];  // the landing reads it
    }
    reloadCloud(k);
    shared.setStatus(tolm::cloudShiftAppliedStatus(s.name, shift));
    return true;
}

// Once the reload has landed, the pivots placed on the cloud move with its points (they sit
// in the cloud's frame, which the new shift moved); a reload that failed puts the old shift
// back, so the project never saves a shift the points do not have.
void cloudShiftLandingStep(ProjectDialogsState& pd, AppServices& sv) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    auto& openFailure = sv.openFailure;
    auto& reloadPath = sv.reloadPath;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::CloudDialogs& d = cloudDialogs;
    // Returns without effect until the loader is idle and no reload path is waiting, so it can be
    // called at any time.
    if (d.reloadId == 0 || loader.busy.load() || !reloadPath.empty()) return;
    const uint64_t id = d.reloadId;
    // Cleared before the early returns below, so each reload is settled once and a cloud closed
    // meanwhile does not block later shifts.
    d.reloadId = 0;
    const std::shared_ptr<tolm::LoadedOctree> old = d.reloadOld.lock();
    d.reloadOld.reset();
    const int k = cloudSlotById(id);
    if (k < 0) return;
    CloudSlot& s = clouds[size_t(k)];
    // The same octree still in the slot means the reload never replaced it. The null test keeps an
    // expired reference from matching a slot that holds no cloud.
    if (old && s.cloud == old) {
        for (int a = 0; a < 3; ++a) s.shift[a] = d.reloadBefore[a];
        shared.setStatus("'" + s.name + "': the reload failed, so the global shift was not applied." +
                         (openFailure.empty() ? std::string() : " " + openFailure));
        return;
    }
    // The pivots already include the old shift, so only the difference is added: with X going from
    // 100 to 250, a pivot at 10 moves to 160.
    for (NamedPivot& p : s.pivots)
        for (int a = 0; a < 3; ++a) p.p[a] += d.reloadAfter[a] - d.reloadBefore[a];
}

void drawUnloadQuestion(ProjectDialogsState& pd, AppServices& sv) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& hasUnsavedEdits = sv.hasUnsavedEdits;
    const auto& unsavedEditsText = sv.unsavedEditsText;
    const auto& viewCloudHasEdits = sv.viewCloudHasEdits;
    tolm::CloudDialogs& d = cloudDialogs;
    // The stored id alone keeps this question open, so whatever closes the popup must also zero
    // the id, or it opens again on the next frame.
    if (d.unloadId != 0 && !ImGui::IsPopupOpen(kUnloadTitle)) ImGui::OpenPopup(kUnloadTitle);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kUnloadTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int k = cloudSlotById(d.unloadId);
    bool edited = false;
    std::string list;
    if (k >= 0) {
        // The active cloud's edits can be listed in detail; for another cloud only whether it has
        // edits is asked, by id, so its list is one fixed line.
        if (k == activeCloud) {
            edited = hasUnsavedEdits();
            list = unsavedEditsText();
        } else {
            edited = viewCloudHasEdits(d.unloadId);
            list = "  - edits made while this cloud was selected\n";
        }
    }
    ImGui::TextUnformatted("Unload this cloud?");
    if (k >= 0) {
        const CloudSlot& s = clouds[size_t(k)];
        ImGui::TextDisabled("%s", s.name.c_str());
        if (s.cloud) ImGui::TextDisabled("%s points", tolm::pointCountText(s.cloud->points.size()).c_str());
    }
    if (edited) {
        ImGui::TextColored(kUnloadEdited, "It has edits that only exist in memory:");
        ImGui::TextUnformatted(list.c_str());
        ImGui::TextDisabled(
            "Unloading discards them. 'Save Point Cloud...' writes\nthe points out first; classification is "
            "written back\nwith 'Save classification'.");
    } else {
        ImGui::TextDisabled(
            "Nothing unsaved is lost. Reopening it re-reads and\nre-uploads the cloud, which on a large scan takes "
            "a\nwhile -- so this asks first.");
    }
    bool close = false;
    if (tolm::colourButton(edited ? "Discard and unload" : "Unload", edited ? tolm::kUiRed : tolm::kUiTeal,
                           ImVec2(200, 0))) {
        if (k >= 0) {
            // Copied first, because the slot's name cannot be read once the cloud is unloaded.
            const std::string name = clouds[size_t(k)].name;
            unloadCloudById(sv, d.unloadId);
            shared.setStatus("Unloaded " + name);
        }
        close = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(160, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) close = true;
    if (close) {
        d.unloadId = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void drawCloudShiftDialog(ProjectDialogsState& pd, AppServices& sv) {
    auto& cloudDialogs = pd.cloudDialogs;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shiftAskCloud = sv.shiftAskCloud;
    auto& shiftAskPopup = sv.shiftAskPopup;
    auto& shiftAskShow = sv.shiftAskShow;
    auto& shiftAskValue = sv.shiftAskValue;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& suggestGlobalShift = sv.suggestGlobalShift;
    tolm::CloudDialogs& d = cloudDialogs;
    // A cloud that landed far from the others asks here; the landing names its slot, held
    // from now on by id.
    if (shiftAskPopup && !shiftAskBatch) {
        // Cleared even when the slot below turns out to be invalid, so one landing asks at most
        // once.
        shiftAskPopup = shiftAskShow = false;
        if (shiftAskCloud >= 0 && shiftAskCloud < int(clouds.size()) && clouds[size_t(shiftAskCloud)].cloud) {
            d.shiftId = clouds[size_t(shiftAskCloud)].id;
            d.shiftFar = true;
            for (int a = 0; a < 3; ++a) d.shiftEdit[a] = shiftAskValue[a];
            d.shiftOpen = true;
        }
        shiftAskCloud = -1;
    }
    // A one-shot flag, unlike the unload question: it is dropped on opening, and closing the
    // dialog does not bring it back.
    if (d.shiftOpen && !ImGui::IsPopupOpen(kCloudShiftTitle)) {
        d.shiftOpen = false;
        ImGui::OpenPopup(kCloudShiftTitle);
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kCloudShiftTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int k = cloudSlotById(d.shiftId);
    // The cloud was closed while the dialog was open. EndPopup is still required here, since
    // BeginPopupModal returned true.
    if (k < 0) {
        d.shiftId = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const CloudSlot& s = clouds[size_t(k)];
    // Only whether another loaded cloud exists matters: it enables the estimate button, which has
    // nothing to compare with otherwise.
    int other = -1;
    for (size_t i = 0; i < clouds.size() && other < 0; ++i)
        if (int(i) != k && clouds[i].cloud) other = int(i);
    ImGui::TextUnformatted(tolm::cloudShiftHeading(s.name, d.shiftFar, clouds.size()).c_str());
    if (d.shiftFar) {
        // The distance is the length of the suggested shift: a suggestion of 3000, 4000, 0 reads
        // as 5000 metres.
        const double dist = glm::length(suggestGlobalShift(k));
        ImGui::TextDisabled("%s", tolm::cloudShiftDistanceLine(dist).c_str());
        ImGui::TextDisabled("%s", tolm::cloudShiftResolutionLine(dist).c_str());
        ImGui::TextUnformatted("Shift its coordinates so the centres roughly coincide?");
    }
    ImGui::TextDisabled("Metres ADDED to every coordinate of the file. Nothing on disk changes");
    ImGui::TextDisabled("until you save the cloud: the saved LAS then carries the shift.");
    const char* ids[3] = {"X (m)##shx", "Y (m)##shy", "Z (m)##shz"};
    for (int a = 0; a < 3; ++a) {
        ImGui::SetNextItemWidth(170);
        // A step of zero leaves out ImGui's plus and minus buttons.
        ImGui::InputDouble(ids[a], &d.shiftEdit[a], 0.0, 0.0, "%.3f");
    }
    ImGui::BeginDisabled(other < 0);
    if (ImGui::Button("Estimate from the other cloud", ImVec2(230, 0))) {
        const glm::dvec3 g = suggestGlobalShift(k);
        for (int a = 0; a < 3; ++a) d.shiftEdit[a] = g[a];
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Zero", ImVec2(70, 0)))
        for (double& v : d.shiftEdit) v = 0.0;
    ImGui::TextDisabled("Current shift: %.3f  %.3f  %.3f", s.shift[0], s.shift[1], s.shift[2]);
    const bool waits = cloudShiftWaits(pd, sv);
    // A value that is not finite counts as unchanged, so the one flag disables Apply for both
    // cases.
    const bool unchanged = tolm::sameShift(d.shiftEdit, s.shift) || !tolm::finiteShift(d.shiftEdit);
    bool close = false;
    ImGui::BeginDisabled(waits || unchanged);
    if (tolm::colourButton("Apply shift (reloads the cloud)", tolm::kUiTeal, ImVec2(260, 0))) {
        std::string error;
        // The dialog closes on a refusal too; the reason stays readable in the status line.
        if (!applyCloudShift(pd, sv, d.shiftId, d.shiftEdit, &error)) shared.setStatus(error);
        close = true;
    }
    ImGui::EndDisabled();
    if (waits) tolm::itemTooltip("Wait for the load / save to finish (and stop VR) first.");
    ImGui::SameLine();
    if (ImGui::Button(d.shiftFar ? "Keep coordinates" : "Cancel", ImVec2(160, 0)) ||
        ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        close = true;
    if (close) {
        d.shiftId = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace tolm
