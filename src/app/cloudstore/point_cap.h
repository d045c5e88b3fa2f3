// The point cap of a cloud load: the user's point budget, lowered by the memory guard when the
// free RAM or the GPU memory cannot hold that many points. The memory is shared over every cloud
// of the job (open and queued) by its size, not handed out in opening order; a renderer that
// draws from system memory (a CPU device) is counted in RAM, not by the heap it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolm {

// Memory guard codes, as the Open panel's "Memory guard" setting offers them.
enum MemoryGuard : int { kGuardVrSafe = 0, kGuard2dOnly = 1, kGuardOff = 2 };

// What one loaded point costs in RAM: the 16-byte point, its class byte, its packed normal and
// scan-grid cell, and the two colour backups (display colouring, residual colouring) that
// tools keep beside it.
inline constexpr uint64_t kRamBytesPerLoadedPoint = 16 + 1 + 4 + 4 + 3 + 3;

// A guard never takes the cap below this many points (nor above the budget): a cloud always
// opens with at least an overview.
inline constexpr uint64_t kGuardFloorPoints = 1000000;

struct PointCapInputs {
    uint64_t budgetPoints = 0;
    int guard = kGuard2dOnly;
    uint64_t residentPoints = 0;  // points of the clouds already open
    uint64_t freeRamBytes = 0;    // 0: unknown, no RAM limit
    uint64_t vramBytes = 0;       // largest device-local heap; 0: unknown, no VRAM limit
    // The device draws from system memory (a CPU renderer): its vertex copies cost RAM, and the
    // heap it reports is not a limit of its own.
    bool deviceSharesRam = false;
    // Points of this cloud's folder and of every other cloud open or waiting to open (0:
    // unknown, no share): when memory cannot hold them all, each gets its part.
    uint64_t thisTotal = 0;
    uint64_t othersTotal = 0;
};

struct PointCap {
    uint64_t cap = 0;
    bool limited = false;        // a guard lowered the cap below the budget
    const char* limitedBy = "";  // "", "RAM" or "VRAM"
    uint64_t ramPoints = 0;      // points the free RAM holds (0 when unknown)
    uint64_t vramPoints = 0;     // points the GPU memory holds (0 when unknown or guard off)
    uint64_t available = 0;      // vramPoints less the resident points (0 when none left)
    uint64_t share = 0;          // this cloud's part of the memory shared by size (0: no share)
};

// One memory heap of the device: its size, whether it is the device's own memory, and what
// VK_EXT_memory_budget says this process may take of it now (0: not known).
struct DeviceHeap {
    uint64_t size = 0;
    uint64_t budget = 0;
    bool deviceLocal = false;
};

// The GPU memory the guard counts with: the largest device-local heap, by its budget where the
// device gives one (other programs' use left out), else by its size. 0 without such a heap.
uint64_t deviceMemoryBytes(const DeviceHeap* heaps, size_t count);

// RAM one loaded point takes, with the vertex copies a renderer in system memory keeps.
uint64_t ramBytesPerPoint(int guard, bool deviceSharesRam);

// Settles the cap before any point is read. When memory is short the cap only ever goes
// down: a limit below the floor, or no GPU memory left beside the open clouds, gives the floor
// (or the budget when that is smaller). Guard "Off" keeps the budget whatever the memory.
// With the totals known, a cloud takes no more than its share of what the memory holds for all
// clouds (free now plus what the open ones hold), so the last of a job is not cut to the floor.
PointCap computePointCap(const PointCapInputs& in);

// The message of a finished load: the reduced-overview text (which limit bound, with the
// numbers) when reduced, else "Loaded N points (of T), K nodes.". Cut to 639 bytes.
std::string loadMessage(const PointCap& cap, const PointCapInputs& in, uint64_t loadedPoints,
                        uint64_t totalPoints, uint64_t nodeCount, bool reduced);

}  // namespace tolm
