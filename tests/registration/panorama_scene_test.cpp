#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "registration/engines/range_panorama.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/engines/search_params.h"
#include "synthetic_scene.h"
#include "platform/thread_budget.h"

using namespace tolm;

namespace {

// A point at azimuth/elevation (degrees) and range r from the station.
void pushPolar(std::vector<float>& v, const glm::dvec3& s, double azDeg, double elDeg, double r) {
    const double a = azDeg * M_PI / 180.0, e = elDeg * M_PI / 180.0;
    v.push_back(float(s.x + r * std::cos(e) * std::cos(a)));
    v.push_back(float(s.y + r * std::cos(e) * std::sin(a)));
    v.push_back(float(s.z + r * std::sin(e)));
}

// `sectors` of the 36 upward sectors see a ceiling at 5 m; far ground points fill the rest.
std::vector<float> ceilingSectors(int sectors, const glm::dvec3& s) {
    std::vector<float> v;
    for (int k = 0; k < sectors; ++k)
        for (int i = 0; i < 20; ++i) pushPolar(v, s, k * 10.0 + 5.0 - 180.0, 45.0, 5.0);
    for (int i = 0; i < 1000; ++i) pushPolar(v, s, i * 0.36, 0.0, 40.0);
    return v;
}

}  // namespace

TEST(SceneDescriptor, Classes) {
    const glm::dvec3 s{0, 0, 0};
    SceneDescriptor d;
    describeScene(d, std::vector<float>(999 * 3, 1.0f), &s);
    EXPECT_EQ(d.sceneClass, 0);
    EXPECT_EQ(d.ceilingRange, 1e9);
    const glm::dvec3 nanStation{0, std::nan(""), 0};
    describeScene(d, ceilingSectors(30, s), &nanStation);
    EXPECT_EQ(d.sceneClass, 0);
    describeScene(d, std::vector<float>(2000 * 3, 0.1f), &s);  // all within 0.5 m
    EXPECT_EQ(d.sceneClass, 0);

    describeScene(d, ceilingSectors(18, s), &s);
    EXPECT_DOUBLE_EQ(d.ceilingCover, 0.5);
    EXPECT_EQ(d.sceneClass, 2);
    describeScene(d, ceilingSectors(19, s), &s);
    EXPECT_EQ(d.sceneClass, 1);
    EXPECT_NEAR(d.indoorMargin, 19.0 / 36.0 - 0.5, 1e-12);
    EXPECT_NEAR(d.ceilingRange, 5.0, 1e-5);
    EXPECT_NEAR(d.farRange, 40.0, 1e-4);

    const glm::dvec3 st{2.5, 2.5, 1.5};
    describeScene(d, testscene::scan(testscene::furnishedRoom(), st, 360, 150, 0.0, 1), &st);
    EXPECT_EQ(d.sceneClass, 1);
    EXPECT_STREQ(sceneClassName(d.sceneClass), "indoor");
    EXPECT_STREQ(sceneClassName(2), "outdoor");
    EXPECT_STREQ(sceneClassName(7), "unknown");
}

TEST(RangePanorama, BinCounts) {
    struct Case {
        double cell;
        int az, el;
    };
    const glm::dvec3 s{0, 0, 0};
    for (const Case& c : {Case{0.4, 900, 450}, Case{0.01, 7200, 3600}, Case{30.0, 16, 8}}) {
        RangePanorama p;
        p.buildFromPoints({}, &s, c.cell, 1000);
        EXPECT_EQ(p.azimuthBins, c.az);
        EXPECT_EQ(p.elevationBins, c.el);
        EXPECT_FALSE(p.valid);
    }
}

TEST(RangePanorama, FillingAndValidity) {
    const glm::dvec3 s{0, 0, 0};
    auto ring = [&](int bins, double r) {
        std::vector<float> v;
        for (int i = 0; i < bins; ++i) pushPolar(v, s, (i + 0.5) * 360.0 / 2048.0, 0.1, r);
        return v;
    };
    RangePanorama p;
    p.buildFromPoints(ring(1999, 5.0), &s, 360.0 / 2048.0, 1000000);
    EXPECT_EQ(p.filled, 1999u);
    EXPECT_FALSE(p.valid);
    p.buildFromPoints(ring(2000, 5.0), &s, 360.0 / 2048.0, 1000000);
    EXPECT_TRUE(p.valid);
    p.buildFromPoints(ring(2000, 0.29), &s, 360.0 / 2048.0, 1000000);
    EXPECT_EQ(p.filled, 0u);

    // Azimuth wrap: a direction just below 2 pi sees the first azimuth bin.
    RangePanorama w;
    std::vector<float> one;
    pushPolar(one, s, 0.1, 0.0, 7.0);
    w.buildFromPoints(one, &s, 1.0, 10);
    EXPECT_EQ(w.minRangeAround(glm::dvec3(std::cos(-0.001), std::sin(-0.001), 0.0)), 7.0f);
    EXPECT_EQ(w.minRangeAround(glm::dvec3(0, 0, 1)), 1e30f);  // straight up: nothing there
    EXPECT_EQ(w.minRangeAround(glm::dvec3(0, 0, 0)), 1e30f);  // no direction
}

TEST(RangePanorama, FreeSpaceMargins) {
    // A closed room seen from its station: every direction has a range.
    const glm::dvec3 st{2.5, 2.5, 1.5};
    const auto room = testscene::furnishedRoom();
    const auto pts = testscene::scan(room, st, 1440, 600, 0.0, 1);
    RangePanorama p;
    p.buildFromPoints(pts, &st, 0.5, 400000);
    ASSERT_TRUE(p.valid);
    // The same scan does not violate; pulled towards the station it does.
    FreeSpaceFigure same = p.freeSpaceViolation(pts, glm::dmat4(1.0), 0.1, 0.01, 20000);
    EXPECT_GT(same.tested, 10000);
    EXPECT_LT(same.fraction, 0.01);

    // Single points straight along +x, where the wall is 5.5 m away.
    const float r = p.minRangeAround(glm::dvec3(1, 0, 0));
    auto at = [&](double dist) {
        return p.freeSpaceViolation({float(st.x + dist), float(st.y), float(st.z)}, glm::dmat4(1.0), 0.1,
                                    0.01, 10);
    };
    EXPECT_EQ(at(r).violating, 0);
    EXPECT_EQ(at(r - 0.1 - 0.01 * r - 0.001).violating, 1);
    EXPECT_EQ(at(0.4).tested, 0);  // closer than 0.5 m: never tested

    RangePanorama invalid;
    EXPECT_EQ(invalid.freeSpaceViolation(pts, glm::dmat4(1.0), 0.1, 0.01, 10).fraction, -1.0);
}

TEST(RangePanorama, FreeSpaceAtTwoMarginsInOnePass) {
    // Each margin's figure over one pass is the figure of that margin alone: the scan pulled
    // towards its station by a few steps, on a sampled and a whole pass.
    const glm::dvec3 st{2.5, 2.5, 1.5};
    const auto room = testscene::furnishedRoom();
    const auto pts = testscene::scan(room, st, 720, 300, 0.0, 1);
    RangePanorama p;
    p.buildFromPoints(pts, &st, 0.5, 400000);
    ASSERT_TRUE(p.valid);
    const std::array<FreeSpaceMargins, 2> margins{{{0.1, 0.01}, {0.25, 0.02}}};
    struct Case {
        double pull;  // metres along -x
        uint64_t samples;
    };
    for (const Case c : {Case{0.0, 20000}, Case{0.15, 20000}, Case{0.3, 5000}, Case{0.6, 1000000}}) {
        glm::dmat4 pose(1.0);
        pose[3][0] = -c.pull;
        const std::array<FreeSpaceFigure, 2> both = p.freeSpaceViolations(pts, pose, margins, c.samples);
        for (size_t k = 0; k < 2; ++k) {
            const FreeSpaceFigure alone = p.freeSpaceViolation(pts, pose, margins[k].abs, margins[k].rel, c.samples);
            EXPECT_EQ(both[k].tested, alone.tested) << c.pull << " " << k;
            EXPECT_EQ(both[k].violating, alone.violating) << c.pull << " " << k;
            EXPECT_EQ(both[k].fraction, alone.fraction) << c.pull << " " << k;
        }
        if (c.pull >= 0.3) {
            EXPECT_GT(both[0].violating, both[1].violating) << c.pull;
        }
    }
    RangePanorama invalid;
    EXPECT_EQ(invalid.freeSpaceViolations(pts, glm::dmat4(1.0), margins, 10)[1].fraction, -1.0);
}

TEST(RangePanorama, GridBuildAndLookupBounds) {
    // A grid scan of the room: 720 columns, 300 rows, cell = row * columns + column.
    const glm::dvec3 st{2.5, 2.5, 1.5};
    const int columns = 720, rows = 300;
    // The test scene scans column-major: point k is column k / rows, row k % rows.
    const auto xyz = testscene::scan(testscene::furnishedRoom(), st, columns, rows, 0.0, 1);
    std::vector<uint32_t> cells;
    ASSERT_EQ(xyz.size(), size_t(columns) * rows * 3);
    for (int k = 0; k < columns * rows; ++k) cells.push_back(uint32_t((k % rows) * columns + k / rows));

    RangePanorama p;
    ASSERT_TRUE(p.buildFromGrid(xyz.data(), cells.size(), 12, cells.data(), columns, rows, &st, 0));
    EXPECT_EQ(p.azimuthBins, 720);  // block 0 is taken as 1
    EXPECT_NEAR(p.cellDeg, 0.45, 0.1);
    // A direction the scan saw gives its range; straight up lies above every kept row and
    // straight down below them: no bin, no read outside the table.
    const float wall = p.minRangeAround(glm::dvec3(1, 0, 0));
    EXPECT_NEAR(wall, 5.5f, 0.05f);
    double r;
    int32_t i, j;
    EXPECT_FALSE(p.binOf(glm::dvec3(0, 0, 1), r, i, j));
    EXPECT_FALSE(p.binOf(glm::dvec3(0, 0, -1), r, i, j));

    RangePanorama coarse;
    coarse.buildFromGrid(xyz.data(), cells.size(), 12, cells.data(), columns, rows, &st, 20);
    EXPECT_EQ(coarse.azimuthBins, 90);  // block 20 is taken as 8
    RangePanorama narrow;
    EXPECT_FALSE(narrow.buildFromGrid(xyz.data(), cells.size(), 12, cells.data(), 7, rows, &st, 1));
}

TEST(SearchParams, DefaultsAndGates) {
    const SearchParams d;
    EXPECT_EQ(d.icp.maxPoints, 40000u);
    EXPECT_EQ(d.icp.iterations, 15);
    EXPECT_EQ(d.icp.minPlaneShare[1], 0.02);
    const SearchParams out = searchParamsFor(2);
    EXPECT_EQ(out.mapCell, 1.0);
    EXPECT_EQ(out.mapRadius, 48.0);
    EXPECT_EQ(out.maxRmse, 0.03);
    EXPECT_EQ(searchParamsFor(1).mapCell, 0.5);

    EXPECT_EQ(freeSpaceGates(d, true, 2, 2).kind, 'S');
    EXPECT_EQ(freeSpaceGates(d, false, 1, 2).kind, 'L');
    EXPECT_EQ(freeSpaceGates(d, false, 2, 0).kind, 'L');
    EXPECT_EQ(freeSpaceGates(d, false, 0, 1).kind, 'M');

    const FreeSpaceGates m = freeSpaceGates(d, false, 0, 0);
    struct Case {
        double a, b;
        bool violated;
    };
    for (const Case& c : {Case{0.06, 0.04, false}, Case{0.06, 0.07, true}, Case{-1, 0.31, true},
                          Case{-1, -1, false}, Case{0.05, 0.05, false}}) {
        EXPECT_EQ(freeSpaceViolated(d, m, c.a, c.b), c.violated) << c.a << " " << c.b;
    }
    SearchParams off = d;
    off.freeSpaceTest = false;
    EXPECT_FALSE(freeSpaceViolated(off, m, 0.9, 0.9));
    const FreeSpaceGates nanGates{std::nan(""), std::nan(""), 'M'};
    EXPECT_FALSE(freeSpaceViolated(d, nanGates, 0.9, 0.9));

    EXPECT_EQ(searchThreadCount(3), std::min<unsigned>(3u, unsigned(platform::usableCores())));
    EXPECT_GE(searchThreadCount(0), 1u);
}
