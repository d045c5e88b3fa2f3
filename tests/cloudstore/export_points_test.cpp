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
    ASSERT_TRUE(tolm::writeSourceLas((dir / "a_source.las").string(), c, view, nullptr, tolm::CloudFileSave{}, &error)) << error;
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    tolm::LasReader r;
    ASSERT_TRUE(r.open((dir / "a_source.las").string()));
    std::vector<tolm::LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 100), 5u);
    EXPECT_NEAR(pts[1].x, 1.0, 1e-3);
    EXPECT_NEAR(pts[2].x, 2.0, 1e-3);
    EXPECT_NEAR(pts[4].x, 5.0, 1e-3);
    // A failed write hides the points again too.
    EXPECT_FALSE(tolm::writeSourceLas((dir / "no" / "b.las").string(), c, view, nullptr, tolm::CloudFileSave{}, &error));
    EXPECT_EQ(error, "cannot open the file for writing: No such file or directory");
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    fs::remove_all(dir);
}
