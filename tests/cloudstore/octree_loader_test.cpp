/*
 * Checks the loader against small folders written by hand, whose every point can be computed, and
 * against one folder made by the real builder. The hand folders hold the same seven nodes each
 * time, so the expected counts, offsets and spacings follow from that one table. Every test works
 * in its own temporary folder and hands loadOctree a level limit, a point cap, a result and an
 * error text. The failing cases damage one file at a time and compare the whole message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;
using cstest::HandNode;

namespace {

// The origin's fractions are exact in binary, so it can pass through metadata.json and still be
// compared with EXPECT_EQ.
const double kMin[3] = {1000.5, -20.25, 3.0};

// Root with 3 points, four level-1 nodes (2 leaves of 10 and 30, an inner node of 20, a leaf
// of 20), two level-2 leaves of 5.
std::vector<HandNode> sampleNodes() {
    // Fields run id, level, point count, child mask, cube edge. A child's id is 8 times its
    // parent's plus the child slot: node 10 with mask 0x03 has children 80 and 81. The counts add
    // up to 93, and the nodes start at points 0, 3, 13, 43, 63, 83 and 88. Changing a count moves
    // most numbers expected below.
    return {{1, 0, 3, 0x0F, 8.0f}, {8, 1, 10, 0, 4.0f}, {9, 1, 30, 0, 4.0f}, {10, 1, 20, 0x03, 4.0f},
            {11, 1, 20, 0, 4.0f},  {80, 2, 5, 0, 2.0f}, {81, 2, 5, 0, 2.0f}};
}

}  // namespace

TEST(OctreeLoader, LoadsEveryNodeWithinLevelAndCap) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("hand.octree");
    cstest::writeHandFolder(dir, sampleNodes(), true, true, kMin);
    LoadedOctree c;
    // Both lists are filled beforehand to show that a load empties what an earlier cloud left in
    // the result.
    c.colourBackup = {1, 2, 3};
    c.confidenceHidden = {4};
    std::string err;
    ASSERT_TRUE(loadOctree(dir, 20, 1000, &c, &err)) << err;
    EXPECT_EQ(c.points.size(), 93u);
    EXPECT_EQ(c.totalPoints, 93u);
    EXPECT_EQ(c.nodeCount, 7u);
    EXPECT_EQ(c.loadedLevel, 2);
    EXPECT_FLOAT_EQ(c.cubeSize, 8.0f);
    EXPECT_EQ(c.origin, glm::dvec3(kMin[0], kMin[1], kMin[2]));
    EXPECT_EQ(c.octreeDir, dir);
    EXPECT_TRUE(c.colourBackup.empty());
    EXPECT_TRUE(c.confidenceHidden.empty());
    ASSERT_TRUE(c.hasClasses());
    ASSERT_TRUE(c.hasNormals());
    for (size_t i = 0; i < c.points.size(); ++i) {
        // Point i of the hand folder has x = i, so a point read from the wrong offset shows up at
        // its own index. The class and the normal repeat after 251 and 127 points, which keeps
        // them inside one byte.
        ASSERT_EQ(c.points[i].x, static_cast<float>(i));
        ASSERT_EQ(c.classes[i], i % 251);
        ASSERT_EQ(c.normals[i].x, static_cast<int8_t>(i % 127));
    }
    // x runs from 0 to 92 and z from 0 down to -92, which gives the centre (46, 1, -46).
    EXPECT_EQ(c.boundsMin, glm::vec3(0, 0, -92));
    EXPECT_EQ(c.boundsMax, glm::vec3(92, 2, 0));
    EXPECT_EQ(c.centre, glm::vec3(46, 1, -46));
    ASSERT_EQ(c.nodes.size(), 7u);
    // Node 10 follows 3 + 10 + 30 = 43 points. With everything loaded, its place in memory and its
    // place in the file are the same.
    EXPECT_EQ(c.nodes[3].first, 43u);
    EXPECT_EQ(c.nodes[3].fileFirst, 43u);
    EXPECT_EQ(c.nodes[3].leaf, 0);
    EXPECT_EQ(c.nodes[4].leaf, 1);
    // Spacing: level-1 leaves have counts 10, 30 and 20: median 20. Inner nodes: edge / 128.
    EXPECT_FLOAT_EQ(c.nodes[1].spacing, 4.0f / std::sqrt(20.0f));
    EXPECT_FLOAT_EQ(c.nodes[2].spacing, 4.0f / std::sqrt(20.0f));
    EXPECT_FLOAT_EQ(c.nodes[3].spacing, 4.0f / 128.0f);
    EXPECT_FLOAT_EQ(c.nodes[5].spacing, 2.0f / std::sqrt(5.0f));
}

TEST(OctreeLoader, SelectionStopsAtTheFirstNodeThatDoesNotFit) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("hand.octree");
    cstest::writeHandFolder(dir, sampleNodes(), true, true, kMin);
    // Nodes are taken in file order while the running sum stays within the cap, and a sum equal to
    // the cap still fits. With cap 83, levels 0 and 1 use it up exactly (3 + 10 + 30 + 20 + 20),
    // and node 80 would make 88.
    struct Case {
        int level;
        uint64_t cap;
        size_t nodes;
        size_t points;
    } cases[] = {
        {0, 1000, 1, 3},   // the root only
        {1, 1000, 5, 83},  // levels 0 and 1
        {20, 83, 5, 83},   // the cap falls before level 2
        {20, 45, 3, 43},   // node 10 (20 points) does not fit; node 11 is not looked at
        {20, 3, 1, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "level " << k.level << " cap " << k.cap);
        LoadedOctree c;
        std::string err;
        ASSERT_TRUE(loadOctree(dir, k.level, k.cap, &c, &err)) << err;
        EXPECT_EQ(c.nodes.size(), k.nodes);
        EXPECT_EQ(c.points.size(), k.points);
        // totalPoints is the size of the whole octree, whatever part of it was loaded.
        EXPECT_EQ(c.totalPoints, 93u);
    }
    LoadedOctree c;
    std::string err;
    // The root alone has 3 points, so a cap of 2 leaves nothing to load, and that is a failure and
    // not an empty success.
    EXPECT_FALSE(loadOctree(dir, 20, 2, &c, &err));
    EXPECT_EQ(err, "no points loaded (empty octree or budget too small)");
    EXPECT_FALSE(loadOctree(dir, -1, 1000, &c, &err));
}

TEST(OctreeLoader, SideFilesCountOnlyWhenTheyFit) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("hand.octree");
    cstest::writeHandFolder(dir, sampleNodes(), false, false, kMin);
    LoadedOctree c;
    std::string err;
    // Missing class and normal files are no error: the load succeeds and leaves both lists empty.
    ASSERT_TRUE(loadOctree(dir, 20, 1000, &c, &err)) << err;
    EXPECT_TRUE(c.classes.empty());
    EXPECT_TRUE(c.normals.empty());
    // A "normals.bin" left from another build (another point count) is not read.
    cstest::writeBytes(dir + "/normals.bin", std::string(4 * 50, '\1'));
    // One byte per point would be 93 bytes, so this file is a single byte short. Even that makes
    // the loader leave it out, since classes out of step would land on the wrong points.
    cstest::writeBytes(dir + "/class.bin", std::string(92, '\1'));
    ASSERT_TRUE(loadOctree(dir, 20, 1000, &c, &err)) << err;
    EXPECT_TRUE(c.classes.empty());
    EXPECT_TRUE(c.normals.empty());
}

TEST(OctreeLoader, DamagedFoldersFailWithAClearMessage) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("hand.octree");
    LoadedOctree c;
    std::string err;
    // Nothing has been written yet, so the folder itself does not exist, and hierarchy.bin is the
    // first file to be missed.
    EXPECT_FALSE(loadOctree(dir, 20, 1000, &c, &err));
    EXPECT_EQ(err, "cannot open hierarchy.bin in " + dir);

    cstest::writeHandFolder(dir, sampleNodes(), true, true, kMin);
    const std::string hier = cstest::readBytes(dir + "/hierarchy.bin");
    const std::string pts = cstest::readBytes(dir + "/points.bin");
    struct Case {
        const char* name;
        std::string hierarchy, points;
        // nullptr puts the good metadata back, an empty text leaves the file out, and other text
        // is written as it stands.
        const char* metadata;
        std::string message;
    } cases[] = {
        {"empty hierarchy", "", pts, nullptr, "hierarchy.bin has an invalid size"},
        {"ragged hierarchy", hier + "x", pts, nullptr, "hierarchy.bin has an invalid size"},
        {"short points", hier, pts.substr(0, pts.size() - 16), nullptr,
         "the octree in " + dir + " is damaged: node 81 lies outside points.bin (build it again)"},
        {"no metadata", hier, pts, "", "metadata.json in " + dir + " is missing or has no cloudMin"},
        {"metadata without origin", hier, pts, "{\r\n  \"version\": 2\r\n}\r\n",
         "metadata.json in " + dir + " is missing or has no cloudMin"},
    };
    const std::string meta = cstest::readBytes(dir + "/metadata.json");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cstest::writeBytes(dir + "/hierarchy.bin", k.hierarchy);
        cstest::writeBytes(dir + "/points.bin", k.points);
        // The file is removed first in every round, so the case with an empty text really runs
        // without one and not with what the round before left.
        fs::remove(dir + "/metadata.json");
        if (!k.metadata)
            cstest::writeBytes(dir + "/metadata.json", meta);
        else if (*k.metadata)
            cstest::writeBytes(dir + "/metadata.json", k.metadata);
        EXPECT_FALSE(loadOctree(dir, 20, 1000, &c, &err));
        EXPECT_EQ(err, k.message);
    }
    // The hierarchy is made good again so that points.bin is the one to blame. The metadata of the
    // last case, without an origin, is still there, so this also pins that a missing points.bin is
    // reported ahead of it.
    cstest::writeBytes(dir + "/hierarchy.bin", hier);
    fs::remove(dir + "/points.bin");
    EXPECT_FALSE(loadOctree(dir, 20, 1000, &c, &err));
    EXPECT_EQ(err, "cannot open points.bin in " + dir);
}

TEST(OctreeLoader, LargeLoadReadsTheBuiltFolderInParallel) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("big.las");
    cstest::writeBytes(las, cstest::makeLas(cstest::TestLasFile(), cstest::surfaceCloud(400000, 11)));
    const std::string dir = octreeDirFor(las);
    OctreeBuildTuning quiet;
    // Switches off syncing for this build; the test reads the files back in the same run and does
    // not need them to outlive a crash.
    quiet.syncFiles = false;
    std::string err;
    ASSERT_TRUE(buildOctree(las, dir, nullptr, nullptr, &err, {}, quiet)) << err;
    LoadedOctree c;
    // Starts below zero so that a first report of 0 passes. After that, progress may stand still
    // but must not fall, and it has to end at exactly 1.
    float last = -1;
    ASSERT_TRUE(loadOctree(dir, 20, 100000000, &c, &err, [&](float f, const char* text) {
        EXPECT_STREQ(text, "Loading octree...");
        EXPECT_GE(f, last);
        last = f;
    })) << err;
    EXPECT_EQ(last, 1.0f);
    ASSERT_EQ(c.points.size(), 400000u);
    const std::string pts = cstest::readBytes(dir + "/points.bin");
    // A byte for byte comparison with the file catches a block that was read in parallel and put
    // in the wrong place, which a count would miss.
    EXPECT_EQ(std::memcmp(pts.data(), c.points.data(), pts.size()), 0);
    EXPECT_EQ(cstest::readBytes(dir + "/class.bin"), std::string(c.classes.begin(), c.classes.end()));
    double mn[3], mx[3];
    ASSERT_TRUE(readCloudBounds(dir, mn, mx));
    EXPECT_EQ(c.origin, glm::dvec3(mn[0], mn[1], mn[2]));
    // Loaded positions are relative to the origin, the lower corner of the cloud. Hence x starts
    // at 0 or above and ends at the cloud's extent, here within 0.01.
    EXPECT_GE(c.boundsMin.x, 0.0f);
    EXPECT_NEAR(c.boundsMax.x, mx[0] - mn[0], 1e-2);
}
