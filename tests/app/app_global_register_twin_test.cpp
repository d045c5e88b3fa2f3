// Global register's passes joining a part its search left apart by one pair: the join is read
// against its half-turned twin, and where nothing the scans show tells the two apart, the part
// is moved where the pair puts it but not called placed, and named with the pair. The passes'
// solve has the join read on a thread first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_global_register_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "registration/twin_yard.h"
#include "registration/workflow/twin_join.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"

using app_test::GrRig;

namespace {

std::shared_ptr<tolm::LoadedOctree> cloudOf(const std::vector<float>& xyz) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        tolm::OctreePoint p;
        p.x = xyz[i], p.y = xyz[i + 1], p.z = xyz[i + 2];
        c->points.push_back(p);
    }
    app_test::finishMemoryCloud(*c);
    return c;
}

// The block: a yard scan and a cloud (c) the search joined to it; the other yard scan apart. The
// search's run to its end: false when its passes did not end.
bool searchedTwinYard(GrRig& rig, const test_scenes::TwinYard& y) {
    App& a = rig.a();
    a.cloudLands(cloudOf(y.a), rig.path("yard_a.las"));
    a.cloudLands(cloudOf(y.b), rig.path("yard_b.las"));
    rig.land(200, "c.las");
    a.cloudOpen->shiftAskCloud = -1;
    a.cloudOpen->shiftAskShow = false;
    for (App::CloudSlot& s : a.clouds) s.pose.transformLocked = false;
    a.regRun->regFixedCloud = a.clouds[0].id;
    rig.searched({app_test::grJoined(0, 2, 1.0)});
    a.globalSearchFinish();
    return rig.pumpBatch();
}

// The passes' rows as their solve takes them: the search's pair, then a row from each of nears
// to yard_b at its measured pose; read with the scanners where they stood (not where the passes'
// Find pairs guessed them), nothing read yet.
void passRowsToYardB(App& a, const test_scenes::TwinYard& y, const std::vector<std::pair<uint64_t, glm::dmat4>>& nears) {
    const uint64_t idA = a.clouds[0].id, idB = a.clouds[1].id;
    tolm::RegPair join = a.regRun->globalPairMap.begin()->second;
    a.regRun->regPairs.clear();
    a.regRun->regPairs.push_back(join);
    for (const auto& [near, measured] : nears) {
        join.idA = near;
        join.idB = idB;
        join.measured = measured;
        a.regRun->regPairs.push_back(join);
    }
    a.regRun->regStations[idA] = y.stationA;
    a.regRun->regStations[idB] = y.stationB;
    a.regRun->regFindingTransforms[idA] = a.clouds[0].transform;
    a.regRun->regFindingTransforms[idB] = a.clouds[1].transform;
    a.regRun->regTwinJoins.clear();
    a.regRun->regGlobalStage = 2;
}

// The readings on their thread landed as the pump lands them (300 s at most).
void twinReadsLand(App& a) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (app_test::roleStep(a, *a.regRun, tolm::twinJoinReadsPending) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(GlobalRegisterApp, AJoinItsHalfTurnedTwinFitsAsWellIsNotCalledPlaced) {
    for (const bool shed : {false, true}) {
        SCOPED_TRACE(shed ? "a shed both scanners see" : "house and yard alike turned about");
        const test_scenes::TwinYard y(shed);
        GrRig rig;
        App& a = rig.a();
        ASSERT_TRUE(searchedTwinYard(rig, y));
        const uint64_t idA = a.clouds[0].id, idB = a.clouds[1].id;
        // The passes' solve: the search's pair and one a pass read between the two yard scans,
        // from where they stand (the truth here).
        passRowsToYardB(a, y, {{idA, glm::inverse(a.clouds[0].transform) * a.clouds[1].transform}});
        // The passes' solve as the batch pump calls it: it starts the reading on a thread and
        // returns, nothing read on the frame and nothing solved, then solves once it has landed.
        a.regRun->regSolveSummary.clear();
        ASSERT_FALSE(app_test::roleStep(a, *a.regRun, tolm::solvePoseGraph, true));
        EXPECT_TRUE(a.regRun->regTwinJoins.empty());
        ASSERT_TRUE(a.regRun->regTwinJob);
        EXPECT_TRUE(a.regRun->regSolveSummary.empty()) << a.regRun->regSolveSummary;
        twinReadsLand(a);
        ASSERT_FALSE(a.regRun->regTwinJob);
        EXPECT_EQ(a.regRun->regTwinJoins.size(), 1u);
        EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::solvePoseGraph, true));
        a.regRun->regGlobalStage = 0;
        const std::string& summary = a.regRun->regSolveSummary;
        ASSERT_TRUE(a.regRun->regSolveStates.count(idB));
        if (shed) {
            EXPECT_TRUE(app_test::solveCallsPlaced(a, idB)) << summary;
            EXPECT_EQ(summary.find("turned half about the block"), std::string::npos) << summary;
        } else {
            EXPECT_EQ(a.regRun->regSolveStates.at(idB) & 15, tolm::kSolveUnchecked) << summary;
            EXPECT_NE(summary.find("  NOT PLACED: 1 cloud held to the fixed cloud only by a pair that fits as well "
                                   "turned half about the block (yard_b), moved where that pair puts it -- the way "
                                   "round is not known, not placed until you check it: yard_a - yard_b (its pose "
                                   "turned half about the block fits as well"),
                      std::string::npos)
                << summary;
        }
    }
}

// The end of Global register's passes takes rows its passes' solve did not read against their
// twins (a join the block did not hang on alone there may be the only one left after a bridge or
// a part left out): every join of two of the search's parts it may take is read on a thread
// before the end starts, the frame going on meanwhile, and the end runs once they have landed.
TEST(GlobalRegisterApp, TheRunsEndHasItsJoinsReadOnAThreadBeforeItStarts) {
    const test_scenes::TwinYard y(false);
    GrRig rig;
    App& a = rig.a();
    ASSERT_TRUE(searchedTwinYard(rig, y));
    const uint64_t idA = a.clouds[0].id, idB = a.clouds[1].id, idC = a.clouds[2].id;
    // The last pass as it ends: the search's pair, and two rows from its part to the other yard
    // scan that agree with it, so the block hangs on neither alone.
    const glm::dmat4 searchAC = a.regRun->globalPairMap.begin()->second.measured;
    const glm::dmat4 measuredAB = glm::inverse(a.clouds[0].transform) * a.clouds[1].transform;
    passRowsToYardB(a, y, {{idA, measuredAB}, {idC, glm::inverse(searchAC) * measuredAB}});
    // The last pass's solve: the block hangs on neither join alone, so it reads none.
    ASSERT_TRUE(app_test::roleStep(a, *a.regRun, tolm::solvePoseGraph, true));
    EXPECT_TRUE(a.regRun->regTwinJoins.empty());
    EXPECT_FALSE(a.regRun->regTwinJob);
    // The end's readings start on a thread and return, nothing read on the frame.
    ASSERT_TRUE(app_test::roleStep(a, *a.regRun, tolm::startRunEndTwinReads));
    EXPECT_TRUE(a.regRun->regTwinJoins.empty()) << "nothing read on the frame";
    ASSERT_TRUE(a.regRun->regTwinJob);
    EXPECT_EQ(a.regRun->regTwinJob->inputs.size(), 2u);
    twinReadsLand(a);
    ASSERT_FALSE(a.regRun->regTwinJob);
    EXPECT_EQ(a.regRun->regTwinJoins.size(), 2u) << "both joins read, on the thread";
    // Read at their poses, neither is read again; once the end leaves one join alone holding the
    // block (the other row refused), its solve takes the verdict read on the thread.
    EXPECT_FALSE(app_test::roleStep(a, *a.regRun, tolm::startRunEndTwinReads));
    a.regRun->regPairs[2].state = tolm::kPairFailed;
    EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::solvePoseGraph, true)) << "no reading left to start";
    EXPECT_FALSE(a.regRun->regTwinJob);
    EXPECT_EQ(a.regRun->regSolveStates.at(idB) & 15, tolm::kSolveUnchecked) << a.regRun->regSolveSummary;
    a.regRun->regGlobalStage = 0;
    auto read = [&](uint64_t x, uint64_t y) { return a.regRun->regTwinJoins.count({x, y}) + a.regRun->regTwinJoins.count({y, x}); };
    EXPECT_EQ(read(idA, idB), 1u);
    EXPECT_EQ(read(idC, idB), 1u);
}
