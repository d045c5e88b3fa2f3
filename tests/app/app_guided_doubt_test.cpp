// Guided registration in the App without a window, with the pose search replaced by a table
// of answers (and, for two simulated jobs, the real search): the doubts about a pose and what
// they leave placed, a twin the user looked at, locked scans, the seam refinement that slides
// off its pair, and a simulated job with every proposal accepted.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_guided_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "platform/atomic_file.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/reg_passes.h"
#include "registration/room_scan.h"
#include "registration/scan_job_files.h"
#include "synth/scan_job.h"

using namespace guided_test;

// The label the view draws on the pair under review.
static tolm::GuidedPairLabel pairLabel(App& a) { return app_test::roleStep(a, *a.guidedRun, tolm::guidedLabel); }

TEST(GuidedApp, APoseTheSearchDoubtsIsNeverSure) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    rig.answer(s1, s2, {goodPose()});
    rig.tag = "twin ambiguity";
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.guided->active);  // waits for the user
    EXPECT_TRUE(a.guided->log.empty());
    EXPECT_NE(a.guided->message.find("; the search doubts it: twin ambiguity"), std::string::npos) << a.guided->message;
    a.guidedFinish(false);
}

// A pose whose own figures are poor (a room laid on its alike neighbour put 7.2 / 2.6 % of its
// points into seen empty space, within the tight gates; an RMSE past the sure line) carries
// that doubt, reads no confidence and is not accepted on its own; one that matches few points
// reads a low confidence and waits; a clean pose reads its confidence, and only one that put
// nothing in free space reads 100 %.
TEST(GuidedApp, APoseWithPoorFiguresIsDoubtedAndReadsNoFullConfidence) {
    auto withFreeSpace = [](double a, double b, double fit = 0.5, double rmse = 0.005) {
        tolm::GuidedPose p = goodPose(0.0, rmse);
        p.fit = fit;
        p.freeSpaceA = a;
        p.freeSpaceB = b;
        return p;
    };
    struct Case {
        const char* what;
        tolm::GuidedPose pose;
        std::string label;  // the label's start
        bool sure;
    } cases[] = {
        {"a room on its alike neighbour", withFreeSpace(0.072, 0.026),
         "doubted: 7.2 / 2.6 % of it stands in seen empty space", false},
        {"a loose fit", withFreeSpace(0.0, 0.0, 0.5, 0.03), "doubted: its RMSE is 3.0 cm", false},
        {"few points matched", withFreeSpace(0.0, 0.0, 0.12), "conf 6", false},
        {"a little in free space", withFreeSpace(0.01, 0.004), "conf 8", true},
        {"nothing in free space", withFreeSpace(0.0, 0.0), "conf 100%", true},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        rig.land("s3.las", 3.0, 20.0f);
        rig.answer(s1, s2, {c.pose});
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        const bool accepted = !a.guided->log.empty();
        EXPECT_EQ(accepted, c.sure) << c.what;
        if (!accepted) {
            EXPECT_EQ(pairLabel(a).text.rfind(c.label, 0), 0u) << c.what << ": " << pairLabel(a).text;
            EXPECT_EQ(pairLabel(a).confident, c.label.rfind("conf", 0) == 0) << c.what;
        } else {
            const tolm::GuidedPairLabel l = tolm::guidedPairLabel({c.pose}, 0, "");
            EXPECT_EQ(l.text.rfind(c.label, 0), 0u) << c.what << ": " << l.text;
        }
        a.guidedFinish(false);
    }
}

// In a job with alike places a pose checked against one scan only is never sure: once a pair of
// the run has fit two ways (or the global search found scans alike), the next pair's single
// clean pose shows no confidence and is not accepted on its own, until two scans already joined
// agree with it (one may sit in the alike place as well). A job where nothing fit two ways keeps its sure pairs.
TEST(GuidedApp, APoseIsNeverSureWhileAnAlikePlaceWasNotCheckedAgainstIt) {
    struct Case {
        const char* what;
        bool firstIsTwin;   // s2 fits s1 two ways
        bool globalAlike;   // the last global search found s3 alike
        bool checked;       // scans already joined agree with s4's pose
        int agrees;         // how many
        bool sure;
    };
    const Case cases[] = {
        {"no alike place", false, false, false, 0, true},
        {"an earlier pair fit two ways", true, false, false, 0, false},
        {"the global search found alike scans", false, true, false, 0, false},
        {"checked against one joined scan", true, false, true, 1, false},
        {"checked against two joined scans", true, false, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        std::array<uint64_t, 4> id{};
        for (int i = 0; i < 4; ++i) id[size_t(i)] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        rig.answer(id[0], id[1], c.firstIsTwin ? std::vector<tolm::GuidedPose>{goodPose(0.0), goodPose(0.3, 0.0105)}
                                               : std::vector<tolm::GuidedPose>{goodPose(0.0)});
        tolm::GuidedPose clean = goodPose(0.0, 0.008);
        if (c.checked) clean.bundleAgrees = c.agrees, clean.bundleClashes = 0;
        rig.answer(id[2], id[3], {clean});
        if (c.globalAlike) a.regRun->regAlikeKept.insert(id[2]);
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        if (a.guided->idA == id[0]) {
            // The first pair waits for the user whenever it is not sure; a twin's every pose is
            // looked at before Accept takes it.
            for (size_t k = 0; c.firstIsTwin && k < a.guided->poses.size(); ++k) a.guidedNextPose();
            a.guidedRun->guidedAccept(nullptr);
            ASSERT_TRUE(rig.settle());
        }
        ASSERT_TRUE(a.guided->active);
        const bool onShow = a.guided->idA == id[2] && a.guided->idB == id[3];
        const bool accepted = rig.linked(id[2], id[3]);
        EXPECT_EQ(accepted, c.sure) << a.guided->message;
        if (onShow && !accepted) {
            const tolm::GuidedPairLabel label = pairLabel(a);
            EXPECT_FALSE(label.confident);
            EXPECT_EQ(label.text.rfind("not sure: the job has alike places (", 0), 0u) << label.text;
            EXPECT_NE(a.guided->message.find("; not sure: the job has alike places"), std::string::npos)
                << a.guided->message;
            EXPECT_TRUE(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt).empty());
        }
        a.guidedFinish(false);
    }
}

// A pair of alike rooms whose own best pose is a twin (3 m off, a tighter RMSE): once the whole
// job's layout is ready it puts the pose it supports first, settles the twin (no doubt) but
// calls the pose not sure, for the pair's best is not the job's; the twin, shown, is doubted.
// While that evidence is not ready the pair's own order stands, nothing is accepted on its
// own, and the doubt says the evidence is not ready; once it comes the pose on show stays. A join
// made meanwhile waits for the user to look through the twin's poses, and is then theirs.
TEST(GuidedApp, TheWholeJobOrdersAPairsPosesAndDoubtsTheTwin) {
    const std::string twinDoubt = "the whole job lays it elsewhere (3.00 m, 0.0 deg off)";
    for (const int stage : {0, 1, 2}) {  // ready; not ready; accepted before it was ready
        const bool ready = stage == 0;
        SCOPED_TRACE(stage);
        GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
        rig.answer(s1, s2, {goodPose(3.0, 0.009), goodPose(0.0, 0.010), goodPose(-3.0, 0.0105)});
        for (uint64_t id : {s1, s2, s3}) {
            rig.layout.pose[id] = a.clouds[size_t(a.cloudSlotById(id))].transform;
            rig.layout.part[id] = 0;
        }
        const double startX = rig.where(s2).x;
        rig.evidenceHeld = !ready;
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        if (!ready) app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided->active);
        EXPECT_TRUE(a.guided->log.empty());  // waits for the user
        ASSERT_EQ(a.guided->poses.size(), 3u);
        if (ready) {
            EXPECT_NEAR(a.guided->poses[0].delta[3][0], 0.0, 1e-9);
            EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt), "");
            EXPECT_FALSE(pairLabel(a).confident);
            EXPECT_EQ(pairLabel(a).text.rfind("not sure: the pair alone fits best where the whole job does not lay it", 0),
                      0u);
            a.guidedNextPose();
            EXPECT_NEAR(rig.where(s2).x - startX, 3.0, 1e-6);
            EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt), twinDoubt);
            EXPECT_EQ(pairLabel(a).text.rfind("doubted: " + twinDoubt, 0), 0u);
        } else {
            EXPECT_NEAR(a.guided->poses[0].delta[3][0], 3.0, 1e-9);
            EXPECT_EQ(pairLabel(a).text.rfind("doubted: a second pose fits as well; the job's evidence is not ready yet", 0),
                      0u);
            EXPECT_NE(a.guided->message.find("not sure: the job's evidence is not ready yet"), std::string::npos)
                << a.guided->message;
            if (stage == 2) {
                // Accept is off on the twin until every pose was on show; then it joins the one
                // on show, the pose the job lays, as the user's.
                a.guidedNextPose();
                a.guidedRun->guidedAccept(nullptr);
                EXPECT_TRUE(a.guided->active);
                EXPECT_TRUE(a.guided->log.empty());
                a.guidedNextPose();
                a.guidedNextPose();
                a.guidedNextPose();
                ASSERT_EQ(a.guided->poseIndex, 1);
                a.guidedRun->guidedAccept(nullptr);
                ASSERT_TRUE(rig.settle());
                ASSERT_TRUE(a.guided->doubtedJoins.empty());
            }
            rig.evidenceHeld = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (a.guidedRun->guidedEvidenceState == 0 && std::chrono::steady_clock::now() < until) {
                a.guidedPump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (stage == 2) {
                EXPECT_TRUE(a.guided->doubtedJoins.empty());
                EXPECT_NE(a.guided->log.back().find("; you had every pose on show before this one"), std::string::npos)
                    << a.guided->log.back();
            } else {
                EXPECT_EQ(a.guided->poseIndex, 1);  // the twin stays on show, second now
                EXPECT_NEAR(rig.where(s2).x - startX, 3.0, 1e-6);
                EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt), twinDoubt);
            }
        }
        a.guidedFinish(false);
    }
}

// A join accepted while the whole job's evidence was not ready, which the job's trusted layout
// then lays elsewhere, is doubted when the evidence comes, as it would have been had it been
// there: its scan is never called placed on the pair's word alone. The join the layout agrees
// with stays sure.
TEST(GuidedApp, AJoinTheLaterEvidenceLaysElsewhereIsDoubted) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
    rig.answer(s1, s2, {goodPose(3.0, 0.009)});  // the only pose the pair finds: 3 m off the job's
    rig.answer(s2, s3, {goodPose(0.0, 0.009)});
    for (uint64_t id : {s1, s2, s3}) {
        rig.layout.pose[id] = a.clouds[size_t(a.cloudSlotById(id))].transform;
        rig.layout.part[id] = 0;
    }
    rig.evidenceHeld = true;
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(a.guided->active);
    ASSERT_EQ(a.guided->idB, s2);
    a.guidedRun->guidedAccept(nullptr);  // not sure, but taken
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.guided->doubtedJoins.empty());
    rig.evidenceHeld = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (a.guidedRun->guidedEvidenceState == 0 && std::chrono::steady_clock::now() < until) {
        a.guidedPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(a.guided->doubtedJoins.size(), 1u);
    EXPECT_EQ(a.guided->doubtedJoins[0].text, "s2 onto s1 (the whole job lays it elsewhere (3.00 m, 0.0 deg off))");
    EXPECT_EQ(a.guided->log.back(),
              "s2 -> s1: joined before the whole job's evidence was ready; the whole job lays it elsewhere (3.00 m, 0.0 deg off)");
    a.guidedFinish(true);
    ASSERT_TRUE(rig.settle());
    const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
    EXPECT_EQ(std::find(placed.begin(), placed.end(), s2), placed.end()) << rig.status();
}

// Where every pose is refuted -- the whole job's trusted layout lays the pair elsewhere, or the
// pose puts surfaces where a scanner saw through and the job does not vouch for it -- the run
// proposes Refuse; one pose the job lays, a layout it does not trust, or evidence not ready
// with nothing seen through leaves Accept the proposal.
TEST(GuidedApp, WhereEveryPoseIsRefutedTheRunProposesRefusal) {
    struct Case {
        const char* what;
        std::vector<tolm::GuidedPose> poses;
        bool ready, trusted, refuse;
    } cases[] = {
        {"the job lays it 3 m off", {goodPose(3.0, 0.009)}, true, true, true},
        {"the same before the evidence", {goodPose(3.0, 0.009)}, false, true, false},
        {"the same, the layout not trusted", {goodPose(3.0, 0.009)}, true, false, false},
        {"one pose the job lays", {goodPose(3.0, 0.009), goodPose(0.0, 0.012)}, true, true, false},
        {"seen through, before the evidence", {clashing(goodPose())}, false, true, true},
        {"seen through, the job lays it", {clashing(goodPose())}, true, true, false},
        {"seen through, the layout not trusted",
         {clashing(goodPose(0.0)), clashing(goodPose(3.0))},
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
        rig.answer(s1, s2, c.poses);
        for (uint64_t id : {s1, s2, s3}) {
            rig.layout.pose[id] = a.clouds[size_t(a.cloudSlotById(id))].transform;
            rig.layout.part[id] = 0;
        }
        if (!c.trusted) rig.layout.untrusted.insert(s2);
        rig.evidenceHeld = !c.ready;
        a.guidedStart(0, 0);
        if (!c.ready) app_test::roleStep(a, *a.guidedRun, tolm::guidedJudgeWithoutEvidence);  // a user quicker than the evidence
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided->active);
        ASSERT_EQ(a.guided->idB, s2);
        if (c.ready) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (a.guidedRun->guidedEvidenceState == 0 && std::chrono::steady_clock::now() < until) {
                a.guidedPump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(a.guidedRun->guidedEvidenceState, 1);
        }
        EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal), c.refuse);
        rig.evidenceHeld = false;
        a.guidedFinish(false);
    }
}

// A pose the search doubts -- by its own tag, or by a runner-up as good by RMSE -- keeps the
// doubt through the seam refinement that follows it between bundles: never accepted on its own,
// never shown with a confidence, its row not confident; a twin takes Accept once the user looked
// through its poses, and where Accept takes a doubted pose the run's closing line says the join
// it made is no placement.
TEST(GuidedApp, ADoubtOutlivesTheSeamRefinement) {
    auto inEmptySpace = [](tolm::GuidedPose p) {
        p.freeSpaceA = 0.036;
        p.freeSpaceB = 0.078;
        return p;
    };
    // A doorway's share of a yard.
    auto littleInCommon = [](tolm::GuidedPose p) {
        p.fit = 0.07;
        p.structure = 0.09;
        return p;
    };
    struct Case {
        const char* what;
        std::string tag;
        std::vector<tolm::GuidedPose> poses;
        std::string doubt;
        std::string notPlaced;  // a twin doubt says s2 and s3 are alike: s2 is no surer than s3
        bool little = false;    // of little in common between the two bundles: Accept is off for it
    } cases[] = {
        {"the search's tag", "twin ambiguity", {goodPose()}, "twin ambiguity", "s2, s3, s4"},
        {"a twin by RMSE", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, "a second pose fits as well", "s2, s3, s4"},
        {"a clash with what a scanner saw", "", {clashing(goodPose())}, "it puts surfaces where a scanner saw through",
         "s3, s4"},
        {"seen empty space beyond the tight gates", "", {inEmptySpace(goodPose())},
         "more of it stands in seen empty space than the tight gates allow", "s3, s4"},
        {"seen empty space beyond the tight gates, little in common", "", {littleInCommon(inEmptySpace(goodPose()))},
         "more of it stands in seen empty space than the tight gates allow", "s3, s4", true},
        {"a loose fit of little in common", "", {littleInCommon(goodPose(0.0, 0.03))}, "its RMSE is 3.0 cm", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], c.poses);
        rig.doubts[{id[1], id[2]}] = c.tag;
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        // The two sure pairs joined on their own; the doubted pair between the bundles waits.
        ASSERT_TRUE(a.guided->active);
        EXPECT_EQ(a.guided->log.size(), 2u);
        EXPECT_EQ(a.guided->idA, id[1]);
        EXPECT_EQ(a.guided->idB, id[2]);
        EXPECT_TRUE(a.guided->poseOnShow);
        EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt), c.doubt);
        // The clash the refined pose carries from the pair makes Refuse the proposal.
        EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal), c.doubt == tolm::kGuidedClashDoubt);
        // Said while the user judges, not only at the end (a twin by the runner-up the pair's
        // search found, which follows the refined pose to be checked).
        EXPECT_TRUE(a.guided->message.find("the search doubts it: " + c.doubt) != std::string::npos ||
                    a.guided->message.find("(a TWIN: check the next pose)") != std::string::npos)
            << a.guided->message;
        const tolm::GuidedPairLabel label = tolm::guidedPairLabel(a.guided->poses, a.guided->poseIndex, app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt));
        EXPECT_FALSE(label.confident);
        EXPECT_EQ(label.text, "doubted: " + c.doubt + "  (not accepted yet)");
        ASSERT_NE(rig.row(id[1], id[2]), nullptr);
        EXPECT_FALSE(rig.row(id[1], id[2])->result.confident);
        // A doubt about the pose itself, a twin the user has not looked through, or any doubt of
        // little in common between the two bundles (a part each), turns Accept off, the card saying how to check it and what clears it;
        // Accept as checked is the user's word that clears it. Seen empty space of much in common
        // Accept takes with it.
        const bool ofItself = c.doubt == tolm::kGuidedClashDoubt || tolm::guidedDoubtIsTwin(c.doubt) || c.little;
        EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty(), !ofItself) << app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff);
        if (ofItself) {
            EXPECT_NE(app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).find("To check it: "), std::string::npos) << app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff);
            EXPECT_NE(app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).find("What clears it: "), std::string::npos) << app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff);
            a.guidedRun->guidedAccept(nullptr);
            EXPECT_TRUE(a.guided->active);
            EXPECT_FALSE(rig.linked(id[1], id[2]));
            EXPECT_EQ(rig.status().rfind("Guided registration: Accept is off: the run doubts this pose (" + c.doubt, 0),
                      0u)
                << rig.status();
            // A twin is checked by looking: once every pose was on show, Accept joins the one on show.
            const bool looked = tolm::guidedDoubtIsTwin(c.doubt) && a.guided->poses.size() > 1;
            if (looked) {
                for (size_t k = 1; k < a.guided->poses.size(); ++k) a.guidedNextPose();
                EXPECT_EQ(app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff), "");
            }
            a.guidedRun->guidedAccept(looked ? nullptr : tolm::kGuidedCheckedByYou);
            ASSERT_TRUE(rig.settle());
            EXPECT_FALSE(a.guided->active);
            EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status();
            EXPECT_NE(a.guided->log[2].find(looked ? "you had every pose on show" : "(checked by you) "), std::string::npos)
                << a.guided->log[2];
            continue;
        }
        // The user accepts it: the run ends, and says the join is not a placement.
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided->active);
        const std::string done = "Guided registration done: every cloud joined, but 1 join rests on a "
                                 "pose the search doubted -- not placed until you check it: s3 onto s2 (" +
                                 c.doubt + "). Not placed until then: " + c.notPlaced + ". " +
                                 tolm::kGuidedHowToCheckAJoin;
        EXPECT_EQ(rig.status().rfind(done, 0), 0u) << rig.status();
        // The joint solve that follows does not call them placed either.
        for (const App::CloudSlot& cs : a.clouds)
            if (c.notPlaced.find(cs.name) != std::string::npos) {
                EXPECT_FALSE(app_test::solveCallsPlaced(a, cs.id)) << cs.name;
            }
    }
}

// A scan the user locked stays where it is: when only the moving side holds one, the other side
// moves onto it; when both do, the moving side moves whole. Either way no link is left torn
// (its two scans standing otherwise than it joined them).
TEST(GuidedApp, ALockedScanIsNeverLeftBehindItsBundle) {
    struct Case {
        const char* what;
        std::vector<int> locked;  // of s1..s4 (0-based)
        std::vector<int> stay;    // scans that must not move
    } cases[] = {
        {"nothing locked: s3's side moves onto s2's", {}, {0, 1}},
        {"a scan of the moving side locked: s1's side moves onto it", {3}, {2, 3}},
        {"a scan of each side locked: the moving side moves whole", {0, 3}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], {goodPose(1.0)});
        rig.seamAnswers[{id[1], id[2]}] = {goodPose()};
        rig.seamAnswers[{id[2], id[1]}] = {goodPose()};
        for (int k : c.locked) a.clouds[size_t(a.cloudSlotById(id[size_t(k)]))].pose.transformLocked = true;
        std::array<glm::dvec3, 4> before;
        for (size_t k = 0; k < 4; ++k) before[k] = rig.where(id[k]);
        a.guidedStart(0, 0);
        for (int pair = 0; pair < 2; ++pair) {  // s1-s2, then s3-s4
            ASSERT_TRUE(rig.settle());
            a.guidedRun->guidedAccept(nullptr);
        }
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided->active);
        ASSERT_EQ(a.guided->log.size(), 2u);
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided->active);
        for (int k : c.stay) EXPECT_EQ(rig.where(id[size_t(k)]), before[size_t(k)]) << "s" << k + 1;
        // s3 one metre further from s2 than it stood, whichever side moved.
        EXPECT_NEAR(rig.where(id[2]).x - rig.where(id[1]).x, before[2].x - before[1].x + 1.0, 1e-9);
        for (const tolm::CloudLink& l : a.bundleLinks) {
            const glm::dmat4 now = glm::inverse(a.clouds[size_t(a.cloudSlotById(l.idA))].transform) *
                                   a.clouds[size_t(a.cloudSlotById(l.idB))].transform;
            EXPECT_TRUE(tolm::matricesNear(now, l.relative, 1e-9)) << a.cloudNameById(l.idA) << " - "
                                                                   << a.cloudNameById(l.idB);
        }
    }
}

// The summary asks the user to check a twin's next pose. A user who had every pose on show and
// then accepted one has made that check: the join is theirs, not doubted. Until then Accept is
// off on the twin, as on a pose doubted for what it is (a clash), which looking does not clear.
TEST(GuidedApp, ATwinTheUserLookedAtIsTheirs) {
    struct Case {
        const char* what;
        std::string tag;
        std::vector<tolm::GuidedPose> poses;
        int nextPoses;      // presses of Next pose before Accept and next
        std::string doubt;  // of the join; empty when the join is not doubted
    } cases[] = {
        {"a twin by RMSE, not looked at", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 0,
         "a second pose fits as well"},
        {"a twin by RMSE, both looked at", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 2, ""},
        {"the runner-up chosen", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 1, ""},
        {"the search's twin, one of three not looked at", "twin ambiguity",
         {goodPose(0.0, 0.010), goodPose(3.0, 0.020), goodPose(6.0, 0.030)}, 1, "twin ambiguity"},
        {"the search's twin, all three looked at", "twin ambiguity",
         {goodPose(0.0, 0.010), goodPose(3.0, 0.020), goodPose(6.0, 0.030)}, 3, ""},
        {"a clash, every pose looked at", "", {clashing(goodPose(0.0, 0.010)), clashing(goodPose(3.0, 0.011))}, 2,
         "it puts surfaces where a scanner saw through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        rig.answer(s1, s2, c.poses);
        rig.tag = c.tag;
        a.guided->acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided->active);
        for (int k = 0; k < c.nextPoses; ++k) a.guidedNextPose();
        const glm::dvec3 at = rig.where(s2);
        a.guidedRun->guidedAccept(nullptr);
        if (!c.doubt.empty()) {
            // A doubt about the pose itself is not the user's to settle by looking, nor a twin
            // doubt before they looked: Accept stays off, the card saying how to check it.
            EXPECT_TRUE(a.guided->active);
            EXPECT_FALSE(rig.linked(s1, s2));
            EXPECT_NE(rig.status().find("Accept is off: the run doubts this pose (" + c.doubt + ")"), std::string::npos)
                << rig.status();
            a.guidedFinish(false);
            continue;
        }
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided->active);
        EXPECT_EQ(rig.where(s2), at);  // joined where the user left it
        if (c.doubt.empty()) {
            EXPECT_TRUE(a.guided->doubtedJoins.empty());
            EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status();
            ASSERT_FALSE(a.guided->log.empty());
            EXPECT_NE(a.guided->log.back().find("; you had every pose on show before this one"), std::string::npos)
                << a.guided->log.back();
        } else {
            ASSERT_EQ(a.guided->doubtedJoins.size(), 1u);
            EXPECT_EQ(a.guided->doubtedJoins[0].text, "s2 onto s1 (" + c.doubt + ")");
        }
    }
    // Between two bundles the refinement near the seam keeps one pose; the pair's runner-up
    // follows it, so the twin can still be looked at.
    GuidedRig rig;
    App& a = rig.a();
    const std::array<uint64_t, 4> id = rig.twoSurePairs();
    rig.answer(id[1], id[2], {goodPose(0.0, 0.010), goodPose(3.0, 0.011)});
    rig.seamAnswers[{id[1], id[2]}] = {goodPose()};
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(a.guided->active);
    ASSERT_EQ(a.guided->poses.size(), 2u);
    const glm::dvec3 at = rig.where(id[2]);
    a.guidedNextPose();
    EXPECT_NEAR(rig.where(id[2]).x, at.x + 3.0, 1e-9);  // the runner-up, where the pair's search put it
    a.guidedNextPose();
    EXPECT_EQ(rig.where(id[2]), at);
    a.guidedRun->guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.guided->doubtedJoins.empty());
    EXPECT_EQ(rig.status().rfind("Guided registration done: every cloud in one bundle.", 0), 0u) << rig.status();
}

// The refinement of two bundles near their seam reads their points without the scanners, so it
// can slide the pair onto another scan's surface (a wall's far side, 190 mm on a simulated
// house, called placed): a move past the pair's evaluation gate leaves the pair's own alignment
// standing and says so; a smaller one is the refinement it is meant to be.
TEST(GuidedApp, ASeamRefinementThatSlidesOffThePairIsNotTaken) {
    struct Case {
        double seamMove;
        double bMoves;
        bool said;
    } cases[] = {{0.19, 0.0, true}, {0.02, 0.02, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seamMove);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], {goodPose()});
        rig.seamAnswers[{id[1], id[2]}] = {goodPose(c.seamMove)};
        const glm::dvec3 before = rig.where(id[2]);
        a.guidedStart(0, 0);
        // The user accepts the two pairs by the clock, then the pair between the bundles.
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(rig.settle());
            ASSERT_TRUE(a.guided->poseOnShow) << a.guided->message;
            a.guidedRun->guidedAccept(nullptr);
        }
        ASSERT_TRUE(rig.settle());
        ASSERT_EQ(a.guided->idB, id[2]);
        EXPECT_NEAR(rig.where(id[2]).x - before.x, c.bMoves, 1e-9);
        EXPECT_EQ(a.guided->message.find("The merged refinement moved the pair 190 mm off its own alignment") !=
                      std::string::npos,
                  c.said)
            << a.guided->message;
        ASSERT_TRUE(a.guided->poseOnShow);
        a.guidedRun->guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided->active);
        EXPECT_NEAR(rig.where(id[2]).x - before.x, c.bMoves, 1e-9);
    }
}

namespace {

// The rotation in degrees and the shift at the origin of got against want.
void gjPoseError(const glm::dmat4& want, const glm::dmat4& got, double* deg, double* shift) {
    const glm::dmat4 e = glm::inverse(want) * got;
    *deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    *shift = glm::length(glm::dvec3(e[3]));
}

// What a guided run over a simulated job left: per station, whether the run calls it placed
// (joined to the largest part without a doubted join) and how far it is from job.json there.
struct GjOutcome {
    size_t stations = 0, placed = 0, right = 0, wrongCalledPlaced = 0, leftOutNamed = 0;
    size_t wrongJoined = 0;  // beyond 0.1 deg or 50 mm in the largest part all links make
    size_t doubted = 0, doubtedNamed = 0;  // joins on doubted poses, and those the closing line names
    double worstDeg = 0.0, worstMm = 0.0;
    std::string status, log;
};

// A scanner-local job of rooms in a row and their doorways, opened as a folder laid out in rows,
// run through guided registration with the real pose search, sure pairs accepted on their own
// and every other pose proposed accepted by the user where the card lets Accept join it (a pair
// with no pose, or on a pose the run doubts for itself, refused).
void gjRunJob(uint32_t seed, int roomsX, GjOutcome& out) {
    app_test::AppRig rig("guided_job");
    App& a = *rig.app;
    a.installCallbacks();
    const std::string jobDir = rig.path("job");
    const tolm::ScanJobParams jp = app_test::rowOfRoomsJob(roomsX, 1, seed);
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
    ASSERT_GE(st.size(), 2u);
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    app_test::askLayOutFolder(a, paths);
    for (size_t i = 0; i < st.size(); ++i) {
        ASSERT_TRUE(tolm::writeFileAtomic(paths[i] + ".station.txt", "0 0 0\n"));
        const double start = 1.3e9 + 600.0 * double(i);
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %.1f 0 gps\n", start, start + 300.0);
        ASSERT_TRUE(tolm::writeFileAtomic(paths[i] + ".time.txt", text));
        auto c = app_test::memoryCloudOfLas(paths[i]);
        ASSERT_TRUE(c) << paths[i];
        app_test::landUnlocked(a, c, paths[i]);
    }
    a.guided->acceptSure = true;
    app_test::guidedStartAsAUserDoes(a);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1200);
    // Pumped as the frame loop pumps them, through the joint solve that ends the run.
    while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        a.guidedPump();
        const bool busy = app_test::roleStep(a, *a.guidedRun, tolm::guidedAligning) || a.guidedRun->guidedPairJob.done.load() || a.guided->pendingKind >= 0;
        if (!busy && a.guided->active) {
            if (app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty())
                a.guidedRun->guidedAccept(nullptr);
            else
                a.guidedRefuse();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a.guidedRun->guidedPairJob.stop();
    a.guidedRun->guidedAheadJob.stop();
    ASSERT_FALSE(a.guided->active) << "the run did not end";
    out.status = rig.app->shared.statusText();
    for (const std::string& l : a.guided->log) out.log += "  " + l + "\n";
    for (const tolm::GuidedDoubtedJoin& d : a.guided->doubtedJoins) {
        ++out.doubted;
        out.doubtedNamed += out.status.find(d.text) != std::string::npos;
    }
    // The part the run calls placed, and the largest part all its links make.
    const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
    std::vector<uint64_t> joined;
    {
        tolm::CloudBundles b;
        tolm::computeBundles(a.bundleLinks, b);
        for (const auto& list : b.lists)
            if (list.size() > joined.size()) joined = list;
    }
    out.stations = st.size();
    out.placed = placed.size();
    const size_t ref = placed.empty() ? 0 : size_t(a.cloudSlotById(placed[0]));
    for (size_t i = 0; i < st.size(); ++i) {
        double deg = 0.0, shift = 0.0;
        gjPoseError(glm::inverse(st[ref].worldFromLocalTrue) * st[i].worldFromLocalTrue,
                    app_test::relativeInFiles(a, ref, i), &deg, &shift);
        const bool isPlaced = std::find(placed.begin(), placed.end(), a.clouds[i].id) != placed.end();
        const bool right = deg < 0.02 && shift < 0.010;
        char row[200];
        std::snprintf(row, sizeof row, "    %s: %.3f deg %.1f mm%s\n", a.clouds[i].name.c_str(), deg, shift * 1000.0,
                      isPlaced ? " placed" : "");
        out.log += row;
        out.right += isPlaced && right;
        if (isPlaced) {
            out.worstDeg = std::max(out.worstDeg, deg);
            out.worstMm = std::max(out.worstMm, shift * 1000.0);
        }
        if (isPlaced && (deg > 0.1 || shift > 0.05)) ++out.wrongCalledPlaced;
        if (!placed.empty() && std::find(joined.begin(), joined.end(), a.clouds[i].id) != joined.end() &&
            std::find(joined.begin(), joined.end(), placed[0]) != joined.end() && (deg > 0.1 || shift > 0.05))
            ++out.wrongJoined;
        if (!isPlaced && (a.guided->noPair.count(a.clouds[i].id) ||
                          out.status.find(a.clouds[i].name) != std::string::npos))
            ++out.leftOutNamed;
    }
}

}  // namespace

// A job nobody picked for it, run with the real search and every proposal accepted: each join
// made on a pose the search doubted is named in the closing line as not placed, and the line
// never calls such a bundle done. The figures printed are per station against job.json: a pose
// the search is sure of and gets wrong (alike rooms laid on each other) shows there as a wrong
// station called placed, which only a better search can mend.
TEST(GuidedApp, ASimulatedJobWithEveryProposalAcceptedNamesEveryDoubtedJoin) {
    for (uint32_t seed : {45083u}) {
        GjOutcome o;
        gjRunJob(seed, 3, o);
        if (HasFatalFailure()) return;
        std::printf("seed %u: stations %zu placed %zu right %zu wrong_called_placed %zu wrong_joined %zu "
                    "left_out_named %zu worst %.3f deg %.1f mm\n  %s\n",
                    seed, o.stations, o.placed, o.right, o.wrongCalledPlaced, o.wrongJoined, o.leftOutNamed,
                    o.worstDeg, o.worstMm, o.status.c_str());
        std::printf("%s", o.log.c_str());
        EXPECT_EQ(o.doubtedNamed, o.doubted) << "seed " << seed << ": " << o.status;
        if (o.doubted > 0) {
            EXPECT_EQ(o.status.find("in one bundle"), std::string::npos) << "seed " << seed << ": " << o.status;
        }
    }
}
