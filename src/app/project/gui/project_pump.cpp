// The per-frame job pump: lands finished project jobs, serves the project requests raised by
// the menu, the keys and the pop-ups, fills the progress rows and draws the dialogs that
// follow the jobs, always in the same order. Every check is a flag read when nothing runs.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cloudstore/loader.h"
#include "cloudstore/open_routing.h"
#include "exchange/cad_drawing.h"
#include "imgui.h"
#include "panels/save_las_job.h"
#include "project/gui/project_steps.h"
#include "project/project_jobs.h"
#include "project/project_writer.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/panel_states.h"
#include "shell/status_pills.h"

namespace {
const ImVec4 kWarnEdits(1.0f, 0.72f, 0.35f, 1.0f);
const ImVec4 kPumpFailed(1.0f, 0.5f, 0.4f, 1.0f);

// Enter confirms an information dialog, but not the Enter that confirmed the file dialog in
// the frame this one appeared.
bool enterPressed() {
    // The false turns key repeat off, so a held Enter counts once. The call belongs between
    // BeginPopupModal and EndPopup, because IsWindowAppearing asks about the window being drawn at
    // that moment.
    return !ImGui::IsWindowAppearing() &&
           (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
}
}  // namespace

// Appends one row per job that is running at this moment, so the order of the checks is the order
// of the rows on screen. Several jobs can be busy together and then each gets its own row; an idle
// job adds nothing.
void tolm::projectProgressRows(ProjectState& st, AppServices& sv) {
    auto& overlayRows = sv.progressRows;
    auto& loader = sv.loader;
    auto& view = sv.view;
    if (st.projectJob && st.projectJob->busy.load())
        overlayRows.push_back({"Loading project", st.projectJob->progress.load(), st.projectJob->statusCopy()});
    if (loader.busy.load()) overlayRows.push_back({"Loading cloud", loader.progress.load(), loader.statusText()});
    tolm::OctreeRebuildJob& rebuild = tolm::octreeRebuildJob();
    if (rebuild.busy.load()) overlayRows.push_back({"Rebuilding octree", rebuild.progress.load(), rebuild.statusCopy()});
    if (view.orthoTiffActive())
        overlayRows.push_back({"Orthophoto", view.orthoTiffProgress(), view.orthoTiffProgressText()});
    // Any image job that is not a capture is labelled "Orthophoto", the same label the TIFF
    // export's row carries.
    if (view.imageJobActive())
        overlayRows.push_back({view.imageJob.kind == tolm::ViewImageJob::Kind::capture ? "Capture" : "Orthophoto",
                               tolm::viewImageProgress(view.imageJob), tolm::viewImageProgressLine(view.imageJob)});
}

void tolm::drawLoadingProjectDialog(ProjectState& st) {
    const char* kTitle = "Loading project";
    // The null test comes first, since there may be no project job at all. The else branch further
    // down relies on it: busy being true proves st.projectJob can be dereferenced.
    const bool busy = st.projectJob && st.projectJob->busy.load();
    // It stands back while the exit question is up, and comes back if that is cancelled.
    if (busy && !ImGui::IsPopupOpen(kTitle) && !st.exitQuestionUp) ImGui::OpenPopup(kTitle);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The popup is closed from inside its own Begin/End pair, because CloseCurrentPopup acts on
    // the popup being drawn. EndPopup is still due in this frame on both branches.
    if (!busy) {
        ImGui::CloseCurrentPopup();
    } else {
        ImGui::TextDisabled("%s", tolm::pathFileName(st.projectJob->path).c_str());
        ImGui::ProgressBar(st.projectJob->progress.load(), ImVec2(360.0f, 0.0f));
        ImGui::TextUnformatted(st.projectJob->statusCopy().c_str());
    }
    ImGui::EndPopup();
}

// Only records the request; no job starts here. serveProjectRequests picks up a load or a join
// when no save is under way, and a second request of the same kind before then replaces the first
// path.
void tolm::requestProjectOpen(ProjectState& st, const std::string& project, ProjectOpenAction action) {
    if (action == ProjectOpenAction::join) st.projectToJoin = project;
    if (action == ProjectOpenAction::load) st.projectToLoad = project;
    if (action == ProjectOpenAction::askSaveFirst) {
        st.projectAwaitingSave = project;
        st.projectSaveQuestion = true;
    }
}

void tolm::serveProjectRequests(ProjectState& st, AppServices& sv) {
    auto& projectPath = sv.projectPath;
    auto& projectToLoad = st.projectToLoad;
    auto& projectToJoin = st.projectToJoin;
    // A save still on its way to the disk: a second one, an open and a join wait for it.
    const bool saving = tolm::projectSaveUnderWay(st);
    // The flag is cleared only when it is served, so a request made during a save stays set and is
    // taken up in a later frame. saveProject merely opens the file dialog; the writing follows
    // from finishSaveProject.
    if (st.saveAsRequested && !saving) {
        st.saveAsRequested = false;
        tolm::saveProject(st, sv);
    }
    if (st.saveRequested && !saving) {
        st.saveRequested = false;
        // A project that has never been saved has no path to write to, so a plain save turns into
        // the file dialog.
        if (projectPath.empty()) tolm::saveProject(st, sv);
        else tolm::startProjectSave(st, sv, projectPath, tolm::ProjectSaveThen::quick);
    }
    // A cancelled dialog must reach finishSaveProject too, as an empty path: that is what drops a
    // pending "Save and quit". The open dialog below can simply ignore a cancel.
    if (tolm::drawFileDialog(st.projectSaveDialog))
        tolm::finishSaveProject(st, sv, st.projectSaveDialog.result.empty() ? std::string() : st.projectSaveDialog.result.front());
    tolm::drawSaveFolderQuestion(st, sv);
    if (st.openProjectRequested) {
        st.openProjectRequested = false;
        tolm::beginFileDialog(st.projectOpenDialog, tolm::openDialogSpec(tolm::OpenDialog::project));
    }
    if (tolm::drawFileDialog(st.projectOpenDialog) && !st.projectOpenDialog.result.empty())
        projectToLoad = st.projectOpenDialog.result.front();
    // The dialogs above are still drawn during a save; only the starts below are held back. The
    // paths stay in projectToLoad and projectToJoin until a frame without a save.
    if (saving) return;
    if (!projectToLoad.empty()) {
        const std::string p = std::move(projectToLoad);
        // A moved-from string is not guaranteed to be empty, so it is cleared explicitly; a
        // leftover path would start the same job again in the next frame.
        projectToLoad.clear();
        tolm::startProjectJob(st, sv, p, true, false, false);
    }
    if (!projectToJoin.empty()) {
        const std::string p = std::move(projectToJoin);
        projectToJoin.clear();
        tolm::startProjectJob(st, sv, p, false, false, true);
    }
}

void tolm::drawSaveFollowUps(ProjectState& st, AppServices& sv) {
    auto& cloudBatch = st.cloudBatch;
    auto& clouds = sv.clouds;
    auto& window = sv.window;
    const auto& cloudUnsavedEdits = sv.cloudUnsavedEdits;
    const char* kSaved = "Project saved##saveok";
    if (st.savedDialogRequest) {
        st.savedDialogRequest = false;
        ImGui::OpenPopup(kSaved);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kSaved, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(st.saveSummary.c_str());
        if (tolm::anyCloudUnsavedEdits(sv))
            ImGui::TextColored(kWarnEdits, "\nSome point clouds differ from their files (see next).");
        if (ImGui::Button("OK", ImVec2(160, 0)) || enterPressed()) {
            // listDirtyClouds rebuilds the list with every entry ticked and returns false when it
            // is empty, in which case the second dialog is never asked for.
            if (tolm::listDirtyClouds(st, sv)) st.cloudDirtyRequest = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    const char* kDirty = "Point clouds modified##clouddirty";
    // The request waits until "Project saved" has closed, since opening another popup at the same
    // level would replace it. "Save and quit" raises this request directly, without the first
    // dialog.
    if (st.cloudDirtyRequest && !ImGui::IsPopupOpen(kSaved)) {
        st.cloudDirtyRequest = false;
        ImGui::OpenPopup(kDirty);
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kDirty, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("These clouds have edits to their POINTS -- deleted, cropped,");
    ImGui::TextUnformatted("resampled or reclassified -- that live in memory only. The project");
    ImGui::TextUnformatted("just saved references the files, which do NOT contain them.");
    ImGui::TextDisabled("(Transforms and global shifts are saved in the project itself.)");
    const ImGuiStyle& style = ImGui::GetStyle();
    // The list is sized for 1 to 8 rows and scrolls beyond that: 0 clouds give 1 row, 3 give 3,
    // and 20 give 8.
    const int rows = std::min(std::max(static_cast<int>(st.dirtyClouds.size()), 1), 8);
    ImGui::BeginChild("##dirtylist", ImVec2(560, rows * ImGui::GetFrameHeightWithSpacing() + 2 * style.WindowPadding.y),
                      ImGuiChildFlags_Borders);
    for (size_t e = 0; e < st.dirtyClouds.size(); ++e) {
        // The list holds cloud ids, not positions, because slots can move or go while the dialog
        // is up. The position is looked up again in each frame, and an id no longer found gets no
        // row.
        int slot = -1;
        for (size_t i = 0; i < clouds.size(); ++i)
            if (clouds[i].id == st.dirtyClouds[e].id) slot = static_cast<int>(i);
        if (slot < 0) continue;
        // Every checkbox has the label "##pick", so the row number on the ID stack keeps them
        // apart. The skip above comes before the push, which keeps push and pop balanced.
        ImGui::PushID(static_cast<int>(e));
        bool tick = st.dirtyClouds[e].ticked != 0;
        if (ImGui::Checkbox("##pick", &tick)) st.dirtyClouds[e].ticked = tick ? 1 : 0;
        ImGui::SameLine();
        std::string summary;
        cloudUnsavedEdits(slot, &summary);
        ImGui::TextUnformatted(clouds[static_cast<size_t>(slot)].name.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("(%s)", summary.c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::TextDisabled("Each ticked cloud is written back over the LAS in its .octree");
    ImGui::TextDisabled("folder -- no file dialog -- its octree is rebuilt and reloaded, and");
    ImGui::TextDisabled("the project is re-written to reference it.");
    bool anyTicked = false;
    for (const tolm::DirtyCloud& d : st.dirtyClouds) anyTicked = anyTicked || d.ticked != 0;
    ImGui::BeginDisabled(!anyTicked || cloudBatch.running || tolm::saveLasJob().busy.load());
    if (ImGui::Button("Save ticked clouds", ImVec2(190, 0))) {
        tolm::startCloudBatch(cloudBatch, st.dirtyClouds);
        // landOctreeRebuild adds to these counts as the batch's rebuilds land, so they start again
        // from zero with each batch.
        cloudBatch.successes = cloudBatch.failures = 0;
        cloudBatch.lastFailure.clear();
        // A "Save and quit" waits for the batch (finishCloudBatch).
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Not now", ImVec2(160, 0))) {
        // This only sets GLFW's close flag. The quit request is dropped next in either case, so
        // that "Not now" after a later ordinary save does not end the program.
        if (st.quitAfterDirtyClouds) glfwSetWindowShouldClose(window, GLFW_TRUE);
        st.quitAfterDirtyClouds = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void tolm::openAfterSave(ProjectState& st, AppServices& sv) {
    auto& cloudBatch = st.cloudBatch;
    auto& cleanHash = sv.cleanHash;
    auto& projectPath = sv.projectPath;
    auto& projectToLoad = st.projectToLoad;
    auto& shared = sv.shared;
    const auto& projectStateHash = sv.projectStateHash;
    if (!st.openAfterSavePending) return;
    // The outcome is judged only once the save has settled: not while it is requested, choosing a
    // file, being written or still showing its result. Until then the function returns and tries
    // again in the next frame.
    if (st.saveRequested || st.saveAsRequested || tolm::projectSaveUnderWay(st) || st.cloudDirtyRequest ||
        st.savedDialogRequest || cloudBatch.running || st.projectSaveDialog.open ||
        ImGui::IsPopupOpen("Project saved##saveok"))
        return;
    st.openAfterSavePending = false;
    // Success is read from the state, not from a result code: takeSavedProject sets cleanHash
    // after a good write, so equal hashes mean nothing differs from the saved project. A failed or
    // cancelled save of an edited project leaves them different, and the open is refused.
    if (projectStateHash() == cleanHash && !projectPath.empty())
        projectToLoad = st.openAfterSavePath;
    else
        shared.setStatus("Not opened: the current project was not saved, so " +
                         tolm::pathFileName(st.openAfterSavePath) + " was not opened over it.");
    st.openAfterSavePath.clear();
}

void tolm::serveLaterProjectRequests(ProjectState& st, AppServices& sv) {
    auto& defaultProjectPath = sv.defaultProjectPath;
    tolm::defaultSavePump(st, sv);
    // A request made while a default save exists stays set until st.defaultSave is empty again.
    if (st.saveAsDefaultRequested && !st.defaultSave) {
        st.saveAsDefaultRequested = false;
        tolm::startDefaultSave(st, sv);
    }
    if (st.loadDefaultPending) {
        st.loadDefaultPending = false;
        tolm::startProjectJob(st, sv, defaultProjectPath, false, true, false);
    }
    if (!st.cmdProjectPath.empty()) {
        const std::string p = std::move(st.cmdProjectPath);
        st.cmdProjectPath.clear();
        tolm::startProjectJob(st, sv, p, true, true, false);
    }
}

// Takes in a finished rebuild and returns true when the caller should show the dialog, false when
// a cloud batch has counted the result instead. Code 1 is success.
bool tolm::landOctreeRebuild(ProjectState& st, AppServices& sv, int code) {
    auto& cloudBatch = st.cloudBatch;
    auto& loader = sv.loader;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& keepCropsBesideRebuild = sv.keepCropsBesideRebuild;
    const auto& reloadCloud = sv.reloadCloud;
    tolm::OctreeRebuildJob& job = tolm::octreeRebuildJob();
    if (!st.rebuildSourcePath.empty()) {
        const std::string path = std::move(st.rebuildSourcePath);
        // The path is used up on failure as well, so it cannot be applied to the next rebuild.
        st.rebuildSourcePath.clear();
        const int k = cloudSlotByPath(path);
        if (code == 1 && k >= 0) keepCropsBesideRebuild(path);  // its crops go beside the new octree
        // The lookup gives a negative slot when the cloud is no longer open, and then nothing is
        // reloaded. A busy loader also skips the reload, but the crops have been kept by then.
        if (code == 1 && !loader.busy.load() && k >= 0) reloadCloud(k);
    }
    if (cloudBatch.running || cloudBatch.saving != 0 || !cloudBatch.queue.empty()) {
        (code == 1 ? cloudBatch.successes : cloudBatch.failures) += 1;
        if (code != 1) cloudBatch.lastFailure = job.statusCopy();
        // No dialog will open to reset the result, so it is done here; otherwise the next frame
        // would count the same rebuild again.
        job.result.store(0);
        return false;
    }
    return true;
}

void tolm::drawOctreeRebuildLanding(ProjectState& st, AppServices& sv) {
    tolm::OctreeRebuildJob& job = tolm::octreeRebuildJob();
    const int code = job.result.load();
    const char* kTitle = "Octree updated";
    // The result stays non-zero while the dialog is up, so rebuildDialogOpen is tested before
    // landOctreeRebuild is called; without it the landing would run again in each frame.
    if (code != 0 && !st.rebuildDialogOpen && tolm::landOctreeRebuild(st, sv, code)) {
        st.rebuildDialogOpen = true;
        ImGui::OpenPopup(kTitle);
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (code == 2)
        ImGui::TextColored(kPumpFailed, "Octree update FAILED.");
    else
        ImGui::TextUnformatted("Octree updated from the saved LAS.");
    ImGui::TextDisabled("%s", job.statusCopy().c_str());
    if (code == 1) ImGui::TextDisabled("The cloud is reloading from it.");
    if (tolm::colourButton("OK", tolm::kUiGreen, ImVec2(160, 0)) || enterPressed()) {
        // The result and the flag are reset together: with the flag alone cleared, the next frame
        // would land the old result and open the dialog again.
        job.result.store(0);
        st.rebuildDialogOpen = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
