// The bundle links a registration run leaves: every pair its last solve used joins its two
// clouds, and the links go with the run's moves through undo and redo.
#include <algorithm>
#include <cstdio>

#include "drawing/drawing_undo.h"
#include "registration/workflow/gui/reg_run.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

std::vector<tolm::LinkChange> tolm::linkUsedPairs(RegRunState& wf, AppServices& sv) {
    auto& regPairs = wf.regPairs;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& flagBundleOf = sv.flagBundleOf;
    std::vector<tolm::LinkChange> changes;
    for (const RegPair& r : regPairs) {
        if (!r.used || r.state != tolm::kPairPose) continue;
        const int a = cloudSlotById(r.idA);
        if (a < 0 || !clouds[size_t(a)].cloud || cloudSlotById(r.idB) < 0) continue;
        CloudLink link;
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

void tolm::keepRunLinks(RegRunState& wf, AppServices& sv, const std::vector<tolm::LinkChange>& changes) {
    auto& regSolveUndoGroup = wf.regSolveUndoGroup;
    auto& regRunLinks = wf.regRunLinks;
    auto& view = sv.view;
    const tolm::DrawingUndo& u = view.drawingUndo;
    const int32_t g = regSolveUndoGroup;
    // A run that moved nothing has no step to take its links back with.
    if (changes.empty() || !tolm::solveStepTopsHistory(wf, sv)) return;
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

void tolm::runLinksUndoneOrRedone(RegRunState& wf, AppServices& sv, int32_t group, bool undo) {
    auto& regRunLinks = wf.regRunLinks;
    auto& bundleLinks = sv.bundleLinks;
    const auto it = regRunLinks.find(group);
    if (group == 0 || it == regRunLinks.end()) return;
    if (undo)
        tolm::takeBackLinks(bundleLinks, it->second);
    else
        tolm::putLinksAgain(bundleLinks, it->second);
}

void tolm::linkSolvedRun(RegRunState& wf, AppServices& sv) {
    auto& regSolveSummary = wf.regSolveSummary;
    const std::vector<tolm::LinkChange> changes = tolm::linkUsedPairs(wf, sv);
    tolm::keepRunLinks(wf, sv, changes);
    if (changes.empty()) return;
    char text[80];
    std::snprintf(text, sizeof text, "  %zu bundle link%s made.", changes.size(), changes.size() == 1 ? "" : "s");
    regSolveSummary += text;
}
