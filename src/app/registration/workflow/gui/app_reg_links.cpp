// The bundle links a registration run leaves: every pair its last solve used joins its two
// clouds.
#include <algorithm>
#include <cstdio>

#include "shell/gui/app.h"

std::vector<tolm::LinkChange> App::linkUsedPairs() {
    std::vector<tolm::LinkChange> changes;
    for (const RegPair& r : regPairs) {
        if (!r.used || r.state != tolm::kPairPose) continue;
        const int a = cloudSlotById(r.idA);
        if (a < 0 || !clouds[size_t(a)].cloud || cloudSlotById(r.idB) < 0) continue;
        BundleLink link;
        link.idA = r.idA;
        link.idB = r.idB;
        link.relative = r.measured;
        link.overlap = r.result.fitness;
        link.rmse = r.result.rmse;
        changes.push_back(tolm::putLink(bundleLinks, link));
        flagBundleOf(r.idA);
    }
    return changes;
}

void App::linkSolvedRun() {
    const std::vector<tolm::LinkChange> changes = linkUsedPairs();
    if (changes.empty()) return;
    char text[80];
    std::snprintf(text, sizeof text, "  %zu bundle link%s made.", changes.size(), changes.size() == 1 ? "" : "s");
    regSolveSummary += text;
}
