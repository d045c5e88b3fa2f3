// Turning a list of paths into the right kind of open: a project on its own, one cloud on the
// spot (with its decoder or "Build octree?" question), several clouds through the open job or
// straight into the load queue, and the first DXF drawing offered for import.
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "exchange/cad_drawing.h"
#include "formats/ascii_guess.h"
#include "shell/frame_pacing.h"
#include "shell/gui/app.h"
#include "common/paths.h"

namespace {

std::string openFileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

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

void App::setPickedFiles(const std::vector<std::string>& paths) {
    pickedFiles.clear();
    for (const std::string& p : paths) pickedFiles.push_back(tolm::pickedFileFor(p));
}

void App::openPaths(bool fromCommandLine) {
    const tolm::SortedOpenList s = tolm::sortOpenList(pickedFiles);
    std::string status;
    if (!s.projects.empty()) {
        const std::string& project = s.projects.front();
        const bool unsaved = projectStateHash() != cleanHash;
        const tolm::ProjectOpenAction action = tolm::projectOpenAction(openJoin, unsaved);
        if (action == tolm::ProjectOpenAction::join) projectToJoin = project;
        if (action == tolm::ProjectOpenAction::load) projectToLoad = project;
        if (action == tolm::ProjectOpenAction::askSaveFirst) {
            projectAwaitingSave = project;
            projectSaveQuestion = true;
        }
        status = tolm::projectOpenStatus(action, openFileName(project), pickedFiles.size());
    } else {
        const size_t total = s.jobClouds.size() + s.directClouds.size();
        if (total == 1) {
            pendingOpenPath = s.jobClouds.empty() ? s.directClouds.front() : s.jobClouds.front();
            // An open that ends at once (a text file with no lines) says why in place of this line.
            shared.setStatus(tolm::cloudsOpenStatus(1, openFileName(pendingOpenPath)));
            startOpenCloud();
            status = shared.statusText();
        } else if (total >= 2) {
            status = openCloudBatch(s, fromCommandLine);
        }
        if (!s.drawings.empty()) {
            std::string error;
            if (!readPendingDxf(s.drawings.front(), &error)) tolm::appendStatusPart(status, "DXF: " + error);
            if (s.drawings.size() > 1) tolm::appendStatusPart(status, "only the first drawing was imported");
        }
        if (s.unopenable > 0)
            tolm::appendStatusPart(
                status, std::to_string(s.unopenable) + " file(s) of a kind NIRPO cannot open were left");
    }
    if (!status.empty()) shared.setStatus(status);
}

void App::startOpenCloud() {
    const std::string& path = pendingOpenPath;
    if (tolm::isTextCloudExt(tolm::lowerExtension(path)) && path != asciiConfirmedPath) {
        ascii::Sample sample;
        std::string error;
        if (!ascii::sampleLines(path, sample, &error)) {
            fileMessage = "Cannot read " + openFileName(path) + ": " + error;
            shared.setStatus(fileMessage);
            return;
        }
        showAsciiDialog(path, sample.lines, ascii::startingSettings(path, sample.lines));
        return;
    }
    asciiConfirmedPath.clear();
    if (tolm::cloudNeedsBuild(path)) {
        tolm::OctreeQuestion q = tolm::octreeQuestionFor(path);
        if (!q.error.empty()) {
            noteOpenFailure(path, q.error);
            return;
        }
        octreeQuestion = std::move(q);
        octreeQuestionPopup = true;
        return;
    }
    loadPendingPath();
}

void App::showAsciiDialog(const std::string& path, std::vector<std::string> lines,
                          const ascii::DecoderSettings& settings) {
    asciiSettings = settings;
    asciiSampleLines = std::move(lines);
    asciiSeparatorChoice = separatorChoice(settings.sep);
    asciiCustomSeparator[0] = asciiSeparatorChoice == 4 ? settings.sep : '\0';
    asciiDialogPath = path;
    asciiDialogNote = tolm::asciiImportNote(path, tolm::buildPlaceOf(path));
    asciiDialogOpen = true;
}

void App::cancelOpenQuestion(std::string path) {
    if (textBatchAsking() && path == asciiDialogPath) {  // the batch goes on with its other files
        asciiDialogOpen = false;
        ascii::cancelFront(textBatch);
        askNextBatchText();
        return;
    }
    asciiDialogOpen = false;
    octreeQuestion = tolm::OctreeQuestion();
    // Only the words that announced this open are replaced; a newer message stands.
    const std::string opening = tolm::cloudsOpenStatus(1, openFileName(path));
    const std::string status = shared.statusText();
    if (status.rfind(opening, 0) == 0)
        shared.setStatus(tolm::openCancelledStatus(openFileName(path)) + status.substr(opening.size()));
}

void App::loadPendingPath() {
    loader.start(pendingOpenPath, tolm::loadLevel(detailPercent), tolm::loadBudgetPoints(budgetMillions),
                 memoryGuard, loadShareExcept(pendingOpenPath));
}
