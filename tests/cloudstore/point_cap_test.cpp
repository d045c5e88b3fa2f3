#include <gtest/gtest.h>

#include <string>

#include "cloudstore/point_cap.h"

using namespace tolm;

namespace {

constexpr uint64_t kGiB = 1ull << 30;

struct CapCase {
    const char* what;
    PointCapInputs in;
    uint64_t cap;
    const char* limitedBy;
};

}  // namespace

// The guard lowers the cap to what the free RAM and the GPU memory left beside the open clouds
// hold, never below the floor, never above the budget; "Off" keeps the budget.
TEST(PointCap, GuardArithmetic) {
    const uint64_t ram64 = (static_cast<uint64_t>(0.9 * 64.0 * kGiB)) / kRamBytesPerLoadedPoint;
    const CapCase cases[] = {
        {"guard off keeps the budget", {50000000, kGuardOff, 0, 1 * kGiB, 8 * kGiB}, 50000000, ""},
        {"2D only: VRAM once", {1000000000, kGuard2dOnly, 0, 64 * kGiB, 8 * kGiB}, 483183820, "VRAM"},
        {"VR-safe: VRAM twice", {1000000000, kGuardVrSafe, 0, 64 * kGiB, 8 * kGiB}, 241591910, "VRAM"},
        {"resident points use up VRAM",
         {1000000000, kGuard2dOnly, 400000000, 64 * kGiB, 8 * kGiB},
         83183820,
         "VRAM"},
        {"RAM binds before VRAM", {5000000000ull, kGuard2dOnly, 0, 64 * kGiB, 1024 * kGiB}, ram64, "RAM"},
        {"unknown memory: the budget", {5000000000ull, kGuard2dOnly, 0, 0, 0}, 5000000000ull, ""},
        {"budget below every limit", {2000000, kGuardVrSafe, 0, 64 * kGiB, 8 * kGiB}, 2000000, ""},
        // Short memory takes the cap down to the floor, never back up to the budget.
        {"VRAM for 900,000 points", {5000000000ull, kGuard2dOnly, 0, 0, 16000000}, kGuardFloorPoints, "VRAM"},
        {"resident above the VRAM limit",
         {5000000000ull, kGuard2dOnly, 500000000, 0, 8 * kGiB},
         kGuardFloorPoints,
         "VRAM"},
        {"10 MB of free RAM", {5000000000ull, kGuard2dOnly, 0, 10000000, 0}, kGuardFloorPoints, "RAM"},
        {"a budget under the floor stays", {500000, kGuard2dOnly, 900000000, 10000000, 8 * kGiB}, 500000, ""},
    };
    for (const CapCase& c : cases) {
        const PointCap pc = computePointCap(c.in);
        EXPECT_EQ(pc.cap, c.cap) << c.what;
        EXPECT_EQ(std::string(pc.limitedBy), c.limitedBy) << c.what;
        EXPECT_EQ(pc.limited, std::string(c.limitedBy) != "") << c.what;
        EXPECT_LE(pc.cap, c.in.budgetPoints) << c.what;
    }
}

TEST(PointCap, FiguresOfTheGuard) {
    PointCapInputs in{1000000000, kGuard2dOnly, 0, 64 * kGiB, 8 * kGiB};
    PointCap pc = computePointCap(in);
    EXPECT_EQ(pc.vramPoints, 483183820u);
    EXPECT_EQ(pc.available, 483183820u);
    EXPECT_GT(pc.ramPoints, pc.vramPoints);
    in.guard = kGuardOff;
    pc = computePointCap(in);
    EXPECT_EQ(pc.vramPoints, 0u);  // not computed with the guard off
    EXPECT_EQ(pc.available, 0u);
}

TEST(PointCap, LoadMessages) {
    const PointCapInputs in{1000000000, kGuard2dOnly, 0, 64 * kGiB, 8 * kGiB};
    const PointCap pc = computePointCap(in);
    EXPECT_EQ(loadMessage(pc, in, 5, 7, 2, false), "Loaded 5 points (of 7), 2 nodes.");
    const std::string reduced = loadMessage(pc, in, 483000000, 900000000, 1000, true);
    EXPECT_EQ(reduced.rfind("Loaded a reduced 483.0M-point overview of 900.0M -- limited by VRAM.\n", 0), 0u)
        << reduced;
    EXPECT_NE(reduced.find("VRAM 8.0 GB -> 483.2M points (BOUND)."), std::string::npos) << reduced;
    EXPECT_EQ(reduced.find("points (BOUND).  VRAM"), std::string::npos) << reduced;  // RAM did not bind
    EXPECT_NE(reduced.find("Raise it in Open > Load settings > 'Memory guard'."), std::string::npos);
}
