// The lanes of a wave of nodes too large for memory: their threads by points, and the threads
// of a lane whose stream is all taken helping the others; the folder is the same whatever the
// lanes did.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "cloudstore/build_crew.h"
#include "cloudstore/octree_builder.h"
#include "test_util.h"

namespace {

TEST(StreamLanes, ThreadsGoToTheLanesWithTheMostPointsAThread) {
    struct Case {
        const char* name;
        std::vector<uint64_t> points;
        int threads;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Shared by count, 8 threads gave the lane of 2 its 70 M points.
        {"a scan's three core children on 8", {70, 52, 52}, 8, {3, 3, 2}},
        {"three equal nodes on 8", {42, 42, 42}, 8, {3, 3, 2}},
        {"one large node beside a small one", {100, 10}, 8, {7, 1}},
        {"the small one first", {10, 100}, 8, {1, 7}},
        {"one node takes every thread", {50}, 8, {8}},
        {"as many threads as nodes", {9, 1, 1}, 3, {1, 1, 1}},
        {"fewer threads than nodes: one each", {5, 5, 5}, 2, {1, 1, 1}},
        {"no nodes", {}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tolm::obuild::laneThreads(c.points, c.threads), c.expected);
    }
}

// A dense core beyond the budget streams its chain of nodes in waves of several nodes: with
// more threads than nodes the lanes take them by points and help each other, and the folder is
// the one a single thread builds.
TEST(StreamLanes, WavesOnManyThreadsBuildTheFolderOneThreadBuilds) {
    cstest::TempDir tmp;
    auto pts = cstest::coreCloud(200000, 31);
    for (auto& p : pts) p.classByte &= 31;
    cstest::TestLasFile layout;
    layout.format = 3;
    const std::string las = tmp.file("core.las");
    cstest::writeBytes(las, cstest::makeLas(layout, pts));
    tolm::OctreeBuildOptions o;
    o.gridResolution = 8;
    o.leafPointLimit = 300;
    o.batchPoints = 4096;
    std::string err;
    tolm::OctreeBuildTuning one;
    one.threads = 1;
    one.syncFiles = false;
    one.memoryBudget = 1u << 20;
    ASSERT_TRUE(tolm::buildOctree(las, tmp.file("one.octree"), &o, nullptr, &err, {}, one)) << err;
    uint64_t helped = 0;  // pieces a lane's threads streamed for another's
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        tolm::OctreeBuildPhases phases;
        tolm::OctreeBuildTuning t = one;
        t.threads = threads;
        t.phases = &phases;
        const std::string dir = tmp.file("t" + std::to_string(threads) + ".octree");
        ASSERT_TRUE(tolm::buildOctree(las, dir, &o, nullptr, &err, {}, t)) << err;
        for (const char* f : {"hierarchy.bin", "points.bin", "class.bin", "intensity.bin", "record.bin",
                              "gpstime.bin"}) {
            SCOPED_TRACE(f);
            const std::string a = cstest::readBytes(tmp.file("one.octree/") + f);
            EXPECT_FALSE(a.empty());
            EXPECT_EQ(cstest::readBytes(dir + "/" + f), a);
        }
        // Every wave of no more nodes than threads gave each lane its share and no more.
        ASSERT_FALSE(phases.waves.empty());
        bool several = false;
        for (size_t w = 0; w < phases.waves.size(); ++w) {
            int nodes = 0, given = 0;
            for (const auto& l : phases.lanes)
                if (l.wave == static_cast<int>(w)) nodes += l.nodes, given += l.threads;
            several = several || nodes > 1;
            helped += phases.waves[w].helpedPieces;
            if (nodes <= threads) {
                EXPECT_EQ(given, threads) << "wave " << w;
            }
        }
        EXPECT_TRUE(several) << "no wave streamed more than one node";
    }
    // A lane of a third of the points of its wave's other ends long before it.
    EXPECT_GT(helped, 0u);
}

}  // namespace
