// Asking before a cloud opens: one cloud on the spot (its decoder question for a text cloud, or
// "Build octree?" for a cloud with no octree yet), a question cancelled, and a failed open noted
// for the empty view and the status overlay.
#include <imgui.h>

#include <filesystem>
#include <system_error>

#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/gui/vram.h"
#include "common/paths.h"
#include "common/text.h"
#include "formats/ascii_guess.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Turns a decoder's separator character into the index kept in asciiSeparatorChoice. Index 4
// covers each character without a row of its own: '|' gives 4, and showAsciiDialog then keeps the
// character itself in asciiCustomSeparator, while ';' gives 3 and needs nothing more.
int separatorChoice(char sep) {
    switch (sep) {
        case '\0':
            return 0;
        case '\t':
            return 1;
        case ',':
            return 2;
        case ';':
            return 3;
        default:
            return 4;
    }
}

}  // namespace

namespace tolm {

// Takes the last path component, so "scans/a.las" gives "a.las"; a path that ends in a separator
// gives an empty name.
std::string openFileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

void setPickedFiles(CloudOpenState& op, const std::vector<std::string>& paths) {
    auto& pickedFiles = op.pickedFiles;
    // The rows are rebuilt from nothing, so a failure reason that noteOpenFailure wrote on an
    // earlier row goes with it.
    pickedFiles.clear();
    for (const std::string& p : paths) pickedFiles.push_back(tolm::pickedFileFor(p));
}

// Works as a chain of gates: each question stores its state and returns, and the load is called
// only when no gate holds the path back. An answer arrives in a later frame, through the dialog or
// pop-up that the stored state brings up.
void startOpenCloud(CloudOpenState& op, AppServices& sv) {
    auto& asciiConfirmedPath = op.text.asciiConfirmedPath;
    auto& octreeQuestion = op.octreeQuestion;
    auto& octreeQuestionPopup = op.octreeQuestionPopup;
    auto& fileMessage = sv.fileMessage;
    auto& pendingOpenPath = sv.pendingOpenPath;
    auto& shared = sv.shared;
    // This local name hides the free function loadPendingPath(op, sv) declared in cloud_open.h, so
    // the call at the end goes through the App's service.
    const auto& loadPendingPath = sv.loadPendingPath;
    const std::string& path = pendingOpenPath;
    // A text cloud passes without the column dialog only when its path equals asciiConfirmedPath
    // exactly; any other text path is sampled and asked about.
    if (tolm::isTextCloudExt(tolm::lowerExtension(path)) && path != asciiConfirmedPath) {
        ascii::Sample sample;
        std::string error;
        if (!ascii::sampleLines(path, sample, &error)) {
            fileMessage = "Cannot read " + openFileName(path) + ": " + error;
            shared.setStatus(fileMessage);
            return;
        }
        // sample.lines is copied rather than moved, because the same call also reads it for
        // startingSettings and the order in which arguments are evaluated is not fixed.
        showAsciiDialog(op, path, sample.lines, ascii::startingSettings(path, sample.lines));
        return;
    }
    // The confirmation serves one open: once cleared, opening the same text file again brings the
    // column dialog back.
    asciiConfirmedPath.clear();
    if (tolm::cloudNeedsBuild(path)) {
        tolm::OctreeQuestion q = tolm::octreeQuestionFor(path);
        if (!q.error.empty()) {
            noteOpenFailure(op, sv, path, q.error);
            return;
        }
        // Only state is set here. drawBuildOctreeQuestion sees the non-empty path and opens the
        // pop-up from its own drawing code, where Dear ImGui expects that call.
        octreeQuestion = std::move(q);
        octreeQuestionPopup = true;
        return;
    }
    loadPendingPath();
}

void showAsciiDialog(CloudOpenState& op, const std::string& path, std::vector<std::string> lines,
                     const ascii::DecoderSettings& settings) {
    auto& asciiCustomSeparator = op.text.asciiCustomSeparator;
    auto& asciiDialogNote = op.text.asciiDialogNote;
    auto& asciiDialogOpen = op.text.asciiDialogOpen;
    auto& asciiDialogPath = op.text.asciiDialogPath;
    auto& asciiSampleLines = op.text.asciiSampleLines;
    auto& asciiSeparatorChoice = op.text.asciiSeparatorChoice;
    auto& asciiSettings = op.text.asciiSettings;
    asciiSettings = settings;
    asciiSampleLines = std::move(lines);
    asciiSeparatorChoice = separatorChoice(settings.sep);
    // Only the first of the two characters is written; the second stays zero, so the buffer is
    // always a terminated string. With '|' it holds "|", with ',' it is empty.
    asciiCustomSeparator[0] = asciiSeparatorChoice == 4 ? settings.sep : '\0';
    asciiDialogPath = path;
    asciiDialogNote = tolm::asciiImportNote(path, tolm::buildPlaceOf(path));
    asciiDialogOpen = true;
}

// path is taken by value on purpose: drawBuildOctreeQuestion passes octreeQuestion.path, which the
// reset below empties before the file name is used for the status.
void cancelOpenQuestion(CloudOpenState& op, AppServices& sv, std::string path) {
    auto& asciiDialogOpen = op.text.asciiDialogOpen;
    auto& asciiDialogPath = op.text.asciiDialogPath;
    auto& octreeQuestion = op.octreeQuestion;
    auto& textBatch = op.text.textBatch;
    auto& shared = sv.shared;
    if (textBatchAsking(op) && path == asciiDialogPath) {  // the batch goes on with its other files
        asciiDialogOpen = false;
        ascii::cancelFront(textBatch);
        askNextBatchText(op, sv);
        return;
    }
    asciiDialogOpen = false;
    // An empty path is what marks no question as pending, so this reset also stops
    // drawBuildOctreeQuestion from drawing.
    octreeQuestion = tolm::OctreeQuestion();
    // Only the words that announced this open are replaced; a newer message stands.
    const std::string opening = tolm::cloudsOpenStatus(1, openFileName(path));
    const std::string status = shared.statusText();
    // rfind with position 0 is a prefix test. When it matches, only the opening words are swapped
    // for the cancelled ones, and whatever followed them in the status is kept.
    if (status.rfind(opening, 0) == 0)
        shared.setStatus(tolm::openCancelledStatus(openFileName(path)) + status.substr(opening.size()));
}

// Which file failed comes first, on the status line, in the Open panel's list and in the
// empty view; the reason follows.
void noteOpenFailure(CloudOpenState& op, AppServices& sv, const std::string& path, const std::string& reason) {
    auto& pickedFiles = op.pickedFiles;
    auto& openFailure = sv.openFailure;
    auto& openFailureTime = sv.openFailureTime;
    auto& shared = sv.shared;
    std::fprintf(stderr, "[cloud] %s: %s\n", path.c_str(), reason.c_str());
    openFailure = tolm::openFailureMessage(path, reason);
    openFailureTime = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;  // App tests run without one
    shared.setStatus(openFailure);
    // Each row with this path is marked, duplicates included, and a path that was not picked
    // changes no row. The row gets the bare reason, not the composed message.
    for (PickedFile& f : pickedFiles)
        if (f.path == path) f.failure = reason;
}

void drawBuildOctreeQuestion(CloudOpenState& op, AppServices& sv) {
    auto& octreePlaceDialog = op.octreePlaceDialog;
    auto& octreeQuestion = op.octreeQuestion;
    auto& octreeQuestionPopup = op.octreeQuestionPopup;
    if (octreeQuestion.path.empty()) return;
    const char* kTitle = "Build octree?";
    // The flag is used up in one frame, so OpenPopup runs once per question and not again on every
    // frame the question stays up.
    if (octreeQuestionPopup) {
        ImGui::OpenPopup(kTitle);
        octreeQuestionPopup = false;
    }
    // The placement applies to the next window begun, so it has to come before BeginPopupModal.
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
    drawOctreeQuestionPlace(op);
    const double estimate = octreeQuestion.diskBytes;
    // Zero points stands for a header that gave no count; the size text is left out, but Build
    // stays available.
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
    // The chosen folder may not exist yet and space() fails on a missing path, so the nearest
    // existing parent is measured. The error_code form does not throw; on failure the free space
    // line is simply left out.
    const std::filesystem::space_info space =
        std::filesystem::space(tolm::nearestExistingFolder(octreeQuestion.where.folder), ec);
    if (!ec) {
        const double free = static_cast<double>(space.available);
        // The doubled estimate allows for the temporary files. For an estimate of 10 GB, 25 GB
        // free gives the plain line, 15 GB the tight warning and 8 GB the last one. These lines
        // only inform; none of them disables Build.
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
    // The button is tested before the keys because || stops at the first true operand: with the
    // keys first, the button would not be drawn in the frame a key is pressed. The false argument
    // ignores key repeat from a held key.
    const bool build = ImGui::Button("Build octree", ImVec2(160, 0)) ||
                       (keys && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                 ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)));
    ImGui::SameLine();
    const bool cancel =
        ImGui::Button("Cancel", ImVec2(160, 0)) || (keys && ImGui::IsKeyPressed(ImGuiKey_Escape, false));
    if (build) {
        answerOctreeBuild(op, sv);
        ImGui::CloseCurrentPopup();
    } else if (cancel) {
        cancelOpenQuestion(op, sv, octreeQuestion.path);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Where the octree goes, and for a file whose folder cannot be written a folder to pick.
void drawOctreeQuestionPlace(CloudOpenState& op) {
    auto& octreePlaceDialog = op.octreePlaceDialog;
    auto& octreeQuestion = op.octreeQuestion;
    // A reference into the pending question, so a folder picked here is the one answerOctreeBuild
    // later notes.
    tolm::BuildPlace& where = octreeQuestion.where;
    const std::string text = tolm::buildPlaceText(where);
    if (where.besideWritable)
        ImGui::TextUnformatted(text.c_str());
    else
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "%s", text.c_str());
    tolm::reportText("##octreewhere", text.c_str());
    if (where.elsewhere || where.besideWritable) ImGui::TextDisabled("%s", where.folder.c_str());
    // No picker is needed when the octree goes beside a file whose folder can be written. A place
    // elsewhere keeps the button, so the choice can still be changed.
    if (!where.elsewhere && where.besideWritable) return;
    if (ImGui::Button("Choose a folder...##octreeplace")) {
        tolm::FileDialogSpec spec;
        spec.kind = tolm::FileDialogKind::pickFolder;
        spec.title = "Folder to build the octree in";
        tolm::beginFileDialog(octreePlaceDialog, spec, tolm::nearestExistingFolder(where.folder));
    }
    // Runs each frame, not just after the click, since the folder dialog is drawn from here while
    // it is open. The result is checked for being empty before its first entry is read.
    if (tolm::drawFileDialog(octreePlaceDialog) && !octreePlaceDialog.result.empty())
        tolm::chooseBuildFolder(where, octreeQuestion.path, octreePlaceDialog.result[0]);
    if (!where.error.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", where.error.c_str());
}

// Build: the place the question chose is noted for the file's folder first, so the build and
// every later open of its files use it.
void answerOctreeBuild(CloudOpenState& op, AppServices& sv) {
    auto& octreeQuestion = op.octreeQuestion;
    auto& pendingOpenPath = sv.pendingOpenPath;
    const auto& loadPendingPath = sv.loadPendingPath;
    const tolm::OctreeQuestion q = std::move(octreeQuestion);
    // A moved-from question has no guaranteed contents, so it is reset explicitly; its empty path
    // ends the question whether the steps below succeed or fail.
    octreeQuestion = tolm::OctreeQuestion();
    std::string why;
    // If the place cannot be noted, the failure is reported and no load starts, with
    // pendingOpenPath left as it was.
    if (!tolm::noteBuildPlace(q.where, q.path, &why)) {
        noteOpenFailure(op, sv, q.path, why);
        return;
    }
    // The load works on pendingOpenPath, so it is set from the path the question was about. The
    // loader is called directly: startOpenCloud has already cleared asciiConfirmedPath, and going
    // through it again would ask a text cloud for its columns a second time.
    pendingOpenPath = q.path;
    loadPendingPath();
}

}  // namespace tolm
