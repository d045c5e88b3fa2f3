// Foliage on lesson geometry: walls and plates carry their plane normals, bushes and clumps
// scattered points with scattered normals, so the truth is known per point.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "analysis/detect/detect_types.h"
#include "synth/lesson_shapes.h"

namespace {

struct Cloud {
    std::vector<float> xyz;
    std::vector<int8_t> normals;  // 4 bytes a point
    std::vector<uint8_t> bush;    // truth
    void add(const tolm::PtList& pts, const float* n, bool isBush, std::mt19937& e) {
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (const tolm::Pt& p : pts) {
            xyz.insert(xyz.end(), {float(p.x), float(p.y), float(p.z)});
            float v[3] = {n ? n[0] : g(e), n ? n[1] : g(e), n ? n[2] : g(e)};
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (float c : v) normals.push_back(int8_t(std::lround(127.0f * c / len)));
            normals.push_back(1);
            bush.push_back(isBush);
        }
    }
    // Points on a vertical cylinder about (cx, cy), each with its normal turned out from the axis.
    void addRadial(const tolm::PtList& pts, double cx, double cy, bool isTree, std::mt19937& e) {
        for (const tolm::Pt& p : pts) {
            const float n[3] = {float(p.x - cx), float(p.y - cy), 0.0f};
            add({p}, n, isTree, e);
        }
    }
    tolm::FoliageCloudInput input(bool withNormals = true) const {
        tolm::FoliageCloudInput in;
        in.points = xyz.data();
        in.count = xyz.size() / 3;
        in.normals = withNormals ? normals.data() : nullptr;
        in.station[0] = in.station[1] = 0.0;
        in.station[2] = 1.5;
        return in;
    }
};

// A yard: floor plate, two walls, three bushes.
Cloud yard(uint32_t seed) {
    std::mt19937 e(seed);
    Cloud c;
    const tolm::Col grey{0.5, 0.5, 0.5};
    tolm::PtList floor, wallA, wallB, bushes;
    tolm::addPlate(floor, e, -8, -8, 8, 8, 0.0, 0.05, grey, 2, 0.1);
    tolm::addWall(wallA, e, -8, 6, 8, 6, 0, 3, 0.04, grey, 6);
    tolm::addWall(wallB, e, 6, -8, 6, 6, 0, 3, 0.04, grey, 6);
    tolm::addBush(bushes, e, -3, 3, 1.2, 0.5, 4000, 4);
    tolm::addBush(bushes, e, 3, -3, 1.0, 0.4, 3000, 4);
    tolm::addBush(bushes, e, -4, -4, 1.5, 0.6, 5000, 4);
    const float up[3] = {0, 0, 1}, ny[3] = {0, -1, 0}, nx[3] = {-1, 0, 0};
    c.add(floor, up, false, e);
    c.add(wallA, ny, false, e);
    c.add(wallB, nx, false, e);
    c.add(bushes, nullptr, true, e);
    return c;
}

// A clump of n scattered points with scattered normals in a cube of edge a at x.
Cloud clump(double x, int n, double a, uint32_t seed) {
    std::mt19937 e(seed);
    std::uniform_real_distribution<double> u(-a / 2, a / 2);
    tolm::PtList pts;
    for (int i = 0; i < n; ++i) pts.push_back(tolm::Pt{x + u(e), u(e), 1.5 + u(e)});
    Cloud c;
    c.add(pts, nullptr, true, e);
    return c;
}

TEST(FoliageDetect, BushesFoundWallsAndFloorsNotAndThreadsAgree) {
    const Cloud c = yard(5), d = yard(6), bare = clump(5.0, 300, 0.6, 1);
    std::vector<tolm::FoliageCloudInput> in = {c.input(), bare.input(false), d.input()};
    tolm::FoliageParams p;
    p.threads = 1;
    std::vector<tolm::FoliageCloudResult> r;
    tolm::FoliageSummary s;
    std::atomic<float> progress{0.0f};
    ASSERT_TRUE(tolm::detectFoliage(in, p, nullptr, &progress, &r, &s));
    EXPECT_EQ(progress.load(), 1.0f);
    // Floor points under a bush share its neighbourhoods; walls and open floor stay.
    const double centres[3][2] = {{-3, 3}, {3, -3}, {-4, -4}};
    size_t bushPts = 0, hit = 0, under = 0, away = 0;
    for (size_t i = 0; i < c.bush.size(); ++i) bushPts += c.bush[i];
    for (uint32_t i : r[0].pointIndices) {
        if (c.bush[i]) {
            ++hit;
            continue;
        }
        bool near = false;
        for (const auto& b : centres) near |= std::hypot(c.xyz[i * 3] - b[0], c.xyz[i * 3 + 1] - b[1]) < 1.8;
        (near && c.xyz[i * 3 + 2] < 0.1f ? under : away) += 1;
    }
    EXPECT_GT(double(hit), 0.8 * double(bushPts));
    EXPECT_EQ(away, 0u);
    EXPECT_LT(double(under), 0.15 * double(r[0].pointIndices.size()));
    EXPECT_GE(r[0].clusters, 3u);
    EXPECT_TRUE(std::is_sorted(r[0].pointIndices.begin(), r[0].pointIndices.end()));

    EXPECT_TRUE(r[1].passedOver);
    EXPECT_TRUE(r[1].pointIndices.empty());
    EXPECT_EQ(s.cloudsPassedOver, 1);
    EXPECT_EQ(s.cloudsDone, 2);
    EXPECT_EQ(s.pointsExamined, int64_t(in[0].count + in[2].count));
    EXPECT_EQ(s.pointsFound, int64_t(r[0].pointIndices.size() + r[2].pointIndices.size()));

    p.threads = 8;
    std::vector<tolm::FoliageCloudResult> r8;
    ASSERT_TRUE(tolm::detectFoliage(in, p, nullptr, nullptr, &r8, nullptr));
    for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(r[k].pointIndices, r8[k].pointIndices);

    // NaN points are never judged or returned.
    Cloud gappy = c;
    for (size_t i = 0; i < gappy.bush.size(); i += 3) gappy.xyz[i * 3] = std::nanf("");
    std::vector<tolm::FoliageCloudResult> g;
    ASSERT_TRUE(tolm::detectFoliage({gappy.input()}, p, nullptr, nullptr, &g, nullptr));
    EXPECT_FALSE(g[0].pointIndices.empty());
    for (uint32_t i : g[0].pointIndices) EXPECT_NE(i % 3, 0u);

    std::atomic<bool> cancel{true};
    EXPECT_FALSE(tolm::detectFoliage(in, p, &cancel, nullptr, &g, &s));
    EXPECT_EQ(s.message, "cancelled");
}

// A thin bush beside the scanner among dense floor and wall, its few leaves spread so that a
// point's own neighbourhood holds too few of them to show a shape: judged again in wider
// cells, it is found; the floor and the wall stay.
TEST(FoliageDetect, AThinBushIsFoundAndTheSparseFloorStays) {
    std::mt19937 e(41);
    Cloud c;
    const tolm::Col grey{0.5, 0.5, 0.5};
    tolm::PtList floor, wall, bush;
    tolm::addPlate(floor, e, -4, -4, 4, 4, 0.0, 0.02, grey, 2, 0.1);
    tolm::addWall(wall, e, -4, 4, 4, 4, 0, 3, 0.02, grey, 6);
    tolm::addBush(bush, e, 2.5, 1.5, 1.2, 0.5, 300, 4);
    const float up[3] = {0, 0, 1}, ny[3] = {0, -1, 0};
    c.add(floor, up, false, e);
    c.add(wall, ny, false, e);
    c.add(bush, nullptr, true, e);
    tolm::FoliageParams p;
    std::vector<tolm::FoliageCloudResult> r;
    ASSERT_TRUE(tolm::detectFoliage({c.input()}, p, nullptr, nullptr, &r, nullptr));
    size_t bushPts = 0, hit = 0, other = 0;
    for (size_t i = 0; i < c.bush.size(); ++i) bushPts += c.bush[i];
    for (uint32_t i : r[0].pointIndices) (c.bush[i] ? hit : other) += 1;
    // Its farthest stragglers stay sparse even in the wider cells.
    EXPECT_GT(double(hit), 0.7 * double(bushPts)) << other << " other points taken";
    EXPECT_LE(other, hit / 10) << hit << " bush points taken";
}

// A scanner at (0, 0, 1.5) stepping 0.01 rad across and 0.005 rad up, as far points come out of
// it: faces (axis-aligned rectangles) returned where the beam meets them, a crown (a ball of
// leaves) at a depth drawn past where the beam enters it, or not at all when the beam goes
// through. No point has a normal (Compute normals leaves points farther apart than its radius
// without one).
struct FarScan {
    struct Face {
        int axis;      // the axis the face is square to
        double at;     // its place on that axis
        double lo[2], hi[2];  // its extent on the other two axes, in order
    };
    std::vector<Face> faces;
    double crown[4] = {0, 0, 0, 0};  // centre and radius
    Cloud c;
    void scan(double az0, double az1, double el0, double el1, uint32_t seed) {
        std::mt19937 e(seed);
        std::normal_distribution<double> noise(0.0, 0.005);
        std::exponential_distribution<double> depth(2.0);  // 0.5 m on average
        const double o[3] = {0, 0, 1.5};
        for (double el = el0; el <= el1; el += 0.005)
            for (double az = az0; az <= az1; az += 0.01) {
                const double d[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
                double t = 1e9;
                for (const Face& f : faces) {
                    if (std::fabs(d[f.axis]) < 1e-9) continue;
                    const double u = (f.at - o[f.axis]) / d[f.axis];
                    if (u <= 0 || u >= t) continue;
                    bool inside = true;
                    for (int k = 0, a = 0; a < 3; ++a) {
                        if (a == f.axis) continue;
                        const double q = o[a] + u * d[a];
                        inside = inside && q >= f.lo[k] && q <= f.hi[k];
                        ++k;
                    }
                    if (inside) t = u;
                }
                bool leaf = false;
                const double w[3] = {crown[0] - o[0], crown[1] - o[1], crown[2] - o[2]};
                const double b = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
                const double disc = b * b - (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) + crown[3] * crown[3];
                if (disc > 0 && b - std::sqrt(disc) < t) {
                    const double u = b - std::sqrt(disc) + depth(e);
                    if (u < std::min(t, b + std::sqrt(disc))) t = u, leaf = true;
                }
                if (t >= 1e9) continue;
                t += noise(e);
                c.xyz.insert(c.xyz.end(), {float(o[0] + t * d[0]), float(o[1] + t * d[1]), float(o[2] + t * d[2])});
                c.normals.insert(c.normals.end(), {0, 0, 0, 0});
                c.bush.push_back(leaf);
            }
    }
};

// The corner of a house 14-19 m off, scanned without normals: its front and side walls, the
// soffits under its roof's overhang and the fascias at the overhang's edge, and the ground. At the
// eaves two or three faces meet, so no neighbourhood there is flat, and judged by shape alone they
// were taken as leaves; each face is a plane (or, seen by one row of beams, a line) its points
// fit, and the front's eaves stay. A crown as far off, leaves at every depth, is found as before.
// The side wall, seen at 14 degrees, has its columns of beams 0.7 m apart: its eaves give
// neighbourhoods of 6-11 points, too few to tell faces from leaves, and are not asked for.
TEST(FoliageDetect, AFarHousesEavesWithoutNormalsStay) {
    FarScan s;
    using F = FarScan::Face;
    s.faces = {F{1, 14.0, {-10, 0}, {-4, 4}},     F{0, -4.0, {14, 0}, {19, 4}},
               F{2, 4.0, {-10, 13.6}, {-3.6, 14}}, F{2, 4.0, {-4, 13.6}, {-3.6, 19}},
               F{1, 13.6, {-10, 4}, {-3.6, 4.25}}, F{0, -3.6, {13.6, 4}, {19, 4.25}},
               F{2, 0.0, {-12, 9}, {8, 19}}};
    s.crown[0] = 4, s.crown[1] = 15, s.crown[2] = 3.5, s.crown[3] = 1.6;
    s.scan(-0.75, 0.45, -0.17, 0.25, 29);
    // Leaves found, and the house's points taken at its front and elsewhere, by shape alone
    // (faceShare 0) and with the faces.
    struct Taken {
        size_t leaves = 0, front = 0, rest = 0;
    };
    auto run = [&](double faceShare) {
        tolm::FoliageParams p;
        p.faceShare = faceShare;
        std::vector<tolm::FoliageCloudResult> r;
        Taken t;
        EXPECT_TRUE(tolm::detectFoliage({s.c.input()}, p, nullptr, nullptr, &r, nullptr));
        for (uint32_t i : r.empty() ? std::vector<uint32_t>() : r[0].pointIndices) {
            const float* q = &s.c.xyz[3 * i];
            const bool front = q[1] < 14.1f && std::hypot(q[0] + 4.0f, q[1] - 14.0f) >= 1.5f;
            ++(s.c.bush[i] ? t.leaves : front ? t.front : t.rest);
        }
        return t;
    };
    size_t leaves = 0;
    for (uint8_t b : s.c.bush) leaves += b;
    const Taken shape = run(0.0), faces = run(tolm::FoliageParams().faceShare);
    EXPECT_GT(double(faces.leaves), 0.8 * double(leaves)) << faces.leaves << " of " << leaves << " leaves";
    EXPECT_GE(faces.leaves, shape.leaves);
    EXPECT_LE(faces.front, faces.leaves / 50) << faces.front << " front eaves points taken (by shape alone " << shape.front
                                              << "); " << faces.leaves << " of " << leaves << " leaves";
    EXPECT_LE(faces.rest, shape.rest);
}

// A tree is its crown and its trunk: the trunk under a crown joins it, a bare pole of the same
// size with nothing above it stays, and so do the floor and the wall.
TEST(FoliageDetect, ATreesTrunkJoinsItsCrownAndABarePoleStays) {
    std::mt19937 e(9);
    const tolm::Col grey{0.5, 0.5, 0.5}, brown{0.4, 0.25, 0.1}, green{0.2, 0.45, 0.15};
    tolm::PtList floor, wall, trunk, pole, crown;
    tolm::addPlate(floor, e, -8, -8, 8, 8, 0.0, 0.05, grey, 2, 0.1);
    tolm::addWall(wall, e, -8, 6, 8, 6, 0, 3, 0.04, grey, 6);
    tolm::addCylinder(trunk, e, -3, -2, 0.0, 2.8, 0.15, 0.03, brown, 5);
    tolm::addCylinder(pole, e, 3, -2, 0.0, 2.8, 0.15, 0.03, grey, 1);
    tolm::addBlob(crown, e, -3, -2, 3.8, 1.0, 0.5, 8000, green, 5);
    Cloud c;
    const float up[3] = {0, 0, 1}, ny[3] = {0, -1, 0};
    c.add(floor, up, false, e);
    c.add(wall, ny, false, e);
    const size_t trunkAt = c.bush.size();
    c.addRadial(trunk, -3, -2, true, e);
    const size_t poleAt = c.bush.size();
    c.addRadial(pole, 3, -2, false, e);
    const size_t crownAt = c.bush.size();
    c.add(crown, nullptr, true, e);
    // The points found of each part, with the trunks joined (the default) and without.
    struct Parts {
        size_t flat = 0, trunk = 0, pole = 0, crown = 0;
    };
    auto run = [&](double trunkWidth) {
        tolm::FoliageParams p;
        p.trunkMaxWidth = trunkWidth;
        std::vector<tolm::FoliageCloudResult> r;
        Parts f;
        EXPECT_TRUE(tolm::detectFoliage({c.input()}, p, nullptr, nullptr, &r, nullptr));
        for (uint32_t i : r.empty() ? std::vector<uint32_t>() : r[0].pointIndices)
            ++(i < trunkAt ? f.flat : i < poleAt ? f.trunk : i < crownAt ? f.pole : f.crown);
        return f;
    };
    const Parts with = run(tolm::FoliageParams().trunkMaxWidth), without = run(0.0);
    // The lowest trunk cells meet the floor: the slice there is as wide as the floor.
    size_t trunkAbove = 0;
    for (size_t i = trunkAt; i < poleAt; ++i) trunkAbove += c.xyz[3 * i + 2] >= 0.6f;
    EXPECT_GE(with.trunk, trunkAbove * 9 / 10) << with.trunk << " of " << poleAt - trunkAt;
    EXPECT_LT(without.trunk, trunkAbove / 10);
    EXPECT_GE(with.crown, without.crown);
    // Nothing else joins: the bare pole, the floor and the wall are as without the trunks.
    EXPECT_EQ(with.pole, without.pole);
    EXPECT_EQ(with.flat, without.flat);
    EXPECT_LT(with.pole, (crownAt - poleAt) / 10);
}

// A trunk whose middle a bush in front hides from the scanner: the column under the crown goes
// on across the levels without points and takes the trunk below them too.
TEST(FoliageDetect, ATrunkWithAGapJoinsItsCrownBelowTheGap) {
    std::mt19937 e(19);
    const tolm::Col grey{0.5, 0.5, 0.5}, brown{0.4, 0.25, 0.1}, green{0.2, 0.45, 0.15};
    tolm::PtList floor, trunk, crown, seen;
    tolm::addPlate(floor, e, -8, -8, 8, 8, 0.0, 0.05, grey, 2, 0.1);
    tolm::addCylinder(trunk, e, -3, -2, 0.0, 2.8, 0.15, 0.03, brown, 5);
    tolm::addBlob(crown, e, -3, -2, 3.8, 1.0, 0.5, 8000, green, 5);
    for (const tolm::Pt& q : trunk)
        if (q.z < 1.1 || q.z > 1.8) seen.push_back(q);
    Cloud c;
    const float up[3] = {0, 0, 1};
    c.add(floor, up, false, e);
    const size_t trunkAt = c.bush.size();
    c.addRadial(seen, -3, -2, true, e);
    const size_t crownAt = c.bush.size();
    c.add(crown, nullptr, true, e);
    std::vector<tolm::FoliageCloudResult> r;
    ASSERT_TRUE(tolm::detectFoliage({c.input()}, tolm::FoliageParams(), nullptr, nullptr, &r, nullptr));
    size_t lower = 0, lowerFound = 0, floorFound = 0;
    for (size_t i = trunkAt; i < crownAt; ++i) lower += c.xyz[3 * i + 2] >= 0.6f && c.xyz[3 * i + 2] < 1.1f;
    for (uint32_t i : r[0].pointIndices) {
        floorFound += i < trunkAt;
        lowerFound += i >= trunkAt && i < crownAt && c.xyz[3 * i + 2] >= 0.6f && c.xyz[3 * i + 2] < 1.1f;
    }
    EXPECT_GE(lowerFound, lower * 9 / 10) << lowerFound << " of " << lower;
    EXPECT_LT(floorFound, 100u);
}

TEST(FoliageDetect, ClusterSizeFollowsRangeAndPolesAreLinear) {
    struct Case {
        double x;
        bool found;
    };
    // 150 points: short of 200 within the reference range, enough at 30 m.
    for (const Case& k : {Case{5.0, false}, Case{30.0, true}}) {
        const Cloud c = clump(k.x, 150, 0.5, 9);
        std::vector<tolm::FoliageCloudResult> r;
        ASSERT_TRUE(tolm::detectFoliage({c.input()}, tolm::FoliageParams(), nullptr, nullptr, &r, nullptr));
        EXPECT_GT(r[0].featurePoints, 0u) << k.x;
        EXPECT_EQ(r[0].pointIndices.size(), k.found ? 150u : 0u) << k.x;
    }
    std::mt19937 e(3);
    tolm::PtList pole;
    std::normal_distribution<double> g(0.0, 0.02);
    for (int i = 0; i < 1500; ++i) pole.push_back(tolm::Pt{4.0 + g(e), g(e), 3.0 * i / 1500.0});
    Cloud c;
    c.add(pole, nullptr, true, e);
    std::vector<tolm::FoliageCloudResult> r;
    ASSERT_TRUE(tolm::detectFoliage({c.input()}, tolm::FoliageParams(), nullptr, nullptr, &r, nullptr));
    EXPECT_GT(r[0].featurePoints, 0u) << "labelled in its neighbourhoods";
    EXPECT_TRUE(r[0].pointIndices.empty()) << "refused as a line";

}

}  // namespace
