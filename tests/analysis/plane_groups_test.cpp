// Plane groups and fitted planes of box rooms and walls with clutter.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "analysis/geometry/fitted_planes.h"
#include "analysis/geometry/plane_groups.h"
#include "geometry_test_clouds.h"

namespace {

// The group whose normal is nearest to (nx, ny, nz) at offset d, or null.
const tolm::PlaneGroup* findGroup(const std::vector<tolm::PlaneGroup>& gs, float nx, float ny, float nz, float d,
                                  float tol) {
    for (const auto& g : gs)
        if (g.nx * nx + g.ny * ny + g.nz * nz > 0.99f && std::fabs(g.d - d) < tol) return &g;
    return nullptr;
}

TEST(GroupPlanes, BoxRoomFacesApart) {
    std::vector<float> pts, nrm;
    geo_test::boxRoom(4.0, 3.0, 2.5, 0.05, 0.003, pts, nrm);
    std::vector<uint8_t> labels;
    std::vector<tolm::PlaneGroup> groups;
    int dirs = -1;
    std::string error;
    ASSERT_TRUE(tolm::groupPlanes(pts, nrm, 10, 0.05f, 500, 250, &labels, &groups, nullptr, &error, &dirs)) << error;
    EXPECT_EQ(groups.size(), 6u);
    EXPECT_EQ(dirs, 6);
    EXPECT_NE(findGroup(groups, 0, 0, 1, 0.0f, 0.02f), nullptr);     // floor, facing up
    EXPECT_NE(findGroup(groups, 0, 0, -1, -2.5f, 0.02f), nullptr);   // ceiling, facing down
    EXPECT_NE(findGroup(groups, 1, 0, 0, 0.0f, 0.02f), nullptr);
    EXPECT_NE(findGroup(groups, -1, 0, 0, -4.0f, 0.02f), nullptr);
    for (size_t i = 0; i < labels.size(); ++i) ASSERT_LT(labels[i], 6) << i;
    for (const auto& g : groups) {
        EXPECT_LT(g.thickness, 0.01f);
        EXPECT_LT(g.spread, 1.0f);
    }
}

TEST(GroupPlanes, ParallelFacesSplitAcrossThinScatterJoinAcrossThickOne) {
    // Two faces 0.20 m apart along z, normals up, with scatter between them.
    auto build = [](int perBin, std::vector<float>& pts, std::vector<float>& nrm) {
        pts.clear();
        nrm.clear();
        for (double z : {0.0, 0.2})
            for (int i = 0; i < 40; ++i)
                for (int j = 0; j < 40; ++j) {
                    geo_test::addPoint(pts, i * 0.05, j * 0.05, z);
                    geo_test::addPoint(nrm, 0, 0, 1);
                }
        for (int b = 1; b < 4; ++b)
            for (int i = 0; i < perBin; ++i) {
                geo_test::addPoint(pts, i * 0.01, 0.5, b * 0.05 + 0.02);
                geo_test::addPoint(nrm, 0, 0, 1);
            }
    };
    std::vector<float> pts, nrm;
    std::vector<uint8_t> labels;
    std::vector<tolm::PlaneGroup> groups;
    std::string error;
    build(3, pts, nrm);  // minRun is 5 for minGroup 200
    ASSERT_TRUE(tolm::groupPlanes(pts, nrm, 10, 0.05f, 200, 250, &labels, &groups, nullptr, &error, nullptr));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].direction, groups[1].direction);
    EXPECT_EQ(labels[3200], 254);  // a scatter point joins neither
    build(20, pts, nrm);
    ASSERT_TRUE(tolm::groupPlanes(pts, nrm, 10, 0.05f, 200, 250, &labels, &groups, nullptr, &error, nullptr));
    EXPECT_EQ(groups.size(), 1u);
}

TEST(GroupPlanes, ClampsAndRefusals) {
    EXPECT_EQ(tolm::planeGroupCubeSide(10), 18);
    EXPECT_EQ(tolm::planeGroupCubeSide(60), 8);
    EXPECT_EQ(tolm::planeGroupCubeSide(0.5f), 96);
    std::vector<uint8_t> labels{1, 2};
    std::vector<tolm::PlaneGroup> groups(3);
    int dirs = 5;
    std::string error;
    std::vector<float> pts{0, 0, 0}, nrm{0, 0, 1, 0, 0, 1};
    EXPECT_FALSE(tolm::groupPlanes(pts, nrm, 10, 0.05f, 1, 250, &labels, &groups, nullptr, &error, &dirs));
    EXPECT_EQ(error, "no points to group");
    EXPECT_EQ(labels.size(), 2u);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(dirs, 0);
    tolm::GeoCtl ctl;
    ctl.cancel = true;
    std::vector<float> p2, n2;
    geo_test::boxRoom(2, 2, 2, 0.1, 0, p2, n2);
    EXPECT_FALSE(tolm::groupPlanes(p2, n2, 10, 0.05f, 1, 250, &labels, &groups, &ctl, &error, &dirs));
    EXPECT_EQ(error, "cancelled");
    for (uint8_t l : labels) EXPECT_EQ(l, 254);
}

// A wall x = 0 (4 m x 2.5 m) with a small speck of clutter in its plane 3 m away.
struct WallScene {
    std::vector<float> pts;
    std::vector<uint8_t> labels;
    std::vector<tolm::PlaneGroup> groups;
    WallScene() {
        for (double y = 0.01; y < 4.0; y += 0.02)
            for (double z = 0.01; z < 2.5; z += 0.02) {
                geo_test::addPoint(pts, 0.0, y, z);
                labels.push_back(0);
            }
        for (int i = 0; i < 3; ++i) {
            geo_test::addPoint(pts, 0.0, 7.0 + i * 0.01, 1.0);
            labels.push_back(0);
        }
        tolm::PlaneGroup g;
        g.nx = 1, g.ny = 0, g.nz = 0;
        g.count = int32_t(labels.size());
        groups.push_back(g);
    }
};

TEST(FitGroupPlanes, QuadIgnoresClutterAndImageKeepsFarthestPoint) {
    WallScene s;
    // Two points on one pixel near the middle, at 0.01 m and 0.02 m in front of the wall.
    geo_test::addPoint(s.pts, 0.01, 2.0051, 1.2551);
    geo_test::addPoint(s.pts, 0.02, 2.0052, 1.2552);
    s.labels.push_back(254);
    s.labels.push_back(254);
    std::vector<tolm::FittedPlane> planes;
    std::string error;
    // Every point kept: on a noiseless wall the nearest 98 % would be the lowest indices.
    ASSERT_TRUE(tolm::fitGroupPlanes(s.pts, s.labels, s.groups, 1.0f, 0.0f, 0.03f, 0.01f, 50331648, &planes,
                                     nullptr, &error))
        << error;
    ASSERT_EQ(planes.size(), 1u);
    const tolm::FittedPlane& p = planes[0];
    EXPECT_NEAR(p.nx, 1.0f, 1e-4f);
    EXPECT_NEAR(p.d, 0.0f, 1e-4f);
    const float lo = std::min(p.width, p.height), hi = std::max(p.width, p.height);
    EXPECT_NEAR(hi, 3.98f, 0.03f);  // the speck at y = 7 does not stretch the quad
    EXPECT_NEAR(lo, 2.48f, 0.03f);
    ASSERT_EQ(p.rgba.size(), size_t(p.cols) * size_t(p.rows) * 4);
    // The pixel of the two points shows the farther one (code 170, g 85).
    const float qx = 0.0f - p.originX, qy = 2.0051f - p.originY, qz = 1.2551f - p.originZ;
    const int col = int((qx * p.ux + qy * p.uy + qz * p.uz) / p.pixel);
    const int row = int((qx * p.vx + qy * p.vy + qz * p.vz) / p.pixel);
    const uint8_t* px = &p.rgba[(size_t(row) * size_t(p.cols) + size_t(col)) * 4];
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 85);
    EXPECT_EQ(px[3], 255);
    EXPECT_GT(p.filled, 0u);
    EXPECT_GE(p.drawnPoints, uint32_t(s.labels.size()) - 3);
}

TEST(FitGroupPlanes, SizesRefusalsAndCancel) {
    std::vector<tolm::FittedPlane> planes(1);
    planes[0].width = 100.0f;
    planes[0].height = 2.0f;
    EXPECT_EQ(tolm::sizePlaneImages(planes, 0.01f, 1.0), 4096 * 82);
    EXPECT_EQ(planes[0].cols, 4096);
    EXPECT_EQ(planes[0].rows, 82);

    WallScene s;
    std::string error;
    EXPECT_FALSE(tolm::fitGroupPlanes(s.pts, {}, s.groups, 1, 0, 0.03f, 0.01f, 0, &planes, nullptr, &error));
    EXPECT_EQ(error, "no groups to fit");
    EXPECT_TRUE(planes.empty());
    // A group on one line fits but has no hull.
    std::vector<float> line;
    std::vector<uint8_t> ll;
    for (int i = 0; i < 20; ++i) {
        geo_test::addPoint(line, i * 0.1, 0, 0);
        ll.push_back(0);
    }
    EXPECT_FALSE(tolm::fitGroupPlanes(line, ll, s.groups, 1, 0, 0.03f, 0.01f, 0, &planes, nullptr, &error));
    EXPECT_EQ(error, "no group could be fitted");
    tolm::GeoCtl ctl;
    ctl.cancel = true;
    EXPECT_FALSE(tolm::fitGroupPlanes(s.pts, s.labels, s.groups, 1, 0, 0.03f, 0.01f, 0, &planes, &ctl, &error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(planes.empty());
}

}  // namespace
