// The states around registration in the App without a window: which cloud anchors a run and
// which locked clouds the question names, the states of the last solve kept with a project,
// the links the view draws for shown clouds only, and why Refine bundle cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/gui/cloud_list_state.h"
#include "render/gui/view_window_state.h"
#include "app/app_reg_rows.h"
#include "app/app_reg_step.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "platform/atomic_file.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "shell/gui/app.h"

namespace {

struct StRig : app_test::AppRig {
    StRig() : AppRig("regstates") { app->installCallbacks(); }
    App& a() { return *app; }
    // Clouds st0, st1, ... landed with the given locks.
    void land(const std::vector<bool>& locks) {
        for (size_t k = 0; k < locks.size(); ++k) {
            app->cloudLands(app_test::memoryCloud({0, 0, 0}, 50), path("st" + std::to_string(k) + ".las"));
            app->clouds.back().pose.transformLocked = locks[k];
            app->cloudOpen->shiftAskCloud = -1;
            app->cloudOpen->shiftAskShow = false;
        }
        app_test::roleStep(*app, *app->regRun, tolm::syncRegPicked);
    }
    std::vector<std::string> askedAbout() {
        std::vector<std::string> out;
        for (const App::CloudSlot* c : app_test::roleStep(*app, *app->regRun, tolm::pickedLockedClouds)) out.push_back(c->name);
        return out;
    }
};

tolm::CloudLink stLink(uint64_t a, uint64_t b) {
    tolm::CloudLink l;
    l.idA = a;
    l.idB = b;
    l.relative = glm::translate(glm::dmat4(1.0), glm::dvec3(1.0, 0.0, 0.0));
    l.overlap = 0.5;
    l.rmse = 0.005;
    return l;
}

// Four clouds 5 m apart in a row, st0 fixed: the block st0 - st1 where it stands, the bundle
// st2 - st3 3 m off its place.
void landBundleApart(StRig& rig) {
    rig.land({true, false, false, false});
    const double startX[4] = {0.0, 5.0, 23.0, 28.0};
    for (size_t k = 0; k < 4; ++k) {
        rig.a().clouds[k].pose.tx = startX[k];
        rig.a().retransformCloud(int(k), false);
    }
}


}  // namespace

// One anchor: the fixed cloud is the one locked cloud where exactly one is locked (else the
// selected one), the Locked clouds question never names it, and where nothing could move it
// offers to unlock all but the fixed cloud, which leaves the fixed cloud as it was.
TEST(RegStatesApp, TheFixedCloudIsTheOneAnchorAndNothingStuckIsOffered) {
    struct Case {
        const char* what;
        std::vector<bool> locks;
        int selected;
        int fixed;
        std::vector<std::string> asked;
        bool stuck;
        int unlocked;
    };
    const Case cases[] = {
        {"the first locked, another selected", {true, false, false}, 2, 0, {}, false, 0},
        {"two locked, the third selected", {true, true, false}, 2, 2, {"st0", "st1"}, true, 2},
        {"every cloud locked", {true, true, true}, -1, 0, {"st1", "st2"}, true, 2},
        {"none locked", {false, false, false}, 1, 1, {}, false, 0},
        {"two locked, one free", {true, true, false, false}, 3, 3, {"st0", "st1"}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StRig rig;
        App& a = rig.a();
        rig.land(c.locks);
        a.selectedCloud = c.selected;
        a.regRun->regFixedCloud = app_test::roleStep(a, *a.regRun, tolm::defaultFixedCloud);
        EXPECT_EQ(a.regRun->regFixedCloud, a.clouds[size_t(c.fixed)].id);
        EXPECT_EQ(rig.askedAbout(), c.asked);
        EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::regNothingCanMove), c.stuck);
        // Asked only where a cloud besides the fixed one is locked (a run of no kind: nothing starts).
        const uint8_t noRun = 9;
        app_test::roleStep(a, *a.regRun, tolm::startOrAskLocked, noRun);
        EXPECT_EQ(a.regRun->regLockedWarn, c.asked.empty() ? uint8_t(tolm::kLockedAskNone) : noRun);
        a.regRun->regLockedWarn = tolm::kLockedAskNone;
        const bool fixedLocked = a.clouds[size_t(c.fixed)].pose.transformLocked;
        EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::unlockAllButFixed), c.unlocked);
        EXPECT_TRUE(rig.askedAbout().empty());
        EXPECT_FALSE(app_test::roleStep(a, *a.regRun, tolm::regNothingCanMove));
        EXPECT_EQ(a.clouds[size_t(c.fixed)].pose.transformLocked, fixedLocked);
    }
}

// Every cloud locked: the global search's pairs are accepted, but no solve can move a cloud, so
// the passes register each pair where the clouds were laid out and none registers there. The
// solve with no pair left says the locks are why; with a pair left it says nothing moved.
TEST(RegStatesApp, ASolveOfLockedCloudsSaysTheLocksAreWhyNoPairServed) {
    StRig rig;
    App& a = rig.a();
    rig.land({true, true, true});
    a.regRun->regFixedCloud = a.clouds[0].id;
    auto row = [&](int i, int k, glm::dvec3 d, int state) {
        App::RegPair r;
        r.idA = a.clouds[size_t(i)].id;
        r.idB = a.clouds[size_t(k)].id;
        r.overlap = 0.5;
        r.state = state;
        r.result.ok = state == tolm::kPairPose;
        r.result.rmse = 0.01;
        r.result.fitness = 0.5;
        r.hand = state == tolm::kPairPose ? 1 : -1;
        r.measured = glm::translate(glm::dmat4(1.0), d);
        a.regRun->regPairs.push_back(r);
    };
    // As the passes leave them: every pair failed where the clouds stand.
    row(0, 1, {6.0, 0.0, 0.0}, tolm::kPairFailed);
    row(1, 2, {0.0, 7.0, 0.0}, tolm::kPairFailed);
    a.solvePoseGraph();
    EXPECT_EQ(a.regRun->regSolveSummary,
              "Pose graph: no usable edge between the clouds -- every picked cloud is locked or fixed, so no solve "
              "could move one, and where they stand no pair registers. Unlock the clouds to be placed (keep one "
              "fixed) and run it again. Nothing was moved.");
    // One cloud free: the same failure is not blamed on the locks, and Global register, which
    // finds places from nothing, is named.
    a.clouds[2].pose.transformLocked = false;
    a.solvePoseGraph();
    EXPECT_EQ(a.regRun->regSolveSummary,
              "Pose graph: no usable edge between the clouds -- no pair registers from where the clouds stand. Where "
              "they are not roughly in place (each in its scanner's own frame, or laid out in rows), Global register "
              "(Batch registration) finds their places from nothing; else move them roughly into place and run it "
              "again. Nothing was moved.");
    // Every cloud locked with a pair accepted: nothing moved, said as such.
    a.clouds[2].pose.transformLocked = true;
    a.regRun->regPairs.clear();
    row(0, 1, {6.0, 0.0, 0.0}, tolm::kPairPose);
    a.solvePoseGraph();
    EXPECT_EQ(a.regRun->regSolveSummary.rfind("Pose graph: nothing moved -- every cloud the pairs join is locked", 0), 0u)
        << a.regRun->regSolveSummary;
    for (const App::CloudSlot& c : a.clouds) EXPECT_EQ(c.transform, glm::dmat4(1.0));
}

// A project saved after a solve opens with each cloud's state and the fixed cloud as they were;
// the line of a project written before them reads as before, and a reader that does not know
// the new word reads all it knows (the word comes last).
TEST(RegStatesApp, SolveStatesAndTheFixedCloudComeBackWithTheProject) {
    std::vector<std::string> paths, lines, oldLines;
    {
        StRig rig;
        App& a = rig.a();
        rig.land({true, false, false, false});
        const int states[4] = {2, 1, 3, tolm::kSolveApart};
        for (size_t k = 0; k < 4; ++k) {
            a.regRun->regSolveStates[a.clouds[k].id] = states[k] | (int(k == 3) << 4);
            paths.push_back(a.clouds[k].path);
        }
        a.regRun->regFixedCloud = a.clouds[1].id;
        for (const App::CloudSlot& s : a.clouds) lines.push_back(a.writeCloudLine(s, true));
        a.regRun->regSolveStates.clear();
        a.regRun->regFixedCloud = 0;
        for (const App::CloudSlot& s : a.clouds) oldLines.push_back(a.writeCloudLine(s, true));
    }
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(lines[k].rfind(oldLines[k], 0), 0u) << lines[k];
        EXPECT_NE(lines[k].find(" solve "), std::string::npos) << lines[k];
        EXPECT_EQ(oldLines[k].find(" solve "), std::string::npos) << oldLines[k];
    }
    auto reopen = [&](StRig& rig, const std::vector<std::string>& with) {
        App& b = rig.a();
        for (size_t k = 0; k < with.size(); ++k) {
            b.cloudList->pendingProjectLines[paths[k]] = with[k];
            b.cloudLands(app_test::memoryCloud({0, 0, 0}, 50), paths[k]);
        }
    };
    StRig rig;
    App& b = rig.a();
    reopen(rig, lines);
    ASSERT_EQ(b.clouds.size(), 4u);
    EXPECT_EQ(b.regRun->regFixedCloud, b.clouds[1].id);
    const int want[4] = {2, 1, 3, tolm::kSolveApart};
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(b.regRun->regSolveStates.count(b.clouds[k].id)) << k;
        EXPECT_EQ(b.regRun->regSolveStates.at(b.clouds[k].id) & 15, want[k]) << k;
        EXPECT_EQ(b.regRun->regSolveStates.at(b.clouds[k].id) >> 4, int(k == 3)) << k;
    }
    EXPECT_TRUE(b.clouds[0].pose.transformLocked);
    StRig older;
    reopen(older, oldLines);
    EXPECT_TRUE(older.a().regRun->regSolveStates.empty());
    EXPECT_EQ(older.a().regRun->regFixedCloud, 0u);
}

// The links the view draws are those of shown clouds: after "Display only this cloud" none of
// the hidden clouds' links (nor their confidence labels) is drawn; brought back, all are.
TEST(RegStatesApp, TheViewDrawsOnlyTheLinksOfShownClouds) {
    StRig rig;
    App& a = rig.a();
    rig.land({false, false, false, false});
    a.setActiveCloud(0);
    a.bundleLinks = {stLink(a.clouds[0].id, a.clouds[1].id), stLink(a.clouds[1].id, a.clouds[2].id),
                     stLink(a.clouds[2].id, a.clouds[3].id)};
    EXPECT_EQ(app_test::servicesStep(a, tolm::shownBundleLinks), (std::vector<size_t>{0, 1, 2}));
    a.showOnlyCloud(2);
    EXPECT_TRUE(app_test::servicesStep(a, tolm::shownBundleLinks).empty());
    a.restoreCloudsView();
    EXPECT_EQ(app_test::servicesStep(a, tolm::shownBundleLinks), (std::vector<size_t>{0, 1, 2}));
    a.viewWindows->viewCloudStyle.visible = false;  // the active cloud hidden through the view's copy
    EXPECT_EQ(app_test::servicesStep(a, tolm::shownBundleLinks), (std::vector<size_t>{1, 2}));
    a.viewWindows->viewCloudStyle.visible = true;
    a.clouds[3].style.visible = false;
    EXPECT_EQ(app_test::servicesStep(a, tolm::shownBundleLinks), (std::vector<size_t>{0, 1}));
}

// Refine bundle says why it cannot start as it is: a cloud with no bundle, a bundle whose clouds
// are all locked (named as locks), scans without a scanner position for V3; nothing running is
// never given as the reason. A bundle with a cloud free to move can start.
TEST(RegStatesApp, RefineBundleSaysWhyItCannotStart) {
    StRig rig;
    App& a = rig.a();
    rig.land({false, false, false, false});
    for (int k = 0; k < 4; ++k) a.clouds[size_t(k)].name = "sc" + std::to_string(k);
    a.refine->refineBundleCloud = a.clouds[0].id;
    for (int engine : {0, 1, 2}) {
        a.refine->refineEngine = engine;
        const std::string why = app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker);
        EXPECT_EQ(why.rfind("No bundle: 'sc0' has no connection to another cloud.", 0), 0u) << why;
    }
    a.bundleLinks = {stLink(a.clouds[0].id, a.clouds[1].id), stLink(a.clouds[1].id, a.clouds[2].id)};
    a.refine->refineEngine = 0;
    EXPECT_EQ(app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker), "");
    // V3 needs scanner positions: none has one yet; the refusal names the file that gives one.
    a.refine->refineEngine = 2;
    EXPECT_EQ(app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker),
              "No cloud of the bundle can move: 'sc1' stays (the fixed or most connected cloud) and 2 have no scanner "
              "position (an E57 scan's own, or a station file beside the scan -- its file name + \".station.txt\", as "
              "scan.las.station.txt -- holding one line \"x y z\": the scanner position in the scan's own "
              "coordinates).");
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(tolm::writeFileAtomic(a.clouds[size_t(k)].path + ".station.txt", "0 0 1.5\n"));
    EXPECT_EQ(app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker), "");
    for (App::CloudSlot& s : a.clouds) s.pose.transformLocked = true;
    for (int engine : {0, 2}) {
        a.refine->refineEngine = engine;
        EXPECT_EQ(app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker),
                  "No cloud of the bundle can move: 3 are locked (their Transform). Unlock the clouds to be refined "
                  "(Layers: the bundle's or each cloud's lock box).");
    }
    a.startRefineBundle(a.clouds[0].id);
    EXPECT_FALSE(a.refine->bundleRefineJob.running.load());
    EXPECT_EQ(a.shared.statusText().rfind("Refine bundle: No cloud of the bundle can move: 3 are locked", 0), 0u)
        << a.shared.statusText();
}

// Register and solve finished by Refine V3 is one solve to the user: the refine's moves join the
// solve's step, so one Ctrl+Z (naming the clouds moved) puts every cloud back where it stood
// before the solve, and Revert goes there too.
TEST(RegStatesApp, TheFinalRefineV3IsUndoneWithItsSolve) {
    StRig rig;
    App& a = rig.a();
    rig.land({false, false, false});
    a.regRun->regFixedCloud = a.clouds[0].id;
    for (int k = 1; k < 3; ++k) {
        App::RegPair r;
        r.idA = a.clouds[size_t(k - 1)].id;
        r.idB = a.clouds[size_t(k)].id;
        r.overlap = 0.5;
        r.state = tolm::kPairPose;
        r.result.ok = true;
        r.result.rmse = 0.01;
        r.result.fitness = 0.5;
        r.hand = 1;
        r.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(2.0, 0.0, 0.0));
        a.regRun->regPairs.push_back(r);
    }
    a.solvePoseGraph();
    ASSERT_NEAR(a.clouds[2].transform[3][0], 4.0, 1e-9);
    // The refine's result as its job leaves it: the two free scans nudged 5 mm along y.
    a.refine->bundleRefineIds.clear();
    a.refine->bundleRefineStart.clear();
    a.refine->bundleRefineLoads.clear();
    a.refine->bundleRefineJob.v3Result = tolm::sr::Result{};
    for (const App::CloudSlot& s : a.clouds) {
        a.refine->bundleRefineIds.push_back(s.id);
        a.refine->bundleRefineStart.push_back(s.transform);
        a.refine->bundleRefineLoads.push_back(s.cloud);
        tolm::sr::ScanResult c;
        c.id = s.id;
        if (s.id != a.regRun->regFixedCloud) c.correction = glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.005, 0.0));
        a.refine->bundleRefineJob.v3Result.scans.push_back(c);
    }
    a.refine->bundleRefineJob.isV2 = false;
    a.refine->bundleRefineJob.isV3 = true;
    a.refine->bundleRefineJob.ok = true;
    a.refine->bundleRefineJob.done = true;
    a.regRun->finalRefineV3Pending = true;
    app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
    EXPECT_FALSE(a.regRun->finalRefineV3Pending);
    ASSERT_NEAR(a.clouds[2].transform[3][1], 0.005, 1e-9);
    a.undoRedo(true);
    EXPECT_EQ(a.shared.statusText(), "Undo: registration of 2 clouds taken back");
    for (const App::CloudSlot& s : a.clouds) EXPECT_EQ(s.transform, glm::dmat4(1.0)) << s.name;
    EXPECT_TRUE(a.regRun->regSolveStates.empty());
    a.undoRedo(false);
    ASSERT_NEAR(a.clouds[2].transform[3][1], 0.005, 1e-9);
    app_test::roleStep(a, *a.regRun, tolm::revertLastSolve);
    for (const App::CloudSlot& s : a.clouds) EXPECT_EQ(s.transform, glm::dmat4(1.0)) << s.name;
}

// The pairs the block hangs on are the fixed cloud's block's: a bundle the fixed cloud does not
// reach is named apart by the solve, and its chain of single pairs held nothing to the block
// (Global register's second run listed a yard's pairs as the block's).
TEST(RegStatesApp, TheBlockHangsOnlyOnItsOwnPairs) {
    StRig rig;
    App& a = rig.a();
    rig.land({true, false, false, false, false});
    auto pair = [&](size_t x, size_t y) {
        App::RegPair row;
        row.idA = a.clouds[x].id;
        row.idB = a.clouds[y].id;
        row.state = tolm::kPairPose;
        row.used = 1;
        row.hand = 1;
        row.result.ok = true;
        row.result.fitness = 0.6;
        return row;
    };
    a.regRun->regPairs = {pair(0, 1), pair(2, 3), pair(3, 4)};
    a.regRun->regFixedCloud = a.clouds[0].id;
    a.regRun->regSolveStates = {{a.clouds[0].id, 1},
                        {a.clouds[1].id, 2},
                        {a.clouds[2].id, tolm::kSolveApart | 16},
                        {a.clouds[3].id, tolm::kSolveApart | 16},
                        {a.clouds[4].id, tolm::kSolveApart | 16}};
    a.regRun->reg.finishRefineV3 = false;
    a.regRun->regSolveSummary = "Pose graph: solved.";
    a.registerAndSolveFinish();
    EXPECT_NE(a.regRun->regSolveSummary.find("1 pair the block hangs on"), std::string::npos) << a.regRun->regSolveSummary;
    EXPECT_NE(a.regRun->regSolveSummary.find("st0 - st1 (1 scan behind it)"), std::string::npos) << a.regRun->regSolveSummary;
    EXPECT_EQ(a.regRun->regSolveSummary.find("st2"), std::string::npos) << a.regRun->regSolveSummary;
}

// A bundle the solve left apart (a yard) that only pairs of little in common reach (doorway and
// window scans looking out) is joined where two of them agree, and solved with the block; one
// such pair alone, or two that disagree, leave it apart, and the pair nearest to joining it is
// named with what refused it.
TEST(RegStatesApp, ABundleApartIsJoinedWhereTwoPairsOfLittleInCommonAgree) {
    struct Case {
        const char* what;
        std::vector<double> bridgesX;  // where each bridge row puts st2 from st0 (and st3 from st1)
        bool joined;
    };
    const Case cases[] = {
        {"two agree", {20.0, 20.0}, true},
        {"one alone", {20.0}, false},
        {"two disagree", {20.0, 21.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StRig rig;
        App& a = rig.a();
        landBundleApart(rig);
        auto row = [&](size_t x, size_t y, double dx, bool little) { return app_test::bundleRow(a, x, y, dx, little); };
        a.regRun->regPairs = {row(0, 1, 5.0, false), row(2, 3, 5.0, false)};
        for (size_t i = 0; i < c.bridgesX.size(); ++i) a.regRun->regPairs.push_back(row(i, i + 2, c.bridgesX[i], true));
        a.regRun->regFixedCloud = a.clouds[0].id;
        a.solvePoseGraph();
        ASSERT_EQ(a.regRun->regSolveStates[a.clouds[2].id] & 15, tolm::kSolveApart) << a.regRun->regSolveSummary;
        const std::string note = app_test::roleStep(a, *a.regRun, tolm::bridgeBundlesApart);
        for (size_t k : {size_t(2), size_t(3)}) {
            EXPECT_EQ(app_test::solveCallsPlaced(a, a.clouds[k].id), c.joined) << note << "\n" << a.regRun->regSolveSummary;
            if (c.joined) {
                EXPECT_NEAR(a.clouds[k].transform[3][0], 15.0 + 5.0 * double(k - 1), 1e-3) << k;
            }
        }
        EXPECT_EQ(note.find("2 pairs that share little joined what stood apart to the block (st0 - st2, st1 - st3)") !=
                      std::string::npos,
                  c.joined)
            << note;
        EXPECT_EQ(note.find("Nearest pair to joining a part apart to the block: st0 - st2 (overlap 2.0 %, structure "
                            "2.0 % of 120 points, RMSE 10.0 mm): too little in common to be taken alone") !=
                      std::string::npos,
                  !c.joined)
            << note;
    }
}

// A yard apart whose one row to the block reads much in common but lays the yard where a scanner
// saw empty space (a yard scan a window's spacing along the house front), or moves it further than
// Max move from where it was read from, stays apart, named with that row and the gate that refused
// it; before, both read "its fit is outside the gates" or "not sure of its pose".
TEST(RegStatesApp, ABundleApartIsNamedWithTheGateThatRefusedItsRow) {
    struct Case {
        const char* what;
        double freeRef, freeSrc, move;
        const char* why;
    };
    const Case cases[] = {
        {"free space", 0.02, 0.65, 0.1,
         "st0 - st2 (overlap 50.0 %, structure 30.0 % of 2000 points, RMSE 10.0 mm): its pose lays the scans where "
         "the other scanner saw empty space (2.0 % / 65.0 % of their points)"},
        {"max move", 0.0, 0.001, 3.6,
         "st0 - st2 (overlap 50.0 %, structure 30.0 % of 2000 points, RMSE 10.0 mm): it moves the scan 3.60 m from "
         "where it was read from, beyond Max move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StRig rig;
        App& a = rig.a();
        landBundleApart(rig);
        App::RegPair bridge = app_test::bundleRow(a, 0, 2, 20.0, false);
        bridge.result.freeSpaceRef = c.freeRef;
        bridge.result.freeSpaceSrc = c.freeSrc;
        bridge.result.confident = c.freeSrc < 0.3;
        bridge.stationMove = c.move;
        a.regRun->regPairs = {app_test::bundleRow(a, 0, 1, 5.0, false), app_test::bundleRow(a, 2, 3, 5.0, false), bridge};
        a.regRun->regFixedCloud = a.clouds[0].id;
        a.solvePoseGraph();
        ASSERT_EQ(a.regRun->regSolveStates[a.clouds[2].id] & 15, tolm::kSolveApart) << a.regRun->regSolveSummary;
        const std::string note = app_test::roleStep(a, *a.regRun, tolm::bridgeBundlesApart);
        EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[2].id)) << note;
        EXPECT_NE(note.find(std::string("Nearest pair to joining a part apart to the block: ") + c.why), std::string::npos)
            << note;
    }
}

// Once the run's end joins a bundle apart (a yard) to the block, the rows across the join the
// gates refused are read again from where the join put the bundle, one more pass, before the run
// ends: after Register and solve's own passes and after Global register's alike. Global
// register's passes read a yard's rows from where its lay put the yard, a few centimetres off;
// ended there, the yard went back unplaced, held by one doorway row.
TEST(RegStatesApp, TheRowsAcrossAJoinAreReadAgainFromItAfterEitherRun) {
    struct Case {
        const char* what;
        int globalStage;  // 0 a Register and solve of its own, 2 the passes after the global search
    };
    const Case cases[] = {{"Register and solve's own run", 0}, {"Global register's passes", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StRig rig;
        App& a = rig.a();
        landBundleApart(rig);
        auto row = [&](size_t x, size_t y, double dx, bool little) { return app_test::bundleRow(a, x, y, dx, little); };
        // The block st0-st1, the bundle st2-st3, two rows of little in common that agree on the
        // bundle's place, and a third across (st1 - st2) that read it 3 m off and was refused.
        a.regRun->regPairs = {row(0, 1, 5.0, false), row(2, 3, 5.0, false), row(0, 2, 20.0, true),
                              row(1, 3, 20.0, true), row(1, 2, 12.0, true)};
        App::RegPair& across = a.regRun->regPairs[4];
        across.result.confident = false;
        across.result.rmse = 0.2;
        a.regRun->regFixedCloud = a.clouds[0].id;
        a.regRun->regGlobalStage = c.globalStage;
        a.solvePoseGraph();
        ASSERT_EQ(a.regRun->regSolveStates[a.clouds[2].id] & 15, tolm::kSolveApart) << a.regRun->regSolveSummary;
        // The run's last pass has ended: its end comes next.
        a.regRun->regJoinPass = 3;
        a.regRun->regEndReading = true;
        a.regRun->regBatchActive = true;
        a.batchPump();
        const App::RegPair& again = a.regRun->regPairs[4];
        EXPECT_TRUE(again.readAcrossJoin);
        EXPECT_NE(again.state, tolm::kPairPose);
        EXPECT_EQ(a.regRun->regPass, 3);
        EXPECT_EQ(a.regRun->regGlobalStage, c.globalStage);
        // Read from the join, st1 - st2 starts from where the bundle now stands.
        EXPECT_NEAR(again.relativeAtFinding[3][0], 15.0, 1e-3);
        ASSERT_TRUE(app_test::batchRunsToItsEnd(a));
        EXPECT_EQ(a.regRun->regGlobalStage, 0);
        EXPECT_EQ(a.regRun->regPass, 0);
    }
}

// A tilted solve calls a cloud solved only where something holds its tilt: the fixed cloud, a
// level of its own (its floor and ceiling agree), or a pair that read it to a held cloud. A yard
// scan with no level of its own, held to a room by one doorway pair whose tilted reading stopped
// at its reach, stands at the tilt the reach allowed: not placed until checked, and named. Each
// case: the yard's pair to room r1 (r0 fixed, r0 - r1 a pair as well), and whether the yard reads
// solved.
TEST(RegStatesApp, ATiltedSolveCallsSolvedOnlyWhatHoldsItsTilt) {
    struct Case {
        const char* what;
        bool tilted, yardPairAtReach, roomLevelKnown, yardLevelKnown, byHand, secondPairShort;
        bool solved;
    } cases[] = {
        {"a doorway pair stopped at its reach against a room's level", true, true, true, false, false, false, false},
        {"the same pair short of its reach", true, false, true, false, false, false, true},
        {"the yard with a level of its own", true, true, true, true, false, false, true},
        {"neither with a level of its own (a robot's corridor)", true, true, false, false, false, false, true},
        {"the pair taken by hand", true, true, true, false, true, false, true},
        {"a second pair to the fixed room, short of its reach", true, true, true, false, false, true, true},
        {"a levelled solve", false, true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        StRig rig;
        App& a = rig.a();
        rig.land({true, false, false});  // r0 (fixed), r1, the yard
        tolm::RegRunState& wf = *a.regRun;
        wf.regFixedCloud = a.clouds[0].id;
        wf.regTiltFromPass = c.tilted ? 2 : 0;
        wf.regPass = 0;
        wf.regOwnLevels[a.clouds[0].id].agreed = c.roomLevelKnown;
        wf.regOwnLevels[a.clouds[1].id].agreed = c.roomLevelKnown;
        wf.regOwnLevels[a.clouds[2].id].agreed = c.yardLevelKnown;
        auto row = [&](size_t x, size_t y, double dx) {
            App::RegPair r;
            r.idA = a.clouds[x].id;
            r.idB = a.clouds[y].id;
            r.overlap = 0.3;
            r.state = tolm::kPairPose;
            r.result.ok = true;
            r.result.confident = true;
            r.result.rmse = 0.01;
            r.result.fitness = 0.3;
            r.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0.0, 0.0));
            wf.regPairs.push_back(r);
            return wf.regPairs.size() - 1;
        };
        row(0, 1, 4.0);
        const size_t yard = row(1, 2, 6.0);
        // As rbReadTilt leaves it: stopped at its reach where the two levels do not both judge it.
        wf.regPairs[yard].tiltHeldByReach =
            c.tilted && c.yardPairAtReach && !(c.roomLevelKnown && c.yardLevelKnown);
        wf.regPairs[yard].hand = c.byHand ? 1 : -1;
        if (c.secondPairShort) row(0, 2, 10.0);
        a.solvePoseGraph();
        const std::string& summary = wf.regSolveSummary;
        ASSERT_EQ(wf.regSolveStates.count(a.clouds[2].id), 1u) << c.what << ": " << summary;
        EXPECT_EQ((wf.regSolveStates[a.clouds[2].id] & 15) == 2, c.solved) << c.what << ": " << summary;
        EXPECT_EQ((wf.regSolveStates[a.clouds[1].id] & 15), 2) << c.what << ": " << summary;
        const bool named = summary.find("NOT PLACED: 1 cloud whose tilt nothing holds (st2)") != std::string::npos;
        EXPECT_EQ(named, !c.solved) << c.what << ": " << summary;
        // Moved where the solve puts it all the same.
        EXPECT_NEAR(a.clouds[2].transform[3][0] - a.clouds[0].transform[3][0], 10.0, 1e-6) << c.what;
    }
}

// A tilted reading apart that stopped at its reach (a yard's doorway pair: the yard has no level
// of its own) is read again at once from where it landed, its tilt so far carried: the second
// reading starts there and the row keeps one move from where the yard stood, its reach judging
// only what the second reading tilted. Within a block, short of its reach, held by both scans'
// levels, or in a levelled solve, the reading stands.
TEST(RegStatesApp, ATiltedReadingApartStoppedAtItsReachIsReadAgainFromWhereItLanded) {
    auto tiltedBy = [](double deg, double x) {
        tolm::RegResult r;
        r.ok = true;
        const glm::dmat4 m = glm::translate(glm::dmat4(1.0), glm::dvec3(x, 0.0, 0.0)) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(deg), glm::dvec3(1, 0, 0));
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) r.rotation[size_t(3 * row + col)] = m[col][row];
            r.translation[size_t(row)] = m[3][row];
        }
        return r;
    };
    struct Case {
        const char* what;
        bool tilted, withinBlock, yardLevelKnown;
        double firstDeg;
        bool readAgain;
    } cases[] = {
        {"a doorway pair apart stopped at its reach", true, false, false, 1.0, true},
        {"within a block", true, true, false, 1.0, false},
        {"short of its reach", true, false, false, 0.5, false},
        {"both scans' levels judge it", true, false, true, 1.0, false},
        {"a levelled solve", false, false, false, 1.0, false},
    };
    for (const Case& c : cases) {
        StRig rig;
        App& a = rig.a();
        rig.land({true, false});  // the room (fixed), the yard
        tolm::RegRunState& wf = *a.regRun;
        wf.regTiltFromPass = c.tilted ? 2 : 0;
        wf.regPass = 2;
        wf.regOwnLevels[a.clouds[0].id].agreed = true;
        wf.regOwnLevels[a.clouds[1].id].agreed = c.yardLevelKnown;
        App::RegPair r;
        r.idA = a.clouds[0].id;
        r.idB = a.clouds[1].id;
        r.state = tolm::kPairRunning;
        r.withinBlock = c.withinBlock;
        r.tiltReachDeg = r.tiltCapApartDeg = 1.0;
        r.aAtStart = a.clouds[0].transform;
        r.bAtStart = a.clouds[1].transform;
        wf.regPairs.push_back(r);
        tolm::RegBatchSlot slot;
        slot.job = std::make_unique<tolm::RegJob>();
        auto land = [&](const tolm::RegResult& reading) {
            slot.job->result = reading;
            slot.busy = true;
            slot.idA = a.clouds[0].id;
            slot.idB = a.clouds[1].id;
            slot.cloudA = a.clouds[0].cloud;
            slot.cloudB = a.clouds[1].cloud;
            app_test::roleStep(a, wf, tolm::landBatchResult, slot);
        };
        const tolm::RegResult first = tiltedBy(c.firstDeg, 0.8);
        land(first);
        const tolm::RegPair& row = wf.regPairs[0];
        EXPECT_EQ(row.state == tolm::kPairQueued, c.readAgain) << c.what;
        if (!c.readAgain) {
            EXPECT_EQ(row.state, tolm::kPairPose) << c.what;
            continue;
        }
        // Started again: from the landing, with the wider reach apart.
        ASSERT_TRUE(app_test::roleStep(a, wf, tolm::startBatchRow, slot)) << c.what;
        EXPECT_EQ(row.state, tolm::kPairRunning);
        EXPECT_NEAR(row.tiltReachDeg, 1.5, 1e-9);
        for (int i = 0; i < 2000 && slot.job->running.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(slot.job->running.load());
        slot.job->joinIfDone();
        const tolm::RegResult second = tiltedBy(0.3, 0.01);
        land(second);
        EXPECT_EQ(row.state, tolm::kPairPose);
        const glm::dmat4 whole = tolm::resultMatrix(second) * tolm::resultMatrix(first);
        const glm::dmat4 want = glm::inverse(row.aAtStart) * whole * row.bAtStart;
        for (int col = 0; col < 4; ++col)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(row.measured[col][k], want[col][k], 1e-9) << col << k;
        EXPECT_FALSE(row.tiltHeldByReach) << "0.3 deg of its 1.5 from where it landed";
    }
}
