// Guided registration in the App without a window, with the pose search replaced by a table
// of answers: the order of the pairs, rounds, the loose ones and the NoPair review, accept,
// refuse and undo, the provisional row, hand-made connections, set beside, and the run saved
// in the project lines and restored from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/gui/view_window_state.h"
#include "app/app_guided_rig.h"
#include "app/app_scan_job.h"
#include "app/app_role_step.h"
#include "common/text.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run_state.h"

using namespace guided_test;

TEST(GuidedApp, StartRefusedWithClearMessages) {
    GuidedRig rig;
    App& a = rig.a();
    a.guidedStart(0, 0);
    EXPECT_FALSE(a.guided->active);
    EXPECT_EQ(rig.status(), "Guided registration: open (and pick) at least two clouds.");
    const uint64_t s1 = rig.land("s1.las", 1.0), s2 = rig.land("s2.las", 2.0);
    a.bundleLinks.push_back({s1, s2});
    a.guidedStart(0, 0);
    EXPECT_FALSE(a.guided->active);
    EXPECT_EQ(rig.status(), "Guided registration: every picked cloud is already in one bundle.");
    EXPECT_TRUE(a.regRun->regPairs.empty());
    // A pair in one bundle starts by the clock, with a third cloud to pair.
    rig.land("s3.las", 3.0, 20.0f);
    a.guidedStart(s1, s2);
    EXPECT_TRUE(a.guided->active);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided->sideA.ids, (std::vector<uint64_t>{s1, s2}));
}

TEST(GuidedApp, RoundsByTheClockAcceptUndoAndFinish) {
    GuidedRig rig;
    App& a = rig.a();
    // Opened 1 3 4 2; times make the survey order s1 s2 s3, and s4, without a time, takes its
    // place in the open order: after s3, the scan opened before it.
    const uint64_t s1 = rig.land("s1.las", 10.0, 0.0f);
    const uint64_t s3 = rig.land("s3.las", 30.0, 20.0f);
    const uint64_t s4 = rig.land("s4.las", std::nan(""), 30.0f);
    const uint64_t s2 = rig.land("s2.las", 20.0, 10.0f);
    rig.answer(s1, s2, {goodPose(0.5), goodPose(0.2, 0.02)});
    rig.answer(s3, s4, {goodPose()});
    // A row of the first pair from an earlier batch: overwritten while the pair is on show.
    App::RegPair old;
    old.idA = s2;
    old.idB = s1;
    old.overlap = 0.123;
    a.regRun->regPairs.push_back(old);
    const glm::dvec3 s2Start = rig.where(s2);

    a.guidedStart(0, 0);
    ASSERT_TRUE(a.guided->active);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided->idA, s1);
    EXPECT_EQ(a.guided->idB, s2);
    EXPECT_TRUE(a.guided->poseOnShow);
    ASSERT_EQ(a.guided->poses.size(), 2u);
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.5, 1e-9);  // pose 0 applied
    ASSERT_NE(rig.row(s1, s2), nullptr);
    EXPECT_EQ(rig.row(s1, s2)->hand, 1);
    EXPECT_EQ(a.regRun->regPairs.size(), 1u);
    EXPECT_NE(a.guided->message.find("s2 onto s1: fit 50%"), std::string::npos) << a.guided->message;
    // Only the pair is shown, A in Jet and B in Hot at half opacity.
    const App::CloudSlot& c4 = a.clouds[size_t(a.cloudSlotById(s4))];
    const bool s4Visible = a.cloudSlotById(s4) == a.activeCloud ? a.viewWindows->viewCloudStyle.visible : c4.style.visible;
    EXPECT_FALSE(s4Visible);
    const App::CloudSlot& c2 = a.clouds[size_t(a.cloudSlotById(s2))];
    const tolm::CloudStyle& st2 = a.cloudSlotById(s2) == a.activeCloud ? a.viewWindows->viewCloudStyle : c2.style;
    EXPECT_EQ(st2.intensityScale, 4);
    EXPECT_FLOAT_EQ(st2.opacity, 0.5f);

    // Next pose wraps; the guided line marks the pair.
    a.guidedNextPose();
    EXPECT_EQ(a.guided->poseIndex, 1);
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.2, 1e-9);
    EXPECT_EQ(a.guided->message.rfind("Pose 2 of 2: ", 0), 0u) << a.guided->message;
    a.guidedNextPose();
    EXPECT_EQ(a.guided->poseIndex, 0);
    EXPECT_EQ(a.guidedRun->guidedLineTail(s2), " guided 0 1 0 0 pairB 0 1");
    EXPECT_EQ(a.guidedRun->guidedLineTail(s3), " guided 0 1 0 0 queue 0 0");

    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.linked(s1, s2));
    ASSERT_EQ(a.guided->log.size(), 1u);
    EXPECT_EQ(a.guided->log[0], "R1 s2 -> s1: fit 50%, structure 40%, RMSE 1.0 cm; 2 poses passed, the runner-up 100% "
                               "worse in RMSE");
    EXPECT_EQ(a.guided->idA, s3);
    EXPECT_EQ(a.guided->idB, s4);
    ASSERT_EQ(a.guided->done.size(), 1u);

    // Undo: the link goes, the pair is back on show, looks and log stay.
    a.guidedUndoAccept();
    EXPECT_FALSE(rig.linked(s1, s2));
    EXPECT_EQ(a.guided->idA, s1);
    EXPECT_EQ(a.guided->idB, s2);
    EXPECT_EQ(a.guided->log.back(), a.guided->log.back().substr(0, a.guided->log.back().size() - 10) + "  (undone)");
    EXPECT_EQ(rig.status(), "The last accept is undone: the pair is back on show, its bundle link removed.");
    EXPECT_FALSE(a.guided->undo);
    ASSERT_NE(rig.row(s1, s2), nullptr);

    // Ending here puts the batch's row back and every look.
    a.guidedFinish(false);
    ASSERT_NE(rig.row(s1, s2), nullptr);
    EXPECT_DOUBLE_EQ(rig.row(s1, s2)->overlap, 0.123);
    EXPECT_EQ(rig.row(s1, s2)->hand, -1);
    EXPECT_EQ(rig.status(), "Guided registration ended after round 1 (0 NoPair).");
    EXPECT_TRUE(a.clouds[size_t(a.cloudSlotById(s4))].style.visible || a.viewWindows->viewCloudStyle.visible);
    for (const auto& s : a.clouds) {
        const tolm::CloudStyle& st = a.cloudSlotById(s.id) == a.activeCloud ? a.viewWindows->viewCloudStyle : s.style;
        EXPECT_TRUE(st.visible);
        EXPECT_FLOAT_EQ(st.opacity, 1.0f);
    }
    EXPECT_EQ(a.guidedRun->guidedLineTail(s1), "");

    // A whole run: two pairs, then the two bundles (seam refinement finds too few points and
    // the pair's own alignment stands), then done.
    rig.answer(s2, s3, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided->round, 2u);
    ASSERT_TRUE(a.guided->sideA.ids.size() == 2 && a.guided->sideB.ids.size() == 2);
    EXPECT_EQ(a.guided->idA, s2);  // the closest in time of the two bundles
    EXPECT_EQ(a.guided->idB, s3);
    EXPECT_NE(a.guided->message.find("The merged refinement found no fit (too few points near the seam)"),
              std::string::npos)
        << a.guided->message;
    EXPECT_TRUE(a.guided->poseOnShow);
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided->active);
    EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status();
    EXPECT_EQ(a.guided->log.size(), 3u);
}

// Scans without times, opened in the order a surveyor walked them (room 1, the door to room 2,
// room 2, the main door): the pair between two bundles is the last scan of one and the first of
// the next, and a chain's newcomer is aligned onto the scan opened just before it, whichever
// cloud came first into its bundle.
TEST(GuidedApp, OpenOrderStandsInForTime) {
    for (const bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "growing one bundle" : "pairing");
        GuidedRig rig;
        App& a = rig.a();
        std::array<uint64_t, 4> id{};
        const char* names[] = {"room_1.las", "door_1-2.las", "room_2.las", "door_main.las"};
        for (size_t i = 0; i < id.size(); ++i) id[i] = rig.land(names[i], std::nan(""), 10.0f * float(i));
        // Each scan sees only the one walked before it.
        for (size_t i = 1; i < id.size(); ++i) rig.answer(id[i - 1], id[i], {goodPose()});
        a.guided->growChain = chain;
        a.guidedStart(0, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (a.guided->active && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(rig.settle());
            if (!a.guided->active) break;
            ASSERT_TRUE(a.guided->poseOnShow) << a.guided->message;
            a.guidedRun->guidedAccept(nullptr);
        }
        ASSERT_TRUE(rig.settle());  // the joint solve that ends the run
        EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status();
        for (size_t i = 1; i < id.size(); ++i) EXPECT_TRUE(rig.linked(id[i - 1], id[i])) << names[i];
        EXPECT_FALSE(rig.linked(id[0], id[2]));
    }
}

TEST(GuidedApp, RefusalsLooseSidesNoPairAndSureAccepts) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f);
    const uint64_t s2 = rig.land("s2.las", 2.0, 10.0f);
    const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
    const uint64_t s4 = rig.land("s4.las", 4.0, 40.0f);
    rig.answer(s1, s2, {goodPose(1.0)});
    rig.answer(s2, s3, {goodPose()});
    const glm::dvec3 s2Start = rig.where(s2);
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 1.0, 1e-9);
    // Refused: the pose comes off; s1 against s3 finds nothing, s2 against s3 matches; s1 waits.
    a.guidedRefuse();
    ASSERT_TRUE(rig.settle());
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.0, 1e-9);
    EXPECT_EQ(a.guided->sideA.ids, (std::vector<uint64_t>{s2}));
    EXPECT_EQ(a.guided->sideB.ids, (std::vector<uint64_t>{s3}));
    EXPECT_EQ(a.guided->idB, s3);
    ASSERT_EQ(a.guided->loose.size(), 1u);
    EXPECT_EQ(a.guided->loose[0].ids, (std::vector<uint64_t>{s1}));
    // Accept: s4 alone goes loose; the loose round tests s1 then s4 against the bundle.
    rig.answer(s2, s1, {goodPose()});
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided->phase, 1u);
    EXPECT_EQ(a.guided->tested.ids, (std::vector<uint64_t>{s1}));
    EXPECT_EQ(a.guided->idB, s1);
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    // s4 matches nothing: NoPair, then the review against the bundle, where it is set beside.
    EXPECT_EQ(a.guided->phase, 2u);
    EXPECT_TRUE(a.guided->noPair.count(s4));
    EXPECT_EQ(a.guided->idB, s4);
    EXPECT_NE(a.guided->message.find("s4 matches nothing on its own"), std::string::npos) << a.guided->message;
    // Refused in the review: it stays NoPair and the run ends.
    a.guidedRefuse();
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided->active);
    EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud but 1 NoPair in one bundle.", 0), 0u) << rig.status();

    // Sure pairs accepted on their own, marked in the log; a pair's cloud closed before Accept
    // adds no link and says nothing went wrong.
    a.bundleLinks.clear();
    a.regRun->regPairs.clear();
    a.guided->acceptSure = true;
    rig.answer(s3, s4, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_GE(a.guided->log.size(), 2u);
    EXPECT_EQ(a.guided->log[0].rfind("(sure) R1 s2 -> s1: ", 0), 0u) << a.guided->log[0];
    EXPECT_EQ(a.guided->log[1].rfind("(sure) R1 s4 -> s3: ", 0), 0u) << a.guided->log[1];
    EXPECT_TRUE(a.guided->active);  // the two bundles wait: the seam refinement left no pose to be sure of
    a.guidedFinish(false);
}

// Where no bundle matches another, every side ends NoPair; the largest part the run joined (the
// fixed cloud's of equal ones) stands as its result all the same, the other scans are reviewed
// against it, and the joint solve places it. Before, the run placed nothing: a house joined
// soundly around the fixed scan was named "placed with nothing else" beside its yard.
TEST(GuidedApp, WhenNoBundleMatchesAnotherTheLargestStandsAndTheRestAreReviewed) {
    for (const int fixed : {0, 2}) {
        SCOPED_TRACE(fixed);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        a.regRun->regFixedCloud = id[size_t(fixed)];
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        for (int step = 0; step < 40 && a.guided->active; ++step) {
            a.guidedRefuse();  // nothing matches between the two bundles
            ASSERT_TRUE(rig.settle());
        }
        ASSERT_FALSE(a.guided->active);
        EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud but 2 NoPair in one bundle.", 0),
                  0u)
            << rig.status();
        const std::vector<uint64_t> kept{id[size_t(fixed)], id[size_t(fixed) + 1]};
        EXPECT_EQ(app_test::guidedPlacedPart(a), kept);
        for (uint64_t other : {id[size_t(2 - fixed)], id[size_t(3 - fixed)]})
            EXPECT_TRUE(a.guided->noPair.count(other));
        const std::string stands = "no other bundle matched it; it stands as the run's result";
        EXPECT_TRUE(std::any_of(a.guided->log.begin(), a.guided->log.end(),
                                [&](const std::string& l) { return l.find(stands) != std::string::npos; }));
        EXPECT_TRUE(app_test::solveCallsPlaced(a, kept[1]));
    }
}

// A NoPair scan joined in the review is NoPair no more, whichever end of the pair it is: a
// locked one stays where it is and the bundle moves onto it.
TEST(GuidedApp, ANoPairScanJoinedInTheReviewLeavesTheNoPairCount) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f);
    const uint64_t s2 = rig.land("s2.las", 2.0, 10.0f);
    const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
    a.clouds[size_t(a.cloudSlotById(s3))].pose.transformLocked = true;
    rig.answer(s1, s2, {goodPose()});
    // s3 matches nothing in the loose round; the review's search against the bundle finds it.
    const tolm::GuidedWorker inner = a.guidedRun->guidedWorker;
    a.guidedRun->guidedWorker = [&, inner](tolm::GuidedSearchJob* j, int n) {
        if (j->kind == 6) rig.answer(s2, s3, {goodPose()});
        inner(j, n);
    };
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(a.guided->phase, 2u);
    EXPECT_EQ(a.guided->idA, s3);  // the locked scan stays
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided->active);
    EXPECT_TRUE(a.guided->noPair.empty());
    EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u)
        << rig.status();
}

// Two bundles whose pair closest in time finds no pose, or whose pose is refused: the other
// pairs of the two are tried, the most wall overlap first, before the run moves on; with none
// sharing walls it goes on as before.
TEST(GuidedApp, TheOtherPairsOfTwoBundlesAreTriedByTheWallsTheyShare) {
    struct Case {
        const char* what;
        bool closestHasPose;  // the pair closest in time finds a pose (the user refuses it)
        bool wallsShared;     // the other pairs share walls
    } cases[] = {
        {"no pose for the closest pair", false, true},
        {"the closest pair's pose refused", true, true},
        {"nothing else shares walls", false, false},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        std::array<uint64_t, 4> s{};
        for (int i = 0; i < 4; ++i) s[size_t(i)] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        rig.answer(s[0], s[1], {goodPose()});
        rig.answer(s[2], s[3], {goodPose()});
        if (c.closestHasPose) rig.answer(s[1], s[2], {goodPose(0.3)});
        rig.answer(s[0], s[3], {goodPose()});
        if (c.wallsShared) {
            rig.wallScores[{s[0], s[3]}] = 0.8;
            rig.wallScores[{s[1], s[3]}] = 0.4;
        }
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle()) << c.what;
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle()) << c.what;
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle()) << c.what;
        // Round 2: the bundles meet through s2 and s3, the scans closest in time.
        ASSERT_EQ(a.guided->round, 2u) << c.what;
        if (c.closestHasPose) {
            EXPECT_EQ(a.guided->idB, s[2]) << c.what;
            a.guidedRefuse();
            ASSERT_TRUE(rig.settle()) << c.what;
        }
        if (!c.wallsShared) {
            EXPECT_NE(a.guided->message.find("no match"), std::string::npos) << c.what << ": " << a.guided->message;
            EXPECT_FALSE(a.guided->poseOnShow) << c.what;
            continue;
        }
        // s4 onto s1 shares the most walls: tried next, found, on show, and named.
        EXPECT_EQ(rig.asked.back(), std::make_pair(s[0], s[3])) << c.what;
        EXPECT_EQ(a.guided->idA, s[0]) << c.what;
        EXPECT_EQ(a.guided->idB, s[3]) << c.what;
        EXPECT_TRUE(a.guided->poseOnShow) << c.what;
        EXPECT_EQ(a.guided->otherPairs, (std::vector<std::pair<uint64_t, uint64_t>>{{s[1], s[3]}})) << c.what;
        const std::string tried = "R2 s4 -> s1: tried (no pose of s3 onto s2 kept; the pair that shares the most walls";
        EXPECT_TRUE(std::any_of(a.guided->log.begin(), a.guided->log.end(),
                                [&](const std::string& l) { return l.rfind(tried, 0) == 0; }))
            << c.what;
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_FALSE(a.guided->active) << c.what;
        EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status() << c.what;
    }
}

// A loose side that matches none of the sides walked next to it is tried against the rest by the
// walls they share, the few that share the most, each by its best pair; then it is NoPair. Before,
// a yard scan that matched nothing was searched against every side of the job, one by one. A side
// walked next to it that found nothing by the scan walked nearest in time is tried once more by its
// scan that shares the most walls with it, where that is another (before: a ring scan was tried
// only against the one walked two before it, not the one beside it).
TEST(GuidedApp, ALooseSideTriesTheSidesWalkedNextToItThenThoseThatShareItsWalls) {
    enum Walls { kShares, kNone, kNearShares };
    for (const Walls walls : {kShares, kNone, kNearShares}) {
        const bool shares = walls == kShares;
        SCOPED_TRACE(int(walls));
        GuidedRig rig;
        App& a = rig.a();
        // Seven pairs by the clock joined, s15 left loose; it matches s2 alone (the earliest side).
        std::vector<uint64_t> s;
        for (int i = 0; i < 15; ++i) s.push_back(rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i)));
        for (size_t i = 0; i + 1 < 14; i += 2) rig.answer(s[i], s[i + 1], {goodPose()});
        rig.answer(s[1], s[14], {goodPose()});
        if (shares) {
            rig.wallScores[{s[1], s[14]}] = 0.9;
            rig.wallScores[{s[0], s[14]}] = 0.8;  // the same side: tried once, by its best pair
            rig.wallScores[{s[5], s[14]}] = 0.3;
        }
        if (walls == kNearShares) rig.wallScores[{s[12], s[14]}] = 0.5;  // s13, not s14, of the side walked last
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        // The seven accepted; with nothing found for s15 the loose round runs through on its own.
        for (int step = 0; step < 7; ++step) {
            a.guidedRun->guidedAccept(nullptr);
            ASSERT_TRUE(rig.settle());
        }
        using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
        const size_t before = size_t(std::find(rig.asked.begin(), rig.asked.end(), std::make_pair(s[13], s[14])) - rig.asked.begin());
        ASSERT_LT(before, rig.asked.size());
        auto askedInPhase1 = [&] { return Pairs(rig.asked.begin() + std::ptrdiff_t(before), rig.asked.end()); };
        // The three walked next to it, by the scans closest in time.
        Pairs want{{s[13], s[14]}, {s[11], s[14]}, {s[9], s[14]}};
        if (walls == kNearShares) want.insert(want.begin() + 1, {s[12], s[14]});
        if (shares) {
            // Then s2's side, by the pair that shares the most walls: found, on show.
            want.emplace_back(s[1], s[14]);
            EXPECT_EQ(askedInPhase1(), want);
            ASSERT_EQ(a.guided->phase, 1u);
            EXPECT_EQ(a.guided->tested.ids, (std::vector<uint64_t>{s[14]}));
            EXPECT_EQ(a.guided->idA, s[1]);
            EXPECT_TRUE(a.guided->poseOnShow);
            // Refused: the next that shares walls, then NoPair.
            a.guidedRefuse();
            ASSERT_TRUE(rig.settle());
            want.emplace_back(s[5], s[14]);
        }
        // NoPair: the review's search against the bundle is the next and last one asked.
        EXPECT_TRUE(a.guided->noPair.count(s[14]));
        Pairs got = askedInPhase1();
        if (got.size() > want.size()) got.resize(want.size());
        EXPECT_EQ(got, want);
        const std::string ranked = std::string("s15: ") + (shares ? "2" : "0") + " of the other 4 sides tried";
        EXPECT_TRUE(std::any_of(a.guided->log.begin(), a.guided->log.end(),
                                [&](const std::string& l) { return l.rfind(ranked, 0) == 0; }));
        const std::string near = "s15: no pose of s15 onto s14 kept; tried by s15 onto s13, the pair of the two that shares the most walls";
        EXPECT_EQ(std::count(a.guided->log.begin(), a.guided->log.end(), near), walls == kNearShares ? 1 : 0);
        a.guidedFinish(false);
    }
}

TEST(GuidedApp, HandMadeConnectionsDuringARun) {
    struct Case {
        const char* what;
        int linkA, linkB;  // indices of the clouds the user links (0..3: s1..s4)
        const char* tail;
        std::vector<int> sideA, sideB;
        std::vector<int> queueFront;
    } cases[] = {
        {"the pair on show", 0, 1, "Accept and next keeps it and moves on; Break the connection in Layers to undo.",
         {0}, {1}, {2}},
        {"side A with the next queue side", 0, 2, "That is this step's pair: Accept and next keeps it; s2 is back at the "
                                                  "front of the queue.",
         {0}, {2}, {1}},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        uint64_t id[4];
        for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle()) << c.what;
        a.bundleLinks.push_back({id[c.linkA], id[c.linkB]});
        a.guidedPump();
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_NE(a.guided->message.find(c.tail), std::string::npos) << c.what << ": " << a.guided->message;
        std::vector<uint64_t> wantA, wantB;
        for (int i : c.sideA) wantA.push_back(id[i]);
        for (int i : c.sideB) wantB.push_back(id[i]);
        EXPECT_EQ(a.guided->sideA.ids, wantA) << c.what;
        EXPECT_EQ(a.guided->sideB.ids, wantB) << c.what;
        ASSERT_FALSE(a.guided->queue.empty()) << c.what;
        EXPECT_EQ(a.guided->queue[0].ids[0], id[c.queueFront[0]]) << c.what;
        EXPECT_TRUE(a.guided->poseOnShow) << c.what;
        EXPECT_NE(a.guided->handA, 0u) << c.what;
        // Accept keeps the user's link (no second one); Undo removes exactly that link.
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_EQ(a.guided->log.back().rfind("(connected by you) R1 ", 0), 0u) << a.guided->log.back();
        EXPECT_NE(a.guided->log.back().find(": by hand"), std::string::npos) << a.guided->log.back();
        EXPECT_EQ(a.bundleLinks.size(), 1u) << c.what;
        a.guidedUndoAccept();
        EXPECT_TRUE(a.bundleLinks.empty()) << c.what;
        a.guidedFinish(false);
    }
    // Two queue sides linked by hand become one queue side.
    GuidedRig rig;
    App& a = rig.a();
    uint64_t id[4];
    for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    a.bundleLinks.push_back({id[2], id[3]});
    a.guidedPump();
    ASSERT_EQ(a.guided->queue.size(), 1u);
    EXPECT_TRUE(tolm::sameIdSet(a.guided->queue[0].ids, {id[2], id[3]}));
    EXPECT_EQ(a.guided->sideA.ids, (std::vector<uint64_t>{id[0]}));
}

TEST(GuidedApp, SetBesideMovesTheSmallerSide) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t small = rig.land("small.las", 1.0, 0.0f, 0.0f, 10);
    const uint64_t big = rig.land("big.las", 2.0, 1.0f, 0.0f, 30);
    a.guidedStart(0, 0);  // no answers: the pair gets no pose and is set side by side
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided->poseOnShow);
    EXPECT_EQ(a.guided->idA, big);
    EXPECT_EQ(a.guided->idB, small);
    EXPECT_NEAR(rig.where(big).x, 0.0, 1e-9);
    // The small square (4 m wide) now stands 5 m beyond the big one's far edge.
    EXPECT_NEAR(rig.where(small).x, -8.0, 1e-5);
    EXPECT_NE(a.guided->message.find("no match (no pose passed the gates)"), std::string::npos) << a.guided->message;
    // Accept means a pose: with none it joins nothing, and says what the user can do.
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(rig.linked(big, small));
    EXPECT_TRUE(a.guided->active);
    EXPECT_TRUE(a.guided->log.empty());
    EXPECT_EQ(rig.status(), "Guided registration: " + tolm::guidedAcceptOffText(false, false, ""));
    // Refuse and next leaves the pair: with nothing else to try, the run ends, each a NoPair.
    a.guidedRefuse();
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(rig.linked(big, small));
}

// A locked scan is not the one set aside, however small.
TEST(GuidedApp, SetBesideLeavesALockedScanWhereItIs) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t small = rig.land("small.las", 1.0, 0.0f, 0.0f, 10);
    const uint64_t big = rig.land("big.las", 2.0, 1.0f, 0.0f, 30);
    a.clouds[size_t(a.cloudSlotById(small))].pose.transformLocked = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided->poseOnShow);
    EXPECT_EQ(a.guided->idA, small);
    EXPECT_EQ(a.guided->idB, big);
    EXPECT_NEAR(rig.where(small).x, 0.0, 1e-9);
    EXPECT_GT(std::fabs(rig.where(big).x), 5.0);
    a.guidedFinish(false);
}

TEST(GuidedApp, RestoreFromProjectLines) {
    struct Case {
        const char* what;
        std::vector<std::string> parts;  // per cloud s1..s4; empty: no line
        bool active;
        uint64_t idA, idB;  // 1-based cloud numbers, 0 any
        const char* message;
        uint32_t phase;
    } cases[] = {
        {"pair on show",
         {"0 2 0 0 pairA 0 1", "0 2 0 0 pairB 0 1", "0 2 0 0 queue 0 0", "0 2 0 0 done 0 0"},
         true, 1, 2,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 0},
        {"between pairs",
         {"0 1 0 0 queue 0 0", "0 1 0 0 queue 1 0", "0 1 0 0 queue 2 0", "0 1 0 0 queue 999 0"},
         true, 1, 2, "s1 and s2: no match", 0},
        {"phase 1", {"1 1 0 0 done 0 0", "1 1 0 0 pairB 0 1", "1 1 0 0 pairA 0 1", ""}, true, 3, 2,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 1},
        {"phase 2", {"2 3 0 0 pairA 0 1", "2 3 0 0 pairA 0 0", "2 3 0 0 nopair 0 0", "2 3 0 0 pairB 0 1"}, true, 1, 4,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 2},
        {"side B without its pair flag", {"0 1 0 0 pairA 0 1", "0 1 0 0 pairB 0 0", "", ""}, true, 1, 2,
         "Guided registration restored from the project: the pair is where it was left.", 0},
        {"one cloud", {"0 1 0 0 pairA 0 1", "", "", ""}, false, 0, 0, "", 0},
        {"odd values skipped", {"0 1 0 0 queue 0 0", "7 1 0 0 queue 1 0", "", ""}, false, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        uint64_t id[4];
        for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        for (int i = 0; i < 4; ++i)
            if (!c.parts[size_t(i)].empty()) a.guidedRun->guidedLines[a.clouds[size_t(i)].path] = c.parts[size_t(i)];
        a.guidedRestore();
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_TRUE(a.guidedRun->guidedLines.empty()) << c.what;
        EXPECT_EQ(a.guided->active, c.active) << c.what;
        if (!c.active) continue;
        EXPECT_EQ(a.guided->phase, c.phase) << c.what;
        EXPECT_EQ(a.guided->idA, id[c.idA - 1]) << c.what;
        EXPECT_EQ(a.guided->idB, id[c.idB - 1]) << c.what;
        EXPECT_NE(a.guided->message.find(c.message), std::string::npos) << c.what << ": " << a.guided->message;
    }
    // A saved cloud that never opened: once the clouds have landed its line goes with a note,
    // and the rest comes back.
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0), s2 = rig.land("s2.las", 2.0, 10.0f);
    a.guidedRun->guidedLines[a.clouds[0].path] = "0 1 0 0 pairA 0 1";
    a.guidedRun->guidedLines[a.clouds[1].path] = "0 1 0 0 pairB 0 1";
    a.guidedRun->guidedLines[rig.path("gone.las")] = "0 1 0 0 queue 0 0";
    // A load that has ended but not landed yet is still coming: its line waits for it.
    a.loader.done.store(true);
    {
        std::lock_guard<std::mutex> lock(a.loader.mutex);
        a.loader.result = std::make_shared<tolm::LoadedOctree>();
    }
    a.guidedRestore();
    EXPECT_FALSE(a.guided->active);
    EXPECT_EQ(a.guidedRun->guidedLines.size(), 3u);
    {
        std::lock_guard<std::mutex> lock(a.loader.mutex);
        a.loader.result.reset();
    }
    a.loader.done.store(false);
    a.guidedRestore();
    EXPECT_TRUE(a.guidedRun->guidedLines.empty());
    EXPECT_TRUE(a.guided->active);
    EXPECT_EQ(a.guided->idA, s1);
    EXPECT_EQ(a.guided->idB, s2);
    // The project lines written now carry the run and its joins on doubted poses, and read back
    // into the maps; restored, a join doubted when the run was saved is doubted still (before,
    // reopening forgot the doubt, and the scans behind the join were called placed).
    const glm::dmat4 twin = glm::translate(glm::dmat4(1.0), glm::dvec3(4.0, 0.5, 0.0));
    a.guided->doubtedJoins.push_back({s1, s2, "s2 onto s1 (twin ambiguity)", true, {twin}, false});
    const std::string line = a.writeCloudLine(a.clouds[1], true);
    EXPECT_NE(line.find(" guided 0 1 0 0 pairB 0 1"), std::string::npos) << line;
    EXPECT_NE(line.find(" gdoubt " + tolm::hexWord(a.clouds[0].path) + " 1 0 " +
                        tolm::hexWord("s2 onto s1 (twin ambiguity)")),
              std::string::npos)
        << line;
    EXPECT_EQ(a.writeCloudLine(a.clouds[0], true).find(" gdoubt "), std::string::npos);
    const std::string first = a.writeCloudLine(a.clouds[0], true);
    App::CloudSlot probe;
    probe.path = a.clouds[1].path;
    a.guidedRun->guidedLines.clear();
    ASSERT_TRUE(a.parseCloudLine(line, probe, nullptr));
    EXPECT_EQ(a.guidedRun->guidedLines[probe.path], "0 1 0 0 pairB 0 1");
    ASSERT_EQ(a.guidedRun->guidedDoubtLines[probe.path].size(), 1u);
    a.guidedFinish(false);
    App::CloudSlot probe1;
    probe1.path = a.clouds[0].path;
    ASSERT_TRUE(a.parseCloudLine(first, probe1, nullptr));
    a.guidedRestore();
    ASSERT_TRUE(a.guided->active);
    EXPECT_TRUE(a.guidedRun->guidedDoubtLines.empty());
    ASSERT_EQ(a.guided->doubtedJoins.size(), 1u);
    const tolm::GuidedDoubtedJoin& d = a.guided->doubtedJoins[0];
    EXPECT_EQ(d.idA, s1);
    EXPECT_EQ(d.idB, s2);
    EXPECT_EQ(d.text, "s2 onto s1 (twin ambiguity)");
    EXPECT_TRUE(d.alike);
    EXPECT_FALSE(d.looseFit);
    // The twin's other pose comes back too, for the run's end to settle the twin by the joined
    // layout as it would have unsaved.
    ASSERT_EQ(d.otherRelatives.size(), 1u);
    EXPECT_EQ(d.otherRelatives[0], twin);
}

TEST(GuidedApp, AcceptWithAClosedCloudLinksNothing) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    rig.land("s3.las", 3.0, 20.0f);
    rig.answer(s1, s2, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(a.guided->idB, s2);
    a.unloadCloud(a.cloudSlotById(s2));
    a.guidedRun->guidedAccept(nullptr);
    EXPECT_EQ(rig.status(), "Guided registration: the Hot cloud of the pair is no longer open -- no connection was made.");
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.bundleLinks.empty());
    EXPECT_EQ(a.guided->log.back().rfind("R1 ? -> s1: ", 0), 0u) << a.guided->log.back();
    a.guidedFinish(false);
}

// The user accepts before the search made ahead for the next pair has ended: the next pair waits
// for that search and shows its poses, and the same search is not started a second time beside
// it (before, it was, and the machine did the work twice); a decision made during the wait is
// not taken.
TEST(GuidedApp, AQuickAcceptWaitsForTheSearchMadeAhead) {
    GuidedRig rig;
    App& a = rig.a();
    std::array<uint64_t, 4> id{};
    for (int i = 0; i < 4; ++i)
        id[size_t(i)] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
    rig.answer(id[0], id[1], {goodPose(0.0, 0.03)});
    rig.answer(id[2], id[3], {goodPose(0.0, 0.03)});
    rig.aheadHeld = true;
    a.guidedStart(0, 0);
    auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            a.guidedPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return a.guided->poseOnShow && a.guidedRun->guidedAheadJob.running.load(); }));
    ASSERT_EQ(a.guided->idB, id[1]);
    a.guidedRun->guidedAccept(nullptr);
    a.guidedPump();
    EXPECT_TRUE(app_test::roleStep(a, *a.guidedRun, tolm::guidedAligning));
    EXPECT_FALSE(a.guidedRun->guidedPairJob.running.load());
    auto asked = [&](uint64_t x, uint64_t y) {
        std::lock_guard<std::mutex> lock(rig.answersLock);
        return std::count(rig.asked.begin(), rig.asked.end(), std::make_pair(x, y));
    };
    EXPECT_EQ(asked(id[2], id[3]), 0);
    // Decisions that reach the run while it waits (the card disables them) are not taken: a refuse
    // here started a test on the pair job that the search ahead then overwrote, and the run waited
    // for the test's answer for ever.
    a.guidedRefuse();
    a.guidedRun->guidedAccept(nullptr);
    a.guidedPump();
    EXPECT_FALSE(a.guidedRun->guidedPairJob.running.load());
    EXPECT_LT(a.guided->pendingKind, 0);
    rig.aheadHeld = false;
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(app_test::roleStep(a, *a.guidedRun, tolm::guidedAligning));
    EXPECT_LT(a.guided->pendingKind, 0);
    EXPECT_EQ(a.guided->idA, id[2]);
    EXPECT_EQ(a.guided->idB, id[3]);
    EXPECT_TRUE(a.guided->poseOnShow);
    EXPECT_EQ(asked(id[2], id[3]), 1);
    EXPECT_EQ(a.bundleLinks.size(), 1u);
    a.guidedFinish(false);
}

// The pair is shown alone: a cloud outside it is not drawn, the selected one (which the view
// draws by its own setting) neither, and every cloud is back as it was after the run.
TEST(GuidedApp, ThePairIsShownAloneAndTheOthersComeBackAfter) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f), s4 = rig.land("s4.las", 4.0, 30.0f);
    rig.answer(s1, s2, {goodPose()});
    a.setActiveCloud(a.cloudSlotById(s3));
    a.syncCloudDrawList();
    ASSERT_TRUE(a.view.currentCloudShown());
    auto drawn = [&] {
        std::vector<uint64_t> ids;
        if (a.view.currentCloudShown()) ids.push_back(a.clouds[size_t(a.activeCloud)].id);
        for (const auto& d : a.view.otherClouds)
            for (const App::CloudSlot& c : a.clouds)
                if (d.visible && c.cloud.get() == d.cloud) ids.push_back(c.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(drawn(), (std::vector<uint64_t>{s1, s2}));
    a.guidedFinish(false);
    EXPECT_EQ(drawn(), (std::vector<uint64_t>{s1, s2, s3, s4}));
}

TEST(GuidedApp, HorizontalPointsHiddenDuringTheRunAndShownAfter) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    // s1 has normals: every second point faces up (a floor), the others sideways.
    tolm::LoadedOctree& c1 = *a.clouds[size_t(a.cloudSlotById(s1))].cloud;
    c1.normals.resize(c1.points.size());
    for (size_t i = 0; i < c1.normals.size(); ++i)
        c1.normals[i] = i % 2 ? tolm::PackedNormal{127, 0, 0, 1} : tolm::PackedNormal{0, 0, 127, 1};
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(c1.horizontalFilter);
    EXPECT_EQ(c1.horizontalHidden.size(), c1.points.size() / 2);
    EXPECT_FALSE(a.clouds[size_t(a.cloudSlotById(s2))].cloud->horizontalFilter);  // no normals: its own
    EXPECT_EQ(a.guidedHideHorizontal(),
              "Guided registration: horizontal points hidden (" + tolm::pointCountText(c1.horizontalHidden.size()) +
                  "); 1 cloud carry no normals and keep theirs");
    a.guidedRun->guidedHideFlat = false;
    EXPECT_EQ(a.guidedHideHorizontal(), "Guided registration: horizontal points shown in every cloud");
    EXPECT_TRUE(c1.horizontalHidden.empty());
    a.guidedRun->guidedHideFlat = true;
    a.guidedHideHorizontal();
    a.guidedFinish(false);
    EXPECT_FALSE(c1.horizontalFilter);
    EXPECT_TRUE(c1.horizontalHidden.empty());
    for (const auto& p : c1.points) EXPECT_FALSE(std::isnan(p.x));
}

// The joint solve registers every join from where its scans stand: one whose overlap Find pairs
// leaves out gets its own row, so the solve does not rest on the join's pose alone. Before, such
// a join was the pair's only edge, a few hundredths of a degree off.
TEST(GuidedApp, TheJointSolveRegistersEachJoinFindPairsLeavesOut) {
    GuidedRig rig;
    App& a = rig.a();
    uint64_t id[4];
    for (int i = 0; i < 4; ++i)
        id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
    a.regRun->regPairs.clear();
    tolm::RegPair listed;
    listed.idA = id[1];
    listed.idB = id[0];  // Find pairs' row, the other way round
    a.regRun->regPairs.push_back(listed);
    a.bundleLinks = {{id[0], id[1]}, {id[1], id[2]}, {id[2], id[3]}};
    app_test::roleStep(a, *a.guidedRun, tolm::guidedQueueJoinedPairs,
                       std::unordered_set<uint64_t>{id[0], id[1], id[2]});
    ASSERT_EQ(a.regRun->regPairs.size(), 2u);
    const tolm::RegPair& added = a.regRun->regPairs[1];
    EXPECT_EQ(added.idA, id[1]);
    EXPECT_EQ(added.idB, id[2]);
    EXPECT_EQ(added.state, tolm::kPairQueued);
    auto at = [&](uint64_t x) { return a.clouds[size_t(a.cloudSlotById(x))].transform; };
    EXPECT_NEAR(
        glm::length(glm::dvec3((glm::inverse(at(id[1])) * at(id[2]))[3] - added.relativeAtFinding[3])), 0.0,
        1e-9);
}
