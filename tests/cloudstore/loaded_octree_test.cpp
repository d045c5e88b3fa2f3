/*
 * Checks the in-memory cloud and the lookup of its point names without loading a real octree. The
 * cloud tests fill a few fields by hand, then compare the defaults, the placeholder's bounds and
 * the coordinates after a change of origin. The name test swaps the file parsers for one stub and
 * adds or removes small files in a temporary folder, so each step depends on the files the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_names.h"
#include "test_util.h"

using namespace tolm;

TEST(LoadedOctree, DefaultsAndThePlaceholder) {
    LoadedOctree c;
    EXPECT_EQ(c.cubeSize, 1.0f);
    EXPECT_EQ(c.gridResolution, 128);
    EXPECT_EQ(c.horizontalAngle, 20.0f);
    auto e = makeEmptyOctree();
    EXPECT_TRUE(e->points.empty());
    EXPECT_EQ(e->cubeSize, 20.0f);
    EXPECT_EQ(e->boundsMin, glm::vec3(-10.0f));
    EXPECT_EQ(e->boundsMax, glm::vec3(10.0f));
    EXPECT_EQ(e->origin, glm::dvec3(0.0));
    // Per-point arrays of another length count as absent.
    c.points.resize(3);
    c.classes.resize(2);
    c.normals.resize(3);
    EXPECT_FALSE(c.hasClasses());
    EXPECT_TRUE(c.hasNormals());
}

TEST(LoadedOctree, RebaseKeepsTheWorldPosition) {
    LoadedOctree c;
    c.origin = glm::dvec3(5000.0, 10.0, 0.0);
    // The second point is NaN and has to stay NaN through the rebase.
    c.points = {{1.0f, 2.0f, 3.0f, 0, 0, 0, 0}, {std::nanf(""), std::nanf(""), std::nanf(""), 0, 0, 0, 0}};
    c.nodes.resize(1);
    c.nodes[0].minX = 0.5f;
    c.boundsMin = glm::vec3(1.0f);
    c.horizontalSaved = {1.0f, 1.0f, 1.0f};
    // Rebasing to the current origin returns 0 and moves nothing.
    EXPECT_EQ(rebaseOctree(c, c.origin), 0.0);
    EXPECT_EQ(c.points[0].x, 1.0f);

    // The origin drops by 1000.25 in x, so local x values rise by as much: 1 becomes 1001.25, and
    // 3999.75 + 1001.25 is still 5001. These values are exact in a float, which allows the exact
    // comparisons.
    EXPECT_DOUBLE_EQ(rebaseOctree(c, glm::dvec3(5000.0 - 1000.25, 10.0, 0.0)), 1000.25);
    EXPECT_EQ(c.points[0].x, 1001.25f);
    EXPECT_EQ(c.points[0].y, 2.0f);
    EXPECT_TRUE(std::isnan(c.points[1].x));
    EXPECT_EQ(c.nodes[0].minX, 1000.75f);
    EXPECT_EQ(c.boundsMin.x, 1001.25f);
    EXPECT_EQ(c.horizontalSaved[0], 1001.25f);
    EXPECT_DOUBLE_EQ(c.origin.x + c.points[0].x, 5001.0);
}

TEST(PointNames, FirstSourceWinsAndPositionsMoveIntoTheCloudFrame) {
    cstest::TempDir tmp;
    std::vector<std::string> asked;
    // Logs each path it is asked for, fails on empty content, and otherwise returns one point
    // named after the file's content.
    auto reader = [&](const std::string& path, std::vector<CloudPointName>& out) {
        asked.push_back(path);
        std::string text = cstest::readBytes(path);
        if (text.empty()) return false;
        CloudPointName n;
        n.name = text;
        n.p[0] = 10;
        n.p[1] = 10;
        out.push_back(n);
        return true;
    };
    PointNameReaders readers{reader, reader};
    LoadedOctree c;
    c.origin = glm::dvec3(1000, 5, 0);
    c.octreeDir = tmp.file("scan.octree");
    const double shift[3] = {1000, 0, 0};

    auto none = cloudPointNames(&c, tmp.file("scan.las"), shift, readers);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(asked.size(), 2u);  // names.txt in the folder, then scan.names

    cstest::writeBytes(tmp.file("scan.names"), "beside");
    auto beside = cloudPointNames(&c, tmp.file("scan.las"), shift, readers);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(beside[0].name, "beside");
    // Shift is added and origin subtracted: x is 10 + 1000 - 1000 = 10, y is 10 + 0 - 5 = 5.
    EXPECT_DOUBLE_EQ(beside[0].p[0], 10.0);
    EXPECT_DOUBLE_EQ(beside[0].p[1], 5.0);

    std::filesystem::create_directories(c.octreeDir);
    cstest::writeBytes(c.octreeDir + "/names.txt", "folder");
    std::filesystem::remove(tmp.file("scan.names"));
    auto folder = cloudPointNames(&c, tmp.file("scan.las"), shift, readers);
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].name, "folder");

    asked.clear();
    std::filesystem::remove(c.octreeDir + "/names.txt");
    // No names file is left, so the name can come only from the cloud's own text file.
    cstest::writeBytes(tmp.file("pts.csv"), "column");
    auto text = cloudPointNames(&c, tmp.file("pts.csv"), shift, readers);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].name, "column");
    // A null cloud yields no names, though pts.csv still holds one.
    EXPECT_TRUE(cloudPointNames(nullptr, tmp.file("pts.csv"), shift, readers).empty());
}
