// Wall maps and the start poses their correlation gives, on small hand-made maps and on a
// scanned room.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include "registration/engines/block_search.h"
#include "registration/engines/wall_maps.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// A map of N x N cells of 1 m centred on the grid, with a one-peak direction histogram.
WallMap wmtMap(int32_t n, uint32_t seed) {
    WallMap m;
    m.size = n;
    m.cell = 1.0;
    m.centreX = m.centreY = n / 2.0;
    m.walls.assign(size_t(n * n), 0.f);
    m.heights.assign(size_t(n * n), 0.f);
    m.heightValid.assign(size_t(n * n), 0);
    std::mt19937 rng(seed);
    for (int32_t k = 0; k < n * n / 6; ++k) m.walls[rng() % size_t(n * n)] = 1.f;
    m.directions[0] = 0.5f;
    m.directions[1] = 0.25f;
    m.directions[179] = 0.25f;
    m.hasWalls = true;
    return m;
}

std::vector<Complexf> wmtSpectrum(const WallMap& m, const FftPlan& plan, double& energy) {
    std::vector<Complexf> s;
    wallSpectrum(m.walls, m.size, plan, s);
    energy = whitenSpectrum(s, 1.0, plan.size);
    return s;
}

// Points of a vertical plane: x = x0 for a normal along x, else y = y0; 0.2 m spacing.
std::vector<float> wmtWall(bool alongX, double at, double from, double to) {
    std::vector<float> pts;
    for (double u = from + 0.05; u < to; u += 0.2)
        for (double z = 0.1; z < 2.0; z += 0.2) {
            if (alongX) pts.insert(pts.end(), {float(at), float(u), float(z)});
            else pts.insert(pts.end(), {float(u), float(at), float(z)});
        }
    return pts;
}

// The start without a turn; a few degrees either way score about as high on such small maps.
const WallStart* wmtUnturned(const std::vector<WallStart>& starts) {
    for (const WallStart& w : starts)
        if (w.yawDeg == 0.0) return &w;
    return nullptr;
}

// The transform of an M x M grid by the sums that define it, in double.
std::vector<std::complex<double>> wmtDft2d(const std::vector<Complexf>& g, size_t m, bool inverse) {
    std::vector<std::complex<double>> out(m * m);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t u = 0; u < m; ++u)
        for (size_t v = 0; v < m; ++v) {
            std::complex<double> sum = 0.0;
            for (size_t r = 0; r < m; ++r)
                for (size_t c = 0; c < m; ++c) {
                    const double a = sign * 2.0 * M_PI * double(u * r + v * c) / double(m);
                    sum += std::complex<double>(g[r * m + c]) * std::complex<double>(std::cos(a), std::sin(a));
                }
            out[u * m + v] = sum;
        }
    return out;
}

}  // namespace

TEST(WallMaps, GridTransformsAgainstTheirSums) {
    // Rows and columns transformed side by side give the defining sums; a grid whose rows past
    // some are zeros transforms the same told so, to the last bit; and every column is what the
    // one-row transform gives it alone. Sizes with a partial group of rows among them.
    struct Case {
        int32_t m;
        int32_t rows;  // rows that may hold values, the rest zeros
        bool inverse;
    };
    for (const Case c : {Case{8, 8, false}, Case{8, 3, false}, Case{16, 9, true}, Case{32, 16, false},
                         Case{32, 1, true}}) {
        const size_t m = size_t(c.m);
        const FftPlan plan(c.m);
        std::mt19937 rng(uint32_t(c.m * 31 + c.rows));
        std::uniform_real_distribution<float> u(-2.f, 2.f);
        std::vector<Complexf> grid(m * m, Complexf(0.f, 0.f));
        for (size_t k = 0; k < size_t(c.rows) * m; ++k) grid[k] = Complexf(u(rng), u(rng));
        std::vector<Complexf> told = grid, full = grid;
        fft2d(plan, told, c.inverse, c.rows);
        fft2d(plan, full, c.inverse);
        EXPECT_EQ(0, std::memcmp(told.data(), full.data(), m * m * sizeof(Complexf))) << c.m << " " << c.rows;
        const std::vector<std::complex<double>> sums = wmtDft2d(grid, m, c.inverse);
        double worst = 0.0;
        for (size_t k = 0; k < m * m; ++k) worst = std::max(worst, std::abs(std::complex<double>(full[k]) - sums[k]));
        EXPECT_LT(worst, 1e-4 * double(m * m)) << c.m << " " << c.rows;
        // The columns after the rows' pass, each alone.
        std::vector<Complexf> rowsDone = grid;
        for (size_t r = 0; r < m; ++r) fft1d(plan, &rowsDone[r * m], c.inverse);
        for (size_t col = 0; col < m; ++col) {
            std::vector<Complexf> alone(m);
            for (size_t r = 0; r < m; ++r) alone[r] = rowsDone[r * m + col];
            fft1d(plan, alone.data(), c.inverse);
            for (size_t r = 0; r < m; ++r)
                EXPECT_EQ(0, std::memcmp(&alone[r], &full[r * m + col], sizeof(Complexf)))
                    << c.m << " " << r << " " << col;
        }
    }
}

TEST(WallMaps, SpectrumMagnitudeIsTheLibrarys) {
    // The whitening's magnitudes are the library's to the last bit: hand-picked extremes (tiny,
    // huge, one part zero, subnormal) and random values over many scales.
    std::vector<Complexf> cases{{0.f, 0.f},        {-0.f, 3.f},      {3.f, 4.f},          {1e-30f, 1e-30f},
                                {1e-44f, 2e-45f},  {3e38f, 3e38f},   {-1.5e19f, 2e-19f},  {65535.f, -1.f},
                                {1.f, 1e-8f},      {-7.25f, -7.25f}, {2.f, 4e-40f}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int k = 0; k < 200000; ++k) {
        const float scale = std::ldexp(1.f, int(rng() % 200) - 100);
        cases.emplace_back(u(rng) * scale, u(rng) * scale * (k % 3 == 0 ? 1e-6f : 1.f));
    }
    size_t differ = 0;
    for (const Complexf& v : cases) {
        const float mine = spectrumMagnitude(v), theirs = std::abs(v);
        if (std::memcmp(&mine, &theirs, sizeof mine) != 0 && differ++ < 5) ADD_FAILURE() << v << " " << mine << " " << theirs;
    }
    EXPECT_EQ(differ, 0u);
}

TEST(WallMaps, StartMakingCases) {
    // A forward and an inverse transform give the input back times M².
    const FftPlan plan8(8);
    std::vector<Complexf> grid(64), orig;
    for (size_t k = 0; k < grid.size(); ++k) grid[k] = Complexf(float(k % 7) - 3.f, float(k % 5));
    orig = grid;
    fft2d(plan8, grid, false);
    fft2d(plan8, grid, true);
    for (size_t k = 0; k < grid.size(); ++k) EXPECT_NEAR(std::abs(grid[k] - orig[k] * 64.f), 0.f, 1e-3f) << k;

    SearchParams p;
    // 64 cells a side: a turn of 2.5 degrees moves most cells of the outer rings.
    const WallMap a = wmtMap(64, 3);
    const FftPlan plan(128);
    double ea = 0.0;
    const std::vector<Complexf> sa = wmtSpectrum(a, plan, ea);

    // Identical maps: a start with yaw 0, no shift and no height shift, whose pose is the identity.
    std::vector<WallStart> starts;
    wallMapStarts(a, sa, ea, a, p, plan, starts);
    const WallStart* same = wmtUnturned(starts);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cellX, 0);
    EXPECT_EQ(same->cellY, 0);
    EXPECT_EQ(same->heightShift, 0.0);
    EXPECT_EQ(same->pose, glm::dmat4(1.0));

    // A one-peak histogram yields six angles: the peak and half a turn, each 2.5 degrees either way.
    const std::vector<double> angles = wallStartAngles(a, a, p.rotations);
    EXPECT_EQ(angles, (std::vector<double>{-2.5, 0.0, 2.5, 177.5, 180.0, 182.5}));

    // b is a moved three cells towards +x: a's cell c - 3 is b's cell c, a peak in column M - 3.
    WallMap b = a;
    std::fill(b.walls.begin(), b.walls.end(), 0.f);
    for (int32_t r = 0; r < 64; ++r)
        for (int32_t c = 3; c < 64; ++c) b.walls[size_t(r * 64 + c)] = a.walls[size_t(r * 64 + c - 3)];
    wallMapStarts(a, sa, ea, b, p, plan, starts);
    const WallStart* moved = wmtUnturned(starts);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->cellX, -3);
    EXPECT_EQ(moved->cellY, 0);
    EXPECT_NEAR(moved->pose[3][0], -3.0, 1e-9);

    // Heights: four shared valid cells are too few for a height shift, five are enough.
    struct HeightCase {
        int cells;
        double shift;
    };
    for (const HeightCase hc : {HeightCase{4, 0.0}, HeightCase{5, 1.0}}) {
        WallMap ha = a, hb = a;
        for (int k = 0; k < hc.cells; ++k) {
            const size_t at = size_t(5 * 64 + 4 + k);
            ha.heightValid[at] = hb.heightValid[at] = 1;
            ha.heights[at] = 3.0f;
            hb.heights[at] = 2.0f;
        }
        wallMapStarts(ha, sa, ea, hb, p, plan, starts);
        const WallStart* w = wmtUnturned(starts);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->heightShift, hc.shift) << hc.cells;
        EXPECT_EQ(w->pose[3][2], hc.shift) << hc.cells;
    }

    // A grid turned by 90 degrees: the cell 4.5 m east of the centre goes 4.5 m north.
    std::vector<float> g(256, 0.f), turned;
    std::vector<uint8_t> bytes(256, 0), turnedBytes;
    g[size_t(8 * 16 + 12)] = 7.f;
    bytes[size_t(8 * 16 + 12)] = 1;
    rotateMapGrid(wmtMap(16, 4), g, &bytes, 90.0, turned, &turnedBytes);
    EXPECT_EQ(turned[size_t(12 * 16 + 7)], 7.f);
    EXPECT_EQ(turnedBytes[size_t(12 * 16 + 7)], 1);
    EXPECT_EQ(turned[size_t(8 * 16 + 12)], 0.f);
}

TEST(WallMaps, BuildingAMap) {
    SearchParams p;
    const std::array<double, 3> station{0.3, 0.0, 1.5};
    // 99 points a metre apart thin to 99: no map; 100 give one.
    for (int n : {99, 100}) {
        std::vector<float> pts;
        for (int k = 0; k < n; ++k) pts.insert(pts.end(), {float(k % 10), float(k / 10), 0.f});
        WallMap m;
        buildWallMap(pts, station, p, m);
        EXPECT_EQ(m.size, n == 99 ? 0 : 128) << n;
    }
    // A wall filling 19 cells has no walls even with a histogram; 20 cells have.
    for (double length : {9.5, 10.0}) {
        WallMap m;
        buildWallMap(wmtWall(true, 1.0, 0.0, length), station, p, m);
        EXPECT_EQ(m.wallCells, int32_t(length * 2)) << length;
        EXPECT_EQ(m.hasWalls, length == 10.0) << length;
        EXPECT_GT(m.directions[0], 0.f);
        EXPECT_EQ(m.centreX, 0.3);
    }
    // Normals along x land in bin 0 (180 folds to 0), normals along y in bin 90.
    for (bool alongX : {true, false}) {
        WallMap m;
        buildWallMap(wmtWall(alongX, 1.0, 0.0, 12.0), station, p, m);
        const auto top = std::max_element(m.directions.begin(), m.directions.end()) - m.directions.begin();
        EXPECT_EQ(top, alongX ? 0 : 90);
    }
    // N follows the radius and the cell.
    struct SizeCase {
        double radius, cell;
        int32_t n;
    };
    for (const SizeCase sc : {SizeCase{32, 0.5, 128}, SizeCase{20, 5, 16}, SizeCase{48, 1.0, 96}}) {
        SearchParams q;
        q.mapRadius = sc.radius;
        q.mapCell = sc.cell;
        WallMap m;
        buildWallMap(wmtWall(true, 1.0, 0.0, 12.0), station, q, m);
        EXPECT_EQ(m.size, sc.n) << sc.radius << " " << sc.cell;
    }
}

TEST(WallMaps, ScannedRoomTurnedAndMovedGivesTheTrueStart) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 sa(2.5, 2.0, 1.5), sb(5.5, 3.5, 1.5);
    const glm::dmat4 M = testscene::rigid(70.0, {40.0, -25.0, 0.3});
    const std::vector<float> a = testscene::scan(room, sa, 720, 300, 0.002, 1);
    const std::vector<float> b = testscene::transformed(testscene::scan(room, sb, 720, 300, 0.002, 2), M);
    const glm::dvec3 sbLocal(M * glm::dvec4(sb, 1.0));
    SearchParams p;
    WallMap ma, mb;
    buildWallMap(a, {sa.x, sa.y, sa.z}, p, ma);
    buildWallMap(b, {sbLocal.x, sbLocal.y, sbLocal.z}, p, mb);
    ASSERT_TRUE(ma.hasWalls);
    ASSERT_TRUE(mb.hasWalls);
    const FftPlan plan(256);
    double ea = 0.0;
    const std::vector<Complexf> spa = wmtSpectrum(ma, plan, ea);
    std::vector<WallStart> starts;
    wallMapStarts(ma, spa, ea, mb, p, plan, starts);
    ASSERT_FALSE(starts.empty());
    // Within a cell and a few degrees of the truth among the first starts.
    const glm::dmat4 truth = glm::inverse(M);
    bool found = false;
    for (size_t k = 0; k < starts.size() && k < 6; ++k)
        found = found || (testscene::angleBetweenDeg(starts[k].pose, truth) < 3.0 &&
                          glm::length(glm::dvec3(starts[k].pose * glm::dvec4(sbLocal, 1.0)) - sb) < 0.8);
    EXPECT_TRUE(found);
}

// The score by which a run ranks which scans of two bundles to pair: two scans of one room
// share more walls than a scan of it and one of a corridor; a cloud without walls, or a pair
// of a cloud with itself, is not ranked.
TEST(WallMaps, PairScoresRankScansOfOneRoomFirst) {
    const testscene::Room room = testscene::furnishedRoom();
    testscene::Room corridor;
    corridor.shell = {{0.0, 0.0, 0.0}, {2.2, 14.0, 2.6}};
    const glm::dvec3 sa(2.5, 2.0, 1.5), sb(5.5, 3.5, 1.5), sc(1.1, 5.0, 1.5);
    const glm::dmat4 M = testscene::rigid(70.0, {40.0, -25.0, 0.3});
    const std::vector<float> a = testscene::scan(room, sa, 720, 300, 0.002, 1);
    const std::vector<float> b = testscene::transformed(testscene::scan(room, sb, 720, 300, 0.002, 2), M);
    const std::vector<float> c = testscene::scan(corridor, sc, 720, 300, 0.002, 3);
    std::vector<float> floor;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) floor.insert(floor.end(), {0.1f * float(i), 0.1f * float(j), 0.0f});
    const glm::dvec3 sbLocal(M * glm::dvec4(sb, 1.0));
    std::vector<BlockCloud> clouds(4);
    clouds[0].points = &a;
    clouds[0].station = {sa.x, sa.y, sa.z};
    clouds[1].points = &b;
    clouds[1].station = {sbLocal.x, sbLocal.y, sbLocal.z};
    clouds[2].points = &c;
    clouds[2].station = {sc.x, sc.y, sc.z};
    clouds[3].points = &floor;
    const std::vector<double> s = wallPairScores(clouds, {{0, 1}, {0, 2}, {0, 3}, {1, 1}}, SearchParams(), nullptr);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_GT(s[0], 0.0);
    EXPECT_GT(s[0], s[1]);
    EXPECT_EQ(s[2], -1.0);
    EXPECT_EQ(s[3], -1.0);
}
