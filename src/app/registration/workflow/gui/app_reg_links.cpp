// The bundle links a registration run leaves: every pair its last solve used joins its two
// clouds, and the links go with the run's moves through undo and redo. What the solve could not
// attach to the fixed cloud's block goes back where a solve before left it, or is parked beside.
#include <algorithm>
#include <cstdio>
#include <map>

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

namespace {

// Where clouds stand in plan, as far as parking beside them needs: the left, front and right.
struct PlanExtent {
    bool any = false;
    double minX = 0, minY = 0, maxX = 0;
    void take(const glm::vec3& lo, const glm::vec3& hi) {
        minX = any ? std::min(minX, double(lo.x)) : lo.x;
        minY = any ? std::min(minY, double(lo.y)) : lo.y;
        maxX = any ? std::max(maxX, double(hi.x)) : hi.x;
        any = true;
    }
};

// A group the run could not attach whose every cloud stood where a solve before the run placed
// it goes back there rather than be parked: that solve's layout of it is worth more than a spot
// beside the block (a yard a first run placed apart, parked 73 m off by a second). back counts
// the clouds; false when the group is to be parked.
bool rgBackWhereSolvedBefore(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<int>& slots, int& back) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    std::vector<size_t> at;
    for (int k : slots) {
        if (k < 0 || k >= int(sv.clouds.size())) return false;
        const auto p = std::find(job.ids.begin(), job.ids.end(), sv.clouds[size_t(k)].id);
        const size_t i = size_t(p - job.ids.begin());
        if (p == job.ids.end() || i >= job.placedBefore.size() || !job.placedBefore[i] || i >= job.transforms.size())
            return false;
        at.push_back(i);
    }
    for (size_t j = 0; j < slots.size(); ++j) {
        tolm::CloudSlot& s = sv.clouds[size_t(slots[j])];
        if (s.pose.transformLocked || !s.cloud) continue;
        ++back;
        if (s.transform == job.transforms[at[j]]) continue;
        const glm::dmat4 before = s.transform;
        sv.setCloudPoseFromMatrix(s, job.transforms[at[j]]);
        sv.retransformCloud(slots[j], false);
        sv.pushCloudTransformUndo(slots[j], before, "back where the last solve left it");
    }
    return true;
}

}  // namespace

std::vector<tolm::LinkChange> tolm::makeBundleLinks(RegRunState& wf, AppServices& sv) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regPicked = wf.regPicked;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    auto& shared = sv.shared;
    std::vector<tolm::LinkChange> changes = tolm::linkUsedPairs(wf, sv);
    const int made = int(changes.size());
    // The fixed cloud's block, and what the solve left apart from it.
    int blockComponent = -1;
    if (auto it = regSolveStates.find(regFixedCloud); it != regSolveStates.end() && (it->second & 15) != 3)
        blockComponent = it->second >> 4;
    tolm::syncRegPicked(wf, sv);
    std::map<int, std::vector<int>> groups;
    std::vector<int> loose;
    PlanExtent block;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        if (k >= regPicked.size() || !regPicked[k] || !s.cloud) continue;
        const auto it = regSolveStates.find(s.id);
        if (it == regSolveStates.end() || (it->second & 15) == 3) {
            loose.push_back(int(k));
            continue;
        }
        const int component = it->second >> 4;
        if (blockComponent < 0 || component != blockComponent) {
            groups[component].push_back(int(k));
            continue;
        }
        block.take(s.cloud->boundsMin, s.cloud->boundsMax);
    }
    int parked = 0, back = 0;
    const bool park = block.any && (!groups.empty() || !loose.empty());
    if (park) {
        double cursor = block.maxX + 3.0;
        tolm::beginUndoGroup(view.drawingUndo);
        for (const auto& [component, slots] : groups)
            if (!rgBackWhereSolvedBefore(wf, sv, slots, back)) tolm::parkGroup(wf, sv, cursor, block.minY, parked, slots);
        for (int k : loose)
            if (!rgBackWhereSolvedBefore(wf, sv, {k}, back)) tolm::parkGroup(wf, sv, cursor, block.minY, parked, {k});
        view.drawingUndo.undoGroup = 0;
    }
    char text[80];
    std::snprintf(text, sizeof text, " %d bundle link%s made", made, made == 1 ? "" : "s");
    globalSearchNote += text;
    if (parked > 0)
        globalSearchNote += " -- " + std::to_string(parked) +
                            " cloud(s) the solve could not attach were parked beside the block: drag each into place "
                            "and use Register and solve";
    if (back > 0)
        globalSearchNote += " -- " + std::to_string(back) +
                            " cloud(s) the solve could not attach stay where the solve before this run left them";
    globalSearchNote += ".";
    shared.setStatus(globalSearchNote);
    return changes;
}

void tolm::parkGroup(RegRunState&, AppServices& sv, double& cursorX, double baseY, int& parked, const std::vector<int>& slots) {
    auto& clouds = sv.clouds;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    PlanExtent group;
    for (int k : slots) {
        if (k < 0 || k >= int(clouds.size()) || !clouds[size_t(k)].cloud || clouds[size_t(k)].pose.transformLocked)
            continue;
        group.take(clouds[size_t(k)].cloud->boundsMin, clouds[size_t(k)].cloud->boundsMax);
    }
    if (!group.any) return;
    const double dx = cursorX - group.minX, dy = baseY - group.minY;
    for (int k : slots) {
        if (k < 0 || k >= int(clouds.size()) || !clouds[size_t(k)].cloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        if (s.pose.transformLocked) continue;
        const glm::dmat4 before = s.transform;
        s.pose.tx += dx;
        s.pose.ty += dy;
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "parked beside the bundle");
        ++parked;
    }
    cursorX += group.maxX - group.minX + 3.0;
}
