// Refine bundle V2 on ray-cast room clouds, a corridor that leaves a direction free, and the
// gates of its plane matching.
#include <gtest/gtest.h>

#include <cmath>

#include "registration/adjust/surface_refine.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// The partner is an index into the vector of clouds, not an id: clouds 7 and 8 name each other as
// 1 and 0. The station has to be given in the same frame as the points.
pr::CloudIn v2CloudIn(uint64_t id, std::vector<float> xyz, const glm::dvec3& station, bool fixed, int partner) {
    pr::CloudIn c;
    c.id = id;
    c.fixed = fixed;
    c.xyz = std::move(xyz);
    c.hasStation = true;
    c.station = station;
    c.neighbours = {partner};
    return c;
}

// Takes the places in the unmoved frame and returns the largest distance left after moving and
// then correcting them; zero means the correction undoes the move there. Measuring at points
// rather than on matrix entries lets a small rotation error count by its lever arm.
double v2WorstError(const glm::dmat4& correction, const glm::dmat4& moved, std::initializer_list<glm::dvec3> places) {
    double worst = 0.0;
    for (const glm::dvec3& p : places)
        worst = std::max(worst, glm::length(glm::dvec3(correction * moved * glm::dvec4(p, 1.0)) - p));
    return worst;
}

}  // namespace

TEST(RefineV2, TheFreeRoomCloudIsCorrectedAndTheFixedOneStays) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 sa(2.5, 2.5, 1.5), sb(5.4, 3.1, 1.4);
    const glm::dmat4 moved = testscene::rigid(0.2, {0.03, -0.02, 0.01}, 0.05, -0.05);
    std::vector<pr::CloudIn> clouds;
    clouds.push_back(v2CloudIn(7, testscene::scan(room, sa, 720, 300, 0.001, 1), sa, true, 1));
    // The scan is taken in the room's own frame and moved afterwards, so its station goes through
    // the same transform. Another seed gives this cloud noise of its own.
    clouds.push_back(v2CloudIn(8, testscene::transformed(testscene::scan(room, sb, 720, 300, 0.001, 2), moved),
                             glm::dvec3(moved * glm::dvec4(sb, 1.0)), false, 0));
    pr::Options o;
    o.rounds = 30;
    pr::Control control;
    pr::Report r;
    ASSERT_TRUE(pr::refineBundle(clouds, o, &control, &r)) << r.message;
    ASSERT_EQ(r.clouds.size(), 2u);
    // Compared exactly, since a fixed cloud must keep the identity untouched and not merely come
    // back close to it.
    EXPECT_EQ(r.clouds[0].correction, glm::dmat4(1.0));
    EXPECT_EQ(r.clouds[0].freeDirections, "");
    EXPECT_GT(r.clouds[1].planes, 5u);
    EXPECT_GT(r.matches, 3);
    // The yaw of 0.2 degrees alone moves the place (7, 5, 2) by about 3 cm, as it lies 8.6 m from
    // the z axis, so the 3 mm bound needs both rotation and shift recovered.
    EXPECT_LT(v2WorstError(r.clouds[1].correction, moved, {sb, {1, 1, 1}, {7, 5, 2}}), 0.003);
    EXPECT_LT(r.rmsAfter, r.rmsBefore);
    EXPECT_EQ(r.clouds[1].freeDirections, "");
    EXPECT_TRUE(clouds[1].xyz.empty());  // released once measured
    EXPECT_EQ(control.stage.load(), 2);
}

TEST(RefineV2, ACorridorReportsItsFreeDirection) {
    testscene::Room corridor;
    corridor.shell = testscene::Box{{0, 0, 0}, {60, 2, 3}};  // its ends lie past the far drop
    // Both scanners stand at least 28 m from either end. Floor, ceiling and side walls hold y, z
    // and the rotations, but they look the same after a slide along x.
    const glm::dvec3 sa(28, 1, 1.5), sb(32, 1.1, 1.4);
    std::vector<pr::CloudIn> clouds;
    clouds.push_back(v2CloudIn(1, testscene::scan(corridor, sa, 720, 300, 0.001, 1), sa, true, 1));
    clouds.push_back(v2CloudIn(2, testscene::scan(corridor, sb, 720, 300, 0.001, 2), sb, false, 0));
    pr::Report r;
    ASSERT_TRUE(pr::refineBundle(clouds, pr::Options(), nullptr, &r)) << r.message;
    const std::string& free = r.clouds[1].freeDirections;
    // The free axis is x, which reads as 90 or 270 degrees with azimuth counted from y. A line has
    // no preferred sense, so either answer is right.
    EXPECT_TRUE(free == "horizontal, azimuth 90 deg" || free == "horizontal, azimuth 270 deg") << free;
}

TEST(RefineV2, ClearFailuresMoveNothing) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 sa(2.5, 2.5, 1.5);
    const auto pts = testscene::scan(room, sa, 200, 100, 0.001, 1);
    struct Case {
        const char* name;
        int clouds;
        bool fixedB;
        int smallPoints;  // 0: whole clouds
        const char* message;
    } cases[] = {
        {"one cloud", 1, false, 0, "fewer than two clouds"},
        {"every cloud fixed", 2, true, 0, "every cloud of the bundle is fixed"},
        {"no planes", 2, false, 99,
         "no plane or complex surface was detected on any cloud -- check Geometric features' settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> xyz = pts;
        // scan() writes 100 rows for each azimuth here, so the first 99 points all come from one
        // vertical fan of rays.
        if (c.smallPoints) xyz.resize(size_t(c.smallPoints) * 3);
        std::vector<pr::CloudIn> clouds;
        clouds.push_back(v2CloudIn(1, xyz, sa, true, 1));
        if (c.clouds > 1) clouds.push_back(v2CloudIn(2, xyz, sa, c.fixedB, 0));
        pr::Report r;
        EXPECT_FALSE(pr::refineBundle(clouds, pr::Options(), nullptr, &r));
        EXPECT_EQ(r.message, c.message);
        // Even a failed call reports an entry for each cloud, with the identity as its correction.
        EXPECT_EQ(r.clouds.size(), size_t(c.clouds));
        for (const auto& o : r.clouds) EXPECT_EQ(o.correction, glm::dmat4(1.0));
    }
    // The flag is raised before the call, and the clouds are a usable pair of one fixed and one
    // free, so the refusal is the flag's doing.
    std::atomic<bool> cancel{true};
    pr::Control control;
    control.cancel = &cancel;
    std::vector<pr::CloudIn> clouds;
    clouds.push_back(v2CloudIn(1, pts, sa, true, 1));
    clouds.push_back(v2CloudIn(2, pts, sa, false, 0));
    pr::Report r;
    EXPECT_FALSE(pr::refineBundle(clouds, pr::Options(), &control, &r));
    EXPECT_EQ(r.message, "cancelled");
}

// ---- matching gates ------------------------------------------------------------------------

namespace {

// A fully occupied 4 x 3 m plane through origin with axes u, v (cells of 0.1 m); columns at or
// beyond fromCol are empty.
pr::Plane v2Wall(const glm::dvec3& origin, const glm::dvec3& u, const glm::dvec3& v, int firstCol = 0,
               int endCol = 40) {
    pr::Plane p;
    p.origin = origin;
    p.axisU = glm::normalize(u);
    p.axisV = glm::normalize(v);
    // The normal follows from the order and sign of the axes: X and Z give -y, and reversing u
    // turns it to +y.
    p.normal = glm::cross(p.axisU, p.axisV);
    p.sideU = 4.0;
    p.sideV = 3.0;
    p.cell = 0.1;
    p.cols = 40;
    p.rows = 30;
    // Cells are stored row by row, and columns from firstCol up to but not including endCol are
    // filled. A whole wall has 40 x 30 = 1200 cells of 0.01 square metres, the 12 square metres
    // the sample weights are checked against.
    p.occupancy.assign(size_t(p.cols * p.rows), 0);
    for (int r = 0; r < p.rows; ++r)
        for (int c = firstCol; c < endCol; ++c) p.occupancy[size_t(r * p.cols + c)] = 1, ++p.filled;
    return p;
}

int32_t v2MatchesOf(const pr::Plane& a, const pr::Plane& b, bool stations, const pr::Options& o,
                  std::vector<pr::Sample>* samples = nullptr) {
    // The smallest bundle that can match: two clouds of one plane each, one connection and
    // identity corrections, so the planes are compared just as given. The options are held by
    // pointer and must outlive the call.
    pr::Work w;
    w.options = &o;
    w.n = 2;
    w.planes = {{a}, {b}};
    w.corrections.assign(2, glm::dmat4(1.0));
    w.connections = {{0, 1}};
    w.hasStation = {uint8_t(stations), uint8_t(stations)};
    // Each of the four lists gets one empty entry per cloud, so no complex surface takes part.
    w.complexPos.assign(2, {});
    w.complexNrm = w.targetPos = w.targetNrm = w.complexPos;
    std::vector<pr::Sample> s;
    std::vector<int32_t> counts;
    const int32_t m = pr::matchPlanes(w, samples ? *samples : s, counts, nullptr, nullptr, false);
    return m;
}

}  // namespace

TEST(RefineV2Matching, Gates) {
    const pr::Options o;
    const glm::dvec3 X(1, 0, 0), Z(0, 0, 1);
    const pr::Plane front = v2Wall({0, 0, 0}, X, Z);  // normal -y
    // The origin sits at x = 4 because u runs towards -x; the cells then cover the same 0 to 4 m
    // as the front.
    const pr::Plane back = v2Wall({4, 0, 0}, -X, Z);  // the same wall seen from the other side: normal +y
    // A wall turned by 3 degrees about its middle stands 2 sin(3 deg) = 0.105 m off at its ends.
    // Within 0.03 m lies only 0.57 m either side of the crossing, about 29 % of the length; within
    // 0.1 m it is 1.91 m, about 95 %.
    const double tilt = 3.0 * M_PI / 180.0;
    struct Case {
        const char* name;
        pr::Plane b;
        bool stations;
        int matches;
        double matchDistance;
    } cases[] = {
        {"the same wall", v2Wall({0, 0.02, 0}, X, Z), true, 1, 0.1},
        {"opposite sides, stations known", back, true, 0, 0.1},
        {"opposite sides, no stations", back, false, 1, 0.1},
        {"parallel walls 0.3 m apart", v2Wall({0, 0.3, 0}, X, Z), true, 0, 0.1},
        {"non-overlapping halves", v2Wall({0, 0, 0}, X, Z, 20, 40), true, 0, 0.1},
        // crossing the first at its middle: most of it lies farther than the match distance
        {"a wall that bends away", v2Wall({2.0 - 2.0 * std::cos(tilt), -2.0 * std::sin(tilt), 0},
                                        {std::cos(tilt), std::sin(tilt), 0}, Z), true, 0, 0.03},
        {"the same, with a wider match distance", v2Wall({2.0 - 2.0 * std::cos(tilt), -2.0 * std::sin(tilt), 0},
                                                       {std::cos(tilt), std::sin(tilt), 0}, Z), true, 1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pr::Options oc;
        oc.matchDistance = float(c.matchDistance);
        // This text has to equal the case's name: otherwise the whole front wall is used, which
        // does overlap the right half.
        pr::Plane a = c.name == std::string("non-overlapping halves") ? v2Wall({0, 0, 0}, X, Z, 0, 20) : front;
        EXPECT_EQ(v2MatchesOf(a, c.b, c.stations, oc), c.matches);
    }
    // A match samples both ways, at most 64 each, weighing the overlap area together.
    std::vector<pr::Sample> samples;
    ASSERT_EQ(v2MatchesOf(front, v2Wall({0, 0.02, 0}, X, Z), true, o, &samples), 1);
    ASSERT_EQ(samples.size(), 128u);
    double area = 0.0;
    for (size_t i = 0; i < 64; ++i) area += samples[i].weight;
    EXPECT_NEAR(area, 12.0, 1e-9);
    // Every sample lies 0.02 m from the other wall, so the rms is that distance whatever the
    // weights.
    EXPECT_NEAR(pr::sampleRms(2, samples, nullptr, nullptr), 0.02, 1e-9);
}

TEST(RefineV2Matching, OverlapVisitsAtMostAbout4096Cells) {
    pr::Plane big = v2Wall({0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    big.cols = big.rows = 1000;
    big.sideU = big.sideV = 100.0;
    big.occupancy.assign(1000000, 1);
    std::vector<pr::Sample> out;
    // Rows 0, 16, ... 992 make 63 visits each way, or 3969 cells, each standing for 1.6 x 1.6 m.
    // The area therefore comes to 10160.64, slightly above the true 10000.
    const double area = pr::overlapSamples(big, big, big, big, 0, 1, out);
    EXPECT_NEAR(area, 63.0 * 63.0 * 1.6 * 1.6, 1e-6);  // every 16th row and column of 1000
    EXPECT_EQ(out.size(), 64u);
}
