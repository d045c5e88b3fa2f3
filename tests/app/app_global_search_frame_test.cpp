// Global register of one scanner-local job opened two ways: as memory clouds in their files'
// coordinates in name order, and as the program opens them (octree folders, every float about
// the first cloud's bounds minimum) in walk order. The search must be handed the same clouds in
// the same order with the same numbers both ways, so it finds the same pairs and the job lands
// as job.json has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "app/app_scan_job.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "platform/atomic_file.h"
#include "registration/scan_job_files.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "synth/scan_job.h"

namespace {

// The same file as the program opens it: an octree folder, loaded whole.
std::shared_ptr<tolm::LoadedOctree> gfOctreeCloud(const std::string& path, const std::string& dir) {
    std::string error;
    if (!tolm::buildOctree(path, dir, tolm::OctreeBuildOptions(), nullptr, &error, {})) return nullptr;
    auto c = std::make_shared<tolm::LoadedOctree>();
    if (!tolm::loadOctree(dir, 20, uint64_t(1) << 32, c.get(), &error)) return nullptr;
    return c;
}

struct GfRun {
    std::vector<tolm::BlockResult> results;
    std::string note;
    double worstDeg = 0.0, worstShift = 0.0;
    glm::dvec3 origin{0.0};
};

// Opens the job's files in the order given, laid out in rows, and runs Global register with
// the Register and solve that follows it.
void gfRegister(const std::string& jobDir, const std::vector<testscene::JobStation>& st, bool octrees,
                const std::vector<size_t>& opened, GfRun& out) {
    app_test::AppRig rig(octrees ? "gf_octree" : "gf_memory");
    App& a = *rig.app;
    a.installCallbacks();
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    app_test::askLayOutFolder(a, paths);
    for (size_t i : opened) {
        auto c = octrees ? gfOctreeCloud(paths[i], rig.path("octree" + std::to_string(i)))
                         : app_test::memoryCloudOfLas(paths[i]);
        ASSERT_TRUE(c) << paths[i];
        // The memory way keeps the files' own coordinates: its floats about no origin at all.
        if (!octrees) tolm::rebaseOctree(*c, glm::dvec3(0.0));
        app_test::landUnlocked(a, c, paths[i]);
    }
    ASSERT_EQ(a.folderAsk.laidOut, int(st.size()));
    out.origin = a.clouds[0].cloud->origin;
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(a)) << a.regRun->globalSearchNote;
    out.results = a.regRun->globalSearchJob.results;
    a.globalSearchFinish();
    out.note = a.regRun->globalSearchNote;
    const auto solveUntil = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while ((a.regRun->regBatchActive || a.regRun->regPass != 0) && std::chrono::steady_clock::now() < solveUntil) {
        a.batchPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(a.regRun->regBatchActive);
    // Relative to the first cloud, at each scanner (its file's origin): the transforms act on
    // the points about the common origin, job.json on the files' coordinates.
    glm::dmat4 toFile(1.0), fromFile(1.0);
    toFile[3] = glm::dvec4(out.origin, 1.0);
    fromFile[3] = glm::dvec4(-out.origin, 1.0);
    const size_t first = size_t(std::find(opened.begin(), opened.end(), 0) - opened.begin());
    for (size_t k = 0; k < opened.size(); ++k) {
        const size_t i = opened[k];
        if (i == 0) continue;
        const glm::dmat4 got =
            toFile * glm::inverse(a.clouds[first].transform) * a.clouds[k].transform * fromFile;
        const glm::dmat4 want = glm::inverse(st[0].worldFromLocalTrue) * st[i].worldFromLocalTrue;
        const glm::dmat4 e = glm::inverse(want) * got;
        out.worstDeg = std::max(
            out.worstDeg,
            std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232);
        out.worstShift = std::max(out.worstShift, glm::length(glm::dvec3(e[3])));
    }
}

}  // namespace

TEST(GlobalSearchFrameApp, TheCloudStoresOriginDoesNotChangeTheSearch) {
    app_test::AppRig files("gf_job");
    const std::string jobDir = files.path("job");
    // Two rooms of one size, told apart by what stands in them.
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 1);
    jp.furnitureMin = jp.furnitureMax = 14;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
    ASSERT_EQ(st.size(), 4u);
    const int walk[4] = {0, 2, 1, 3};
    for (size_t i = 0; i < st.size(); ++i) {
        const std::string path = jobDir + "/" + st[i].file;
        ASSERT_TRUE(tolm::writeFileAtomic(path + ".station.txt", "0 0 0\n"));
        const double start = 1.3e9 + 600.0 * walk[i];
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %.1f 0 gps\n", start, start + 300.0);
        ASSERT_TRUE(tolm::writeFileAtomic(path + ".time.txt", text));
    }
    struct Case {
        const char* what;
        bool octrees;
        std::vector<size_t> opened;
    };
    const Case cases[] = {
        {"memory clouds in the files' coordinates", false, {0, 1, 2, 3}},
        {"octree folders about the first cloud's bounds minimum, opened in walk order", true, {0, 2, 1, 3}}};
    std::vector<GfRun> runs;
    for (const Case& c : cases) {
        runs.emplace_back();
        gfRegister(jobDir, st, c.octrees, c.opened, runs.back());
        if (HasFatalFailure()) return;
        const GfRun& r = runs.back();
        EXPECT_EQ(r.note.find(" 0 pairs accepted"), std::string::npos) << c.what << ": " << r.note;
        EXPECT_LT(r.worstDeg, 0.1) << c.what << ": " << r.note;
        EXPECT_LT(r.worstShift, 0.02) << c.what << ": " << r.note;
    }
    // The store really kept the second way about another origin, and the search saw no difference.
    EXPECT_GT(glm::length(runs[1].origin - runs[0].origin), 1.0);
    const std::regex seconds("in [0-9]+ s");
    EXPECT_EQ(std::regex_replace(runs[1].note, seconds, "in _ s"),
              std::regex_replace(runs[0].note, seconds, "in _ s"));
    ASSERT_EQ(runs[1].results.size(), runs[0].results.size());
    for (size_t k = 0; k < runs[0].results.size(); ++k) {
        const tolm::BlockResult &x = runs[0].results[k], &y = runs[1].results[k];
        EXPECT_EQ(y.a, x.a);
        EXPECT_EQ(y.b, x.b);
        EXPECT_EQ(y.ok, x.ok) << x.a << "-" << x.b;
        EXPECT_EQ(y.text, x.text) << x.a << "-" << x.b;
        EXPECT_NEAR(y.icp.rmse, x.icp.rmse, 1e-9) << x.a << "-" << x.b;  // sums in another thread order
        EXPECT_EQ(y.icp.matched, x.icp.matched) << x.a << "-" << x.b;
    }
}

// A job in map coordinates (585 km east, 5,116 km north, where a float steps half a metre) lands
// in memory as the program's open lands it: about the octree build's origin, every point within
// a millimetre of its file's coordinates, and each later cloud rebased onto the first's origin.
TEST(GlobalSearchFrameApp, AJobInMapCoordinatesLandsInMemoryAsTheOpenLandsIt) {
    app_test::AppRig rig("gf_map");
    App& a = *rig.app;
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 0);
    jp.pointsPerScan = 4000;
    jp.originX = 585000.0, jp.originY = 5116000.0, jp.originZ = 50.0;
    std::string error;
    std::vector<std::string> paths;
    ASSERT_TRUE(tolm::runSynthScanJob(rig.path("job"), jp, tolm::SynthHooks(), nullptr, &error, &paths, 2)) << error;
    ASSERT_GE(paths.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto c = app_test::memoryCloudOfLas(paths[i]);
        ASSERT_TRUE(c) << paths[i];
        const auto opened = gfOctreeCloud(paths[i], rig.path("octree" + std::to_string(i)));
        ASSERT_TRUE(opened) << paths[i];
        EXPECT_EQ(c->origin, opened->origin) << paths[i];
        tolm::LasReader reader;
        ASSERT_TRUE(reader.open(paths[i]));
        std::vector<tolm::LasPoint> file;
        ASSERT_GT(reader.readBatch(file, 1 << 20), 0u);
        ASSERT_EQ(file.size(), c->points.size());
        double worst = 0.0;
        for (size_t k = 0; k < file.size(); ++k) {
            const tolm::OctreePoint& p = c->points[k];
            worst = std::max(worst, glm::length(glm::dvec3(p.x, p.y, p.z) + c->origin -
                                                glm::dvec3(file[k].x, file[k].y, file[k].z)));
        }
        EXPECT_LT(worst, 0.001) << paths[i];
        app_test::landUnlocked(a, c, paths[i]);
    }
    EXPECT_EQ(a.clouds[1].cloud->origin, a.clouds[0].cloud->origin);
    EXPECT_GT(a.clouds[0].cloud->origin.y, 5.1e6);
}
