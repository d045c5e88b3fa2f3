// Refine bundle V3 on ray-cast room scans and on the simulated scan job, and the tables of its
// range images, samples and statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/adjust/bundle_refine_job.h"
#include "registration/adjust/dense_solve.h"
#include "registration/adjust/scan_refine.h"
#include "registration/engines/shared_surface.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/scan_level.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synthetic_scene.h"
#include "support/test_tree.h"

using namespace tolm;

namespace {

constexpr int kV3Cols = 720, kV3Rows = 300;

struct V3Rooms {
    std::vector<float> a, b;  // scan b already moved by `moved`
    glm::dvec3 stationA{2.5, 2.5, 1.5}, stationB{5.4, 3.1, 1.4};
    glm::dmat4 moved{1.0};
};

V3Rooms v3Rooms(const glm::dmat4& moved) {
    const testscene::Room room = testscene::furnishedRoom();
    V3Rooms p;
    p.moved = moved;
    p.a = testscene::scan(room, p.stationA, kV3Cols, kV3Rows, 0.001, 1);
    p.b = testscene::transformed(testscene::scan(room, p.stationB, kV3Cols, kV3Rows, 0.001, 2), moved);
    return p;
}

// The scan's raster: the ray-caster writes column by column, every ray of a closed room hits.
std::vector<uint32_t> v3GridCells(size_t points) {
    std::vector<uint32_t> cells(points);
    for (size_t i = 0; i < points; ++i) cells[i] = uint32_t((i % kV3Rows) * kV3Cols + i / kV3Rows);
    return cells;
}

sr::ScanIn v3ScanIn(uint64_t id, std::vector<float> xyz, const glm::dvec3& station, bool fixed, int partner,
                  bool grid) {
    sr::ScanIn s;
    s.id = id;
    s.fixed = fixed;
    s.hasStation = true;
    s.station = station;
    s.neighbours = {partner};
    if (grid) {
        s.cells = v3GridCells(xyz.size() / 3);
        s.gridWidth = kV3Cols;
        s.gridHeight = kV3Rows;
    }
    s.xyz = std::move(xyz);
    return s;
}

// How far a correction leaves points at the given places from where the truth puts them.
double v3WorstError(const glm::dmat4& correction, const glm::dmat4& moved, std::initializer_list<glm::dvec3> places) {
    double worst = 0.0;
    for (const glm::dvec3& p : places) {
        const glm::dvec3 q = glm::dvec3(correction * moved * glm::dvec4(p, 1.0));
        worst = std::max(worst, glm::length(q - p));
    }
    return worst;
}

// A fresh folder for one simulated job of these tests, and the job's plain settings: a 2x1
// house, no yard, no reference or OBJ written.
std::filesystem::path v3JobFolder(const char* tag) {
    return std::filesystem::temp_directory_path() /
           ("nirpo-v3-" + std::string(tag) + "-" +
            std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
}

ScanJobParams v3HouseJob() {
    ScanJobParams jp;
    jp.roomsX = 2;
    jp.roomsY = 1;
    jp.stationsOutside = false;
    jp.writeReference = false;
    jp.writeObj = false;
    return jp;
}

bool v3IsIdentity(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != (c == r ? 1.0 : 0.0)) return false;
    return true;
}

}  // namespace

TEST(RefineV3, UndoesASmallMoveOfOneRoomScanWithAndWithoutItsGrid) {
    const glm::dmat4 moved = testscene::rigid(0.3, {0.03, -0.02, 0.015}, 0.1, -0.08);
    for (bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "scan grid" : "binned by direction");
        V3Rooms p = v3Rooms(moved);
        std::vector<sr::ScanIn> scans;
        scans.push_back(v3ScanIn(11, p.a, p.stationA, true, 1, grid));
        scans.push_back(v3ScanIn(12, p.b, glm::dvec3(moved * glm::dvec4(p.stationB, 1.0)), false, 0, grid));
        sr::Options o;
        sr::Control control;
        sr::Result r;
        ASSERT_TRUE(sr::refineScans(scans, o, &control, &r, nullptr)) << r.error;
        ASSERT_EQ(r.scans.size(), 2u);
        EXPECT_EQ(r.scans[0].id, 11u);
        EXPECT_TRUE(v3IsIdentity(r.scans[0].correction));
        EXPECT_EQ(r.scans[1].fromScanGrid, grid);
        EXPECT_LT(v3WorstError(r.scans[1].correction, moved, {p.stationB, {1, 1, 1}, {7, 5, 2}, {4, 1, 0}}), 0.003);
        EXPECT_LT(r.rmsAfter, r.rmsBefore);
        // Its move shows on its matches what the refine took out of its misfit, and the fixed
        // scan's matches show it too (with its partner's move).
        const sr::ScanResult& b = r.scans[1];
        const double taken = std::sqrt(b.rmsBefore * b.rmsBefore - b.rmsAfter * b.rmsAfter);
        EXPECT_GT(b.moveMisfitWithPartners, 0.5 * taken);
        EXPECT_LT(b.moveMisfitWithPartners, 1.5 * taken);
        EXPECT_NEAR(b.moveMisfit, b.moveMisfitWithPartners, 1e-9);
        EXPECT_NEAR(r.scans[0].moveMisfitWithPartners, b.moveMisfitWithPartners, 0.3 * taken);
        EXPECT_EQ(r.scans[0].moveMisfit, 0.0);
        std::printf("moved scan: misfit %.2f -> %.2f mm, taken out %.2f mm, its move shows %.2f mm\n",
                    1000.0 * b.rmsBefore, 1000.0 * b.rmsAfter, 1000.0 * taken, 1000.0 * b.moveMisfitWithPartners);
        EXPECT_GT(r.scans[1].correspondences, 1000u);
        EXPECT_EQ(r.pairs.size(), 1u);
        EXPECT_GE(r.pairs[0].after, r.pairs[0].before);
        EXPECT_EQ(r.scans[1].status, "");
        EXPECT_TRUE(scans[1].xyz.empty());  // released once its images exist
        EXPECT_EQ(control.stage.load(), 2);
        EXPECT_GT(r.rounds, 1);
    }
}

// The joint fit over every overlap: a scan the kept connections leave out of reach (its one
// neighbour has no scanner) is still read against the scan whose surfaces it shares; a scan
// already connected, or sharing nothing, gains no connection.
TEST(RefineV3, EveryOverlapJoinsTheScansTheKeptConnectionsLeaveApart) {
    const glm::dmat4 moved = testscene::rigid(0.3, {0.03, -0.02, 0.015}, 0.1, -0.08);
    const glm::dmat4 far = testscene::rigid(0.0, {120.0, 0.0, 0.0});
    struct Case {
        const char* name;
        bool given;  // the kept connections join the two scans
        bool apart;  // the second scan stands 120 m off: nothing shared
        int32_t joined;
        bool placed;
    } cases[] = {
        {"left apart by the kept connections", false, false, 1, true},
        {"already connected", true, false, 0, true},
        {"sharing nothing", false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const glm::dmat4 off = c.apart ? far * moved : moved;
        V3Rooms p = v3Rooms(off);
        for (bool join : {false, true}) {
            SCOPED_TRACE(join ? "every overlap" : "kept connections only");
            std::vector<sr::ScanIn> scans;
            scans.push_back(v3ScanIn(1, p.a, p.stationA, true, c.given ? 1 : 2, false));
            scans.push_back(v3ScanIn(2, p.b, glm::dvec3(off * glm::dvec4(p.stationB, 1.0)), false, c.given ? 0 : 2, false));
            scans.push_back(v3ScanIn(3, p.a, p.stationA, false, 0, false));
            scans[2].hasStation = false;  // a scan with no scanner position: never read
            sr::Options o;
            o.joinEveryOverlap = join;
            sr::Result r;
            const bool ok = sr::refineScans(scans, o, nullptr, &r, nullptr);
            EXPECT_EQ(r.overlapsJoined, join ? c.joined : 0);
            const bool placed = ok && v3WorstError(r.scans[1].correction, moved, {p.stationB, {1, 1, 1}, {7, 5, 2}}) < 0.003;
            EXPECT_EQ(placed, c.placed && (join || c.given)) << r.error;
        }
    }
}

TEST(RefineV3, SharedSurfaceFindsThePairsThatSeeTheSameWalls) {
    const testscene::Room room = testscene::furnishedRoom();
    const auto a = testscene::scan(room, {2.5, 2.5, 1.5}, kV3Cols, kV3Rows, 0.001, 1);
    const auto b = testscene::scan(room, {5.4, 3.1, 1.4}, kV3Cols, kV3Rows, 0.001, 2);
    const auto apart = testscene::transformed(b, testscene::rigid(0.0, {120.0, 0.0, 0.0}));
    const std::vector<float> empty;
    const std::vector<SharedSurfacePair> pairs = sharedSurfacePairs({&a, nullptr, &apart, &b, &empty}, {});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].a, 0);
    EXPECT_EQ(pairs[0].b, 3);
    EXPECT_GT(pairs[0].share, 0.5);
    SharedSurfaceOptions none;
    none.mostPerCloud = 0;
    EXPECT_TRUE(sharedSurfacePairs({&a, &b}, none).empty());
}

TEST(RefineV3, LevelledCorrectionsTurnAboutZOnly) {
    const glm::dmat4 moved = testscene::rigid(0.4, {0.04, 0.03, -0.01});
    V3Rooms p = v3Rooms(moved);
    std::vector<sr::ScanIn> scans;
    scans.push_back(v3ScanIn(1, p.a, p.stationA, true, 1, false));
    scans.push_back(v3ScanIn(2, p.b, glm::dvec3(moved * glm::dvec4(p.stationB, 1.0)), false, 0, false));
    sr::Options o;
    o.levelled = true;
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, o, nullptr, &r, nullptr)) << r.error;
    const glm::dmat4& c = r.scans[1].correction;
    EXPECT_NEAR(c[2][2], 1.0, 1e-12);
    EXPECT_NEAR(c[0][2], 0.0, 1e-12);
    EXPECT_NEAR(c[1][2], 0.0, 1e-12);
    EXPECT_NEAR(c[2][0], 0.0, 1e-12);
    EXPECT_LT(v3WorstError(c, moved, {p.stationB, {1, 1, 1}, {7, 5, 2}}), 0.003);
}

TEST(RefineV3, AReferenceHoldsABundleWithNoFixedScan) {
    const glm::dmat4 moved = testscene::rigid(-0.3, {-0.03, 0.02, 0.01}, -0.1, 0.05);
    V3Rooms p = v3Rooms(moved);
    sr::RefIn ref;
    ref.xyz = p.a;  // the same room registered elsewhere
    const auto more = testscene::scan(testscene::furnishedRoom(), {4.0, 1.5, 1.6}, kV3Cols, kV3Rows, 0.001, 3);
    ref.xyz.insert(ref.xyz.end(), more.begin(), more.end());
    std::vector<sr::ScanIn> scans;
    scans.push_back(v3ScanIn(1, p.a, p.stationA, false, 1, false));
    scans.push_back(v3ScanIn(2, p.b, glm::dvec3(moved * glm::dvec4(p.stationB, 1.0)), false, 0, false));
    sr::Options o;
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, o, nullptr, &r, &ref)) << r.error;
    EXPECT_GT(r.referencePoints, 0u);
    EXPECT_GT(r.scans[1].referenceCorrespondences, 100u);
    EXPECT_LT(v3WorstError(r.scans[0].correction, glm::dmat4(1.0), {p.stationA, {1, 1, 1}, {7, 5, 2}}), 0.003);
    EXPECT_LT(v3WorstError(r.scans[1].correction, moved, {p.stationB, {1, 1, 1}, {7, 5, 2}}), 0.003);
    EXPECT_LT(r.referenceRmsAfter, r.referenceRmsBefore);
}

TEST(RefineV3, SimulatedJobMovedOffReturnsWithinMillimetres) {
    const auto folder = v3JobFolder("job");
    ScanJobParams jp = v3HouseJob();
    jp.pointsPerScan = 150000;
    jp.rangeScaleErr = 0.0;  // a station's own scale no rigid correction takes out
    jp.walkOrder = false;    // each station's offset below goes by its placement order
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, &files, 2)) << error;
    const auto stations = testscene::readJobJson((folder / "job.json").string());
    ASSERT_GE(stations.size(), 3u);
    std::vector<sr::ScanIn> scans;
    std::vector<glm::dmat4> offs;
    for (size_t i = 0; i < stations.size(); ++i) {
        std::vector<float> xyz;
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[i].file).string(), xyz));
        // Where the truth puts the points, then moved off a few cm and a few tenths of a degree.
        const double k = double(i);
        const glm::dmat4 off = i == 0 ? glm::dmat4(1.0)
                                      : testscene::rigid(0.2 * (k - 1.5), {0.03 * std::cos(k), 0.03 * std::sin(k), 0.01 * k},
                                                         0.05 * k, -0.04 * k);
        offs.push_back(off);
        const glm::dmat4 place = off * stations[i].correction();
        sr::ScanIn s;
        s.id = i + 1;
        s.fixed = i == 0;
        s.hasStation = true;
        s.station = glm::dvec3(place * glm::dvec4(glm::dvec3(stations[i].worldFromLocalPerturbed[3]), 1.0));
        s.xyz = testscene::transformed(xyz, place);
        for (size_t j = 0; j < stations.size(); ++j)
            if (j != i) s.neighbours.push_back(int32_t(j));
        scans.push_back(std::move(s));
    }
    test_support::removeTestTree(folder);
    sr::Options o;
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, o, nullptr, &r, nullptr)) << r.error;
    for (size_t i = 1; i < stations.size(); ++i) {
        const glm::dvec3 st = glm::dvec3(stations[i].worldFromLocalTrue[3]);
        EXPECT_LT(v3WorstError(r.scans[i].correction, offs[i], {st, st + glm::dvec3(4, 0, 0), st + glm::dvec3(0, 4, -1)}),
                  0.006)
            << "station " << i << " " << r.scans[i].status;
    }
}

TEST(RefineV3, ClearFailuresMoveNothing) {
    V3Rooms p = v3Rooms(glm::dmat4(1.0));
    struct Case {
        const char* name;
        bool fixedA, fixedB, stationB;
        int scans;
        const char* error;
    } cases[] = {
        {"one scan", false, false, true, 1, "fewer than two scans"},
        {"every scan fixed", true, true, true, 2, "no scan can move (every one fixed, or without a scanner position)"},
        {"the free one has no station", true, false, false, 2,
         "no scan can move (every one fixed, or without a scanner position)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sr::ScanIn> scans;
        scans.push_back(v3ScanIn(1, p.a, p.stationA, c.fixedA, 1, false));
        if (c.scans > 1) {
            scans.push_back(v3ScanIn(2, p.b, p.stationB, c.fixedB, 0, false));
            scans.back().hasStation = c.stationB;
        }
        sr::Result r;
        EXPECT_FALSE(sr::refineScans(scans, sr::Options(), nullptr, &r, nullptr));
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.scans.size(), size_t(c.scans));
        for (const auto& s : r.scans) EXPECT_TRUE(v3IsIdentity(s.correction));
    }
    // No connection and no reference.
    std::vector<sr::ScanIn> scans;
    scans.push_back(v3ScanIn(1, p.a, p.stationA, true, 5, false));
    scans.push_back(v3ScanIn(2, p.b, p.stationB, false, 1, false));
    sr::Result r;
    EXPECT_FALSE(sr::refineScans(scans, sr::Options(), nullptr, &r, nullptr));
    EXPECT_EQ(r.error, "no two connected scans with a scanner position");
    // Cancel while the images are built.
    std::atomic<bool> cancel{true};
    sr::Control control;
    control.cancel = &cancel;
    scans.clear();
    scans.push_back(v3ScanIn(1, p.a, p.stationA, true, 1, false));
    scans.push_back(v3ScanIn(2, p.b, p.stationB, false, 0, false));
    EXPECT_FALSE(sr::refineScans(scans, sr::Options(), &control, &r, nullptr));
    EXPECT_EQ(r.error, "cancelled");
    // Missing control and destination are allowed.
    EXPECT_TRUE(sr::refineScans(scans, sr::Options(), nullptr, nullptr, nullptr));
}

TEST(RefineV3, StatusesOfScansThatCannotMove) {
    V3Rooms p = v3Rooms(glm::dmat4(1.0));
    std::vector<float> few(p.b.begin(), p.b.begin() + 900 * 3);
    std::vector<sr::ScanIn> scans;
    scans.push_back(v3ScanIn(1, p.a, p.stationA, true, 1, false));
    scans.push_back(v3ScanIn(2, p.b, p.stationB, false, 0, false));
    scans.push_back(v3ScanIn(3, p.b, p.stationB, false, 0, false));
    scans.back().hasStation = false;
    scans.push_back(v3ScanIn(4, few, p.stationB, false, 0, false));
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, sr::Options(), nullptr, &r, nullptr)) << r.error;
    EXPECT_EQ(r.scans[0].status, "");
    EXPECT_EQ(r.scans[2].status, "no scanner position: not refined");
    EXPECT_EQ(r.scans[3].status, "too few points past the near drop: not refined");
    EXPECT_EQ(r.scans[3].kept, 900u);
    EXPECT_TRUE(v3IsIdentity(r.scans[2].correction));
}

// ---- range images ------------------------------------------------------------------------

namespace {

// n points on a wall 5 m in front of a station at the origin, in a fan of directions.
std::vector<float> v3WallPoints(int n) {
    std::vector<float> xyz;
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        const double y = -1.0 + 2.0 * (i % side) / side, z = -1.0 + 2.0 * (i / side) / side;
        xyz.insert(xyz.end(), {5.0f, float(y), float(z)});
    }
    return xyz;
}

}  // namespace

TEST(RefineV3Images, KeptPointsNearDropAndSizes) {
    struct Case {
        const char* name;
        int points;
        double nearDrop;
        bool usable;
        uint64_t kept;
    } cases[] = {
        {"999 kept", 999, 1.5, false, 999},
        {"1000 kept", 1000, 1.5, true, 1000},
        {"near drop inclusive", 1000, 5.0, true, 1000},  // the wall's nearest point is exactly 5 m away
        {"all nearer", 2000, 8.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> xyz = v3WallPoints(c.points);
        sr::Options o;
        o.nearDrop = c.nearDrop;
        sr::ScanWork w;
        sr::ScanResult res;
        glm::dvec3 centroid(0.0);
        sr::prepareScan(xyz, glm::dvec3(0.0), o, 3, w, res, centroid, {}, 0, 0);
        EXPECT_EQ(res.kept, c.kept);
        EXPECT_EQ(w.usable, c.usable);
        EXPECT_EQ(w.images.empty(), res.kept < 1000);
    }
    // A NaN x is dropped whatever its y and z.
    std::vector<float> xyz = v3WallPoints(1001);
    xyz[0] = std::nanf("");
    sr::ScanWork w;
    sr::ScanResult res;
    glm::dvec3 centroid(0.0);
    sr::prepareScan(xyz, glm::dvec3(0.0), sr::Options(), 1, w, res, centroid, {}, 0, 0);
    EXPECT_EQ(res.kept, 1000u);
}

TEST(RefineV3Images, GridIsUsedOnlyWhenItFits) {
    const glm::dvec3 station(2.5, 2.5, 1.5);
    const std::vector<float> xyz = testscene::scan(testscene::furnishedRoom(), station, kV3Cols, kV3Rows, 0.0, 1);
    const std::vector<uint32_t> cells = v3GridCells(xyz.size() / 3);
    struct Case {
        const char* name;
        size_t cellCount;
        uint32_t width, height;
        bool grid;
    } cases[] = {
        {"fits", cells.size(), kV3Cols, kV3Rows, true},
        {"one cell short", cells.size() - 1, kV3Cols, kV3Rows, false},
        {"one cell wide", cells.size(), 1, kV3Rows * kV3Cols, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> given(cells.begin(), cells.begin() + long(c.cellCount));
        sr::ScanWork w;
        sr::ScanResult res;
        glm::dvec3 centroid(0.0);
        sr::prepareScan(xyz, station, sr::Options(), 3, w, res, centroid, given, c.width, c.height);
        EXPECT_EQ(res.fromScanGrid, c.grid);
        EXPECT_TRUE(w.usable);
        ASSERT_EQ(w.images.size(), 3u);
        if (c.grid) {
            EXPECT_EQ(w.images[0].width, kV3Cols);
            EXPECT_EQ(w.images[1].width, kV3Cols / 2);
            EXPECT_NEAR(res.stepDeg, 0.5, 0.05);  // 360 / 720 columns, 140 / 300 rows
            EXPECT_FALSE(w.lookup.empty());
        }
    }
}

TEST(RefineV3Images, ImagesAreBoundedByTheKeptPoints) {
    std::vector<float> xyz = v3WallPoints(5000);
    sr::Options o;
    o.angularStepDeg = 0.01;  // a whole-sphere image at this step would hold 648 million cells
    sr::ScanWork w;
    sr::ScanResult res;
    glm::dvec3 centroid(0.0);
    sr::prepareScan(xyz, glm::dvec3(0.0), o, 2, w, res, centroid, {}, 0, 0);
    ASSERT_FALSE(w.images.empty());
    EXPECT_LE(uint64_t(w.images[0].width) * uint64_t(w.images[0].height), sr::imageCellBound(5000));
    // A grid far finer than its points is binned down the same way.
    std::vector<uint32_t> cells(5000);
    for (uint32_t i = 0; i < 5000; ++i) cells[i] = i * 7919u;
    sr::ScanWork g;
    sr::prepareScan(xyz, glm::dvec3(0.0), sr::Options(), 2, g, res, centroid, cells, 30000, 30000);
    EXPECT_TRUE(res.fromScanGrid);
    EXPECT_LE(uint64_t(g.images[0].width) * uint64_t(g.images[0].height), sr::imageCellBound(5000));
    EXPECT_LE(g.lookup.size(), sr::imageCellBound(5000));
}

TEST(RefineV3Images, TheNearerPointKeepsACellAndTiesKeepTheFirst) {
    sr::ScanWork w;
    w.points = {{5, 0, 0}, {4, 0, 0}, {4, 0, 0}, {6, 0, 0}};
    w.ranges = {5, 4, 4, 6};
    sr::LevelImage im;
    sr::buildAngularImage(w, 0.01, im);
    const int32_t cell = sr::directionCell({1, 0, 0}, 0.01, im.width, im.height);
    EXPECT_EQ(im.cells[size_t(cell)], 1);
}

TEST(RefineV3Images, NormalsWrapGrazeAndNeedSixPoints) {
    // A patch of a wall in the three columns W-2, W-1 and 0 of an angular image at a 1 degree
    // step: the point in column 0 only has its neighbours across the wrap.
    const double step = M_PI / 180.0;
    auto patch = [&](double wallAngleDeg, int rowsOfPoints) {
        sr::ScanWork w;
        const glm::dvec3 normal(std::cos(wallAngleDeg * step), std::sin(wallAngleDeg * step), 0.0);
        for (int col : {-2, -1, 0})
            for (int row = 0; row < rowsOfPoints; ++row) {
                const double az = -M_PI + (col + 0.5) * step + (col < 0 ? 2 * M_PI : 0.0);
                const double el = (row - 1 + 0.5) * step;
                const glm::dvec3 d(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
                const double t = 5.0 / std::fabs(glm::dot(d, normal));  // on the plane n . p = 5 (or -5)
                w.points.emplace_back(glm::vec3(d * t));
                w.ranges.push_back(float(t));
            }
        w.normals.assign(w.points.size(), glm::vec3(0.0f));
        w.weights.assign(w.points.size(), 0.0f);
        sr::LevelImage im;
        sr::buildAngularImage(w, step, im);
        w.step = step;
        sr::computeImageNormals(im, w, sr::Options(), 0, im.height);
        return w;
    };
    // Facing the scanner (wall across the -x axis): every point gets a clean normal toward it.
    sr::ScanWork w = patch(180.0, 2);
    const size_t last = w.points.size() - 1;  // column 0, second row
    EXPECT_GT(w.weights[last], 0.9f);
    EXPECT_GT(w.normals[last].x, 0.9f);  // turned to face the station at the origin
    // Five points with itself: no normal.
    w = patch(180.0, 1);
    w.points.resize(5);
    w.ranges.resize(5);
    w.normals.assign(5, glm::vec3(0.0f));
    w.weights.assign(5, 0.0f);
    sr::LevelImage im;
    sr::buildAngularImage(w, step, im);
    sr::computeImageNormals(im, w, sr::Options(), 0, im.height);
    for (const glm::vec3& n : w.normals) EXPECT_EQ(glm::length(n), 0.0f);
    // Seen at a grazing angle (incidence cosine about 0.19): a normal, but weight 0.
    w = patch(180.0 + 79.0, 3);
    const size_t middle = w.points.size() - 2;  // column 0, second row of three
    EXPECT_GT(glm::length(w.normals[middle]), 0.5f);
    EXPECT_EQ(w.weights[middle], 0.0f);
}

// ---- samples -----------------------------------------------------------------------------

namespace {

sr::ScanWork v3FloorAndWall(int floorPoints, int v3WallPoints) {
    sr::ScanWork w;
    sr::LevelImage im;
    im.width = floorPoints + v3WallPoints;
    im.height = 1;
    for (int i = 0; i < floorPoints + v3WallPoints; ++i) {
        w.points.emplace_back(float(i) * 0.01f, 0.0f, 0.0f);
        w.normals.push_back(i < floorPoints ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0));
        w.weights.push_back(1.0f);
        im.cells.push_back(i);
    }
    w.images.push_back(im);
    return w;
}

}  // namespace

TEST(RefineV3Samples, FewCandidatesAllInOrderManyStableAndSpread) {
    sr::Options o;
    o.samplesPerScan = 4000;
    sr::ScanWork small = v3FloorAndWall(100, 0);
    const auto all = sr::pickSamples(small, 0, 0, o);
    ASSERT_EQ(all.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(all[size_t(i)], i);
    sr::ScanWork big = v3FloorAndWall(10000, 50);
    const auto first = sr::pickSamples(big, 3, 0, o);
    EXPECT_EQ(first.size(), 4000u);
    EXPECT_EQ(sr::pickSamples(big, 3, 0, o), first);  // the same in every round
    EXPECT_NE(sr::pickSamples(big, 4, 0, o), first);  // another scan, another draw
    size_t wall = 0;
    for (int32_t s : first) wall += s >= 10000 ? 1 : 0;
    EXPECT_EQ(wall, 50u);  // spread: every wall point taken
    o.spreadSamples = 0;
    wall = 0;
    for (int32_t s : sr::pickSamples(big, 3, 0, o)) wall += s >= 10000 ? 1 : 0;
    EXPECT_LT(wall, 50u);
}

TEST(RefineV3Solve, SharedHelpers) {
    std::vector<double> b = {8.0};
    EXPECT_TRUE(choleskySolve({4.0}, 1, b));
    EXPECT_DOUBLE_EQ(b[0], 2.0);
    b = {1.0, 2.0};
    EXPECT_FALSE(choleskySolve({0.0, 0.0, 0.0, 1.0}, 2, b));
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0}));
    const glm::dvec3 turned = expSo3({0.0, 0.0, M_PI / 2}) * glm::dvec3(1, 0, 0);
    EXPECT_NEAR(turned.x, 0.0, 1e-12);
    EXPECT_NEAR(turned.y, 1.0, 1e-12);
    EXPECT_EQ(expSo3({1e-16, 0, 0}), glm::dmat3(1.0));
    // Pair counts and residual statistics.
    std::vector<sr::Correspondence> cs = {
        {0, 1, {0, 0, 0.01}, {0, 0, 0}, {0, 0, 1}, 1.0},
        {1, 0, {0, 0, 0.03}, {0, 0, 0}, {0, 0, 1}, 1.0},
        {1, -1, {0, 0, 0.02}, {0, 0, 0}, {0, 0, 1}, 4.0},
    };
    const auto counts = sr::countPairCorrespondences(cs);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].before, 2u);
    const sr::ResidualStats st = sr::residualStats(cs, 2);
    EXPECT_NEAR(st.rms, std::sqrt((0.0001 + 0.0009) / 2), 1e-12);
    EXPECT_NEAR(st.referenceRms, 0.02, 1e-12);
    EXPECT_EQ(st.scanCount[1], 2u);
    EXPECT_EQ(st.scanReferenceCount[1], 1u);
}

// A job already right: four stations in the true world frame, each scanner with its own range
// scale (a few hundred parts per million, as job.json gives it). A rigid refine alone shares
// the scanners' differences out as moves and turns of millimetres and hundredths of a degree;
// read with the poses, the scales agree with job.json (up to their common part, which nothing
// in the scans holds) and the stations stay near where they stand.
TEST(RefineV3, AJobAlreadyRightReadsItsScannersRangeScales) {
    const auto folder = v3JobFolder("right");
    ScanJobParams jp = v3HouseJob();
    jp.seed = 77;
    jp.furnitureMin = 8;
    jp.furnitureMax = 14;
    jp.pointsPerScan = 120000;
    jp.outputFrame = 2;
    std::string error;
    ASSERT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const auto stations = testscene::readJobJson((folder / "job.json").string());
    ASSERT_EQ(stations.size(), 4u);
    std::vector<sr::ScanIn> scans;
    for (size_t i = 0; i < stations.size(); ++i) {
        sr::ScanIn s;
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[i].file).string(), s.xyz));
        s.id = i + 1;
        s.fixed = i == 0;
        s.hasStation = true;
        s.station = glm::dvec3(stations[i].worldFromLocalTrue[3]);
        for (size_t j = 0; j < stations.size(); ++j)
            if (j != i) s.neighbours.push_back(int32_t(j));
        scans.push_back(std::move(s));
    }
    test_support::removeTestTree(folder);
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, sr::Options(), nullptr, &r, nullptr)) << r.error;
    // A read scale undoes its scanner's: their products are one number, the common part.
    double lo = 1e9, hi = -1e9, trueLo = 1e9, trueHi = -1e9;
    for (size_t i = 0; i < stations.size(); ++i) {
        const double k = r.scans[i].rangeScale * stations[i].rangeScale;
        lo = std::min(lo, k), hi = std::max(hi, k);
        trueLo = std::min(trueLo, stations[i].rangeScale), trueHi = std::max(trueHi, stations[i].rangeScale);
    }
    EXPECT_GT(trueHi - trueLo, 2e-4);  // scanners that differ, as the fault had them
    EXPECT_LT(hi - lo, 1e-4) << "the scales read leave " << (hi - lo) * 1e6 << " ppm between the scanners";
    for (size_t i = 1; i < stations.size(); ++i) {
        const glm::dvec3 st = glm::dvec3(stations[i].worldFromLocalTrue[3]);
        EXPECT_LT(glm::length(glm::dvec3(r.scans[i].correction * glm::dvec4(st, 1.0)) - st), 0.003)
            << stations[i].name << " moved off its station";
    }
}

// Two rooms that see each other only through their doorway: the pair holds the second room's
// tilt about the line to the door least, and a solve of pairs leaves the error there. The
// final refine, started from such a solve (the second room tilted 0.05 deg about that line,
// 1.4 mm off), takes most of it out (0.012 deg left); pulled back to its start as hard as the
// user's Refine V3 is, it left 0.053 deg.
TEST(RefineV3, TheFinalRefineTakesOutATiltItsStartHeldAboutADoorway) {
    const auto folder = v3JobFolder("door");
    ScanJobParams jp = v3HouseJob();
    jp.stationsDoors = false;
    jp.furnitureMin = jp.furnitureMax = 0;
    jp.pointsPerScan = 60000;
    jp.rangeScaleErr = 0.0;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, &files, 2)) << error;
    const auto stations = testscene::readJobJson((folder / "job.json").string());
    ASSERT_EQ(stations.size(), 2u);
    const glm::dvec3 sa = glm::dvec3(stations[0].worldFromLocalTrue[3]), sb = glm::dvec3(stations[1].worldFromLocalTrue[3]);
    // The tilt about the line from the first scanner to the second, pivoted between them.
    const glm::dvec3 axis = glm::normalize(glm::dvec3(sb.x - sa.x, sb.y - sa.y, 0.0));
    const glm::dvec3 mid = 0.5 * (sa + sb);
    const glm::dmat4 off = glm::translate(glm::dmat4(1.0), mid + glm::dvec3(0.001, 0.001, 0.0)) *
                           glm::rotate(glm::dmat4(1.0), glm::radians(0.05), axis) *
                           glm::translate(glm::dmat4(1.0), -mid);
    std::vector<sr::ScanIn> scans;
    for (size_t i = 0; i < 2; ++i) {
        std::vector<float> xyz;
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[i].file).string(), xyz));
        const glm::dmat4 place = (i == 1 ? off : glm::dmat4(1.0)) * stations[i].correction();
        sr::ScanIn s;
        s.id = i + 1;
        s.fixed = i == 0;
        s.hasStation = true;
        s.station = glm::dvec3(place * glm::dvec4(glm::dvec3(stations[i].worldFromLocalPerturbed[3]), 1.0));
        s.xyz = testscene::transformed(xyz, place);
        s.neighbours.push_back(int32_t(1 - i));
        scans.push_back(std::move(s));
    }
    test_support::removeTestTree(folder);
    sr::Options base;
    base.samplesPerScan = 20000;
    sr::Result r;
    ASSERT_TRUE(sr::refineScans(scans, finalRefineV3Options(base), nullptr, &r, nullptr)) << r.error;
    const glm::dmat3 left = glm::dmat3(r.scans[1].correction * off);
    const double tiltLeftDeg = upAngleDeg(left * glm::dvec3(0.0, 0.0, 1.0), glm::dvec3(0.0, 0.0, 1.0));
    EXPECT_LT(tiltLeftDeg, 0.025) << r.scans[1].status;
}
