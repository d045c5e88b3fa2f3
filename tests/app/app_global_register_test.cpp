// Global register in the App without a window: a scanner-local job searched as the App hands
// it over, the finish of a search (its rows, its note, a failure said plainly) and the bundle
// links and parking that end the run that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_global_register_rig.h"
#include "app/app_reg_step.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/station_file.h"
#include "platform/atomic_file.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/room_scan.h"
#include "registration/workflow/gui/alignment.h"
#include "registration/workflow/gui/pairwise_card.h"
#include "registration/workflow/gui/pairwise_state.h"
#include "registration/scan_job_files.h"
#include "registration/workflow/align_summary.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_solve.h"
#include "synth/scan_job.h"

using app_test::grJoined;
using app_test::grResult;
using app_test::GrRig;
using app_test::grTwin;

TEST(GlobalRegisterApp, FinishWritesRowsAndNotes) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(200, "g" + std::to_string(k) + ".las");
    const uint64_t id0 = a.clouds[0].id, id1 = a.clouds[1].id, id2 = a.clouds[2].id;
    a.regRun->regFixedCloud = id0;

    // A failed search: said plainly, nothing else changes.
    rig.searched({}, "cancelled");
    a.globalSearchFinish();
    EXPECT_EQ(a.regRun->globalSearchNote, "Global search: cancelled.");
    EXPECT_EQ(a.regRun->regGlobalStage, 0);
    EXPECT_FALSE(a.regRun->globalSearchJob.done.load());

    // Nothing accepted: the note counts 0, names every cloud, and nothing moves.
    rig.searched({grResult(0, 1, false, 1.0)});
    a.globalSearchFinish();
    EXPECT_EQ(a.regRun->globalSearchNote,
              "Global search: 3 clouds mapped, 3 pairs searched in 0 s, 0 candidates verified in 0 s, 0 pairs "
              "accepted -- nothing placed (the maps found no walls in common; place the clouds roughly by hand and "
              "use Register and solve). Not placed with any other cloud: g0, g1, g2.");
    EXPECT_EQ(a.regRun->regGlobalStage, 0);
    EXPECT_TRUE(a.regRun->regPairs.empty());
    EXPECT_EQ(a.clouds[1].transform, glm::dmat4(1.0));

    // Pairs found but refused: the note names the gates that refused them and how many each.
    tolm::BlockResult freeA = grResult(0, 1, false, 1.0), freeB = grResult(1, 2, false, 1.0);
    freeA.text = freeB.text = "free space";
    rig.searched({freeA, grTwin(0, 2), freeB});
    a.globalSearchFinish();
    EXPECT_NE(a.regRun->globalSearchNote.find(" 0 pairs accepted -- nothing placed (3 pairs found but refused by the gates: "
                                      "free space 2, twin ambiguity 1; place the clouds roughly by hand and use "
                                      "Register and solve)."),
              std::string::npos)
        << a.regRun->globalSearchNote;
    EXPECT_TRUE(a.regRun->regPairs.empty());

    // Two results for one pair keep the later one; a row of the same clouds written the other
    // way round is replaced; a result naming a closed cloud is dropped.
    App::RegPair old;
    old.idA = id2;
    old.idB = id0;
    a.regRun->regPairs = {old};
    rig.searched({grResult(0, 1, true, 1.0), grResult(0, 1, true, 2.0), grResult(0, 2, true, 3.0),
                  grResult(0, 7, true, 4.0)});
    a.globalSearchFinish();
    EXPECT_NE(a.regRun->globalSearchNote.find(", 3 pairs accepted."), std::string::npos) << a.regRun->globalSearchNote;
    ASSERT_EQ(a.regRun->globalPairMap.size(), 2u);
    EXPECT_DOUBLE_EQ(a.regRun->globalPairMap.at({std::min(id0, id1), std::max(id0, id1)}).measured[3][0], 2.0);
    EXPECT_DOUBLE_EQ(a.regRun->globalPairMap.at({std::min(id0, id2), std::max(id0, id2)}).measured[3][0], 3.0);
    EXPECT_TRUE(a.regRun->regSiteGates);
    // The passes of Register and solve follow, and their end makes the bundle links.
    EXPECT_TRUE(a.regRun->regGlobalStage == 2 || a.regRun->regGlobalStage == 0);
    ASSERT_TRUE(rig.pumpBatch());
    EXPECT_EQ(a.regRun->regGlobalStage, 0);
    EXPECT_NE(a.regRun->globalSearchNote.find("bundle link"), std::string::npos) << a.regRun->globalSearchNote;
}

// Pairs refused as twins are said in the note, and the clouds the solve placed with no other
// are named; with nothing accepted the twins still say why.
TEST(GlobalRegisterApp, FinishNamesWhatItLeftOut) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(200, "t" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    const std::string twins = " left out: they place clouds in two ways the other pairs cannot tell apart";

    const tolm::BlockResult twin = grTwin(1, 2);
    rig.searched({twin, grResult(0, 2, false, 1.0)});
    a.globalSearchFinish();
    EXPECT_NE(a.regRun->globalSearchNote.find(" 0 pairs accepted -- nothing placed"), std::string::npos) << a.regRun->globalSearchNote;
    EXPECT_NE(a.regRun->globalSearchNote.find(". 1 pair" + twins), std::string::npos) << a.regRun->globalSearchNote;
    EXPECT_EQ(a.clouds[2].transform, glm::dmat4(1.0));

    const tolm::BlockResult joined = grJoined(0, 1, 1.0);
    rig.searched({joined, twin});
    a.globalSearchFinish();
    const std::string note = a.regRun->globalSearchNote;
    EXPECT_NE(note.find(" 1 pair" + twins), std::string::npos) << note;
    EXPECT_NE(note.find(" Not placed with any other cloud: t2."), std::string::npos) << note;
    ASSERT_TRUE(rig.pumpBatch());

    // Seven left out: the note the card shows names every one, the last too.
    for (int k = 3; k < 9; ++k) rig.land(200, "t" + std::to_string(k) + ".las");
    a.regRun->regPairs.clear();  // as a new search starts
    a.regRun->globalPairMap.clear();
    rig.searched({joined});
    a.globalSearchFinish();
    EXPECT_NE(a.regRun->globalSearchNote.find(" Not placed with any other cloud: t2, t3, t4, t5, t6, t7, t8."),
              std::string::npos)
        << a.regRun->globalSearchNote;
    ASSERT_TRUE(rig.pumpBatch());
}

// A cloud the search found alike another place (a pair of it refused as twins) and that one
// accepted pair alone holds to the fixed cloud is moved where that pair puts it but not called
// solved: the summary names it and the pair to check, in a later Register and solve too, and
// after the project is saved and opened again. An alike cloud a loop of pairs holds, and a
// cloud one pair of scans nobody doubted holds, are solved.
TEST(GlobalRegisterApp, CloudOnlyAnAlikePairHoldsIsNotCalledSolved) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 5; ++k) rig.land(200, "h" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    // h1 and h2 close a loop with h0; h3 hangs on h2 alone; h4 on h0 alone.
    rig.searched({grJoined(0, 1, 1.0), grJoined(1, 2, 1.0), grJoined(0, 2, 2.0), grJoined(2, 3, 1.0),
                  grJoined(0, 4, -1.0), grTwin(1, 3)});
    a.globalSearchFinish();
    auto expectStates = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[1].id));
        EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[2].id));
        EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[4].id));
        EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[3].id));
        ASSERT_TRUE(a.regRun->regSolveStates.count(a.clouds[3].id));
        EXPECT_EQ(a.regRun->regSolveStates.at(a.clouds[3].id) & 15, tolm::kSolveUnchecked);
        // Moved where the pair puts it, as Guided registration leaves a doubted join.
        EXPECT_NEAR(a.clouds[3].transform[3][0], 3.0, 1e-9);
    };
    expectStates("the finish's solve");
    ASSERT_TRUE(rig.pumpBatch());
    // The solve that ends the passes, on the rows as the search accepted them (these clouds
    // give the passes nothing to register).
    a.regRun->regPairs.clear();
    for (const auto& [key, row] : a.regRun->globalPairMap) a.regRun->regPairs.push_back(row);
    a.regRun->regGlobalStage = 2;
    a.solvePoseGraph();
    a.regRun->regGlobalStage = 0;
    expectStates("the last solve");
    // A Register and solve of its own later, the search long done, doubts the same pair.
    a.solvePoseGraph();
    expectStates("a later Register and solve");
    const std::string summary = a.regRun->regSolveSummary;
    EXPECT_NE(summary.find(": 3 clouds moved ("), std::string::npos) << summary;
    EXPECT_NE(summary.find("  NOT PLACED: 1 cloud held to the fixed cloud only by a pair of alike scans that no "
                           "other pair confirms (h3), moved where that pair puts it -- a pose the search doubted, not "
                           "placed until you check it: h2 - h3."),
              std::string::npos)
        << summary;

    // Saved and opened again: the search's results went with the session, but the clouds'
    // lines say which scans it found alike, and a Register and solve of the reopened job
    // doubts the same pair.
    std::vector<std::string> lines;
    for (const App::CloudSlot& s : a.clouds) lines.push_back(a.writeCloudLine(s, true));
    for (size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].find(" alike 1") != std::string::npos, k == 1 || k == 3) << lines[k];
    GrRig again;
    App& b = again.a();
    for (size_t k = 0; k < lines.size(); ++k) {
        b.cloudList->pendingProjectLines[a.clouds[k].path] = lines[k];
        b.cloudLands(app_test::memoryCloud({0, 0, 0}, 200), a.clouds[k].path);
    }
    ASSERT_EQ(b.clouds.size(), a.clouds.size());
    b.regRun->regFixedCloud = b.clouds[0].id;
    for (App::RegPair row : a.regRun->regPairs) {
        row.idA = b.clouds[size_t(a.cloudSlotById(row.idA))].id;
        row.idB = b.clouds[size_t(a.cloudSlotById(row.idB))].id;
        b.regRun->regPairs.push_back(row);
    }
    b.solvePoseGraph();
    for (int k : {1, 2, 4}) EXPECT_TRUE(app_test::solveCallsPlaced(b, b.clouds[size_t(k)].id)) << k;
    ASSERT_TRUE(b.regRun->regSolveStates.count(b.clouds[3].id));
    EXPECT_EQ(b.regRun->regSolveStates.at(b.clouds[3].id) & 15, tolm::kSolveUnchecked) << b.regRun->regSolveSummary;
}

// A cloud the layout check left in doubt (placed by a pair it blamed as much as the one it left
// out) is doubted as an alike scan is: held by one pair alone it is not called solved; held by a
// loop it is.
TEST(GlobalRegisterApp, CloudTheLayoutCheckLeftInDoubtIsNotSolvedOnOnePair) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 4; ++k) rig.land(200, "h" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    rig.searched({grJoined(0, 1, 1.0), grJoined(1, 2, 1.0), grJoined(0, 2, 2.0), grJoined(0, 3, -1.0)});
    a.globalSearchFinish();
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[3].id));
    ASSERT_TRUE(rig.pumpBatch());
    a.regRun->regPairs.clear();
    for (const auto& [key, row] : a.regRun->globalPairMap) a.regRun->regPairs.push_back(row);
    a.regRun->regLayoutDoubted = {a.clouds[2].id, a.clouds[3].id};
    a.solvePoseGraph();
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[1].id));
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[2].id));
    ASSERT_TRUE(a.regRun->regSolveStates.count(a.clouds[3].id));
    EXPECT_EQ(a.regRun->regSolveStates.at(a.clouds[3].id) & 15, tolm::kSolveUnchecked) << a.regRun->regSolveSummary;
    EXPECT_NE(a.regRun->regSolveSummary.find("not placed until you check it: h0 - h3."), std::string::npos)
        << a.regRun->regSolveSummary;
}

// A pair the search accepted that the solved layout contradicts (here the passes left it out,
// and the others place its two clouds two metres apart where it says six): where one chain of
// the kept pairs holds the two, neither of its clouds is called solved and the summary names
// them, the rest staying solved; where two chains that share no pair hold them, the pair is
// outvoted and all are solved.
TEST(GlobalRegisterApp, CloudsAnAcceptedPairContradictsAreNotCalledSolved) {
    struct Case {
        const char* what;
        bool secondChain;  // c0 - c3, a second chain from c1 to c3 (through c0)
        bool named;
    };
    for (const Case& c : {Case{"one chain", false, true}, Case{"two chains", true, false}}) {
        SCOPED_TRACE(c.what);
        GrRig rig;
        App& a = rig.a();
        for (int k = 0; k < 4; ++k) rig.land(200, "c" + std::to_string(k) + ".las");
        a.regRun->regFixedCloud = a.clouds[0].id;
        std::vector<tolm::BlockResult> found{grJoined(0, 1, 1.0), grJoined(1, 2, 1.0), grJoined(0, 2, 2.0),
                                             grJoined(2, 3, 1.0), grJoined(1, 3, 2.0)};
        if (c.secondChain) found.push_back(grJoined(0, 3, 3.0));
        rig.searched(found);
        a.globalSearchFinish();
        ASSERT_TRUE(rig.pumpBatch());
        const uint64_t id1 = a.clouds[1].id, id3 = a.clouds[3].id;
        App::RegPair& far = a.regRun->globalPairMap.at({std::min(id1, id3), std::max(id1, id3)});
        far.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(6.0, 0.0, 0.0));
        a.regRun->regPairs.clear();
        for (const auto& [key, row] : a.regRun->globalPairMap)
            if (&row != &far) a.regRun->regPairs.push_back(row);
        a.solvePoseGraph();
        EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[2].id)) << a.regRun->regSolveSummary;
        for (int k : {1, 3}) {
            ASSERT_TRUE(a.regRun->regSolveStates.count(a.clouds[size_t(k)].id));
            EXPECT_EQ((a.regRun->regSolveStates.at(a.clouds[size_t(k)].id) & 15) == tolm::kSolveUnchecked, c.named)
                << k;
        }
        const bool said =
            a.regRun->regSolveSummary.find(
                "  NOT PLACED: 2 clouds that a pair the search accepted puts elsewhere (c1, c3), moved "
                "where the solve puts them -- the pairs disagree, not placed until you check them.") !=
            std::string::npos;
        EXPECT_EQ(said, c.named) << a.regRun->regSolveSummary;
    }
}

// At the end of a global run a placed scan alike to a scan the run could not place (a pair of
// the two refused as twins) is taken out: put back where it stood, named, its pairs refused, so
// a later Register and solve leaves it out too. Its neighbour with no twin stays placed, and so
// does a scan alike only to the one taken out: its own pairs placed it, and taking out twins of
// twins in turn emptied whole houses.
TEST(GlobalRegisterApp, ScanAlikeToAnUnplacedScanIsTakenOutAtTheEnd) {
    GrRig rig;
    App& a = rig.a();
    for (int k = 0; k < 4; ++k) rig.land(200, "d" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    // d2 closes a loop with d0 and d1, so the solve calls it placed; d4 and d5 close one with d2.
    rig.land(200, "d4.las");
    rig.land(200, "d5.las");
    rig.land(200, "d6.las");
    rig.searched({grJoined(0, 1, 1.0), grJoined(1, 2, 1.0), grJoined(0, 2, 2.0), grTwin(2, 3), grJoined(2, 4, 1.0),
                  grJoined(2, 5, 2.0), grJoined(4, 5, 1.0), grJoined(0, 6, -1.0), grJoined(1, 6, -2.0), grTwin(2, 6)});
    a.globalSearchFinish();
    ASSERT_TRUE(rig.pumpBatch());
    // The solve that ends the passes, on the rows as the search accepted them.
    a.regRun->regPairs.clear();
    for (const auto& [key, row] : a.regRun->globalPairMap) a.regRun->regPairs.push_back(row);
    a.regRun->regGlobalStage = 2;
    a.solvePoseGraph();
    for (int k : {2, 4, 5, 6}) ASSERT_TRUE(app_test::solveCallsPlaced(a, a.clouds[size_t(k)].id)) << k;
    a.regRun->globalSearchNote.clear();
    app_test::roleStep(a, *a.regRun, tolm::globalSearchLeaveOutAlike);
    a.regRun->regGlobalStage = 0;
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[1].id));
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[6].id));
    EXPECT_NEAR(a.clouds[6].transform[3][0], -1.0, 1e-9);
    EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[2].id));
    EXPECT_EQ(a.clouds[2].transform, glm::dmat4(1.0));
    EXPECT_NEAR(a.clouds[1].transform[3][0], 1.0, 1e-9);
    EXPECT_NE(a.regRun->globalSearchNote.find(" 1 cloud not placed (d2): each fits two places against a scan the solve could "
                                      "not place"),
              std::string::npos)
        << a.regRun->globalSearchNote;
    EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[4].id));
    EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[5].id));
    EXPECT_NE(a.regRun->globalSearchNote.find(" Also 2 clouds not placed (d4, d5): only it held them to the block."),
              std::string::npos)
        << a.regRun->globalSearchNote;
    a.solvePoseGraph();
    EXPECT_FALSE(app_test::solveCallsPlaced(a, a.clouds[2].id)) << a.regRun->regSolveSummary;
    EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[1].id)) << a.regRun->regSolveSummary;
}

TEST(GlobalRegisterApp, BundleLinksAndParking) {
    GrRig rig;
    App& a = rig.a();
    rig.land(10, "block0.las");  // x 0..9
    rig.land(10, "block1.las");
    rig.land(11, "locked.las", true);  // 10 m wide, locked: stays, takes no room
    rig.land(5, "loose.las");          // 4 m wide
    rig.land(11, "other.las");         // a component of its own
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    const uint64_t id0 = a.clouds[0].id, id1 = a.clouds[1].id;
    a.regRun->regFixedCloud = id0;
    a.regRun->regSolveStates[id0] = 1;
    a.regRun->regSolveStates[id1] = 2;
    a.regRun->regSolveStates[a.clouds[2].id] = 3;
    a.regRun->regSolveStates[a.clouds[3].id] = 3;
    a.regRun->regSolveStates[a.clouds[4].id] = 2 | (1 << 4);
    // The link exists the other way round: overwritten in place, not doubled.
    App::BundleLink existing;
    existing.idA = id0;
    existing.idB = id1;
    a.bundleLinks = {existing};
    App::RegPair row;
    row.idA = id1;
    row.idB = id0;
    row.state = tolm::kPairPose;
    row.used = 1;
    row.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(0.5, 0, 0));
    row.result.fitness = 0.6;
    App::RegPair unused = row;
    unused.idA = a.clouds[3].id;
    unused.used = 0;
    a.regRun->regPairs = {row, unused};
    a.regRun->globalSearchNote = "Global search: done.";
    const size_t undoBefore = a.view.drawingUndo.undoStack.size();
    a.makeBundleLinks();
    ASSERT_EQ(a.bundleLinks.size(), 1u);
    EXPECT_EQ(a.bundleLinks[0].idA, id1);
    EXPECT_DOUBLE_EQ(a.bundleLinks[0].relative[3][0], 0.5);
    EXPECT_DOUBLE_EQ(a.bundleLinks[0].overlap, 0.6);
    // The other component first (its own group), then the loose clouds in slot order; the
    // locked one keeps its place and the next lands where it would have gone.
    EXPECT_DOUBLE_EQ(a.clouds[4].pose.tx, 12.0);  // block's largest x 9, plus 3
    EXPECT_DOUBLE_EQ(a.clouds[2].pose.tx, 0.0);
    EXPECT_DOUBLE_EQ(a.clouds[3].pose.tx, 25.0);  // 12 + 10 wide + 3
    EXPECT_DOUBLE_EQ(a.clouds[3].pose.ty, 0.0);   // smallest y already the block's
    EXPECT_EQ(a.regRun->globalSearchNote,
              "Global search: done. 1 bundle link made -- 2 cloud(s) the solve could not attach were parked beside "
              "the block: drag each into place and use Register and solve.");
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), undoBefore + 2);
    EXPECT_EQ(a.view.drawingUndo.undoStack.back().label, "parked beside the bundle");

    // Every picked cloud in the block: links only.
    for (size_t k = 2; k < a.clouds.size(); ++k) a.regRun->regPicked[k] = 0;
    a.regRun->globalSearchNote.clear();
    a.makeBundleLinks();
    EXPECT_EQ(a.regRun->globalSearchNote, " 1 bundle link made.");
    // The fixed cloud not connected: no block, no parking.
    a.regRun->regSolveStates[id0] = 3;
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    const double before = a.clouds[3].pose.tx;
    a.makeBundleLinks();
    EXPECT_DOUBLE_EQ(a.clouds[3].pose.tx, before);

    // A bundle the run could not attach that a solve before it placed (a yard a first run left
    // apart) goes back where that solve left it, not beside the block; a cloud no solve placed
    // before is parked as above.
    a.regRun->regSolveStates[id0] = 1;
    tolm::GlobalSearchJob& job = a.regRun->globalSearchJob;
    job.ids.clear();
    job.placedBefore.clear();
    job.transforms.clear();
    for (size_t k = 0; k < a.clouds.size(); ++k) {
        job.ids.push_back(a.clouds[k].id);
        job.placedBefore.push_back(k == 4 ? 1 : 0);
        job.transforms.push_back(glm::translate(glm::dmat4(1.0), glm::dvec3(k == 4 ? -7.0 : 0.0, 2.0, 0.0)));
    }
    a.clouds[4].pose.tx = 40.0;
    a.retransformCloud(4, false);
    a.clouds[3].pose.tx = 0.0;
    a.retransformCloud(3, false);
    a.regRun->globalSearchNote.clear();
    a.makeBundleLinks();
    EXPECT_NEAR(a.clouds[4].transform[3][0], -7.0, 1e-9);
    EXPECT_NEAR(a.clouds[4].transform[3][1], 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(a.clouds[3].pose.tx, 12.0);  // parked where the other group went before
    EXPECT_EQ(a.regRun->globalSearchNote,
              " 1 bundle link made -- 1 cloud(s) the solve could not attach were parked beside the block: drag "
              "each into place and use Register and solve -- 1 cloud(s) the solve could not attach stay where "
              "the solve before this run left them.");
    job.clear();
}

// The alignment queue: a locked cloud and a closed one become rows of their own and the run
// goes on; Revert puts every moved cloud back and drops the links the run made.
TEST(GlobalRegisterApp, AlignmentQueueRowsAndRevert) {
    GrRig rig;
    App& a = rig.a();
    rig.land(400, "ref.las");
    rig.land(400, "moving.las");
    rig.land(400, "locked.las", true);
    const uint64_t ref = a.clouds[0].id, moving = a.clouds[1].id, locked = a.clouds[2].id;
    tolm::queueAlignments(*a.pairwise, {moving, locked, 987654}, ref, false);
    EXPECT_TRUE(tolm::alignmentBusy(*a.pairwise));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (tolm::alignmentBusy(*a.pairwise) && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        app_test::regLinkStep(a, *a.pairwise, tolm::alignmentPump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(tolm::alignmentBusy(*a.pairwise));
    ASSERT_EQ(a.pairwise->alignRows.size(), 3u);
    EXPECT_EQ(a.pairwise->alignRows[0].moving, moving);
    EXPECT_EQ(a.pairwise->alignRows[1].result.error, "locked -- unlock it first");
    EXPECT_EQ(a.pairwise->alignRows[2].result.error, "cloud no longer open");
    EXPECT_TRUE(a.pairwise->alignDialogAsk);
    EXPECT_EQ(a.shared.statusText().rfind("Aligned 1 of 3 clouds to 'ref' -- Keep or Revert in the Alignment window", 0),
              0u) << a.shared.statusText();
    // Revert: every cloud back where it was before the run, and no link left between the pair.
    app_test::roleStep(a, *a.pairwise, tolm::revertAlignments);
    EXPECT_EQ(a.clouds[1].transform, glm::dmat4(1.0));
    for (const App::BundleLink& l : a.bundleLinks) EXPECT_FALSE(l.idA == ref && l.idB == moving);
    EXPECT_TRUE(a.pairwise->alignRows.empty());
    EXPECT_EQ(a.shared.statusText(), "Alignment reverted.");
}

// Fine align onto a cloud where every moving cloud is locked: nothing moves, and the dialog
// says so instead of counting "0 transforms" and claiming a bundle; there is nothing to revert.
TEST(GlobalRegisterApp, AlignmentThatMovedNothingSaysSo) {
    GrRig rig;
    App& a = rig.a();
    rig.land(400, "ref.las");
    rig.land(400, "locked.las", true);
    const uint64_t ref = a.clouds[0].id, locked = a.clouds[1].id;
    tolm::queueAlignments(*a.pairwise, {locked}, ref, false);
    for (int i = 0; i < 100 && tolm::alignmentBusy(*a.pairwise); ++i) app_test::regLinkStep(a, *a.pairwise, tolm::alignmentPump);
    ASSERT_FALSE(tolm::alignmentBusy(*a.pairwise));
    ASSERT_EQ(a.pairwise->alignRows.size(), 1u);
    EXPECT_EQ(a.pairwise->alignRows[0].result.error, "locked -- unlock it first");
    EXPECT_TRUE(a.bundleLinks.empty());
    EXPECT_EQ(a.shared.statusText(), "Nothing aligned to 'ref' -- the Alignment window says why for each cloud.");
    const std::vector<std::string> lines = app_test::roleStep(a, *a.pairwise, tolm::alignmentSummary);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Nothing moved: no transform was applied and no bundle was made.");
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("are now a bundle"), std::string::npos) << l;
        EXPECT_EQ(l.find("saved with the project"), std::string::npos) << l;
    }
}

// An alignment's pose applied: its "Moved" cell gives how far the cloud's centre went and the
// turn the applied step made, not the engine's last stage (a coarse align's fine ICP after its
// yaw search turned it the most).
TEST(GlobalRegisterApp, AlignmentMovedCellIsTheStepApplied) {
    struct Case {
        double yawDeg;
        glm::dvec3 shift;
        const char* cell;
    };
    const Case cases[] = {{-44.34, {3.0, -2.0, 0.0}, "9.313 m / 44.34 deg"},
                          {130.34, {-1.0, 5.0, 0.1}, "21.284 m / 130.34 deg"}};
    for (const Case& c : cases) {
        GrRig rig;
        App& a = rig.a();
        rig.land(400, "ref.las");
        rig.land(21, "moving.las");  // x 0..20 at y 1, z 2: its centre (10, 1, 2)
        const glm::dmat4 step = glm::translate(glm::dmat4(1.0), c.shift) *
                                glm::rotate(glm::dmat4(1.0), glm::radians(c.yawDeg), glm::dvec3(0, 0, 1));
        tolm::RegResult& r = a.pairwise->alignJob.result;
        r.ok = true;
        r.confident = true;
        r.rotationDeg = 1.84;  // the engine's fine stage alone
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) r.rotation[size_t(row * 3 + col)] = step[col][row];
            r.translation[size_t(row)] = step[3][row];
        }
        a.pairwise->alignInFlight = {a.clouds[1].id, a.clouds[0].id, 1};
        a.pairwise->alignLoads[0] = a.clouds[0].cloud;
        a.pairwise->alignLoads[1] = a.clouds[1].cloud;
        a.pairwise->alignJob.resultReady = true;
        app_test::regLinkStep(a, *a.pairwise, tolm::alignmentPump);
        ASSERT_EQ(a.pairwise->alignRows.size(), 1u) << c.yawDeg;
        const tolm::AlignRow& row = a.pairwise->alignRows[0];
        ASSERT_TRUE(row.applied) << row.result.error;
        const glm::dvec3 centre(10.0, 1.0, 2.0);
        EXPECT_NEAR(row.moved, glm::length(glm::dvec3(step * glm::dvec4(centre, 1.0)) - centre), 1e-4);
        EXPECT_EQ(tolm::alignMovedText(row.moved, row.turned), c.cell);
    }
}

// The pairwise card: the reference never moves, and a result is not applied to a cloud that
// was closed after it was registered.
TEST(GlobalRegisterApp, PairwiseCardRefusesTheReferenceAndAClosedCloud) {
    GrRig rig;
    App& a = rig.a();
    rig.land(200, "p0.las");
    rig.land(200, "p1.las");
    a.pairwise->pairRefIndex = 0;
    a.selectedCloud = 0;
    a.startPairRegistration(true, true);
    EXPECT_FALSE(a.pairwise->pairRegJob.running.load());
    EXPECT_EQ(a.pairwise->pairRegMoving, -1);
    a.selectedCloud = 1;
    a.startPairRegistration(false, true);
    EXPECT_EQ(a.pairwise->pairRegMoving, 1);
    EXPECT_FALSE(a.pairwise->pairRegParams.coarse);
    EXPECT_TRUE(a.pairwise->pairRegParams.fine);
    for (int k = 0; k < 12000 && !a.pairwise->pairRegResultShown; ++k) {
        tolm::pairRegistrationPump(*a.pairwise);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(a.pairwise->pairRegResultShown);
    a.pairwise->pairRegResult.ok = true;
    a.pairwise->pairRegResult.translation = {1.0, 0.0, 0.0};
    a.pairwise->pairRegMovingId = 424242;  // as after the cloud was closed
    app_test::roleStep(a, *a.pairwise, tolm::applyPairRegistration);
    EXPECT_EQ(a.shared.statusText(),
              "Registration: the cloud that was registered is no longer open -- nothing was moved.");
    EXPECT_EQ(a.clouds[1].transform, glm::dmat4(1.0));
    EXPECT_FALSE(a.pairwise->pairRegResultShown);
}

// The final Refine V3 of Register and solve: nothing starts without a kept connection; with
// one it runs as the bundle refine job and its summary joins the solve summary.
TEST(GlobalRegisterApp, FinalRefineV3JoinsTheSolveSummary) {
    GrRig rig;
    App& a = rig.a();
    rig.land(300, "v0.las");
    rig.land(300, "v1.las");
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regFixedCloud = a.clouds[0].id;
    App::RegPair row;
    row.idA = a.clouds[0].id;
    row.idB = a.clouds[1].id;
    row.state = tolm::kPairPose;
    row.hand = 1;
    row.used = 0;  // dropped by the last solve: no connection
    a.regRun->regPairs = {row};
    a.startFinalRefineV3();
    EXPECT_FALSE(a.regRun->finalRefineV3Pending);
    EXPECT_FALSE(a.refine->bundleRefineJob.running.load());
    a.regRun->regPairs[0].used = 1;
    a.regRun->regSolveSummary = "Pose graph: solved.";
    a.startFinalRefineV3();
    ASSERT_TRUE(a.regRun->finalRefineV3Pending) << a.regRun->regSolveSummary;
    for (int k = 0; k < 24000 && a.regRun->finalRefineV3Pending; ++k) {
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(a.regRun->finalRefineV3Pending);
    EXPECT_EQ(a.regRun->regSolveSummary.rfind("Pose graph: solved.  Final Refine V3: ", 0), 0u) << a.regRun->regSolveSummary;

    // The end of a road: without scanner positions it says so and starts nothing.
    a.regRun->regSolveSummary = "Pose graph: solved.";
    app_test::roleStep(a, *a.regRun, tolm::finishWithRefineV3,
                       std::vector<std::pair<uint64_t, uint64_t>>{{a.clouds[0].id, a.clouds[1].id}});
    EXPECT_FALSE(a.regRun->finalRefineV3Pending);
    EXPECT_EQ(a.regRun->regSolveSummary,
              "Pose graph: solved.  No final Refine V3: fewer than two placed scans have a scanner "
              "position (an E57 scan's own, " +
                  tolm::stationFileAbout() + ", or one Find pairs estimated above its floor).");

    // Where Find pairs put the scanners, they stand in, carried as the clouds moved since; a
    // scan kept in its scanner's coordinates gives its file's origin before the floor's guess.
    a.regRun->regFindingTransforms = {{a.clouds[0].id, glm::dmat4(1.0)}, {a.clouds[1].id, glm::dmat4(1.0)}};
    a.regRun->regStations = {{a.clouds[0].id, glm::dvec3(0.0, 0.0, 1.5)},
                     {a.clouds[1].id, glm::dvec3(3.0, 0.0, 1.5)}};
    a.clouds[1].transform = glm::translate(glm::dmat4(1.0), glm::dvec3(1.0, 0.0, 0.0));
    glm::dvec3 scanner(0.0);
    ASSERT_TRUE(app_test::roleStep(a, *a.regRun, tolm::finalRefineScanner, a.clouds[1], scanner));
    EXPECT_LT(glm::length(scanner - glm::dvec3(4.0, 0.0, 1.5)), 1e-9);
    a.regRun->regScanners = {{a.clouds[1].id, glm::dvec3(3.0, 0.0, 1.2)}};
    ASSERT_TRUE(app_test::roleStep(a, *a.regRun, tolm::finalRefineScanner, a.clouds[1], scanner));
    EXPECT_LT(glm::length(scanner - glm::dvec3(4.0, 0.0, 1.2)), 1e-9);
    a.regRun->regSolveSummary = "Pose graph: solved.";
    app_test::roleStep(a, *a.regRun, tolm::finishWithRefineV3,
                       std::vector<std::pair<uint64_t, uint64_t>>{{a.clouds[0].id, a.clouds[1].id}});
    ASSERT_TRUE(a.regRun->finalRefineV3Pending) << a.regRun->regSolveSummary;
    for (int k = 0; k < 24000 && a.regRun->finalRefineV3Pending; ++k) {
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(a.regRun->regSolveSummary.rfind("Pose graph: solved.  Final Refine V3: ", 0), 0u) << a.regRun->regSolveSummary;

    // A bundle the fixed cloud does not reach stays out: nothing holds its frame or its scale.
    rig.land(300, "v2.las");
    rig.land(300, "v3.las");
    App::RegPair apart = a.regRun->regPairs[0];
    apart.idA = a.clouds[2].id;
    apart.idB = a.clouds[3].id;
    a.regRun->regPairs.push_back(apart);
    EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::finalRefineBlock).size(), 4u);  // before any solve: every cloud
    a.regRun->regSolveStates = {{a.clouds[0].id, 1},
                        {a.clouds[1].id, 2},
                        {a.clouds[2].id, tolm::kSolveApart | 16},
                        {a.clouds[3].id, tolm::kSolveApart | 16}};
    EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::finalRefineBlock), (std::unordered_set<uint64_t>{a.clouds[0].id, a.clouds[1].id}));

    // Nor does a scan the solve left to be checked, joined to the block though it is: its
    // misfit would pull the placed scans it hangs on, or refuse their refine.
    a.regRun->regPairs[1].idA = a.clouds[1].id;
    a.regRun->regSolveStates[a.clouds[2].id] = 2;
    a.regRun->regSolveStates[a.clouds[3].id] = tolm::kSolveUnchecked;
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::finalRefineBlock),
              (std::unordered_set<uint64_t>{a.clouds[0].id, a.clouds[1].id, a.clouds[2].id}));
    a.startFinalRefineV3();
    ASSERT_TRUE(a.regRun->finalRefineV3Pending) << a.regRun->regSolveSummary;
    const std::vector<uint64_t> refined = a.refine->bundleRefineIds;
    for (int k = 0; k < 24000 && a.regRun->finalRefineV3Pending; ++k) {
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(std::count(refined.begin(), refined.end(), a.clouds[3].id), 0);
    EXPECT_EQ(refined.size(), 3u);
}
