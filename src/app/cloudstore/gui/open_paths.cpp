// Turning a list of paths into the right kind of open: a project on its own (the project takes
// the request), one cloud on the spot, several clouds through the open job or straight into the
// load queue (cloud_open.h), and the first DXF drawing offered for import; and the loader
// started on the pending path.
#include <string>

#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/loader.h"
#include "cloudstore/open_routing.h"
#include "exchange/cad_drawing.h"
#include "shell/frame_pacing.h"
#include "shell/vr_shared.h"
#include "common/paths.h"

namespace tolm {

void openPaths(CloudListState& st, AppServices& sv, bool fromCommandLine) {
    CloudOpenState& op = *st.cloudOpen;
    const SortedOpenList s = sortOpenList(op.pickedFiles);
    std::string status;
    if (!s.projects.empty()) {
        const std::string& project = s.projects.front();
        const bool unsaved = projectStateHash(st, sv) != sv.cleanHash;
        const ProjectOpenAction action = projectOpenAction(op.openJoin, unsaved);
        sv.requestProjectOpen(project, action);
        status = projectOpenStatus(action, openFileName(project), op.pickedFiles.size());
    } else {
        const size_t total = s.jobClouds.size() + s.directClouds.size();
        if (total == 1) {
            op.pendingOpenPath = s.jobClouds.empty() ? s.directClouds.front() : s.jobClouds.front();
            // An open that ends at once (a text file with no lines) says why in place of this line.
            sv.shared.setStatus(cloudsOpenStatus(1, openFileName(op.pendingOpenPath)));
            startOpenCloud(op, sv);
            status = sv.shared.statusText();
        } else if (total >= 2) {
            status = openCloudBatch(op, sv, s, fromCommandLine);
        }
        if (!s.drawings.empty()) {
            std::string error;
            if (!sv.readPendingDxf(s.drawings.front(), &error)) appendStatusPart(status, "DXF: " + error);
            if (s.drawings.size() > 1) appendStatusPart(status, "only the first drawing was imported");
        }
        if (s.unopenable > 0)
            appendStatusPart(status,
                             std::to_string(s.unopenable) + " file(s) of a kind NIRPO cannot open were left");
    }
    if (!status.empty()) sv.shared.setStatus(status);
}

void loadPendingPath(CloudOpenState& op, AppServices& sv) {
    sv.loader.start(op.pendingOpenPath, loadLevel(sv.detailPercent), loadBudgetPoints(sv.budgetMillions),
                    sv.memoryGuard, loadShareExcept(sv, op.pendingOpenPath));
}

}  // namespace tolm
