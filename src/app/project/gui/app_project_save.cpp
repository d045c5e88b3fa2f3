// Saving the project on the GUI thread: "Save project..." asks for a file through the
// program's own (non-blocking) dialog and finishes in the frame the dialog closes; a save to
// a known path writes at once. A successful write changes the project's identity in one go.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <filesystem>

#include "cloudstore/gui/open_panel_thumbs.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/project_cloud_line.h"
#include "cloudstore/small_helpers.h"
#include "cloudstore/thumb_cache.h"
#include "exchange/file_dialogs.h"
#include "exchange/gui/file_dialog_window.h"
#include "exchange/image_io.h"
#include "imgui.h"
#include "project/gui/project_state.h"
#include "project/project_paths.h"
#include "project/project_writer.h"
#include "render/gui/vulkan_context.h"
#include "shell/crash_notes.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/panel_states.h"

// The panels show it; a line on standard error keeps a record of project outcomes.
void App::setProjectMessage(const std::string& text) {
    projectState->projectMessage = text;
    std::fprintf(stderr, "[project] %s\n", text.c_str());
}

void App::saveProject() {
    const std::string name = (projectName.empty() ? std::string("project") : projectName) + ".nirpo";
    std::string firstCloud;
    for (size_t i = 0; i < clouds.size() && firstCloud.empty(); ++i)
        if (clouds[i].cloud) firstCloud = clouds[i].path;
    const std::string folder =
        tolm::projectDialogFolder(projectPath, tolm::lastDialogFolder(), firstCloud, tolm::desktopFolder());
    tolm::beginSaveDialog(projectState->projectSaveDialog, tolm::SaveDialog::project, name, folder);
}

void App::finishSaveProject(const std::string& path) {
    if (path.empty()) {
        projectState->quitAfterSave = false;
        return;
    }
    // A name typed with folders that are not there ("../project/job.nirpo") is asked about
    // before anything is written; "Save and quit" waits for the answer.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        saveFolderAsk = path;
        return;
    }
    std::string error;
    if (!writeProject(path, &error)) {
        projectSaveFailed(error);
        return;
    }
    setProjectMessage("Project saved.");
    tolm::SaveSummaryInputs in;
    in.savedPath = path;
    const auto size = std::filesystem::file_size(path, ec);
    in.fileBytes = ec ? -1 : static_cast<long long>(size);
    in.lines = shared.lines.copy().size();
    {
        std::lock_guard<tolm::RankedMutex> g(shared.faces.mutex);
        in.faces = shared.faces.items.size();
    }
    {
        std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
        in.surfaces = shared.surfaces.items.size();
    }
    {
        std::lock_guard<tolm::RankedMutex> g(shared.dimensions.mutex);
        in.dimensions = shared.dimensions.items.size();
    }
    in.cloudPath = cloudPath;
    in.cloudPoints = cloud ? cloud->points.size() : 0;
    in.clouds = clouds.size();
    for (const CloudSlot& s : clouds) in.allPoints += s.cloud ? s.cloud->points.size() : 0;
    in.worktime = shared.projectWorktime.load();
    in.vrTime = shared.vrSessionTime.load();
    projectState->saveSummary = tolm::saveSummaryText(in);
    shared.setStatus(tolm::projectSavedStatus(path, clouds.size()));
    if (projectState->quitAfterSave) {
        projectState->quitAfterSave = false;
        // Point edits that live only in memory are shown before the program quits with them.
        projectState->dirtyClouds.clear();
        for (size_t i = 0; i < clouds.size(); ++i)
            if (cloudUnsavedEdits(static_cast<int>(i), nullptr)) projectState->dirtyClouds.push_back({clouds[i].id, 1});
        if (projectState->dirtyClouds.empty()) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        } else {
            projectState->cloudDirtyRequest = true;
            projectState->quitAfterDirtyClouds = true;
        }
        return;
    }
    projectState->savedDialogRequest = true;
}

// A failed save is told where it is seen: the status line as well as the panels.
void App::projectSaveFailed(const std::string& why) {
    setProjectMessage("Save failed: " + why);
    fileMessage = projectState->projectMessage;
    shared.setStatus(projectState->projectMessage);
    projectState->quitAfterSave = false;
}

void App::answerSaveFolder(bool create) {
    const std::string path = std::move(saveFolderAsk);
    saveFolderAsk.clear();
    const bool forCloud = saveFolderForCloud;
    saveFolderForCloud = false;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path().lexically_normal();
    if (!create) {
        if (!forCloud) projectState->quitAfterSave = false;
        const std::string why = "Not saved: the folder " + folder.string() + " does not exist.";
        if (forCloud) saveArea.message = why;
        shared.setStatus(why);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        const std::string why = "cannot create the folder " + folder.string() + ": " + ec.message();
        if (!forCloud) return projectSaveFailed(why);
        saveArea.message = "Save failed: " + why;
        shared.setStatus(saveArea.message);
        return;
    }
    if (forCloud) doSaveCloudLasTo(path);
    else finishSaveProject(path);
}

void App::drawSaveFolderQuestion() {
    const char* kTitle = "Create the folder?##savemkdir";
    if (!saveFolderAsk.empty() && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const std::filesystem::path p(saveFolderAsk);
    ImGui::Text("The folder %s does not exist.", p.parent_path().lexically_normal().c_str());
    ImGui::TextDisabled("Create it and save %s there?", p.filename().c_str());
    int answer = 0;
    if (tolm::colourButton("Create and save##savemkdir", tolm::kUiGreen, ImVec2(170, 0))) answer = 1;
    ImGui::SameLine();
    if ((ImGui::Button("Cancel##savemkdir", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) && answer == 0)
        answer = 2;
    if (answer != 0 || saveFolderAsk.empty()) {
        if (answer != 0) answerSaveFolder(answer == 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

std::string App::writeCloudLine(const CloudSlot& s, bool visible) const {
    tolm::CloudLineData d;
    d.path = s.path;
    d.pose[0] = s.pose.tx, d.pose[1] = s.pose.ty, d.pose[2] = s.pose.tz;
    d.pose[3] = s.pose.rx, d.pose[4] = s.pose.ry, d.pose[5] = s.pose.rz;
    d.pose[6] = s.pose.scale;
    d.transformLocked = s.pose.transformLocked;
    d.layer = s.layer;
    d.activePivot = s.activePivot;
    for (const NamedPivot& p : s.pivots) d.pivots.push_back({p.name, {p.p[0], p.p[1], p.p[2]}});
    for (int a = 0; a < 3; ++a) d.shift[a] = s.shift[a];
    d.bundleFollow = s.bundleFollow;
    {
        static const std::string kGuidedKey = " guided ";
        const std::string tail = guidedLineTailOf(s.id);
        if (tail.compare(0, kGuidedKey.size(), kGuidedKey) == 0) d.guided = tail.substr(kGuidedKey.size());
    }
    // The run's joins onto this cloud that rest on a doubted pose: reopened, they are doubted still.
    if (guided.active)
        for (const tolm::GuidedDoubtedJoin& j : guided.doubtedJoins)
            if (const int k = cloudSlotById(j.idA);
                j.idB == s.id && k >= 0 && !clouds[size_t(k)].path.empty())
                d.guidedDoubts.push_back({clouds[size_t(k)].path, j.alike, j.looseFit, j.text,
                                          tolm::guidedRelativeRows(j.otherRelatives)});
    for (const tolm::CloudLink& l : bundleLinks) {
        if (l.idA != s.id) continue;
        for (const CloudSlot& o : clouds)
            if (o.id == l.idB) {
                tolm::CloudLineLink k;
                k.otherPath = o.path;
                k.figures[0] = l.overlap, k.figures[1] = l.rmse;
                tolm::poseToRows(l.relative, k.rows);
                d.links.push_back(std::move(k));
            }
    }
    static_cast<tolm::CloudStyle&>(d.style) = s.style;
    regLineWrite(s, d);
    return tolm::writeCloudLine(d, visible);
}

// Every open cloud's path and project line, in list order; the active cloud's shown flag is
// the one the App holds while it is active.
void App::projectCloudLists(std::vector<std::string>* paths, std::vector<std::string>* lines) const {
    for (size_t i = 0; i < clouds.size(); ++i) {
        const bool visible = static_cast<int>(i) == activeCloud ? viewCloudStyle.visible : clouds[i].style.visible;
        paths->push_back(clouds[i].path);
        lines->push_back(writeCloudLine(clouds[i], visible));
    }
}

bool App::writeProject(const std::string& path, std::string* error) {
    // The live surface preview is never saved.
    view.dropPreviewSurface(shared);
    size_t iniSize = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&iniSize);
    const std::string layout = ini ? std::string(ini, iniSize) : std::string();
    const tolm::ProjectMeta meta = projectMeta();
    std::vector<std::string> paths, lines;
    projectCloudLists(&paths, &lines);
    const std::vector<uint8_t> thumb = makeProjectThumbnail();
    const std::string panelFlags = formatPanelFlags();
    const std::string panelStates = tolm::formatPanelStates();
    std::string why;
    if (!tolm::writeProjectFile(path, shared, layout, cloudPath, &why, panelStates, &meta, panelFlags, &paths, &lines,
                                &thumb)) {
        if (error) *error = why;
        tolm::crashNote("project save FAILED: %s", why.c_str());
        return false;
    }
    releaseThumbTexture(path);
    projectPath = path;
    projectName = tolm::pathStem(path);
    if (window) glfwSetWindowTitle(window, tolm::windowTitle(projectName).c_str());
    // The autosave follows the project (autosavePathFor of projectPath, autosavePath the fallback).
    pushRecentProject(path);
    cleanHash = projectStateHash();
    tolm::crashNote("project saved: %s", path.c_str());
    return true;
}

// A 256 x 256 picture of the view as it is: the recent-projects tiles show it. It is the image
// the view last showed, read back, never a frame drawn for it: a capture draws every node in
// view, which on a job of big scans held the window for many seconds and grew the memory. Any
// failure saves the project without one, which every reader accepts.
std::vector<uint8_t> App::makeProjectThumbnail() {
    if (!cloud || cloud->points.empty()) return {};
    std::vector<uint8_t> rgba, square, png;
    uint32_t w = 0, h = 0;
    if (!view.readbackImage(rgba, w, h)) return {};
    if (!tolm::squareThumbnail(rgba.data(), int(w), int(h), 256, &square)) return {};
    if (!tolm::encodePngRgba8(256, 256, square.data(), &png)) return {};
    return png;
}

// The active cloud's edits that live only in memory until the cloud itself is saved.
bool App::hasUnsavedEdits() const {
    const tolm::PointEdits& e = view.edits;
    return e.pointsEdited() || e.pointsResampled() || e.classesEdited;
}

std::string App::unsavedEditsText() const {
    const tolm::PointEdits& e = view.edits;
    std::string t;
    if (e.pointsEdited()) t += "  - " + std::to_string(e.del.idx.size() + e.del.folder.size()) + " deleted points\n";
    if (e.pointsResampled()) t += "  - " + std::to_string(e.resampleDepth) + " resample operation(s)\n";
    if (e.classesEdited) t += "  - classification changes not written back to the octree\n";
    return t;
}

bool App::anyCloudUnsavedEdits() {
    for (size_t i = 0; i < clouds.size(); ++i)
        if (cloudUnsavedEdits(static_cast<int>(i), nullptr)) return true;
    return false;
}

void App::releaseThumbTexture(const std::string& path) {
    tolm::removeThumbCache(path);
    std::vector<tolm::RecentThumb>& thumbs = tolm::recentThumbs();
    for (size_t i = 0; i < thumbs.size(); ++i) {
        if (thumbs[i].path != path) continue;
        vkDeviceWaitIdle(tolm::gVulkan.device);
        tolm::destroyUiTexture(thumbs[i].texture);
        thumbs.erase(thumbs.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
}

// The autosave writes the same project as a save, to its own file, and changes nothing of
// the project's identity.
bool App::writeAutosave(const std::string& path) {
    size_t iniSize = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&iniSize);
    const tolm::ProjectMeta meta = projectMeta();
    std::vector<std::string> paths, lines;
    projectCloudLists(&paths, &lines);
    std::string error;
    if (tolm::writeProjectFile(path, shared, ini ? std::string(ini, iniSize) : std::string(), cloudPath, &error,
                               tolm::formatPanelStates(), &meta, formatPanelFlags(), &paths, &lines, nullptr))
        return true;
    tolm::crashNote("autosave FAILED: %s", error.c_str());
    return false;
}
