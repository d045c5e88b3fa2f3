#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "cloudstore/las_reader.h"
#include "cloudstore/visible_las_writer.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

template <class T>
T lasField(const std::string& s, size_t off) {
    T v;
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

LoadedOctree sampleCloud() {
    LoadedOctree c;
    c.origin = glm::dvec3(1000.0, 2000.0, 30.0);
    c.points.resize(4);
    c.points[0] = {1.2345f, -0.0004f, 2.0f, 10, 20, 30, 255};
    c.points[1] = {std::nanf(""), std::nanf(""), std::nanf(""), 1, 1, 1, 1};
    c.points[2] = {-5.0f, 3.0f, -1.0f, 0, 0, 0, 0};
    c.points[3] = {4.0f, 8.0f, 1.0f, 255, 255, 255, 128};
    c.classes = {2, 3, 200, 31};
    c.normals.resize(4);
    for (int i = 0; i < 4; ++i) c.normals[static_cast<size_t>(i)] = {static_cast<int8_t>(i), 0, 127, 1};
    return c;
}

}  // namespace

TEST(VisibleLasWriter, WritesTheVisiblePointsAsLas12) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("out.las");
    const LoadedOctree c = sampleCloud();
    std::string err;
    std::vector<float> steps;
    ASSERT_TRUE(writeVisibleLas(path, c, &err, nullptr, [&](float f) { steps.push_back(f); })) << err;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1.0f);
    const std::string f = cstest::readBytes(path);
    ASSERT_EQ(f.size(), 227u + 3 * 26);
    EXPECT_EQ(f.substr(26, 6), std::string("NIRPO\0", 6));
    EXPECT_EQ(f.substr(58, 6), std::string("NIRPO\0", 6));
    EXPECT_EQ(lasField<uint16_t>(f, 92), 2026);
    EXPECT_EQ(lasField<uint32_t>(f, 107), 3u);
    EXPECT_EQ(lasField<uint32_t>(f, 111), 3u);
    EXPECT_DOUBLE_EQ(lasField<double>(f, 155), 1000.0);
    EXPECT_DOUBLE_EQ(lasField<double>(f, 187), 995.0);  // min x, the hidden point left out
    EXPECT_DOUBLE_EQ(lasField<double>(f, 179), 1004.0);
    // First record: x 1.2345 (1.23450005 as a float) -> 1235; y -0.0004 -> 0.
    EXPECT_EQ(lasField<int32_t>(f, 227), 1235);
    EXPECT_EQ(lasField<int32_t>(f, 231), 0);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 12), 65535);
    EXPECT_EQ(static_cast<uint8_t>(f[227 + 14]), 9);
    EXPECT_EQ(f[227 + 15], 2);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 20), 2570);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 22), 5140);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 24), 7710);
    EXPECT_EQ(f[227 + 26 + 15], 200 & 31);  // class flags bits stay clear
    // The normals sidecar follows the written points.
    const std::string n = cstest::readBytes(path + ".normals");
    ASSERT_EQ(n.size(), 16u + 3 * 4);
    EXPECT_EQ(n.substr(0, 8), "TOLMNRM1");
    EXPECT_EQ(lasField<uint64_t>(n, 8), 3u);
    EXPECT_EQ(n[16 + 4], 2);  // the third point's normal
    // And the file reads back.
    LasReader r;
    ASSERT_TRUE(r.open(path, &err)) << err;
    std::vector<LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 10), 3u);
    EXPECT_NEAR(pts[1].x, 995.0, 1e-9);
    EXPECT_NEAR(pts[2].y, 2008.0, 1e-9);
}

TEST(VisibleLasWriter, ColoursClassesAndNormalsFollowTheirArrays) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("out.las");
    LoadedOctree c = sampleCloud();
    c.classes.pop_back();  // not one per point: class 1 everywhere
    c.normals.clear();
    cstest::writeBytes(path + ".normals", "stale");
    std::vector<uint8_t> colours(12, 0);
    colours[6] = 1;  // third point red 1
    std::string err;
    ASSERT_TRUE(writeVisibleLas(path, c, &err, &colours)) << err;
    const std::string f = cstest::readBytes(path);
    EXPECT_EQ(f[227 + 15], 1);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 20), 0);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 26 + 20), 257);
    EXPECT_FALSE(fs::exists(path + ".normals"));
    std::vector<uint8_t> wrong(5, 9);
    ASSERT_TRUE(writeVisibleLas(path, c, &err, &wrong)) << err;
    EXPECT_EQ(lasField<uint16_t>(cstest::readBytes(path), 227 + 20), 2570);
}

TEST(VisibleLasWriter, RefusalsLeaveTheOldFileInPlace) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("keep.las");
    cstest::writeBytes(path, "old file");
    LoadedOctree c = sampleCloud();
    for (OctreePoint& p : c.points) p.x = p.y = p.z = std::nanf("");
    std::string err;
    EXPECT_FALSE(writeVisibleLas(path, c, &err));
    EXPECT_EQ(err, "no visible points to save");
    EXPECT_EQ(cstest::readBytes(path), "old file");

    c = sampleCloud();
    c.points[3].x = 3.0e6f;  // beyond the 32-bit millimetre range
    EXPECT_FALSE(writeVisibleLas(path, c, &err));
    EXPECT_EQ(cstest::readBytes(path), "old file");

    EXPECT_FALSE(writeVisibleLas(tmp.file("no/such/folder/x.las"), sampleCloud(), &err));
    EXPECT_EQ(err, "cannot open the file for writing: No such file or directory");
}
