// The per-frame job pump: lands finished project jobs, serves the project requests raised by
// the menu, the keys and the pop-ups, fills the progress rows and draws the dialogs that
// follow the jobs, always in the same order. Every check is a flag read when nothing runs.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "imgui.h"
#include "exchange/cad_drawing.h"
#include "panels/save_las_job.h"
#include "project/gui/project_state.h"
#include "project/project_jobs.h"
#include "project/project_writer.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/panel_states.h"

namespace {
const ImVec4 kWarnEdits(1.0f, 0.72f, 0.35f, 1.0f);
const ImVec4 kPumpFailed(1.0f, 0.5f, 0.4f, 1.0f);

// Enter confirms an information dialog, but not the Enter that confirmed the file dialog in
// the frame this one appeared.
bool enterPressed() {
    // The false argument turns key repeat off, so an Enter held down does not confirm again.
    return !ImGui::IsWindowAppearing() &&
           (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
}
}  // namespace

// The order carries meaning. Finished jobs land first, so what they raise can be served in the
// same frame; saves are served before their follow-up dialogs, and openAfterSave runs after both,
// when it can see whether a save is still under way.
void App::projectMachinery() {
    landProject();
    // The answer to the shift question arrives as a flag and a shift. The flag is cleared before
    // the join, so one answer joins once.
    if (projectState->joinAnswered) {
        projectState->joinAnswered = false;
        joinProject(projectState->joinChosenShift);
    }
    if (scalesChanged) {
        scalesChanged = false;
        writeScalesFile();
    }
    // The registration landings; the alignment queue and the other subsystems' pumps come
    // with those subsystems, here in this place.
    registrationPumps();
    finishGeoJob();
    movPump();
    normalsPump();
    roomPlanPump();
    // The pump also runs without a current cloud and is then given a null pointer.
    view.orthoTiffPump(shared, hasCurrentCloud() ? cloud.get() : nullptr);
    projectProgressRows();
    drawLoadingProjectDialog();
    saveLasPump();
    drawCloudSaveDialogs();
    serveProjectRequests();
    drawSaveFollowUps();
    // The batch is told whether a popup is open at any level, asked after the save dialogs above
    // have had their turn.
    cloudBatchStep(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    openAfterSave();
    drawDxfImportDialog();
    serveLaterProjectRequests();
    cloudShiftLandingStep();
    drawUnloadQuestion();
    drawCloudShiftDialog();
    drawColourScaleManager();
    drawOctreeRebuildLanding();
    drawBuildOctreeQuestion();
}

// Adds one row for each of these jobs that is running, in a fixed order, so rows do not swap
// places while several run. Idle jobs add nothing.
void App::projectProgressRows() {
    if (projectState->projectJob && projectState->projectJob->busy.load())
        overlayRows.push_back({"Loading project", projectState->projectJob->progress.load(), projectState->projectJob->statusCopy()});
    if (loader.busy.load()) overlayRows.push_back({"Loading cloud", loader.progress.load(), loader.statusText()});
    tolm::OctreeRebuildJob& rebuild = tolm::octreeRebuildJob();
    if (rebuild.busy.load()) overlayRows.push_back({"Rebuilding octree", rebuild.progress.load(), rebuild.statusCopy()});
    if (view.orthoTiffActive())
        overlayRows.push_back({"Orthophoto", view.orthoTiffProgress(), view.orthoTiffProgressText()});
}

void App::drawLoadingProjectDialog() {
    const char* kTitle = "Loading project";
    // The dialog follows the job's state, not an event: it opens in whichever frame finds the job
    // busy, and closes itself from inside once it is not.
    const bool busy = projectState->projectJob && projectState->projectJob->busy.load();
    // It stands back while the exit question is up, and comes back if that is cancelled.
    if (busy && !ImGui::IsPopupOpen(kTitle) && !projectState->exitQuestionUp) ImGui::OpenPopup(kTitle);
    // ImGui applies this to the next window begun, so it has to come straight before
    // BeginPopupModal.
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!busy) {
        // ImGui closes the popup that is current, so this works just between its Begin and End.
        ImGui::CloseCurrentPopup();
    } else {
        ImGui::TextDisabled("%s", tolm::pathFileName(projectState->projectJob->path).c_str());
        ImGui::ProgressBar(projectState->projectJob->progress.load(), ImVec2(360.0f, 0.0f));
        ImGui::TextUnformatted(projectState->projectJob->statusCopy().c_str());
    }
    ImGui::EndPopup();
}

void App::serveProjectRequests() {
    // Requests are flags raised elsewhere. Each is cleared before it is served, so one that is
    // raised again while being served is kept for the next frame.
    if (projectState->saveAsRequested) {
        projectState->saveAsRequested = false;
        saveProject();
    }
    if (projectState->saveRequested) {
        projectState->saveRequested = false;
        // A project that has no file yet cannot be saved in place, so Save turns into Save As.
        if (projectPath.empty()) {
            saveProject();
        } else {
            std::string error;
            if (!writeProject(projectPath, &error)) {
                projectSaveFailed(error);
            } else {
                setProjectMessage("Project saved.");
                fileMessage = projectState->projectMessage;
                shared.setStatus(tolm::projectSavedStatus(projectPath, clouds.size()));
                // An in-place save shows no "Project saved" dialog, so the list of edited clouds
                // is built right here; after Save As the dialog's OK does it. Clouds are recorded
                // by id, since slots can move before the user answers, and start out ticked.
                projectState->dirtyClouds.clear();
                for (size_t i = 0; i < clouds.size(); ++i)
                    if (cloudUnsavedEdits(static_cast<int>(i), nullptr)) projectState->dirtyClouds.push_back({clouds[i].id, 1});
                if (!projectState->dirtyClouds.empty()) projectState->cloudDirtyRequest = true;
            }
        }
    }
    // A dialog closed without a choice is passed on as an empty path, so finishSaveProject hears
    // of a cancel too. The open dialog below ignores an empty result instead.
    if (tolm::drawFileDialog(projectState->projectSaveDialog))
        finishSaveProject(projectState->projectSaveDialog.result.empty() ? std::string() : projectState->projectSaveDialog.result.front());
    drawSaveFolderQuestion();
    if (projectState->openProjectRequested) {
        projectState->openProjectRequested = false;
        tolm::beginFileDialog(projectState->projectOpenDialog, tolm::openDialogSpec(tolm::OpenDialog::project));
    }
    if (tolm::drawFileDialog(projectState->projectOpenDialog) && !projectState->projectOpenDialog.result.empty())
        startProjectJob(projectState->projectOpenDialog.result.front(), true, false, false);
    if (!projectToLoad.empty()) {
        // A moved-from string has no guaranteed content, so it is cleared explicitly; text left in
        // it would start the load again next frame.
        const std::string p = std::move(projectToLoad);
        projectToLoad.clear();
        startProjectJob(p, true, false, false);
    }
    if (!projectToJoin.empty()) {
        const std::string p = std::move(projectToJoin);
        projectToJoin.clear();
        // A joined project is not remembered: the open project keeps its path, and its later saves
        // go to its own file.
        startProjectJob(p, false, false, true);
    }
}

// Shows up to two dialogs in turn: the save summary, then the list of clouds whose point edits are
// not in their files. Both are opened by request flags, so a save can raise them from anywhere in
// the frame.
void App::drawSaveFollowUps() {
    const char* kSaved = "Project saved##saveok";
    if (projectState->savedDialogRequest) {
        projectState->savedDialogRequest = false;
        ImGui::OpenPopup(kSaved);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kSaved, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(projectState->saveSummary.c_str());
        if (anyCloudUnsavedEdits())
            ImGui::TextColored(kWarnEdits, "\nSome point clouds differ from their files (see next).");
        if (ImGui::Button("OK", ImVec2(160, 0)) || enterPressed()) {
            // The list is built when OK is pressed, not when the save ended, so it shows the
            // clouds as they are now. With none edited, the second dialog is not asked for.
            projectState->dirtyClouds.clear();
            for (size_t i = 0; i < clouds.size(); ++i)
                if (cloudUnsavedEdits(static_cast<int>(i), nullptr)) projectState->dirtyClouds.push_back({clouds[i].id, 1});
            if (!projectState->dirtyClouds.empty()) projectState->cloudDirtyRequest = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    const char* kDirty = "Point clouds modified##clouddirty";
    // While the summary is still open the request stays raised, and the second dialog opens once
    // it has gone.
    if (projectState->cloudDirtyRequest && !ImGui::IsPopupOpen(kSaved)) {
        projectState->cloudDirtyRequest = false;
        ImGui::OpenPopup(kDirty);
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kDirty, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("These clouds have edits to their POINTS -- deleted, cropped,");
    ImGui::TextUnformatted("resampled or reclassified -- that live in memory only. The project");
    ImGui::TextUnformatted("just saved references the files, which do NOT contain them.");
    ImGui::TextDisabled("(Transforms and global shifts are saved in the project itself.)");
    const ImGuiStyle& st = ImGui::GetStyle();
    // The list is sized for one to eight rows: none gives 1, three give 3, twenty give 8, and the
    // rest scroll.
    const int rows = std::min(std::max(static_cast<int>(projectState->dirtyClouds.size()), 1), 8);
    ImGui::BeginChild("##dirtylist", ImVec2(560, rows * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y),
                      ImGuiChildFlags_Borders);
    for (size_t e = 0; e < projectState->dirtyClouds.size(); ++e) {
        // The slot is searched by id in each frame. A cloud closed while the dialog is up is no
        // longer found, and its row is skipped.
        int slot = -1;
        for (size_t i = 0; i < clouds.size(); ++i)
            if (clouds[i].id == projectState->dirtyClouds[e].id) slot = static_cast<int>(i);
        if (slot < 0) continue;
        // The check boxes share one label, so the row number is pushed to give each its own ImGui
        // id; without it they would clash.
        ImGui::PushID(static_cast<int>(e));
        bool tick = projectState->dirtyClouds[e].ticked != 0;
        if (ImGui::Checkbox("##pick", &tick)) projectState->dirtyClouds[e].ticked = tick ? 1 : 0;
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
    for (const tolm::DirtyCloud& d : projectState->dirtyClouds) anyTicked = anyTicked || d.ticked != 0;
    // Saving needs at least one tick, and it waits while a batch or another LAS save is running.
    ImGui::BeginDisabled(!anyTicked || cloudBatch.running || tolm::saveLasJob().busy.load());
    if (ImGui::Button("Save ticked clouds", ImVec2(190, 0))) {
        tolm::startCloudBatch(cloudBatch, projectState->dirtyClouds);
        // The counters belong to one batch, so they start from zero; landOctreeRebuild adds to
        // them as the rebuilds end.
        cloudBatch.successes = cloudBatch.failures = 0;
        cloudBatch.lastFailure.clear();
        // A "Save and quit" waits for the batch (finishCloudBatch).
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Not now", ImVec2(160, 0))) {
        // Declining also lets a pending "Save and quit" go ahead. The flag is cleared either way,
        // so a later "Not now" does not close the program.
        if (projectState->quitAfterDirtyClouds) glfwSetWindowShouldClose(window, GLFW_TRUE);
        projectState->quitAfterDirtyClouds = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Opens the project that was waiting for a save. It holds back while a save request, dialog or
// cloud batch is outstanding, since the outcome is not known before then.
void App::openAfterSave() {
    if (!projectState->openAfterSavePending) return;
    if (projectState->saveRequested || projectState->saveAsRequested || projectState->cloudDirtyRequest || projectState->savedDialogRequest || cloudBatch.running ||
        projectState->projectSaveDialog.open || ImGui::IsPopupOpen("Project saved##saveok"))
        return;
    projectState->openAfterSavePending = false;
    // Success is judged by state, not by a reported result: the project must have a file and match
    // its clean hash. After a cancelled or failed save the hashes differ, and the open project is
    // kept. The path set here is picked up by serveProjectRequests in the next frame, as that has
    // already run in this one.
    if (projectStateHash() == cleanHash && !projectPath.empty())
        projectToLoad = projectState->openAfterSavePath;
    else
        shared.setStatus("Not opened: the current project was not saved, so " +
                         tolm::pathFileName(projectState->openAfterSavePath) + " was not opened over it.");
    projectState->openAfterSavePath.clear();
}

void App::serveLaterProjectRequests() {
    if (projectState->saveAsDefaultRequested) {
        projectState->saveAsDefaultRequested = false;
        size_t iniSize = 0;
        // ImGui owns the returned buffer, so its text is copied into a string of the reported
        // length when it is written below.
        const char* ini = ImGui::SaveIniSettingsToMemory(&iniSize);
        const tolm::ProjectMeta meta = projectMeta();
        std::vector<std::string> paths, lines;
        projectCloudLists(&paths, &lines);
        std::string error;
        // Writing the default project leaves projectPath and the clean hash alone, so the open
        // project still counts as unsaved if it was.
        if (tolm::writeProjectFile(defaultProjectPath, shared, ini ? std::string(ini, iniSize) : std::string(),
                                   cloudPath, &error, tolm::formatPanelStates(), &meta, formatPanelFlags(), &paths,
                                   &lines, nullptr))
            fileMessage = "Saved as the default starting project.";
        else
            fileMessage = "Save failed: " + error;
        setProjectMessage(fileMessage);
        shared.setStatus(fileMessage);
    }
    if (projectState->loadDefaultPending) {
        projectState->loadDefaultPending = false;
        // The default project takes its window settings but is not remembered, while the
        // command-line project below does both.
        startProjectJob(defaultProjectPath, false, true, false);
    }
    if (!projectState->cmdProjectPath.empty()) {
        const std::string p = std::move(projectState->cmdProjectPath);
        projectState->cmdProjectPath.clear();
        startProjectJob(p, true, true, false);
    }
    openCommandLineFiles();
}

// Handles a finished rebuild once and returns whether its result dialog should be shown. Code 1 is
// success; anything else counts as a failure.
bool App::landOctreeRebuild(int code) {
    tolm::OctreeRebuildJob& job = tolm::octreeRebuildJob();
    if (!projectState->rebuildSourcePath.empty()) {
        const std::string path = std::move(projectState->rebuildSourcePath);
        // Emptied so that the cloud is handled once for each rebuild. A rebuild started without a
        // remembered path skips this block.
        projectState->rebuildSourcePath.clear();
        // The cloud may have been closed during the rebuild; then k is negative, and there is
        // nothing to keep or reload.
        const int k = cloudSlotByPath(path);
        if (code == 1 && k >= 0) keepCropsBesideRebuild(path);  // its crops go beside the new octree
        // The reload comes after the crops are kept, so they are already in place when the cloud
        // is read again. It is left out while the loader is busy.
        if (code == 1 && !loader.busy.load() && k >= 0) reloadCloud(k);
    }
    // During a batch the result goes into the counters and no dialog is shown, so many clouds do
    // not need an OK each. Storing 0 marks the result as taken; otherwise the next frame would
    // count it again.
    if (cloudBatch.running || cloudBatch.saving != 0 || !cloudBatch.queue.empty()) {
        (code == 1 ? cloudBatch.successes : cloudBatch.failures) += 1;
        if (code != 1) cloudBatch.lastFailure = job.statusCopy();
        job.result.store(0);
        return false;
    }
    return true;
}

void App::drawOctreeRebuildLanding() {
    tolm::OctreeRebuildJob& job = tolm::octreeRebuildJob();
    const int code = job.result.load();
    const char* kTitle = "Octree updated";
    // The result stays non-zero while the dialog is up, because its text depends on it.
    // rebuildDialogOpen therefore keeps the landing from running again in each of those frames.
    if (code != 0 && !projectState->rebuildDialogOpen && landOctreeRebuild(code)) {
        projectState->rebuildDialogOpen = true;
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
        // OK releases both the result and the flag together, so the next rebuild can land and show
        // its own dialog.
        job.result.store(0);
        projectState->rebuildDialogOpen = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
