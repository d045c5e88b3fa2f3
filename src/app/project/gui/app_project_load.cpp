// Loading and joining projects: the job starts here, its worker reads the file on its own
// thread, and the landing applies what was read on the GUI thread in the next pump call. A
// join far from the open project asks for the shift first; the join itself is one undo step.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/small_helpers.h"
#include "project/gui/project_state.h"
#include "project/project_join.h"
#include "project/project_paths.h"
#include "shell/crash_notes.h"
#include "shell/gui/app.h"
#include "shell/panel_states.h"

// The flag goes up in startProjectJob and down in landProject, so this stays true after the worker
// has finished until its result is picked up on the GUI thread.
bool App::projectJobRunning() const {
    return projectState->projectJobFlag;
}

void App::startProjectJob(const std::string& path, bool remember, bool applyWindow, bool join) {
    // A request made while a job is busy is dropped, not queued, and the caller gets no sign of
    // it.
    if (projectState->projectJob && projectState->projectJob->busy.load()) return;
    // Each request gets a fresh job object, so no flag, error or result of an earlier load can be
    // taken for this one's.
    auto job = std::make_shared<tolm::ProjLoad>();
    projectState->projectJob = job;
    job->path = path;
    job->remember = remember;
    job->applyWindow = applyWindow;
    job->join = join;
    job->setStatus(join ? "Joining..." : "Starting...");
    // busy is raised before the thread starts, so a second request in the same frame already fails
    // the test at the top, and the progress row can appear at once.
    job->busy.store(true);
    projectState->projectJobFlag = true;
    tolm::crashNote("project %s: %s", join ? "join" : "load", path.c_str());
    tolm::startProjectLoadThread(job, &shared);
}

void App::landProject() {
    // In a frame without a finished job this is the whole cost. done is cleared below, so one
    // result lands once.
    if (!projectState->projectJob || !projectState->projectJob->done.load()) return;
    // The local pointer keeps the job alive through the landing even if the member is given
    // another job meanwhile.
    std::shared_ptr<tolm::ProjLoad> job = projectState->projectJob;
    job->done.store(false);
    job->busy.store(false);
    projectState->projectJobFlag = false;
    // A failed job leaves here with just its message, before the guided lines, layout, undo
    // history and clouds handled below are touched.
    if (!job->ok.load()) {
        setProjectMessage("Load failed: " + job->error);
        shared.setStatus(projectState->projectMessage);
        return;
    }
    // A join branches off before anything that replaces the session: the undo history, layout,
    // project path and open clouds stay as they are.
    if (job->join) {
        landJoin(*job);
        return;
    }
    // Another project: a running guided run ends, and only this project's guided lines count.
    if (guided.active) guidedFinish(false);
    guidedLines.clear();
    guidedDoubtLines.clear();
    pendingLinkLines.clear();
    regLinesForget();
    projectDetails.set(job->details);
    if (!job->layout.empty()) {
        std::string ini = job->layout;
        // The renames carry window names of saved layouts over to the present ones, and their
        // order matters. A layout with "File & VR" alone becomes "Open/Save" and then, having no
        // "Open" section, "Open". One that had "Open V2" already owns "[Window][Open]" by then, so
        // its "Open/Save" is left alone and two sections never compete for one name.
        tolm::renameIniWindow(ini, "View 2D", "View 3D");
        tolm::renameIniWindow(ini, "File & VR", "Open/Save");
        tolm::renameIniWindow(ini, "Open V2", "Open");
        if (ini.find("[Window][Open]") == std::string::npos) tolm::renameIniWindow(ini, "Open/Save", "Open");
        // The layout is parked with a frame counter, not handed to ImGui in the middle of this
        // landing.
        pendingLayoutIni = std::move(ini);
        pendingLayoutFrames = 2;
    }
    if (!job->panelStates.empty()) tolm::parsePanelStates(job->panelStates);
    tolm::crashNote("project lands: layout %zu bytes, panels \"%s\"", job->layout.size(), job->panelFlags.c_str());
    if (!job->panelFlags.empty()) applyPanelFlags(job->panelFlags, job->applyWindow);

    // A landed project starts its own history: the drawing it replaced is not undoable.
    tolm::clearUndoHistory(view.drawingUndo, shared, view.drawingSelection);
    view.drawingSelection.selectedSurfaces.clear();
    view.drawingSelection.selectedSurfacePoints.clear();

    std::vector<std::string> list = job->cloudList;
    // A project that names a single cloud and no list is treated as a list of one, so the code
    // below has one case to handle.
    if (list.empty() && !job->cloud.empty()) list.push_back(job->cloud);
    // Clouds named only through a path out of the folder of a project from elsewhere wait for
    // the user's answer; the rest open now.
    const std::vector<std::string> asked = untrustedOutside(*job, list);
    bool queued = false;
    // While VR runs, the open clouds stay loaded and none is queued; the rest of the project still
    // lands.
    if (!list.empty() && !vrRunning) {
        // Counting down keeps the indices still to be visited valid when a slot is taken out of
        // the list.
        for (int i = static_cast<int>(clouds.size()) - 1; i >= 0; --i) unloadCloud(i);
        // Saved lines are matched to clouds by position but kept by path. With three clouds and
        // two lines, the third simply has no entry. Clouds waiting for the user's answer get their
        // entry too, so it is ready if they are opened later.
        pendingProjectLines.clear();
        for (size_t i = 0; i < list.size() && i < job->cloudLines.size(); ++i)
            pendingProjectLines[list[i]] = job->cloudLines[i];
        openQueue.clear();
        for (const std::string& p : list)
            if (std::find(asked.begin(), asked.end(), p) == asked.end()) openQueue.push_back(p);
        tolm::crashNote("project lands: %zu clouds queued", openQueue.size());
        cloudPath = !job->cloud.empty() ? job->cloud : list.front();
        // The queued clouds are entered here; those that wait are added by answerOutsideClouds if
        // the user opens them.
        projectStylePaths.clear();
        projectStylePaths.insert(openQueue.begin(), openQueue.end());
        queued = !openQueue.empty();
        loop.queueHadItems = queued;
        // The first flag is the join mark: false sends the answer down the plain load branch of
        // answerOutsideClouds.
        if (!asked.empty()) projectState->outsideClouds = tolm::OutsideClouds{job->path, asked, false, true};
    }
    applyStyleSettings();
    // Without remember, as when the default project is loaded, the project path, window title and
    // recent list keep what they had, so the starting project does not become the file that Save
    // writes to.
    if (job->remember) {
        projectPath = job->path;
        projectName = tolm::pathStem(job->path);
        if (window) glfwSetWindowTitle(window, tolm::windowTitle(projectName).c_str());
        if (!job->path.empty()) pushRecentProject(job->path);
    }
    setProjectMessage("Project loaded.");
    // The clean hash is requested here, not computed. openAfterSave compares the project's state
    // with that hash to tell whether it is unchanged.
    projectState->captureCleanHash = true;
    projectState->inputSinceCapture = false;
    if (shared.specCamAbsValid.load()) {
        frameTarget[0] = shared.specCamAbsX.load();
        frameTarget[1] = shared.specCamAbsY.load();
        frameTarget[2] = shared.specCamAbsZ.load();
        frameTargetPath.clear();
        frameTargetPending = true;
    }
}

// Parks the join in pendingJoin, because the questions that may follow are answered in later
// frames, when the job may be gone. Starting from an empty PendingJoin drops the note and shift of
// an earlier join. From here it either waits for the outside-clouds answer or goes on in
// continueJoin.
void App::landJoin(tolm::ProjLoad& job) {
    projectState->pendingJoin = tolm::PendingJoin{};
    projectState->pendingJoin.path = job.path;
    projectState->pendingJoin.drawing = std::move(job.joined);
    projectState->pendingJoin.clouds = job.cloudList;
    if (projectState->pendingJoin.clouds.empty() && !job.cloud.empty()) projectState->pendingJoin.clouds.push_back(job.cloud);
    projectState->pendingJoin.lines = job.cloudLines;
    projectState->pendingJoin.pending = true;
    const std::vector<std::string> asked = untrustedOutside(job, projectState->pendingJoin.clouds);
    // In VR the question is skipped, since joinProject opens no clouds then.
    if (!asked.empty() && !vrRunning) {
        projectState->outsideClouds = tolm::OutsideClouds{job.path, asked, true, true};
        return;
    }
    continueJoin();
}

// The join once its clouds are settled: a far-away one asks for the shift first.
void App::continueJoin() {
    double here[3], there[3];
    // When either side has no centre to compare, no question is raised and the project joins where
    // it is.
    if (joinShift(here, there)) {
        const tolm::JoinShiftProposal p = tolm::proposeJoinShift(here, there);
        projectState->pendingJoin.distance = p.distance;
        if (p.ask) {
            // The proposal is stored for the question, and the join stops here. It resumes in
            // projectMachinery, which calls joinProject with the chosen shift once joinAnswered is
            // set.
            std::copy(p.shift, p.shift + 3, projectState->pendingJoin.shift);
            projectState->joinShiftRequest = true;
        }
    }
    if (!projectState->joinShiftRequest) {
        const double zero[3] = {0, 0, 0};
        joinProject(zero);
    }
}

// Returns the clouds that need the user's consent: none for a project that counts as the user's
// own, otherwise those in cloudsOutside that are also in the list. Paths are compared as exact
// text.
std::vector<std::string> App::untrustedOutside(const tolm::ProjLoad& job, const std::vector<std::string>& list) const {
    std::vector<std::string> asked;
    if (tolm::projectIsUsersOwn(job.path, recentProjects, defaultProjectPath)) return asked;
    for (const std::string& p : job.cloudsOutside)
        if (std::find(list.begin(), list.end(), p) != list.end()) asked.push_back(p);
    return asked;
}

// "Open" queues the clouds that waited (a join goes on with them); "Don't open" names them
// in the status line and leaves them out.
void App::answerOutsideClouds(bool open) {
    // The question is taken out and reset before it is acted on, so it cannot be answered twice.
    // An answer with no question behind it ends at the empty check.
    const tolm::OutsideClouds ask = std::move(projectState->outsideClouds);
    projectState->outsideClouds = tolm::OutsideClouds{};
    if (ask.paths.empty()) return;
    std::string names;
    for (const std::string& p : ask.paths) names += (names.empty() ? "" : ", ") + tolm::pathFileName(p);
    const std::string notOpened = "not opened because the project names them outside its folder: " + names +
                                  ". Open them from the Open panel if they are yours.";
    if (ask.join) {
        if (!projectState->pendingJoin.pending) return;
        if (!open) {
            // joinProject adds this note to its final status line, so the refusal is not
            // overwritten by the join message.
            projectState->pendingJoin.note = " Clouds " + notOpened;
            for (const std::string& p : ask.paths) {
                auto it = std::find(projectState->pendingJoin.clouds.begin(), projectState->pendingJoin.clouds.end(), p);
                if (it == projectState->pendingJoin.clouds.end()) continue;
                // Clouds and lines are parallel lists, so both must lose the same index. Dropping
                // B from A, B, C with lines a, b, c removes index 1 in each, and C keeps c;
                // otherwise C would take B's line. The index is worked out before the erase
                // invalidates the iterator.
                const size_t i = static_cast<size_t>(it - projectState->pendingJoin.clouds.begin());
                projectState->pendingJoin.clouds.erase(it);
                if (i < projectState->pendingJoin.lines.size())
                    projectState->pendingJoin.lines.erase(projectState->pendingJoin.lines.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        continueJoin();
        return;
    }
    if (!open) {
        shared.setStatus("Project loaded; " + notOpened);
        return;
    }
    for (const std::string& p : ask.paths) {
        // The user may have opened the cloud while the question stood, so one already open or
        // queued is passed over.
        if (cloudSlotByPath(p) >= 0 || std::find(openQueue.begin(), openQueue.end(), p) != openQueue.end()) continue;
        openQueue.push_back(p);
        projectStylePaths.insert(p);
    }
    loop.queueHadItems = true;
    // The project as loaded, these clouds included, counts as unchanged.
    projectState->captureCleanHash = true;
}

// Finds the two points whose distance decides about a shift: the centre of an open cloud and that
// of the joined project. False means one of them has none, and then the outputs must not be used.
bool App::joinShift(double here[3], double there[3]) {
    int k = -1;
    // The active cloud is preferred; failing that, the first slot with a loaded cloud serves.
    if (activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) && clouds[activeCloud].cloud)
        k = activeCloud;
    for (size_t i = 0; i < clouds.size() && k < 0; ++i)
        if (clouds[i].cloud) k = static_cast<int>(i);
    if (k < 0) return false;
    const tolm::LoadedOctree& c = *clouds[k].cloud;
    // Cloud bounds are relative to the origin, which is added after widening to double so that
    // large coordinates keep their digits. Bounds of 0 to 100 with an origin of 5000 give 5050.
    for (int a = 0; a < 3; ++a)
        here[a] = static_cast<double>((c.boundsMin[a] + c.boundsMax[a]) * 0.5f) + c.origin[a];
    double sum[3] = {0, 0, 0};
    int found = 0;
    for (size_t i = 0; i < projectState->pendingJoin.clouds.size(); ++i) {
        double centre[3];
        // A cloud whose bounds cannot be read counts in neither the sum nor the divisor. With
        // centres at 100 and 300 and a third unreadable, the mean is 200.
        if (!tolm::readCloudBounds(projectState->pendingJoin.clouds[i], centre)) continue;
        if (i < projectState->pendingJoin.lines.size()) {
            // The saved line is parsed into a throwaway slot just for its shift, so the centre is
            // where the project places the cloud, not where its file does.
            CloudSlot probe;
            probe.path = projectState->pendingJoin.clouds[i];
            if (parseCloudLine(projectState->pendingJoin.lines[i], probe, nullptr))
                for (int a = 0; a < 3; ++a) centre[a] += probe.shift[a];
        }
        for (int a = 0; a < 3; ++a) sum[a] += centre[a];
        ++found;
    }
    if (found > 0) {
        for (int a = 0; a < 3; ++a) there[a] = sum[a] / found;
        return true;
    }
    // With no readable cloud, the joined drawing's own centre stands in, and its success is the
    // result.
    return tolm::drawingCentre(projectState->pendingJoin.drawing.lines, projectState->pendingJoin.drawing.faces, projectState->pendingJoin.drawing.surfaces,
                               there);
}

void App::joinProject(const double shift[3]) {
    // pendingJoin is emptied at the end, so a repeated call stops here and cannot merge the
    // drawing twice.
    if (!projectState->pendingJoin.pending) return;
    std::vector<std::string> joinedLayers;
    // A saved cloud line names its layer by index in the joined project. The names are noted
    // before the merge, because the name is what leads to the layer's index in the open project.
    for (const tolm::Layer& l : projectState->pendingJoin.drawing.layers) joinedLayers.push_back(tolm::fixedText(l.name));
    double s[3] = {shift[0], shift[1], shift[2]};
    const tolm::JoinCounts counts = tolm::joinProjectData(shared, projectState->pendingJoin.drawing, s, &view.drawingUndo);
    int opening = 0;
    bool alreadyOpen = false;
    // In VR the drawing is still joined, but its clouds are left out.
    if (!vrRunning) {
        for (size_t i = 0; i < projectState->pendingJoin.clouds.size(); ++i) {
            const std::string& path = projectState->pendingJoin.clouds[i];
            if (cloudSlotByPath(path) >= 0 ||
                std::find(openQueue.begin(), openQueue.end(), path) != openQueue.end()) {
                alreadyOpen = true;
                continue;
            }
            CloudSlot rec;
            rec.path = path;
            bool visible = true;
            const bool parsed = i < projectState->pendingJoin.lines.size() && parseCloudLine(projectState->pendingJoin.lines[i], rec, &visible);
            // The chosen shift comes on top of the one saved with the cloud: 10 saved and 90
            // chosen give 100. A cloud without a line starts from the slot's defaults.
            for (int a = 0; a < 3; ++a) rec.shift[a] += s[a];
            // The layer is looked up again by name: index 1 called "Walls" in the joined project
            // becomes 4 if "Walls" is fifth here. A bad index, an unparsed line or an unknown name
            // leaves -1. The lock covers just the search.
            int32_t layer = -1;
            if (parsed && rec.layer >= 0 && rec.layer < static_cast<int32_t>(joinedLayers.size())) {
                const std::string& name = joinedLayers[static_cast<size_t>(rec.layer)];
                std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
                for (size_t k = 0; k < shared.layers.items.size(); ++k)
                    if (tolm::fixedText(shared.layers.items[k].name) == name) {
                        layer = static_cast<int32_t>(k);
                        break;
                    }
            }
            rec.layer = layer;
            openQueue.push_back(path);
            // The line is written anew with the combined shift and translated layer, so the stored
            // text agrees with the open project rather than the joined one.
            pendingProjectLines[path] = writeCloudLine(rec, visible);
            ++opening;
        }
        if (opening > 0) loop.queueHadItems = true;
    }
    // Only the joined clouds' guided parts may restore: the open ones belong to this session.
    for (auto it = guidedLines.begin(); it != guidedLines.end();)
        it = cloudSlotByPath(it->first) >= 0 ? guidedLines.erase(it) : std::next(it);
    for (auto it = guidedDoubtLines.begin(); it != guidedDoubtLines.end();)
        it = cloudSlotByPath(it->first) >= 0 ? guidedDoubtLines.erase(it) : std::next(it);
    const size_t drawn = counts.lines + counts.faces + counts.surfaces + counts.dimensions;
    const bool shifted = s[0] != 0.0 || s[1] != 0.0 || s[2] != 0.0;
    setProjectMessage("Project joined.");
    shared.setStatus(tolm::joinMessage(projectState->pendingJoin.path, drawn, opening, shifted, alreadyOpen) + projectState->pendingJoin.note);
    projectState->pendingJoin = tolm::PendingJoin{};
}

void App::startOctreeRebuild(const std::string& lasPath, const std::string& octreeDir) {
    if (lasPath.empty() || octreeDir.empty() || tolm::octreeRebuildJob().busy.load()) return;
    // Remembered so that landOctreeRebuild can find the cloud by its path when the job ends; slot
    // numbers may have changed by then.
    projectState->rebuildSourcePath = lasPath;
    tolm::startOctreeRebuildJob(lasPath, octreeDir);
}
