// Registering a scan job in the App without a window: the simulated job's stations opened as
// clouds, Register and solve over the pairs table, one undo for the whole solve, the report,
// residual colours, the pass machine on pairs that fail, and the row layout of a folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_step.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "platform/atomic_file.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/residuals_state.h"
#include "shell/automation.h"
#include "registration/scan_job_files.h"
#include "synth/scan_job.h"

namespace fs = std::filesystem;

namespace {

// The stations of a two-room house, written once for the file's tests.
struct RegJobFiles {
    fs::path dir;
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> xyz;
    glm::dvec3 origin{0.0};
};

const RegJobFiles& regJobFiles() {
    static RegJobFiles f;
    if (!f.stations.empty()) return f;
    f.dir = fs::temp_directory_path() / ("nirpo_regjob_" + std::to_string(::getpid()));
    tolm::ScanJobParams p;
    p.roomsX = 2;
    p.roomsY = 1;
    p.stationsOutside = false;
    p.pointsPerScan = 100000;
    p.walkOrder = false;  // the tests name stations by their placement order
    p.writeReference = false;
    p.writeObj = false;
    std::string error;
    if (!tolm::runSynthScanJob(f.dir.string(), p, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) {
        ADD_FAILURE() << error;
        return f;
    }
    f.stations = testscene::readJobJson((f.dir / "job.json").string());
    for (const auto& s : f.stations) {
        f.xyz.emplace_back();
        EXPECT_TRUE(testscene::readLasXyz((f.dir / s.file).string(), f.xyz.back())) << s.file;
    }
    if (!f.stations.empty()) f.origin = glm::floor(glm::dvec3(f.stations[0].worldFromLocalPerturbed[3]));
    return f;
}

// A loaded cloud of the station's points about the job's common origin.
std::shared_ptr<tolm::LoadedOctree> stationCloud(const RegJobFiles& f, size_t i) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    const std::vector<float>& v = f.xyz[i];
    for (size_t k = 0; k + 2 < v.size(); k += 3) {
        tolm::OctreePoint p;
        p.x = float(v[k] - f.origin.x);
        p.y = float(v[k + 1] - f.origin.y);
        p.z = float(v[k + 2] - f.origin.z);
        p.r = p.g = p.b = 200;
        c->points.push_back(p);
    }
    app_test::finishMemoryCloud(*c);
    c->origin = f.origin;
    return c;
}

struct RegRig : app_test::AppRig {
    RegRig() : AppRig("registration") { app->installCallbacks(); }
    App& a() { return *app; }
    void land(std::shared_ptr<tolm::LoadedOctree> c, const std::string& name) {
        app->cloudLands(std::move(c), path(name));
        app->clouds.back().pose.transformLocked = false;
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    // Pumps until the batch and its passes are over (generous limit: registrations are real).
    bool pumpBatch(double seconds = 300.0) { return app_test::batchRunsToItsEnd(*app, seconds); }
    std::string status() { return app->shared.statusText(); }
    // Colours every paired cloud by its residuals and waits for the paint.
    bool paintResiduals() {
        app->regStartColour(nullptr);
        for (int k = 0; k < 12000 && !app->residuals->residualJob.done.load(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app->residualColourPump();
        return app->residuals->residualPainted;
    }
};

double angleDeg(const glm::dmat4& m) {
    return std::acos(std::clamp((m[0][0] + m[1][1] + m[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
}

}  // namespace

TEST(RegWorkflowApp, RegisterAndSolveReportResidualsAndOneUndo) {
    const RegJobFiles& f = regJobFiles();
    ASSERT_GE(f.stations.size(), 3u);
    RegRig rig;
    App& a = rig.a();
    const size_t n = f.stations.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string name = "st" + std::to_string(i) + ".las";
        const glm::dvec3 s(f.stations[i].worldFromLocalPerturbed[3]);
        char text[128];
        std::snprintf(text, sizeof text, "%.4f %.4f %.4f\n", s.x, s.y, s.z);
        ASSERT_TRUE(tolm::writeFileAtomic(rig.path(name) + ".station.txt", text));
        rig.land(stationCloud(f, i), name);
    }
    ASSERT_EQ(a.clouds.size(), n);
    a.regRun->regFixedCloud = a.clouds[0].id;
    // The pairs as Find pairs leaves them: every two stations, each cloud's station and its
    // transform at finding time.
    for (size_t i = 0; i < n; ++i) {
        double st[3];
        ASSERT_TRUE(a.cloudStationWorld(a.clouds[i], st));
        a.regRun->regStations[a.clouds[i].id] = glm::dvec3(st[0], st[1], st[2]);
        a.regRun->regFindingTransforms[a.clouds[i].id] = a.clouds[i].transform;
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            App::RegPair r;
            r.idA = a.clouds[i].id;
            r.idB = a.clouds[j].id;
            r.stationDistance = glm::length(a.regRun->regStations[r.idA] - a.regRun->regStations[r.idB]);
            a.regRun->regPairs.push_back(r);
        }
    // Residuals before the solve (every two clouds linked for the measurement), to compare
    // with after it.
    a.regRun->reg.residualFullAt = 0.1f;
    for (const auto& r : a.regRun->regPairs) a.bundleLinks.push_back({r.idA, r.idB});
    std::vector<double> medianBefore;
    ASSERT_TRUE(rig.paintResiduals());
    for (size_t i = 0; i < n; ++i) medianBefore.push_back(a.residuals->residualMedian[a.clouds[i].id]);
    a.clearResidualColouring();
    a.bundleLinks.clear();
    std::vector<glm::dmat4> start;
    for (const auto& s : a.clouds) start.push_back(s.transform);
    a.regRun->reg.passes = 2;
    const uint64_t firstNote = tolm::automationState().statusSerial;
    a.startRegisterAndSolve();
    ASSERT_TRUE(a.regRun->regBatchActive);
    ASSERT_TRUE(rig.pumpBatch());
    EXPECT_NE(a.regRun->regSolveSummary.find("Pose graph"), std::string::npos);
    EXPECT_NE(a.regRun->regSolveSummary.find("One Ctrl+Z undoes the whole solve."), std::string::npos) << a.regRun->regSolveSummary;
    // The last pass's summary is said once, with the run's end note added to it.
    {
        std::lock_guard<std::mutex> g(tolm::automationState().statusMutex);
        std::vector<std::string> said;
        for (const tolm::AutomationStatusNote& n : tolm::automationState().statusRecent)
            if (n.serial > firstNote && n.text.rfind("Pose graph (pass 2)", 0) == 0) said.push_back(n.text);
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_EQ(said[0], a.regRun->regSolveSummary);
        EXPECT_NE(said[0].find("the block hangs on"), std::string::npos) << said[0];
    }
    // Every cloud within 0.1 degrees and 2 cm of the truth, relative to the fixed cloud (the
    // transforms act on the points about the common origin).
    const glm::dmat4 toOrigin = glm::translate(glm::dmat4(1.0), -f.origin);
    for (size_t i = 1; i < n; ++i) {
        const glm::dmat4 want = toOrigin * glm::inverse(f.stations[0].correction()) * f.stations[i].correction() *
                                glm::inverse(toOrigin);
        const glm::dmat4 got = glm::inverse(a.clouds[0].transform) * a.clouds[i].transform;
        const glm::dmat4 err = glm::inverse(want) * got;
        EXPECT_LT(angleDeg(err), 0.1) << i;
        const glm::dvec3 st = glm::dvec3(f.stations[i].worldFromLocalPerturbed[3]) - f.origin;
        EXPECT_LT(glm::length(glm::dvec3(err * glm::dvec4(st, 1.0)) - st), 0.02) << i;
        EXPECT_EQ(a.regRun->regSolveStates.at(a.clouds[i].id) & 15, 2) << i;
    }

    // The report: written whole; an unwritable place says so and leaves nothing.
    a.writeRegReport(rig.path("registration.csv"));
    EXPECT_EQ(rig.status(), "Registration report written: " + rig.path("registration.csv"));
    std::string csv;
    ASSERT_TRUE(tolm::readFileAll(rig.path("registration.csv"), csv));
    EXPECT_NE(csv.find("\"st1\""), std::string::npos) << csv.substr(0, 400);
    const std::string bad = rig.path("no/such/folder/r.csv");
    a.writeRegReport(bad);
    EXPECT_EQ(rig.status().rfind("Cannot write " + bad, 0), 0u) << rig.status();
    EXPECT_FALSE(fs::exists(bad));

    // Residual colours: small where the registered scans meet; Clear puts every colour back.
    ASSERT_TRUE(rig.paintResiduals());
    for (size_t i = 0; i < n; ++i) {
        const uint64_t id = a.clouds[i].id;
        ASSERT_TRUE(a.residuals->residualMedian.count(id)) << i;
        EXPECT_GE(a.residuals->residualMedian[id], 0.0);
        // Below the full-colour scale, and no worse than before (the fixed cloud's own points
        // stay; its neighbours come to them).
        EXPECT_LT(a.residuals->residualMedian[id], 0.075) << i;
        EXPECT_LE(a.residuals->residualMedian[id], medianBefore[i] + 1e-6) << i << " before " << medianBefore[i];
        EXPECT_TRUE(a.clouds[i].residualColoured);
    }
    EXPECT_NE(a.clouds[1].cloud->points[0].b, 200);
    a.clearResidualColouring();
    for (size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(a.clouds[i].residualColoured);
        EXPECT_EQ(a.clouds[i].cloud->points[7].r, 200);
        EXPECT_EQ(a.clouds[i].cloud->points[7].b, 200);
    }

    // One Ctrl+Z puts every cloud back where it was before the solve.
    a.undoRedo(true);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.clouds[i].transform[c][r], start[i][c][r], 1e-9) << i;
}

TEST(RegWorkflowApp, PassMachineCancelClosedCloudsAndRefusals) {
    RegRig rig;
    App& a = rig.a();
    a.startRegisterAndSolve();
    EXPECT_EQ(rig.status(), "Register and solve: open at least two clouds first -- nothing was moved.");
    for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({10.0 * k, 0, 0}, 20), "c" + std::to_string(k) + ".las");
    auto row = [&](int i, int j) {
        App::RegPair r;
        r.idA = a.clouds[size_t(i)].id;
        r.idB = a.clouds[size_t(j)].id;
        return r;
    };
    // Clouds too small to register: every pass fails them, so every pass requeues them.
    a.regRun->regPairs = {row(0, 1), row(1, 2)};
    a.regRun->reg.passes = 3;
    a.startRegisterAndSolve();
    ASSERT_TRUE(a.regRun->regBatchActive);
    EXPECT_EQ(a.regRun->regPass, 1);
    a.findPairs(false);  // refused during a batch: the table stays
    EXPECT_EQ(a.regRun->regPairs.size(), 2u);
    int lastPass = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((a.regRun->regBatchActive || a.regRun->regPass) && std::chrono::steady_clock::now() < until) {
        lastPass = std::max(lastPass, a.regRun->regPass);
        a.batchPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(lastPass, 3);
    EXPECT_EQ(a.regRun->regPass, 0);
    for (const auto& r : a.regRun->regPairs) EXPECT_EQ(r.state, tolm::kPairFailed);
    for (const auto& s : a.clouds) EXPECT_EQ(s.transform, glm::dmat4(1.0));

    // Passes 1 ends after one solve; a cancel fails the queued rows and no solve follows.
    a.regRun->reg.passes = 1;
    a.regRun->reg.parallelPairs = 1;
    a.regRun->regPairs = {row(0, 1), row(1, 2), row(0, 2)};
    a.startRegisterAndSolve();
    a.batchPump();  // the single job takes the first row
    a.cancelBatchRun();
    EXPECT_EQ(a.regRun->regPairs[2].state, tolm::kPairFailed);
    EXPECT_EQ(a.regRun->regPairs[2].result.error, "cancelled");
    a.regRun->regSolveSummary.clear();
    ASSERT_TRUE(rig.pumpBatch(60));
    EXPECT_TRUE(a.regRun->regSolveSummary.empty());

    // A cloud closed while its row waits: that row fails, the others go on.
    a.regRun->regPairs = {row(0, 1), row(1, 2)};
    a.regRun->regPairs[1].idB = 999;  // stands for a closed cloud
    a.startBatchRun();
    ASSERT_TRUE(rig.pumpBatch(60));
    EXPECT_EQ(a.regRun->regPairs[1].result.error, "cloud no longer open");
    EXPECT_NE(a.regRun->regPairs[0].result.error, "cloud no longer open");

    // Find pairs: the clouds overlap their neighbours along x, the first and the last do not.
    a.findPairs(false);
    EXPECT_EQ(rig.status(), "Batch registration: 2 pairs among 3 clouds");
    EXPECT_EQ(a.regRun->regPairs.size(), 2u);
    app_test::roleStep(a, *a.regRun, tolm::clearRegPairs);
    EXPECT_TRUE(a.regRun->regPairs.empty());
}

namespace {

// A cloud of the given points about the origin.
std::shared_ptr<tolm::LoadedOctree> pointsCloud(const std::vector<glm::vec3>& pts) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const glm::vec3& v : pts) {
        tolm::OctreePoint p;
        p.x = v.x;
        p.y = v.y;
        p.z = v.z;
        c->points.push_back(p);
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    c->boundsMin = lo;
    c->boundsMax = hi;
    c->centre = (lo + hi) * 0.5f;
    c->totalPoints = c->points.size();
    return c;
}

// A dense block of 8 x 8 x 8 points half a metre wide from the corner (x, y): the spot the
// station estimate settles on.
std::vector<glm::vec3> denseBlock(float x, float y) {
    std::vector<glm::vec3> pts;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                pts.push_back({x + 0.0625f * float(i), y + 0.0625f * float(j), 0.2f + 0.0625f * float(k)});
    return pts;
}

// Points every 0.5 m along x from 0 to x1 at (y, 0.25), with a dense block at (bx, by) when bx
// is not negative.
std::vector<glm::vec3> lineCloud(float x1, float y, float bx = -1.0f, float by = 0.0f) {
    std::vector<glm::vec3> pts;
    for (float x = 0.0f; x <= x1; x += 0.5f) pts.push_back({x, y, 0.25f});
    if (bx >= 0.0f)
        for (const glm::vec3& p : denseBlock(bx, by)) pts.push_back(p);
    return pts;
}

}  // namespace

// Find pairs that leaves the table empty says why: too few picked clouds, overlapping clouds
// whose stations are too far apart, indoor and outdoor kept apart, or no overlap where the
// clouds lie.
TEST(RegWorkflowApp, FindPairsSaysWhyNoPairWasFound) {
    const std::string tooFew = " -- Find pairs needs two or more picked clouds with points.";
    const std::string noOverlap =
        " -- no two clouds share 10% of their occupied 1.00 m voxels where they lie now: put them roughly in place "
        "first (Global register needs no start), or lower Minimum overlap.";
    const std::vector<glm::vec3> line = lineCloud(20.0f, 0.25f);
    struct Case {
        const char* what;
        std::vector<std::vector<glm::vec3>> clouds;
        int unpicked;        // slot whose picked flag is cleared, -1 none
        bool indoorOutdoor;  // first cloud indoor, second outdoor, kept apart
        std::string status;
    };
    const Case cases[] = {
        {"nothing open", {}, -1, false, "Batch registration: 0 pairs among 0 clouds" + tooFew},
        {"one cloud", {line}, -1, false, "Batch registration: 0 pairs among 1 clouds" + tooFew},
        {"one of two picked", {line, line}, 1, false, "Batch registration: 0 pairs among 1 clouds" + tooFew},
        {"apart", {line, lineCloud(20.0f, 50.25f)}, -1, false,
         "Batch registration: 0 pairs among 2 clouds" + noOverlap},
        // The first two share the whole line, but their dense blocks (their stations) lie 100 m
        // apart, while the third sits 3 m from the second and keeps the station spacing small.
        {"stations far apart",
         {lineCloud(100.0f, 0.25f, 0.2f, 0.2f), lineCloud(100.0f, 0.25f, 100.2f, 0.2f), denseBlock(100.2f, 3.2f)},
         -1, false,
         "Batch registration: 0 pairs among 3 clouds -- the clouds that overlap lie too far apart by their estimated "
         "stations (limit 15.0 m): raise Max station distance."},
        {"indoor and outdoor", {line, line}, -1, true,
         "Batch registration: 0 pairs among 2 clouds -- indoor and outdoor kept apart -- the only overlaps are "
         "between an indoor and an outdoor cloud: switch Indoor and outdoor apart off to pair them."},
        {"a pair", {line, line}, -1, false, "Batch registration: 1 pair among 2 clouds"},
    };
    for (const Case& c : cases) {
        RegRig rig;
        App& a = rig.a();
        for (size_t k = 0; k < c.clouds.size(); ++k)
            rig.land(pointsCloud(c.clouds[k]), "p" + std::to_string(k) + ".las");
        app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
        if (c.unpicked >= 0) a.regRun->regPicked[size_t(c.unpicked)] = 0;
        if (c.indoorOutdoor) {
            a.regRun->reg.indoorApart = true;
            a.cloudList->userSceneKinds[a.clouds[0].id] = 1;
            a.cloudList->userSceneKinds[a.clouds[1].id] = 2;
        }
        a.findPairs(false);
        EXPECT_EQ(rig.status(), c.status) << c.what;
        EXPECT_EQ(a.regRun->regPairs.empty(), c.status.find(" 0 pairs ") != std::string::npos) << c.what;
        // The global search's call asks for no reason.
        a.findPairs(false, false);
        const bool empty = a.regRun->regPairs.empty();
        EXPECT_EQ(rig.status(), empty ? c.status.substr(0, c.status.rfind(" -- ")) : c.status) << c.what;
    }
}

// Scans with no station file still tell whether the job is indoors, which sets how tight the
// global search's free-space gate is: each is judged where the search stands it. The Kind column
// keeps to the scans a station file places.
TEST(RegWorkflowApp, AJobWithoutStationFilesIsJudgedIndoorsOrOutFromWhereItsScansStood) {
    const RegJobFiles& f = regJobFiles();
    ASSERT_GE(f.stations.size(), 3u);
    for (const bool roofless : {false, true}) {
        RegRig rig;
        App& a = rig.a();
        for (size_t i = 0; i < f.stations.size(); ++i) {
            std::shared_ptr<tolm::LoadedOctree> c = stationCloud(f, i);
            if (roofless) {  // the same rooms cut off a little above the scanner: no ceiling
                float floor = 1e30f;
                for (const tolm::OctreePoint& q : c->points) floor = std::min(floor, q.z);
                std::erase_if(c->points, [&](const tolm::OctreePoint& q) { return q.z > floor + 2.0f; });
                app_test::finishMemoryCloud(*c);
            }
            rig.land(c, "st" + std::to_string(i) + ".las");
        }
        a.findPairs(false);
        EXPECT_EQ(a.regRun->regIndoorJob, !roofless) << roofless;
        for (App::CloudSlot& s : a.clouds) {
            glm::dvec3 station, scanner;
            EXPECT_EQ(app_test::roleStep(a, *a.regRun, tolm::regScanFacts, s, station, scanner), roofless ? 2 : 1) << s.name;
            EXPECT_EQ(a.cloudSceneKind(s.id), 0) << s.name;
        }
    }
}

TEST(RegWorkflowApp, FolderLaidOutInRowsWithOneUndoEach) {
    RegRig rig;
    App& a = rig.a();
    a.folderAsk.pending = true;
    a.folderAsk.layout.perRow = 2;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "l" + std::to_string(k) + ".las";
        a.folderAsk.paths.insert(rig.path(name));
        // Long along y, stacked on top of each other where their files put them.
        auto c = std::make_shared<tolm::LoadedOctree>();
        for (int i = 0; i < 400; ++i) {
            tolm::OctreePoint p;
            p.x = float(i % 4);
            p.y = float(i / 4) * 0.2f;
            c->points.push_back(p);
        }
        app_test::finishMemoryCloud(*c);
        a.cloudLands(c, rig.path(name));
        a.clouds.back().pose.transformLocked = false;
    }
    EXPECT_EQ(a.folderAsk.laidOut, 3);
    // Turned a quarter, so the long side lies along x; side by side, then a second row.
    EXPECT_NEAR(std::abs(a.clouds[0].pose.rz), 90.0, 1e-9);
    auto box = [&](int k) {
        const auto& p = a.clouds[size_t(k)].cloud->points;
        glm::vec2 lo(1e30f), hi(-1e30f);
        for (const auto& q : p) {
            lo = glm::min(lo, glm::vec2(q.x, q.y));
            hi = glm::max(hi, glm::vec2(q.x, q.y));
        }
        return std::make_pair(lo, hi);
    };
    const auto b0 = box(0), b1 = box(1), b2 = box(2);
    EXPECT_GT(b0.second.x - b0.first.x, b0.second.y - b0.first.y);
    EXPECT_GT(b1.first.x, b0.second.x + 4.0f);
    EXPECT_GT(b2.first.y, b0.second.y + 4.0f);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 3u);
    EXPECT_EQ(a.view.drawingUndo.undoStack.back().label, "laid out for registration");
}

TEST(RegWorkflowApp, RefinePumpOneUndoLockedStaysReloadRefused) {
    RegRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 200), "m" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    a.clouds[2].pose.transformLocked = true;
    // Without two paired clouds nothing starts.
    a.startMultiwayRefinement();
    EXPECT_EQ(rig.status(), "Multiway refinement: fewer than two clouds with an accepted pair.");
    for (int k = 1; k < 3; ++k) a.bundleLinks.push_back({a.clouds[0].id, a.clouds[size_t(k)].id});
    // The engine answers for itself; without it the job ends as a failure and moves nothing.
    a.startMultiwayRefinement();
    for (int k = 0; k < 6000 && !a.refine->refineJob.done.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.regPump();
    if (!a.refine->refineNote.empty() && a.refine->refineNote.find("not built yet") != std::string::npos) {
        for (const auto& s : a.clouds) EXPECT_EQ(s.transform, glm::dmat4(1.0));
    }

    // A finished job that moved every cloud: the fixed and the locked cloud stay, the third
    // moves, one Ctrl+Z takes it back.
    auto finish = [&](double dx) {
        a.refine->refineStaying = a.clouds[0].id;
        a.refine->refineStartTransforms.clear();
        a.refine->refineStartLoads.clear();
        a.refine->refineJob.out = tolm::RefineOutcome{};
        a.refine->refineJob.out.ok = true;
        for (const auto& s : a.clouds) {
            a.refine->refineStartTransforms.push_back(s.transform);
            a.refine->refineStartLoads.push_back(s.cloud);
            a.refine->refineJob.out.ids.push_back(s.id);
            a.refine->refineJob.out.corrections.push_back(glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0, 0)));
            a.refine->refineJob.out.cloudRms.push_back(0.01);
        }
        a.refine->refineJob.done = true;
    };
    a.clouds[1].pose.transformLocked = false;
    finish(0.25);
    const size_t undoBefore = a.view.drawingUndo.undoStack.size();
    a.regPump();
    EXPECT_EQ(a.clouds[0].transform, glm::dmat4(1.0));
    EXPECT_EQ(a.clouds[2].transform, glm::dmat4(1.0));
    EXPECT_NEAR(a.clouds[1].transform[3][0], 0.25, 1e-12);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), undoBefore + 1);
    EXPECT_EQ(a.view.drawingUndo.undoStack.back().label, "multiway ICP");
    EXPECT_NE(rig.status().find("1 cloud refined"), std::string::npos) << rig.status();
    a.undoRedo(true);
    EXPECT_EQ(a.clouds[1].transform, glm::dmat4(1.0));

    // A cloud reloaded while the job ran: nothing is changed.
    finish(0.5);
    a.clouds[1].cloud = app_test::memoryCloud({0, 0, 0}, 200);
    a.regPump();
    EXPECT_EQ(a.clouds[1].transform, glm::dmat4(1.0));
    EXPECT_NE(rig.status().find("reloaded or closed while it ran -- nothing was changed"), std::string::npos)
        << rig.status();
}

namespace {

// A row as a registration leaves it, accepted by hand: B lies dx along x from A.
App::RegPair solvedRow(uint64_t a, uint64_t b, double dx) {
    App::RegPair r;
    r.idA = a;
    r.idB = b;
    r.overlap = 0.5;
    r.state = tolm::kPairPose;
    r.result.ok = true;
    r.result.rmse = 0.01;
    r.result.fitness = 0.5;
    r.hand = 1;
    r.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0.0, 0.0));
    return r;
}

}  // namespace

// The passes of Register and solve are one solve to the user: the second pass (here a retried
// row 1 mm longer) nudges what the first placed, and one Ctrl+Z puts every cloud back where it
// stood before the first and takes the rows' solve states with it; Redo brings both back.
TEST(RegWorkflowApp, TwoPassSolveIsOneUndoStepAndItsStatesGoWithIt) {
    RegRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
    a.regRun->regFixedCloud = a.clouds[0].id;
    a.regRun->regPairs.push_back(solvedRow(a.clouds[0].id, a.clouds[1].id, 2.0));
    a.regRun->regPairs.push_back(solvedRow(a.clouds[1].id, a.clouds[2].id, 2.0));
    std::vector<glm::dmat4> start;
    for (const auto& s : a.clouds) start.push_back(s.transform);
    a.regRun->regPass = 1;
    a.solvePoseGraph();
    a.regRun->regPairs[1].measured = glm::translate(glm::dmat4(1.0), glm::dvec3(2.001, 0.0, 0.0));
    a.regRun->regPass = 2;
    a.solvePoseGraph();
    a.regRun->regPass = 0;
    EXPECT_NEAR(a.clouds[2].transform[3][0] - a.clouds[0].transform[3][0], 4.001, 1e-6);
    std::vector<glm::dmat4> solved;
    for (const auto& s : a.clouds) solved.push_back(s.transform);
    ASSERT_EQ(a.regRun->regSolveStates.size(), 3u);

    a.undoRedo(true);
    // Named by the clouds it moved back, not by its records (two passes, two a cloud).
    EXPECT_EQ(rig.status(), "Undo: registration of 2 clouds taken back");
    for (size_t i = 0; i < a.clouds.size(); ++i)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.clouds[i].transform[c][r], start[i][c][r], 1e-9) << i;
    EXPECT_TRUE(a.regRun->regSolveStates.empty());
    a.undoRedo(false);
    for (size_t i = 0; i < a.clouds.size(); ++i)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.clouds[i].transform[c][r], solved[i][c][r], 1e-9) << i;
    EXPECT_EQ(a.regRun->regSolveStates.size(), 3u);

    // A solve that moved one cloud names the count too, not that cloud's record.
    a.regRun->regPairs.resize(1);
    a.regRun->regPairs[0].measured = glm::translate(glm::dmat4(1.0), glm::dvec3(2.5, 0.0, 0.0));
    const std::unordered_map<uint64_t, int32_t> firstStates = a.regRun->regSolveStates;
    a.solvePoseGraph();
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: registration of 1 cloud taken back");
    // The first solve's moves top the history again, and so do its states.
    EXPECT_EQ(a.regRun->regSolveStates, firstStates);
}

// A pair that holds its surfaces across a doorway but barely along it (its information weak along
// x) measured 50 mm off along x; the two pairs round the loop hold x firmly. The solve follows
// the firm pairs along x and still takes y from all three, instead of splitting the 50 mm
// three ways as it does when every direction counts alike.
TEST(RegWorkflowApp, ThePoseGraphLetsFirmPairsDecideWhatASlidingPairCannot) {
    struct Case {
        bool slidingAlongX;
        double lo, hi;  // where the third cloud lands along x, mm off its truth
    };
    for (const Case& c : {Case{true, 0.0, 8.0}, Case{false, 25.0, 40.0}}) {
        RegRig rig;
        App& a = rig.a();
        for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
        a.regRun->regFixedCloud = a.clouds[0].id;
        auto row = [&](int i, int k, glm::dvec3 d, glm::dvec3 firmness) {
            App::RegPair r = solvedRow(a.clouds[size_t(i)].id, a.clouds[size_t(k)].id, 0.0);
            r.measured = glm::translate(glm::dmat4(1.0), d);
            for (int axis = 0; axis < 3; ++axis) r.result.information[size_t((3 + axis) * 7)] = firmness[axis];
            a.regRun->regPairs.push_back(r);
        };
        const glm::dvec3 firm(1e5, 1e5, 1e5);
        row(0, 1, {2.0, 0.0, 0.0}, firm);
        row(1, 2, {0.0, 2.0, 0.0}, firm);
        row(0, 2, {2.05, 2.0, 0.0}, c.slidingAlongX ? glm::dvec3(1e3, 1e5, 1e5) : firm);
        a.solvePoseGraph();
        const double offX = (a.clouds[2].transform[3][0] - 2.0) * 1000.0;
        EXPECT_GE(offX, c.lo) << c.slidingAlongX;
        EXPECT_LE(offX, c.hi) << c.slidingAlongX;
        EXPECT_NEAR(a.clouds[2].transform[3][1], 2.0, 0.002) << c.slidingAlongX;
    }
}

// A reopened project keeps its bundle links but not the pairs table: its report lists the links
// as the accepted pairs they came from, with their figures.
TEST(RegWorkflowApp, ReportOfAReopenedProjectListsItsLinks) {
    std::string lineA, lineB;
    std::string pa, pb;
    {
        RegRig rig;
        App& a = rig.a();
        pa = rig.path("a.las"), pb = rig.path("b.las");
        rig.land(app_test::memoryCloud({0, 0, 0}), "a.las");
        rig.land(app_test::memoryCloud({0, 0, 0}), "b.las");
        tolm::CloudLink l;
        l.idA = a.clouds[0].id, l.idB = a.clouds[1].id;
        l.relative = glm::translate(glm::dmat4(1.0), glm::dvec3(1.5, 0.0, 0.0));
        l.overlap = 0.4, l.rmse = 0.006;
        a.bundleLinks.push_back(l);
        lineA = a.writeCloudLine(a.clouds[0], true);
        lineB = a.writeCloudLine(a.clouds[1], true);
    }
    RegRig rig;
    App& a = rig.a();
    a.cloudList->pendingProjectLines[pa] = lineA;
    a.cloudList->pendingProjectLines[pb] = lineB;
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), pa);
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), pb);
    ASSERT_EQ(a.bundleLinks.size(), 1u);
    ASSERT_TRUE(a.regRun->regPairs.empty());
    a.writeRegReport(rig.path("registration.csv"));
    std::string csv;
    ASSERT_TRUE(tolm::readFileAll(rig.path("registration.csv"), csv));
    const std::string pairs = csv.substr(csv.find("[pairs]"));
    EXPECT_NE(pairs.find("\n\"a\",\"b\",0.4000,2,1,1,0.006000,0.4000,"), std::string::npos) << pairs;
}

namespace {

// Three clouds and the two rows a registration left between them (B 2 m along x from A), the
// pump about to end a run of one pass; global: the run followed the global search.
void endOfRun(App& a, bool global) {
    const uint64_t id0 = a.clouds[0].id, id1 = a.clouds[1].id, id2 = a.clouds[2].id;
    a.regRun->regFixedCloud = id0;
    a.regRun->regPairs = {solvedRow(id0, id1, 2.0), solvedRow(id1, id2, 2.0)};
    a.regRun->reg.passes = 1;
    a.regRun->reg.finishRefineV3 = false;
    a.regRun->regPass = 1;
    a.regRun->regBatchActive = true;  // every row registered: the next pump ends the run
    if (global) {
        a.regRun->regGlobalStage = 2;
        a.regRun->regRunFirstGroup = a.view.drawingUndo.undoGroupCounter + 1;
    }
    a.batchPump();
}

}  // namespace

// What Register and solve places becomes one bundle, as after Global register: the pairs its
// last solve used are its links, and Refine bundle finds the bundle from any of its clouds.
TEST(RegWorkflowApp, RegisterAndSolveLinksWhatItPlaced) {
    RegRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
    endOfRun(a, false);
    EXPECT_EQ(a.regRun->regPass, 0);
    ASSERT_NEAR(a.clouds[2].transform[3][0], 4.0, 1e-9);
    ASSERT_EQ(a.bundleLinks.size(), 2u);
    EXPECT_EQ(a.bundleLinks[1].idA, a.clouds[1].id);
    EXPECT_EQ(a.bundleLinks[1].idB, a.clouds[2].id);
    EXPECT_DOUBLE_EQ(a.bundleLinks[1].relative[3][0], 2.0);
    EXPECT_DOUBLE_EQ(a.bundleLinks[1].overlap, 0.5);
    EXPECT_NE(a.regRun->regSolveSummary.find("  2 bundle links made."), std::string::npos) << a.regRun->regSolveSummary;
    for (const App::CloudSlot& s : a.clouds) {
        a.refine->refineBundleCloud = s.id;
        EXPECT_EQ(app_test::regLinkStep(a, *a.refine, tolm::refineBundleBlocker).rfind("No bundle", 0), std::string::npos) << s.name;
    }
}

// The links a run made go with its moves: one Ctrl+Z takes them back (a link the run wrote over
// comes back as it was), Redo puts them again; after the global search and without it.
TEST(RegWorkflowApp, UndoOfARunTakesItsLinksBack) {
    for (const bool global : {false, true}) {
        RegRig rig;
        App& a = rig.a();
        for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
        App::BundleLink byHand;
        byHand.idA = a.clouds[1].id;
        byHand.idB = a.clouds[0].id;
        byHand.overlap = -1.0;
        a.bundleLinks = {byHand};
        endOfRun(a, global);
        ASSERT_EQ(a.bundleLinks.size(), 2u) << global;
        EXPECT_DOUBLE_EQ(a.bundleLinks[0].overlap, 0.5) << global;
        a.undoRedo(true);
        EXPECT_EQ(rig.status(), "Undo: registration of 2 clouds taken back") << global;
        ASSERT_EQ(a.bundleLinks.size(), 1u) << global;
        EXPECT_EQ(a.bundleLinks[0].idA, a.clouds[1].id) << global;
        EXPECT_DOUBLE_EQ(a.bundleLinks[0].overlap, -1.0) << global;
        a.undoRedo(false);
        ASSERT_EQ(a.bundleLinks.size(), 2u) << global;
        EXPECT_DOUBLE_EQ(a.bundleLinks[0].overlap, 0.5) << global;
        EXPECT_DOUBLE_EQ(a.bundleLinks[1].relative[3][0], 2.0) << global;
    }
}

// A run is not over while its final Refine V3 runs: Global register and Register and solve
// start nothing (the table stays), and Cancel registration stops the refine, the solve kept.
TEST(RegWorkflowApp, ARunsFinalRefineIsStillTheRun) {
    RegRig rig;
    App& a = rig.a();
    for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
    endOfRun(a, false);
    ASSERT_FALSE(a.regRun->regBatchActive);
    a.regRun->finalRefineV3Pending = true;  // as its start leaves it, the job running
    EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::registrationRunning));
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.startGlobalSearch();
    a.startRegisterAndSolve();
    EXPECT_EQ(a.regRun->regPairs.size(), 2u);
    EXPECT_EQ(a.regRun->regGlobalStage, 0);
    EXPECT_FALSE(a.regRun->regBatchActive);
    a.cancelBatchRun();
    EXPECT_TRUE(a.refine->bundleRefineJob.cancel.load());
    app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);  // the stopped job lands nothing
    EXPECT_NE(rig.status().find("  Final Refine V3: cancelled -- the clouds stay where the solve put them."),
              std::string::npos)
        << rig.status();
    EXPECT_NEAR(a.clouds[2].transform[3][0], 4.0, 1e-9);
    EXPECT_FALSE(app_test::roleStep(a, *a.regRun, tolm::registrationRunning));
}

// Cancel in a run's second pass (after the global search and without it): what the finished
// solves placed stays and the status says so, no link is made, and one Ctrl+Z puts every cloud
// back where it stood before the run.
TEST(RegWorkflowApp, CancelInALaterPassKeepsTheFinishedSolveAsOneStep) {
    for (const bool global : {false, true}) {
        RegRig rig;
        App& a = rig.a();
        for (int k = 0; k < 3; ++k) rig.land(app_test::memoryCloud({0, 0, 0}, 50), "p" + std::to_string(k) + ".las");
        const uint64_t id0 = a.clouds[0].id, id1 = a.clouds[1].id, id2 = a.clouds[2].id;
        a.regRun->regFixedCloud = id0;
        a.regRun->reg.passes = 2;
        a.regRun->reg.parallelPairs = 1;
        a.regRun->reg.finishRefineV3 = false;
        App::RegPair refused = solvedRow(id0, id2, 4.0);  // refused: the second pass retries it
        refused.state = tolm::kPairFailed;
        refused.hand = -1;
        const std::vector<App::RegPair> rows = {solvedRow(id0, id1, 2.0), solvedRow(id1, id2, 2.0), refused};
        if (global) {
            // The search's solve placed the clouds (its pair 1-2 half a metre short) and the
            // passes began.
            a.regRun->regPairs = rows;
            a.regRun->regPairs[1].measured[3][0] = 1.5;
            a.regRun->regGlobalStage = 2;
            a.regRun->regRunFirstGroup = a.view.drawingUndo.undoGroupCounter + 1;
            a.solvePoseGraph();
            ASSERT_NEAR(a.clouds[2].transform[3][0], 3.5, 1e-9);
            a.regRun->regPairs = rows;
            a.regRun->regPass = 1;
            a.regRun->regBatchActive = true;
        } else {
            a.regRun->regPairs = rows;
            a.startRegisterAndSolve();
            ASSERT_TRUE(a.regRun->regBatchActive);
            a.regRun->regPairs = rows;  // as the first pass registered them
        }
        a.batchPump();  // the first pass solves and the second retries the refused row
        ASSERT_EQ(a.regRun->regPass, 2) << global;
        ASSERT_TRUE(a.regRun->regBatchActive) << global;
        ASSERT_NEAR(a.clouds[2].transform[3][0], 4.0, 1e-9) << global;
        a.cancelBatchRun();
        EXPECT_EQ(rig.status(),
                  std::string("Batch registration: cancelled -- no solve follows; the 2 clouds the run moved stay "
                              "where its last finished solve put them (Ctrl+Z puts them back where they stood before "
                              "the run)") +
                      (global ? "; no bundle links were made." : "."))
            << global;
        ASSERT_TRUE(rig.pumpBatch(60)) << global;
        EXPECT_NEAR(a.clouds[2].transform[3][0], 4.0, 1e-9) << global;
        EXPECT_TRUE(a.bundleLinks.empty()) << global;
        EXPECT_FALSE(app_test::roleStep(a, *a.regRun, tolm::registrationRunning)) << global;
        a.undoRedo(true);
        EXPECT_EQ(rig.status(), "Undo: registration of 2 clouds taken back") << global;
        for (const App::CloudSlot& c : a.clouds) EXPECT_EQ(c.transform, glm::dmat4(1.0)) << global << " " << c.name;
    }
}
