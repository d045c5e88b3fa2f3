// What Global register settles by the layout it placed, in the App without a window: pairs of
// alike rooms, parts held apart by pairs of little in common, and solves run again once a pair
// is taken or left out.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_global_register_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "registration/room_scan.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_solve.h"

using app_test::grJoined;
using app_test::GrRig;
using app_test::grTwin;

namespace {

glm::dmat4 turnAbout(const glm::dvec3& at, double deg) {
    return glm::translate(glm::dmat4(1.0), at) *
           glm::rotate(glm::dmat4(1.0), glm::radians(deg), glm::dvec3(0.0, 0.0, 1.0)) *
           glm::translate(glm::dmat4(1.0), -at);
}

// Scans of the furnished room from these stations, each cloud standing at starts[k] (its points
// where it stands), and the search's views of them.
std::vector<std::vector<float>> grRoomScans(GrRig& rig, const std::vector<glm::dvec3>& stations,
                                            const std::vector<glm::dmat4>& starts) {
    App& a = rig.a();
    std::vector<std::vector<float>> world;
    for (size_t k = 0; k < stations.size(); ++k) {
        rig.land(200, "c" + std::to_string(k) + ".las");
        a.setCloudPoseFromMatrix(a.clouds[k], starts[k]);
        a.retransformCloud(int(k), false);
        std::vector<float> pts = test_scenes::furnishedRoomScan(stations[k]);
        for (size_t i = 0; i < pts.size(); i += 3) {
            const glm::dvec4 p = starts[k] * glm::dvec4(pts[i] + stations[k].x, pts[i + 1] + stations[k].y,
                                                        pts[i + 2] + stations[k].z, 1.0);
            for (int c = 0; c < 3; ++c) pts[i + size_t(c)] = float(p[c]);
        }
        world.push_back(std::move(pts));
    }
    return world;
}

void grPrepareViews(App& a, const std::vector<std::vector<float>>& world,
                    const std::vector<glm::dvec3>& stations, const std::vector<glm::dmat4>& starts) {
    std::vector<const std::vector<float>*> pts;
    std::vector<std::array<double, 3>> at;
    for (size_t k = 0; k < world.size(); ++k) {
        pts.push_back(&world[k]);
        const glm::dvec4 s = starts[k] * glm::dvec4(stations[k], 1.0);
        at.push_back({s.x, s.y, s.z});
    }
    tolm::prepareLayoutViews(pts, at, tolm::searchParamsFor(0), nullptr, a.regRun->globalSearchJob.views);
}

void expectAt(const App& a, size_t k, const glm::dmat4& want) {
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(a.clouds[k].transform[col][row], want[col][row], 1e-4) << k << col << row;
}

}  // namespace

// A pair the search found to fit two places, against a cloud it placed: its true place agrees
// with the scans there, its other place (the third scan turned about its scanner) clashes with
// them, so the layout settles it and the cloud is placed and the pair named. Where its places
// are both refused, or both allowed, the pair stays a twin and the cloud is not placed.
TEST(GlobalRegisterApp, TwinTheLayoutSettlesIsPlacedOnItsOnePlace) {
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    const glm::dmat4 right(1.0), turned = turnAbout(stations[2], 180.0),
                                 quarter = turnAbout(stations[2], 90.0);
    struct Case {
        const char* what;
        std::vector<glm::dmat4> places;  // the twin's poses of the third scan
        bool settled;
    };
    const Case cases[] = {
        {"true place and turned about", {turned, right}, true},
        {"turned about and a quarter turn", {turned, quarter}, false},
        {"the true place and one nothing sees",
         {right, glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 100.0, 0.0))},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrRig rig;
        App& a = rig.a();
        std::vector<std::vector<float>> world;
        for (size_t k = 0; k < stations.size(); ++k) {
            rig.land(200, "c" + std::to_string(k) + ".las");
            std::vector<float> pts = test_scenes::furnishedRoomScan(stations[k]);
            for (size_t i = 0; i < pts.size(); ++i) pts[i] += float(stations[k][i % 3]);
            world.push_back(std::move(pts));
        }
        // The third scan starts 20 m off, where the search found it.
        const glm::dmat4 start = glm::translate(glm::dmat4(1.0), glm::dvec3(20.0, 0.0, 0.0));
        a.setCloudPoseFromMatrix(a.clouds[2], start);
        a.retransformCloud(2, false);
        for (size_t i = 0; i < world[2].size(); i += 3) world[2][i] += 20.0f;
        a.regRun->regFixedCloud = a.clouds[0].id;
        tolm::BlockResult twin = grTwin(1, 2);
        for (const glm::dmat4& place : c.places) {
            tolm::PoseHypothesis h;
            h.pose = place * glm::inverse(start);
            h.icp.rmse = 0.01;
            h.icp.matchedShare = 0.4;
            h.icp.structureShare = 0.4;
            h.icp.structureMatched = 5000;
            h.icp.matched = 10000;
            twin.hypotheses.push_back(h);
        }
        twin.pose = twin.hypotheses[0].pose;
        rig.searched({grJoined(0, 1, 0.0), twin});
        std::vector<const std::vector<float>*> pts;
        std::vector<std::array<double, 3>> at;
        for (size_t k = 0; k < world.size(); ++k) {
            pts.push_back(&world[k]);
            at.push_back({stations[k].x + (k == 2 ? 20.0 : 0.0), stations[k].y, stations[k].z});
        }
        tolm::prepareLayoutViews(pts, at, tolm::searchParamsFor(0), nullptr, a.regRun->globalSearchJob.views);
        a.globalSearchFinish();
        const std::string note = a.regRun->globalSearchNote;
        EXPECT_EQ(app_test::solveCallsPlaced(a, a.clouds[2].id), c.settled) << note << "\n"
                                                                            << a.regRun->regSolveSummary;
        EXPECT_EQ(
            note.find("1 pair of alike rooms settled by the placed layout (c1 - c2)") != std::string::npos,
            c.settled)
            << note;
        if (c.settled) {
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row)
                    EXPECT_NEAR(a.clouds[2].transform[col][row], col == row ? 1.0 : 0.0, 1e-4) << col << row;
        }
        ASSERT_TRUE(rig.pumpBatch());
    }
}

// A part apart (two scans joined to each other, 20 m off) that the fixed cloud's part reaches
// only by pairs refused for their small share in common: taken where two such pairs put it and
// the layout agrees, and every other place clashes; one pair alone, two that disagree, or a pair
// refused by another gate leave it apart.
TEST(GlobalRegisterApp, PartApartIsPlacedWhereTwoPairsOfLittleInCommonAgree) {
    const std::vector<glm::dvec3> stations{
        {1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}, {2.2, 2.9, 1.6}};
    const glm::dmat4 start = glm::translate(glm::dmat4(1.0), glm::dvec3(20.0, 0.0, 0.0));
    const glm::dmat4 right(1.0), turned = turnAbout(glm::dvec3(3.1, 2.0, 1.6), 180.0);
    struct Bridge {
        int a, b;
        glm::dmat4 place;  // where it puts the part
        const char* gate;
    };
    struct Case {
        const char* what;
        std::vector<Bridge> bridges;
        bool placed;
    };
    const Case cases[] = {
        {"two agree, a third lays it turned about",
         {{0, 2, right, "structure overlap"}, {1, 3, right, "overlap"}, {0, 3, turned, "structure overlap"}},
         true},
        {"one pair alone", {{0, 2, right, "structure overlap"}}, false},
        {"two disagree", {{0, 2, right, "structure overlap"}, {1, 3, turned, "structure overlap"}}, false},
        {"one of the two refused by the free space",
         {{0, 2, right, "structure overlap"}, {1, 3, right, "free space"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrRig rig;
        App& a = rig.a();
        const std::vector<glm::dmat4> starts{right, right, start, start};
        const std::vector<std::vector<float>> world = grRoomScans(rig, stations, starts);
        a.regRun->regFixedCloud = a.clouds[0].id;
        std::vector<tolm::BlockResult> results{grJoined(0, 1, 0.0), grJoined(2, 3, 0.0)};
        for (const Bridge& b : c.bridges) {
            tolm::BlockResult r = grJoined(b.a, b.b, 0.0);
            r.pose = b.place * glm::inverse(start);
            r.startPose = r.pose;
            r.ok = false;
            r.text = b.gate;
            r.icp.ok = true;
            r.icp.structureShare = 0.03;
            r.icp.structureMatched = 400;
            results.push_back(r);
        }
        rig.searched(results);
        grPrepareViews(a, world, stations, starts);
        a.globalSearchFinish();
        const std::string note = a.regRun->globalSearchNote;
        for (size_t k : {size_t(2), size_t(3)})
            EXPECT_EQ(app_test::solveCallsPlaced(a, a.clouds[k].id), c.placed) << note << "\n"
                                                                               << a.regRun->regSolveSummary;
        EXPECT_EQ(
            note.find("2 clouds placed by pairs that share little (c0 - c2, c1 - c3)") != std::string::npos,
            c.placed)
            << note;
        if (c.placed) {
            expectAt(a, 2, right);
            expectAt(a, 3, right);
        }
        ASSERT_TRUE(rig.pumpBatch());
        // At the run's end the note says placed only of what its last solve places.
        const bool claims = a.regRun->globalSearchNote.find("2 clouds placed by pairs that share little") != std::string::npos;
        const bool both = app_test::solveCallsPlaced(a, a.clouds[2].id) && app_test::solveCallsPlaced(a, a.clouds[3].id);
        EXPECT_EQ(claims, c.placed && both) << a.regRun->globalSearchNote;
    }
}

// The note of a part placed by pairs that share little, held to the run's last solve: a cloud
// that solve no longer places is not said placed (a cloud "placed by pairs that share little"
// and then "NOT CONNECTED" 55 m off).
TEST(GlobalRegisterApp, TheBridgeNoteSaysOnlyWhatTheLastSolvePlaces) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 4; ++k) rig.land(200, "b" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    const std::string before = "Global search: done. ";
    struct Case {
        const char* what;
        int32_t state2, state3;
        const char* want;
    };
    const Case cases[] = {
        {"both still placed", 2, 2, "2 clouds placed by pairs that share little (b0 - b2, b1 - b3)"},
        {"one lost", 2, 3,
         "1 cloud placed by pairs that share little (b0 - b2, b1 - b3): each alone had too little in common to be "
         "accepted; they put the clouds in one place, which the placed layout contradicts nowhere, and every other "
         "place the search found clashes. Pairs that share little (b0 - b2, b1 - b3) put b3 in place, but the passes "
         "that followed found no pair to hold it there: not placed."},
        {"both lost", tolm::kSolveApart | 16, 3,
         "Pairs that share little (b0 - b2, b1 - b3) put b2, b3 in place, but the passes that followed found no pair "
         "to hold them there: not placed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.regRun->regBridged.clouds = {a.clouds[2].id, a.clouds[3].id};
        a.regRun->regBridged.pairs = {"b0 - b2", "b1 - b3"};
        a.regRun->regBridged.note =
            "2 clouds placed by pairs that share little (b0 - b2, b1 - b3): each alone had too little in common to "
            "be accepted; they put the clouds in one place, which the placed layout contradicts nowhere, and every "
            "other place the search found clashes.";
        a.regRun->globalSearchNote = before + a.regRun->regBridged.note + " 3 bundle links made.";
        a.regRun->regSolveStates = {{a.clouds[0].id, 1}, {a.clouds[1].id, 2}, {a.clouds[2].id, c.state2}, {a.clouds[3].id, c.state3}};
        app_test::roleStep(a, *a.regRun, tolm::globalSearchBridgeNoteAtEnd);
        EXPECT_EQ(a.regRun->globalSearchNote.rfind(before, 0), 0u) << a.regRun->globalSearchNote;
        EXPECT_NE(a.regRun->globalSearchNote.find(c.want), std::string::npos) << a.regRun->globalSearchNote;
        EXPECT_NE(a.regRun->globalSearchNote.find(" 3 bundle links made."), std::string::npos) << a.regRun->globalSearchNote;
        EXPECT_TRUE(a.regRun->regBridged.note.empty());
    }
    a.regRun->regGlobalStage = 0;
}

// A solve dropped to be run again gives back the rows it rejected: what refused them may be the
// very row the check takes out, and without them a wing the wrong pair had pulled apart was left
// unplaced where the solve first placed it.
TEST(GlobalRegisterApp, ADroppedSolveGivesBackTheRowsItRejected) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 4; ++k) rig.land(200, "d" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    rig.searched({grJoined(0, 1, 1.0), grJoined(1, 2, 1.0), grJoined(2, 3, 1.0), grJoined(0, 3, 3.0),
                  grJoined(0, 2, 7.0)});
    for (const tolm::BlockResult& r : a.regRun->globalSearchJob.results) ASSERT_TRUE(app_test::roleStep(a, *a.regRun, tolm::globalSearchTakePair, r));
    std::vector<glm::dmat4> before;
    for (const App::CloudSlot& s : a.clouds) before.push_back(s.transform);
    a.solvePoseGraph();
    int rejected = 0;
    for (const App::RegPair& r : a.regRun->regPairs) rejected += r.hand == 0 && r.graphDropped ? 1 : 0;
    ASSERT_GT(rejected, 0) << a.regRun->regSolveSummary;
    app_test::roleStep(a, *a.regRun, tolm::dropLastSolve);
    for (const App::RegPair& r : a.regRun->regPairs) {
        EXPECT_EQ(r.hand, -1);
        EXPECT_EQ(r.graphDropped, 0);
    }
    for (size_t k = 0; k < before.size(); ++k) expectAt(a, k, before[k]);
    a.solvePoseGraph();
    int again = 0;
    for (const App::RegPair& r : a.regRun->regPairs) again += r.hand == 0 && r.graphDropped ? 1 : 0;
    EXPECT_EQ(again, rejected) << a.regRun->regSolveSummary;
    a.regRun->regGlobalStage = 0;
}
