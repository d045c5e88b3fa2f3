// Moving objects on simulated scans with known answers: rooms built from the scan job's mesh
// pieces, scanned from stations with the job's noise, where things stand in some scans only.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "analysis/detect/detect_types.h"
#include "../registration/scan_job_files.h"
#include "moving_house_job.h"
#include "synth/scan_job.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/tri_bvh.h"
#include "support/test_tree.h"

namespace {

struct Scan {
    std::vector<float> xyz;
    glm::dvec3 station{0.0};
};

Scan scanScene(const std::vector<tolm::ScanTriangle>& tris, const glm::dvec3& at, uint64_t seed, int cols = 900,
               int rows = 420) {
    tolm::TriBvh tree;
    buildTriBvh(tree, tris);
    tolm::ScanJobParams p;
    // Stray returns in free space are seen through by every other station; without normals
    // nothing tells them from a moving object, so these rooms leave them out.
    p.outlierFrac = 0.0;
    tolm::ScanStation st;
    st.x = at.x;
    st.y = at.y;
    st.z = at.z;
    std::vector<tolm::ScanPoint> pts;
    tolm::ScanCounters counters;
    tolm::scanStation(tree, p, st, cols, rows, 1.0, seed, pts, counters, 2);
    Scan s;
    s.station = at;
    for (const tolm::ScanPoint& q : pts) {
        s.xyz.push_back(float(q.x));
        s.xyz.push_back(float(q.y));
        s.xyz.push_back(float(q.z));
    }
    return s;
}

std::vector<tolm::ScanTriangle> room(double w, double d, double h) {
    std::vector<tolm::ScanTriangle> t;
    tolm::meshBox(t, {-w / 2, -d / 2, -0.2}, {w / 2, d / 2, 0.0}, tolm::kMatFloor);
    tolm::meshBox(t, {-w / 2, -d / 2, h}, {w / 2, d / 2, h + 0.2}, tolm::kMatCeiling);
    tolm::meshBox(t, {-w / 2 - 0.2, -d / 2, 0}, {-w / 2, d / 2, h}, tolm::kMatWallInterior);
    tolm::meshBox(t, {w / 2, -d / 2, 0}, {w / 2 + 0.2, d / 2, h}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-w / 2, -d / 2 - 0.2, 0}, {w / 2, -d / 2, h}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-w / 2, d / 2, 0}, {w / 2, d / 2 + 0.2, h}, tolm::kMatWallInterior);
    return t;
}

tolm::DetectCloudInput input(const Scan& s) {
    tolm::DetectCloudInput in;
    in.points = s.xyz.data();
    in.count = s.xyz.size() / 3;
    in.stride = 12;
    in.station[0] = s.station.x;
    in.station[1] = s.station.y;
    in.station[2] = s.station.z;
    return in;
}

// The detection over every scan with the default parameters; empty when it fails.
std::vector<tolm::MovingCloudResult> detectAll(const std::vector<Scan>& scans) {
    std::vector<tolm::DetectCloudInput> in;
    for (const Scan& x : scans) in.push_back(input(x));
    std::vector<tolm::MovingCloudResult> r;
    if (!tolm::detectMovingObjects(in, tolm::MovingParams(), nullptr, nullptr, &r, nullptr)) r.clear();
    return r;
}

bool inCylinder(const float* p, double cx, double cy, double r, double top) {
    return std::hypot(p[0] - cx, p[1] - cy) <= r && p[2] <= top;
}

// A person (cylinder) beside a static kerb in a closed room; the person is there for the
// first scan only.
struct PersonRoom : ::testing::Test {
    static std::vector<Scan>& scans() {
        static std::vector<Scan> s;
        return s;
    }
    static void SetUpTestSuite() {
        auto base = room(8, 6, 3);
        tolm::meshBox(base, {0.35, 1.2, 0.0}, {0.6, 1.8, 0.12}, tolm::kMatWood);  // kerb, always there
        auto withPerson = base;
        tolm::meshCylinder(withPerson, {0.0, 1.5, 0.0}, 0.25, 1.75, 16, tolm::kMatFabric, true);
        scans().push_back(scanScene(withPerson, {-2.0, -1.0, 1.5}, 11));
        scans().push_back(scanScene(base, {2.0, -1.0, 1.5}, 12));
    }
};

TEST_F(PersonRoom, OnlyTheFirstCloudHoldsOneObjectWithThePersonAndTheKerbStays) {
    const Scan& a = scans()[0];
    std::vector<tolm::DetectCloudInput> in = {input(a), input(scans()[1])};
    tolm::MovingParams p;
    std::vector<tolm::MovingCloudResult> r;
    tolm::MovingSummary sum;
    ASSERT_TRUE(tolm::detectMovingObjects(in, p, nullptr, nullptr, &r, &sum)) << sum.message;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].objects.size(), 1u);
    EXPECT_TRUE(r[1].objects.empty());
    EXPECT_TRUE(r[1].pointIndices.empty());
    EXPECT_EQ(sum.stationClouds, 2);
    EXPECT_EQ(sum.objects, 1);
    std::set<uint32_t> found(r[0].pointIndices.begin(), r[0].pointIndices.end());
    EXPECT_TRUE(std::is_sorted(r[0].pointIndices.begin(), r[0].pointIndices.end()));
    ASSERT_EQ(r[0].objectOfPoint.size(), r[0].pointIndices.size());
    size_t truth = 0, hit = 0, lowTruth = 0, lowHit = 0, wrong = 0, kerb = 0, kerbTop = 0;
    for (uint32_t i = 0; i < a.xyz.size() / 3; ++i) {
        const float* q = &a.xyz[size_t(i) * 3];
        const bool person = inCylinder(q, 0.0, 1.5, 0.3, 1.8) && q[2] > 0.04f;
        const bool isFound = found.count(i) > 0;
        truth += person;
        hit += person && isFound;
        if (person && q[2] < 0.3f) {
            ++lowTruth;
            lowHit += isFound;
        }
        if (isFound && !inCylinder(q, 0.0, 1.5, 0.45, 1.9)) ++wrong;
        if (q[0] > 0.36f && q[2] > 0.1f && q[2] < 0.13f && q[1] > 1.2f && q[1] < 1.8f) {
            ++kerbTop;
            kerb += isFound;
        }
    }
    ASSERT_GT(truth, 500u);
    EXPECT_GT(double(hit), 0.9 * double(truth));
    EXPECT_GT(double(lowHit), 0.6 * double(lowTruth)) << "the feet join through the base completion";
    EXPECT_LT(double(wrong), 0.02 * double(found.size()));
    // The kerb's top, which the other station confirms, stays (bar a few points beside the
    // person where the ground under the base is not seen).
    ASSERT_GT(kerbTop, 50u);
    EXPECT_LT(double(kerb), 0.15 * double(kerbTop));
    EXPECT_GT(r[0].objects[0].staticBase, 0u);
    EXPECT_FALSE(std::isnan(r[0].objects[0].groundLevel));
    EXPECT_NEAR(r[0].objects[0].groundLevel, 0.0, 0.05);
}

TEST_F(PersonRoom, ThreadsGapsCancelAndRefusals) {
    std::vector<tolm::DetectCloudInput> in = {input(scans()[0]), input(scans()[1])};
    tolm::MovingParams p;
    p.threads = 1;
    std::vector<tolm::MovingCloudResult> one, eight;
    ASSERT_TRUE(tolm::detectMovingObjects(in, p, nullptr, nullptr, &one, nullptr));
    p.threads = 8;
    ASSERT_TRUE(tolm::detectMovingObjects(in, p, nullptr, nullptr, &eight, nullptr));
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(one[c].pointIndices, eight[c].pointIndices);
        EXPECT_EQ(one[c].tested, eight[c].tested);
        EXPECT_EQ(one[c].seenThrough, eight[c].seenThrough);
    }
    ASSERT_FALSE(one[0].pointIndices.empty());

    // Gaps: hide every other found point; none of them comes back, the rest is still found.
    Scan gappy = scans()[0];
    std::set<uint32_t> hidden;
    for (size_t k = 0; k < one[0].pointIndices.size(); k += 2) {
        gappy.xyz[size_t(one[0].pointIndices[k]) * 3] = std::nanf("");
        hidden.insert(one[0].pointIndices[k]);
    }
    std::vector<tolm::DetectCloudInput> gin = {input(gappy), input(scans()[1])};
    std::vector<tolm::MovingCloudResult> g;
    tolm::MovingSummary gs;
    ASSERT_TRUE(tolm::detectMovingObjects(gin, p, nullptr, nullptr, &g, &gs));
    EXPECT_EQ(gs.pointsExamined, int64_t(gin[0].count + gin[1].count)) << "gaps count in whole clouds";
    for (uint32_t i : g[0].pointIndices) EXPECT_EQ(hidden.count(i), 0u);
    EXPECT_EQ(g[0].objects.size(), 1u);

    // Cancel, too few clouds, one station, and an unusable cloud that keeps its entry.
    std::atomic<bool> cancel{true};
    std::atomic<float> progress{0.0f};
    tolm::MovingSummary s;
    std::vector<tolm::MovingCloudResult> r;
    EXPECT_FALSE(tolm::detectMovingObjects(in, p, &cancel, &progress, &r, &s));
    EXPECT_EQ(s.message, "cancelled");
    EXPECT_FALSE(tolm::detectMovingObjects({in[0]}, p, nullptr, nullptr, &r, &s));
    EXPECT_EQ(s.message, "fewer than two clouds");
    auto noStation = in;
    noStation[1].station[2] = std::nan("");
    EXPECT_FALSE(tolm::detectMovingObjects(noStation, p, nullptr, nullptr, &r, &s));
    EXPECT_EQ(s.message, "fewer than two clouds with a scanner position");
    auto withBad = in;
    withBad.push_back(in[1]);
    withBad.back().stride = 8;
    ASSERT_TRUE(tolm::detectMovingObjects(withBad, p, nullptr, &progress, &r, &s));
    EXPECT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[2].pointIndices.empty());
    EXPECT_EQ(progress.load(), 1.0f);
}

TEST(MovingDetect, PersonStillThroughTwoOfFourScansIsFound) {
    const auto base = room(10, 8, 3);
    auto withPerson = base;
    tolm::meshCylinder(withPerson, {0.5, 0.5, 0.0}, 0.25, 1.7, 16, tolm::kMatFabric, true);
    std::vector<Scan> s = {scanScene(withPerson, {-3, -2, 1.5}, 21, 700, 330),
                           scanScene(withPerson, {3, -2, 1.5}, 22, 700, 330),
                           scanScene(base, {-3, 2.5, 1.5}, 23, 700, 330), scanScene(base, {3, 2.5, 1.5}, 24, 700, 330)};
    const std::vector<tolm::MovingCloudResult> r = detectAll(s);
    ASSERT_EQ(r.size(), s.size());
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(r[size_t(c)].objects.size(), 1u) << "cloud " << c;
        size_t inside = 0;
        for (uint32_t i : r[size_t(c)].pointIndices)
            inside += inCylinder(&s[size_t(c)].xyz[size_t(i) * 3], 0.5, 0.5, 0.4, 1.8);
        EXPECT_GT(inside, 0.97 * double(r[size_t(c)].pointIndices.size()));
    }
    EXPECT_TRUE(r[2].objects.empty());
    EXPECT_TRUE(r[3].objects.empty());
}

// A person on a steep slope (1 in 2, and 4 in 5) outdoors: the ground a metre downhill lies far
// below the foot, yet the person stands on the ground under it and is found; the ground around
// the feet stays out of the object, the sheet of it on the steeper slope too, where the plane
// fitted round a cell falls below the cell.
TEST(MovingDetect, PersonOnASlopeIsFoundWithoutTheGroundUnderIt) {
    for (const double rise : {0.5, 0.8}) {
        SCOPED_TRACE(rise);
        auto groundAt = [&](double x) { return rise * x; };
        std::vector<tolm::ScanTriangle> base;
        tolm::meshQuad(base, {-12, -12, groundAt(-12)}, {12, -12, groundAt(12)}, {12, 12, groundAt(12)},
                       {-12, 12, groundAt(-12)}, tolm::kMatGround);
        auto withPerson = base;
        tolm::meshCylinder(withPerson, {0.5, 0.5, groundAt(0.5)}, 0.22, 1.75, 16, tolm::kMatFabric, true);
        const glm::dvec3 at[4] = {{-3, -2, 0}, {3, -2, 0}, {-3, 3, 0}, {3, 3, 0}};
        std::vector<Scan> s;
        for (int k = 0; k < 4; ++k) {
            const glm::dvec3 st(at[k].x, at[k].y, groundAt(at[k].x) + 1.5);
            s.push_back(scanScene(k < 2 ? withPerson : base, st, 61 + uint64_t(k), 900, 420));
        }
        const std::vector<tolm::MovingCloudResult> r = detectAll(s);
        ASSERT_EQ(r.size(), s.size());
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(r[size_t(c)].objects.size(), 1u) << "cloud " << c;
            size_t ground = 0;
            for (uint32_t i : r[size_t(c)].pointIndices) {
                const float* p = &s[size_t(c)].xyz[size_t(i) * 3];
                ground += double(p[2]) <= groundAt(p[0]) + 0.02 && !inCylinder(p, 0.5, 0.5, 0.25, 20.0);
            }
            EXPECT_LE(ground, r[size_t(c)].pointIndices.size() / 50)
                << "cloud " << c << ": " << r[size_t(c)].pointIndices.size() << " taken";
        }
        EXPECT_TRUE(r[2].objects.empty());
        EXPECT_TRUE(r[3].objects.empty());
    }
}

// A person on the crest of a bank at the site's edge, above every scanner's eye: the other
// stations' beams through the spot go on into the sky and return nothing. Those empty bins
// above the horizon are free space; without them nothing judged the person at all.
TEST(MovingDetect, PersonOnTheSkylineIsFound) {
    // Level ground to x = 2, then a bank rising 1 in 2 to its crest at x = 8, where the site ends.
    auto groundAt = [](double x) { return x < 2.0 ? 0.0 : 0.5 * (x - 2.0); };
    std::vector<tolm::ScanTriangle> base;
    tolm::meshQuad(base, {-10, -10, 0}, {2, -10, 0}, {2, 10, 0}, {-10, 10, 0}, tolm::kMatGround);
    tolm::meshQuad(base, {2, -10, 0}, {8, -10, groundAt(8)}, {8, 10, groundAt(8)}, {2, 10, 0}, tolm::kMatGround);
    auto withPerson = base;
    tolm::meshCylinder(withPerson, {7.0, 0.5, groundAt(7.0)}, 0.22, 1.75, 16, tolm::kMatFabric, true);
    const glm::dvec3 at[4] = {{-2, -2, 1.5}, {0, -3, 1.5}, {-2, 3, 1.5}, {0, 4, 1.5}};
    std::vector<Scan> s;
    for (int k = 0; k < 4; ++k) s.push_back(scanScene(k < 2 ? withPerson : base, at[k], 71 + uint64_t(k), 900, 420));
    const std::vector<tolm::MovingCloudResult> r = detectAll(s);
    ASSERT_EQ(r.size(), s.size());
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(r[size_t(c)].objects.size(), 1u) << "cloud " << c;
        size_t person = 0, inside = 0;
        for (size_t i = 0; i < s[size_t(c)].xyz.size() / 3; ++i)
            person += inCylinder(&s[size_t(c)].xyz[i * 3], 7.0, 0.5, 0.25, 5.5) && s[size_t(c)].xyz[i * 3 + 2] > groundAt(7.3) + 0.05;
        for (uint32_t i : r[size_t(c)].pointIndices) inside += inCylinder(&s[size_t(c)].xyz[size_t(i) * 3], 7.0, 0.5, 0.3, 5.5);
        EXPECT_GT(inside, 0.97 * double(r[size_t(c)].pointIndices.size())) << "cloud " << c;
        EXPECT_GT(inside, 0.8 * double(person)) << "cloud " << c;
    }
    EXPECT_TRUE(r[2].objects.empty());
    EXPECT_TRUE(r[3].objects.empty());
}

// A person at the top of a retaining wall, a hand's breadth from its edge: the wall's face
// and the ground at its foot lie 0.7 m down within the person's own ground cells. The person
// stands on the terrace, measured point by point against the ground of each point's cell.
TEST(MovingDetect, PersonBesideADropIsFound) {
    std::vector<tolm::ScanTriangle> base;
    tolm::meshBox(base, {-12, -12, -0.2}, {0.5, 12, 0.7}, tolm::kMatGround);  // the terrace
    tolm::meshQuad(base, {0.5, -12, 0}, {12, -12, 0}, {12, 12, 0}, {0.5, 12, 0}, tolm::kMatGround);
    auto withPerson = base;
    tolm::meshCylinder(withPerson, {0.2, 0.5, 0.7}, 0.22, 1.75, 16, tolm::kMatFabric, true);
    const glm::dvec3 at[4] = {{-3, -2, 2.2}, {5, -2, 1.5}, {-3, 3, 2.2}, {5, 3, 1.5}};
    std::vector<Scan> s;
    for (int k = 0; k < 4; ++k) s.push_back(scanScene(k < 2 ? withPerson : base, at[k], 81 + uint64_t(k), 900, 420));
    const std::vector<tolm::MovingCloudResult> r = detectAll(s);
    ASSERT_EQ(r.size(), s.size());
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(r[size_t(c)].objects.size(), 1u) << "cloud " << c;
        size_t inside = 0;
        for (uint32_t i : r[size_t(c)].pointIndices) inside += inCylinder(&s[size_t(c)].xyz[size_t(i) * 3], 0.2, 0.5, 0.3, 2.5);
        EXPECT_GT(inside, 0.97 * double(r[size_t(c)].pointIndices.size())) << "cloud " << c;
    }
    EXPECT_TRUE(r[2].objects.empty());
    EXPECT_TRUE(r[3].objects.empty());
}

// A person behind a wall as the other stations see it: their beams pass over the wall through
// the upper body only, and the legs, seen by the person's own station alone, no one judges.
// The legs under the seen-through body are what it stands on; the person is found whole.
TEST(MovingDetect, PersonHalfHiddenByAWallIsFoundWhole) {
    std::vector<tolm::ScanTriangle> base;
    tolm::meshQuad(base, {-12, -12, 0}, {12, -12, 0}, {12, 12, 0}, {-12, 12, 0}, tolm::kMatGround);
    tolm::meshBox(base, {2.0, -6.0, 0.0}, {2.2, 6.0, 1.0}, tolm::kMatWallExterior);
    auto withPerson = base;
    tolm::meshCylinder(withPerson, {3.0, 0.5, 0.0}, 0.22, 1.75, 16, tolm::kMatFabric, true);
    const glm::dvec3 at[4] = {{6, -1.5, 1.5}, {-3, -3, 1.5}, {-3, 0.5, 1.5}, {-3, 4, 1.5}};
    std::vector<Scan> s;
    for (int k = 0; k < 4; ++k) s.push_back(scanScene(k == 0 ? withPerson : base, at[k], 91 + uint64_t(k), 900, 420));
    const std::vector<tolm::MovingCloudResult> r = detectAll(s);
    ASSERT_EQ(r.size(), s.size());
    ASSERT_EQ(r[0].objects.size(), 1u);
    size_t person = 0, legs = 0, inside = 0;
    for (size_t i = 0; i < s[0].xyz.size() / 3; ++i) {
        const float* q = &s[0].xyz[i * 3];
        const bool in = inCylinder(q, 3.0, 0.5, 0.25, 2.0) && q[2] > 0.05;
        person += in;
        legs += in && q[2] < 0.8;
    }
    size_t legsFound = 0;
    for (uint32_t i : r[0].pointIndices) {
        const float* q = &s[0].xyz[size_t(i) * 3];
        inside += inCylinder(q, 3.0, 0.5, 0.3, 2.0);
        legsFound += inCylinder(q, 3.0, 0.5, 0.3, 2.0) && q[2] < 0.8;
    }
    EXPECT_GT(inside, 0.97 * double(r[0].pointIndices.size()));
    EXPECT_GT(inside, 0.8 * double(person));
    EXPECT_GT(legsFound, 0.6 * double(legs));
    for (int c = 1; c < 4; ++c) EXPECT_TRUE(r[size_t(c)].objects.empty()) << "cloud " << c;
}

TEST(MovingDetect, RejectionsAndASmallClusterDroppedSilently) {
    const auto base = room(16, 12, 4);
    auto first = base;
    tolm::meshBox(first, {-6.0, -4.0, 0.0}, {-5.4, -3.4, 0.4}, tolm::kMatWood);    // too low
    tolm::meshBox(first, {5.0, -1.0, 1.0}, {5.6, -0.4, 1.9}, tolm::kMatWood);      // lifted
    tolm::meshBox(first, {-3.0, 4.6, 0.0}, {6.0, 4.9, 2.0}, tolm::kMatWood);       // too big (cells)
    tolm::meshBox(first, {2.0, -3.5, 0.0}, {2.01, -2.0, 1.8}, tolm::kMatMetal);     // thin
    tolm::meshBox(first, {0.0, -4.0, 0.0}, {0.08, -3.92, 0.08}, tolm::kMatWood);   // too few points
    const Scan a = scanScene(first, {-2.0, -1.5, 1.5}, 31), b = scanScene(base, {3.0, 1.5, 1.5}, 32);
    std::vector<tolm::DetectCloudInput> in = {input(a), input(b)};
    std::vector<tolm::MovingCloudResult> r;
    ASSERT_TRUE(tolm::detectMovingObjects(in, tolm::MovingParams(), nullptr, nullptr, &r, nullptr));
        EXPECT_TRUE(r[0].objects.empty());
    struct Expect {
        const char* reason;
        float x, y;
    };
    const Expect table[] = {{"too low", -5.7f, -3.7f}, {"lifted", 5.3f, -0.7f}, {"too big (cells)", 1.5f, 4.75f},
                            {"thin", 2.0f, -2.75f}};
    for (const Expect& e : table) {
        bool seen = false;
        for (const tolm::RejectedCandidate& c : r[0].rejected)
            if (std::string(c.reason) == e.reason && c.stats.boxMin[0] - 0.3f <= e.x && e.x <= c.stats.boxMax[0] + 0.3f &&
                c.stats.boxMin[1] - 0.3f <= e.y && e.y <= c.stats.boxMax[1] + 0.3f)
                seen = true;
        EXPECT_TRUE(seen) << e.reason;
    }
    for (const tolm::RejectedCandidate& c : r[0].rejected)
        EXPECT_FALSE(c.stats.boxMin[0] <= 0.1f && c.stats.boxMax[0] >= -0.02f && c.stats.boxMin[1] <= -3.9f &&
                     c.stats.boxMax[1] >= -4.02f && c.stats.boxMax[2] < 0.3f)
            << "the small cluster is dropped without a rejection";
}

TEST(MovingDetect, KeysWrapAndPlanarShare) {
    const int64_t big = (int64_t(1) << 21) - 1;
    EXPECT_EQ(tolm::voxelKey(-1, 0, 0), tolm::voxelKey(big, 0, 0));
    EXPECT_EQ(tolm::voxelKey(0, -5, 3), tolm::voxelKey(0, -5 + (int64_t(1) << 21), 3 - (int64_t(1) << 21)));
    int64_t x, y, z;
    tolm::unpackVoxelKey(tolm::voxelKey(-1048576, 1048575, -7), x, y, z);
    EXPECT_EQ(x, -1048576);
    EXPECT_EQ(y, 1048575);
    EXPECT_EQ(z, -7);
    EXPECT_NE(tolm::voxelKey(-1, 0, 0), tolm::voxelKey(0, 0, 0));

    std::vector<float> plane, ball;
    for (int i = 0; i < 400; ++i) {
        plane.insert(plane.end(), {float(i % 20) * 0.05f, float(i / 20) * 0.05f, 0.0f});
        ball.insert(ball.end(), {std::sin(i * 1.3f), std::cos(i * 0.7f), std::sin(i * 2.9f)});
    }
    EXPECT_FLOAT_EQ(tolm::planarShare(plane, 0.01, 3), 1.0f);
    EXPECT_LT(tolm::planarShare(ball, 0.01, 3), 0.3f);
    EXPECT_EQ(tolm::planarShare(std::vector<float>(57, 0.0f), 0.01, 3), 0.0f);
}

}  // namespace

namespace {

// The scan job's static house and site in the true world, stations from "scans.csv": nothing
// moved, so nothing is found -- windows (glass returns and what lies behind them) and trees
// included.
void staticSite(uint64_t seed, std::vector<tolm::MovingCloudResult>& r, tolm::MovingSummary& sum, size_t& points) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() /
                            ("nirpo-moving-house-" + std::to_string(seed) + "-" + std::to_string(::getpid()));
    tolm::ScanJobParams p = moving_test::houseJob();
    if (seed) p.seed = uint32_t(seed);
    p.outputFrame = 2;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), p, tolm::SynthHooks(), nullptr, &error, &files, 2)) << error;
    std::ifstream csv(folder / "scans.csv");
    std::string line;
    std::vector<Scan> scans;
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
        if (f.size() < 9 || !std::isdigit(static_cast<unsigned char>(f[0][0]))) continue;
        Scan s;
        s.station = glm::dvec3(std::stod(f[6]), std::stod(f[7]), std::stod(f[8]));
        ASSERT_TRUE(testscene::readLasXyz((folder / f[4]).string(), s.xyz)) << f[4];
        scans.push_back(std::move(s));
    }
    test_support::removeTestTree(folder);
    ASSERT_GE(scans.size(), 4u);
    std::vector<tolm::DetectCloudInput> in;
    for (const Scan& s : scans) in.push_back(input(s));
    points = 0;
    for (const Scan& s : scans) points += s.xyz.size() / 3;
    ASSERT_TRUE(tolm::detectMovingObjects(in, tolm::MovingParams(), nullptr, nullptr, &r, &sum)) << sum.message;
}

TEST(MovingDetect, StaticHouseAndSiteGiveNoObject) {
    std::vector<tolm::MovingCloudResult> r;
    tolm::MovingSummary sum;
    size_t points = 0;
    staticSite(0, r, sum, points);
    EXPECT_EQ(sum.objects, 0);
    EXPECT_EQ(sum.pointsFound, 0);
    for (size_t c = 0; c < r.size(); ++c) {
        EXPECT_GT(r[c].stations, 0) << c;
        for (const tolm::MovingObjectStats& o : r[c].objects)
            ADD_FAILURE() << "cloud " << c << ": object at " << o.boxMin[0] << " " << o.boxMin[1] << " " << o.boxMin[2]
                          << " .. " << o.boxMax[0] << " " << o.boxMax[1] << " " << o.boxMax[2] << ", " << o.members
                          << " members, " << o.around << " static around";
    }
}

// A layout whose crowns stand among the stations: each beam returns from a leaf at its own
// depth, so the stations see through leaves another returned from, and those leaves rest on the
// crown's other leaves, no higher over them than a person over the ground. Before the crown's
// static leaves among them were asked, 22 such pieces (6,000 points) were taken as moving.
TEST(MovingDetect, CrownsAmongTheStationsAreNotTakenAsMoving) {
    std::vector<tolm::MovingCloudResult> r;
    tolm::MovingSummary sum;
    size_t points = 0;
    staticSite(1604, r, sum, points);
    ASSERT_GT(points, 1000000u);
    EXPECT_LT(sum.pointsFound * 1000, points) << sum.objects << " objects";
}

}  // namespace
