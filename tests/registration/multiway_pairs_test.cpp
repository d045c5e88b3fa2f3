// Multiway refinement on scanned rooms and pair candidates on hand-made occupancy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "registration/engines/multiway.h"
#include "registration/engines/pair_candidates.h"
#include "registration/engines/point_support.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// A cloud prepared the way the registration workflow prepares one.
MultiwayCloud mwtCloud(const std::vector<float>& pts, const glm::dvec3& station, bool orient) {
    MultiwayCloud c;
    voxelDownsample(pts, 0.1, 40000, c.xyz);
    c.hash.build(c.xyz, 0.1);
    estimateNormals(c.xyz, c.hash, 0.25, c.normals);
    if (orient) orientNormals(c, station);
    return c;
}

// Two scans of the furnished room: the first fixed, the second free and moved by `moved`.
std::vector<MultiwayCloud> mwtPair(const glm::dmat4& moved) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 sa(2.5, 2.0, 1.5), sb(5.5, 3.5, 1.5);
    std::vector<MultiwayCloud> clouds;
    clouds.push_back(mwtCloud(testscene::scan(room, sa, 360, 150, 0.002, 1), sa, true));
    clouds.push_back(mwtCloud(testscene::transformed(testscene::scan(room, sb, 360, 150, 0.002, 2), moved),
                              glm::dvec3(moved * glm::dvec4(sb, 1.0)), true));
    clouds[0].fixed = true;
    clouds[1].neighbours = {0};
    return clouds;
}

// Points of a cell of 1 m: one point per voxel at the voxel centres given.
void pctAdd(PairCloud& c, double x, double y, double z, int count = 1) {
    for (int k = 0; k < count; ++k)
        c.xyz.insert(c.xyz.end(), {float(x + 0.5 + 0.001 * k), float(y + 0.5), float(z + 0.2 + 0.001 * k)});
}

}  // namespace

TEST(Multiway, PullsAShiftedCopyBackAndStaysLevel) {
    {
        std::vector<MultiwayCloud> clouds = mwtPair(testscene::rigid(0.0, {0.05, 0.0, 0.0}));
        MultiwayOptions o;
        MultiwayReport rep;
        std::atomic<float> progress{0.f};
        ASSERT_TRUE(refineMultiway(clouds, o, nullptr, &progress, &rep)) << rep.error;
        EXPECT_NEAR(clouds[1].pose[3][0], -0.05, 0.003);
        EXPECT_NEAR(clouds[1].pose[3][1], 0.0, 0.003);
        EXPECT_LT(rep.rmsAfter, rep.rmsBefore * 0.5);
        EXPECT_GT(rep.countAfter, 1000u);
        EXPECT_GE(rep.rounds, 1);
        EXPECT_GT(progress.load(), 0.f);
        EXPECT_EQ(clouds[0].pose, glm::dmat4(1.0));
        ASSERT_EQ(rep.cloudRms.size(), 2u);
        EXPECT_GT(rep.cloudCount[1], 0u);
    }
    {
        // Levelled: a tilted copy gets yaw and position only, never a tilt of its own.
        std::vector<MultiwayCloud> clouds = mwtPair(testscene::rigid(1.0, {0.03, 0.02, 0.0}, 1.0, 0.0));
        MultiwayOptions o;
        o.levelled = true;
        MultiwayReport rep;
        ASSERT_TRUE(refineMultiway(clouds, o, nullptr, nullptr, &rep)) << rep.error;
        const glm::dmat4& m = clouds[1].pose;
        EXPECT_NEAR(m[2][2], 1.0, 1e-12);
        EXPECT_NEAR(m[0][2], 0.0, 1e-12);
        EXPECT_NEAR(m[1][2], 0.0, 1e-12);
        EXPECT_NEAR(m[2][0], 0.0, 1e-12);
        EXPECT_NEAR(m[2][1], 0.0, 1e-12);
    }
}

TEST(Multiway, RefusesWhatItCannotRefine) {
    struct Case {
        const char* name;
        void (*change)(std::vector<MultiwayCloud>&);
        bool cancel;
        const char* error;
    };
    const Case cases[] = {
        {"both fixed", [](std::vector<MultiwayCloud>& c) { c[1].fixed = true; }, false, "no free cloud with a neighbour"},
        {"one cloud", [](std::vector<MultiwayCloud>& c) { c.resize(1); }, false, "fewer than two clouds"},
        {"cancelled", [](std::vector<MultiwayCloud>&) {}, true, "cancelled"},
    };
    for (const Case& c : cases) {
        std::vector<MultiwayCloud> clouds = mwtPair(testscene::rigid(0.0, {0.05, 0.0, 0.0}));
        c.change(clouds);
        std::atomic<bool> cancel{c.cancel};
        MultiwayReport rep;
        EXPECT_FALSE(refineMultiway(clouds, MultiwayOptions(), &cancel, nullptr, &rep)) << c.name;
        EXPECT_EQ(rep.error, c.error) << c.name;
        EXPECT_EQ(rep.rounds, 0) << c.name;
        if (c.cancel) {
            EXPECT_GT(rep.rmsBefore, 0.0);
        }
        for (const MultiwayCloud& m : clouds) EXPECT_EQ(m.pose, glm::dmat4(1.0)) << c.name;
    }
    // A neighbour with fewer normals than points: its points without one are never matched.
    std::vector<MultiwayCloud> clouds = mwtPair(testscene::rigid(0.0, {0.05, 0.0, 0.0}));
    clouds[0].normals.resize(clouds[0].normals.size() / 2);
    MultiwayReport rep;
    EXPECT_TRUE(refineMultiway(clouds, MultiwayOptions(), nullptr, nullptr, &rep)) << rep.error;
    EXPECT_GT(rep.countAfter, 0u);
}

TEST(Multiway, NormalsFacingApartMatchOnlyWhenEitherSideIsUnoriented) {
    // Two copies of a wall, each oriented towards a scanner on its own side.
    auto wall = [](double scannerY, bool orient) {
        MultiwayCloud c;
        for (int i = 0; i < 40; ++i)
            for (int k = 0; k < 20; ++k) c.xyz.insert(c.xyz.end(), {float(i * 0.1), 0.f, float(k * 0.1)});
        c.hash.build(c.xyz, 0.1);
        estimateNormals(c.xyz, c.hash, 0.25, c.normals);
        if (orient) orientNormals(c, glm::dvec3(2.0, scannerY, 1.0));
        return c;
    };
    for (bool orientBoth : {true, false}) {
        std::vector<MultiwayCloud> clouds;
        clouds.push_back(wall(-5.0, true));
        clouds.push_back(wall(5.0, orientBoth));
        if (!orientBoth) {
            EXPECT_FALSE(clouds[1].normalsOriented);
        }
        clouds[1].neighbours = {0};
        MultiwayReport rep;
        ASSERT_TRUE(refineMultiway(clouds, MultiwayOptions(), nullptr, nullptr, &rep)) << rep.error;
        EXPECT_EQ(rep.countBefore == 0, orientBoth) << orientBoth;
    }
    // A NaN scanner position leaves the normals and the flag alone.
    MultiwayCloud c = wall(5.0, false);
    const std::vector<float> before = c.normals;
    orientNormals(c, glm::dvec3(std::numeric_limits<double>::quiet_NaN(), 0, 0));
    EXPECT_FALSE(c.normalsOriented);
    EXPECT_EQ(c.normals, before);
}

TEST(PairCandidates, StationsOverlapsLimitsAndClasses) {
    // A scan's estimated station: the densest spot is the floor under the scanner.
    {
        const glm::dvec3 st(3.0, 2.2, 1.5);
        std::vector<PairCloud> clouds(2);
        clouds[0].xyz = testscene::scan(testscene::furnishedRoom(), st, 360, 150, 0.002, 1);
        clouds[1].xyz.assign(30, std::numeric_limits<float>::quiet_NaN());  // all NaN: never paired
        std::vector<glm::dvec3> stations;
        std::vector<PairCandidate> out;
        findPairCandidates(clouds, PairSearchParams(), out, &stations, nullptr);
        ASSERT_EQ(stations.size(), 2u);
        EXPECT_LT(std::hypot(stations[0].x - st.x, stations[0].y - st.y), 0.5);
        EXPECT_NEAR(stations[0].z, 0.0, 0.1);
        EXPECT_TRUE(std::isnan(stations[1].x));
        EXPECT_TRUE(out.empty());
    }
    // Overlaps: identical voxel sets share all, half of the smaller one's inside the other half.
    {
        std::vector<PairCloud> clouds(3);
        for (int k = 0; k < 10; ++k) pctAdd(clouds[0], k, 0, 0), pctAdd(clouds[1], k, 0, 0);
        for (int k = 5; k < 15; ++k) pctAdd(clouds[2], k, 0, 0);
        for (int k = 0; k < 2; ++k) pctAdd(clouds[2], 20 + k, 0, 0);  // 12 voxels: 0 and 1 are the smaller
        PairSearchParams p;
        p.maxStationDist = 0.0;
        p.minOverlap = 0.5;
        std::vector<PairCandidate> out;
        findPairCandidates(clouds, p, out, nullptr, nullptr);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].a, 0);
        EXPECT_EQ(out[0].b, 1);
        EXPECT_EQ(out[0].overlap, 1.0);
        EXPECT_EQ(out[1].overlap, 0.5);  // an overlap of exactly the minimum is proposed
        EXPECT_EQ(out[2].overlap, 0.5);
        EXPECT_EQ(out[0].stationDist, 0.0);
    }
    // Station limits: each cloud a dense spot on its own floor plus shared voxels far above.
    auto spots = [](const std::vector<double>& xs) {
        std::vector<PairCloud> clouds(xs.size());
        for (size_t i = 0; i < xs.size(); ++i) {
            pctAdd(clouds[i], xs[i], 0, 0, 60);
            for (int k = 0; k < 10; ++k) pctAdd(clouds[i], k, 200, 40);
        }
        return clouds;
    };
    struct LimitCase {
        const char* name;
        std::vector<double> xs;
        double maxDist, factor;
        int32_t minPartners;
        size_t pairs;
        double limit;
    };
    const LimitCase limits[] = {
        {"near", {0, 10}, 15, 0, 2, 1, 15},
        {"far, taken by a cloud short of partners", {0, 20}, 15, 0, 2, 1, 15},
        {"far, no partners wanted", {0, 20}, 15, 0, 0, 0, 15},
        {"beyond twice the limit", {0, 31}, 15, 0, 2, 0, 15},
        {"raised by the spacing", {0, 10, 20}, 5, 2.5, 0, 3, 25},
    };
    for (const LimitCase& c : limits) {
        PairSearchParams p;
        p.maxStationDist = c.maxDist;
        p.spacingFactor = c.factor;
        p.minPartners = c.minPartners;
        std::vector<PairCandidate> out;
        double limit = 0.0;
        std::vector<glm::dvec3> stations;
        findPairCandidates(spots(c.xs), p, out, &stations, &limit);
        EXPECT_EQ(out.size(), c.pairs) << c.name;
        EXPECT_NEAR(limit, c.limit, 1e-3) << c.name;
        EXPECT_NEAR(stations[1].x, c.xs[1] + 0.5, 0.1) << c.name;
    }
    // The partner cap: a pair survives when either of its clouds keeps it among its best.
    {
        std::vector<PairCloud> clouds(3);
        for (int k = 0; k < 10; ++k) pctAdd(clouds[0], k, 0, 0), pctAdd(clouds[1], k, 0, 0);
        for (int k = 0; k < 4; ++k) pctAdd(clouds[1], 30 + k, 0, 0);
        for (int k = 0; k < 5; ++k) pctAdd(clouds[2], k, 0, 0);
        for (int k = 0; k < 2; ++k) pctAdd(clouds[2], 30 + k, 0, 0);
        for (int k = 0; k < 3; ++k) pctAdd(clouds[2], 50 + k, 0, 0);
        PairSearchParams p;
        p.maxStationDist = 0.0;
        p.partners = 1;
        std::vector<PairCandidate> out;
        findPairCandidates(clouds, p, out, nullptr, nullptr);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(std::make_pair(out[0].a, out[0].b), std::make_pair(0, 1));
        EXPECT_EQ(std::make_pair(out[1].a, out[1].b), std::make_pair(1, 2));
        EXPECT_DOUBLE_EQ(out[1].overlap, 0.7);
    }
    // Scene classes: indoor and outdoor are never paired; a cloud without a verdict may be.
    for (const auto& [classes, pairs] : {std::make_pair(std::vector<int32_t>{1, 2}, size_t(0)),
                                         std::make_pair(std::vector<int32_t>{-1, 2}, size_t(1)),
                                         std::make_pair(std::vector<int32_t>{1}, size_t(1))}) {
        PairSearchParams p;
        p.classes = &classes;
        std::vector<PairCandidate> out;
        findPairCandidates(spots({0, 5}), p, out, nullptr, nullptr);
        EXPECT_EQ(out.size(), pairs) << classes.size() << " " << classes[0];
    }
}
