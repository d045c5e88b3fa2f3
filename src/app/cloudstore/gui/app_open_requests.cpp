// Opens that come from outside the Open panel: files dropped on the window, the cloud named on
// the command line, and the "Build octree?" question of a cloud opened on its own.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/vram.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/widgets.h"
#include "common/paths.h"

void App::takeDroppedFiles() {
    const std::vector<std::string> dropped = tolm::takeDroppedPaths();
    if (dropped.empty()) return;
    const std::vector<std::string> list = tolm::expandCloudFolders(dropped, nullptr);
    if (list.empty()) {
        shared.setStatus("Nothing NIRPO can open was in what you dropped.");
        return;
    }
    setPickedFiles(list);
    panels.open = true;
    ImGui::SetWindowFocus("Open");
    tolm::startPanelFlash("Open");
    if (cloudListLocked)
        shared.setStatus(std::to_string(list.size()) +
                         " file(s) dropped -- press Load when what is loading now has finished.");
    else
        openPaths();
}

// One cloud named on the command line is converted and built without asking; several files,
// and one drawing or text cloud, open as one pick of the Open panel would. Names not found are
// said, never dropped.
void App::openCommandLineFiles() {
    if (cmdPickPending) {
        cmdPickPending = false;
        openPaths(true);
    }
    if (cmdCloudPending) {
        cmdCloudPending = false;
        pendingOpenPath = cloudPath;
        cloudPath = activeCloud >= 0 ? clouds[activeCloud].path : std::string();
        if (!pendingOpenPath.empty()) loadPendingPath();
    }
    if (!cmdMissing.empty()) {
        std::string status = shared.statusText();
        tolm::appendStatusPart(status, "Command line: " + cmdMissing);
        shared.setStatus(status);
        cmdMissing.clear();
    }
}

void App::drawBuildOctreeQuestion() {
    if (octreeQuestion.path.empty()) return;
    const char* kTitle = "Build octree?";
    if (octreeQuestionPopup) {
        ImGui::OpenPopup(kTitle);
        octreeQuestionPopup = false;
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const tolm::CloudSourceKind kind = tolm::cloudSourceKind(octreeQuestion.path);
    const bool recap = kind == tolm::CloudSourceKind::recap;
    const bool converted = tolm::isConvertedKind(kind);
    if (recap)
        ImGui::TextUnformatted(
            "This ReCap project has not been opened here yet.\nNIRPO reads the .rcs scans into a LAS copy, "
            "then "
            "builds the\noctree from it -- minutes on a large cloud, once; every later\nopen of the project "
            "is then "
            "fast.");
    else if (converted)
        ImGui::TextUnformatted(
            "This file has not been opened here yet.\nNIRPO decodes its points into a LAS copy, then builds "
            "the\n"
            "octree from it -- minutes on a large cloud, once; every later\nopen of the file is then fast.");
    else
        ImGui::TextUnformatted(
            "This survey has no octree yet (or an outdated one).\nNIRPO converts the LAS once -- it can take "
            "minutes "
            "on a large\ncloud -- and every later open of the survey is then fast.");
    drawOctreeQuestionPlace();
    const double estimate = octreeQuestion.diskBytes;
    if (octreeQuestion.points == 0) {
        ImGui::TextDisabled(
            "(Could not read the file's header, so no size estimate --\nthe conversion may still work.)");
    } else {
        ImGui::TextUnformatted(tolm::octreeEstimateText(octreeQuestion).c_str());
        ImGui::TextDisabled("%s", recap ? "That includes the LAS copy of the scans. Building briefly\nuses about the same "
                                          "again in temporary files, freed as it\nfinishes. The ReCap project itself "
                                          "is never modified."
                                        : tolm::octreeBuildNote(octreeQuestion.path).c_str());
    }
    std::error_code ec;
    const std::filesystem::space_info space =
        std::filesystem::space(tolm::nearestExistingFolder(octreeQuestion.where.folder), ec);
    if (!ec) {
        const double free = static_cast<double>(space.available);
        if (estimate <= free && 2 * estimate <= free)
            ImGui::Text("Free space there: %s.", tolm::diskSizeText(free).c_str());
        else if (estimate <= free)
            ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f),
                               "%s free on that drive -- tight once the temporary files are counted.",
                               tolm::diskSizeText(free).c_str());
        else
            ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f),
                               "Only %s free on that drive -- the octree itself will NOT fit.",
                               tolm::diskSizeText(free).c_str());
    }
    // Keys go to the folder dialog while it is up.
    const bool keys = !octreePlaceDialog.open;
    const bool build = ImGui::Button("Build octree", ImVec2(160, 0)) ||
                       (keys && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                 ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)));
    ImGui::SameLine();
    const bool cancel =
        ImGui::Button("Cancel", ImVec2(160, 0)) || (keys && ImGui::IsKeyPressed(ImGuiKey_Escape, false));
    if (build) {
        answerOctreeBuild();
        ImGui::CloseCurrentPopup();
    } else if (cancel) {
        cancelOpenQuestion(octreeQuestion.path);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Where the octree goes, and for a file whose folder cannot be written a folder to pick.
void App::drawOctreeQuestionPlace() {
    tolm::BuildPlace& where = octreeQuestion.where;
    const std::string text = tolm::buildPlaceText(where);
    if (where.besideWritable)
        ImGui::TextUnformatted(text.c_str());
    else
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "%s", text.c_str());
    tolm::reportText("##octreewhere", text.c_str());
    if (where.elsewhere || where.besideWritable) ImGui::TextDisabled("%s", where.folder.c_str());
    if (!where.elsewhere && where.besideWritable) return;
    if (ImGui::Button("Choose a folder...##octreeplace")) {
        tolm::FileDialogSpec spec;
        spec.kind = tolm::FileDialogKind::pickFolder;
        spec.title = "Folder to build the octree in";
        tolm::beginFileDialog(octreePlaceDialog, spec, tolm::nearestExistingFolder(where.folder));
    }
    if (tolm::drawFileDialog(octreePlaceDialog) && !octreePlaceDialog.result.empty())
        tolm::chooseBuildFolder(where, octreeQuestion.path, octreePlaceDialog.result[0]);
    if (!where.error.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", where.error.c_str());
}

// Build: the place the question chose is noted for the file's folder first, so the build and
// every later open of its files use it.
void App::answerOctreeBuild() {
    const tolm::OctreeQuestion q = std::move(octreeQuestion);
    octreeQuestion = tolm::OctreeQuestion();
    std::string why;
    if (!tolm::noteBuildPlace(q.where, q.path, &why)) {
        noteOpenFailure(q.path, why);
        return;
    }
    pendingOpenPath = q.path;
    loadPendingPath();
}

void App::makePlaceholderCloud() {
    cloud = tolm::makeEmptyOctree();
    loader.vramBytes = tolm::vramBytes();
    loader.deviceSharesRam = tolm::deviceSharesRam();
}
