// The bundle links a registration run leaves: every pair its last solve used joins its two
// clouds, and the links go with the run's moves through undo and redo.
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

void App::keepRunLinks(const std::vector<tolm::LinkChange>& changes) {
    const tolm::DrawingUndo& u = view.drawingUndo;
    const int32_t g = regSolveUndoGroup;
    // A run that moved nothing has no step to take its links back with.
    if (changes.empty() || !solveStepTopsHistory()) return;
    auto onStack = [&](int32_t group) {
        auto has = [&](const std::vector<tolm::UndoRecord>& s) {
            return std::any_of(s.begin(), s.end(), [&](const tolm::UndoRecord& r) {
                return r.kind == tolm::kUndoCloud && r.gestureId == group;
            });
        };
        return has(u.undoStack) || has(u.redoStack);
    };
    for (auto it = regRunLinks.begin(); it != regRunLinks.end();)
        it = it->first != g && !onStack(it->first) ? regRunLinks.erase(it) : std::next(it);
    std::vector<tolm::LinkChange>& kept = regRunLinks[g];
    kept.insert(kept.end(), changes.begin(), changes.end());
}

void App::runLinksUndoneOrRedone(int32_t group, bool undo) {
    const auto it = regRunLinks.find(group);
    if (group == 0 || it == regRunLinks.end()) return;
    if (undo)
        tolm::takeBackLinks(bundleLinks, it->second);
    else
        tolm::putLinksAgain(bundleLinks, it->second);
}

void App::linkSolvedRun() {
    const std::vector<tolm::LinkChange> changes = linkUsedPairs();
    keepRunLinks(changes);
    if (changes.empty()) return;
    char text[80];
    std::snprintf(text, sizeof text, "  %zu bundle link%s made.", changes.size(), changes.size() == 1 ? "" : "s");
    regSolveSummary += text;
}
