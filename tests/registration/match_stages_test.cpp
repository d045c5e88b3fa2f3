// The feature-based match's stages on small hand-made inputs: measures and thinning, the
// sphere grid, the floor rotation, descriptors and their pairing, the pose fits, the
// candidate list, the plane ICP and the repeatability of the pose search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <random>

#include "analysis/kd_tree.h"
#include "edit/parallel_for.h"
#include "registration/engines/levelling_plane.h"
#include "registration/engines/match_features.h"
#include "registration/engines/match_support.h"
#include "registration/engines/plane_icp.h"
#include "registration/engines/ransac_poses.h"
#include "registration/engines/sphere_grid.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

RigidPose poseOf(double yawDeg, double tiltDeg, double tx, double ty, double tz) {
    const double w1[3] = {tiltDeg * M_PI / 180.0, 0.5 * tiltDeg * M_PI / 180.0, 0.0};
    const double w2[3] = {0.0, 0.0, yawDeg * M_PI / 180.0};
    RigidPose a, b, out;
    poseRotationFromVector(w1, a.r);
    poseRotationFromVector(w2, b.r);
    composePose(out, b, a);
    out.t[0] = tx, out.t[1] = ty, out.t[2] = tz;
    return out;
}

double poseError(const RigidPose& a, const RigidPose& b, double* shift) {
    RigidPose inv, d;
    invertPose(b, inv);
    composePose(d, a, inv);
    *shift = std::sqrt(std::pow(a.t[0] - b.t[0], 2) + std::pow(a.t[1] - b.t[1], 2) + std::pow(a.t[2] - b.t[2], 2));
    return poseAngleDeg(d);
}

std::vector<float> randomPoints(int n, double size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-size, size);
    std::vector<float> out;
    for (int i = 0; i < n * 3; ++i) out.push_back(float(u(rng)));
    return out;
}

// A grid of points on the plane z = 0 (step apart), n x n.
std::vector<float> planeGrid(int n, double step) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out.insert(out.end(), {float(i * step), float(j * step), 0.0f});
    return out;
}

}  // namespace

TEST(MatchStages, SpacingAndExtentOfTinyClouds) {
    KdTree tree;
    std::vector<float> few = planeGrid(5, 0.1);  // 25 points
    few.resize(31 * 3, 0.0f);
    kdTreeBuild(tree, few.data(), 31);
    EXPECT_EQ(medianSpacing(few, tree), 0.01);
    EXPECT_EQ(robustExtent(few), 1.0);
    const std::vector<float> same(300, 2.5f);
    kdTreeBuild(tree, same.data(), 100);
    EXPECT_EQ(medianSpacing(same, tree), 0.0001);
    EXPECT_EQ(robustExtent(same), 0.001);
    const std::vector<float> grid = planeGrid(40, 0.05);
    kdTreeBuild(tree, grid.data(), 1600);
    EXPECT_NEAR(medianSpacing(grid, tree), 0.05, 1e-6);
    EXPECT_NEAR(robustExtent(grid), std::sqrt(2.0) * 0.05 * 37, 0.06);
}

// Centroids come one per voxel in the order of each voxel's first point, each the mean of its
// points: a walk of the points in order with a list of seen cells gives the same bits, for a
// cloud across negative cells (packed keys) and one whose cells span more than the packing holds.
TEST(MatchStages, CentroidsFollowTheFirstPointOfEachVoxel) {
    // Big clouds are numbered in slices on several threads: cells met again in later slices,
    // and clouds of mostly single-point cells, must come out as one pass in order gives them.
    struct Case {
        int points;
        float spread;  // every 7th x is stretched by this (far beyond 21 bits of cells: the map)
        double edge;
    };
    const Case cases[] = {{3000, 1.0f, 0.5},
                          {3000, 4.0e6f, 0.5},
                          {300000, 1.0f, 0.5},
                          {300000, 1.0f, 0.05},
                          {300000, 4.0e6f, 0.5}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (const Case& c : cases) {
        std::vector<float> pts;
        for (int i = 0; i < c.points; ++i) {
            const float x = u(rng) * (i % 7 == 0 ? c.spread : 1.0f);
            pts.insert(pts.end(), {x, u(rng), u(rng) * 0.3f});
        }
        std::map<std::array<int64_t, 3>, size_t> seen;
        std::vector<std::array<double, 4>> sums;
        std::vector<size_t> cellOf;
        for (size_t i = 0; i < pts.size() / 3; ++i) {
            std::array<int64_t, 3> cell;
            for (int a = 0; a < 3; ++a)
                cell[size_t(a)] = int64_t(std::floor(double(pts[i * 3 + size_t(a)]) / c.edge));
            const auto [it, made] = seen.try_emplace(cell, sums.size());
            if (made) sums.push_back({0, 0, 0, 0});
            for (int a = 0; a < 3; ++a) sums[it->second][size_t(a)] += pts[i * 3 + size_t(a)];
            sums[it->second][3] += 1.0;
            cellOf.push_back(it->second);
        }
        std::vector<float> want;
        for (const auto& s : sums)
            for (int a = 0; a < 3; ++a) want.push_back(float(s[size_t(a)] / s[3]));
        std::vector<float> got;
        voxelCentroids(pts, c.edge, got);
        EXPECT_EQ(got, want) << c.points << " points, spread " << c.spread << ", edge " << c.edge;
        // The denoise pass keeps the points of voxels with at least two, in input order.
        std::vector<float> kept, wantKept;
        for (size_t i = 0; i < pts.size() / 3; ++i)
            if (sums[cellOf[i]][3] >= 2.0) wantKept.insert(wantKept.end(), &pts[i * 3], &pts[i * 3] + 3);
        EXPECT_EQ(dropSparseVoxels(pts, c.edge, 2, kept), wantKept.size() / 3);
        EXPECT_EQ(kept, wantKept) << c.points << " points, spread " << c.spread << ", edge " << c.edge;
    }
}

TEST(MatchStages, ThinningKeepsFarCellsApart) {
    // 2^21 cells apart in x: one key per whole cell, never a shared one.
    const float far = float(2097152.0 * 0.5);
    const std::vector<float> pts = {0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, far + 0.1f, 0.1f, 0.1f, far + 0.2f, 0.2f, 0.2f};
    std::vector<float> out;
    voxelCentroids(pts, 0.5, out);
    EXPECT_EQ(out.size(), 12u / 2);
    EXPECT_EQ(dropSparseVoxels(pts, 0.5, 3, out), 0u);
    EXPECT_EQ(dropSparseVoxels(pts, 0.5, 2, out), 4u);
    struct Copy {
        double cell;
        int minCount;
    };
    for (const Copy& c : {Copy{0.0, 5}, Copy{0.5, 1}}) {
        EXPECT_EQ(dropSparseVoxels(pts, c.cell, c.minCount, out), 4u);
        EXPECT_EQ(out, pts);
    }
    voxelCentroids(pts, 0.0, out);
    EXPECT_EQ(out, pts);
    for (int step : {0, 1}) {
        strideSample(pts, step, out);
        EXPECT_EQ(out, pts);
    }
    strideSample(pts, 3, out);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[3], far + 0.2f);
}

TEST(MatchStages, ObliqueCentroidsStayOnLevelAndPlumbSurfaces) {
    // A noisy surface 2 mm off a cell face: on the axis grid its points split into a full layer
    // of cells and a sparse one, each cell gives one centroid, and the centroids' mean sits about
    // a millimetre off the surface all over it. The oblique grid cuts the surface at every
    // offset along it, so the split averages out.
    struct Case {
        const char* name;
        int normalAxis;  // the surface is the plane {axis = offset}
    };
    const double cell = 0.02, offset = 0.002;
    for (const Case& c : {Case{"floor", 2}, Case{"wall facing x", 0}, Case{"wall facing y", 1}}) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
        std::vector<float> pts;
        for (int i = 0; i < 300; ++i)
            for (int j = 0; j < 300; ++j) {
                float p[3];
                p[(c.normalAxis + 1) % 3] = -0.6f + 0.004f * float(i);
                p[(c.normalAxis + 2) % 3] = -0.6f + 0.004f * float(j);
                p[c.normalAxis] = float(offset) + noise(rng);
                pts.insert(pts.end(), p, p + 3);
            }
        const auto meanOffset = [&](const std::vector<float>& cents) {
            double sum = 0.0;
            for (size_t k = 0; k < cents.size() / 3; ++k)
                sum += double(cents[k * 3 + size_t(c.normalAxis)]) - offset;
            return sum / double(cents.size() / 3);
        };
        std::vector<float> axis, oblique;
        voxelCentroids(pts, cell, axis);
        obliqueVoxelCentroids(pts, cell, oblique);
        EXPECT_GT(std::fabs(meanOffset(axis)), 0.0003) << c.name << " " << meanOffset(axis);
        EXPECT_LT(std::fabs(meanOffset(oblique)), 0.0001) << c.name << " " << meanOffset(oblique);
        // Still about one centroid per cell the surface crosses.
        EXPECT_GT(oblique.size(), axis.size() / 2) << c.name;
        EXPECT_LT(oblique.size(), axis.size() * 3) << c.name;
    }
    std::vector<float> out;
    const std::vector<float> two = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    obliqueVoxelCentroids(two, 0.0, out);
    EXPECT_EQ(out, two);
}

TEST(MatchStages, PoseArithmetic) {
    const RigidPose p = poseOf(37.0, 4.0, 1.0, -2.0, 0.5);
    RigidPose inv, id;
    invertPose(p, inv);
    composePose(id, p, inv);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(id.r[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
    for (double t : id.t) EXPECT_NEAR(t, 0.0, 1e-12);
    EXPECT_TRUE(posesClose(p, p, 1e-9, 1e-9));
    EXPECT_FALSE(posesClose(p, p, 0.0, 1.0));
    EXPECT_FALSE(posesClose(p, p, 1.0, 0.0));
    EXPECT_NEAR(poseAngleDeg(poseOf(37.0, 0.0, 0, 0, 0)), 37.0, 1e-9);
    // The midpoint of two poses: half the turn between them (a thousandth of a degree kept),
    // the mean shift; either order gives the same pose.
    struct Mid {
        double yawDeg, tiltDeg;
    };
    for (const Mid& m : {Mid{0.0, 0.0}, Mid{0.002, 0.0}, Mid{30.0, 8.0}, Mid{-120.0, 0.0}}) {
        const RigidPose turn = poseOf(m.yawDeg, m.tiltDeg, 0.4, -0.2, 0.1);
        RigidPose b, mid, back, half, twice;
        composePose(b, p, turn);
        b.t[0] = p.t[0] + 0.4, b.t[1] = p.t[1] - 0.2, b.t[2] = p.t[2] + 0.1;
        EXPECT_NEAR(poseAngleBetweenDeg(p, b), poseAngleDeg(turn), 1e-9) << m.yawDeg;
        EXPECT_NEAR(poseShiftBetween(p, b), std::sqrt(0.21), 1e-12);
        midPose(p, b, mid);
        midPose(b, p, back);
        EXPECT_NEAR(poseAngleBetweenDeg(mid, back), 0.0, 1e-9) << m.yawDeg;
        EXPECT_NEAR(poseAngleBetweenDeg(p, mid), 0.5 * poseAngleDeg(turn), 1e-9) << m.yawDeg;
        EXPECT_NEAR(poseAngleBetweenDeg(mid, b), 0.5 * poseAngleDeg(turn), 1e-9) << m.yawDeg;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid.t[i], 0.5 * (p.t[i] + b.t[i]), 1e-12);
    }
}

TEST(MatchStages, SphereGridWrapAndStrictComparison) {
    SphereRangeGrid g;
    // A ring of walls 5 m away all round, except one column near azimuth 0.
    std::vector<float> ring;
    for (int a = 0; a < 3600; ++a) {
        const double az = a * 2.0 * M_PI / 3600.0;
        for (int zi = -100; zi <= 100; ++zi)
            ring.insert(ring.end(), {float(5 * std::cos(az)), float(5 * std::sin(az)), float(zi * 0.02)});
    }
    buildSphereRangeGrid(g, ring, 0.8);
    EXPECT_EQ(g.cols, 450);
    EXPECT_EQ(g.rows, 225);
    // A wall seen from far away covers few cells.
    SphereRangeGrid wall;
    buildSphereRangeGrid(wall, planeGrid(50, 0.1), 0.8);
    EXPECT_FALSE(wall.centred);
    EXPECT_EQ(sphereGridViolation(wall, ring, RigidPose(), 0.1, 1000), 0.0);

    // Only the cell at azimuth 0 holds a range: a direction just below 2 pi reads it too.
    SphereRangeGrid one;
    buildSphereRangeGrid(one, {5.0f, 0.0f, 0.0f}, 0.8);
    EXPECT_NEAR(sphereGridRange(one, std::cos(-0.001), std::sin(-0.001), 0.0), 5.0f, 1e-5);
    EXPECT_GT(sphereGridRange(one, 0.0, 1.0, 0.0), 1e29f);
    EXPECT_GT(sphereGridRange(one, 0.0, 0.0, 0.0), 1e29f);

    // A point at exactly seen - margin does not violate; one closer does; near the origin none.
    const float seen = sphereGridRange(g, 1.0, 0.0, 0.0);
    ASSERT_NEAR(seen, 5.0f, 0.01f);
    const float atMargin = seen - 0.5f;  // exact in float
    struct Case {
        float r;
        double expect;
    };
    for (const Case& c : {Case{atMargin, 0.0}, Case{atMargin - 0.01f, 1.0}, Case{0.2f, 0.0}, Case{seen + 1.0f, 0.0}}) {
        const std::vector<float> pt = {c.r, 0.0f, 0.0f};
        EXPECT_EQ(sphereGridViolation(g, pt, RigidPose(), 0.5, 10), c.expect) << c.r;
    }
}

TEST(MatchStages, LevellingRotations) {
    double rot[9];
    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
    levellingRotation(up, rot);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rot[i], i % 4 == 0 ? 1.0 : 0.0);
    levellingRotation(down, rot);
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rot[i], flip[i]);
    double tilted[3] = {0.2, -0.1, 0.9};
    const double len = std::sqrt(0.04 + 0.01 + 0.81);
    for (double& c : tilted) c /= len;
    levellingRotation(tilted, rot);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rot[i * 3] * tilted[0] + rot[i * 3 + 1] * tilted[1] + rot[i * 3 + 2] * tilted[2], i == 2 ? 1 : 0,
                    1e-12);
    EXPECT_FALSE(findLevellingPlane(randomPoints(499, 3.0, 1), 0.01).found);
}

TEST(MatchStages, FloorOfAScannedRoom) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 station(3.0, 2.5, 1.5);
    std::vector<float> local = testscene::scan(room, station, 720, 360, 0.002, 7);
    for (size_t i = 0; i < local.size(); i += 3)
        for (int k = 0; k < 3; ++k) local[i + size_t(k)] -= float(station[k]);
    const LevellingPlane p = findLevellingPlane(local, 0.01);
    ASSERT_TRUE(p.found);
    EXPECT_NEAR(p.normal[2], 1.0, 1e-3);
    EXPECT_NEAR(p.offset, -station.z + room.shell.lo.z, 0.02);
    EXPECT_EQ(findLevellingPlane(local, 0.01).offset, p.offset);  // fixed seed
    // The same points in reverse order give the same floor to the last digit.
    const size_t n = local.size() / 3;
    std::vector<float> reversed(local.size());
    for (size_t i = 0; i < n; ++i) std::copy_n(&local[(n - 1 - i) * 3], 3, &reversed[i * 3]);
    const LevellingPlane q = findLevellingPlane(reversed, 0.01);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(q.normal[c], p.normal[c]);
    EXPECT_EQ(q.offset, p.offset);
    EXPECT_EQ(q.support, p.support);
    EXPECT_EQ(q.span, p.span);
}

TEST(MatchStages, NormalsFaceTheViewpoint) {
    std::vector<float> pts = planeGrid(10, 0.1);
    pts.insert(pts.end(), {5.0f, 5.0f, 5.0f, 5.1f, 5.0f, 5.0f});  // a pair far from all else
    KdTree tree;
    kdTreeBuild(tree, pts.data(), int32_t(pts.size() / 3));
    std::vector<float> n;
    kdNormals(pts, tree, 8, glm::dvec3(0.5, 0.5, -3.0), n);
    for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(n[i * 3 + 2], -1.0f, 1e-5);
    kdNormals(pts, tree, 2, glm::dvec3(0.5, 0.5, 3.0), n);  // k raised to 4
    EXPECT_NEAR(n[55 * 3 + 2], 1.0f, 1e-5);
    KdTree small;
    const std::vector<float> two = {0, 0, 0, 1, 0, 0};
    kdTreeBuild(small, two.data(), 2);
    kdNormals(two, small, 8, glm::dvec3(0, 0, -5), n);
    EXPECT_EQ(n[2], -1.0f);  // fewer than 3 neighbours: (0, 0, 1), turned to the viewpoint
}

TEST(MatchStages, DescriptorsAndPairing) {
    // Coincident neighbours record no slot and leave an all-zero descriptor.
    const std::vector<float> dup(30, 1.0f);
    KdTree tree;
    kdTreeBuild(tree, dup.data(), 10);
    std::vector<float> normals(30, 0.0f), desc;
    for (size_t i = 2; i < 30; i += 3) normals[i] = 1.0f;
    computeFpfh(dup, normals, tree, 5, desc);
    for (float v : desc) EXPECT_EQ(v, 0.0f);
    // A real neighbourhood: each group sums to 100.
    const std::vector<float> cloud = randomPoints(300, 1.0, 3);
    kdTreeBuild(tree, cloud.data(), 300);
    kdNormals(cloud, tree, 10, glm::dvec3(0.0), normals);
    computeFpfh(cloud, normals, tree, 12, desc);
    for (int g = 0; g < 3; ++g) {
        double sum = 0.0;
        for (int b = 0; b < 11; ++b) sum += desc[size_t(7 * kFpfhBins + g * 11 + b)];
        EXPECT_NEAR(sum, 100.0, 1e-3);
    }

    // Ties go to the lower index.
    std::vector<float> cand(3 * kFpfhBins, 0.0f), query(kFpfhBins, 0.0f);
    for (int b = 0; b < kFpfhBins; ++b) cand[size_t(b)] = 50.0f, query[size_t(b)] = 1.0f;
    for (int c = 1; c < 3; ++c)
        for (int b = 0; b < kFpfhBins; ++b) cand[size_t(c * kFpfhBins + b)] = 1.0f;
    int32_t nearest = -5;
    ASSERT_TRUE(nearestDescriptors(query, cand, 0, 1, &nearest, nullptr));
    EXPECT_EQ(nearest, 1);
    ASSERT_TRUE(nearestDescriptors(query, {}, 0, 1, &nearest, nullptr));
    EXPECT_EQ(nearest, -1);
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(nearestDescriptors(query, cand, 0, 1, &nearest, &cancel));

    // Mutual pairs: 11 distinct descriptors plus 5 sources that all pick the same reference.
    struct Case {
        int mutual;
        size_t pairs;
        bool oneWay;
    };
    for (const Case& c : {Case{11, 16, true}, Case{12, 12, false}}) {
        std::vector<float> src, ref;
        for (int i = 0; i < c.mutual; ++i) {
            std::vector<float> d(kFpfhBins, 0.0f);
            d[size_t(i % kFpfhBins)] = 100.0f + float(i);
            d[size_t((i + 5) % kFpfhBins)] = float(10 * i);
            src.insert(src.end(), d.begin(), d.end());
            ref.insert(ref.end(), d.begin(), d.end());
        }
        if (c.oneWay)
            for (int i = 0; i < 5; ++i) {
                std::vector<float> d(kFpfhBins, 0.0f);
                d[0] = 100.0f + 0.01f * float(i + 1);
                src.insert(src.end(), d.begin(), d.end());
            }
        std::vector<int32_t> si, ri;
        bool oneWay = false;
        ASSERT_TRUE(featureCorrespondences(src, ref, si, ri, oneWay, nullptr));
        EXPECT_EQ(oneWay, c.oneWay);
        EXPECT_EQ(si.size(), c.pairs);
        for (size_t k = 0; k < si.size() && int(k) < c.mutual; ++k) EXPECT_EQ(ri[k], si[k]);
    }
}

TEST(MatchStages, RigidFitsRecoverExactTransforms) {
    const RigidPose truth = poseOf(-73.0, 9.0, 2.0, -1.0, 0.4);
    const std::vector<float> pts = randomPoints(6, 3.0, 11);
    double src[18], ref[18];
    for (int i = 0; i < 6; ++i) {
        applyPose(truth, pts[size_t(i * 3)], pts[size_t(i * 3 + 1)], pts[size_t(i * 3 + 2)], ref + i * 3);
        for (int k = 0; k < 3; ++k) src[i * 3 + k] = pts[size_t(i * 3 + k)];
    }
    RigidPose fit;
    EXPECT_FALSE(fitRigid(src, ref, 2, fit));
    for (int n : {3, 6}) {
        ASSERT_TRUE(fitRigid(src, ref, n, fit));
        double shift = 0.0;
        EXPECT_LT(poseError(fit, truth, &shift), 1e-5);
        EXPECT_LT(shift, 1e-5);
    }
    // Levelled: yaw and shift from two pairs, the source midpoint turned before it is moved.
    const RigidPose level = poseOf(120.0, 0.0, 3.0, 4.0, -0.25);
    const float sa[3] = {1.0f, 0.0f, 0.3f}, sb[3] = {2.0f, 3.0f, 1.0f};
    float ra[3], rb[3];
    double q[3];
    applyPose(level, sa[0], sa[1], sa[2], q);
    for (int k = 0; k < 3; ++k) ra[k] = float(q[k]);
    applyPose(level, sb[0], sb[1], sb[2], q);
    for (int k = 0; k < 3; ++k) rb[k] = float(q[k]);
    RigidPose got;
    ASSERT_TRUE(levelledHypothesis(sa, sb, ra, rb, 0.1, got));
    double shift = 0.0;
    EXPECT_LT(poseError(got, level, &shift), 1e-4);
    EXPECT_LT(shift, 1e-5);
    EXPECT_FALSE(levelledHypothesis(sa, sb, ra, rb, 2.0, got));  // edges shorter than 3 d
}

TEST(MatchStages, CandidateListRules) {
    auto cand = [](double yawDeg, int inliers, double rmse, double violation) {
        MatchCandidate c;
        c.pose = poseOf(yawDeg, 0.0, 0, 0, 0);
        c.inliers = inliers;
        c.rmse = rmse;
        c.violation = violation;
        return c;
    };
    struct Case {
        MatchCandidate incoming;
        int inliers;  // of the single entry afterwards
        double violation;
    };
    const MatchCandidate base = cand(10.0, 50, 0.02, 0.05);
    for (const Case& c : {Case{cand(11.0, 10, 0.05, 0.03), 10, 0.03},    // less violation wins
                          Case{cand(11.0, 60, 0.05, 0.054), 60, 0.054},  // same violation, more inliers
                          Case{cand(11.0, 50, 0.01, 0.05), 50, 0.05},    // as many, lower RMSE
                          Case{cand(11.0, 90, 0.01, 0.056), 50, 0.05},   // more violation: kept out
                          Case{cand(11.0, 40, 0.01, 0.05), 50, 0.05}}) {
        std::vector<MatchCandidate> list = {base};
        insertCandidate(list, c.incoming, 0.3);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].inliers, c.inliers);
        EXPECT_EQ(list[0].violation, c.violation);
    }
    std::vector<MatchCandidate> full;
    for (int i = 0; i < 16; ++i) insertCandidate(full, cand(10.0 * i, 20 + (i == 7 ? -5 : i), 0.02, 0.0), 0.3);
    ASSERT_EQ(full.size(), 16u);
    insertCandidate(full, cand(200.0, 15, 0.02, 0.0), 0.3);  // not more than the weakest
    EXPECT_EQ(full[7].inliers, 15);
    EXPECT_NEAR(poseAngleDeg(full[7].pose), 70.0, 1e-9);
    insertCandidate(full, cand(200.0, 16, 0.02, 0.0), 0.3);
    EXPECT_EQ(full.size(), 16u);
    EXPECT_NEAR(poseAngleDeg(full[7].pose), 160.0, 1e-9);  // 200 deg is a 160 deg turn
}

TEST(MatchStages, PlaneIcp) {
    // Three walls of a corner give the ICP all six directions.
    std::vector<float> ref;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            const float a = float(i) * 0.05f, b = float(j) * 0.05f;
            ref.insert(ref.end(), {a, b, 0.0f, a, 0.0f, b, 0.0f, a, b});
        }
    KdTree tree;
    kdTreeBuild(tree, ref.data(), int32_t(ref.size() / 3));
    std::vector<float> normals;
    kdNormals(ref, tree, 10, glm::dvec3(1.0, 1.0, 1.0), normals);
    RigidPose pose;
    double rmse = -1, share = -1, gate = -1;
    int32_t pairs = -1;
    EXPECT_EQ(pointToPlaneIcp(ref, normals, tree, ref, 0.2, 0.02, 10, 100000, pose, &rmse, &share, &pairs, nullptr,
                              &gate),
              1);
    EXPECT_NEAR(share, 1.0, 1e-9);
    // A small offset converges back.
    RigidPose off = poseOf(2.0, 0.0, 0.03, -0.02, 0.01), inv;
    std::vector<float> moved;
    transformPoints(ref, off, moved);
    invertPose(off, inv);
    pose = RigidPose();
    EXPECT_GT(pointToPlaneIcp(ref, normals, tree, moved, 0.2, 0.01, 30, 100000, pose, &rmse, &share, &pairs, nullptr,
                              &gate),
              1);
    double shift = 0.0;
    EXPECT_LT(poseError(pose, inv, &shift), 0.01);
    EXPECT_LT(shift, 1e-3);
    EXPECT_LE(gate, 0.2);
    // A noisy source capped at a quarter of its points: each iteration fits another quarter,
    // so the pose circles; the run ends once it comes back, on the fit to every point.
    std::vector<float> noisy = moved;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (float& c : noisy) c += noise(rng);
    RigidPose all, capped;
    EXPECT_LT(pointToPlaneIcp(ref, normals, tree, noisy, 0.2, 0.01, 60, 100000, all, &rmse, &share, &pairs, nullptr,
                              nullptr),
              60);
    EXPECT_LT(pointToPlaneIcp(ref, normals, tree, noisy, 0.2, 0.01, 60, int32_t(noisy.size() / 12), capped, &rmse,
                              &share, &pairs, nullptr, nullptr),
              60);
    EXPECT_LT(poseError(capped, all, &shift), 0.004);  // the last quarter's fit: 0.009 degrees, 0.27 mm
    EXPECT_LT(shift, 1e-4);
    EXPECT_GT(pairs, int32_t(noisy.size() / 6));  // the last iteration took every point
    // With a fourth wall parallel to the first and the corner off the origin, a source
    // stretched about its own origin gives its stretch back beside the pose.
    std::vector<float> box;
    for (size_t i = 0; i + 2 < ref.size(); i += 3)
        box.insert(box.end(), {ref[i] + 0.4f, ref[i + 1] + 0.6f, ref[i + 2] + 0.8f});
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) box.insert(box.end(), {2.4f, 0.6f + float(i) * 0.05f, 0.8f + float(j) * 0.05f});
    KdTree boxTree;
    kdTreeBuild(boxTree, box.data(), int32_t(box.size() / 3));
    std::vector<float> boxNormals, stretched;
    kdNormals(box, boxTree, 10, glm::dvec3(1.5, 1.5, 1.5), boxNormals);
    const RigidPose truth = poseOf(1.5, 0.5, -0.02, 0.03, 0.01);
    RigidPose truthInv;
    invertPose(truth, truthInv);
    constexpr double kStretch = 1.003;  // box = truth (kStretch src)
    transformPoints(box, truthInv, stretched);
    for (float& c : stretched) c = float(double(c) / kStretch);
    RigidPose fitted;
    double scale = 1.0;
    pointToPlaneIcp(box, boxNormals, boxTree, stretched, 0.2, 0.01, 60, 100000, fitted, nullptr, nullptr, nullptr,
                    nullptr, nullptr, false, &scale);
    EXPECT_NEAR(scale, kStretch, 1e-6);
    EXPECT_LT(poseError(fitted, truth, &shift), 1e-4);
    EXPECT_LT(shift, 1e-5);
    // Nine source points: untouched.
    const std::vector<float> nine(27, 0.5f);
    pose = RigidPose();
    rmse = -7;
    EXPECT_EQ(pointToPlaneIcp(ref, normals, tree, nine, 0.2, 0.01, 30, 100000, pose, &rmse, &share, &pairs, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(rmse, -7);
    const OverlapScore exact = overlapScore(tree, ref, RigidPose(), 0.0, 1000000);
    EXPECT_EQ(exact.matched, exact.tested);
    EXPECT_EQ(overlapScore(tree, moved, RigidPose(), 0.0, 1000000).matched, 0);
}

// Normals computed as the ICP meets their points are kdNormals' own, on any thread, and the
// refinement with them ends on the very same pose, having computed only the normals it met.
TEST(MatchStages, LazyNormalsMatchTheEagerOnes) {
    const testscene::Room room = testscene::furnishedRoom();
    const std::vector<float> world = testscene::scan(room, glm::dvec3(3.0, 2.5, 1.5), 360, 180, 0.0, 1);
    std::vector<float> ref;
    voxelCentroids(world, 0.03, ref);
    KdTree tree;
    kdTreeBuild(tree, ref.data(), int32_t(ref.size() / 3));
    const glm::dvec3 vp(3.0, 2.5, 1.5);
    std::vector<float> eager;
    kdNormals(ref, tree, 24, vp, eager);
    LazyNormals lazy;
    lazy.reset(ref, tree, 24, vp);
    ASSERT_EQ(lazy.size(), ref.size() / 3);
    EXPECT_EQ(lazy.computed(), 0u);
    // A share of the source lies far outside the reference: its points never meet a normal.
    std::vector<float> src;
    const RigidPose off = poseOf(1.5, 0.3, 0.04, -0.03, 0.02);
    std::vector<float> part(ref.begin(), ref.begin() + std::ptrdiff_t(ref.size() / 3 / 2 * 3));
    transformPoints(part, off, src);
    RigidPose a, b;
    double ra = 0, rb = 0, sa = 0, sb = 0;
    const int32_t ia = pointToPlaneIcp(ref, eager, tree, src, 0.2, 0.01, 30, 20000, a, &ra, &sa, nullptr, nullptr, nullptr);
    const int32_t ib = pointToPlaneIcp(ref, lazy, tree, src, 0.2, 0.01, 30, 20000, b, &rb, &sb, nullptr, nullptr, nullptr);
    EXPECT_GT(ia, 1);
    EXPECT_EQ(ia, ib);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a.r[k], b.r[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.t[k], b.t[k]);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(sa, sb);
    EXPECT_GT(lazy.computed(), 0u);
    EXPECT_LT(lazy.computed(), lazy.size());
    // Asked from several threads at once (kept or not), every normal is the eager one.
    const int32_t n = int32_t(ref.size() / 3);
    std::atomic<int> wrong{0};
    parallelFor(size_t(4), 4, [&](size_t, size_t, size_t) {
        for (int32_t i = 0; i < n; ++i) {
            float got[3];
            lazy.get(i, got);
            for (int c = 0; c < 3; ++c) wrong += got[c] != eager[size_t(i) * 3 + size_t(c)];
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lazy.computed(), lazy.size());
    float outside[3];
    lazy.get(n, outside);
    EXPECT_EQ(outside[2], 1.0f);
}

TEST(MatchStages, RansacRepeatsForAFixedThreadCount) {
    // Keypoints of a furnished room and a turned, shifted copy, paired one to one.
    const testscene::Room room = testscene::furnishedRoom();
    std::vector<float> world = testscene::scan(room, glm::dvec3(3.0, 2.5, 1.5), 180, 90, 0.0, 1);
    std::vector<float> ref;
    voxelCentroids(world, 0.3, ref);
    const RigidPose truth = poseOf(35.0, 0.0, 1.0, 2.0, 0.0);
    RigidPose inv;
    invertPose(truth, inv);
    std::vector<float> src;
    transformPoints(ref, inv, src);
    std::vector<int32_t> si, ri;
    const int32_t n = int32_t(ref.size() / 3);
    for (int32_t i = 0; i < n; ++i) si.push_back(i), ri.push_back(i);
    for (int32_t i = 0; i < n; i += 3) ri[size_t(i)] = (i * 7 + 1) % n;  // a third are wrong
    KdTree tree;
    kdTreeBuild(tree, ref.data(), n);
    RansacInputs in;
    in.refKeys = &ref;
    in.srcKeys = &src;
    in.refTree = &tree;
    in.srcIdx = &si;
    in.refIdx = &ri;
    in.inlierDistance = 0.05;
    in.hypotheses = 4000;
    in.threads = 3;
    std::vector<MatchCandidate> a, b;
    CloudMatchResult ra, rb;
    ASSERT_TRUE(ransacPoses(in, a, ra));
    ASSERT_TRUE(ransacPoses(in, b, rb));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].inliers, b[i].inliers);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(a[i].pose.r[k], b[i].pose.r[k]);
    }
    EXPECT_EQ(ra.hypotheses, rb.hypotheses);
    double shift = 0.0;
    EXPECT_LT(poseError(a[0].pose, truth, &shift), 0.5);
    EXPECT_LT(shift, 0.05);
    // A cancel request stops every thread before its first hypothesis.
    std::atomic<bool> cancel{true};
    in.cancel = &cancel;
    EXPECT_FALSE(ransacPoses(in, a, ra));
    EXPECT_EQ(ra.hypotheses, 0);
    in.cancel = nullptr;
    // Two correspondences: no search at all.
    si.resize(2), ri.resize(2);
    EXPECT_FALSE(ransacPoses(in, a, ra));
}
