// The project pop-ups of the last modal step: the join shift question, saving before another
// project opens, the exit question, and the delete confirmations of faces and 3D surfaces.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "common/paths.h"
#include "drawing/face_selection.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "project/gui/project_steps.h"
#include "project/gui/synth_dialog_state.h"
#include "project/project_actions.h"
#include "project/project_jobs.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"

namespace {
// Asks the project's questions in ImGui modals and carries out the closing of the program. A
// request flag in st is turned into one OpenPopup and cleared, and many answers are left in st as
// flags and paths rather than carried out on the spot. A close request goes from st.closeRequested
// to takeCloseStep, which opens the exit question or calls quitProgram; that cancels what can be
// cancelled and sets quitPending, and quitWhenJobsEnd closes the window once no modal job is left.
const ImVec4 kExitJob(1.0f, 0.72f, 0.35f, 1.0f);
}  // namespace

void tolm::drawProjectPopups(ProjectState& st, AppServices& sv) {
    auto& shared = sv.shared;
    auto& projectSaveQuestion = st.projectSaveQuestion;
    auto& projectName = sv.projectName;
    auto& projectAwaitingSave = st.projectAwaitingSave;
    auto& projectToLoad = st.projectToLoad;
    auto& projectPath = sv.projectPath;
    auto& autosavePath = sv.autosavePath;
    // Join shift.
    const char* kJoin = "Join far-away project##joinshift";
    if (st.joinShiftRequest) {
        // Cleared as the pop-up opens: left set, it would reopen the question after every answer,
        // and continueJoin would hold back the next join.
        st.joinShiftRequest = false;
        ImGui::OpenPopup(kJoin);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kJoin, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The distance is kept in metres: 12345 shows as 12.3 km.
        ImGui::Text("%s is %.1f km from the project that is open.", tolm::pathFileName(st.pendingJoin.path).c_str(),
                    st.pendingJoin.distance / 1000.0);
        ImGui::TextDisabled("One is probably in local coordinates and the other in geographic ones.");
        ImGui::TextDisabled("The shift below moves EVERYTHING of the project being joined -- its");
        ImGui::TextDisabled("clouds and its drawing -- onto the open one. It is added to their");
        ImGui::TextDisabled("coordinates, like a cloud's global shift, and saved with the project.");
        const char* labels[3] = {"Shift X (m)", "Shift Y (m)", "Shift Z (m)"};
        const char* ids[3] = {"##jsx", "##jsy", "##jsz"};
        for (int a = 0; a < 3; ++a) {
            tolm::propLabel(labels[a]);
            ImGui::SetNextItemWidth(220);
            // The fields edit the pending shift itself, so applying copies the values as the user
            // left them, not as they were proposed.
            ImGui::InputDouble(ids[a], &st.pendingJoin.shift[a], 0.0, 0.0, "%.3f");
        }
        if (tolm::colourButton("Apply the shift", tolm::kUiGreen, ImVec2(170, 0))) {
            // The join is not run here: the chosen shift and joinAnswered record the answer, and
            // pendingJoin stays for the merge. Keeping the coordinates is the same answer with a
            // shift of zero.
            std::copy(st.pendingJoin.shift, st.pendingJoin.shift + 3, st.joinChosenShift);
            st.joinAnswered = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep its coordinates", ImVec2(170, 0))) {
            std::fill(st.joinChosenShift, st.joinChosenShift + 3, 0.0);
            st.joinAnswered = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel the join", ImVec2(150, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
            // A fresh PendingJoin is no longer pending, so a later joinProject call would return
            // without doing anything.
            st.pendingJoin = tolm::PendingJoin{};
            shared.setStatus("Join cancelled: nothing was added.");
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Clouds a project from elsewhere names outside its folder.
    const char* kOutside = "Clouds outside the project folder##outsideclouds";
    if (st.outsideClouds.popup) {
        // Only the popup flag is cleared; the project and the paths stay, since the dialog draws
        // them until it is answered.
        st.outsideClouds.popup = false;
        ImGui::OpenPopup(kOutside);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kOutside, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("%s names clouds outside its folder:", tolm::pathFileName(st.outsideClouds.project).c_str());
        for (const std::string& p : st.outsideClouds.paths) ImGui::BulletText("%s", p.c_str());
        ImGui::TextDisabled("Opening a cloud builds its octree beside it. Open them if you know where");
        ImGui::TextDisabled("this project comes from.");
        int answer = 0;
        if (tolm::colourButton("Open##outsideclouds", tolm::kUiGreen, ImVec2(140, 0))) answer = 1;
        ImGui::SameLine();
        // If Open is clicked in the same frame as Escape is pressed, the click wins, because an
        // answer already given is kept.
        if (ImGui::Button("Don't open##outsideclouds", ImVec2(140, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape))
            answer = answer ? answer : 2;
        if (answer) {
            // Has to come after the list is drawn, as it empties st.outsideClouds. It may also ask
            // for the join shift, whose pop-up is handled further up and so opens on the next
            // call.
            tolm::answerOutsideClouds(st, sv, answer == 1);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Save before opening another project.
    const char* kSaveFirst = "Save the open project?##savefirst";
    if (projectSaveQuestion) {
        projectSaveQuestion = false;
        ImGui::OpenPopup(kSaveFirst);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kSaveFirst, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("%s has changes that are not saved.", projectName.empty() ? "The open project" : projectName.c_str());
        ImGui::TextDisabled("Opening %s replaces it.", tolm::pathFileName(projectAwaitingSave).c_str());
        if (tolm::colourButton("Save, then open", tolm::kUiGreen, ImVec2(170, 0))) {
            st.saveRequested = true;
            // The path moves to openAfterSavePath before the waiting one is cleared, so the
            // opening can follow the requested save.
            st.openAfterSavePath = projectAwaitingSave;
            st.openAfterSavePending = true;
            projectAwaitingSave.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Open without saving", ImVec2(170, 0))) {
            // Here the path goes straight to projectToLoad, with no save requested.
            projectToLoad = projectAwaitingSave;
            projectAwaitingSave.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
            projectAwaitingSave.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Exit: every open cloud counts, not only the current one.
    const char* kExit = "Exit NIRPO?";
    tolm::quitWhenJobsEnd(st, sv);
    // Runs before takeCloseStep, so a click on the close button is dealt with in the same call.
    tolm::closeButtonOverModal(st, sv);
    tolm::takeCloseStep(st, sv);
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kExit, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Quit NIRPO? Unsaved changes will be lost.");
        const std::vector<std::string> jobs = tolm::runningModalJobs(st, sv);
        for (const std::string& j : jobs)
            ImGui::TextColored(kExitJob, "%s is running -- quitting cancels it.", j.c_str());
        const std::string autosave = tolm::pathFileName(autosavePathFor(projectPath, autosavePath));
        ImGui::TextDisabled("The project autosaves periodically to %s.", autosave.c_str());
        // Three equal buttons with two gaps between them: 316 wide with a spacing of 8 gives (316
        // - 16) / 3 = 100 each.
        const float w = (ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().ItemSpacing.x) / 3;
        // The job's own dialog would stand over the file dialog: saving waits for the job.
        ImGui::BeginDisabled(!jobs.empty());
        if (tolm::colourButton("Save and quit##exitsave", tolm::kUiGreen, ImVec2(w, 0))) {
            // Quitting is left to follow the save, so the pop-up closes without calling
            // quitProgram.
            st.quitAfterSave = true;
            st.saveAsRequested = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        // Still refers to the save button, the last item drawn; the flag lets the tooltip appear
        // while it is disabled, which is when the reason is needed.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip(jobs.empty() ? "Save the project (you pick the file), then quit."
                                           : "Let the job finish (or cancel it) to save first.");
        ImGui::SameLine();
        if (tolm::colourButton("Quit", tolm::kUiRed, ImVec2(w, 0))) {
            tolm::quitProgram(st, sv);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(w, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Read after the buttons, so an answer given in this call already counts; takeCloseStep uses
    // it next time to drop repeated close requests.
    st.exitQuestionUp = ImGui::IsPopupOpen(kExit);
}

// A close request, taken once: quit, or ask.
void tolm::takeCloseStep(ProjectState& st, AppServices& sv) {
    auto& cleanHash = sv.cleanHash;
    const auto& projectStateHash = sv.projectStateHash;
    if (!st.closeRequested) return;
    if (st.exitQuestionUp || st.quitPending) {
        st.closeRequested = false;  // asked already, or quitting already
        return;
    }
    const std::vector<std::string> jobs = tolm::runningModalJobs(st, sv);
    // Unsaved work is looked for in two places: the project's state against its clean hash, and
    // edits in the clouds. Either is enough to make the question necessary.
    const bool mustAsk = tolm::exitMustAsk(projectStateHash(), cleanHash, tolm::anyCloudUnsavedEdits(sv) || tolm::hasUnsavedEdits(sv));
    st.closeRequested = false;
    // Running jobs are passed in as well, so the step can take them into account and not just the
    // unsaved changes.
    if (tolm::closeStep(mustAsk, !jobs.empty()) == tolm::CloseStep::quit)
        tolm::quitProgram(st, sv);
    else
        ImGui::OpenPopup("Exit NIRPO?");  // over a job's dialog, which stands back meanwhile
}

// A job's modal dialog takes the clicks from the menu bar, so the bar's close button is
// hit-tested here while one is up; a question's dialog keeps the window until answered.
void tolm::closeButtonOverModal(ProjectState& st, AppServices& sv) {
    // The rectangle holds left, top, right and bottom. One with no width, as before the button has
    // been placed, takes no clicks.
    if (st.closeButtonRect[2] <= st.closeButtonRect[0] || !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
    // Only a dialog that stands back for the exit question lets the click through; with no modal
    // up there is nothing to do here.
    if (ImGui::GetTopMostAndVisiblePopupModal() == nullptr || !tolm::modalStandsBackForExit(st, sv)) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Left and top edges count, right and bottom do not: with 100 to 130, x = 100 hits and x = 130
    // misses.
    if (m.x >= st.closeButtonRect[0] && m.x < st.closeButtonRect[2] && m.y >= st.closeButtonRect[1] && m.y < st.closeButtonRect[3])
        st.closeRequested = true;
}

// The jobs whose dialogs hold the window, by the names their dialogs carry.
std::vector<std::string> tolm::runningModalJobs(ProjectState& st, AppServices& sv) {
    auto& synth = st.synth;
    auto& openJobActive = sv.openJobActive;
    std::vector<std::string> jobs;
    // The order matters to quitProgram, which names the first entry in its status text.
    if (st.projectJob && st.projectJob->busy.load()) jobs.push_back("Loading project");
    if (openJobActive) jobs.push_back("Opening a folder of clouds");
    if (synth->cloudsJob.busy.load()) jobs.push_back("Generate synthetic clouds");
    if (synth->scanJob.busy.load()) jobs.push_back("Generate a synthetic scan job");
    return jobs;
}

// The job dialogs (and the synthetic-data dialogs, running or not) close for the exit
// question and come back if it is cancelled.
bool tolm::modalStandsBackForExit(ProjectState& st, AppServices& sv) {
    auto& synth = st.synth;
    return !tolm::runningModalJobs(st, sv).empty() || synth->open || synth->scanOpen;
}

// A project load has no cancel: it is short and lands whole, so quitting waits for it.
void tolm::cancelModalJobs(ProjectState& st, AppServices& sv) {
    auto& synth = st.synth;
    auto& openJobActive = sv.openJobActive;
    // These are requests, not stops: a job goes on being listed by runningModalJobs until its own
    // busy or active flag falls, and quitting waits for that.
    if (openJobActive) tolm::openJobState().cancel = true;
    if (synth->cloudsJob.busy.load()) synth->cloudsJob.cancel = true;
    if (synth->scanJob.busy.load()) synth->scanJob.cancel = true;
}

void tolm::quitProgram(ProjectState& st, AppServices& sv) {
    auto& shared = sv.shared;
    // Listed before the cancel requests go out, so the status can still name a job that stops at
    // once.
    const std::vector<std::string> jobs = tolm::runningModalJobs(st, sv);
    tolm::cancelModalJobs(st, sv);
    st.quitPending = true;
    if (!jobs.empty()) shared.setStatus("Quitting: waiting for " + jobs.front() + " to stop.");
    // With no job running this closes the window in the same call; otherwise quitPending stays set
    // and drawProjectPopups tries again each time it is drawn.
    tolm::quitWhenJobsEnd(st, sv);
}

void tolm::quitWhenJobsEnd(ProjectState& st, AppServices& sv) {
    auto& window = sv.window;
    if (!st.quitPending || !tolm::runningModalJobs(st, sv).empty()) return;
    // GLFW only marks the window as due to close; the loop that checks the mark does the actual
    // ending.
    if (window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void tolm::drawDeleteModals(ProjectState& st, AppServices& sv) {
    auto& view = sv.view;
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    const char* kFaces = "Delete face(s)?##facedel";
    if (st.faceDeleteRequest) {
        st.faceDeleteRequest = false;
        ImGui::OpenPopup(kFaces);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kFaces, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Delete %zu selected face(s)?", view.drawingSelection.selectedFaces.size());
        ImGui::TextDisabled("Keep the CAD lines that compose them?");
        ImGui::Spacing();
        // Without an open cloud the origin is zero, so faces can be deleted from a drawing that
        // stands alone.
        const glm::dvec3 origin = cloud ? cloud->origin : glm::dvec3(0.0);
        const double spacing = view.settings.resSpacing;
        if (tolm::colourButton("Delete face + lines", tolm::kUiRed, ImVec2(180, 0))) {
            // The last argument says whether the lines are kept: false here removes them with the
            // faces, true below keeps them.
            tolm::deleteSelectedFaces(view.drawingUndo, shared, view.drawingSelection, origin, spacing, false);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (tolm::colourButton("Delete face, keep lines", tolm::kUiBlue, ImVec2(200, 0))) {
            tolm::deleteSelectedFaces(view.drawingUndo, shared, view.drawingSelection, origin, spacing, true);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(90, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    const char* kSurfaces = "Delete 3D surface(s)?##surfdel";
    if (st.surfaceDeleteRequest) {
        st.surfaceDeleteRequest = false;
        ImGui::OpenPopup(kSurfaces);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kSurfaces, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Counted anew each time the dialog is drawn, so the numbers follow the selection and the
        // drawing as they are now.
        const tolm::SurfaceDeleteCounts c = tolm::countSelectedSurfaces(shared, view.drawingSelection.selectedSurfaces);
        ImGui::Text("Delete %zu selected 3D surface(s)?", view.drawingSelection.selectedSurfaces.size());
        // Left empty when there are no links, so the sentence reads "12 point(s) will go"; with 2
        // links it reads "12 point(s) and 2 break line link(s) will go".
        const std::string links =
            c.links > 0 ? " and " + std::to_string(c.links) + " break line link(s)" : std::string();
        ImGui::TextDisabled("%zu point(s)%s will go. The CAD lines stay.", c.points, links.c_str());
        ImGui::TextDisabled("Undo (Ctrl+Z) brings it back.");
        ImGui::Spacing();
        if (tolm::colourButton("Delete surface(s)", tolm::kUiRed, ImVec2(170, 0))) {
            view.deleteSelectedSurfaces(shared);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(90, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}
