#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cloudstore/file_helpers.h"
#include "cloudstore/folder_commit.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_build_detail.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "platform/thread_budget.h"
#include "reference_octree.h"
#include "support/pinned_cores.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;
using cstest::expectSameAsReference;
using cstest::TestLasFile;
using cstest::TestLasPoint;

namespace {

std::vector<OctreeNode> hierarchyOf(const std::string& dir) {
    std::string h = cstest::readBytes(octreeFile(dir, "hierarchy.bin"));
    std::vector<OctreeNode> n(h.size() / sizeof(OctreeNode));
    std::memcpy(n.data(), h.data(), n.size() * sizeof(OctreeNode));
    return n;
}

OctreeBuildTuning quiet(int threads, uint64_t budget = 200ull << 20) {
    OctreeBuildTuning t;
    t.threads = threads;
    t.memoryBudget = budget;
    t.syncFiles = false;
    return t;
}

}  // namespace

// Every way of running the build (one thread or many, nodes in memory or streamed through
// files, a coarse or fine lattice, big leaves at the deepest level) writes the same bytes as
// the plain breadth-first rules.
TEST(OctreeBuilder, MatchesThePlainRulesByteForByte) {
    struct Case {
        const char* name;
        size_t points;
        uint8_t format;
        OctreeBuildOptions options;
        int threads;
        uint64_t budget;
        bool normals;
        bool core = false;  // a dense core: large nodes split by all threads at once
        bool childFiles = false;  // a streamed root writes its children to files
        bool spools = false;      // subtrees held whole write their points through spools
        uint16_t recordLength = 0;  // wider than the format's: extra bytes
    };
    OctreeBuildOptions standard;
    OctreeBuildOptions small;
    small.leafPointLimit = 700;
    small.gridResolution = 8;
    small.batchPoints = 4096;
    OctreeBuildOptions pieces;  // streamed nodes come in many pieces, tested for first come by all threads
    pieces.batchPoints = 4096;
    OctreeBuildOptions chain = small;  // a dense core streamed two levels a pass, in many pieces
    chain.leafPointLimit = 300;
    OctreeBuildOptions bigLeaves;  // big leaves right under nodes split by all threads
    bigLeaves.leafPointLimit = 120000;
    OctreeBuildOptions streamedBigLeaves = small;  // leaves larger than a subtree in memory
    streamedBigLeaves.leafPointLimit = 30000;
    OctreeBuildOptions shallow;
    shallow.maxLevel = 3;
    shallow.leafPointLimit = 500;
    shallow.batchPoints = 1000;  // raised to 4096
    const Case cases[] = {
        {"one thread", 60000, 2, standard, 1, 200ull << 20, false},
        {"eight threads", 60000, 3, standard, 8, 200ull << 20, true},
        {"streamed nodes", 60000, 2, standard, 3, 1u << 20, false},
        {"streamed root, its children in rounds, two threads", 150000, 3, standard, 2, 2u << 20, true},
        {"streamed in many pieces", 150000, 3, pieces, 8, 1u << 20, true},
        {"coarse lattice", 40000, 0, small, 4, 1u << 20, false},
        {"shallow tree", 30000, 6, shallow, 5, 1u << 20, true},
        {"no colour, memory", 25000, 1, small, 2, 200ull << 20, false},
        {"large nodes split by all threads", 330000, 3, standard, 8, 200ull << 20, true, true},
        {"chain of streamed nodes", 200000, 3, chain, 8, 1u << 20, true, true},
        {"chain of streamed nodes, one thread", 120000, 1, chain, 1, 1u << 20, false, true},
        {"streamed root, children in files", 60000, 2, standard, 3, 1u << 20, false, false, true},
        {"chain of streamed nodes, children in files", 200000, 3, chain, 8, 1u << 20, true, true, true},
        // Grandchildren too large for memory built in their grandparent's pass, three levels a pass.
        {"chain of streamed nodes three levels a pass, two threads", 400000, 3, chain, 2, 1u << 20, false, true},
        {"chain of streamed nodes three levels a pass, coarse leaves", 300000, 2, small, 5, 1u << 20, true, true},
        {"chain of streamed nodes whose grandchildren may be big leaves", 400000, 3, streamedBigLeaves, 4, 1u << 20,
         false, true},
        // Their children too large for memory built in the same pass (the root's children count
        // one level deeper), four levels a pass.
        {"chain of streamed nodes four levels a pass, eight threads", 500000, 3, chain, 8, 1u << 20, true, true},
        {"chain of large nodes in memory", 400000, 3, chain, 8, 200ull << 20, true, true},
        {"chain of large nodes in memory, three threads", 300000, 2, chain, 3, 200ull << 20, false, true},
        {"large nodes whose largest child is a leaf", 400000, 3, bigLeaves, 8, 200ull << 20, false, true},
        {"eight threads, through spools", 60000, 3, standard, 8, 200ull << 20, true, false, false, true},
        {"large nodes split by all threads, through spools", 330000, 3, standard, 8, 200ull << 20, true, true,
         false, true},
        {"coarse lattice in memory, one thread, through spools", 40000, 0, small, 1, 200ull << 20, false, false,
         false, true},
        // Leaves larger than a thread's run of the copy, read from the spools in parts and
        // written beside each other's by eight threads.
        {"big leaves through spools, eight threads", 400000, 3, bigLeaves, 8, 200ull << 20, true, true, false,
         true},
        {"big leaves through spools, two threads", 300000, 1, bigLeaves, 2, 200ull << 20, false, false, false,
         true},
        // The files of a chain of streamed nodes: the subtrees that fit the budget together are
        // held, the others pass through spools; or all of them through spools.
        {"chain of streamed nodes, files held and spooled, three threads", 300000, 6, chain, 3, 1u << 20, true,
         true},
        {"chain of streamed nodes, files through spools", 200000, 3, chain, 4, 1u << 20, false, true, false, true},
        // Subtrees hold only the side streams the file has: normals without GPS times, held
        // and through spools, and streamed in rounds.
        {"normals without GPS times, eight threads", 60000, 2, standard, 8, 200ull << 20, true},
        {"normals without GPS times, through spools", 60000, 2, standard, 4, 200ull << 20, true, false, false,
         true},
        {"normals without GPS times, streamed root in rounds", 150000, 2, standard, 2, 2u << 20, true},
        // A piece's records wider than a read block: the bounds pass reads each piece in parts
        // and the streamed root decodes the records instead of keeping them.
        {"streamed root, records of many extra bytes", 20000, 1, pieces, 2, 1u << 20, true, false, false, false,
         1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::TempDir tmp;
        TestLasFile layout;
        layout.format = c.format;
        layout.recordLength = c.recordLength;
        layout.offset[0] = 500000.25;
        layout.offset[1] = 4000000.5;
        layout.offset[2] = 12.0;
        const std::string las = tmp.file("cloud.las");
        const size_t seed = c.points + c.format;
        cstest::writeBytes(las, cstest::makeLas(layout, c.core ? cstest::coreCloud(c.points, seed)
                                                               : cstest::surfaceCloud(c.points, seed)));
        if (c.normals) {
            std::vector<uint8_t> rec(4 * c.points);
            for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 7 + 3);
            cstest::writeBytes(las + ".normals", cstest::makeNormals(c.points, rec));
        }
        OctreeBuildTuning t = quiet(c.threads, c.budget);
        if (c.core) t.splitTogetherPoints = 100000;
        t.childrenFromSource = !c.childFiles;
        t.holdInMemory = !c.spools;
        expectSameAsReference(las, tmp.file("cloud.octree"), c.options, t);
    }
}

// Under an affinity of 2 cores a build asked for no thread count holds at most 2 threads at
// once (streamed nodes, the subtrees and the copies), and writes the same bytes.
TEST(OctreeBuilder, UnderTwoCoresHoldsAtMostTwoThreads) {
    testpin::PinnedCores pin(2);
    if (!pin.ok()) GTEST_SKIP() << "fewer than 2 cores";
    cstest::TempDir tmp;
    TestLasFile layout;
    layout.format = 3;
    const std::string las = tmp.file("cloud.las");
    cstest::writeBytes(las, cstest::makeLas(layout, cstest::coreCloud(200000, 11)));
    OctreeBuildOptions chain;
    chain.leafPointLimit = 300;
    chain.gridResolution = 8;
    chain.batchPoints = 4096;
    platform::resetPeakThreadsInUse();
    const size_t before = platform::threadsInUse();
    OctreeBuildTuning t = quiet(0, 1u << 20);
    t.splitTogetherPoints = 50000;
    expectSameAsReference(las, tmp.file("cloud.octree"), chain, t);
    EXPECT_GE(platform::peakThreadsInUse(), before + 1);
    EXPECT_LE(platform::peakThreadsInUse(), before + 2);
}

// A streamed node builds a child in its own pass only when the child cannot end up a leaf.
// Here a grandchild of the root has more points than the leaf limit where the root's pass
// counts them, but its parent keeps enough of them to leave it a leaf, which keeps them all.
TEST(OctreeBuilder, StreamedNodeBuildsAChildWithItOnlyWhenTheChildIsNoLeaf) {
    cstest::TempDir tmp;
    const int32_t L = 1024000;  // the cube's edge; the grandchild is [0, L / 4) on each axis
    std::vector<TestLasPoint> pts;
    for (int k = 0; k < 340; ++k) {
        // All 64 cells of its parent's lattice over it, a few points at one spot in each.
        const int cell = k % 64;
        TestLasPoint p;
        p.X = 16000 + 64000 * (cell % 4) + k / 64;
        p.Y = 16000 + 64000 * (cell / 4 % 4) + k / 64;
        p.Z = 16000 + 64000 * (cell / 16) + k / 64;
        pts.push_back(p);
    }
    cstest::Rng rng(7);
    for (int k = 0; k < 40000; ++k) {  // enough points in its parent to stream it
        TestLasPoint p;
        p.X = static_cast<int32_t>(rng.range(L / 4 + 1000, L / 2 - 1000));
        p.Y = static_cast<int32_t>(rng.range(L / 4 + 1000, L / 2 - 1000));
        p.Z = static_cast<int32_t>(rng.range(L / 4 + 1000, L / 2 - 1000));
        pts.push_back(p);
    }
    TestLasPoint corner;
    pts.push_back(corner);
    corner.X = corner.Y = corner.Z = L;
    pts.push_back(corner);
    const std::string las = tmp.file("cloud.las");
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), pts));
    OctreeBuildOptions o;
    o.gridResolution = 8;
    o.leafPointLimit = 300;
    o.batchPoints = 4096;
    expectSameAsReference(las, tmp.file("cloud.octree"), o, quiet(4, 1u << 20));
}

TEST(OctreeBuilder, SmallCloudIsOneLeafNode) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("s.las");
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), cstest::surfaceCloud(10000, 5)));
    std::string err;
    OctreeBuildStats st;
    ASSERT_TRUE(buildOctree(las, octreeDirFor(las), nullptr, &st, &err, {}, quiet(4))) << err;
    auto n = hierarchyOf(octreeDirFor(las));
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].key, 1u);
    EXPECT_EQ(n[0].count, 10000u);
    EXPECT_EQ(n[0].childMask, 0);
    EXPECT_EQ(n[0].offset, 0u);
    EXPECT_EQ(st.maxLevel, 0);
    EXPECT_TRUE(octreeIsCurrent(las));
}

TEST(OctreeBuilder, AllPointsAtOnePositionMakeAChainToTheDeepestLevel) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("same.las");
    std::vector<TestLasPoint> pts(20000);
    for (auto& p : pts) p.X = p.Y = p.Z = 1234;
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), pts));
    std::string err;
    ASSERT_TRUE(buildOctree(las, tmp.file("same.octree"), nullptr, nullptr, &err, {}, quiet(8))) << err;
    auto n = hierarchyOf(tmp.file("same.octree"));
    ASSERT_EQ(n.size(), 21u);
    uint64_t key = 1;
    for (int level = 0; level <= 20; ++level) {
        EXPECT_EQ(n[level].key, key);
        EXPECT_EQ(n[level].level, level);
        EXPECT_EQ(n[level].count, level < 20 ? 1u : 19980u);
        key *= 8;
    }
    const std::string meta = cstest::readBytes(tmp.file("same.octree/metadata.json"));
    EXPECT_NE(meta.find("\"cubeSize\": 1.000000"), std::string::npos);
}

TEST(OctreeBuilder, PointAtTheCubeCentreGoesToTheUpperHalf) {
    // Scale 1/1024: the root edge is float(2^20 * 1.0000001) = 1048576.125, its centre
    // 524288.0625 = 536870976 / 1024 exactly.
    cstest::TempDir tmp;
    TestLasFile layout;
    layout.scale[0] = layout.scale[1] = layout.scale[2] = 1.0 / 1024;
    std::vector<TestLasPoint> pts(4);
    pts[1].X = pts[2].X = 536870976;
    pts[3].X = 1 << 30;
    const std::string las = tmp.file("c.las");
    cstest::writeBytes(las, cstest::makeLas(layout, pts));
    OctreeBuildOptions o;
    o.leafPointLimit = 2;
    std::string err;
    ASSERT_TRUE(buildOctree(las, tmp.file("c.octree"), &o, nullptr, &err, {}, quiet(2))) << err;
    auto n = hierarchyOf(tmp.file("c.octree"));
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].count, 3u);
    EXPECT_EQ(n[0].childMask, 0x2);
    EXPECT_EQ(n[1].key, 9u);  // octant 1: upper half in x
    EXPECT_FLOAT_EQ(n[1].minX, 524288.0625f);
}

TEST(OctreeBuilder, PointValuesFollowTheConversionRules) {
    cstest::TempDir tmp;
    // Format 0 (no RGB): height ramp; equal intensities give 0; class bytes keep 5 bits.
    TestLasFile layout;
    layout.format = 0;
    layout.scale[0] = layout.scale[1] = layout.scale[2] = 1.0;
    std::vector<TestLasPoint> pts(5);
    for (int i = 0; i < 5; ++i) {
        pts[i].X = i;
        pts[i].Z = 25 * i;
        pts[i].intensity = 777;
        pts[i].classByte = 133;
    }
    const std::string las = tmp.file("ramp.las");
    cstest::writeBytes(las, cstest::makeLas(layout, pts));
    std::string err;
    ASSERT_TRUE(buildOctree(las, tmp.file("ramp.octree"), nullptr, nullptr, &err, {}, quiet(1))) << err;
    const std::string p = cstest::readBytes(tmp.file("ramp.octree/points.bin"));
    ASSERT_EQ(p.size(), 5u * 16);
    const uint8_t want[5][3] = {{0, 0, 128}, {0, 128, 255}, {128, 255, 128}, {255, 128, 0}, {128, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<uint8_t>(p[16 * i + 12]), want[i][0]);
        EXPECT_EQ(static_cast<uint8_t>(p[16 * i + 13]), want[i][1]);
        EXPECT_EQ(static_cast<uint8_t>(p[16 * i + 14]), want[i][2]);
        EXPECT_EQ(p[16 * i + 15], 0);
    }
    EXPECT_EQ(cstest::readBytes(tmp.file("ramp.octree/class.bin")), std::string(5, '\5'));
    const std::string meta = cstest::readBytes(tmp.file("ramp.octree/metadata.json"));
    EXPECT_NE(meta.find("\"hasColor\": false,\r\n"), std::string::npos);

    // The colour depth is the file's: values all up to 255 are the bytes themselves; one value
    // above 255 makes every value 16-bit (high byte). Colours widened from bytes (x 257) stay
    // 16-bit even when they are all dark.
    struct ColourCase {
        const char* name;
        uint16_t values[5];
        uint8_t want[5];
    };
    const ColourCase colourCases[] = {
        {"8-bit values", {200, 0, 255, 17, 1}, {200, 0, 255, 17, 1}},
        {"one value above 255", {200, 0, 255, 256, 65535}, {0, 0, 0, 1, 255}},
        {"bytes widened x 257, all dark", {257, 0, 514, 257, 0}, {1, 0, 2, 1, 0}},
        {"all zero", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    layout.format = 2;
    for (const ColourCase& c : colourCases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i) {
            pts[i].r = c.values[i];
            pts[i].g = c.values[4 - i];
            pts[i].b = c.values[i];
        }
        cstest::writeBytes(las, cstest::makeLas(layout, pts));
        ASSERT_TRUE(buildOctree(las, tmp.file("ramp.octree"), nullptr, nullptr, &err, {}, quiet(1))) << err;
        const std::string q = cstest::readBytes(tmp.file("ramp.octree/points.bin"));
        ASSERT_EQ(q.size(), 5u * 16);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(q[16 * i + 12]), c.want[i]) << i;
            EXPECT_EQ(static_cast<uint8_t>(q[16 * i + 13]), c.want[4 - i]) << i;
            EXPECT_EQ(static_cast<uint8_t>(q[16 * i + 14]), c.want[i]) << i;
        }
    }
}

TEST(OctreeBuilder, NormalsSidecarIsUsedOnlyWhenItMatches) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("n.las");
    const auto pts = cstest::surfaceCloud(3000, 9);
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), pts));
    std::vector<uint8_t> rec(4 * pts.size(), 0x11);
    struct Case {
        const char* name;
        std::string sidecar;
        bool used;
    } cases[] = {
        {"matching", cstest::makeNormals(pts.size(), rec), true},
        {"other count", cstest::makeNormals(pts.size() + 1, rec), false},
        {"short", cstest::makeNormals(pts.size(), std::vector<uint8_t>(rec.begin(), rec.end() - 4)), false},
        {"other magic", "TOLMNRM2" + cstest::makeNormals(pts.size(), rec).substr(8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::writeBytes(las + ".normals", c.sidecar);
        std::string err;
        ASSERT_TRUE(buildOctree(las, octreeDirFor(las), nullptr, nullptr, &err, {}, quiet(2))) << err;
        EXPECT_EQ(fs::exists(octreeFile(octreeDirFor(las), "normals.bin")), c.used);  // stale ones go
    }
}

TEST(OctreeBuilder, RebuildReplacesTheScanGridAndKeepsCrops) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("g.las");
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), cstest::surfaceCloud(2000, 3)));
    const std::string dir = octreeDirFor(las);
    std::string err;
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {}, quiet(2))) << err;
    cstest::writeBytes(octreeFile(dir, "grid.bin"), "x");
    cstest::writeBytes(octreeFile(dir, "grid.txt"), "TOLMGRID1");
    cstest::writeBytes(octreeFile(dir, "crops.txt"), "nirpo-crops 1\n");
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {}, quiet(2))) << err;
    EXPECT_FALSE(fs::exists(octreeFile(dir, "grid.bin")));
    EXPECT_FALSE(fs::exists(octreeFile(dir, "grid.txt")));
    EXPECT_TRUE(fs::exists(octreeFile(dir, "crops.txt")));
}

TEST(OctreeBuilder, FailuresSayWhyAndLeaveNothingThatCountsAsBuilt) {
    cstest::TempDir tmp;
    std::string err;
    EXPECT_FALSE(buildOctree(tmp.file("missing.las"), tmp.file("m.octree"), nullptr, nullptr, &err, {}));
    EXPECT_EQ(err, "cannot open file: " + tmp.file("missing.las"));

    const std::string empty = tmp.file("empty.las");
    cstest::writeBytes(empty, cstest::makeLas(TestLasFile(), {}));
    EXPECT_FALSE(buildOctree(empty, octreeDirFor(empty), nullptr, nullptr, &err, {}));
    EXPECT_EQ(err, "no points in input");
    EXPECT_FALSE(octreeIsCurrent(empty));

    const std::string cut = tmp.file("cut.las");
    std::string bytes = cstest::makeLas(TestLasFile(), cstest::surfaceCloud(100, 1));
    cstest::writeBytes(cut, bytes.substr(0, bytes.size() - 30));
    EXPECT_FALSE(buildOctree(cut, octreeDirFor(cut), nullptr, nullptr, &err, {}));
    EXPECT_EQ(err, "the file is truncated: its header promises 100 points but only 98 are in it");
    EXPECT_FALSE(octreeIsCurrent(cut));
    EXPECT_FALSE(fs::exists(octreeDirFor(cut))) << "the folder it made goes, its marker too";

    cstest::writeBytes(tmp.file("plain"), "file");
    EXPECT_FALSE(buildOctree(empty, tmp.file("plain/sub.octree"), nullptr, nullptr, &err, {}));
    EXPECT_EQ(err, "cannot create output directory: " + tmp.file("plain/sub.octree") + ": Not a directory");

    // A failure at the very end (the metadata cannot be written) leaves a folder that must be
    // built again, not new data files under an old description.
    const std::string las = tmp.file("late.las");
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), cstest::surfaceCloud(500, 2)));
    const std::string dir = octreeDirFor(las);
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {}));
    ASSERT_TRUE(octreeIsCurrent(las));
    fs::create_directories(octreeFile(dir, "metadata.json.tmp"));
    EXPECT_FALSE(buildOctree(las, dir, nullptr, nullptr, &err, {}));
    EXPECT_NE(err.find("metadata.json"), std::string::npos) << err;
    EXPECT_FALSE(octreeIsCurrent(las));
    EXPECT_FALSE(fs::exists(octreeFile(dir, "tmp")));
    EXPECT_FALSE(fs::exists(octreeFile(dir, kOctreeNotOnDiskFile)));
}

// A file the build cannot write on the way (here: the process's file size limit, as a full
// disk would) fails it with the system's reason, on every road the points take, and leaves no
// folder behind.
TEST(OctreeBuilder, AWriteThatFailsOnTheWayNamesTheSystemsReason) {
    struct Case {
        const char* name;
        int threads;
        uint64_t budget;
        bool spools;
    };
    const Case cases[] = {
        {"held in memory, the folder's files", 2, 200ull << 20, false},
        {"through spools", 4, 200ull << 20, true},
        {"streamed nodes", 3, 1u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::TempDir tmp;
        const std::string las = tmp.file("cloud.las");
        cstest::writeBytes(las, cstest::makeLas(TestLasFile(), cstest::surfaceCloud(60000, 5)));
        const std::string dir = tmp.file("cloud.octree");
        OctreeBuildTuning t = quiet(c.threads, c.budget);
        t.holdInMemory = !c.spools;
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        small.rlim_cur = 64 << 10;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string err;
        const bool built = buildOctree(las, dir, nullptr, nullptr, &err, {}, t);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(built);
        EXPECT_EQ(err.rfind("cannot write", 0), 0u) << err;
        EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir)) << "the folder it made goes with what it wrote";
    }
}

// The folder is used at once while its files are still on their way to the disk; a folder
// whose way there was cut off (a crash leaves the marker) counts as not built.
TEST(OctreeBuilder, AFolderCountsAsBuiltOnceItIsWholeOnTheDisk) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("d.las");
    cstest::writeBytes(las, cstest::makeLas(TestLasFile(), cstest::surfaceCloud(3000, 5)));
    const std::string dir = octreeDirFor(las);
    const std::string marker = octreeFile(dir, kOctreeNotOnDiskFile);
    std::string err;
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {})) << err;
    LoadedOctree now;
    EXPECT_TRUE(loadOctree(dir, 20, 100000, &now, &err)) << err;
    EXPECT_EQ(now.points.size(), 3000u);
    EXPECT_TRUE(octreeIsCurrent(las));
    awaitFolderOnDisk(dir);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(octreeIsCurrent(las));

    cstest::writeBytes(marker, "");
    EXPECT_TRUE(folderCutOffBeforeDisk(dir));
    EXPECT_FALSE(octreeIsCurrent(las));
    LoadedOctree cut;
    EXPECT_FALSE(loadOctree(dir, 20, 100000, &cut, &err));
    EXPECT_NE(err.find("did not reach the disk whole"), std::string::npos) << err;

    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {})) << err;
    awaitFoldersOnDisk();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(octreeIsCurrent(las));
    // A build that does not wait for the disk (tests, throwaway folders) makes no marker.
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {}, quiet(2))) << err;
    EXPECT_FALSE(fs::exists(marker));
}

// Whether the cloud is built in memory or its root's children too large for memory stream side
// by side on threads of their own, every report comes on the calling thread, in order.
TEST(OctreeBuilder, ProgressRunsFromScanToDoneOnTheCallingThread) {
    struct Case {
        const char* name;
        bool core;
        size_t points;
        uint64_t budget;
    };
    const Case cases[] = {
        {"held in memory", false, 30000, 200ull << 20},
        {"large siblings streamed side by side", true, 200000, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::TempDir tmp;
        const std::string las = tmp.file("p.las");
        cstest::writeBytes(las, cstest::makeLas(TestLasFile(), c.core ? cstest::coreCloud(c.points, 4)
                                                                      : cstest::surfaceCloud(c.points, 4)));
        std::vector<std::pair<float, std::string>> seen;
        const auto self = std::this_thread::get_id();
        bool otherThread = false;
        std::string err;
        OctreeBuildOptions o;
        o.gridResolution = 8;
        o.leafPointLimit = 300;
        ASSERT_TRUE(buildOctree(
            las, octreeDirFor(las), &o, nullptr, &err,
            [&](float f, const char* text) {
                if (std::this_thread::get_id() != self) otherThread = true;
                seen.emplace_back(f, text);
            },
            quiet(4, c.budget)))
            << err;
        ASSERT_GE(seen.size(), 4u);
        EXPECT_FALSE(otherThread);
        EXPECT_EQ(seen.front(), std::make_pair(0.01f, std::string("Scanning bounds...")));
        EXPECT_EQ(seen[1], std::make_pair(0.15f, std::string("Converting points...")));
        EXPECT_EQ(seen[seen.size() - 2], std::make_pair(0.97f, std::string("Writing metadata...")));
        EXPECT_EQ(seen.back(), std::make_pair(1.0f, std::string("Conversion done")));
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
}

TEST(OctreeBuilder, ConvertedLasInsideItsOwnFolderStaysWhereItIs) {
    cstest::TempDir tmp;
    fs::create_directories(tmp.file("hall.e57.octree"));
    const std::string las = tmp.file("hall.e57.octree/hall.e57.las");
    const std::string bytes = cstest::makeLas(TestLasFile(), cstest::surfaceCloud(3000, 8));
    cstest::writeBytes(las, bytes);
    ASSERT_EQ(octreeDirFor(las), tmp.file("hall.e57.octree"));
    std::string err;
    ASSERT_TRUE(buildOctree(las, octreeDirFor(las), nullptr, nullptr, &err, {}, quiet(3))) << err;
    EXPECT_EQ(cstest::readBytes(las), bytes);
    EXPECT_TRUE(octreeIsCurrent(las));
    EXPECT_TRUE(fs::exists(tmp.file("hall.e57.octree/points.bin")));
}

// Real files: those whose writers put 8-bit colours into the 16-bit fields keep their values,
// point for point; those with real 16-bit colours keep the high byte, as the plain rules (and
// every earlier build) have it, with one thread or eight.
TEST(OctreeBuilder, RealFilesKeepTheirColoursAtTheirDepth) {
    struct Case {
        const char* file;
        bool eightBit;
    };
    const Case cases[] = {
        {"las/pdal_simple.las", true},          {"las/pdal_extrabytes.las", true},
        {"las/pdal_1.2_2.las", true},           {"las/laspy_simple1_4.las", false},
        {"las/loadersgl_pdrf5-1.3.las", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string las = cstest::testdata(c.file);
        // What every point should become: its position relative to the minimum, its colour
        // at the file's depth.
        LasReader r;
        std::string err;
        ASSERT_TRUE(r.open(las, &err)) << err;
        std::vector<LasPoint> all, batch;
        while (r.readBatch(batch, 65536) > 0) all.insert(all.end(), batch.begin(), batch.end());
        ASSERT_FALSE(all.empty());
        double mn[3] = {1e300, 1e300, 1e300};
        uint16_t colourMax = 0;
        for (const LasPoint& p : all) {
            mn[0] = std::min(mn[0], p.x), mn[1] = std::min(mn[1], p.y), mn[2] = std::min(mn[2], p.z);
            colourMax = std::max({colourMax, p.red, p.green, p.blue});
        }
        EXPECT_EQ(colourMax <= 255, c.eightBit);
        std::vector<std::array<float, 6>> want;
        for (const LasPoint& p : all) {
            const int d = c.eightBit ? 1 : 256;
            want.push_back({static_cast<float>(p.x - mn[0]), static_cast<float>(p.y - mn[1]),
                            static_cast<float>(p.z - mn[2]), static_cast<float>(p.red / d),
                            static_cast<float>(p.green / d), static_cast<float>(p.blue / d)});
        }
        std::sort(want.begin(), want.end());

        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            cstest::TempDir tmp;
            const std::string dir = tmp.file("real.octree");
            expectSameAsReference(las, dir, OctreeBuildOptions(), quiet(threads));
            const std::string bytes = cstest::readBytes(octreeFile(dir, "points.bin"));
            ASSERT_EQ(bytes.size(), 16 * all.size());
            std::vector<std::array<float, 6>> got;
            for (size_t i = 0; i < all.size(); ++i) {
                OctreePoint p;
                std::memcpy(&p, bytes.data() + 16 * i, 16);
                got.push_back({p.x, p.y, p.z, static_cast<float>(p.r), static_cast<float>(p.g),
                               static_cast<float>(p.b)});
            }
            std::sort(got.begin(), got.end());
            EXPECT_TRUE(got == want);
            if (c.eightBit) {
                size_t coloured = 0;
                for (const auto& g : got) coloured += g[3] + g[4] + g[5] > 0 ? 1 : 0;
                EXPECT_GT(coloured, all.size() / 2);
            }
        }
    }
}

// A build left to the machine takes half of the free memory, no more than the cloud needs
// whole, within the floor and the ceiling.
TEST(OctreeBuilder, AutoBudgetFollowsTheFreeMemoryWithinItsBounds) {
    const uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    const uint64_t perPoint = obuild::kSubtreeBytesPerPoint;  // a point in memory with its index arrays
    struct Case {
        const char* name;
        uint64_t points, free, budget;
    } cases[] = {
        {"little free: the floor", 200000000, 300 * MiB, kBuildBudgetFloor},
        {"nothing known: the floor", 0, 0, kBuildBudgetFloor},
        {"half of the free memory", 200000000, 18 * GiB, 9 * GiB},
        {"100 M points held whole with 13 GB free", 100000000, 13 * GiB, 100000000 * perPoint + 64 * MiB},
        {"a small cloud: what it needs whole", 20000000, 18 * GiB, 20000000 * perPoint + 64 * MiB},
        {"a huge machine: the ceiling", 2000000000, 512 * GiB, kBuildBudgetCeiling},
    };
    for (const Case& c : cases) EXPECT_EQ(autoBuildBudget(c.points, c.free), c.budget) << c.name;
    // A LAZ cloud held whole keeps its decoded records beside it.
    EXPECT_EQ(autoBuildBudget(20000000, 18 * GiB, true), 20000000 * (perPoint + obuild::SpillLayout::kMost) + 64 * MiB);
    EXPECT_EQ(autoBuildBudget(200000000, 18 * GiB, true), 9 * GiB);
}

// A subtree holds the rest of each record in the layout its source needs: every field of the
// streams that are on comes back whole (a record number past 32 bits too, where the source's
// need them), and the bytes of the streams that are off are left as they were.
TEST(OctreeBuilder, TheRestOfARecordComesBackWholeInEveryLayout) {
    for (int k = 0; k < 8; ++k) {
        obuild::SideSet sides;
        sides.on[obuild::kSideNormal] = (k & 1) != 0;
        sides.on[obuild::kSideGpsTime] = (k & 2) != 0;
        sides.wideRecords = (k & 4) != 0;
        SCOPED_TRACE(k);
        const obuild::RestLayout layout(sides);
        BuildPoint p;
        std::memset(&p, 0, sizeof p);
        p.r = 11, p.g = 22, p.b = 33, p.intensity = 44, p.classification = 6;
        for (int i = 0; i < 4; ++i) p.normal[i] = static_cast<uint8_t>(100 + i);
        p.sourceIntensity = 54321;
        p.gpsTime = 1234.5678;
        p.sourceRecord = sides.wideRecords ? 0x123456789ABull : 0xFEDCBA98ull;
        std::vector<uint8_t> packed(layout.bytes() + 8, 0xEE);
        layout.pack(reinterpret_cast<const uint8_t*>(&p), packed.data());
        EXPECT_EQ(packed[layout.bytes()], 0xEE) << "wrote past its bytes";
        BuildPoint q;
        std::memset(&q, 0x5A, sizeof q);
        layout.unpack(packed.data(), reinterpret_cast<uint8_t*>(&q));
        EXPECT_EQ(q.r, 11);
        EXPECT_EQ(q.g, 22);
        EXPECT_EQ(q.b, 33);
        EXPECT_EQ(q.intensity, 44);
        EXPECT_EQ(q.classification, 6);
        EXPECT_EQ(q.sourceIntensity, 54321);
        EXPECT_EQ(q.sourceRecord, p.sourceRecord);
        EXPECT_EQ(q.normal[0], sides.on[obuild::kSideNormal] ? 100 : 0x5A);
        EXPECT_EQ(q.normal[3], sides.on[obuild::kSideNormal] ? 103 : 0x5A);
        if (sides.on[obuild::kSideGpsTime]) EXPECT_EQ(q.gpsTime, 1234.5678);
        else EXPECT_NE(q.gpsTime, 1234.5678);
    }
}

// A build's region hands out its whole size at once, whatever that size: a subtree arena as
// large as the budget then takes the region's memory instead of a mapping of its own beside it.
TEST(OctreeBuilder, ARegionHandsOutItsWholeSizeAtOnce) {
    struct Case {
        const char* name;
        uint64_t bytes;
    } cases[] = {
        {"whole pages", 64 * 4096},
        {"a byte past a page", 64 * 4096 + 1},
        {"a byte short of a page", 64 * 4096 - 1},
        {"a budget from the free memory", (3ull << 20) + 1234567},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        obuild::BuildRegion region(c.bytes);
        ASSERT_GE(region.size(), c.bytes);
        EXPECT_NE(region.carve(c.bytes), nullptr);
        region.reset();
        EXPECT_NE(region.carve(region.size()), nullptr);
    }
}

// A node streamed from its file whose children each fit the budget writes none of them: the
// rounds of subtrees read them again from its file (held or through spools, in one round or
// several), and the folder holds the same bytes.
TEST(OctreeBuilder, StreamedNodeWhoseChildrenFitHasThemReadAgainFromItsFile) {
    struct Case {
        const char* name;
        size_t points;
        uint8_t format;
        int threads;
        uint64_t budget;
        bool childFiles;  // the streamed root writes its children to files
        bool spools;      // subtrees held whole write their points through spools
    };
    const Case cases[] = {
        {"chain of streamed nodes, four threads", 300000, 3, 4, 1u << 20, false, false},
        {"chain of streamed nodes, no colour, through spools, two threads", 300000, 1, 2, 1u << 20, false, true},
        {"three nodes of a wave read again, one thread", 400000, 3, 1, 1u << 20, false, false},
        {"five nodes of a wave read again, eight threads", 500000, 3, 8, 1u << 20, false, false},
        {"a larger budget, three threads", 300000, 3, 3, 2u << 20, false, false},
        {"the root's children in files", 400000, 3, 4, 1u << 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::TempDir tmp;
        TestLasFile layout;
        layout.format = c.format;
        const std::string las = tmp.file("cloud.las");
        cstest::writeBytes(las, cstest::makeLas(layout, cstest::coreCloud(c.points, c.points + 5)));
        OctreeBuildOptions chain;
        chain.leafPointLimit = 300;
        chain.gridResolution = 8;
        chain.batchPoints = 4096;
        OctreeBuildTuning t = quiet(c.threads, c.budget);
        t.splitTogetherPoints = 100000;
        t.childrenFromSource = !c.childFiles;
        t.holdInMemory = !c.spools;
        OctreeBuildPhases phases;
        t.phases = &phases;
        expectSameAsReference(las, tmp.file("cloud.octree"), chain, t);
        int readAgain = 0;
        for (const OctreeBuildPhases::Lane& l : phases.lanes) readAgain += l.readAgain;
        EXPECT_GE(readAgain, 1);
    }
}
