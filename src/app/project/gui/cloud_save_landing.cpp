// A saved cloud becomes the file the project references: the written LAS holds the cloud where
// it is now, so its pose and global shift are reset and everything placed per cloud (stations,
// pivots, point names, crops) is carried into the new file's frame. Then the follow-up
// dialogs, and the ticked-cloud batch that saves, rebuilds and reloads one cloud at a time.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loader.h"
#include "cloudstore/source_record_save.h"
#include "common/paths.h"
#include "edit/crops_file.h"
#include "formats/e57_convert.h"
#include "formats/sidecars.h"
#include "imgui.h"
#include "panels/save_las_job.h"
#include "project/gui/project_steps.h"
#include "project/project_actions.h"
#include "project/project_jobs.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"

namespace {

// Landing a finished LAS save points the cloud's slot at the written file and carries its
// stations, pivots, names and crops into that file's frame before the pose is reset. A single save
// then fills the fields that open the dialogs: first the summary, then the octree question. A
// batch save starts the octree rebuild at once instead. The batch step starts one cloud at a time,
// and only when no job, unread result, reload or dialog is outstanding; the id in
// cloudBatch.saving tells the landing which of the two cases it is in. The last step saves the
// project and may quit.
const ImVec4 kSaveLandingFailed(1.0f, 0.5f, 0.4f, 1.0f);

// The frame in which a window appears is skipped, so the Enter press that led to a dialog does not
// also dismiss it. Key repeat is off, so holding the key counts once.
bool saveLandingEnter() {
    return !ImGui::IsWindowAppearing() &&
           (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
}

// The error_code overload does not throw; a path that cannot be examined counts as missing, as
// does an empty one.
bool saveLandingDirExists(const std::string& dir) {
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_directory(dir, ec);
}

// The station file of a slot's source: an E57 keeps it beside its converted LAS.
std::string saveLandingStationSource(const std::string& source) {
    if (tolm::lowerExtension(source) == ".e57") return e57::convertedTarget(source).string();
    return source;
}

// The saved file becomes the cloud's source: a whole cloud's points now name their records in
// it, so a second save copies from it; a reduced overview's folder no longer matches and its
// next save is refused until the octree is built again.
void adoptSavedRecords(tolm::LoadedOctree& c, const std::string& path, tolm::RecordSaveOutcome& o) {
    // Whole means every point is in memory, or each already had a record. With 50 million points
    // in the file, 5 million loaded and no records, the cloud is a reduced overview and takes the
    // else branch.
    const bool whole = c.totalPoints <= c.points.size() || !c.madeFrom.records.empty();
    // Records are matched to points by position, so the counts must agree and the outcome must
    // belong to this very path.
    if (o.saved.file == path && whole && o.newRecords.size() == c.points.size()) {
        c.madeFrom.files = {o.saved};
        c.madeFrom.records = std::move(o.newRecords);
        c.madeFrom.folders.clear();
        c.source = o.saved;
        tolm::keepShownColours(c);
    } else {
        c.madeFrom = tolm::SourceRecords{};
        c.source.file = path;
        c.source.fileBytes = 0;  // matches no file: refused, never copied from the wrong records
    }
}

}  // namespace

// The order matters throughout: the old path, pose and shift are read to convert everything placed
// on the cloud, and only then replaced. If the saved cloud is no longer open, no slot is changed,
// but the message and the follow-up still report the file.
void tolm::landSavedCloud(ProjectState& st, AppServices& sv, const std::string& path, SaveAreaLanding& saveArea) {
    auto& cloudBatch = st.cloudBatch;
    auto& cloudPath = sv.cloudPath;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    auto& previewTransforms = sv.previewTransforms;
    auto& shared = sv.shared;
    const auto& pushRecentFile = sv.pushRecentFile;
    const auto& cloudToWorld = sv.cloudToWorld;
    tolm::RecordSaveOutcome outcome = tolm::saveLasJob().takeOutcome();
    const uint64_t written = outcome.written;
    const std::string changes = outcome.changes, kept = outcome.kept;
    cloudPath = path;
    pushRecentFile(path);
    const std::string fileName = std::filesystem::path(path).filename().string();
    std::string sideNote;
    // The cloud the save wrote, held by the save itself: another cloud made active meanwhile,
    // or this one closed, is never re-framed in its place.
    int slot = saveArea.shownCloud ? -1 : activeCloud;
    // When the save names its cloud and no slot holds it any more, the slot stays -1 and the
    // re-framing below is skipped.
    for (size_t i = 0; i < clouds.size() && saveArea.shownCloud; ++i)
        if (clouds[i].cloud == saveArea.shownCloud) slot = int(i);
    // The active cloud's edits live in the view, those of other clouds in a stash keyed by cloud
    // id. Null means there is nothing to re-frame or mark as saved.
    tolm::PointEdits* edits = nullptr;
    if (slot >= 0 && slot < int(clouds.size()) && clouds[size_t(slot)].cloud) {
        if (slot == activeCloud) edits = &view.edits;
        else if (auto it = view.editStash.find(clouds[size_t(slot)].id); it != view.editStash.end())
            edits = &it->second;
    }
    const std::shared_ptr<tolm::LoadedOctree> saved =
        slot >= 0 && slot < int(clouds.size()) ? clouds[size_t(slot)].cloud : nullptr;
    if (saved) {
        CloudSlot& s = clouds[size_t(slot)];
        const glm::dvec3 origin = s.cloud->origin;
        // Old file coordinates to the saved file's: where the points are now, plus the origin,
        // less the global shift when the file holds the real coordinates.
        const bool realCoordinates = !saveArea.savedShifted;
        const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
        // Computed while the slot still has its old pose and shift; both are reset further down,
        // after which this matrix could not be rebuilt.
        const glm::dmat4 newFromOld = tolm::savedFromSource(s.renderMatrix(), origin, shift, !realCoordinates);

        std::vector<glm::dvec3> stations;
        // s.path still names the old source here, so the stations must be read before the path
        // changes. They are written beside the new file.
        if (tolm::readStationSidecar(saveLandingStationSource(s.path), stations) && !stations.empty()) {
            for (glm::dvec3& st : stations) st = glm::dvec3(newFromOld * glm::dvec4(st, 1.0));
            std::string err;
            if (!tolm::writeStationSidecar(path, stations, &err)) sideNote = " The station file was not written: " + err;
        }
        s.path = path;
        s.name = std::filesystem::path(path).stem().string();
        // World positions become the cloud's own once its pose is identity, so this runs before
        // the reset. For a cloud moved 10 along X, a pivot at 2 is stored as 12 and stays where it
        // was seen.
        for (NamedPivot& p : s.pivots) {
            const glm::dvec3 w = cloudToWorld(slot, glm::dvec3(p.p[0], p.p[1], p.p[2]));
            p.p[0] = w.x, p.p[1] = w.y, p.p[2] = w.z;
        }
        for (CloudPointName& n : s.namedPoints) {
            const glm::dvec3 w = cloudToWorld(slot, glm::dvec3(n.p[0], n.p[1], n.p[2]));
            n.p[0] = w.x, n.p[1] = w.y, n.p[2] = w.z;
        }
        {
            const glm::dvec3 w = cloudToWorld(slot, glm::dvec3(s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]));
            s.defaultPivot[0] = w.x, s.defaultPivot[1] = w.y, s.defaultPivot[2] = w.z;
        }
        if (edits) {
            // The redo list is converted along with the applied crops, so a crop redone after the
            // save still cuts in the same place.
            tolm::reframeCrops(edits->cropRecords, newFromOld);
            tolm::reframeCrops(edits->cropRedoRecords, newFromOld);
        }
        s.octreeDir = tolm::octreeDirFor(path);
        st.savedCloudFiles.insert(path);
        // The lock lives in the pose but says nothing about position, so it is carried over the
        // reset.
        const bool locked = s.pose.transformLocked;
        s.pose = CloudPose{};
        s.pose.transformLocked = locked;
        s.transform = glm::dmat4(1.0);
        // A file with shifted coordinates already contains the shift, and keeping it on the slot
        // would add it twice on the next load. With a shift of 1000, a point at 500 is written as
        // 1500 and the slot's shift becomes 0; written as 500, the slot keeps 1000. Either way it
        // loads at 1500.
        if (!realCoordinates) s.shift[0] = s.shift[1] = s.shift[2] = 0.0;
        adoptSavedRecords(*s.cloud, path, outcome);
        // Keyed by the octree pointer, which the save does not change, so an old preview transform
        // would otherwise outlive the pose it belonged to.
        previewTransforms.erase(s.cloud.get());
        if (!s.namedPoints.empty()) {
            std::vector<tolm::NamedPoint> names;
            names.reserve(s.namedPoints.size());
            // The points were just converted to world positions relative to the origin, and the
            // origin includes the shift. With origin 1200 and shift 1000, a name at 5 is written
            // as 205 in a real-coordinates file and as 1205 in a shifted one.
            const glm::dvec3 back = realCoordinates ? origin - shift : origin;
            for (const CloudPointName& n : s.namedPoints)
                names.push_back({n.p[0] + back.x, n.p[1] + back.y, n.p[2] + back.z, n.name});
            std::string err;
            if (!tolm::writeNamesFile(std::filesystem::path(path).replace_extension(".names"), fileName, names, &err))
                sideNote += " The point names were not written: " + err;
        }
    }
    if (edits) edits->markSaved();
    const std::string notKept = tolm::saveLasJob().copyNotKept();
    // Each note is put in front of the earlier ones, so the message reads in reverse order: which
    // coordinates the file holds, what was kept, what changed, what was not kept, then any side
    // file that failed.
    if (!notKept.empty()) sideNote = " Not kept from the source: " + notKept + "." + sideNote;
    if (!changes.empty()) sideNote = " Changed: " + changes + "." + sideNote;
    if (!kept.empty()) sideNote = " " + std::string(1, char(std::toupper(kept[0]))) + kept.substr(1) + "." + sideNote;
    sideNote = (saveArea.savedShifted ? " It holds the shifted coordinates." : " It holds the real coordinates.") + sideNote;
    saveArea.message = "Cloud saved; the project now references it." + sideNote;
    saveArea.messageCloud = saved ? clouds[size_t(slot)].id : 0;
    st.cloudSavedNotKept = notKept;
    st.cloudSavedPoints = written;
    // Points whose x is NaN are left out of the count: 1000 points with 40 such give 960.
    if (written == 0 && saved)  // a writer that counts nothing: the points it was given
        for (const tolm::OctreePoint& p : saved->points)
            if (!std::isnan(p.x)) ++st.cloudSavedPoints;
    const std::string dir = tolm::octreeDirFor(path);
    // Zero means the save was not part of a batch, so the dialogs take over. A batch must leave
    // these fields empty, since cloudBatchIdle waits for them and each cloud would stop at a
    // question.
    if (cloudBatch.saving == 0) {
        st.cloudSavedPath = path;
        st.cloudSavedStaleOctree = saveLandingDirExists(dir) ? dir : std::string();
        // The panel may be out of sight: the status line tells of the save too.
        shared.setStatus("Saved " + fileName + " (" + std::to_string(st.cloudSavedPoints) + " points)." +
                         (notKept.empty() ? std::string() : " Not kept from the source: " + notKept + "."));
    } else {
        tolm::startOctreeRebuild(st, path, dir);
        shared.setStatus("Saved " + fileName + "; rebuilding its octree...");
    }
}

void tolm::drawCloudSaveDialogs(ProjectState& st, AppServices& sv) {
    auto& cloudBatch = st.cloudBatch;
    auto& cloudPath = sv.cloudPath;
    const char* kSaved = "Cloud saved";
    // The path is both the text shown and the flag that keeps the dialog open, so OK has to clear
    // it.
    if (!st.cloudSavedPath.empty() && !ImGui::IsPopupOpen(kSaved)) ImGui::OpenPopup(kSaved);
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kSaved, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Point cloud saved as LAS.");
        ImGui::TextDisabled("%s", st.cloudSavedPath.c_str());
        ImGui::Text("%llu points written.", static_cast<unsigned long long>(st.cloudSavedPoints));
        if (!st.cloudSavedNotKept.empty())
            ImGui::TextDisabled("Not kept from the source: %s.", st.cloudSavedNotKept.c_str());
        ImGui::TextDisabled("The project now references this file.");
        if (!st.cloudSavedStaleOctree.empty()) ImGui::TextDisabled("An octree built from it also needs updating.");
        if (ImGui::Button("OK", ImVec2(160, 0)) || saveLandingEnter()) {
            st.cloudSavedPath.clear();
            // Hands over to the next dialog: an empty folder name means no octree question
            // follows. A moved-from string has no guaranteed value, hence the explicit clear.
            st.updateOctreeDir = std::move(st.cloudSavedStaleOctree);
            st.cloudSavedStaleOctree.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    const char* kUpdate = "Update octree?";
    // Waits until the summary has been dismissed, so the two modals are not opened on top of each
    // other.
    if (!st.updateOctreeDir.empty() && st.cloudSavedPath.empty() && !ImGui::IsPopupOpen(kUpdate)) ImGui::OpenPopup(kUpdate);
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kUpdate, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!saveLandingDirExists(st.updateOctreeDir)) {
            ImGui::TextUnformatted("The saved LAS has no octree yet:");
            ImGui::TextDisabled("%s", st.updateOctreeDir.c_str());
            ImGui::TextUnformatted("Build one now, and the cloud reloads from it.");
        } else {
            ImGui::TextUnformatted("An octree built from this cloud already exists:");
            ImGui::TextDisabled("%s", st.updateOctreeDir.c_str());
            ImGui::TextUnformatted("It no longer matches the LAS you just saved.");
        }
        // One rebuild runs at a time; the choice to keep the old octree stays available meanwhile.
        ImGui::BeginDisabled(tolm::octreeRebuildJob().busy.load());
        if (ImGui::Button("Rebuild octree", ImVec2(160, 0))) {
            tolm::startOctreeRebuild(st, cloudPath, st.updateOctreeDir);
            st.updateOctreeDir.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Keep old octree", ImVec2(160, 0))) {
            st.updateOctreeDir.clear();
            // Cleared on declining as well, because cloudBatchIdle treats a remaining path as
            // pending work and would hold up a batch.
            st.rebuildSourcePath.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    const char* kBatch = "Octrees updated##batchoct";
    if (cloudBatch.reportRequested && !ImGui::IsPopupOpen(kBatch)) {
        // The request is used up on opening, while the counts stay until OK, as the text below
        // reads them on every frame.
        cloudBatch.reportRequested = false;
        ImGui::OpenPopup(kBatch);
    }
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kBatch, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (cloudBatch.failures == 0) {
            ImGui::TextUnformatted(tolm::batchDoneText(cloudBatch.successes).c_str());
            ImGui::TextDisabled("The project references the saved files.");
        } else {
            ImGui::TextColored(kSaveLandingFailed, "%s", tolm::batchFailedText(cloudBatch.failures).c_str());
            ImGui::Text("%d succeeded.", cloudBatch.successes);
            ImGui::TextDisabled("%s", cloudBatch.lastFailure.c_str());
        }
        if (ImGui::Button("OK", ImVec2(160, 0)) || saveLandingEnter()) {
            cloudBatch.successes = cloudBatch.failures = 0;
            cloudBatch.lastFailure.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// A batch counts the cloud it could not write, so its report never reads as a success.
void tolm::cloudBatchSaveFailed(ProjectState& st, const std::string& why) {
    // A failure outside a batch is not counted here. The saving id stays set; cloudBatchStep
    // clears it at its next idle call and goes on with the queue.
    if (st.cloudBatch.saving == 0) return;
    st.cloudBatch.failures += 1;
    st.cloudBatch.lastFailure = why;
}

// A job that is no longer busy is not enough: a result other than zero has finished but has not
// been landed, and a non-empty path stands for an open dialog, a rebuild or a reload still to
// come. Going on in such a gap would start the next save before the last cloud had settled.
bool tolm::cloudBatchIdle(ProjectState& st, AppServices& sv, bool popupOpen) {
    auto& loader = sv.loader;
    auto& reloadPath = sv.reloadPath;
    return !tolm::saveLasJob().busy.load() && !tolm::octreeRebuildJob().busy.load() && !loader.busy.load() &&
           st.cloudSavedPath.empty() && st.updateOctreeDir.empty() && tolm::octreeRebuildJob().result.load() == 0 &&
           tolm::saveLasJob().result.load() == 0 && st.rebuildSourcePath.empty() && reloadPath.empty() && !popupOpen;
}

void tolm::finishCloudBatch(ProjectState& st, AppServices& sv) {
    auto& cloudBatch = st.cloudBatch;
    auto& projectPath = sv.projectPath;
    auto& window = sv.window;
    cloudBatch.running = false;
    // A batch in which every cloud was closed before its turn counts nothing and shows no report.
    if (cloudBatch.successes + cloudBatch.failures > 0) cloudBatch.reportRequested = true;
    // "Save and quit" quits once every cloud and the project are written; a failure keeps the
    // program open to show it.
    const bool quit = st.quitAfterDirtyClouds && cloudBatch.failures == 0;
    // Dropped even after a failure, so a quit that was held back does not take effect after some
    // later batch.
    st.quitAfterDirtyClouds = false;
    if (!projectPath.empty()) {
        // The quit is handed to the project save, to follow it rather than overtake it. If the
        // save does not start, the program stays open.
        if (tolm::startProjectSave(st, sv, projectPath, tolm::ProjectSaveThen::batch)) st.saveBehind.quitAfter = quit;
        return;
    }
    // Without a project file there is nothing more to write. GLFW only sets a flag here; the
    // window closes when the main loop reads it.
    if (quit && window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

// Starts at most one cloud per call and returns while anything is outstanding. With clouds 7 and 9
// queued, the first idle call takes 7, the next idle call clears it and takes 9, and a third finds
// the queue empty and finishes the batch.
void tolm::cloudBatchStep(ProjectState& st, AppServices& sv, bool popupOpen) {
    auto& cloudBatch = st.cloudBatch;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setActiveCloud = sv.setActiveCloud;
    const auto& doSaveCloudLasTo = sv.doSaveCloudLasTo;
    if (!cloudBatch.running && cloudBatch.saving == 0 && cloudBatch.queue.empty()) return;
    const bool idle = tolm::cloudBatchIdle(st, sv, popupOpen);
    if (!idle) return;
    if (cloudBatch.saving != 0) cloudBatch.saving = 0;  // saved, rebuilt and reloaded
    if (cloudBatch.queue.empty()) {
        // finishCloudBatch clears the running flag, so an empty queue finishes the batch once.
        if (cloudBatch.running) tolm::finishCloudBatch(st, sv);
        return;
    }
    const uint64_t id = cloudBatch.queue.front();
    // Removed before the checks below, so a cloud that was closed or cannot be saved is not tried
    // again.
    cloudBatch.queue.erase(cloudBatch.queue.begin());
    const int slot = cloudSlotById(id);
    if (slot < 0) return;  // closed meanwhile
    CloudSlot& s = clouds[size_t(slot)];
    const std::string name = s.name;
    std::string dir = s.octreeDir.empty() ? tolm::octreeDirFor(s.path) : s.octreeDir;
    std::error_code ec;
    // The error code is not read, because the folder is tested again just below, whatever the
    // reason for a failure.
    if (!dir.empty() && !saveLandingDirExists(dir)) std::filesystem::create_directories(dir, ec);
    if (dir.empty() || !saveLandingDirExists(dir)) {
        // No place beside the cloud to write it back: counted and named, the others go on.
        cloudBatch.failures += 1;
        cloudBatch.lastFailure = name + ": its octree folder could not be created.";
        shared.setStatus("Not saved: " + cloudBatch.lastFailure);
        return;
    }
    // Set before the save starts, since landSavedCloud and cloudBatchSaveFailed use it to tell a
    // batch save from a single one.
    cloudBatch.saving = id;
    // The save call takes only a target path, so the cloud to be written has to be the active one
    // first.
    setActiveCloud(slot);
    doSaveCloudLasTo(tolm::batchSaveTarget(dir));
    tolm::SaveLasJob& job = tolm::saveLasJob();
    // Neither busy nor holding a result means no save began. No landing will follow, so the
    // failure is counted here and the id cleared for the next step.
    if (!job.busy.load() && job.result.load() == 0) {
        cloudBatch.saving = 0;
        cloudBatch.failures += 1;
        cloudBatch.lastFailure = name + ": the cloud has no points to save.";
        shared.setStatus("Not saved: " + cloudBatch.lastFailure);
    }
}
