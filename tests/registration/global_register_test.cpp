// Global register's job without the App: which scans were taken one after another, how
// indoor and outdoor scans are grouped, and a job that fails with the search's reason.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "registration/workflow/global_register.h"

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
