// Register and solve on simulated scan jobs in the App without a window: the stations opened
// from the files as they are written (perturbed world, no station files), then registered and
// solved as a user would; each station's pose checked against job.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/loaded_octree.h"
#include "registration/scan_job_files.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"

namespace {

struct RsRig : app_test::AppRig {
    RsRig() : AppRig("register_solve_job") { app->installCallbacks(); }
    App& a() { return *app; }
    bool pumpBatch() { return app_test::batchRunsToItsEnd(*app, 900.0); }
};

// One job: its scan-job settings, and which of its clouds stay locked as they landed.
struct RsJob {
    uint32_t seed = 7;
    int roomsX = 3, roomsY = 1;
    bool outside = false;
    int points = 60000;
    int furnitureMin = -1, furnitureMax = -1;
    bool unlockAllButFirst = true;
    std::vector<std::string> keys{};  // more scan-job settings, "key=value"
    std::vector<size_t> only{};       // the stations opened, in job order (empty: all)
};

// How each station came out against job.json, relative to the first (the anchor).
struct RsOutcome {
    std::vector<testscene::JobStation> st;
    std::vector<double> deg, mm;  // per station, at its scanner
    std::vector<int> state;       // solve state: 1 fixed, 2 solved, 3 not connected
    std::string summary;
    double worstDeg = 0.0, worstMm = 0.0;
    int right = 0, wrong = 0;
};

// got against want: the turn in degrees, and in millimetres how far it puts the scanner at s.
void rsOff(const glm::dmat4& want, const glm::dmat4& got, const glm::dvec3& s, double* deg, double* mm) {
    const glm::dmat4 e = glm::inverse(want) * got;
    *deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    *mm = glm::length(glm::dvec3(e * glm::dvec4(s, 1.0)) - s) * 1000.0;
}

// Writes the job and opens its stations as clouds land (locked); unlocks as the job says.
void rsOpenJob(RsRig& rig, const RsJob& job, RsOutcome& out) {
    App& a = rig.a();
    const std::string dir = rig.path("job");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(job.roomsX, 0, job.seed);
    jp.roomsY = job.roomsY;
    jp.stationsOutside = job.outside;
    jp.pointsPerScan = job.points;
    if (job.furnitureMin >= 0) jp.furnitureMin = job.furnitureMin;
    if (job.furnitureMax >= 0) jp.furnitureMax = job.furnitureMax;
    std::string error;
    for (const std::string& kv : job.keys) ASSERT_TRUE(tolm::setScanJobKey(jp, kv, error)) << error;
    ASSERT_TRUE(tolm::runSynthScanJob(dir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 3)) << error;
    out.st = testscene::readJobJson(dir + "/job.json");
    if (!job.only.empty()) {
        std::vector<testscene::JobStation> some;
        for (size_t k : job.only)
            if (k < out.st.size()) some.push_back(out.st[k]);
        out.st = some;
    }
    ASSERT_GE(out.st.size(), 2u);
    for (size_t i = 0; i < out.st.size(); ++i) {
        auto c = app_test::memoryCloudOfLas(dir + "/" + out.st[i].file);
        ASSERT_TRUE(c) << out.st[i].file;
        a.cloudLands(c, dir + "/" + out.st[i].file);
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
        a.clouds.back().pose.transformLocked = !(job.unlockAllButFirst && i > 0);
    }
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    a.regRun->regFixedCloud = a.clouds[0].id;
}

// Opens the job, runs Register and solve to its end and measures every station at its scanner
// against job.json, relative to the first station.
void rsRunJob(RsRig& rig, const RsJob& job, RsOutcome& out) {
    App& a = rig.a();
    rsOpenJob(rig, job, out);
    if (::testing::Test::HasFatalFailure()) return;
    a.startRegisterAndSolve();
    ASSERT_TRUE(rig.pumpBatch());
    out.summary = a.regRun->regSolveSummary;
    const glm::dmat4 want0 = out.st[0].correction();
    for (size_t i = 0; i < out.st.size(); ++i) {
        const glm::dmat4 want = glm::inverse(want0) * out.st[i].correction();
        const glm::dmat4 got = app_test::relativeInFiles(a, 0, i);
        double deg = 0.0, mm = 0.0;
        rsOff(want, got, glm::dvec3(out.st[i].worldFromLocalPerturbed[3]), &deg, &mm);
        out.deg.push_back(deg);
        out.mm.push_back(mm);
        const auto it = a.regRun->regSolveStates.find(a.clouds[i].id);
        out.state.push_back(it == a.regRun->regSolveStates.end() ? 0 : (it->second & 15));
        out.worstDeg = std::max(out.worstDeg, deg);
        out.worstMm = std::max(out.worstMm, mm);
        out.right += deg <= 0.02 && mm <= 10.0;
        out.wrong += deg > 0.1 || mm > 50.0;
    }
}

std::string rsRow(const RsJob& j, const RsOutcome& o) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "seed %2u rooms %dx%d outside %d: stations %zu right %d wrong %d worst %.4f deg %.1f mm\n", j.seed,
                  j.roomsX, j.roomsY, int(j.outside), o.st.size(), o.right, o.wrong, o.worstDeg, o.worstMm);
    return line;
}

}  // namespace

// Clouds opened as they land are locked: Register and solve asks about them first, as Global
// register does; run all the same it moves nothing, says so plainly, and every pair's residual
// is the misfit measured where the clouds sit (their start poses are decimetres and degrees off).
TEST(RegisterSolveJob, EveryCloudLockedMovesNothingAndSaysSo) {
    RsRig rig;
    App& a = rig.a();
    RsJob job;
    job.roomsX = 2;
    job.points = 40000;
    job.unlockAllButFirst = false;
    RsOutcome o;
    rsOpenJob(rig, job, o);
    if (HasFatalFailure()) return;
    std::vector<glm::dmat4> start;
    for (const App::CloudSlot& s : a.clouds) start.push_back(s.transform);
    a.regRun->reg.passes = 1;
    app_test::roleStep(a, *a.regRun, tolm::startOrAskLocked, tolm::kLockedAskRegisterSolve);
    EXPECT_EQ(a.regRun->regLockedWarn, tolm::kLockedAskRegisterSolve);
    // The fixed cloud is not asked about; nothing could move, so the question offers to unlock.
    EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::pickedLockedClouds).size(), a.clouds.size() - 1);
    EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::regNothingCanMove));
    EXPECT_FALSE(a.regRun->regBatchActive);
    EXPECT_EQ(a.regRun->regPass, 0);
    // Continue.
    a.regRun->regLockedWarn = tolm::kLockedAskNone;
    app_test::roleStep(a, *a.regRun, tolm::startLockedAskRun, tolm::kLockedAskRegisterSolve);
    ASSERT_TRUE(a.regRun->regBatchActive);
    ASSERT_TRUE(rig.pumpBatch());
    EXPECT_EQ(a.regRun->regSolveSummary.rfind("Pose graph (pass 1): nothing moved -- every cloud the pairs join is locked", 0),
              0u)
        << a.regRun->regSolveSummary;
    for (size_t i = 0; i < a.clouds.size(); ++i) EXPECT_EQ(a.clouds[i].transform, start[i]) << i;
    int measured = 0;
    for (const App::RegPair& r : a.regRun->regPairs) {
        if (!r.used) continue;
        // The pair's pose of B against where B sits.
        const int ka = a.cloudSlotById(r.idA), kb = a.cloudSlotById(r.idB);
        double deg = 0.0, mm = 0.0;
        rsOff(a.clouds[size_t(ka)].transform * r.measured, a.clouds[size_t(kb)].transform, glm::dvec3(0.0), &deg, &mm);
        EXPECT_NEAR(r.residualTurn, deg, 1e-6);
        EXPECT_GT(r.residual, 0.05) << a.cloudNameById(r.idA) << " - " << a.cloudNameById(r.idB);
        ++measured;
    }
    EXPECT_GE(measured, 2);
}

// Three alike rooms in a row, five clouds unlocked from their perturbed poses: the first room's
// scan fits the second room a room's width off as well as its own place, and two pairs say so
// against one. Where the clouds sit tells the two apart; every station placed with the locked
// one is where job.json has it, and a solve that kept most of its pairs does not call itself
// untrustworthy.
TEST(RegisterSolveJob, AlikeRoomsFromPerturbedPosesPlacedWhereTheyBelong) {
    RsRig rig;
    App& a = rig.a();
    RsJob job;
    job.seed = 17;
    job.points = 150000;
    RsOutcome o;
    rsRunJob(rig, job, o);
    if (HasFatalFailure()) return;
    const int anchor = a.regRun->regSolveStates.at(a.clouds[0].id) >> 4;
    int placed = 0;
    for (size_t i = 1; i < o.st.size(); ++i) {
        const int code = a.regRun->regSolveStates.at(a.clouds[i].id);
        if ((code & 15) == 3 || (code >> 4) != anchor) continue;
        ++placed;
        EXPECT_LT(o.deg[i], 0.1) << o.st[i].file << "; " << o.summary;
        EXPECT_LT(o.mm[i], 50.0) << o.st[i].file;
    }
    EXPECT_GE(placed, 4) << o.summary;
    EXPECT_EQ(o.summary.find("WARNING: most edges"), std::string::npos) << o.summary;
}

// A solve's and the final refine's poses baked behind the window (the bakes of eight 15 M-point
// scans held it half a second) land as the bakes at once did: every pose and every held point the
// same, and one Ctrl+Z takes the run back to the same place.
TEST(RegisterSolveJob, PosesBakedBehindTheWindowEqualThoseBakedAtOnce) {
    struct Run {
        std::vector<glm::dmat4> transforms, undone;
        std::vector<std::vector<tolm::OctreePoint>> points;
        std::string summary;
        int bakingSteps = 0;
    } runs[2];
    for (int behind = 0; behind < 2; ++behind) {
        RsRig rig;
        App& a = rig.a();
        RsJob job;
        job.roomsX = 2;
        job.points = 30000;
        RsOutcome o;
        rsOpenJob(rig, job, o);
        if (HasFatalFailure()) return;
        a.cloudList->bakeBehindMinPoints = behind ? 0 : size_t(-1);
        Run& r = runs[behind];
        a.startRegisterAndSolve();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(900);
        while (a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            a.overlayRows.clear();
            a.batchPump();
            app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
            r.bakingSteps += std::any_of(a.clouds.begin(), a.clouds.end(), [](const App::CloudSlot& s) { return s.baking; });
        }
        // The summary less the seconds the refine took.
        r.summary = std::regex_replace(a.regRun->regSolveSummary, std::regex("[0-9.]+ s"), "s");
        for (const App::CloudSlot& s : a.clouds) {
            EXPECT_FALSE(s.baking);
            r.transforms.push_back(s.transform);
            r.points.push_back(s.cloud->points);
        }
        a.undoRedo(true);
        for (const App::CloudSlot& s : a.clouds) r.undone.push_back(s.transform);
    }
    EXPECT_EQ(runs[0].bakingSteps, 0);
    EXPECT_GT(runs[1].bakingSteps, 0);
    EXPECT_EQ(runs[0].summary, runs[1].summary);
    ASSERT_EQ(runs[0].transforms.size(), runs[1].transforms.size());
    for (size_t i = 0; i < runs[0].transforms.size(); ++i) {
        EXPECT_TRUE(runs[0].transforms[i] == runs[1].transforms[i]) << "cloud " << i;
        EXPECT_TRUE(runs[0].undone[i] == runs[1].undone[i]) << "cloud " << i;
        ASSERT_EQ(runs[0].points[i].size(), runs[1].points[i].size());
        EXPECT_EQ(std::memcmp(runs[0].points[i].data(), runs[1].points[i].data(),
                              runs[0].points[i].size() * sizeof(tolm::OctreePoint)),
                  0)
            << "cloud " << i;
    }
}

// A room's scan and scans from the street see the house's front wall from its two sides.
// Opened without station files, a pair must not lay the wall's one side onto the other: that
// put the street a wall's thickness off (a third of a metre) and called it solved. First the
// pair that closed the two faces into one; then one whose ICP kept them apart and still landed
// with most of its matches back to back.
TEST(RegisterSolveJob, AWallSeenFromItsTwoSidesIsNotClosedUp) {
    const RsJob cases[] = {
        {.seed = 33, .roomsX = 1, .outside = true, .points = 40000,
         .keys = {"scanSpacing=14", "siteW=40", "siteD=36", "bushes=5"}, .only = {0, 7, 16}},
        {.seed = 29, .roomsX = 2, .outside = true, .points = 150000,
         .keys = {"scanSpacing=20", "siteW=44", "siteD=40"}, .only = {1, 7}},
    };
    for (const RsJob& job : cases) {
        RsRig rig;
        App& a = rig.a();
        RsOutcome o;
        rsRunJob(rig, job, o);
        if (HasFatalFailure()) return;
        ASSERT_EQ(o.st.size(), job.only.size());
        // A solve that accepted no pair leaves no states: nothing called solved.
        auto code = [&](size_t i) {
            const auto it = a.regRun->regSolveStates.find(a.clouds[i].id);
            return it == a.regRun->regSolveStates.end() ? 0 : it->second;
        };
        for (size_t i = 1; i < o.st.size(); ++i) {
            if ((code(i) & 15) != 2 || (code(i) >> 4) != (code(0) >> 4)) continue;
            EXPECT_LT(o.deg[i], 0.1) << o.st[i].file << "; " << o.summary;
            EXPECT_LT(o.mm[i], 50.0) << o.st[i].file << "; " << o.summary;
        }
    }
}

// A pair can slide a scan along the doorway it is seen through, from a start no other pair
// corrects, and the scans it carries follow: the pairs agree among themselves and the solve
// has nothing to reject. What the other scanners saw through the doorway shows it; the run ends
// with the pair to blame left out and what only it held not called placed. The slide (the last
// room's scan 0.85 m along the wall it is seen through) is laid on a solved job's rows as such
// a pair reads it, and the run's last pass ends on them.
TEST(RegisterSolveJob, RoomsSlidAlongADoorwayAreNotCalledPlaced) {
    RsRig rig;
    App& a = rig.a();
    RsJob job;
    job.points = 40000;
    RsOutcome o;
    rsRunJob(rig, job, o);
    if (HasFatalFailure()) return;
    ASSERT_EQ(o.wrong, 0) << o.summary;
    std::set<uint64_t> slid;
    for (size_t i = 0; i < o.st.size(); ++i)
        if (o.st[i].file.find("room_3_") != std::string::npos) slid.insert(a.clouds[i].id);
    ASSERT_GE(slid.size(), 1u);
    const glm::dmat4 slide = glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.85, 0.0));
    for (size_t i = 0; i < a.clouds.size(); ++i)
        if (slid.count(a.clouds[i].id)) {
            a.setCloudPoseFromMatrix(a.clouds[i], slide * a.clouds[i].transform);
            a.retransformCloud(int(i), false);
        }
    int across = 0;
    for (App::RegPair& r : a.regRun->regPairs) {
        if (r.state != tolm::kPairPose || slid.count(r.idA) == slid.count(r.idB)) continue;
        r.measured = glm::inverse(a.clouds[size_t(a.cloudSlotById(r.idA))].transform) *
                     a.clouds[size_t(a.cloudSlotById(r.idB))].transform;
        across += a.pairAccepted(r);
    }
    ASSERT_GE(across, 1);
    a.regRun->regPass = std::clamp(a.regRun->reg.passes, 1, 10);
    a.regRun->regBatchActive = true;
    a.batchPump();
    ASSERT_FALSE(a.regRun->regBatchActive);
    ASSERT_TRUE(app_test::layoutCheckLands(a));
    const std::string& summary = a.regRun->regSolveSummary;
    EXPECT_NE(summary.find(" left out ("), std::string::npos) << summary;
    const glm::dmat4 want0 = o.st[0].correction();
    const int anchor = a.regRun->regSolveStates.at(a.clouds[0].id) >> 4;
    int placed = 0;
    for (size_t i = 1; i < o.st.size(); ++i) {
        const int code = a.regRun->regSolveStates.at(a.clouds[i].id);
        if (((code & 15) != 1 && (code & 15) != 2) || (code >> 4) != anchor) continue;
        ++placed;
        double deg = 0.0, mm = 0.0;
        rsOff(glm::inverse(want0) * o.st[i].correction(),
              app_test::relativeInFiles(a, 0, i), glm::dvec3(o.st[i].worldFromLocalPerturbed[3]), &deg, &mm);
        EXPECT_LT(mm, 50.0) << o.st[i].file << "; " << summary;
    }
    // Only the slid room was the pair's to carry: the rest stays placed.
    EXPECT_EQ(placed, int(o.st.size() - 1 - slid.size())) << summary;
}

// Not a CI test: Register and solve over jobs from perturbed poses, each station classed right
// (0.02 deg and 10 mm), or wrong (beyond 0.1 deg or 50 mm). NIRPO_RS_SWEEP="seed,roomsX,roomsY,
// outside,points;..." replaces the table; NIRPO_RS_KEYS="KEY=VALUE;..." sets scan job settings
// of every job (stationFiles=0: the scans without their station files).
TEST(RegisterSolveJob, DISABLED_Sweep) {
    std::vector<RsJob> jobs;
    for (uint32_t seed : {3u, 5u, 7u, 11u, 13u, 17u}) jobs.push_back({.seed = seed, .points = 150000});
    jobs.push_back({.seed = 19, .roomsX = 2, .roomsY = 2, .points = 150000});
    jobs.push_back({.seed = 23, .outside = true, .points = 150000});
    if (const char* e = std::getenv("NIRPO_RS_SWEEP")) {
        jobs.clear();
        std::stringstream all(e);
        std::string item;
        while (std::getline(all, item, ';')) {
            RsJob j;
            int outside = 0;
            if (std::sscanf(item.c_str(), "%u,%d,%d,%d,%d", &j.seed, &j.roomsX, &j.roomsY, &outside, &j.points) >= 1) {
                j.outside = outside != 0;
                jobs.push_back(j);
            }
        }
    }
    if (const char* e = std::getenv("NIRPO_RS_KEYS")) {
        std::stringstream all(e);
        std::vector<std::string> keys;
        for (std::string item; std::getline(all, item, ';');) keys.push_back(item);
        for (RsJob& j : jobs) j.keys.insert(j.keys.end(), keys.begin(), keys.end());
    }
    std::string table;
    for (const RsJob& j : jobs) {
        RsRig rig;
        RsOutcome o;
        rsRunJob(rig, j, o);
        if (HasFatalFailure()) return;
        std::printf("=== %s%s\n", rsRow(j, o).c_str(), o.summary.c_str());
        for (size_t i = 0; i < o.st.size(); ++i)
            std::printf("  %s: state %d  %.4f deg %.1f mm\n", o.st[i].file.c_str(), o.state[i], o.deg[i], o.mm[i]);
        for (const App::RegPair& r : rig.a().regRun->regPairs) {
            const int ka = rig.a().cloudSlotById(r.idA), kb = rig.a().cloudSlotById(r.idB);
            const glm::dmat4 want = glm::inverse(o.st[size_t(ka)].correction()) * o.st[size_t(kb)].correction();
            double deg = 0.0, mm = 0.0;
            rsOff(want, app_test::relativeToFiles(rig.a(), size_t(ka), r.measured, size_t(kb)),
                  glm::dvec3(o.st[size_t(kb)].worldFromLocalPerturbed[3]), &deg, &mm);
            std::printf("  row %s - %s: state %d used %d hand %d dropped %d rmse %.4f fit %.3f res %.4f m %.3f deg; "
                        "pair off %.4f deg %.1f mm\n",
                        rig.a().cloudNameById(r.idA), rig.a().cloudNameById(r.idB), int(r.state), int(r.used),
                        int(r.hand), int(r.graphDropped), r.result.rmse, r.result.fitness, r.residual,
                        r.residualTurn, deg, mm);
        }
        std::fflush(stdout);
        table += rsRow(j, o);
    }
    std::printf("\n%s", table.c_str());
}
