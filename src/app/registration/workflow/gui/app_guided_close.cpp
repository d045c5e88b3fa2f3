// The end of a guided run: the joins weighed once more (the joined layout's test on a thread of
// its own), the closing line, the joint solve started.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "registration/workflow/guided_blame_job.h"
#include "registration/workflow/guided_layout.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// The run's scans, and those of them whose clouds are loaded, in the clouds' order.
void gfRunScans(tolm::GuidedRunState& gs, tolm::AppServices& sv, std::vector<uint64_t>& run, std::vector<uint64_t>& loaded) {
    const tolm::GuidedState& g = *gs.guided;
    for (const tolm::CloudSlot& c : sv.clouds)
        if (g.clouds.count(c.id) && !g.noPair.count(c.id)) {
            run.push_back(c.id);
            if (c.cloud) loaded.push_back(c.id);
        }
}

}  // namespace

// The close from its message on: the joint solve of what the run joined.
bool tolm::guidedCloseSolve(GuidedRunState& gs, AppServices& sv) {
    tolm::GuidedState& g = *gs.guided;
    std::vector<uint64_t> run, loaded;
    gfRunScans(gs, sv, run, loaded);
    auto& bundleLinks = sv.bundleLinks;
    sv.shared.setStatus(g.message);
    gs.guidedEvidenceState = 0;
    // The scans the run joined are solved together, as Register and solve ends. A scan behind
    // a join held apart waits for the user's check: solved with the rest, its pairs registered
    // from its doubted pose would link it as if placed. One behind a join doubted only for its
    // loose fit stands near its place, and the solve measures it from its other pairs.
    // A part behind a join held apart for anything but a second place is read by the solve from
    // where its join put it: its own pairs to the block place it, or it waits as before. So is
    // one behind a join the last solve found holding it alone against its pairs (solveReadAgain).
    const std::vector<tolm::GuidedDoubtedJoin> doubtedHeld = tolm::guidedJoinsHeldApart(g.doubtedJoins);
    std::vector<tolm::GuidedDoubtedJoin> held = doubtedHeld;
    held.insert(held.end(), g.solveReadAgain.begin(), g.solveReadAgain.end());
    const std::vector<tolm::GuidedDoubtedJoin> doubted = tolm::guidedDoubtedOrReadAgain(g);
    const std::vector<uint64_t> joined = tolm::guidedJoinedScans(
        tolm::guidedSureLinks(bundleLinks, held),
        tolm::guidedRunResultPart(bundleLinks, doubted, loaded, tolm::guidedAnchor(gs, sv, loaded), g.jobHeld));
    std::vector<uint64_t> apart;
    g.solveReadAgainScans.clear();
    if (joined.size() >= 2) {
        apart = tolm::guidedPartsBehindHeldJoins(bundleLinks, held, loaded, joined);
        const std::vector<uint64_t> behindDoubted = tolm::guidedPartsBehindHeldJoins(bundleLinks, doubtedHeld, loaded, joined);
        for (uint64_t id : apart)
            if (std::find(behindDoubted.begin(), behindDoubted.end(), id) == behindDoubted.end())
                g.solveReadAgainScans.push_back(id);
    }
    return tolm::guidedJointSolveStart(gs, sv, joined, apart);
}

void tolm::guidedClose(GuidedRunState& gs, AppServices& sv, bool completed) {
    GuidedState& g = *gs.guided;
    g.solveReadAgain.clear();
    g.solveReadAgainHeld.clear();
    // A NoPair cloud a later join brought to the others is no longer left out.
    tolm::guidedDropJoinedNoPair(g.noPair, sv.bundleLinks, g.clouds);
    std::vector<uint64_t> run, loaded;
    gfRunScans(gs, sv, run, loaded);
    if (completed) {
        // The end's weighing reads the run's scans: reduced views' folders are read on a thread
        // first (the pump closes the run again once they land), and its layout test runs on one
        // (the pump ends the close once it lands).
        if (tolm::guidedStartCloseReads(gs, sv, run)) return;
        if (tolm::guidedWeighJoinsAtTheEnd(gs, sv, run)) return;
        return tolm::guidedCloseWeighed(gs, sv);
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "Guided registration ended after round %d (%zu NoPair).", int(g.round),
                  g.noPair.size());
    g.message = buf;
    g.solveHeadClosing = false;
    tolm::guidedCloseSolve(gs, sv);
}

void tolm::guidedCloseWeighed(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    std::vector<uint64_t> run, loaded;
    gfRunScans(gs, sv, run, loaded);
    if (const std::shared_ptr<GuidedBlameJob> job = std::move(gs.guidedCloseBlame)) {
        job->join();
        if (!job->failure.empty()) g.log.push_back("The joins' layout test at the run's end failed: " + job->failure);
        tolm::guidedDoubtBlamedLinks(gs, sv, *job);
    }
    g.jobHeld = tolm::guidedJobHeldScans(gs, sv, run);
    gs.guidedCloseReads.reset();
    // A join held apart that the job lays otherwise goes before the user once more.
    if (tolm::guidedCheckAgainBegin(gs, sv)) return;
    g.message = tolm::guidedClosingLine(gs, sv, run);
    g.solveHeadClosing = true;
    tolm::guidedCloseSolve(gs, sv);
}

// The whole job's word on the joins, once more as the run ends: twins it settles, joins it lays
// elsewhere, twins the joined layout settles; then the joined layout's test, on a thread (true:
// started, the pump ends the close; false: nothing to test, or tested here).
bool tolm::guidedWeighJoinsAtTheEnd(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run) {
    tolm::guidedSettleTwinsByJob(gs, sv);
    tolm::guidedDoubtJoinsByJob(gs, sv);
    auto job = std::make_shared<tolm::GuidedBlameJob>();
    tolm::guidedDoubtTheUnlaidJoin(gs, sv, run, job->scans);
    tolm::guidedSettleTwinsByLayout(gs, sv, run, job->scans);
    if (!tolm::guidedLayoutTestOf(gs, sv, run, *job)) return false;
    std::string why;
    if (!job->start(&why)) {
        job->runHere();
        gs.guidedCloseBlame = std::move(job);
        return false;
    }
    gs.guidedCloseBlame = std::move(job);
    gs.guided->solveStage = tolm::kGuidedCloseWeighs;
    return true;
}

bool tolm::guidedLayoutTestOf(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run, tolm::GuidedBlameJob& job) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    job.sure.clear();
    for (const tolm::CloudLink& l : tolm::guidedSureLinks(bundleLinks, g.doubtedJoins))
        if (std::count(run.begin(), run.end(), l.idA) && std::count(run.begin(), run.end(), l.idB)) job.sure.push_back(l);
    if (job.sure.empty()) return false;
    tolm::guidedGatherRunScans(gs, sv, run, job.scans);
    // Only the scans a sure link holds are tested.
    job.tested.clear();
    for (const tolm::GuidedLayoutScan& scan : job.scans.scans)
        if (std::any_of(job.sure.begin(), job.sure.end(), [&](const tolm::CloudLink& l) { return l.idA == scan.id || l.idB == scan.id; }))
            job.tested.push_back(scan);
    // The run's reference holds: a link is blamed by the scans it parts from it.
    const uint64_t anchor = tolm::guidedAnchor(gs, sv, run);
    job.anchor = anchor ? anchor : run.front();
    return true;
}

void tolm::guidedDoubtBlamedLinks(GuidedRunState& gs, AppServices& sv, const tolm::GuidedBlameJob& job) {
    for (const tolm::GuidedContradictedLink& c : job.blamed) {
        const tolm::CloudLink& l = job.sure[c.link];
        // A join the user checked is their word. Blamed here, where no tilt the joins left is
        // solved yet, a run of tilted scanners ended with none placed; the joint solve holds it
        // to the layout it solves.
        if (tolm::guidedCheckedJoin(gs, sv, l.idA, l.idB)) continue;
        tolm::guidedDoubtJoin(gs, sv, l.idA, l.idB,
                        tolm::guidedName(gs, sv, c.byX) + " and " + tolm::guidedName(gs, sv, c.byY) + " then stand where the other's scanner saw through");
    }
}
