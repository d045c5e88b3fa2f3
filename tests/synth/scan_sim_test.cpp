#include <gtest/gtest.h>

#include <cmath>

#include "synth/scan_simulation.h"

using namespace tolm;

namespace {

// A scene of hand-made squares facing a station at the origin that looks along +X with one
// beam (one column, one row at elevation 0).
struct BeamScene {
    std::vector<ScanTriangle> tris;
    TriBvh tree;
    ScanJobParams p;
    ScanStation st;

    BeamScene() {
        p.elevMinDeg = -1;
        p.elevMaxDeg = 1;
        p.rangeNoise = p.rangeNoisePerM = p.angleNoiseDeg = 0;
        p.outlierFrac = p.dropoutFrac = p.intensityNoise = p.colourNoise = 0;
    }
    void square(double x, uint8_t material) {
        meshQuad(tris, {x, -1, -1}, {x, 1, -1}, {x, 1, 1}, {x, -1, 1}, material);
    }
    std::vector<ScanPoint> scan(ScanCounters& c, int32_t columns = 1, int32_t rows = 1, int workers = 1) {
        buildTriBvh(tree, tris);
        std::vector<ScanPoint> pts;
        scanStation(tree, p, st, columns, rows, 1.0, 5, pts, c, workers);
        return pts;
    }
};

}  // namespace

TEST(ScanSimulation, HeadOnReturnWithoutNoise) {
    BeamScene s;
    s.square(25, kMatWallExterior);
    ScanCounters c;
    auto pts = s.scan(c);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_DOUBLE_EQ(pts[0].x, 25.0);
    EXPECT_NEAR(pts[0].y, 0.0, 1e-12);
    EXPECT_EQ(pts[0].intensity, 18022);
    EXPECT_EQ(pts[0].r, 205);
    EXPECT_EQ(pts[0].g, 192);
    EXPECT_EQ(pts[0].b, 170);
    EXPECT_EQ(pts[0].cls, 6);
    EXPECT_EQ(c.rays, 1u);
    EXPECT_EQ(c.hits, 1u);
}

TEST(ScanSimulation, Glass) {
    {
        BeamScene s;  // three panes, then a wall: every beam passes the glass
        for (double x : {2.0, 3.0, 4.0}) s.square(x, kMatGlass);
        s.square(6, kMatWallInterior);
        s.p.glassReturn = 0;
        ScanCounters c;
        auto pts = s.scan(c);
        ASSERT_EQ(pts.size(), 1u);
        EXPECT_NEAR(pts[0].x, 6.0, 1e-9);
        EXPECT_EQ(pts[0].r, 236);
    }
    {
        BeamScene s;  // a fourth pane stops the beam
        for (double x : {2.0, 3.0, 4.0, 5.0}) s.square(x, kMatGlass);
        s.square(6, kMatWallInterior);
        s.p.glassReturn = 0;
        ScanCounters c;
        EXPECT_TRUE(s.scan(c).empty());
        EXPECT_EQ(c.hits, 0u);
    }
    {
        BeamScene s;
        s.square(2, kMatGlass);
        s.square(6, kMatWallInterior);
        s.p.glassReturn = 1;
        ScanCounters c;
        auto pts = s.scan(c);
        ASSERT_EQ(pts.size(), 1u);
        EXPECT_NEAR(pts[0].x, 2.0, 1e-12);
        EXPECT_EQ(pts[0].cls, 6);
        EXPECT_EQ(pts[0].b, 210);
    }
}

TEST(ScanSimulation, OutliersDropoutsAndMisses) {
    BeamScene s;
    s.square(10, kMatWood);
    s.p.outlierFrac = 1;
    ScanCounters c;
    // 64 columns: the beams that look at the square are outliers, the rest miss.
    auto pts = s.scan(c, 64, 1, 3);
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(c.rays, 64u);
    EXPECT_EQ(c.outliers, pts.size());
    for (const ScanPoint& q : pts) {
        EXPECT_EQ(q.cls, 7);
        double range = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        EXPECT_GE(range, 0.3);
        EXPECT_LE(range, 0.3 + 1.5 * 10.0 / std::cos(0.2) + 1e-9);
    }
    BeamScene d;
    d.square(10, kMatWood);
    d.p.dropoutFrac = 1;
    ScanCounters dc;
    EXPECT_TRUE(d.scan(dc, 8, 8).empty());
    EXPECT_EQ(dc.dropouts, dc.hits);
    BeamScene empty;
    ScanCounters ec;
    EXPECT_TRUE(empty.scan(ec, 30, 7).empty());
    EXPECT_EQ(ec.rays, 30u * 7u);
}

// A seed shared between machines gives the same scan: the points, in their order, do not
// depend on how many workers cast the beams.
TEST(ScanSimulation, SameSeedGivesTheSamePointsWithAnyWorkerCount) {
    BeamScene s;
    meshBox(s.tris, {-20, -20, -2}, {20, 20, 6}, kMatWallInterior);
    s.p = ScanJobParams();  // with every noise on
    ScanCounters one;
    const auto a = s.scan(one, 97, 41, 1);
    ASSERT_GT(a.size(), 3000u);
    for (int workers : {2, 5, 5}) {  // and twice the same count
        ScanCounters c;
        const auto b = s.scan(c, 97, 41, workers);
        ASSERT_EQ(a.size(), b.size()) << workers;
        EXPECT_EQ(c.hits, one.hits);
        EXPECT_EQ(c.outliers, one.outliers);
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_TRUE(a[k].x == b[k].x && a[k].y == b[k].y && a[k].z == b[k].z &&
                        a[k].intensity == b[k].intensity && a[k].r == b[k].r && a[k].g == b[k].g &&
                        a[k].b == b[k].b && a[k].cls == b[k].cls)
                << workers << " workers, point " << k;
    }
    EXPECT_GE(scanWorkerCount(), 1);
    EXPECT_LE(scanWorkerCount(), 16);
}

TEST(ScanSimulation, LeavesReturnFromInsideTheBushAndSomeBeamsPassIt) {
    BeamScene s;
    meshEllipsoid(s.tris, {10, 0, 0}, 1, 1, 1, 6, 10, kMatBush);
    meshQuad(s.tris, {20, -2, -2}, {20, 2, -2}, {20, 2, 2}, {20, -2, 2}, kMatWallExterior);
    s.p.elevMinDeg = -4;
    s.p.elevMaxDeg = 4;
    ScanCounters c;
    const auto pts = s.scan(c, 3600, 21, 2);
    size_t leaves = 0, behind = 0;
    double depth = 0;
    for (const ScanPoint& q : pts) {
        const double across = q.y * q.y + q.z * q.z;
        if (q.cls == 4) {
            ++leaves;
            EXPECT_LE(std::hypot(q.x - 10, std::sqrt(across)), 1.0 + 1e-6) << "inside the hull";
            depth += q.x - (10 - std::sqrt(std::max(0.0, 1 - across)));  // behind the sphere's front
        } else if (q.x > 19 && across < 0.25) {
            ++behind;
        }
    }
    ASSERT_GT(leaves, 500u);
    // The faceted hull lies at most 0.14 m inside the sphere; leaves lie deeper on average.
    EXPECT_GT(depth / double(leaves), 0.25);
    EXPECT_GT(behind, 0u) << "gaps in the foliage";
}
