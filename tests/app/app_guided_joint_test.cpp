// The end of a Guided run in the App without a window, with the pose search replaced by a table
// of answers: the joins its last look finds contradicting each other, the whole job's word
// against a pair taken before it, a twin offered again, and a NoPair scan the job lays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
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

namespace {

// A half turn about a scan's station: a row of alike rooms' twin.
glm::dmat4 gdHalfTurnAbout(const glm::dvec3& at) {
    return glm::translate(glm::dmat4(1.0), at) *
           glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0.0, 0.0, 1.0)) *
           glm::translate(glm::dmat4(1.0), -at);
}

// Two scans of alike rooms: the search finds two poses as good, the turned one first (doubted
// as a twin); the whole job lays the two as they truly stand. Searched again from where the
// turned join put the scan, the same half turn brings it back: the job's pose.
void gdTwinTheJobLaysStraight(GuidedRig& rig, const std::vector<uint64_t>& id, const glm::dmat4& turn) {
    tolm::GuidedPose turned = goodPose(0.0);
    turned.delta = turn;
    rig.answer(id[0], id[1], {turned, goodPose(0.0)});
    rig.doubts[{id[0], id[1]}] = tolm::kTwinAmbiguity;
    for (uint64_t k : id) {
        rig.layout.pose[k] = glm::dmat4(1.0);
        rig.layout.part[k] = 0;
    }
}

// A user who looks at every pose of the list (back to the one first on show) and then accepts it:
// Accept takes a twin so.
void gdLookThroughAndAccept(App& a) {
    for (size_t k = 0; k < a.guided->poses.size(); ++k) a.guidedNextPose();
    a.guidedRun->guidedAccept(nullptr);
}

}  // namespace

// Each join passes as a pair, but the third scan joined on a pose turned about its station
// stands where the second scan's scanner saw through, a pair the run never searched: at the end
// both joins between them are named and neither scan is called placed.
TEST(GuidedApp, JoinsThatContradictEachOtherAreNamedAtTheEnd) {
    GuidedRig rig;
    App& a = rig.a();
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    // The search's answers move only the third.
    const std::vector<uint64_t> id = gdLandRoomScans(rig, stations);
    rig.answer(id[0], id[1], {goodPose(0.0)});
    tolm::GuidedPose turned = goodPose(0.0);
    turned.delta = gdHalfTurnAbout(stations[2]);
    for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {turned});
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.guided->active && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(rig.settle());
        if (a.guided->active && a.guided->poseOnShow) a.guidedRun->guidedAccept(nullptr);
    }
    ASSERT_FALSE(a.guided->active) << a.guided->message;
    EXPECT_TRUE(rig.linked(id[2], id[0]) || rig.linked(id[2], id[1]));
    const std::string done = rig.status();
    // The third joined onto one of the two; the other and it contradict, and the chain between
    // them is both joins.
    const std::string other = rig.linked(id[2], id[0]) ? "s2" : "s1";
    const std::string why = " (" + std::string(other == "s1" ? "s1 and s3" : "s2 and s3") +
                            " then stand where the other's scanner saw through)";
    EXPECT_NE(done.find("2 joins rest on"), std::string::npos) << done;
    EXPECT_NE(done.find("s2 onto s1" + why), std::string::npos) << done;
    EXPECT_NE(done.find("Not placed until then: s2, s3."), std::string::npos) << done;
    EXPECT_EQ(done.find("in one bundle"), std::string::npos) << done;
}

// The first pair of a run, taken on its one pose before the whole job's evidence was ready,
// turned half round (a row of alike rooms); the job does not lay that pair. A later join the
// job lays as it was made then contradicts the first pair's scan and is doubted for it. At the
// end the doubt moves to the pair the job does not lay: the scans the job holds together are
// the placed part, and the first scan is named, never the turned one called placed.
TEST(GuidedApp, TheJobsLaidJoinOutweighsAPairTakenBeforeTheEvidence) {
    GuidedRig rig;
    App& a = rig.a();
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    const std::vector<uint64_t> id = gdLandRoomScans(rig, stations);
    const glm::dmat4 turn = gdHalfTurnAbout(stations[1]);
    tolm::GuidedPose turned = goodPose(0.0);
    turned.delta = turn;
    rig.answer(id[0], id[1], {turned});
    tolm::GuidedPose alongS2 = turned;  // the third as the second stands: it meets the first
    alongS2.bundleClashes = 1;
    rig.answer(id[1], id[2], {alongS2});
    // The job lays the second and the third together, as turned, and the first apart.
    rig.layout.pose[id[0]] = glm::dmat4(1.0);
    rig.layout.part[id[0]] = 1;
    for (size_t k : {1u, 2u}) {
        rig.layout.pose[id[k]] = turn;
        rig.layout.part[id[k]] = 0;
    }
    rig.evidenceHeld = true;
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.guided->active && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(rig.settle());
        if (!a.guided->active || !a.guided->poseOnShow) continue;
        if (a.guided->poses.empty()) {
            a.guidedRefuse();
            continue;
        }
        const bool first = a.guided->idB == id[1];
        a.guidedRun->guidedAccept(nullptr);
        if (!first) continue;
        ASSERT_TRUE(rig.settle());
        rig.evidenceHeld = false;
        while (a.guidedRun->guidedEvidenceState == 0 && std::chrono::steady_clock::now() < until) {
            a.guidedPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(a.guidedRun->guidedEvidenceState, 1);
    }
    ASSERT_FALSE(a.guided->active) << a.guided->message;
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(rig.linked(id[2], id[1])) << rig.status();
    ASSERT_EQ(a.guided->doubtedJoins.size(), 1u) << rig.status();
    EXPECT_EQ(a.guided->doubtedJoins[0].text,
              "s2 onto s1 (the whole job lays s3 onto s2, which it contradicts, and does not lay this pair)");
    EXPECT_NE(
        std::find(
            a.guided->log.begin(), a.guided->log.end(),
            "s3 onto s2: the whole job lays it as it was joined; the join it contradicts is doubted instead"),
        a.guided->log.end());
    const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
    EXPECT_EQ(std::find(placed.begin(), placed.end(), id[0]), placed.end()) << rig.status();
    EXPECT_NE(rig.status().find("Not placed until then: s1."), std::string::npos) << rig.status();
}

// A twin joined on its wrong pose (turned half round) by a user quicker than the whole job's
// evidence, who looked at both poses and took the wrong one: the evidence, in at the end, lays the pair otherwise and the join is held apart. The
// end then puts the pair before the user once more, searched again with the job's pose first on
// show. Accepted, the second scan stands where the job lays it and is placed; refused, the join
// is back as it was made, held apart and named, the scan where the join put it.
TEST(GuidedApp, AHeldApartTwinIsOfferedAgainWithTheJobsPoseAtTheEnd) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}};
        const std::vector<uint64_t> id = gdLandRoomScans(rig, stations);
        const glm::dmat4 turn = gdHalfTurnAbout(stations[1]);
        gdTwinTheJobLaysStraight(rig, id, turn);
        rig.evidenceHeld = true;
        a.guided->acceptSure = true;
        app_test::guidedStartAsAUserDoes(a);
        app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
        bool secondLook = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(rig.settle());
            if (!a.guided->active || !a.guided->poseOnShow || a.guided->poses.empty()) continue;
            if (a.guided->phase != 3) {
                gdLookThroughAndAccept(a);
                rig.evidenceHeld = false;
                continue;
            }
            secondLook = true;
            EXPECT_TRUE(app_test::roleStep(a, *a.guidedRun, tolm::guidedJobWord).agrees) << a.guided->message;
            if (accept)
                a.guidedRun->guidedAccept(nullptr);
            else
                a.guidedRefuse();
        }
        ASSERT_FALSE(a.guided->active) << a.guided->message;
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(secondLook);
        EXPECT_TRUE(rig.linked(id[0], id[1]));
        const glm::dmat4& t = a.clouds[size_t(a.cloudSlotById(id[1]))].transform;
        const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
        const bool inPlaced = std::find(placed.begin(), placed.end(), id[1]) != placed.end();
        if (accept) {
            EXPECT_LT(glm::length(glm::dvec3(t[3])), 0.01) << rig.status();
            EXPECT_TRUE(a.guided->doubtedJoins.empty()) << rig.status();
            EXPECT_TRUE(inPlaced) << rig.status();
            EXPECT_EQ(rig.status().find("Not placed"), std::string::npos) << rig.status();
        } else {
            EXPECT_LT(glm::length(glm::dvec3(t[3]) - glm::dvec3(turn[3])), 0.01) << rig.status();
            EXPECT_EQ(a.guided->doubtedJoins.size(), 1u) << rig.status();
            EXPECT_FALSE(inPlaced) << rig.status();
            EXPECT_NE(rig.status().find("Not placed until then: s2."), std::string::npos) << rig.status();
        }
    }
}

// A project saved while the end's second look has a held-apart join's pair on show (its link
// lifted while the pair was searched again) reopens where the user was: the second look, the pair
// on show as it was left, the lifted join kept. Accepted then, the scan stands where the job lays
// it and is placed; refused, the join is back as it was made, the scan where the join put it.
TEST(GuidedApp, ARunSavedDuringTheSecondLookReopensThere) {
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}};
    const glm::dmat4 turn = gdHalfTurnAbout(stations[1]);
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        std::map<std::string, std::string> lines;
        {
            GuidedRig rig;
            App& a = rig.a();
            const std::vector<uint64_t> id = gdLandRoomScans(rig, stations);
            gdTwinTheJobLaysStraight(rig, id, turn);
            rig.evidenceHeld = true;
            a.guided->acceptSure = true;
            app_test::guidedStartAsAUserDoes(a);
            app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (a.guided->active && a.guided->phase != 3 && std::chrono::steady_clock::now() < until) {
                ASSERT_TRUE(rig.settle());
                if (a.guided->active && a.guided->poseOnShow && !a.guided->poses.empty() && a.guided->phase != 3) {
                    gdLookThroughAndAccept(a);
                    rig.evidenceHeld = false;
                }
            }
            ASSERT_TRUE(rig.settle());
            ASSERT_TRUE(a.guided->active && a.guided->phase == 3 && a.guided->poseOnShow) << a.guided->message;
            // The job's pose is on show: the second scan stands where the job lays it.
            ASSERT_LT(glm::length(rig.where(id[1])), 0.01);
            for (const App::CloudSlot& c : a.clouds) lines[c.path] = a.writeCloudLine(c, true);
        }
        GuidedRig rig;
        App& a = rig.a();
        for (const auto& [path, line] : lines) a.cloudList->pendingProjectLines[path] = line;
        const std::vector<uint64_t> id = gdLandRoomScans(rig, stations);
        gdTwinTheJobLaysStraight(rig, id, turn);
        a.guidedRestore();
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided->active) << a.guided->message;
        EXPECT_EQ(a.guided->phase, 3u);
        EXPECT_EQ(a.guided->idA, id[0]);
        EXPECT_EQ(a.guided->idB, id[1]);
        EXPECT_TRUE(a.guided->poseOnShow);
        EXPECT_LT(glm::length(rig.where(id[1])), 0.01);
        // The held-apart join is lifted while its pair is on show, and kept to be put back.
        EXPECT_FALSE(rig.linked(id[0], id[1]));
        ASSERT_EQ(a.guided->checkLinks.size(), 1u);
        ASSERT_EQ(a.guided->checkDoubts.size(), 1u);
        if (accept)
            a.guidedRun->guidedAccept(nullptr);
        else
            a.guidedRefuse();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(rig.settle());
            // The pair is not offered a second time in the run.
            ASSERT_FALSE(a.guided->active && a.guided->phase == 3 && a.guided->poseOnShow) << a.guided->message;
        }
        ASSERT_FALSE(a.guided->active) << a.guided->message;
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(rig.linked(id[0], id[1]));
        const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
        const bool inPlaced = std::find(placed.begin(), placed.end(), id[1]) != placed.end();
        if (accept) {
            EXPECT_LT(glm::length(rig.where(id[1])), 0.01) << rig.status();
            EXPECT_TRUE(a.guided->doubtedJoins.empty()) << rig.status();
            EXPECT_TRUE(inPlaced) << rig.status();
        } else {
            EXPECT_LT(glm::length(rig.where(id[1]) - glm::dvec3(turn[3])), 0.01) << rig.status();
            EXPECT_EQ(a.guided->doubtedJoins.size(), 1u) << rig.status();
            EXPECT_FALSE(inPlaced) << rig.status();
            EXPECT_NE(rig.status().find("Not placed until then: s2."), std::string::npos) << rig.status();
        }
    }
}

// Two scans that matched nothing in the run (a yard's, searched before the whole job's evidence
// was in): the job lays the third in the run's result by a pair it trusts with the second, and the
// fourth by a pair with the third alone. The end offers the third by that pair, the job's pose on
// show; accepted, it is placed, and the fourth is then offered by its pair with the third. Refused,
// both stay NoPair, the fourth never offered (nothing the run placed holds it). A pose the job does
// not hold (the search's answer 0.3 m off the job's) turns Accept off: never joined as placed.
TEST(GuidedApp, ANoPairScanTheJobLaysInTheResultIsOfferedAtTheEnd) {
    enum Offer { kAccepted, kRefused, kNotHeld };
    for (const Offer offer : {kAccepted, kRefused, kNotHeld}) {
        SCOPED_TRACE(offer == kAccepted ? "accepted" : offer == kRefused ? "refused" : "a pose the job does not hold");
        GuidedRig rig;
        App& a = rig.a();
        const std::vector<uint64_t> id =
            gdLandRoomScans(rig, {{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}, {2.5, 3.0, 1.6}});
        std::map<uint64_t, glm::dmat4> truth;
        for (uint64_t k : id) {
            truth[k] = a.clouds[size_t(a.cloudSlotById(k))].transform;
            rig.layout.pose[k] = truth[k];
            rig.layout.part[k] = 0;
        }
        rig.answer(id[0], id[1], {goodPose(0.0, 0.004)});
        // The job's search accepted s2-s3 and s3-s4, each as its layout keeps it.
        const auto evidence = a.guidedRun->guidedEvidenceBody;
        a.guidedRun->guidedEvidenceBody = [&, evidence](tolm::GuidedEvidenceJob& j) {
            evidence(j);
            auto at = [&](uint64_t k) {
                return int32_t(std::find(j.search.ids.begin(), j.search.ids.end(), k) - j.search.ids.begin());
            };
            for (const auto& [x, y] : {std::pair{id[1], id[2]}, std::pair{id[2], id[3]}}) {
                tolm::BlockResult r;
                r.a = at(x);
                r.b = at(y);
                r.ok = true;
                r.pose = j.search.transforms[size_t(r.a)] * glm::inverse(truth[x]) * truth[y] *
                         glm::inverse(j.search.transforms[size_t(r.b)]);
                r.icp.rmse = 0.01;
                r.icp.matchedShare = 0.3;
                j.search.results.push_back(r);
            }
        };
        // The end's search of an offered pair finds the pose it is told; every other as the rig's.
        const auto worker = a.guidedRun->guidedWorker;
        std::vector<uint64_t> offered;
        a.guidedRun->guidedWorker = [&, worker](tolm::GuidedSearchJob* j, int threads) {
            if (j->kind != 8 || j->mode != 0) return worker(j, threads);
            offered.push_back(j->idB);
            tolm::GuidedPose p = goodPose(0.0, 0.004);
            p.delta = truth[j->idB] * glm::inverse(j->startB);
            if (offer == kNotHeld) p.delta = glm::translate(glm::dmat4(1.0), glm::dvec3(0.3, 0.0, 0.0)) * p.delta;
            j->poses = {p};
            j->text.clear();
            j->ok = true;
            j->running.store(false);
            j->done.store(true);
        };
        a.guided->acceptSure = true;
        app_test::guidedStartAsAUserDoes(a);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(rig.settle());
            if (!a.guided->active || a.guided->poses.empty() || !a.guided->poseOnShow) {
                if (a.guided->active) a.guidedRefuse();
                continue;
            }
            const std::string off = app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff);
            if (a.guided->phase == 3) {
                EXPECT_TRUE(tolm::guidedOffersNoPair(*a.guided));
                EXPECT_EQ(off.empty(), offer != kNotHeld) << off;
                if (offer == kNotHeld) {
                    EXPECT_NE(off.find(tolm::kGuidedNoPairNotHeld), std::string::npos) << off;
                }
            }
            if (off.empty() && (a.guided->phase != 3 || offer == kAccepted))
                a.guidedRun->guidedAccept(nullptr);
            else
                a.guidedRefuse();
        }
        ASSERT_FALSE(a.guided->active) << a.guided->message;
        ASSERT_TRUE(rig.settle());
        const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
        auto isPlaced = [&](uint64_t k) { return std::find(placed.begin(), placed.end(), k) != placed.end(); };
        const std::string done = rig.status();
        if (offer == kAccepted) {
            EXPECT_EQ(offered, (std::vector<uint64_t>{id[2], id[3]}));
            for (uint64_t k : {id[2], id[3]}) {
                EXPECT_TRUE(isPlaced(k)) << done;
                EXPECT_FALSE(a.guided->noPair.count(k)) << done;
                EXPECT_LT(glm::length(rig.where(k) - glm::dvec3(truth[k][3])), 0.01) << done;
            }
        } else {
            EXPECT_EQ(offered, (std::vector<uint64_t>{id[2]}));
            for (uint64_t k : {id[2], id[3]}) {
                EXPECT_FALSE(isPlaced(k)) << done;
                EXPECT_TRUE(a.guided->noPair.count(k)) << done;
            }
            EXPECT_FALSE(rig.linked(id[1], id[2])) << done;
        }
        EXPECT_TRUE(isPlaced(id[1])) << done;
    }
}
