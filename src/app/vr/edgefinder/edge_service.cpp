// The Edge Finder's frame service: the desktop's request counters (clear, step, auto run,
// commit) served once per observed change, and the counts published back.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "vr/edgefinder/edge_finder.h"

namespace tolm {

// Turns counters in VrShared into work on one EdgeFinder, then writes the resulting counts back. A
// session start resets the finder, copies any locked plane and marks the counters as already
// handled; after that edgeServeFrame runs per frame. Within a frame the order is clear, pending
// refine, single step, auto run, commit, so later work sees what earlier work left in the finder.
// Settings are read field by field into a plain copy, so one step or auto run uses the same values
// throughout.
EdgeSettings loadEdgeSettings(const VrShared& shared) {
    EdgeSettings s;
    s.sectionThickness = shared.sectionThickness.load();
    s.islandCell = shared.betaCellM.load();
    s.algorithm = shared.betaEdgeAlgo.load();
    s.shapeSize = shared.betaAlphaM.load();
    s.tolerance = shared.betaSimpTol.load();
    s.minChainLength = shared.betaSimpMinLen.load();
    s.rightAngleSnap = shared.betaSimpOrtho.load();
    s.angleTolerance = shared.betaSimpOrthoDeg.load();
    return s;
}

void edgePublishCounts(const EdgeFinder& ef, VrShared& shared) {
    shared.betaProjectedPoints.exchange(ef.projectedCount);
    shared.betaPreviewEdges.exchange(int32_t(ef.edgeSegments.size()));
}

void edgeSessionStart(EdgeFinder& ef, EdgeRequestWatch& watch, VrShared& shared) {
    // Replaces the whole finder, so points, segments, plane and toast of an earlier session are
    // gone before the plane is copied in.
    ef = EdgeFinder{};
    if (shared.workPlaneOn.load()) {
        // The lock covers both reads, so normal and point belong to the same plane.
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        ef.workPlaneNormal = {shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]};
        ef.workPlanePoint = {shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]};
        ef.workPlaneLocked = true;
    }
    shared.planeLocked.exchange(ef.workPlaneLocked);
    // Starting from the current counter values keeps requests counted before this session from
    // being served in it.
    watch.clear.handled = shared.betaClearRequests.load();
    watch.step.handled = shared.betaStepRequests.load();
    watch.autoRun.handled = shared.betaAutoRequests.load();
    watch.commit.handled = shared.betaCommitRequests.load();
    shared.betaProjectedPoints.exchange(-1);
    shared.betaPreviewEdges.exchange(0);
}

namespace {

std::string esvCommitted(const char* who, size_t n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s: committed %d CAD lines", who, int(n));
    return buf;
}

}  // namespace

void edgeServeFrame(EdgeFinder& ef, EdgeRequestWatch& watch, VrShared& shared, const EdgeCloud& cloud,
                    const EdgeCommitFn& commit) {
    bool publish = false;
    // Clear goes first, so a clear and an auto run seen in the same frame give a run on an empty
    // finder, not a wiped result.
    if (watch.clear.take(shared.betaClearRequests)) {
        edgeClear(ef);
        publish = true;
    }
    // The flag drops before the attempt, so a refine that fails or finds no locked plane is not
    // repeated each frame.
    if (ef.edgeRefinePending) {
        ef.edgeRefinePending = false;
        if (ef.workPlaneLocked) edgeRefinePlane(ef, cloud, shared.sectionThickness.load());
    }
    if (watch.step.take(shared.betaStepRequests)) {
        // Clamping makes the default case below mean step 5: a stored 0 runs step 1, a stored 9
        // runs step 5.
        const int step = std::clamp(shared.betaStep.load(), 1, 5);
        if (shared.betaEdgeFinder.load()) {
            const EdgeSettings s = loadEdgeSettings(shared);
            if (!ef.workPlaneLocked) {
                edgeToast(ef, "Edge Finder: lock a work plane first (PLAN)");
            } else if ((step == 3 || step == 4) && ef.edgePoints.empty()) {
                edgeToast(ef, "Edge Finder: run step 2 first");
            } else {
                switch (step) {
                case 1: edgeRefinePlane(ef, cloud, s.sectionThickness); break;
                case 2: edgeProjectSlab(ef, cloud, s.sectionThickness); break;
                case 3: edgeKeepIsland(ef, s.islandCell); break;
                case 4: edgeTrace(ef, s); break;
                default: edgeSimplify(ef, s); break;
                }
                // Set even when the step failed, since edgeTrace, for one, empties the segments
                // before it can fail.
                publish = true;
            }
        }
    }
    if (watch.autoRun.take(shared.betaAutoRequests)) {
        if (!ef.workPlaneLocked) {
            edgeToast(ef, "Auto Edge Finder: lock a work plane first (PLAN)");
        } else {
            const EdgeSettings s = loadEdgeSettings(shared);
            // The chain stops at the first step that returns false, and that step's toast stays as
            // the explanation.
            const bool ok = edgeRefinePlane(ef, cloud, s.sectionThickness) &&
                            edgeProjectSlab(ef, cloud, s.sectionThickness) && edgeKeepIsland(ef, s.islandCell) &&
                            edgeTrace(ef, s) && edgeSimplify(ef, s);
            publish = true;
            if (ok && !commit) {
                // The drawing cannot take lines from the session yet: the preview stays.
                edgeToast(ef, "Auto Edge Finder: no CAD lines can be added in this session");
            } else if (ok) {
                const size_t added = commit(ef.edgeSegments);
                edgeClear(ef);
                edgeToast(ef, esvCommitted("Auto Edge Finder", added));
            }
        }
    }
    // The request is taken before the segments are checked, so a commit with nothing traced is
    // used up, not held back.
    if (watch.commit.take(shared.betaCommitRequests) && !ef.edgeSegments.empty()) {
        if (!commit)
            edgeToast(ef, "Edge Finder: no CAD lines can be added in this session");
        else
            edgeToast(ef, esvCommitted("Edge Finder", commit(ef.edgeSegments)));
    }
    if (publish) edgePublishCounts(ef, shared);
}

}  // namespace tolm
