// Global register in the App on whole scanner-local jobs: rooms that look alike, a room turned
// about, every station right or named, and a registered job that keeps its layout.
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

using app_test::GrRig;

namespace {

// A scanner-local job of two rooms and two doorways, opened as a folder and laid out in rows,
// its scanners at their origins and scan times in the walk order, as the program hands it to
// the search; searched by Global register and the passes that follow run to their end.
struct GrRoomsJob {
    std::vector<testscene::JobStation> st;
    glm::dmat4 laidOut0{1.0};
    std::vector<glm::dmat4> laidOut;  // every cloud as the layout put it, before the run
    std::string note;  // the note as the finish wrote it, before the passes
    size_t solveSteps = 0;  // undo steps of the finish's solve
};

void grRunRoomsJob(GrRig& rig, int furnitureMin, int furnitureMax, uint32_t seed, GrRoomsJob& out) {
    App& a = rig.a();
    const std::string jobDir = rig.path("job");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 1, seed);
    if (furnitureMin >= 0) jp.furnitureMin = furnitureMin;
    if (furnitureMax >= 0) jp.furnitureMax = furnitureMax;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    out.st = testscene::readJobJson(jobDir + "/job.json");
    const std::vector<testscene::JobStation>& st = out.st;
    ASSERT_EQ(st.size(), 4u);
    const int walk[4] = {0, 2, 1, 3};
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    app_test::askLayOutFolder(a, paths);
    for (size_t i = 0; i < st.size(); ++i) {
        const std::string& path = paths[i];
        ASSERT_TRUE(tolm::writeFileAtomic(path + ".station.txt", "0 0 0\n"));
        const double start = 1.3e9 + 600.0 * walk[i];
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %.1f 0 gps\n", start, start + 300.0);
        ASSERT_TRUE(tolm::writeFileAtomic(path + ".time.txt", text));
        auto c = app_test::memoryCloudOfLas(path);
        ASSERT_TRUE(c) << path;
        app_test::landUnlocked(a, c, path);
    }
    ASSERT_EQ(a.folderAsk.laidOut, 4);
    out.laidOut0 = a.clouds[0].transform;
    for (const App::CloudSlot& c : a.clouds) out.laidOut.push_back(c.transform);
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(a)) << a.regRun->globalSearchNote;
    const size_t undoBefore = a.view.drawingUndo.undoStack.size();
    a.globalSearchFinish();
    out.note = a.regRun->globalSearchNote;
    std::set<int32_t> groups;
    const std::vector<tolm::UndoRecord>& undo = a.view.drawingUndo.undoStack;
    for (size_t k = undoBefore; k < undo.size(); ++k)
        if (undo[k].label == "pose graph") groups.insert(undo[k].gestureId);
    out.solveSteps = groups.size();
    ASSERT_TRUE(rig.pumpBatch());
}

// The rotation in degrees and the shift at the origin of got against want.
void grPoseError(const glm::dmat4& want, const glm::dmat4& got, double* deg, double* shift) {
    const glm::dmat4 e = glm::inverse(want) * got;
    *deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    *shift = glm::length(glm::dvec3(e[3]));
}

// How far cloud i sits from where job.json has it relative to cloud ref: the rotation in
// degrees and the shift at its scanner (its origin).
void grOff(App& a, const GrRoomsJob& j, size_t ref, size_t i, double* deg, double* shift) {
    grPoseError(glm::inverse(j.st[ref].worldFromLocalTrue) * j.st[i].worldFromLocalTrue,
                app_test::relativeInFiles(a, ref, i), deg, shift);
}

// The clouds of each part the solve placed together, by their place in the job.
std::map<int32_t, std::vector<size_t>> grParts(App& a, const GrRoomsJob& j) {
    std::map<int32_t, std::vector<size_t>> parts;
    for (size_t i = 0; i < j.st.size(); ++i) {
        const auto it = a.regRun->regSolveStates.find(a.clouds[i].id);
        if (it != a.regRun->regSolveStates.end() && (it->second & 15) != 3) parts[it->second >> 4].push_back(i);
    }
    return parts;
}

}  // namespace

// The rooms are bare boxes of one size: the first room's scan fits the second room a room's
// width off as well as it fits its own, and only the doorway's pairs say otherwise, with equal
// weight. That cloud is placed right or not at all, never by chance: left out, the note says
// so and it stays where the layout put it; the rest are placed as job.json has them.
TEST(GlobalRegisterApp, ScannerLocalJobOfAlikeRoomsPlacesNothingByChance) {
    GrRig rig;
    App& a = rig.a();
    GrRoomsJob j;
    grRunRoomsJob(rig, -1, -1, 7, j);
    if (HasFatalFailure()) return;
    const std::string& note = j.note;
    EXPECT_EQ(note.find(" 0 pairs accepted"), std::string::npos) << note;
    // Relative to the second room: within 0.1 degrees and 2 cm at each scanner.
    for (size_t i = 2; i < j.st.size(); ++i) {
        double deg = 0.0, shift = 0.0;
        grOff(a, j, 1, i, &deg, &shift);
        EXPECT_LT(deg, 0.1) << j.st[i].file;
        EXPECT_LT(shift, 0.02) << j.st[i].file;
    }
    // The first room: placed right, or left where the layout put it with the note saying why --
    // never a room's width off. Which of the two depends on the sample the search draws.
    double deg = 0.0, shift = 0.0;
    grOff(a, j, 1, 0, &deg, &shift);
    const bool placedRight = deg < 0.1 && shift < 0.02;
    EXPECT_TRUE(placedRight || a.clouds[0].transform == j.laidOut0)
        << deg << " deg, " << shift << " m; " << a.regRun->globalSearchNote;
    EXPECT_TRUE(placedRight ||
                note.find("2 pairs left out: they place clouds in two ways the other pairs cannot tell apart") !=
                    std::string::npos)
        << note;

    // The whole run -- its solves, the passes that follow and any parking -- is one Ctrl+Z,
    // which names the clouds it moved (not its records) and puts the layout back; Redo the run.
    std::vector<glm::dmat4> placed;
    int moved = 0;
    for (size_t i = 0; i < a.clouds.size(); ++i) {
        placed.push_back(a.clouds[i].transform);
        moved += a.clouds[i].transform != j.laidOut[i];
    }
    ASSERT_GE(moved, 2);
    a.undoRedo(true);
    EXPECT_EQ(a.shared.statusText(), "Undo: registration of " + std::to_string(moved) + " clouds taken back");
    auto near = [](const glm::dmat4& x, const glm::dmat4& y) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (std::abs(x[c][r] - y[c][r]) > 1e-6) return false;
        return true;
    };
    for (size_t i = 0; i < a.clouds.size(); ++i) EXPECT_TRUE(near(a.clouds[i].transform, j.laidOut[i])) << i;
    EXPECT_TRUE(a.regRun->regSolveStates.empty());
    a.undoRedo(false);
    for (size_t i = 0; i < a.clouds.size(); ++i) EXPECT_TRUE(near(a.clouds[i].transform, placed[i])) << i;
}

// A room's scan fits the doorway between the rooms turned half about (its outer doorway where
// the inner one is), or lies on its alike twin, as well as the true pose fits it, and no other
// pair need say otherwise. Such a pair is left out -- by the search, which finds the two poses
// it cannot tell apart, or by the check of the placed layout -- and the note names what was not
// placed: every cloud placed together with others sits as job.json has it.
TEST(GlobalRegisterApp, ScannerLocalJobPlacesNoRoomTurnedAboutOrOnItsTwin) {
    struct Row {
        int furniture;
        uint32_t seed;
    };
    // Four pieces: the placed layout settles the pair or its check leaves it out. Three: a room
    // and the doorway scan alone, turned about. Ten and fourteen: a room on its twin, each room's
    // pair to the doorway scan fitting turned about with a lower RMSE but less structure than the
    // true pose. Six: a room turned about on the inner doorway's scan, or laid on its twin by the
    // outer doorway's, contradicting the other scans much only one way (a bulk of its points
    // floating).
    const Row rows[] = {{4, 7}, {4, 8}, {3, 7}, {10, 8}, {14, 9}, {6, 11}, {6, 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.furniture) + " pieces, seed " + std::to_string(row.seed));
        GrRig rig;
        App& a = rig.a();
        GrRoomsJob j;
        grRunRoomsJob(rig, row.furniture, row.furniture, row.seed, j);
        if (HasFatalFailure()) return;
        const std::string& note = a.regRun->globalSearchNote;
        std::set<size_t> together;
        for (const auto& [part, members] : grParts(a, j)) {
            if (members.size() > 1) together.insert(members.begin(), members.end());
            for (size_t x = 0; x < members.size(); ++x)
                for (size_t y = x + 1; y < members.size(); ++y) {
                    double deg = 0.0, shift = 0.0;
                    grOff(a, j, members[x], members[y], &deg, &shift);
                    EXPECT_LT(deg, 0.1) << j.st[members[x]].file << " - " << j.st[members[y]].file << "; " << note;
                    EXPECT_LT(shift, 0.02) << j.st[members[x]].file << " - " << j.st[members[y]].file;
                }
        }
        EXPECT_GE(together.size(), 2u) << note;
        // A solve the check put back left no step behind: one Ctrl+Z still undoes the solve.
        EXPECT_EQ(j.solveSteps, 1u);
        // What is not placed with others is named, and the note says why.
        if (together.size() < j.st.size()) {
            EXPECT_TRUE(note.find(" left out (") != std::string::npos ||
                        note.find(" left out: they place clouds in two ways") != std::string::npos)
                << note << "\n"
                << a.regRun->regSolveSummary;
            for (size_t i = 0; i < j.st.size(); ++i)
                if (!together.count(i)) {
                    const std::string name = std::filesystem::path(j.st[i].file).stem().string();
                    EXPECT_NE(note.find(name), std::string::npos) << name << "; " << note;
                }
        }
    }
}

namespace {

// How a finished run of the rooms job came out: each part the solve placed together, and the
// worst pair of clouds within any of them against job.json.
struct GrOutcome {
    std::map<int32_t, std::vector<size_t>> parts;
    size_t largest = 0;
    double worstDeg = 0.0, worstShift = 0.0;
    bool wrong() const { return worstDeg >= 0.1 || worstShift >= 0.02; }
};

GrOutcome grOutcome(App& a, const GrRoomsJob& j) {
    GrOutcome o;
    o.parts = grParts(a, j);
    for (const auto& [part, members] : o.parts) {
        o.largest = std::max(o.largest, members.size());
        for (size_t x = 0; x < members.size(); ++x)
            for (size_t y = x + 1; y < members.size(); ++y) {
                double deg = 0.0, shift = 0.0;
                grOff(a, j, members[x], members[y], &deg, &shift);
                o.worstDeg = std::max(o.worstDeg, deg);
                o.worstShift = std::max(o.worstShift, shift);
            }
    }
    return o;
}

// A pose of b in a's coordinates (the common frame) against job.json: degrees and metres at b's scanner.
void grPoseOff(App& a, const GrRoomsJob& j, int32_t pa, int32_t pb, const glm::dmat4& pose, double* deg,
               double* shift) {
    const tolm::GlobalSearchJob& job = a.regRun->globalSearchJob;
    const int ka = a.cloudSlotById(job.ids[size_t(pa)]), kb = a.cloudSlotById(job.ids[size_t(pb)]);
    grPoseError(glm::inverse(j.st[size_t(ka)].worldFromLocalTrue) * j.st[size_t(kb)].worldFromLocalTrue,
                app_test::relativeToFiles(a, size_t(ka),
                                          glm::inverse(job.transforms[size_t(pa)]) * pose * job.transforms[size_t(pb)],
                                          size_t(kb)),
                deg, shift);
}

std::string grName(App& a, int32_t p) {
    const char* n = a.cloudNameById(a.regRun->globalSearchJob.ids[size_t(p)]);
    return n ? n : "?";
}

}  // namespace

// Not a CI test: the rooms job over furniture counts and seeds, each run classed as right,
// honestly refused or wrong, with what the search saw for every pair and how every two clouds
// meet in the final layout (what the layout check sees). Run with
// --gtest_also_run_disabled_tests; NIRPO_GR_SWEEP="3,4:7,8" picks furniture counts and seeds.
TEST(GlobalRegisterApp, DISABLED_RoomsJobSweep) {
    std::vector<int> furniture = {3, 4, 6, 10, 14}, seeds = {7, 8, 9, 10, 11, 12};
    if (const char* e = std::getenv("NIRPO_GR_SWEEP")) {
        const std::string s = e;
        const size_t colon = s.find(':');
        auto list = [](const std::string& t) {
            std::vector<int> v;
            size_t at = 0;
            while (at < t.size()) {
                size_t end = t.find(',', at);
                if (end == std::string::npos) end = t.size();
                if (end > at) v.push_back(std::stoi(t.substr(at, end - at)));
                at = end + 1;
            }
            return v;
        };
        furniture = list(s.substr(0, colon));
        if (colon != std::string::npos) seeds = list(s.substr(colon + 1));
    }
    std::string table;
    for (int f : furniture)
        for (int seed : seeds) {
            GrRig rig;
            App& a = rig.a();
            GrRoomsJob j;
            grRunRoomsJob(rig, f, f, uint32_t(seed), j);
            if (HasFatalFailure()) return;
            const GrOutcome o = grOutcome(a, j);
            const char* verdict = o.wrong() ? "WRONG" : o.largest == j.st.size() ? "right" : "refused";
            std::printf("=== furniture %d seed %d: %s (largest part %zu, worst %.2f deg %.2f m)\n%s\n%s\n", f, seed, verdict,
                        o.largest, o.worstDeg, o.worstShift, a.regRun->globalSearchNote.c_str(), a.regRun->regSolveSummary.c_str());
            const tolm::GlobalSearchJob& job = a.regRun->globalSearchJob;
            for (const tolm::BlockResult& r : job.results) {
                double deg = 0.0, shift = 0.0;
                grPoseOff(a, j, r.a, r.b, r.pose, &deg, &shift);
                std::printf("  pair %s - %s: ok %d '%s' start %d, kept %.1f deg %.2f m rmse %.4f st %.3f ov %.3f\n",
                            grName(a, r.a).c_str(), grName(a, r.b).c_str(), int(r.ok), r.text.c_str(), r.startIndex,
                            deg, shift, r.icp.rmse, r.icp.structureShare, r.icp.matchedShare);
                for (size_t k = 0; k < r.starts.size(); ++k) {
                    const tolm::BlockStart& s = r.starts[k];
                    if (!s.tried) continue;
                    grPoseOff(a, j, r.a, r.b, s.finalPose, &deg, &shift);
                    double d0 = 0.0, s0 = 0.0;
                    grPoseOff(a, j, r.a, r.b, s.startPose, &d0, &s0);
                    std::printf("    start %zu score %.3f (from %.0f deg %.1f m): %s %.1f deg %.2f m rmse %.4f st %.3f "
                                "ov %.3f free %.3f/%.3f\n",
                                k, s.score, d0, s0, s.passed ? "PASS" : s.reason.c_str(), deg, shift, s.rmse,
                                s.structure, s.overlap, s.freeSpace[1], s.freeSpace[2]);
                }
            }
            if (job.views.panoramas.size() == job.ids.size()) {
                // How every two placed clouds meet in the final layout, joined by a pair or not.
                tolm::LayoutCheckIn in;
                in.views = &job.views;
                in.params = tolm::searchParamsFor(0);
                const size_t n = job.ids.size();
                in.moves.assign(n, glm::dmat4(1.0));
                in.placed.assign(n, 0);
                for (size_t p = 0; p < n; ++p) {
                    const int k = a.cloudSlotById(job.ids[p]);
                    in.placed[p] = 1;
                    in.moves[p] = a.clouds[size_t(k)].transform * glm::inverse(job.transforms[p]) *
                                  glm::translate(glm::dmat4(1.0), job.frames[p]);
                }
                for (const tolm::LayoutMeeting& m : tolm::layoutMeetings(in))
                    std::printf("  meeting %s - %s: %d/%d/%d in a, %d/%d/%d in b, contradiction %.3f / %.3f%s%s\n",
                                grName(a, m.a).c_str(), grName(a, m.b).c_str(), m.bInA.tested, m.bInA.violating,
                                m.bInA.agreeing, m.aInB.tested, m.aInB.violating, m.aInB.agreeing,
                                tolm::layoutContradiction(m.bInA), tolm::layoutContradiction(m.aInB),
                                m.clash ? " CLASH" : "", m.agree ? " agree" : "");
            }
            for (const App::RegPair& r : a.regRun->regPairs)
                if (r.used || r.hand == 0)
                    std::printf("  row %s - %s: state %d used %d hand %d\n", a.cloudNameById(r.idA),
                                a.cloudNameById(r.idB), int(r.state), int(r.used), int(r.hand));
            char line[160];
            std::snprintf(line, sizeof line, "furniture %2d seed %2d: %-7s largest %zu worst %.2f deg %.2f m\n", f,
                          seed, verdict, o.largest, o.worstDeg, o.worstShift);
            table += line;
            std::fflush(stdout);
        }
    std::printf("\n%s", table.c_str());
}

// Three rooms in a row, opened as a user opens them (laid out for registration, the first cloud
// left locked): every station ends as job.json has it, or not called placed and named in what
// the run says. A bundle the solve holds apart from the fixed cloud's is said, and its clouds
// are not called solved.
TEST(GlobalRegisterApp, ScannerLocalJobEveryStationRightOrNamed) {
    GrRig rig;
    App& a = rig.a();
    const std::string jobDir = rig.path("row");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(3, 1, 11);
    jp.houseD = 6.0;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
    ASSERT_EQ(st.size(), 6u);
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    ASSERT_TRUE(app_test::openJobAsAUserDoes(a, paths, true));
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(a)) << a.regRun->globalSearchNote;
    a.globalSearchFinish();
    ASSERT_TRUE(rig.pumpBatch());
    const std::string note = a.regRun->globalSearchNote + "\n" + a.regRun->regSolveSummary;
    const int ref = a.cloudSlotById(a.regRun->regFixedCloud);
    ASSERT_GE(ref, 0);
    int apart = 0;
    for (size_t i = 0; i < st.size(); ++i) {
        const std::string name = a.clouds[i].name;
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(a, st, 1, size_t(ref), i, &deg, &mm);
        if (app_test::solveCallsPlaced(a, a.clouds[i].id)) {
            EXPECT_TRUE(deg < 0.1 && mm < 50.0) << name << " called placed, " << deg << " deg " << mm << " mm; " << note;
        } else {
            EXPECT_NE(note.find(name), std::string::npos) << name << " not placed and not named; " << note;
            ++apart;
        }
    }
    SUCCEED() << apart << " left out; " << note;
}

namespace {

// Each station of a job as the last run left it, against job.json relative to the fixed cloud:
// right (within 0.1 degrees and 50 mm at its scanner), wrong (a degree or half a metre off) or
// between; and those of them the last solve calls placed.
struct GrTally {
    int right = 0, middle = 0, wrong = 0;
    std::vector<char> isRight;
    std::vector<std::string> placedNotRight;
};

GrTally grTally(App& a, const std::vector<testscene::JobStation>& st, int frame) {
    GrTally t;
    const int ref = a.cloudSlotById(a.regRun->regFixedCloud);
    for (size_t i = 0; i < st.size(); ++i) {
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(a, st, frame, size_t(std::max(ref, 0)), i, &deg, &mm);
        const bool right = deg < 0.1 && mm < 50.0;
        const bool wrong = deg > 1.0 || mm > 500.0;
        t.isRight.push_back(right);
        (right ? t.right : wrong ? t.wrong : t.middle) += 1;
        if (!right && app_test::solveCallsPlaced(a, a.clouds[i].id)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s (%.2f deg, %.0f mm)", a.clouds[i].name.c_str(), deg, mm);
            t.placedNotRight.push_back(text);
        }
    }
    return t;
}

// A job of two by two rooms written in the true world, opened as it is (first cloud locked).
void grOpenTrueJob(GrRig& rig, uint32_t seed, std::vector<testscene::JobStation>& st, int points = 40000) {
    const std::string jobDir = rig.path("true");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 2, seed);
    jp.roomsY = 2;
    jp.pointsPerScan = points;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    st = testscene::readJobJson(jobDir + "/job.json");
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    ASSERT_TRUE(app_test::openJobAsAUserDoes(rig.a(), paths, false));
}

// Register and solve, or Global register and the passes that follow it, run to their end.
bool grRunRoad(GrRig& rig, bool global) {
    App& a = rig.a();
    if (!global) {
        app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
        a.regRun->regPicked.assign(a.clouds.size(), 1);
        a.startRegisterAndSolve();
        return rig.pumpBatch();
    }
    if (!app_test::globalSearchRunsToItsEnd(a)) return false;
    a.globalSearchFinish();
    return rig.pumpBatch();
}

}  // namespace

// A job Register and solve placed right (two by two alike rooms in their true frame, every cloud
// fixed or solved): Global register run on it keeps every station where it is and names none as
// left out. Its search alone takes a room's scan for its alike neighbour a room off, or a block
// turned half about, as readily as the true pose; the layout it starts from decides between them.
TEST(GlobalRegisterApp, RegisteredJobKeepsItsLayout) {
    for (uint32_t seed : {8u, 9u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        GrRig rig;
        App& a = rig.a();
        std::vector<testscene::JobStation> st;
        grOpenTrueJob(rig, seed, st);
        if (HasFatalFailure()) return;
        // As Register and solve leaves it: the fixed cloud and the rest solved, one part.
        for (const App::CloudSlot& c : a.clouds) a.regRun->regSolveStates[c.id] = c.id == a.regRun->regFixedCloud ? 1 : 2;
        ASSERT_TRUE(grRunRoad(rig, true));
        const GrTally t = grTally(a, st, 2);
        const std::string note = a.regRun->globalSearchNote + "\n" + a.regRun->regSolveSummary;
        EXPECT_EQ(t.right, int(st.size())) << note;
        for (size_t i = 0; i < st.size(); ++i) {
            EXPECT_TRUE(app_test::solveCallsPlaced(a, a.clouds[i].id)) << a.clouds[i].name << "; " << note;
            const std::string& name = a.clouds[i].name;
            const std::string& gr = a.regRun->globalSearchNote;
            const size_t list = gr.find("Not placed with any other cloud: ");
            const bool named = (list != std::string::npos && gr.find(name, list) < gr.find('.', list)) ||
                               gr.find("not placed (" + name) != std::string::npos ||
                               gr.find(", " + name + ")") != std::string::npos;
            if (t.isRight[i]) {
                EXPECT_FALSE(named) << name << " is right, yet named; " << note;
            }
        }
    }
}

// Not a CI test: the two-by-two rooms job in its true frame over seeds, registered by one road
// and then by the other, each station classed after each run. Run with
// --gtest_also_run_disabled_tests; NIRPO_GR_SEEDS="7,8,9" picks the seeds, NIRPO_GR_PAIRS=1 prints
// every pair of the last search against where the clouds stood when it ran.
TEST(GlobalRegisterApp, DISABLED_SecondRoadSweep) {
    std::vector<int> seeds = {7, 8, 9, 10, 11, 12, 13, 14};
    if (const char* e = std::getenv("NIRPO_GR_SEEDS")) {
        seeds.clear();
        std::string s = e;
        for (size_t at = 0; at < s.size();) {
            size_t end = s.find(',', at);
            if (end == std::string::npos) end = s.size();
            if (end > at) seeds.push_back(std::stoi(s.substr(at, end - at)));
            at = end + 1;
        }
    }
    std::string table = "seed | order | first: right/middle/wrong | second: right/middle/wrong | called placed, not right\n";
    for (int seed : seeds)
        for (bool globalFirst : {false, true}) {
            GrRig rig;
            App& a = rig.a();
            std::vector<testscene::JobStation> st;
            grOpenTrueJob(rig, uint32_t(seed), st);
            if (HasFatalFailure()) return;
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(grRunRoad(rig, globalFirst));
            const GrTally first = grTally(a, st, 2);
            const std::string firstNote = globalFirst ? a.regRun->globalSearchNote : a.regRun->regSolveSummary;
            ASSERT_TRUE(grRunRoad(rig, !globalFirst));
            const GrTally second = grTally(a, st, 2);
            if (std::getenv("NIRPO_GR_PAIRS")) {  // every pair of the last search
                const tolm::GlobalSearchJob& job = a.regRun->globalSearchJob;
                for (const tolm::BlockResult& r : job.results) {
                    const glm::dmat4 e = glm::inverse(job.transforms[size_t(r.a)]) * r.pose * job.transforms[size_t(r.b)];
                    const double deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29578;
                    std::printf("  %s - %s ok %d '%s' start %d: %.1f deg %.2f m from where the search found them\n",
                                grName(a, r.a).c_str(), grName(a, r.b).c_str(), int(r.ok), r.text.c_str(),
                                r.startIndex, deg, glm::length(glm::dvec3(e[3])));
                }
            }
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::string bad;
            for (const std::string& n : second.placedNotRight) bad += n + " ";
            char line[400];
            std::snprintf(line, sizeof line, "%4d | %s | %d/%d/%d | %d/%d/%d | %s (%.0f s)\n", seed,
                          globalFirst ? "GR then RS" : "RS then GR", first.right, first.middle, first.wrong,
                          second.right, second.middle, second.wrong, bad.c_str(), secs);
            std::printf("=== %s  first: %s\n  GR: %s\n  RS: %s\n", line, firstNote.c_str(), a.regRun->globalSearchNote.c_str(),
                        a.regRun->regSolveSummary.c_str());
            table += line;
            std::fflush(stdout);
        }
    std::printf("\n%s", table.c_str());
}
