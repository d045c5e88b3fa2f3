// Saving the project on the GUI thread: "Save project..." asks for a file through the
// program's own (non-blocking) dialog and finishes in the frame the dialog closes; a save to
// a known path writes at once. A successful write changes the project's identity in one go.
#include <vulkan/vulkan.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <filesystem>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/gui/open_panel_thumbs.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/project_cloud_line.h"
#include "cloudstore/small_helpers.h"
#include "cloudstore/thumb_cache.h"
#include "exchange/file_dialogs.h"
#include "exchange/gui/file_dialog_window.h"
#include "exchange/image_io.h"
#include "imgui.h"
#include "platform/atomic_file.h"
#include "project/gui/project_steps.h"
#include "project/project_paths.h"
#include "project/project_writer.h"
#include "registration/workflow/guided_state.h"
#include "render/gui/spectator_view.h"
#include "render/gui/vulkan_context.h"
#include "shell/crash_notes.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/panel_states.h"

// The panels show it; a line on standard error keeps a record of project outcomes.
void tolm::setProjectMessage(ProjectState& st, const std::string& text) {
    st.projectMessage = text;
    std::fprintf(stderr, "[project] %s\n", text.c_str());
}

void tolm::saveProject(ProjectState& st, AppServices& sv) {
    auto& projectName = sv.projectName;
    auto& clouds = sv.clouds;
    auto& projectPath = sv.projectPath;
    const std::string name = (projectName.empty() ? std::string("project") : projectName) + ".nirpo";
    std::string firstCloud;
    for (size_t i = 0; i < clouds.size() && firstCloud.empty(); ++i)
        if (clouds[i].cloud) firstCloud = clouds[i].path;
    const std::string folder =
        tolm::projectDialogFolder(projectPath, tolm::lastDialogFolder(), firstCloud, tolm::desktopFolder());
    tolm::beginSaveDialog(st.projectSaveDialog, tolm::SaveDialog::project, name, folder);
}

void tolm::finishSaveProject(ProjectState& st, AppServices& sv, const std::string& path) {
    auto& saveFolderAsk = st.saveFolderAsk;
    if (path.empty()) {
        st.quitAfterSave = false;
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
    tolm::startProjectSave(st, sv, path, tolm::ProjectSaveThen::asked);
}

// The dialog's save on the disk: its summary, then "Save and quit" quits (point edits that live
// only in memory shown first) or "Project saved" opens.
void tolm::landAskedProjectSave(ProjectState& st, AppServices& sv, const std::string& path) {
    auto& shared = sv.shared;
    auto& cloudPath = sv.cloudPath;
    auto& cloud = sv.cloud;
    auto& clouds = sv.clouds;
    auto& window = sv.window;
    tolm::setProjectMessage(st, "Project saved.");
    tolm::SaveSummaryInputs in;
    in.savedPath = path;
    std::error_code ec;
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
    st.saveSummary = tolm::saveSummaryText(in);
    shared.setStatus(tolm::projectSavedStatus(path, clouds.size()));
    if (st.quitAfterSave) {
        st.quitAfterSave = false;
        // Point edits that live only in memory are shown before the program quits with them.
        if (!tolm::listDirtyClouds(st, sv)) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        } else {
            st.cloudDirtyRequest = true;
            st.quitAfterDirtyClouds = true;
        }
        return;
    }
    st.savedDialogRequest = true;
}

// A failed save is told where it is seen: the status line as well as the panels.
void tolm::projectSaveFailed(ProjectState& st, AppServices& sv, const std::string& why) {
    auto& fileMessage = sv.fileMessage;
    auto& shared = sv.shared;
    tolm::setProjectMessage(st, "Save failed: " + why);
    fileMessage = st.projectMessage;
    shared.setStatus(st.projectMessage);
    st.quitAfterSave = false;
}

// A save path whose folder is missing: "Create the folder?" asks before anything is written.
void tolm::askSaveFolder(ProjectState& st, const std::string& path, bool forCloud) {
    st.saveFolderAsk = path;
    st.saveFolderForCloud = forCloud;
}

void tolm::answerSaveFolder(ProjectState& st, AppServices& sv, bool create) {
    auto& saveFolderAsk = st.saveFolderAsk;
    auto& saveFolderForCloud = st.saveFolderForCloud;
    auto& shared = sv.shared;
    const auto& doSaveCloudLasTo = sv.doSaveCloudLasTo;
    const std::string path = std::move(saveFolderAsk);
    saveFolderAsk.clear();
    const bool forCloud = saveFolderForCloud;
    saveFolderForCloud = false;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path().lexically_normal();
    if (!create) {
        if (!forCloud) st.quitAfterSave = false;
        const std::string why = "Not saved: the folder " + folder.string() + " does not exist.";
        if (forCloud) sv.setSaveAreaMessage(why);
        shared.setStatus(why);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        const std::string why = "cannot create the folder " + folder.string() + ": " + ec.message();
        if (!forCloud) return tolm::projectSaveFailed(st, sv, why);
        sv.setSaveAreaMessage("Save failed: " + why);
        shared.setStatus("Save failed: " + why);
        return;
    }
    if (forCloud) doSaveCloudLasTo(path);
    else tolm::finishSaveProject(st, sv, path);
}

void tolm::drawSaveFolderQuestion(ProjectState& st, AppServices& sv) {
    auto& saveFolderAsk = st.saveFolderAsk;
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
        if (answer != 0) tolm::answerSaveFolder(st, sv, answer == 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

std::string tolm::writeCloudLine(AppServices& sv, const CloudSlot& s, bool visible) {
    auto& guided = sv.guided;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& guidedLineTailOf = sv.guidedLineTailOf;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& regLineWrite = sv.regLineWrite;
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
        for (const tolm::GuidedDoubtedJoin& j : tolm::guidedDoubtsToKeep(guided))
            if (const int k = cloudSlotById(j.idA);
                j.idB == s.id && k >= 0 && !clouds[size_t(k)].path.empty())
                d.guidedDoubts.push_back({clouds[size_t(k)].path, j.alike, j.looseFit, j.text,
                                          tolm::guidedRelativeRows(j.otherRelatives),
                                          tolm::guidedCheckedAgain(guided, j.idA, j.idB)});
    for (const tolm::CloudLink& l : tolm::guidedLinksToKeep(guided, bundleLinks)) {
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
void tolm::projectCloudLists(AppServices& sv, std::vector<std::string>* paths, std::vector<std::string>* lines) {
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    for (size_t i = 0; i < clouds.size(); ++i) {
        const bool visible = static_cast<int>(i) == activeCloud ? viewCloudStyle.visible : clouds[i].style.visible;
        paths->push_back(clouds[i].path);
        lines->push_back(tolm::writeCloudLine(sv, clouds[i], visible));
    }
}

bool tolm::composeProjectSave(AppServices& sv, const std::string& path, std::string& text, std::string* error) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    // The live surface preview is never saved.
    view.dropPreviewSurface(shared);
    size_t iniSize = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&iniSize);
    const std::string layout = ini ? std::string(ini, iniSize) : std::string();
    const tolm::ProjectMeta meta = sv.projectDetails.meta();
    std::vector<std::string> paths, lines;
    tolm::projectCloudLists(sv, &paths, &lines);
    const std::vector<uint8_t> thumb = tolm::makeProjectThumbnail(sv);
    if (tolm::composeProjectFile(text, path, shared, layout, sv.cloudPath, error, tolm::formatPanelStates(), &meta,
                                 sv.formatPanelFlags(), &paths, &lines, &thumb))
        return true;
    tolm::crashNote("project save FAILED: %s", error ? error->c_str() : "");
    return false;
}

void tolm::takeSavedProject(AppServices& sv, const std::string& path, uint64_t stateHash) {
    tolm::releaseThumbTexture(path);
    sv.projectPath = path;
    sv.projectName = tolm::pathStem(path);
    if (sv.window) glfwSetWindowTitle(sv.window, tolm::windowTitle(sv.projectName).c_str());
    // The autosave follows the project (autosavePathFor of projectPath, autosavePath the fallback).
    sv.pushRecentProject(path);
    sv.cleanHash = stateHash;
    tolm::crashNote("project saved: %s", path.c_str());
}

bool tolm::writeProject(AppServices& sv, const std::string& path, std::string* error) {
    std::string text, why;
    if (!tolm::composeProjectSave(sv, path, text, error)) return false;
    const uint64_t stateHash = sv.projectStateHash();
    if (!tolm::writeFileAtomic(path, text, &why)) {
        const std::string e = tolm::projectWriteFailure(path, why);
        if (error) *error = e;
        tolm::crashNote("project save FAILED: %s", e.c_str());
        return false;
    }
    tolm::takeSavedProject(sv, path, stateHash);
    return true;
}

// A 256 x 256 picture of the view as it is: the recent-projects tiles show it. It is the image
// the view last showed, read back, never a frame drawn for it: a capture draws every node in
// view, which on a job of big scans held the window for many seconds and grew the memory. Any
// failure saves the project without one, which every reader accepts.
std::vector<uint8_t> tolm::makeProjectThumbnail(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& view = sv.view;
    if (!cloud || cloud->points.empty()) return {};
    std::vector<uint8_t> rgba, square, png;
    uint32_t w = 0, h = 0;
    if (!view.readbackImage(rgba, w, h)) return {};
    if (!tolm::squareThumbnail(rgba.data(), int(w), int(h), 256, &square)) return {};
    if (!tolm::encodePngRgba8(256, 256, square.data(), &png)) return {};
    return png;
}

// The active cloud's edits that live only in memory until the cloud itself is saved.
bool tolm::hasUnsavedEdits(AppServices& sv) {
    auto& view = sv.view;
    const tolm::PointEdits& e = view.edits;
    return e.pointsEdited() || e.pointsResampled() || e.classesEdited;
}

std::string tolm::unsavedEditsText(AppServices& sv) {
    auto& view = sv.view;
    const tolm::PointEdits& e = view.edits;
    std::string t;
    if (e.pointsEdited()) t += "  - " + std::to_string(e.del.idx.size() + e.del.folder.size()) + " deleted points\n";
    if (e.pointsResampled()) t += "  - " + std::to_string(e.resampleDepth) + " resample operation(s)\n";
    if (e.classesEdited) t += "  - classification changes not written back to the octree\n";
    return t;
}

bool tolm::listDirtyClouds(ProjectState& st, AppServices& sv) {
    st.dirtyClouds.clear();
    for (size_t i = 0; i < sv.clouds.size(); ++i)
        if (sv.cloudUnsavedEdits(static_cast<int>(i), nullptr)) st.dirtyClouds.push_back({sv.clouds[i].id, 1});
    return !st.dirtyClouds.empty();
}

bool tolm::anyCloudUnsavedEdits(AppServices& sv) {
    auto& clouds = sv.clouds;
    const auto& cloudUnsavedEdits = sv.cloudUnsavedEdits;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (cloudUnsavedEdits(static_cast<int>(i), nullptr)) return true;
    return false;
}

void tolm::releaseThumbTexture(const std::string& path) {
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

// The project as a save writes it (the drawing, the panels, the clouds' lines), for path,
// without changing the project's identity: the autosave and "Save as default" write it so.
bool tolm::composeProjectSnapshot(AppServices& sv, const std::string& path, std::string& text, std::string* error) {
    size_t iniSize = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&iniSize);
    const tolm::ProjectMeta meta = sv.projectDetails.meta();
    std::vector<std::string> paths, lines;
    tolm::projectCloudLists(sv, &paths, &lines);
    return tolm::composeProjectFile(text, path, sv.shared, ini ? std::string(ini, iniSize) : std::string(),
                                    sv.cloudPath, error, tolm::formatPanelStates(), &meta, sv.formatPanelFlags(),
                                    &paths, &lines, nullptr);
}
