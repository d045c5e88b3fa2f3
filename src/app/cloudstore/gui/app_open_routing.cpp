// Turning a list of paths into the right kind of open: a project on its own, one cloud on the
// spot, several clouds through the open job or straight into the load queue (cloud_open.h), and
// the first DXF drawing offered for import; and the loader started on the pending path.
#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "exchange/cad_drawing.h"
#include "shell/frame_pacing.h"
#include "shell/gui/app.h"
#include "common/paths.h"

void App::openPaths(bool fromCommandLine) {
    const tolm::SortedOpenList s = tolm::sortOpenList(cloudOpen->pickedFiles);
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
        status = tolm::projectOpenStatus(action, tolm::openFileName(project), cloudOpen->pickedFiles.size());
    } else {
        const size_t total = s.jobClouds.size() + s.directClouds.size();
        if (total == 1) {
            pendingOpenPath = s.jobClouds.empty() ? s.directClouds.front() : s.jobClouds.front();
            // An open that ends at once (a text file with no lines) says why in place of this line.
            shared.setStatus(tolm::cloudsOpenStatus(1, tolm::openFileName(pendingOpenPath)));
            startOpenCloud();
            status = shared.statusText();
        } else if (total >= 2) {
            tolm::AppServices sv = services();
            status = tolm::openCloudBatch(*cloudOpen, sv, s, fromCommandLine);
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

void App::loadPendingPath() {
    tolm::AppServices s = services();
    loader.start(pendingOpenPath, tolm::loadLevel(detailPercent), tolm::loadBudgetPoints(budgetMillions),
                 memoryGuard, tolm::loadShareExcept(s, pendingOpenPath));
}
