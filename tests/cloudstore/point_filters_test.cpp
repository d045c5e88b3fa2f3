// Display filters hide and give back exactly, colour by normal follows its colour wheel, and
// estimated normals of the synthetic dam agree with the surface it was sampled from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "cloudstore/point_filters.h"
#include "synth/dam.h"

namespace {

tolm::LoadedOctree normalCloud(const std::vector<tolm::PackedNormal>& normals) {
    tolm::LoadedOctree c;
    for (size_t i = 0; i < normals.size(); ++i) {
        tolm::OctreePoint p;
        p.x = float(i), p.y = 0.5f * float(i), p.z = -float(i);
        p.r = uint8_t(i), p.g = 2, p.b = 3;
        c.points.push_back(p);
    }
    c.normals = normals;
    return c;
}

bool sameBits(const std::vector<tolm::OctreePoint>& a, const std::vector<tolm::OctreePoint>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(tolm::OctreePoint)) == 0;
}

}  // namespace

// Which normals the horizontal filter takes at 0, 20 and 90 degrees, and that re-applying
// lifts and hides exactly.
TEST(PointFilters, HorizontalFilterTakesTheRightNormalsAndLiftsExactly) {
    const std::vector<tolm::PackedNormal> normals = {
        {0, 0, 127, 1},   // level
        {1, 0, 127, 1},   // almost level
        {60, 0, 110, 1},  // about 29 degrees
        {127, 0, 0, 1},   // wall
        {0, 0, 0, 1},     // valid but zero: never hidden
        {0, 0, 127, 0},   // no normal
        {0, 0, -127, 1},  // ceiling
    };
    struct Case {
        float angle;
        std::vector<uint32_t> hidden;
    };
    const Case cases[] = {{0.0f, {0, 6}}, {20.0f, {0, 1, 6}}, {90.0f, {0, 1, 2, 6}}};
    for (const Case& k : cases) {
        tolm::LoadedOctree c = normalCloud(normals);
        const auto before = c.points;
        c.horizontalFilter = true;
        c.horizontalAngle = k.angle;
        EXPECT_EQ(tolm::hideHorizontalPoints(c), k.hidden.size()) << k.angle;
        EXPECT_EQ(c.horizontalHidden, k.hidden) << k.angle;
        for (uint32_t i : k.hidden) EXPECT_TRUE(std::isnan(c.points[i].x));
        EXPECT_TRUE(tolm::liftDisplayFilters(c));
        EXPECT_TRUE(sameBits(c.points, before));
        EXPECT_TRUE(c.horizontalHidden.empty());
    }
    // A point hidden by something else stays hidden and is not taken.
    tolm::LoadedOctree c = normalCloud(normals);
    c.horizontalFilter = true;
    c.points[0].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tolm::hideHorizontalPoints(c), 2u);
    tolm::liftDisplayFilters(c);
    EXPECT_TRUE(std::isnan(c.points[0].x));
    // No normals, or a count that does not match: nothing.
    c.normals.pop_back();
    EXPECT_EQ(tolm::hideHorizontalPoints(c), 0u);
}

// Lifting for a job puts the points back once, keeps the lists, and hiding again restores the
// array bit for bit; indices beyond the cloud are skipped.
TEST(PointFilters, LiftForAJobAndHideAgain) {
    tolm::LoadedOctree c = normalCloud({{0, 0, 127, 1}, {127, 0, 0, 1}, {0, 0, 127, 1}});
    c.horizontalFilter = true;
    tolm::hideHorizontalPoints(c);
    const auto hiddenState = c.points;
    c.horizontalHidden.push_back(99);
    c.horizontalSaved.insert(c.horizontalSaved.end(), {1, 2, 3});
    std::vector<tolm::LoadedOctree*> lifted;
    tolm::liftPointFilters(lifted, &c);
    tolm::liftPointFilters(lifted, &c);
    EXPECT_EQ(lifted.size(), 1u);
    EXPECT_FALSE(std::isnan(c.points[0].x));
    EXPECT_EQ(c.horizontalHidden.size(), 3u);
    tolm::rehidePointFilters(c);
    EXPECT_TRUE(sameBits(c.points, hiddenState));
}

TEST(PointFilters, NormalColourWheel) {
    struct Case {
        tolm::NormalColourSettings s;
        double x, y, z;
        uint8_t rgb[3];
    };
    tolm::NormalColourSettings plain, offset, notWhite, strong;
    offset.hueOffset = -90.0f;
    notWhite.flatWhite = false;
    strong.strength = 2.0f;
    const double s30 = std::sin(30.0 * M_PI / 180.0), c30 = std::cos(30.0 * M_PI / 180.0);
    const Case cases[] = {
        {plain, 0, 1, 0, {255, 0, 0}},      // a wall facing +Y is red
        {plain, 1, 0, 0, {128, 255, 0}},    // facing +X: hue 90
        {offset, 1, 0, 0, {255, 0, 0}},     // offset -90 brings +X to red
        {plain, 0, 0, 1, {255, 255, 255}},  // a floor is white
        {notWhite, 0, 0, 1, {255, 0, 0}},   // ... or fully coloured (bearing 0 from atan2(0, 0))
        {notWhite, 0, 1, 0, {255, 255, 255}},
        {strong, 0, s30, c30, {255, 85, 85}},  // a 30-degree slope at strength 2: S = 2/3
        {plain, 0, 0, 0, {128, 128, 128}},
    };
    for (const Case& k : cases) {
        uint8_t rgb[3];
        tolm::normalColour(k.s, k.x, k.y, k.z, rgb);
        EXPECT_EQ(rgb[0], k.rgb[0]) << k.x << " " << k.y << " " << k.z;
        EXPECT_EQ(rgb[1], k.rgb[1]) << k.x << " " << k.y << " " << k.z;
        EXPECT_EQ(rgb[2], k.rgb[2]) << k.x << " " << k.y << " " << k.z;
    }
}

TEST(PointFilters, PaintByNormalKeepsTheColoursInTheBackup) {
    tolm::LoadedOctree c = normalCloud({{0, 127, 0, 1}, {0, 0, 0, 0}});
    const auto before = c.points;
    ASSERT_TRUE(tolm::paintByNormal(c, {}));
    EXPECT_EQ(c.points[0].r, 255);
    EXPECT_EQ(c.points[1].r, 128);  // no normal: grey
    EXPECT_EQ(c.colourBackup.size(), 6u);
    EXPECT_TRUE(tolm::restoreColourBackup(c));
    EXPECT_TRUE(sameBits(c.points, before));
    EXPECT_TRUE(c.colourBackup.empty());
    c.normals.clear();
    EXPECT_FALSE(tolm::paintByNormal(c, {}));
}

TEST(PointFilters, TypicalSpacing) {
    tolm::LoadedOctree c;
    EXPECT_DOUBLE_EQ(tolm::typicalPointSpacing(c), 0.05);
    for (float s : {0.0f, 0.1f, 0.3f, 0.2f, 0.4f}) {
        tolm::LoadedNode n;
        n.spacing = s;
        c.nodes.push_back(n);
    }
    EXPECT_FLOAT_EQ(float(tolm::typicalPointSpacing(c)), 0.3f);  // upper median of 0.1 0.2 0.3 0.4
    c.nodes.resize(1);
    c.nodes[0].spacing = 5.0f;
    EXPECT_DOUBLE_EQ(tolm::typicalPointSpacing(c), 2.0);
}

// A scan's octree: the leaves beside the scanner hold thousands of points, the far ones a
// handful, and the loader gives every leaf of a level its median leaf's spacing. The typical
// spacing is where the points are, from each leaf's own count.
TEST(PointFilters, TypicalSpacingIsWhereThePointsAre) {
    tolm::LoadedOctree c;
    auto node = [&](uint32_t count, float edge, bool leaf, float stored) {
        tolm::LoadedNode n;
        n.count = count;
        n.edge = edge;
        n.leaf = leaf;
        n.spacing = stored;
        c.nodes.push_back(n);
    };
    node(2000, 10.0f, false, 10.0f / 128);  // the root keeps its lattice spacing
    node(10000, 5.0f, true, 1.0f);          // beside the scanner: 5 m / 100
    for (int k = 0; k < 6; ++k) node(5, 5.0f, true, 1.0f);
    EXPECT_NEAR(tolm::typicalPointSpacing(c), 0.05, 1e-6);
}

// The dam's upstream face: estimated normals lie within a few degrees of the face's own,
// turned towards a scanner in front of it; an isolated or hidden point gets none.
TEST(PointFilters, DamNormalsMatchTheTruthTurnedToTheScanner) {
    tolm::DamParams dp;
    dp.spacing = 0.25;
    dp.defects = false;
    std::vector<tolm::Pt> pts;
    std::vector<tolm::DamTruth> truth;
    std::string error;
    ASSERT_TRUE(tolm::sampleDam(dp, pts, truth, &error)) << error;
    tolm::LoadedOctree c;
    for (const tolm::Pt& p : pts) {
        tolm::OctreePoint q;
        q.x = float(p.x), q.y = float(p.y), q.z = float(p.z);
        c.points.push_back(q);
    }
    tolm::OctreePoint lonely;
    lonely.x = 500, lonely.y = 500, lonely.z = 500;
    c.points.push_back(lonely);
    c.points[0].x = std::numeric_limits<float>::quiet_NaN();
    const glm::dvec3 scanner(30, -40, 12);
    ASSERT_TRUE(tolm::estimatePackedNormals(c, 0.75, &scanner));
    EXPECT_EQ(c.normals.back().valid, 0);
    EXPECT_EQ(c.normals[0].valid, 0);
    size_t faces = 0, close = 0;
    for (size_t i = 1; i < std::min(truth.size(), pts.size()); ++i) {
        const tolm::DamTruth& t = truth[i];
        // The upstream face (normal -Y), which faces the scanner.
        if (std::string(t.kind) != "face" || t.ny > -0.99 || t.x < 2 || t.x > 58 || t.z < 2 || t.z > 22) continue;
        ASSERT_LT(std::hypot(t.x - pts[i].x, t.z - pts[i].z), 0.2) << "truth and points out of step";
        ++faces;
        const tolm::PackedNormal& n = c.normals[i];
        ASSERT_EQ(n.valid, 1);
        const double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        const double cosA = (n.x * t.nx + n.y * t.ny + n.z * t.nz) / len;  // face normal (0, -1, 0) faces the scanner
        close += cosA > std::cos(5.0 * M_PI / 180.0);
    }
    ASSERT_GT(faces, 5000u);
    EXPECT_GE(double(close), 0.98 * double(faces));
}
