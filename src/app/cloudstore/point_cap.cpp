/*
 * Works out how many points a cloud may load, from the free RAM, the GPU memory and the cloud's
 * size among the job's clouds. computePointCap starts from the budget and applies the RAM limit,
 * then the VRAM limit, through lowerCapTo, which can only tighten the cap. The PointCap it returns
 * also carries the figures behind the result; loadMessage prints them beside the inputs, so it
 * needs the same PointCapInputs.
 */
#include "cloudstore/point_cap.h"

#include <algorithm>
#include <cstdio>

namespace tolm {

namespace {

// Lowers the cap to a limit, never below the floor and never upwards.
void lowerCapTo(PointCap& pc, uint64_t limit, const char* by) {
    if (limit >= pc.cap) return;
    // The floor is itself held to the current cap, so a small budget is not raised: a cap of 5M
    // with a limit of 300k becomes 1M, while a cap of 800k stays as it is and is not marked
    // limited.
    const uint64_t lowered = std::max(limit, std::min(pc.cap, kGuardFloorPoints));
    if (lowered >= pc.cap) return;
    pc.cap = lowered;
    pc.limited = true;
    pc.limitedBy = by;
}

uint64_t ninetyPercent(uint64_t bytes) {
    return static_cast<uint64_t>(0.9 * static_cast<double>(bytes));
}

// This cloud's part of `capacity` points, by its size among all the job's clouds.
uint64_t shareOf(uint64_t capacity, const PointCapInputs& in) {
    if (in.thisTotal == 0) return ~uint64_t(0);
    const double all = double(in.thisTotal) + double(in.othersTotal);
    // With a capacity of 60M, 30M points here and 90M in the others, the share is 60M * 30/120 =
    // 15M. A capacity of 200M would give 50M, more than this cloud has, so no limit applies.
    const uint64_t share = uint64_t(double(capacity) * (double(in.thisTotal) / all));
    return share >= in.thisTotal ? ~uint64_t(0) : share;  // a share that holds it all is no limit
}

}  // namespace

uint64_t deviceMemoryBytes(const DeviceHeap* heaps, size_t count) {
    const DeviceHeap* largest = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (heaps[i].deviceLocal && (!largest || heaps[i].size > largest->size)) largest = &heaps[i];
    if (!largest) return 0;
    return largest->budget > 0 ? std::min(largest->budget, largest->size) : largest->size;
}

uint64_t ramBytesPerPoint(int guard, bool deviceSharesRam) {
    if (!deviceSharesRam || guard == kGuardOff) return kRamBytesPerLoadedPoint;
    // The vertex copy costs the same 16 or 32 bytes that computePointCap otherwise charges to
    // VRAM, so a point takes 47 or 63 bytes instead of 31.
    return kRamBytesPerLoadedPoint + (guard == kGuard2dOnly ? 16 : 32);
}

PointCap computePointCap(const PointCapInputs& in) {
    PointCap pc;
    pc.cap = in.budgetPoints;
    if (in.freeRamBytes != 0) {
        pc.ramPoints = ninetyPercent(in.freeRamBytes) / ramBytesPerPoint(in.guard, in.deviceSharesRam);
        // The open clouds' points are out of the free RAM already; the share counts them back.
        const uint64_t share = shareOf(pc.ramPoints + in.residentPoints, in);
        pc.share = share != ~uint64_t(0) ? share : 0;
        lowerCapTo(pc, std::min(pc.ramPoints, share), "RAM");
    }
    if (in.vramBytes != 0 && in.guard != kGuardOff && !in.deviceSharesRam) {
        // The shifts divide by 16 or 32 bytes a point: 8,000,000,000 bytes hold about 450M points
        // under the 2D guard, else about 225M.
        pc.vramPoints = ninetyPercent(in.vramBytes) >> (in.guard == kGuard2dOnly ? 4 : 5);
        // The counts are unsigned, so a plain subtraction could wrap to a huge limit; 0 makes
        // lowerCapTo fall to its floor.
        pc.available = in.residentPoints < pc.vramPoints ? pc.vramPoints - in.residentPoints : 0;
        const uint64_t share = shareOf(pc.vramPoints, in);
        if (share != ~uint64_t(0) && (pc.share == 0 || share < pc.share)) pc.share = share;
        lowerCapTo(pc, std::min(pc.available, share), "VRAM");
    }
    // Only the lowering is undone; ramPoints keeps its figure.
    if (in.guard == kGuardOff) {
        pc.cap = in.budgetPoints;
        pc.limited = false;
        pc.limitedBy = "";
    }
    return pc;
}

std::string loadMessage(const PointCap& cap, const PointCapInputs& in, uint64_t loadedPoints,
                        uint64_t totalPoints, uint64_t nodeCount, bool reduced) {
    char buf[640];
    if (reduced) {
        const bool ram = std::string(cap.limitedBy) == "RAM";
        const bool vram = std::string(cap.limitedBy) == "VRAM";
        std::snprintf(buf, sizeof buf,
                      "Loaded a reduced %.1fM-point overview of %.1fM -- limited by %s.\n"
                      "RAM free %.1f GB -> %.1fM points%s.  VRAM %.1f GB -> %.1fM points%s.\n"
                      "Raise it in Open > Load settings > 'Memory guard'.",
                      loadedPoints / 1e6, totalPoints / 1e6, cap.limitedBy, in.freeRamBytes / 1073741824.0,
                      cap.ramPoints / 1e6, ram ? " (BOUND)" : "", in.deviceSharesRam ? 0.0 : in.vramBytes / 1073741824.0,
                      cap.available / 1e6, vram ? " (BOUND)" : "");
        std::string text = buf;
        if (in.deviceSharesRam) text += "\nThe renderer draws from system memory: its copy is counted in RAM.";
        if (cap.share != 0 && in.othersTotal != 0)
            text += "\nThe memory is shared by size over this cloud and " + std::to_string(in.othersTotal / 1000000) +
                    "M points of the others.";
        // The sentences appended after snprintf can pass the buffer's length, so the limit is
        // applied again here.
        return text.substr(0, 639);
    } else {
        std::snprintf(buf, sizeof buf, "Loaded %zu points (of %llu), %llu nodes.",
                      static_cast<size_t>(loadedPoints), static_cast<unsigned long long>(totalPoints),
                      static_cast<unsigned long long>(nodeCount));
    }
    return buf;
}

}  // namespace tolm
