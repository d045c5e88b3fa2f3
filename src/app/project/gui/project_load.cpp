// Loading and joining projects: the job starts here, its worker reads the file on its own
// thread, and the landing applies what was read on the GUI thread in the next pump call. A
// join far from the open project asks for the shift first; the join itself is one undo step.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/small_helpers.h"
#include "project/gui/project_steps.h"
#include "project/project_jobs.h"
#include "project/project_join.h"
#include "project/project_paths.h"
#include "render/gui/spectator_view.h"
#include "shell/crash_notes.h"
#include "shell/gui/cloud_slot.h"
#include "shell/panel_states.h"

// Takes a project file from the start of its job to its landing. startProjectJob hands a shared
// ProjLoad to a worker thread; once its done flag is seen, takeLandedProject reports a failure,
// passes a join to landJoin, or returns the job for queueProjectClouds and adoptLandedProject to
// apply. A join waits in st.pendingJoin until joinProject merges it, and can stop twice on the way
// for an answer: first about clouds outside the project's folder, then about the shift of a
// far-away project.
bool tolm::projectJobRunning(ProjectState& st) {
    return st.projectJobFlag;
}

void tolm::startProjectJob(ProjectState& st, AppServices& sv, const std::string& path, bool remember, bool applyWindow, bool join) {
    auto& shared = sv.shared;
    // One job at a time: a start while another is busy is dropped without a message.
    if (st.projectJob && st.projectJob->busy.load()) return;
    auto job = std::make_shared<tolm::ProjLoad>();
    st.projectJob = job;
    job->path = path;
    job->remember = remember;
    job->applyWindow = applyWindow;
    job->join = join;
    job->setStatus(join ? "Joining..." : "Starting...");
    // The inputs and busy are set before the thread starts, so the worker gets a complete job and
    // cannot have its own later change of busy overwritten from here.
    job->busy.store(true);
    st.projectJobFlag = true;
    tolm::crashNote("project %s: %s", join ? "join" : "load", path.c_str());
    tolm::startProjectLoadThread(job, &shared);
}

// The project's parts of a landing, called by the App's landProject in order between the other
// roles' parts: the finished job taken (a failure told, a join landed: nothing else to do), the
// project's clouds queued, and the project taking the file's identity.
std::shared_ptr<tolm::ProjLoad> tolm::takeLandedProject(ProjectState& st, AppServices& sv) {
    auto& shared = sv.shared;
    // Meant for polling: null also means that no job exists or that it has not finished yet.
    if (!st.projectJob || !st.projectJob->done.load()) return nullptr;
    std::shared_ptr<tolm::ProjLoad> job = st.projectJob;
    // The finished job stays in st.projectJob, so clearing done is what makes it land once;
    // clearing busy lets startProjectJob accept the next one.
    job->done.store(false);
    job->busy.store(false);
    st.projectJobFlag = false;
    if (!job->ok.load()) {
        tolm::setProjectMessage(st, "Load failed: " + job->error);
        shared.setStatus(st.projectMessage);
        return nullptr;
    }
    if (job->join) {
        tolm::landJoin(st, sv, *job);
        return nullptr;
    }
    return job;
}

void tolm::queueProjectClouds(ProjectState& st, AppServices& sv, const tolm::ProjLoad& job) {
    auto& queueHadItems = sv.queueHadItems;
    auto& vrRunning = sv.vrRunning;
    auto& clouds = sv.clouds;
    auto& pendingProjectLines = sv.pendingProjectLines;
    auto& openQueue = sv.openQueue;
    auto& cloudPath = sv.cloudPath;
    auto& projectStylePaths = sv.projectStylePaths;
    const auto& unloadCloud = sv.unloadCloud;
    std::vector<std::string> list = job.cloudList;
    // A project that names one cloud and has no list is treated as a list of one.
    if (list.empty() && !job.cloud.empty()) list.push_back(job.cloud);
    // Clouds named only through a path out of the folder of a project from elsewhere wait for
    // the user's answer; the rest open now.
    const std::vector<std::string> asked = tolm::untrustedOutside(sv, job, list);
    bool queued = false;
    // With an empty list or VR running nothing is unloaded or queued, and the open clouds stay as
    // they are.
    if (!list.empty() && !vrRunning) {
        // Goes from the last slot to the first, so that removing one does not shift those still to
        // be visited.
        for (int i = static_cast<int>(clouds.size()) - 1; i >= 0; --i) unloadCloud(i);
        pendingProjectLines.clear();
        // Lines are filed by path for the whole list, the clouds that wait for an answer included,
        // so answerOutsideClouds later needs to queue nothing but the path. A list of lines
        // shorter than the clouds leaves the last clouds without one.
        for (size_t i = 0; i < list.size() && i < job.cloudLines.size(); ++i)
            pendingProjectLines[list[i]] = job.cloudLines[i];
        openQueue.clear();
        for (const std::string& p : list)
            if (std::find(asked.begin(), asked.end(), p) == asked.end()) openQueue.push_back(p);
        tolm::crashNote("project lands: %zu clouds queued", openQueue.size());
        cloudPath = !job.cloud.empty() ? job.cloud : list.front();
        projectStylePaths.clear();
        projectStylePaths.insert(openQueue.begin(), openQueue.end());
        queued = !openQueue.empty();
        queueHadItems = queued;
        // The two flags say that this is not a join and that the question is still to be opened;
        // drawProjectPopups clears the second when it opens it.
        if (!asked.empty()) st.outsideClouds = tolm::OutsideClouds{job.path, asked, false, true};
    }
}

void tolm::adoptLandedProject(ProjectState& st, AppServices& sv, const tolm::ProjLoad& job) {
    auto& projectPath = sv.projectPath;
    auto& projectName = sv.projectName;
    auto& window = sv.window;
    auto& shared = sv.shared;
    auto& frameTarget = sv.frameTarget;
    auto& frameTargetPath = sv.frameTargetPath;
    auto& frameTargetPending = sv.frameTargetPending;
    const auto& pushRecentProject = sv.pushRecentProject;
    // Without remember the contents still land, but the project path, name, window title and
    // recent list keep their values.
    if (job.remember) {
        projectPath = job.path;
        projectName = tolm::pathStem(job.path);
        if (window) glfwSetWindowTitle(window, tolm::windowTitle(projectName).c_str());
        if (!job.path.empty()) pushRecentProject(job.path);
    }
    tolm::setProjectMessage(st, "Project loaded.");
    // Only asks for the clean hash to be taken; the clouds queued by the landing are not open yet
    // at this point.
    st.captureCleanHash = true;
    st.inputSinceCapture = false;
    if (shared.specCamAbsValid.load()) {
        frameTarget[0] = shared.specCamAbsX.load();
        frameTarget[1] = shared.specCamAbsY.load();
        frameTarget[2] = shared.specCamAbsZ.load();
        // The target is a saved camera position, so a path left from an earlier request must not
        // go with it.
        frameTargetPath.clear();
        frameTargetPending = true;
    }
}

void tolm::landJoin(ProjectState& st, AppServices& sv, tolm::ProjLoad& job) {
    auto& vrRunning = sv.vrRunning;
    // Starts from a fresh PendingJoin, so neither the note nor the shift of an earlier join
    // carries over. The drawing is moved out of the job, while clouds and lines are copied as
    // parallel lists: line i belongs to cloud i.
    st.pendingJoin = tolm::PendingJoin{};
    st.pendingJoin.path = job.path;
    st.pendingJoin.drawing = std::move(job.joined);
    st.pendingJoin.clouds = job.cloudList;
    if (st.pendingJoin.clouds.empty() && !job.cloud.empty()) st.pendingJoin.clouds.push_back(job.cloud);
    st.pendingJoin.lines = job.cloudLines;
    st.pendingJoin.pending = true;
    const std::vector<std::string> asked = tolm::untrustedOutside(sv, job, st.pendingJoin.clouds);
    // With VR running the question is skipped, because joinProject then opens no clouds at all.
    if (!asked.empty() && !vrRunning) {
        st.outsideClouds = tolm::OutsideClouds{job.path, asked, true, true};
        return;
    }
    tolm::continueJoin(st, sv);
}

// The join once its clouds are settled: a far-away one asks for the shift first.
void tolm::continueJoin(ProjectState& st, AppServices& sv) {
    double here[3], there[3];
    // False means that one side has no centre to compare; the join then goes ahead unshifted and
    // without a question.
    if (tolm::joinShift(st, sv, here, there)) {
        const tolm::JoinShiftProposal p = tolm::proposeJoinShift(here, there);
        st.pendingJoin.distance = p.distance;
        if (p.ask) {
            // These become the starting values of the pop-up's three inputs, which the user can
            // still edit.
            std::copy(p.shift, p.shift + 3, st.pendingJoin.shift);
            st.joinShiftRequest = true;
        }
    }
    // With a question pending nothing has been merged yet: pendingJoin keeps the whole join until
    // the user answers.
    if (!st.joinShiftRequest) {
        const double zero[3] = {0, 0, 0};
        tolm::joinProject(st, sv, zero);
    }
}

// Gives the clouds that need the user's consent: those the job found outside the folder and that
// are also in the given list. It is empty for a project that counts as the user's own, whatever
// its paths.
std::vector<std::string> tolm::untrustedOutside(AppServices& sv, const tolm::ProjLoad& job, const std::vector<std::string>& list) {
    auto& recentProjects = sv.recentProjects;
    auto& defaultProjectPath = sv.defaultProjectPath;
    std::vector<std::string> asked;
    if (tolm::projectIsUsersOwn(job.path, recentProjects, defaultProjectPath)) return asked;
    for (const std::string& p : job.cloudsOutside)
        if (std::find(list.begin(), list.end(), p) != list.end()) asked.push_back(p);
    return asked;
}

// "Open" queues the clouds that waited (a join goes on with them); "Don't open" names them
// in the status line and leaves them out.
void tolm::answerOutsideClouds(ProjectState& st, AppServices& sv, bool open) {
    auto& queueHadItems = sv.queueHadItems;
    auto& shared = sv.shared;
    auto& openQueue = sv.openQueue;
    auto& projectStylePaths = sv.projectStylePaths;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    // The question is taken out and reset before it is acted on, so a second call finds no paths
    // and returns.
    const tolm::OutsideClouds ask = std::move(st.outsideClouds);
    st.outsideClouds = tolm::OutsideClouds{};
    if (ask.paths.empty()) return;
    std::string names;
    for (const std::string& p : ask.paths) names += (names.empty() ? "" : ", ") + tolm::pathFileName(p);
    const std::string notOpened = "not opened because the project names them outside its folder: " + names +
                                  ". Open them from the Open panel if they are yours.";
    if (ask.join) {
        // The join may have been dropped while the question stood; there is nothing left to go on
        // with.
        if (!st.pendingJoin.pending) return;
        if (!open) {
            st.pendingJoin.note = " Clouds " + notOpened;
            for (const std::string& p : ask.paths) {
                auto it = std::find(st.pendingJoin.clouds.begin(), st.pendingJoin.clouds.end(), p);
                if (it == st.pendingJoin.clouds.end()) continue;
                const size_t i = static_cast<size_t>(it - st.pendingJoin.clouds.begin());
                // Cloud and line are erased at the same index to keep the lists parallel. Leaving
                // b out of a, b, c removes entry 1 from both, so c moves to 1 together with its
                // line.
                st.pendingJoin.clouds.erase(it);
                if (i < st.pendingJoin.lines.size())
                    st.pendingJoin.lines.erase(st.pendingJoin.lines.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Reached with either answer: declining leaves out the named clouds, while the drawing and
        // the other clouds still join.
        tolm::continueJoin(st, sv);
        return;
    }
    if (!open) {
        shared.setStatus("Project loaded; " + notOpened);
        return;
    }
    for (const std::string& p : ask.paths) {
        // A cloud opened or queued while the question stood is not queued a second time.
        if (cloudSlotByPath(p) >= 0 || std::find(openQueue.begin(), openQueue.end(), p) != openQueue.end()) continue;
        openQueue.push_back(p);
        projectStylePaths.insert(p);
    }
    queueHadItems = true;
    // The project as loaded, these clouds included, counts as unchanged.
    st.captureCleanHash = true;
}

// Finds the centre of the open project and that of the joined one. The first comes from the active
// cloud, or else from the first slot with a loaded cloud; the second from the joined clouds, or
// from the joined drawing if no bounds can be read. Use the two arrays only when it returns true,
// since here may already be filled when it returns false.
bool tolm::joinShift(ProjectState& st, AppServices& sv, double here[3], double there[3]) {
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    const auto& parseCloudLine = sv.parseCloudLine;
    int k = -1;
    if (activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) && clouds[activeCloud].cloud)
        k = activeCloud;
    for (size_t i = 0; i < clouds.size() && k < 0; ++i)
        if (clouds[i].cloud) k = static_cast<int>(i);
    if (k < 0) return false;
    const tolm::LoadedOctree& c = *clouds[k].cloud;
    // The bounds are relative to the cloud's origin, so the midpoint is taken at that small scale
    // and the double origin added last. Bounds of -50 to 150 with an origin of 500000 give 50 +
    // 500000 = 500050.
    for (int a = 0; a < 3; ++a)
        here[a] = static_cast<double>((c.boundsMin[a] + c.boundsMax[a]) * 0.5f) + c.origin[a];
    double sum[3] = {0, 0, 0};
    int found = 0;
    for (size_t i = 0; i < st.pendingJoin.clouds.size(); ++i) {
        double centre[3];
        if (!tolm::readCloudBounds(st.pendingJoin.clouds[i], centre)) continue;
        if (i < st.pendingJoin.lines.size()) {
            // The probe slot serves only to parse the saved line for its shift, so the centre lies
            // where the joined project puts the cloud. If the line does not parse, the centre read
            // from the file stands.
            CloudSlot probe;
            probe.path = st.pendingJoin.clouds[i];
            if (parseCloudLine(st.pendingJoin.lines[i], probe, nullptr))
                for (int a = 0; a < 3; ++a) centre[a] += probe.shift[a];
        }
        for (int a = 0; a < 3; ++a) sum[a] += centre[a];
        ++found;
    }
    if (found > 0) {
        // A plain mean in which clouds of any size weigh the same and unreadable ones do not
        // count: centres at 100 and 300 give 200.
        for (int a = 0; a < 3; ++a) there[a] = sum[a] / found;
        return true;
    }
    return tolm::drawingCentre(st.pendingJoin.drawing.lines, st.pendingJoin.drawing.faces, st.pendingJoin.drawing.surfaces,
                               there);
}

// Merges the waiting join and uses it up: the drawing first, as an undo step, then the clouds into
// the open queue. The shift is added to both.
void tolm::joinProject(ProjectState& st, AppServices& sv, const double shift[3]) {
    auto& queueHadItems = sv.queueHadItems;
    auto& shared = sv.shared;
    auto& view = sv.view;
    auto& vrRunning = sv.vrRunning;
    auto& openQueue = sv.openQueue;
    auto& pendingProjectLines = sv.pendingProjectLines;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& parseCloudLine = sv.parseCloudLine;
    const auto& guidedLinesOfOpenCloudsDropped = sv.guidedLinesOfOpenCloudsDropped;
    if (!st.pendingJoin.pending) return;
    std::vector<std::string> joinedLayers;
    // The layer names are copied before the merge, so the lookup below does not depend on what the
    // merge does to the drawing it is given.
    for (const tolm::Layer& l : st.pendingJoin.drawing.layers) joinedLayers.push_back(tolm::fixedText(l.name));
    double s[3] = {shift[0], shift[1], shift[2]};
    const tolm::JoinCounts counts = tolm::joinProjectData(shared, st.pendingJoin.drawing, s, &view.drawingUndo);
    int opening = 0;
    bool alreadyOpen = false;
    if (!vrRunning) {
        for (size_t i = 0; i < st.pendingJoin.clouds.size(); ++i) {
            const std::string& path = st.pendingJoin.clouds[i];
            if (cloudSlotByPath(path) >= 0 ||
                std::find(openQueue.begin(), openQueue.end(), path) != openQueue.end()) {
                // A cloud that is open or queued already keeps its own shift and layer; it is just
                // mentioned in the status.
                alreadyOpen = true;
                continue;
            }
            CloudSlot rec;
            rec.path = path;
            bool visible = true;
            const bool parsed = i < st.pendingJoin.lines.size() && parseCloudLine(st.pendingJoin.lines[i], rec, &visible);
            // Added to the cloud's own saved shift, not put in its place: 10 saved and 500 chosen
            // give 510.
            for (int a = 0; a < 3; ++a) rec.shift[a] += s[a];
            int32_t layer = -1;
            // The saved layer is an index into the joined project's layers, so it is translated by
            // name. Layer 2 there, called "Walls", becomes 5 if "Walls" stands at 5 here; an index
            // out of range or a name not found gives -1.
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
            // The line is written anew rather than copied, so that it carries the added shift and
            // the translated layer.
            pendingProjectLines[path] = tolm::writeCloudLine(sv, rec, visible);
            ++opening;
        }
        if (opening > 0) queueHadItems = true;
    }
    // Only the joined clouds' guided parts may restore: the open ones belong to this session.
    guidedLinesOfOpenCloudsDropped();
    const size_t drawn = counts.lines + counts.faces + counts.surfaces + counts.dimensions;
    const bool shifted = s[0] != 0.0 || s[1] != 0.0 || s[2] != 0.0;
    tolm::setProjectMessage(st, "Project joined.");
    shared.setStatus(tolm::joinMessage(st.pendingJoin.path, drawn, opening, shifted, alreadyOpen) + st.pendingJoin.note);
    // Cleared last, because the status text above still reads the path and the note.
    st.pendingJoin = tolm::PendingJoin{};
}

void tolm::startOctreeRebuild(ProjectState& st, const std::string& lasPath, const std::string& octreeDir) {
    // Ignored if a path is missing or a rebuild is running; the source path is recorded only for a
    // rebuild that is started.
    if (lasPath.empty() || octreeDir.empty() || tolm::octreeRebuildJob().busy.load()) return;
    st.rebuildSourcePath = lasPath;
    tolm::startOctreeRebuildJob(lasPath, octreeDir);
}
