// The subsample job: the spacing it promises (no two kept points closer than the distance,
// every removed point within it of a kept one), Keep edges on a fold, the edge thresholds, the
// extent and distance errors, and a cancel that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "edit/subsample_job.h"
#include "edit_test_clouds.h"
#include "registration/engines/voxel_hash.h"

namespace {

tolm::SubsampleResult thin(const tolm::LoadedOctree& c, const tolm::SubsampleParams& p, bool cancelled = false) {
    std::atomic<bool> cancel{cancelled};
    std::atomic<float> progress{0.0f};
    tolm::SubsampleResult r;
    tolm::SubsampleJob::run(c, p, cancel, progress, r);
    return r;
}

// A noisy 20 m x 20 m sheet folded up along x = 10 (a wall meeting a floor).
std::vector<tolm::Pt> foldScene(double spacing, uint32_t seed) {
    std::mt19937 e(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<tolm::Pt> pts;
    for (double y = 0; y < 20; y += spacing)
        for (double x = 0; x < 10; x += spacing) pts.push_back(tolm::makePt(x + u(e) * spacing, y + u(e) * spacing, 0, {}, 2));
    for (double y = 0; y < 20; y += spacing)
        for (double z = spacing; z < 10; z += spacing)
            pts.push_back(tolm::makePt(10, y + u(e) * spacing, z + u(e) * spacing, {}, 6));
    std::shuffle(pts.begin(), pts.end(), e);
    return pts;
}

// Checks the spacing promise with a hash over the kept points.
void expectSpacing(const tolm::LoadedOctree& c, const tolm::SubsampleResult& r, float d) {
    std::set<uint32_t> removed(r.removed.begin(), r.removed.end());
    std::vector<float> kept, gone;
    for (uint32_t i = 0; i < c.points.size(); ++i) {
        const auto& p = c.points[i];
        auto& to = removed.count(i) ? gone : kept;
        to.insert(to.end(), {p.x, p.y, p.z});
    }
    ASSERT_EQ(kept.size() / 3, r.kept);
    tolm::VoxelHash h;
    h.build(kept, d);
    float sq = 0;
    for (size_t k = 0; k < kept.size() / 3; ++k) {
        std::vector<uint32_t> near;
        h.radiusSearch(kept[3 * k], kept[3 * k + 1], kept[3 * k + 2], d * 0.999, near);
        ASSERT_EQ(near.size(), 1u) << "kept point " << k << " has a kept neighbour closer than " << d;
    }
    for (size_t k = 0; k < gone.size() / 3; ++k)
        ASSERT_GE(h.nearest(gone[3 * k], gone[3 * k + 1], gone[3 * k + 2], d * 1.0001, &sq), 0)
            << "removed point " << k << " has no kept point within " << d;
}

}  // namespace

TEST(SubsampleJob, SpatialKeepsTheSpacingAndCoversTheRemovedPoints) {
    auto c = edit_test::cloudFromPts(foldScene(0.04, 3));
    tolm::SubsampleParams p;
    p.minDistance = 0.1f;
    tolm::SubsampleResult r = thin(*c, p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.visible, c->points.size());
    EXPECT_EQ(r.kept + r.removed.size(), r.visible);
    EXPECT_TRUE(std::is_sorted(r.removed.begin(), r.removed.end()));
    EXPECT_LT(r.kept, r.visible / 10);
    expectSpacing(*c, r, p.minDistance);
}

TEST(SubsampleJob, EarlierPointWinsAndTheTestIsStrict) {
    std::vector<tolm::Pt> pts = {tolm::makePt(0, 0, 0, {}, 1), tolm::makePt(0.03, 0, 0, {}, 1),
                                 tolm::makePt(0.5, 0, 0, {}, 1), tolm::makePt(0.75, 0, 0, {}, 1)};
    auto c = edit_test::cloudFromPts(pts);
    tolm::SubsampleParams p;
    p.minDistance = 0.25f;  // 0.5 and 0.75 are exactly apart in float
    tolm::SubsampleResult r = thin(*c, p);
    EXPECT_EQ(r.removed, (std::vector<uint32_t>{1}));
    EXPECT_EQ(r.kept, 3u);
    c->points[0].x = std::numeric_limits<float>::quiet_NaN();  // a hidden point takes no part
    r = thin(*c, p);
    EXPECT_EQ(r.visible, 3u);
    EXPECT_TRUE(r.removed.empty());
}

// The fold's crease cells are edges and keep the finer spacing; the flat parts keep the coarse.
TEST(SubsampleJob, KeepEdgesMarksTheFold) {
    auto c = edit_test::cloudFromPts(foldScene(0.04, 5));
    tolm::SubsampleParams p;
    p.mode = 1;
    p.minDistance = 0.2f;
    p.edgeDistance = 0.05f;
    tolm::SubsampleResult r = thin(*c, p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GT(r.cells, 0u);
    EXPECT_GT(r.edgeCells, 0u);
    EXPECT_LT(r.edgeCells, r.cells / 2);
    EXPECT_GT(r.edgePoints, 0u);
    // Kept points near the crease are denser than on the flat floor far from it.
    std::set<uint32_t> removed(r.removed.begin(), r.removed.end());
    size_t nearCrease = 0, farFloor = 0;
    for (uint32_t i = 0; i < c->points.size(); ++i) {
        if (removed.count(i)) continue;
        const auto& q = c->points[i];
        if (q.y < 2 || q.y > 18) continue;
        if (q.x > 9.5f && q.z < 0.5f) ++nearCrease;
        if (q.x > 3.0f && q.x < 3.5f && q.z < 0.01f) ++farFloor;
    }
    EXPECT_GT(nearCrease, 2 * farFloor);
    // The same scene flat (no wall) has far fewer edge cells.
    std::vector<tolm::Pt> flat;
    for (const tolm::Pt& q : foldScene(0.04, 5))
        if (q.z == 0) flat.push_back(q);
    tolm::SubsampleResult f = thin(*edit_test::cloudFromPts(flat), p);
    EXPECT_LT(f.edgeCells, r.edgeCells);
}

TEST(SubsampleJob, EigenAndEdgeThresholds) {
    double lam[3], n[3];
    tolm::symmetricEigen3(3, 0, 0, 1, 0, 2, lam, n);  // diagonal
    EXPECT_DOUBLE_EQ(lam[0], 1);
    EXPECT_DOUBLE_EQ(lam[2], 3);
    EXPECT_DOUBLE_EQ(n[1], 1);
    tolm::symmetricEigen3(2, 1, 0, 2, 0, 5, lam, n);  // eigenvalues 1, 3, 5; smallest along (1, -1, 0)
    EXPECT_NEAR(lam[0], 1, 1e-9);
    EXPECT_NEAR(lam[1], 3, 1e-9);
    EXPECT_NEAR(lam[2], 5, 1e-9);
    EXPECT_NEAR(std::fabs(n[0]), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(n[0], -n[1], 1e-9);
}

TEST(SubsampleJob, ParameterAndExtentErrors) {
    struct Case {
        double length;
        tolm::SubsampleParams p;
        const char* error;
    };
    const Case cases[] = {
        {10, {0, 0.0f, 0.01f, 0.5f}, "the minimum distance must be positive"},
        {10, {0, -1.0f, 0.01f, 0.5f}, "the minimum distance must be positive"},
        {10, {1, 0.05f, 0.0f, 0.5f}, "the minimum distance must be positive"},
        {200000, {0, 0.05f, 0.01f, 0.5f}, "the minimum distance is too small for this cloud's extent"},
        {100000, {0, 0.05f, 0.01f, 0.5f}, ""},
    };
    for (const Case& k : cases) {
        auto c = edit_test::cloudFromPts({tolm::makePt(0, 0, 0, {}, 1), tolm::makePt(k.length, 0, 0, {}, 1)});
        EXPECT_EQ(thin(*c, k.p).error, k.error) << k.length;
    }
    tolm::LoadedOctree empty;
    EXPECT_EQ(thin(empty, {}).error, "no points");
    auto hidden = edit_test::cloudFromPts({tolm::makePt(0, 0, 0, {}, 1)});
    hidden->points[0].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(thin(*hidden, {}).error, "no visible points");
}

// A cancelled run reports "cancelled" and removes nothing; the job's cancel joins and leaves it
// idle with no result to take.
TEST(SubsampleJob, CancelChangesNothing) {
    auto c = edit_test::cloudFromPts(foldScene(0.04, 9));
    const std::vector<tolm::OctreePoint> before = c->points;
    tolm::SubsampleResult r = thin(*c, {}, true);
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_TRUE(r.removed.empty());
    tolm::SubsampleJob job;
    job.start(c, {});
    job.cancel();
    EXPECT_FALSE(job.running.load());
    EXPECT_FALSE(job.done.load());
    EXPECT_EQ(0, std::memcmp(before.data(), c->points.data(), before.size() * sizeof(tolm::OctreePoint)));
    job.start(c, {});
    while (!job.done.load()) std::this_thread::yield();
    EXPECT_TRUE(job.takeResult().error.empty());
}
