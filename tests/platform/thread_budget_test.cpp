/*
 * Checks how many cores the process may use and how jobs running at once divide them. The first
 * two cases feed literal cgroup texts to the quota and path lookups, while the last two change the
 * live affinity or thread limit and compare the counts before and after. Pins and shares undo
 * themselves at the end of their block, so the nesting of the blocks matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/thread_budget.h"
#include "support/pinned_cores.h"

using namespace tolm::platform;

TEST(ThreadBudget, CgroupQuotaTextsGiveTheirCores) {
    // Zero stands for no usable quota. A fraction rounds up: 150000 / 100000 is 1.5 and gives 2.
    struct Case {
        const char* text;
        size_t cores;
    } v2[] = {{"max 100000\n", 0},  {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
              {"400000 50000\n", 8}, {"", 0},                {"max", 0},           {"abc 100000", 0},
              {"-1 100000", 0},      {"100000 0", 0}};
    for (const Case& c : v2) EXPECT_EQ(coresFromCpuMax(c.text), c.cores) << "cpu.max '" << c.text << "'";
    struct Cfs {
        const char *quota, *period;
        size_t cores;
    } v1[] = {{"-1\n", "100000\n", 0}, {"400000\n", "100000\n", 4}, {"250000", "100000", 3},
              {"", "100000", 0},       {"100000", "", 0}};
    for (const Cfs& c : v1)
        EXPECT_EQ(coresFromCfsQuota(c.quota, c.period), c.cores) << "cfs " << c.quota << " / " << c.period;
}

TEST(ThreadBudget, CgroupPathIsFoundForEachLayout) {
    const std::string unified = "0::/user.slice/user-1000.slice/session-2.scope\n";
    const std::string hybrid =
        "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n0::/docker/abc\n";
    // Here cpu comes second in the controller list, so comparing just the start of the list would
    // miss this line.
    const std::string v1only = "5:cpuacct,cpu:/ci/job42\n3:cpuset:/\n";
    const std::string cpusetOnly = "3:cpuset:/ci\n";
    EXPECT_EQ(cgroupPathFor(unified, true), "/user.slice/user-1000.slice/session-2.scope");
    EXPECT_EQ(cgroupPathFor(unified, false), "");
    EXPECT_EQ(cgroupPathFor(hybrid, true), "/docker/abc");
    EXPECT_EQ(cgroupPathFor(hybrid, false), "/docker/abc");
    EXPECT_EQ(cgroupPathFor(v1only, true), "");
    EXPECT_EQ(cgroupPathFor(v1only, false), "/ci/job42");
    EXPECT_EQ(cgroupPathFor(cpusetOnly, false), "");  // "cpuset" is not the "cpu" controller
    EXPECT_EQ(cgroupPathFor("", true), "");
}

TEST(ThreadBudget, AffinityAndTheUserLimitBoundTheCores) {
    const size_t all = usableCores();
    EXPECT_GE(all, 1u);
    if (cgroupQuotaCores() > 0) { EXPECT_LE(all, cgroupQuotaCores()); }
    {
        testpin::PinnedCores pin(2);
        if (pin.ok()) { EXPECT_EQ(usableCores(), std::min<size_t>(2, all)); }
        EXPECT_EQ(coresFor(1), 1u);
    }
    // The pin ended with its block; a count cached while pinned would still read 2 here on a
    // larger machine.
    EXPECT_EQ(usableCores(), all);
    setThreadLimit(1);
    EXPECT_EQ(usableCores(), 1u);
    setThreadLimit(0);
    EXPECT_EQ(usableCores(), all);
}

TEST(ThreadBudget, SharesThatRunAtOnceSplitTheCores) {
    testpin::PinnedCores pin(2);
    if (!pin.ok() || usableCores() < 2) GTEST_SKIP() << "fewer than 2 cores";
    const size_t before = threadsInUse();
    ThreadShare first(8);
    EXPECT_EQ(first.threads(), 2u);
    {
        ThreadShare nested(8);  // the same thread: at most its own share, nothing more taken
        EXPECT_EQ(nested.threads(), 2u);
        EXPECT_EQ(threadsInUse(), before + 2);
    }
    size_t other = 0;
    // The first share already holds both cores, so this one gets the minimum of 1. The join puts
    // the write to other before the read below.
    std::thread([&] {
        ThreadShare second(8);  // another job at the same time: its own thread only
        other = second.threads();
    }).join();
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(threadsInUse(), before + 2);
}
