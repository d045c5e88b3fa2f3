// The joint solve that ends a Guided run in the App without a window, with the pose search
// replaced by a table of answers: the joins it names, its refused final refine, its long loops,
// locked jobs and scanners off level, and the end's work beside the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_guided_rig.h"
#include "app/app_guided_room.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "cloudstore/cloud_pose.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/room_scan.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/reg_passes.h"
#include "synth/scan_job.h"

using namespace guided_test;

// The run ends with one solve of the scans it joined, as Register and solve ends: their
// overlapping pairs registered from where they stand and the pose graph over those and the
// joins. The run's fixed cloud then reads fixed and the others solved; a join the solved layout
// contradicts (the third scan joined 0.3 m off, its pose's figures clean) is named, and its scan
// is not called placed. A join a few hundredths of a degree off (as the pair search leaves
// them) yields to the solve's own registration of the pair. A scan joined on a doubted pose
// stays out of the solve: its pairs, registered from where the doubt put it, would link it as if
// placed. One joined on a pose doubted only for its loose fit (an RMSE past the sure line, as
// outside scans of leafy crowns give) is measured by the solve from its pairs, the join no edge:
// placed where they have it, or named where they contradict the join.
TEST(GuidedApp, TheRunEndsWithOneJointSolveThatNamesAContradictedJoin) {
    enum Join { kRight, kOff, kTurned, kDoubted, kDoubtedLittle, kLoose, kLooseOff };
    struct Case {
        const char* what;
        Join join;
    } cases[] = {
        {"every join right", kRight},
        {"the third joined 0.3 m off", kOff},
        {"the third joined 0.03 deg turned", kTurned},
        {"the third joined 0.3 m off on a doubted pose", kDoubted},
        {"the third joined 0.3 m off on a doubted pose of little in common", kDoubtedLittle},
        {"the third joined 20 mm off on a loose fit", kLoose},
        {"the third joined 0.3 m off on a loose fit", kLooseOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const glm::dvec3 station3(4.0, 1.0, 1.6);
        const std::vector<uint64_t> id = gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, station3});
        const glm::dvec3 truth = rig.where(id[2]);
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        // The doubt: the pose puts s3 where a scan joined before stands (no twin, which would
        // leave its other scan no surer).
        const bool loose = c.join == kLoose || c.join == kLooseOff;
        const bool off = c.join == kOff || c.join == kDoubted || c.join == kDoubtedLittle || c.join == kLooseOff;
        tolm::GuidedPose third = goodPose(off ? 0.3 : c.join == kLoose ? 0.02 : 0.0, loose ? 0.025 : 0.004);
        // Accepted on a doubt the run weighs at its end (Accept is off on one about the pose itself).
        third.bundleClashes = c.join == kDoubted || c.join == kDoubtedLittle ? 1 : 0;
        // A doorway's share: no pose of so little in common is sure alone.
        if (c.join == kDoubtedLittle) third.fit = 0.15;
        // As tight as the solve's own pairs: weighed as much.
        if (c.join == kTurned) third.rmse = 0.0005;
        if (c.join == kTurned)
            third.delta = glm::translate(glm::dmat4(1.0), station3) *
                          glm::rotate(glm::dmat4(1.0), glm::radians(0.03), glm::dvec3(0.0, 0.0, 1.0)) *
                          glm::translate(glm::dmat4(1.0), -station3);
        for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {third});
        ASSERT_TRUE(gdAcceptToTheEnd(rig)) << a.guided->message;
        const std::string done = rig.status();
        EXPECT_NE(done.find("  Joint solve: Pose graph"), std::string::npos) << done;
        EXPECT_EQ(a.regRun->regFixedCloud, id[0]);
        EXPECT_EQ(a.regRun->regSolveStates[id[0]] & 15, 1) << done;
        EXPECT_TRUE(app_test::solveCallsPlaced(a, id[1])) << done;
        const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
        const bool thirdPlaced = std::find(placed.begin(), placed.end(), id[2]) != placed.end();
        if (c.join == kDoubted) {
            // Where the run joined it, for the user to check; not placed, whatever its pairs say.
            EXPECT_FALSE(app_test::solveCallsPlaced(a, id[2])) << done;
            EXPECT_FALSE(thirdPlaced) << done;
            EXPECT_NE(done.find("Not placed until then: s3."), std::string::npos) << done;
            EXPECT_NEAR(glm::length(rig.where(id[2]) - truth), 0.3, 0.02) << done;
        } else if (c.join == kDoubtedLittle) {
            // Read by the solve from where the join put it, as a part apart: its own pairs place it.
            EXPECT_LT(glm::length(rig.where(id[2]) - truth), 0.02) << done;
            EXPECT_TRUE(app_test::solveCallsPlaced(a, id[2])) << done;
            EXPECT_TRUE(thirdPlaced) << done;
            EXPECT_NE(done.find("Placed by the joint solve's own pairs: the scans behind s3 onto s"), std::string::npos)
                << done;
            EXPECT_EQ(done.find("Not placed until then"), std::string::npos) << done;
        } else {
            // The solve puts the third back where its pairs have it, and the join off it is named.
            EXPECT_LT(glm::length(rig.where(id[2]) - truth), 0.02) << done;
            EXPECT_EQ(app_test::solveCallsPlaced(a, id[2]), !off) << done;
            EXPECT_EQ(thirdPlaced, true) << done;
            const glm::dmat4& t1 = a.clouds[size_t(a.cloudSlotById(id[0]))].transform;
            const glm::dmat4& t3 = a.clouds[size_t(a.cloudSlotById(id[2]))].transform;
            // A tenth of the turned join's error: the pairs' registration, not the join, holds it.
            EXPECT_LT(tolm::rotationAngleDeg(glm::inverse(t1) * t3), 0.003) << done;
            EXPECT_EQ(
                done.find("The solved layout contradicts a join of the run (s3 onto ") != std::string::npos,
                off)
                << done;
            EXPECT_EQ(
                done.find(
                    " 1 join rests on a loose fit, which the joint solve measures again from the scans' "
                    "other pairs: s3 onto s") != std::string::npos,
                loose)
                << done;
            EXPECT_EQ(done.find("Not placed until then"), std::string::npos) << done;
        }
        // The links hold the scans as the solve left them: a later move of the bundle keeps it.
        for (const tolm::CloudLink& l : a.bundleLinks) {
            const glm::dmat4 now = glm::inverse(a.clouds[size_t(a.cloudSlotById(l.idA))].transform) *
                                   a.clouds[size_t(a.cloudSlotById(l.idB))].transform;
            EXPECT_TRUE(tolm::matricesNear(l.relative, now, 1e-9)) << done;
        }
    }
}

// The final Refine V3 that ends the joint solve, refused: it would move one solved scan 30 mm on
// a misfit of 2 mm, a move no surface measured (a scan one doubtful join alone holds, which the
// solve put where the join did: the end's check of each join against the solved layout cannot
// see it). That scan is named, not called placed, and stays where the solve put it; the refine
// runs again without it, as after Register and solve, and the others stay placed.
TEST(GuidedApp, ARefusedFinalRefineNamesTheScanItWouldMove) {
    GuidedRig rig;
    App& a = rig.a();
    const std::vector<uint64_t> id =
        gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}, {2.2, 2.8, 1.6}});
    for (size_t i = 0; i + 1 < id.size(); ++i) rig.answer(id[i], id[i + 1], {goodPose(0.0, 0.004)});
    a.guided->acceptSure = true;
    app_test::guidedStartAsAUserDoes(a);
    auto& job = a.refine->bundleRefineJob;
    bool refused = false;
    std::map<uint64_t, glm::dmat4> solvedAt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        a.batchPump();
        // The refine's result as its job leaves it, before the pump lands it.
        if (a.regRun->finalRefineV3Pending && !refused && !a.regRun->regLayoutJob.pending && job.done.load() &&
            !job.running.load()) {
            for (tolm::sr::ScanResult& c : job.v3Result.scans) {
                const bool off = c.id == id[3];
                c.correction = off ? glm::translate(glm::dmat4(1.0), glm::dvec3(0.03, 0.0, 0.0)) : glm::dmat4(1.0);
                c.moved = off ? 0.03 : 0.0;
                c.turned = 0.0;
                c.rmsBefore = c.rmsAfter = 0.002;
                c.moveMisfit = c.moveMisfitWithPartners = 0.0;
            }
            job.ok = true;
            for (uint64_t k : id) solvedAt[k] = a.clouds[size_t(a.cloudSlotById(k))].transform;
            refused = true;
        }
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        a.guidedPump();
        if (a.guided->active && a.guided->poseOnShow) a.guidedRun->guidedAccept(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(a.guided->active) << a.guided->message;
    const std::string done = rig.status();
    ASSERT_TRUE(refused) << "the joint solve ran no final Refine V3: " << done;
    EXPECT_NE(done.find("Final Refine V3: not taken -- it moved s4 30.0 mm"), std::string::npos) << done;
    EXPECT_NE(done.find("NOT PLACED: 1 scan the final Refine V3 would move more than the misfit before explains (s4)"),
              std::string::npos)
        << done;
    EXPECT_FALSE(app_test::solveCallsPlaced(a, id[3])) << done;
    for (uint64_t k : {id[1], id[2]}) EXPECT_TRUE(app_test::solveCallsPlaced(a, k)) << done;
    EXPECT_NE(done.find("Final Refine V3 without them: "), std::string::npos) << done;
    for (uint64_t k : {id[0], id[3]}) EXPECT_TRUE(a.clouds[size_t(a.cloudSlotById(k))].transform == solvedAt[k]) << done;
}

// A join that alone holds its scan in the joint solve: the solve's gates refuse every pair (as
// the pairs of a yard scan with few structure points are), so the solve puts the third scan where
// its join did and the check of each join against the solved layout cannot contradict it. The
// refused pairs across the join still read where the scan stands: joined 0.3 m off, they lay it
// otherwise, and it is named and not called placed; joined where they have it, it is placed.
TEST(GuidedApp, AJoinAloneTheSolvesRefusedPairsLayOtherwiseIsNamed) {
    for (const double off : {0.0, 0.3}) {
        SCOPED_TRACE(off);
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id = gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}});
        a.regRun->reg.minStructurePoints = 1 << 30;
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {goodPose(off, 0.004)});
        ASSERT_TRUE(gdAcceptToTheEnd(rig)) << a.guided->message;
        const std::string done = rig.status();
        EXPECT_TRUE(app_test::solveCallsPlaced(a, id[1])) << done;
        EXPECT_EQ(app_test::solveCallsPlaced(a, id[2]), off == 0.0) << done;
        EXPECT_EQ(done.find("Held by a join of the run alone (s3 onto s") != std::string::npos, off > 0.0) << done;
        if (off > 0.0) {
            EXPECT_NE(done.find(": the joint solve's pairs across it lay its scan "), std::string::npos) << done;
            EXPECT_NE(done.find("): not placed until you check it: s3. To check one: "), std::string::npos) << done;
        }
    }
}

// A join of little in common (a doorway's share of a yard) that alone holds its scan, which the
// solve's refused pairs across it lay otherwise: the close solves once more without it, the scan
// read from where the join put it as one behind a join held apart is. Where those pairs are
// refused only for how little they share and two scans of the block agree on them, they place
// it; refused for more, the solve once more places nothing more and gives way, the scan named as
// by the first. A join of much in common, or one its pairs agree with, is not read again.
TEST(GuidedApp, AJoinOfLittleInCommonHeldAloneIsReadAgainByTheSolvesPairs) {
    struct Case {
        const char* what;
        double off, fit;
        int structurePoints;  // the gates' least structure: past any the scans hold
        bool placed;
    } cases[] = {
        {"0.3 m off, little in common, its pairs refused only for their share", 0.3, 0.15, 1 << 19, true},
        {"0.3 m off, little in common, its pairs refused for more", 0.3, 0.15, 1 << 30, false},
        {"0.3 m off, much in common, its pairs refused only for their share", 0.3, 0.5, 1 << 19, false},
        {"right, little in common, its pairs refused only for their share", 0.0, 0.15, 1 << 19, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id = gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}});
        const glm::dvec3 truth = rig.where(id[2]);
        a.regRun->reg.minStructurePoints = c.structurePoints;
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        tolm::GuidedPose third = goodPose(c.off, 0.004);
        third.fit = c.fit;
        for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {third});
        ASSERT_TRUE(gdAcceptToTheEnd(rig)) << a.guided->message;
        const std::string done = rig.status();
        const bool readAgain = c.off > 0.0 && c.fit < tolm::kGuidedSureFit;
        EXPECT_TRUE(app_test::solveCallsPlaced(a, id[1])) << done;
        EXPECT_EQ(app_test::solveCallsPlaced(a, id[2]), c.placed) << done;
        const std::vector<uint64_t> part = app_test::guidedPlacedPart(a);
        if (c.placed) {
            EXPECT_NE(std::find(part.begin(), part.end(), id[2]), part.end()) << done;
            EXPECT_LT(glm::length(rig.where(id[2]) - truth), 0.02) << done;
        }
        EXPECT_EQ(done.find("Held by a join of the run alone (s3 onto s") != std::string::npos, !c.placed) << done;
        if (!c.placed) {
            EXPECT_NE(done.find("): not placed until you check it: s3. To check one: "), std::string::npos) << done;
        }
        EXPECT_EQ(done.find("Placed by the joint solve's own pairs: the scans behind s3 onto s") != std::string::npos,
                  readAgain && c.placed)
            << done;
        const bool logged = std::any_of(a.guided->log.begin(), a.guided->log.end(), [](const std::string& l) {
            return l.find("solved again without it") != std::string::npos;
        });
        EXPECT_EQ(logged, readAgain) << done;
        // Read again without placing it, the solve once more gives way: the first stands.
        const bool gaveWay = std::any_of(a.guided->log.begin(), a.guided->log.end(), [](const std::string& l) {
            return l.find("the solve placed no scan more; the first solve stands") != std::string::npos;
        });
        EXPECT_EQ(gaveWay, readAgain && !c.placed) << done;
    }
}

// The solve once more, without a join of little in common read again, stands only where it
// keeps every scan the first solve placed. Here a join of the block reads, in that solve alone,
// 0.3 m off its scans (as a refused final refine or a new contradiction would leave one): the
// first solve's poses, states and note come back whole and the end goes on as that one's.
TEST(GuidedApp, ASolveOnceMoreThatLosesAPlacedScanGivesWayToTheFirst) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "the solve once more loses s2" : "it keeps every scan");
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id = gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}});
        a.regRun->reg.minStructurePoints = 1 << 19;
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        tolm::GuidedPose third = goodPose(0.3, 0.004);
        third.fit = 0.15;
        for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {third});
        a.guided->acceptSure = true;
        app_test::guidedStartAsAUserDoes(a);
        bool firstDone = false;
        std::map<uint64_t, glm::dmat4> firstPoses;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
            a.overlayRows.clear();
            a.batchPump();
            app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
            a.guidedPump();
            if (!firstDone && !a.guided->solveReadAgain.empty() && a.guided->solveStage == 1) {
                firstDone = true;
                for (const tolm::CloudSlot& c : a.clouds) firstPoses[c.id] = c.transform;
                for (tolm::GuidedJoinCheck& c : a.guided->solveJoins)
                    if (lost && ((c.idA == id[0] && c.idB == id[1]) || (c.idA == id[1] && c.idB == id[0])))
                        c.relative = glm::translate(glm::dmat4(1.0), glm::dvec3(0.3, 0.0, 0.0)) * c.relative;
            }
            const bool idle = !a.guidedRun->guidedStartJob && !a.guidedRun->guidedPairJob.running.load() &&
                              !a.guidedRun->guidedPairJob.done.load() && !a.guidedRun->guidedAheadJob.running.load() &&
                              a.guided->aheadKind < 0 && a.guided->solveStage == 0 && !a.regRun->regBatchActive;
            if (idle && a.guided->active && a.guided->poseOnShow) a.guidedRun->guidedAccept(nullptr);
            if (idle && a.guided->active && !app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty()) a.guidedRefuse();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(a.guided->active) << a.guided->message;
        ASSERT_TRUE(firstDone) << a.guided->message;
        const std::string done = rig.status();
        EXPECT_TRUE(app_test::solveCallsPlaced(a, id[1])) << done;
        EXPECT_EQ(app_test::solveCallsPlaced(a, id[2]), !lost) << done;
        EXPECT_EQ(done.find("Held by a join of the run alone (s3 onto s") != std::string::npos, lost) << done;
        const bool gaveWay = std::any_of(a.guided->log.begin(), a.guided->log.end(), [](const std::string& l) {
            return l.find("the solve no longer placed s2; the first solve stands") != std::string::npos;
        });
        EXPECT_EQ(gaveWay, lost) << done;
        if (lost) {
            for (const tolm::CloudSlot& c : a.clouds) EXPECT_EQ(c.transform, firstPoses[c.id]) << c.name;
        }
    }
}

// What the App holds that a joint solve writes or reads back, as a give-way must leave it.
struct GdRunSeen {
    std::vector<glm::dmat4> transforms;
    std::vector<std::vector<tolm::OctreePoint>> points;
    std::vector<std::tuple<uint64_t, uint64_t, glm::dmat4>> links;
    std::unordered_map<uint64_t, int32_t> states;
    uint64_t fixed = 0;
    std::vector<std::tuple<uint64_t, uint64_t, int32_t, glm::dmat4>> rows;
    std::unordered_map<uint64_t, glm::dvec3> stations;
    std::unordered_map<uint64_t, glm::dmat4> findingTransforms;
    std::vector<uint64_t> ownLevels, solveScans;
    std::string summary, message, refineSummary;
    size_t refineRows = 0, undoSteps = 0, logLines = 0;
    int32_t undoTop = 0, undoCounter = 0, solveGroup = 0;
};

GdRunSeen gdRunSeen(App& a) {
    GdRunSeen s;
    for (const App::CloudSlot& c : a.clouds) {
        s.transforms.push_back(c.transform);
        s.points.push_back(c.cloud->points);
    }
    for (const tolm::CloudLink& l : a.services().bundleLinks) s.links.emplace_back(l.idA, l.idB, l.relative);
    const tolm::RegRunState& wf = *a.regRun;
    s.states = wf.regSolveStates;
    s.fixed = wf.regFixedCloud;
    for (const tolm::RegPair& r : wf.regPairs) s.rows.emplace_back(r.idA, r.idB, r.state, r.measured);
    s.stations = wf.regStations;
    s.findingTransforms = wf.regFindingTransforms;
    for (const auto& [id, level] : wf.regOwnLevels) s.ownLevels.push_back(id);
    std::sort(s.ownLevels.begin(), s.ownLevels.end());
    s.solveScans = a.guided->solveScans;
    s.summary = wf.regSolveSummary;
    s.message = a.guided->message;
    s.refineSummary = a.refine->refineResults.summary;
    s.refineRows = a.refine->refineResults.rows.size();
    const tolm::DrawingUndo& u = a.view.drawingUndo;
    s.undoSteps = u.undoStack.size();
    s.undoTop = u.undoStack.empty() ? 0 : u.undoStack.back().gestureId;
    s.undoCounter = u.undoGroupCounter;
    s.solveGroup = wf.regSolveUndoGroup;
    s.logLines = a.guided->log.size();
    return s;
}

// Where the close's solve once more gives way, the run stands as the first solve left it, whole:
// what the first left is kept, a whole joint solve of the close runs again (from where the first
// left every scan, or from a scan a user moved 0.3 m meanwhile), and the keep given back leaves
// every cloud at its pose with its points where they were, the solve's rows, states, stations,
// levels and summary, the links, the refine's rows, the undo history, the run's record and the
// end's notes as they were before.
TEST(GuidedApp, AGiveWayLeavesTheRunAsTheFirstSolveLeftIt) {
    for (const double moved : {0.0, 0.3}) {
        SCOPED_TRACE(moved > 0.0 ? "a scan moved before the solve once more" : "the solve once more from the first's poses");
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id = gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}});
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        rig.answer(id[1], id[2], {goodPose(0.0, 0.004)});
        ASSERT_TRUE(gdAcceptToTheEnd(rig)) << a.guided->message;
        tolm::GuidedRunState& gs = *a.guidedRun;
        tolm::AppServices& sv = a.services();
        std::vector<std::string> contradicted{"s3 onto s2, 0.31 deg / 12 mm"}, leftOut{"s3"};
        std::string heldAlone = "  Held by one join alone: s3.";
        const GdRunSeen before = gdRunSeen(a);
        const std::shared_ptr<tolm::GuidedFirstSolve> kept = tolm::guidedKeepFirstSolve(gs, sv, contradicted, leftOut, heldAlone);
        if (moved > 0.0) {
            const int k = a.cloudSlotById(id[2]);
            App::CloudSlot& s = a.clouds[size_t(k)];
            const glm::dmat4 was = s.transform;
            sv.setCloudPoseFromMatrix(s, glm::translate(glm::dmat4(1.0), glm::dvec3(moved, 0.0, 0.0)) * was);
            sv.retransformCloud(k, false);
            sv.pushCloudTransformUndo(k, was, "move");
        }
        contradicted.clear(), leftOut.clear(), heldAlone.clear();
        a.guided->message = "Closing once more.";
        ASSERT_TRUE(tolm::guidedCloseSolve(gs, sv)) << a.guided->message;
        ASSERT_TRUE(rig.settle()) << a.guided->message;
        // That solve moved the clouds, found its pairs and stations again and refined afresh.
        const GdRunSeen between = gdRunSeen(a);
        EXPECT_NE(between.transforms, before.transforms);
        EXPECT_NE(between.rows, before.rows);
        EXPECT_NE(between.stations, before.stations);
        EXPECT_NE(between.refineSummary, before.refineSummary);
        EXPECT_NE(between.undoTop, before.undoTop);
        EXPECT_NE(between.message, before.message);
        tolm::guidedGiveBackFirstSolve(gs, sv, *kept, contradicted, leftOut, heldAlone);
        const GdRunSeen after = gdRunSeen(a);
        EXPECT_EQ(after.transforms, before.transforms);
        ASSERT_EQ(after.points.size(), before.points.size());
        for (size_t c = 0; c < after.points.size(); ++c) {
            ASSERT_EQ(after.points[c].size(), before.points[c].size());
            double worst = 0.0;
            for (size_t i = 0; i < after.points[c].size(); ++i) {
                const tolm::OctreePoint &p = after.points[c][i], &q = before.points[c][i];
                worst = std::max({worst, double(std::abs(p.x - q.x)), double(std::abs(p.y - q.y)), double(std::abs(p.z - q.z))});
            }
            EXPECT_LT(worst, 1e-5) << a.clouds[c].name;  // moved there and back, as floats hold them
        }
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.states, before.states);
        EXPECT_EQ(after.fixed, before.fixed);
        EXPECT_EQ(after.rows, before.rows);
        EXPECT_EQ(after.stations, before.stations);
        EXPECT_EQ(after.findingTransforms, before.findingTransforms);
        EXPECT_EQ(after.ownLevels, before.ownLevels);
        EXPECT_EQ(after.solveScans, before.solveScans);
        EXPECT_EQ(after.summary, before.summary);
        EXPECT_EQ(after.message, before.message);
        EXPECT_EQ(after.refineSummary, before.refineSummary);
        EXPECT_EQ(after.refineRows, before.refineRows);
        EXPECT_EQ(after.undoSteps, before.undoSteps);
        EXPECT_EQ(after.undoTop, before.undoTop);
        EXPECT_EQ(after.undoCounter, before.undoCounter);
        EXPECT_EQ(after.solveGroup, before.solveGroup);
        EXPECT_EQ(after.logLines, before.logLines);
        EXPECT_EQ(contradicted, std::vector<std::string>{"s3 onto s2, 0.31 deg / 12 mm"});
        EXPECT_EQ(leftOut, std::vector<std::string>{"s3"});
        EXPECT_EQ(heldAlone, "  Held by one join alone: s3.");
        // The solve's undo step tops the history again: Ctrl+Z takes back the first solve's moves.
        EXPECT_TRUE(tolm::solveStepTopsHistory(*a.regRun, sv));
    }
}

// The joint solve stands on joins the user checked, so it closes the long loops they leave
// open (a yard's ring around a house, whose stations stand beyond Find pairs' reach) whatever
// the Close loops option says: six scans in a row, each keeping one partner, joined in a chain,
// get the pair of the row's two ends registered in the solve's second pass.
TEST(GuidedApp, TheJointSolveClosesTheLongLoopsOfItsJoins) {
    GuidedRig rig;
    App& a = rig.a();
    const std::vector<uint64_t> id = gdLandRoomScans(rig, {{0.8, 1.2, 1.6},
                                                           {1.7, 1.6, 1.6},
                                                           {2.6, 2.0, 1.6},
                                                           {3.5, 2.4, 1.6},
                                                           {4.4, 2.8, 1.6},
                                                           {5.2, 2.0, 1.6}});
    for (size_t i = 0; i + 1 < id.size(); ++i)
        for (size_t j = i + 1; j < id.size(); ++j) rig.answer(id[i], id[j], {goodPose(0.0, 0.004)});
    a.regRun->reg.partnersPerCloud = 1;
    a.regRun->reg.closeLoops = false;
    ASSERT_TRUE(gdAcceptToTheEnd(rig)) << a.guided->message;
    const std::string done = rig.status();
    EXPECT_NE(done.find("  Joint solve: Pose graph (pass 2)"), std::string::npos) << done;
    // The row's two ends: neither one's best partner nor joined to the other by the run.
    EXPECT_TRUE(std::any_of(a.regRun->regPairs.begin(), a.regRun->regPairs.end(), [&](const App::RegPair& r) {
        return r.used && tolm::rowJoins(r, id[0], id[5]);
    })) << done;
}

// A folder laid out for registration lands every cloud locked. Started from the card, the run
// asks the locked-clouds question the other roads ask; answered "Unlock all but the fixed cloud",
// the joins are where the joint solve starts from, not locks: the third joined 20 mm off is
// solved back onto its pairs, every placed cloud reads solved and one fixed. Kept locked, nothing
// is run: a solve of locked clouds could place none of them.
TEST(GuidedApp, ALockedJobIsAskedAboutAndItsJoinsAreSolved) {
    for (const App::LockedAnswer answer : {App::LockedAnswer::unlockAllButFixed, App::LockedAnswer::keepLocks,
                                           App::LockedAnswer::cancel}) {
        SCOPED_TRACE(int(answer));
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id =
            gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}}, true);
        const glm::dvec3 truth = rig.where(id[2]);
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {goodPose(0.02, 0.004)});
        a.guided->acceptSure = true;
        app_test::roleStep(a, *a.guidedRun, tolm::guidedStartOrAsk, 0, 0);
        ASSERT_EQ(a.regRun->regLockedWarn, tolm::kLockedAskGuided);
        EXPECT_FALSE(a.guided->active);
        EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::regNothingCanMove));
        app_test::roleStep(a, *a.regRun, tolm::answerLockedQuestion, answer);
        EXPECT_EQ(a.regRun->regLockedWarn, tolm::kLockedAskNone);
        if (answer != App::LockedAnswer::unlockAllButFixed) {
            EXPECT_FALSE(a.guided->active);
            continue;
        }
        ASSERT_TRUE(a.guided->active);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(rig.settle());
            if (a.guided->active && a.guided->poseOnShow) a.guidedRun->guidedAccept(nullptr);
        }
        ASSERT_FALSE(a.guided->active);
        const std::string done = rig.status();
        EXPECT_EQ(done.find("nothing moved"), std::string::npos) << done;
        EXPECT_EQ(done.find("no scan can move"), std::string::npos) << done;
        int fixed = 0, solved = 0;
        for (uint64_t k : id) {
            const int state = a.regRun->regSolveStates.count(k) ? a.regRun->regSolveStates[k] & 15 : -1;
            fixed += state == 1;
            solved += state == 2;
        }
        EXPECT_EQ(fixed, 1) << done;
        EXPECT_EQ(solved, 2) << done;
        EXPECT_LT(glm::length(rig.where(id[2]) - truth), 0.01) << done;
    }
}

// Scanners off level (0.8 deg drawn per scanner, the fixed cloud's as well), a scanner-local job
// without station files, and Guided started first, with no Find pairs before it: the run
// estimates the stations, turns the scans level by their floors, reads the fixed cloud levelled,
// and measures the tilt each pair still shows. A careful user (the pose nearest job.json taken,
// a pair with none near refused) ends with each station right and solved or left out and named
// (none wrong called placed), and the fixed cloud fixed where it stood. Before, the run levelled
// nothing (no scanner known at its start) and its levelled searches left every join off.
TEST(GuidedApp, ScannersOffLevelArePlacedWithACarefulUser) {
    app_test::AppRig rig("guided_tilted");
    App& a = *rig.app;
    a.installCallbacks();
    const std::string jobDir = rig.path("job");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 1, 8117);
    jp.poseErrTiltDeg = 0.8;
    jp.scannerTilt = true;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    ASSERT_TRUE(app_test::openJobAsAUserDoes(a, paths, true));
    const uint64_t fixed = a.regRun->regFixedCloud;
    const size_t ref = size_t(a.cloudSlotById(fixed));
    const glm::dmat4 fixedAt = a.clouds[ref].transform;
    ASSERT_TRUE(app_test::guidedRunWithAUser(a, [&](App& app) {
        const int ia = app.cloudSlotById(app.guided->idA), ib = app.cloudSlotById(app.guided->idB);
        int best = -1;
        double bestErr = 1e300;
        for (size_t k = 0; ia >= 0 && ib >= 0 && k < app.guided->poses.size(); ++k) {
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseErrorWith(app, st, 1, size_t(ia), size_t(ib),
                                           app.guided->poses[k].delta * app.guided->searchStartB, &deg, &mm);
            if (deg < 0.1 && mm < 50.0 && mm + 100.0 * deg < bestErr) best = int(k), bestErr = mm + 100.0 * deg;
        }
        return best;
    })) << a.guided->message;
    const std::string note = a.guided->message + " | " + a.regRun->regSolveSummary;
    for (const std::string& l : a.guided->log) std::printf("  %s\n", l.c_str());
    EXPECT_NE(note.find("Levelled first"), std::string::npos) << note;
    EXPECT_EQ(a.regRun->regFixedCloud, fixed) << note;
    EXPECT_TRUE(a.clouds[ref].transform == fixedAt) << note;
    size_t right = 0;
    for (size_t i = 0; i < st.size(); ++i) {
        if (i == ref) continue;
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(a, st, 1, ref, i, &deg, &mm);
        const bool placed = app_test::solveCallsPlaced(a, a.clouds[i].id);
        std::printf("%s: %.4f deg %.1f mm%s\n", a.clouds[i].name.c_str(), deg, mm, placed ? " placed" : "");
        right += placed && deg < 0.02 && mm < 10.0;
        if (placed) {
            EXPECT_LT(deg, 0.02) << a.clouds[i].name << ": " << note;
            EXPECT_LT(mm, 10.0) << a.clouds[i].name << ": " << note;
        } else {
            EXPECT_TRUE(a.guided->noPair.count(a.clouds[i].id) || note.find(a.clouds[i].name) != std::string::npos)
                << a.clouds[i].name << ": " << note;
        }
    }
    // The rooms, their doorway and the door scan: once the door scan was tried against one room
    // only and left NoPair.
    EXPECT_EQ(right, st.size() - 1) << note;
}

// Two rooms and their doorway, simulated and opened as a user opens them.
static bool openTwoRooms(app_test::AppRig& rig, App& a, std::string* error) {
    const std::string jobDir = rig.path("job");
    if (!tolm::runSynthScanJob(jobDir, app_test::rowOfRoomsJob(2, 1), tolm::SynthHooks(), nullptr, error, nullptr, 2))
        return false;
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : testscene::readJobJson(jobDir + "/job.json"))
        paths.push_back(jobDir + "/" + s.file);
    *error = "the job did not open";
    return app_test::openJobAsAUserDoes(a, paths, true);
}

// The close tests the run's sure joins as one layout on a thread of its own: the frame that
// starts the test returns at once and a later frame's pump takes its word (on the window it took
// 0.4 s of a frame on eight scans of 20 M points).
TEST(GuidedApp, TheClosesLayoutTestRunsBesideTheWindow) {
    app_test::AppRig rig("guided_close_beside");
    App& a = *rig.app;
    a.installCallbacks();
    std::string error;
    ASSERT_TRUE(openTwoRooms(rig, a, &error)) << error;
    int framesWeighing = 0;
    ASSERT_TRUE(app_test::guidedRunWithAUser(
        a, [](App&) { return 0; }, 900.0,
        [&](App& app) { framesWeighing += app.guided->solveStage == tolm::kGuidedCloseWeighs ? 1 : 0; }))
        << a.guided->message;
    EXPECT_GT(framesWeighing, 0) << a.guided->message;
    EXPECT_NE(a.guided->message.find("Guided registration done"), std::string::npos) << a.guided->message;
}

// The start's reads for the whole job's evidence (the held scan's level fitted again, every
// scan's facts) run on a thread of its own: the frame that presses Start returns with the card
// waiting and the evidence not yet started, and a later frame's pump starts it and the first
// pair (on the window they took 0.16 s of a frame on eight scans of 20 M points).
TEST(GuidedApp, TheStartsReadsRunBesideTheWindow) {
    app_test::AppRig rig("guided_start_beside");
    App& a = *rig.app;
    a.installCallbacks();
    std::string error;
    ASSERT_TRUE(openTwoRooms(rig, a, &error)) << error;
    int framesStarting = 0;
    bool evidenceBeforeItLanded = false, cardWaited = true, evidenceAfter = false;
    ASSERT_TRUE(app_test::guidedRunWithAUser(
        a, [](App&) { return 0; }, 900.0,
        [&](App& app) {
            const tolm::GuidedEvidenceJob& evidence = app.guidedRun->guidedEvidenceJob;
            const bool evidenceOn = evidence.running.load() || evidence.done.load() || app.guidedRun->guidedEvidenceState != 0;
            if (!app.guidedRun->guidedStartJob) {
                evidenceAfter = evidenceAfter || (framesStarting > 0 && evidenceOn);
                return;
            }
            ++framesStarting;
            evidenceBeforeItLanded = evidenceBeforeItLanded || evidenceOn;
            cardWaited = cardWaited && app_test::roleStep(app, *app.guidedRun, tolm::guidedAligning);
        }))
        << a.guided->message;
    EXPECT_GT(framesStarting, 0);
    EXPECT_FALSE(evidenceBeforeItLanded);
    EXPECT_TRUE(cardWaited);
    EXPECT_TRUE(evidenceAfter);
    EXPECT_NE(a.guided->message.find("Guided registration done"), std::string::npos) << a.guided->message;
}
