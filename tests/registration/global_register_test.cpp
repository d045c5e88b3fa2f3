// Global register's job without the App: which scans were taken one after another, how
// indoor and outdoor scans are grouped, and a job that fails with the search's reason.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/global_register.h"
#include "registration/workflow/search_frame.h"

using namespace tolm;

namespace {
constexpr double kGrNan = std::numeric_limits<double>::quiet_NaN();
using GrPairs = std::vector<std::pair<int32_t, int32_t>>;
}  // namespace

TEST(GlobalRegister, SequencePairsFromTimesOrNames) {
    struct Case {
        const char* what;
        std::vector<std::string> stems;
        std::vector<double> times;
        GrPairs pairs;
    };
    const std::vector<Case> cases = {
        {"padded series", {"scan001", "scan002", "scan010"}, {kGrNan, kGrNan, kGrNan}, {{0, 1}, {0, 2}, {1, 2}}},
        {"two series", {"A1", "B1", "A2"}, {kGrNan, kGrNan, kGrNan}, {{0, 2}}},
        {"digit counts apart", {"s1", "s01", "s2"}, {kGrNan, kGrNan, kGrNan}, {{0, 2}}},
        {"no digits", {"north", "south"}, {kGrNan, kGrNan}, {}},
        {"each with the next two", {"p4", "p1", "p3", "p2"}, {kGrNan, kGrNan, kGrNan, kGrNan},
         {{1, 3}, {1, 2}, {3, 2}, {3, 0}, {2, 0}}},
        {"scan times decide", {"z9", "a1", "m5"}, {30.0, 10.0, 20.0}, {{1, 2}, {1, 0}, {2, 0}}},
        {"one scan without a time: the names", {"s2", "s1"}, {5.0, kGrNan}, {{1, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(surveySequencePairs(c.stems, c.times), c.pairs) << c.what;

    EXPECT_TRUE(surveySequenceLess({"scan", 3, 9, 0}, {"scans", 1, 1, 1}));  // a prefix first
    EXPECT_TRUE(surveySequenceLess({"s", 1, 9, 0}, {"s", 2, 1, 1}));
    EXPECT_FALSE(surveySequenceLess({"s", 2, 3, 0}, {"s", 2, 3, 1}));
}

TEST(GlobalRegister, IndoorAndOutdoorGroups) {
    struct Case {
        const char* what;
        std::vector<int32_t> kinds;
        bool apart;
        std::vector<GlobalSearchGroup> groups;
    };
    const std::vector<Case> cases = {
        {"kind 0 goes with the indoor majority", {1, 1, 0, 1, 2, 1, 0, 1}, true, {{1, {0, 1, 2, 3, 5, 6, 7}}}},
        {"two groups, indoor first", {2, 1, 2, 2, 1, 2}, true, {{1, {1, 4}}, {2, {0, 2, 3, 5}}}},
        {"kind 0 with the outdoor majority", {2, 0, 2, 1}, true, {{2, {0, 1, 2}}}},
        {"kind 0 joins the indoor tie", {1, 2, 0}, true, {{1, {0, 2}}}},
        {"no group of two: all together", {1, 2}, true, {{0, {0, 1}}}},
        {"apart off", {1, 2, 2}, false, {{0, {0, 1, 2}}}},
    };
    for (const Case& c : cases) {
        const std::vector<GlobalSearchGroup> g = globalSearchGroups(c.kinds, c.apart);
        ASSERT_EQ(g.size(), c.groups.size()) << c.what;
        for (size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].kind, c.groups[i].kind) << c.what;
            EXPECT_EQ(g[i].positions, c.groups[i].positions) << c.what;
        }
    }
}

TEST(GlobalRegister, JobEndsWithTheSearchsReason) {
    GlobalSearchJob job;
    // Two clouds of a few points: no walls to map.
    job.ids = {1, 2};
    job.points = {std::vector<float>(300, 1.0f), std::vector<float>(300, 2.0f)};
    job.grey = {std::vector<uint8_t>(100, 9), std::vector<uint8_t>(7, 9)};  // the second is ignored
    job.stations = {{kGrNan, kGrNan, kGrNan}, {0.0, 0.0, 1.5}};
    job.kinds = {0, 0};
    job.surveyOrder = {0, 1};
    job.sequencePairs = {{0, 1}, {0, 9}};  // a stale position is skipped
    job.transforms.assign(2, glm::dmat4(1.0));
    std::string error;
    ASSERT_TRUE(job.start(GlobalSearchArgs(), &error)) << error;
    job.join();
    EXPECT_TRUE(job.done.load());
    EXPECT_FALSE(job.running.load());
    EXPECT_TRUE(job.results.empty());
    EXPECT_FALSE(job.text.empty());
    EXPECT_NE(job.text, "failed");

    // A cancel before the search: "cancelled", and the job can run again after.
    job.cancel = true;
    runGlobalSearch(job, GlobalSearchArgs());
    EXPECT_FALSE(job.text.empty());
    job.clear();
    EXPECT_TRUE(job.ids.empty());
    EXPECT_TRUE(job.text.empty());
    // A single cloud is not searched.
    job.ids = {1};
    job.points = {std::vector<float>(300, 1.0f)};
    runGlobalSearch(job, GlobalSearchArgs());
    EXPECT_EQ(job.text, "failed");
    EXPECT_TRUE(job.done.load());
}

// The search frame: a cloud about its station, its points put back where its file has them
// and rounded to a millimetre there. The same scan stored about another origin (as the cloud
// store keeps it about the first cloud's bounds minimum) gives the same numbers; the frame's
// poses turn back into the common frame.
TEST(GlobalRegister, SearchFrameDoesNotDependOnTheStoreOrigin) {
    // A scan in its file: millimetre coordinates about a station at (2, 3, 1.5).
    const glm::dvec3 station(2.0, 3.0, 1.5);
    std::vector<glm::dvec3> file;
    for (int i = 0; i < 200; ++i) file.push_back({2.0 + 0.137 * i, 3.0 - 0.021 * (i % 13), 0.25 + 0.004 * (i % 17)});
    // The same move (turned 35 degrees about z at the station, moved 12 m east) in the store.
    const double yaw = 35.0 * 0.017453292519943295;
    auto placed = [&](const glm::dvec3& site, const glm::dvec3& origin, std::vector<float>& mem, glm::dmat4& T) {
        T = glm::dmat4(1.0);
        T[0][0] = std::cos(yaw), T[0][1] = std::sin(yaw), T[1][0] = -std::sin(yaw), T[1][1] = std::cos(yaw);
        const glm::dvec3 pivot = site + station - origin;
        T[3] = glm::dvec4(pivot - glm::dmat3(T) * pivot + glm::dvec3(12.0, 0.0, 0.0), 1.0);
        mem.clear();
        for (const glm::dvec3& g : file) {
            const glm::vec3 landed(site + g - origin);  // floats about the store's origin
            const glm::dvec3 m(T * glm::dvec4(glm::dvec3(landed), 1.0));
            mem.insert(mem.end(), {float(m.x), float(m.y), float(m.z)});
        }
    };
    struct Case {
        const char* what;
        glm::dvec3 site;  // added to the file's coordinates
        glm::dvec3 origin;
    };
    const glm::dvec3 far(512345.678, 5412345.321, 212.5);
    const std::vector<Case> cases = {{"file frame", {}, {}},
                                     {"bounds minimum", {}, {-5.123, -4.456, -1.789}},
                                     {"far site about its bounds minimum", far, far + glm::dvec3(2.0, 2.7, 0.25)}};
    std::vector<float> first;
    for (const Case& c : cases) {
        std::vector<float> mem;
        glm::dmat4 T;
        placed(c.site, c.origin, mem, T);
        const glm::dvec3 stationShared(T * glm::dvec4(c.site + station - c.origin, 1.0));
        const SearchFrame f = searchFrameOf(T, c.origin, {stationShared.x, stationShared.y, stationShared.z}, {});
        EXPECT_NEAR(glm::length(f.originShared - stationShared), 0.0, 1e-6) << c.what;
        EXPECT_NEAR(glm::length(glm::dvec3(f.station[0], f.station[1], f.station[2])), 0.0, 1e-6) << c.what;
        // A scanner found apart from the station (the layout check's) in the same frame: where
        // the search sees it plus the frame's origin is where it stands.
        const glm::dvec3 aside = stationShared + glm::dvec3(0.04, -0.03, -0.1);
        float v[3];
        toSearchFrame(f, float(aside.x), float(aside.y), float(aside.z), v);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(double(v[a]) + f.originShared[a], aside[a], 1e-3) << c.what;
        std::vector<float> seen;
        for (size_t i = 0; i < mem.size(); i += 3) {
            float v[3];
            toSearchFrame(f, mem[i], mem[i + 1], mem[i + 2], v);
            seen.insert(seen.end(), v, v + 3);
            // Where the search sees it plus the frame's origin: where the store has it.
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(double(v[a]) + f.originShared[a], mem[i + size_t(a)], 1e-3) << c.what;
        }
        if (first.empty())
            first = seen;
        else
            EXPECT_EQ(seen, first) << c.what << ": other numbers for the same scan";
    }
    // A pose of b in a's frame, turned back: the same map between the common frame's points.
    glm::dmat4 pose(1.0);
    pose[0][0] = std::cos(0.3), pose[0][1] = std::sin(0.3), pose[1][0] = -std::sin(0.3), pose[1][1] = std::cos(0.3);
    pose[3] = glm::dvec4(1.0, -2.0, 0.5, 1.0);
    const glm::dvec3 fa(10.0, 20.0, 1.0), fb(-3.0, 4.0, 2.0), q(0.7, 0.2, -1.1);
    const glm::dvec3 shared(searchPoseToShared(pose, fa, fb) * glm::dvec4(q + fb, 1.0));
    const glm::dvec3 want = glm::dvec3(pose * glm::dvec4(q, 1.0)) + fa;
    EXPECT_NEAR(glm::length(shared - want), 0.0, 1e-12);
}

// A placed scan whose twin partner the solve left out is not called placed; a twin the solve
// holds both sides of, or one whose placed side is fixed, leaves nothing out.
TEST(GlobalRegister, PlacedScansWithAnUnplacedTwin) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> twins;
        std::vector<uint8_t> placed, fixed;
        std::vector<int32_t> out;
    } cases[] = {
        {"no twins", {}, {1, 1, 1, 0}, {1, 0, 0, 0}, {}},
        {"a doorway twin of a room left out", {{3, 1}, {2, 3}}, {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 2}},
        {"both sides placed", {{1, 2}}, {1, 1, 1, 0}, {1, 0, 0, 0}, {}},
        {"neither side placed", {{3, 4}}, {1, 1, 1, 0, 0}, {1, 0, 0, 0, 0}, {}},
        {"the fixed cloud stays", {{0, 3}}, {1, 1, 1, 0}, {1, 0, 0, 0}, {}},
        {"one cloud of two twins, once", {{1, 3}, {4, 1}}, {1, 1, 1, 0, 0}, {1, 0, 0, 0, 0}, {1}},
        {"a position beyond the lists", {{1, 9}}, {1, 1}, {1, 0}, {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::unresolvedTwinClouds(c.twins, c.placed, c.fixed), c.out) << c.what;
}

// A pair refused only at the indoor job's tight gate whose pose puts the unplaced scan's scanner on
// a third placed scanner counts as a twin: the placed scan may stand in the alike room (2x1 alike
// rooms, a door scan laid one room along by a pair that barely passed). A pose refused clearly,
// one that lands nowhere near, a third scanner of another part, or an outdoor job count nothing.
TEST(GlobalRegister, ARefusedPairLandingOnAPlacedScannerIsATwin) {
    auto shift = [](double x, double y) { return glm::translate(glm::dmat4(1.0), glm::dvec3(x, y, 0.0)); };
    struct Case {
        const char* what;
        const char* text;
        std::array<double, 3> free;
        glm::dmat4 pose;  // of the room (2) into the door (1), in the common frame
        std::vector<int32_t> part;
        bool indoor;
        std::vector<std::pair<int32_t, int32_t>> out;
    } cases[] = {
        // The door (1) stands 6 m off its room (2): its pair puts the room on the first room's scanner.
        {"lands on the first room", "free space", {-1.0, 0.033, 0.035}, shift(-6.0, 0.0), {0, 0, -1}, true, {{1, 2}}},
        {"refused clearly by the free space", "free space", {-1.0, 0.09, 0.2}, shift(-6.0, 0.0), {0, 0, -1}, true, {}},
        {"refused for its share", "overlap", {-1.0, 0.01, 0.01}, shift(-6.0, 0.0), {0, 0, -1}, true, {}},
        {"lands in its own room", "free space", {-1.0, 0.033, 0.035}, shift(0.0, 0.0), {0, 0, -1}, true, {}},
        {"the first room in another part", "free space", {-1.0, 0.033, 0.035}, shift(-6.0, 0.0), {1, 0, -1}, true, {}},
        {"both placed", "free space", {-1.0, 0.033, 0.035}, shift(-6.0, 0.0), {0, 0, 0}, true, {}},
        {"not an indoor job", "free space", {-1.0, 0.033, 0.035}, shift(-6.0, 0.0), {0, 0, -1}, false, {}},
    };
    for (const Case& c : cases) {
        tolm::GlobalSearchJob job;
        job.ids = {10, 11, 12};
        job.transforms.assign(3, glm::dmat4(1.0));
        job.kinds.assign(3, 1);
        // Room 0's scanner at 0; the door's and room 2's where their scans started, 6 m along.
        job.stations = {{0.0, 0.0, 1.6}, {6.0, 0.0, 1.6}, {6.0, 0.0, 1.6}};
        job.args.indoorJob = c.indoor;
        tolm::BlockResult r;
        r.a = 1;
        r.b = 2;
        r.ok = false;
        r.icp.ok = true;
        r.text = c.text;
        r.freeSpace = c.free;
        r.pose = c.pose;
        job.results.push_back(r);
        const std::vector<glm::dmat4> world(3, glm::dmat4(1.0));
        EXPECT_EQ(tolm::alikePlacePairs(job, c.part, world), c.out) << c.what;
    }
}

// The finish's note counts the hypotheses the pair search verified and gives that verification
// its own seconds, with the growing block off (it verifies none) as with it on.
TEST(GlobalRegister, TheNoteCountsWhatTheSearchVerified) {
    auto report = [](int32_t icpRuns, int32_t verified, double search, double placement) {
        BlockReport r;
        r.icpRuns = icpRuns;
        r.verified = verified;
        r.secondsMaps = 2.0;
        r.secondsStarts = 1.0;
        r.secondsPrepare = 1.0;
        r.secondsSearch = search;  // the verification, the growing block's included
        r.secondsPlacement = placement;
        return r;
    };
    const struct {
        BlockReport report;
        int32_t verified;
        double searchSeconds, verifySeconds;
    } cases[] = {
        {report(40, 0, 30.0, 0.0), 40, 4.0, 30.0},
        {report(40, 12, 50.0, 20.0), 52, 4.0, 30.0},
        {report(0, 0, 0.0, 0.0), 0, 4.0, 0.0},
    };
    for (const auto& c : cases) {
        const GlobalSearchFigures f = globalSearchFigures(c.report);
        EXPECT_EQ(f.verified, c.verified);
        EXPECT_DOUBLE_EQ(f.searchSeconds, c.searchSeconds) << c.verified;
        EXPECT_DOUBLE_EQ(f.verifySeconds, c.verifySeconds) << c.verified;
    }
}
