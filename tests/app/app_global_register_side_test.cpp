// Global register's end reading again the far side of a pair the block hangs on alone: the
// readings run on a thread, the frame going on meanwhile, and the end takes their verdict once
// they have landed; a Cancel while they run leaves every cloud where the run's last solve put it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_rows.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/side_reread.h"

namespace {

struct SideRig : app_test::AppRig {
    SideRig() : AppRig("global_side") { app->installCallbacks(); }
    App& a() { return *app; }
};

App::RegPair sideRow(App& a, size_t x, size_t y, double dx) {
    App::RegPair r = app_test::bundleRow(a, x, y, dx, false);
    r.hand = -1;
    return r;
}

// Four scans in a row along x, 5 m apart, st0 fixed: the block st0 - st1 - st2 - st3 solved, a
// chain each of whose pairs it hangs on alone. Two rows from st0 across st0 - st1, read from the
// layout, put st2 and st3 by one move 5.45 m further along, each slid off where it started and
// refused for the little it shares: the far side read one move elsewhere, to be read again.
void sideScene(SideRig& rig) {
    App& a = rig.a();
    for (size_t k = 0; k < 4; ++k) {
        a.cloudLands(app_test::memoryCloud({0, 0, 0}, 400), rig.path("st" + std::to_string(k) + ".las"));
        a.clouds.back().pose.transformLocked = k == 0;
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
        a.clouds.back().pose.tx = 5.0 * double(k);
        a.retransformCloud(int(k), false);
    }
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    tolm::RegRunState& wf = *a.regRun;
    wf.regFixedCloud = a.clouds[0].id;
    wf.regPairs = {sideRow(a, 0, 1, 5.0), sideRow(a, 1, 2, 5.0), sideRow(a, 2, 3, 5.0)};
    for (size_t far : {size_t(2), size_t(3)}) {
        App::RegPair across = sideRow(a, 0, far, 5.0 * double(far) + 5.45);
        across.withinBlock = true;
        across.stationMove = 5.45;
        across.result.fitness = 0.02;
        wf.regPairs.push_back(across);
    }
    for (const App::CloudSlot& c : a.clouds) {
        wf.regStations[c.id] = glm::dvec3(c.transform[3]) + glm::dvec3(0.0, 0.0, 1.5);
        wf.regFindingTransforms[c.id] = c.transform;
    }
    a.solvePoseGraph();
    for (size_t k = 1; k < 4; ++k) ASSERT_TRUE(app_test::solveCallsPlaced(a, a.clouds[k].id)) << wf.regSolveSummary;
    wf.regGlobalStage = 2;
    wf.reg.finishRefineV3 = false;
    wf.globalSearchNote = "Global search: the search's note.";
    for (const App::CloudSlot& c : a.clouds) wf.globalSearchJob.ids.push_back(c.id);
}

std::vector<glm::dmat4> posesOf(const App& a) {
    std::vector<glm::dmat4> out;
    for (const App::CloudSlot& c : a.clouds) out.push_back(c.transform);
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> linksOf(const App& a) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const tolm::CloudLink& l : a.bundleLinks) out.emplace_back(l.idA, l.idB);
    return out;
}

std::vector<int32_t> handsOf(const App& a) {
    std::vector<int32_t> out;
    for (const App::RegPair& r : a.regRun->regPairs) out.push_back(r.hand);
    return out;
}

}  // namespace

// The end as the batch's pump reaches it: the readings start on a thread and the frame returns,
// the run still going and nothing of its end done; it ends once they have landed, as the end
// reading them on the window's thread ends it. A Cancel while they run ends the run there, every
// cloud and row as the last solve left it and no verdict taken.
TEST(GlobalRegisterApp, TheRunsEndReadsItsFarSidesOnAThreadAndACancelLeavesThePoses) {
    // The end read on the window's thread: what the thread's readings must give.
    SideRig here;
    sideScene(here);
    if (HasFatalFailure()) return;
    app_test::roleStep(here.a(), *here.a().regRun, tolm::globalRunEnd);
    app_test::roleStep(here.a(), *here.a().regRun, tolm::registerAndSolveFinish);
    ASSERT_EQ(here.a().regRun->regGlobalStage, 0);
    ASSERT_FALSE(here.a().bundleLinks.empty()) << "the end links the block it placed";

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while they read" : "read to their end");
        SideRig rig;
        App& a = rig.a();
        sideScene(rig);
        if (HasFatalFailure()) return;
        tolm::RegRunState& wf = *a.regRun;
        const std::vector<glm::dmat4> solved = posesOf(a);
        const std::vector<int32_t> hands = handsOf(a);
        const std::string note = wf.globalSearchNote;
        const std::vector<std::pair<uint64_t, uint64_t>> links = linksOf(a);
        app_test::roleStep(a, wf, tolm::endGlobalRun);
        ASSERT_TRUE(wf.regSideJob) << "nothing read on the frame";
        EXPECT_GE(wf.regSideJob->inputs.size(), 1u);
        EXPECT_TRUE(wf.regBatchActive);
        EXPECT_EQ(wf.regGlobalStage, 2) << "the end waits for the readings";
        EXPECT_EQ(wf.globalSearchNote, note);
        EXPECT_EQ(posesOf(a), solved);
        EXPECT_EQ(handsOf(a), hands);
        EXPECT_EQ(linksOf(a), links);
        EXPECT_TRUE(app_test::roleStep(a, wf, tolm::registrationRunning));
        if (cancel) {
            app_test::roleStep(a, wf, tolm::cancelBatchRun);
            EXPECT_EQ(wf.regGlobalStage, 0);
            EXPECT_EQ(posesOf(a), solved);
        }
        ASSERT_TRUE(app_test::batchRunsToItsEnd(a));
        EXPECT_FALSE(wf.regSideJob);
        EXPECT_FALSE(wf.regSideRead);
        EXPECT_EQ(wf.regGlobalStage, 0);
        EXPECT_FALSE(app_test::roleStep(a, wf, tolm::registrationRunning));
        if (cancel) {
            EXPECT_EQ(posesOf(a), solved) << "every cloud where the last solve put it";
            EXPECT_EQ(handsOf(a), hands) << "no verdict taken";
            EXPECT_EQ(linksOf(a), links) << "no bundle links made";
            EXPECT_NE(a.shared.statusText().find("cancelled"), std::string::npos) << a.shared.statusText();
            continue;
        }
        EXPECT_EQ(posesOf(a), posesOf(here.a()));
        EXPECT_EQ(handsOf(a), handsOf(here.a()));
        EXPECT_EQ(linksOf(a), linksOf(here.a()));
        EXPECT_EQ(wf.globalSearchNote, here.a().regRun->globalSearchNote);
    }
}
