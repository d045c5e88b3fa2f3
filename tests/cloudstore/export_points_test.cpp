// The source LAS of an export holds the view-hidden points and not the deleted ones, and the
// cloud comes back bit for bit, also when the write fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "cloudstore/export_points.h"
#include "cloudstore/las_reader.h"

namespace fs = std::filesystem;

TEST(ExportPoints, SourceLasShowsViewHiddenPointsAndHidesThemAgain) {
    const fs::path dir = fs::temp_directory_path() / ("nirpo_export_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    tolm::LoadedOctree c;
    for (int i = 0; i < 6; ++i) {
        tolm::OctreePoint p;
        p.x = float(i), p.y = 1.0f, p.z = 2.0f;
        c.points.push_back(p);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto hide = [&](uint32_t i) { c.points[i].x = c.points[i].y = c.points[i].z = nan; };
    // 1: cropped, 2: horizontal filter, 4: deleted.
    const std::vector<uint32_t> cropIdx = {1};
    const std::vector<float> cropPos = {1.0f, 1.0f, 2.0f};
    c.horizontalHidden = {2};
    c.horizontalSaved = {2.0f, 1.0f, 2.0f};
    hide(1), hide(2), hide(4);
    const std::vector<tolm::OctreePoint> before = c.points;
    const std::vector<tolm::HiddenPoints> view = {{&cropIdx, &cropPos}};
    std::string error;
    ASSERT_TRUE(tolm::writeSourceLas((dir / "a_source.las").string(), c, view, nullptr, &error)) << error;
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    tolm::LasReader r;
    ASSERT_TRUE(r.open((dir / "a_source.las").string()));
    std::vector<tolm::LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 100), 5u);
    EXPECT_NEAR(pts[1].x, 1.0, 1e-3);
    EXPECT_NEAR(pts[2].x, 2.0, 1e-3);
    EXPECT_NEAR(pts[4].x, 5.0, 1e-3);
    // A failed write hides the points again too.
    EXPECT_FALSE(tolm::writeSourceLas((dir / "no" / "b.las").string(), c, view, nullptr, &error));
    EXPECT_EQ(error, "cannot open the file for writing");
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    fs::remove_all(dir);
}

// The built-in ReCap writer's points: visible and crop-hidden points in world millimetres,
// never deleted or display-filtered ones; true colours and class bytes; the live array only read.
TEST(ExportPoints, RecapPointsTakeViewHiddenPointsFromTheirSavedPlaces) {
    tolm::LoadedOctree c;
    c.origin = glm::dvec3(500000.0, 6000000.0, 100.0);
    for (int i = 0; i < 6; ++i) {
        tolm::OctreePoint p;
        p.x = float(i) + 0.0004f, p.y = -1.25f, p.z = 2.0f;
        p.r = 10, p.g = 20, p.b = 30, p.intensity = uint8_t(100 + i);
        c.points.push_back(p);
        c.classes.push_back(uint8_t(2 + i));
        for (int k = 0; k < 3; ++k) c.colourBackup.push_back(uint8_t(200 + i));  // the true colours
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto hide = [&](uint32_t i) { c.points[i].x = c.points[i].y = c.points[i].z = nan; };
    // 1: cropped, 2: horizontal filter, 4: deleted.
    const std::vector<uint32_t> cropIdx = {1};
    const std::vector<float> cropPos = {1.0f, -1.25f, 2.0f};
    c.horizontalHidden = {2};
    c.horizontalSaved = {2.0f, -1.25f, 2.0f};
    hide(1), hide(2), hide(4);
    const std::vector<tolm::OctreePoint> before = c.points;
    std::vector<recap::WPt> out;
    std::string error;
    ASSERT_TRUE(tolm::collectRecapPoints(c, {{&cropIdx, &cropPos}}, nullptr, out, &error)) << error;
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    ASSERT_EQ(out.size(), 4u);  // 0, 3, 5 visible, then 1 from the crop
    const int expectIndex[4] = {0, 3, 5, 1};
    for (size_t k = 0; k < out.size(); ++k) {
        const int i = expectIndex[k];
        EXPECT_EQ(out[k].x, std::llround((double(float(i) + 0.0004f) + 500000.0) * 1000.0)) << k;
        EXPECT_EQ(out[k].y, 5999998750) << k;
        EXPECT_EQ(out[k].z, 102000) << k;
        EXPECT_EQ(out[k].red, 200 + i) << k;
        EXPECT_EQ(out[k].intensity, 100 + i) << k;
        EXPECT_EQ(out[k].cls, 2 + i) << k;
    }
    // Without a class byte a point the class is 1; with a colouring on, its saved colours.
    c.classes.clear();
    const std::vector<uint8_t> classColours(18, 7);
    ASSERT_TRUE(tolm::collectRecapPoints(c, {}, &classColours, out, &error));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].cls, 1);
    EXPECT_EQ(out[0].green, 7);
    // Nothing visible: refused with the reason.
    for (uint32_t i = 0; i < 6; ++i) hide(i);
    EXPECT_FALSE(tolm::collectRecapPoints(c, {}, nullptr, out, &error));
    EXPECT_EQ(error, "no visible points to export");
}
