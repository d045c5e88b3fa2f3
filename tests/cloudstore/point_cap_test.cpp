#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A job's clouds share the memory by their size, whatever order they open in; a renderer in
// system memory is counted in RAM, not by the heap it reports (lavapipe: 2 GB).
TEST(PointCap, MemoryIsSharedByTheJobsCloudsAndACpuRendererCountsInRam) {
    constexpr uint64_t kScan = 20000000;
    // Room for 80 M points of RAM (2D only on a CPU device: 31 + 16 bytes a point).
    const uint64_t ramFor80M = uint64_t(80e6 * double(ramBytesPerPoint(kGuard2dOnly, true)) / 0.9) + 64;
    PointCapInputs in;
    in.budgetPoints = 5000000000ull;
    in.guard = kGuard2dOnly;
    in.vramBytes = 2 * kGiB;  // what lavapipe reports
    in.deviceSharesRam = true;
    in.thisTotal = kScan;
    // Eight 20 M scans opened one after another: each takes its eighth of what memory holds,
    // the last as much as the first.
    uint64_t resident = 0, freeRam = ramFor80M;
    std::vector<uint64_t> caps;
    for (int k = 0; k < 8; ++k) {
        in.residentPoints = resident;
        in.freeRamBytes = freeRam;
        in.othersTotal = 7 * kScan;
        const PointCap pc = computePointCap(in);
        caps.push_back(pc.cap);
        EXPECT_STREQ(pc.limitedBy, "RAM") << k;
        resident += pc.cap;
        freeRam -= pc.cap * ramBytesPerPoint(kGuard2dOnly, true);
    }
    // Within a tenth of an eighth each (the free memory's margin shrinks as clouds land), the
    // last never less than the first, and all of them inside the free RAM there was.
    for (uint64_t c : caps) EXPECT_NEAR(double(c), 10e6, 1e6);
    EXPECT_GE(caps.back(), caps.front());
    EXPECT_LE(resident * ramBytesPerPoint(kGuard2dOnly, true), ramFor80M);

    // The same memory holds all eight whole: nobody is cut, and the 2 GB heap does not bind.
    in.residentPoints = 0;
    in.freeRamBytes = 16 * kGiB;
    in.othersTotal = 7 * kScan;
    PointCap whole = computePointCap(in);
    EXPECT_GE(whole.cap, kScan);
    // The old count, the heap as VRAM, cut the eighth scan to the floor.
    in.deviceSharesRam = false;
    in.residentPoints = 7 * kScan;
    PointCap asVram = computePointCap(in);
    EXPECT_STREQ(asVram.limitedBy, "VRAM");
    EXPECT_EQ(asVram.cap, kGuardFloorPoints);

    // A GPU's own memory is shared the same way: 8 GB holds 483 M points once; two clouds of
    // 400 M and 600 M take 40 % and 60 % of it.
    PointCapInputs gpu{5000000000ull, kGuard2dOnly, 0, 64 * kGiB, 8 * kGiB};
    gpu.thisTotal = 400000000;
    gpu.othersTotal = 600000000;
    const PointCap first = computePointCap(gpu);
    EXPECT_STREQ(first.limitedBy, "VRAM");
    EXPECT_EQ(first.cap, uint64_t(483183820.0 * 0.4));
    gpu.residentPoints = first.cap;
    gpu.thisTotal = 600000000;
    gpu.othersTotal = 400000000;
    const PointCap second = computePointCap(gpu);
    EXPECT_EQ(second.cap, uint64_t(483183820.0 * 0.6));
    const std::string text = loadMessage(second, gpu, second.cap, 600000000, 100, true);
    EXPECT_NE(text.find("shared by size"), std::string::npos) << text;
}

// The GPU memory the guard counts: the largest device-local heap, by the budget the driver gives
// this process where it gives one (a discrete GPU already half used by another program), never
// more than the heap; system-memory heaps never count.
TEST(PointCap, DeviceMemoryIsTheLargestLocalHeapByItsBudget) {
    constexpr uint64_t G = 1ull << 30;
    struct Case {
        const char* what;
        std::vector<DeviceHeap> heaps;
        uint64_t want;
    };
    const Case cases[] = {
        {"no heaps", {}, 0},
        {"only system memory", {{16 * G, 12 * G, false}}, 0},
        {"no budget known: the heap's size", {{8 * G, 0, true}, {32 * G, 0, false}}, 8 * G},
        {"budget known: what this process may take", {{8 * G, 3 * G, true}, {32 * G, 20 * G, false}}, 3 * G},
        {"the largest local heap, not the largest budget", {{256u << 20, 200u << 20, true}, {8 * G, 5 * G, true}}, 5 * G},
        {"a budget above the heap is the heap", {{4 * G, 6 * G, true}}, 4 * G},
    };
    for (const Case& c : cases) EXPECT_EQ(deviceMemoryBytes(c.heaps.data(), c.heaps.size()), c.want) << c.what;
}
