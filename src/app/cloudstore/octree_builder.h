// Turns a LAS or LAZ file into an octree folder: the points spread over the nodes of an
// octree, each inner node keeping at most one point per cell of a lattice over its cube, the
// nodes stored breadth-first. Memory stays bounded whatever the size of the cloud.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace tolm {

struct OctreeBuildOptions {
    int gridResolution = 128;         // lattice cells per axis of an inner node (8..512)
    int maxLevel = 20;                // nodes at this level are leaves (0..21: deeper keys do not fit)
    uint64_t leafPointLimit = 10000;  // a node receiving more points is split
    uint64_t batchPoints = 65536;     // points per read (at least 4096)
};

struct OctreeBuildStats {
    uint64_t sourcePointCount = 0;
    uint64_t pointCount = 0;
    uint64_t nodeCount = 0;
    int maxLevel = 0;
};

// The 39-byte record of a point during a build: bytes 0..15 its "points.bin" record, byte 16
// its class, bytes 17..20 its packed normal, then the source's 16-bit intensity and GPS time,
// and the index of its record in the source (a save copies that record).
#pragma pack(push, 1)
// A plain record (no initialisers): buffers of millions of them are filled, never cleared.
struct BuildPoint {
    float x, y, z;
    uint8_t r, g, b, intensity;
    uint8_t classification;
    uint8_t normal[4];
    uint16_t sourceIntensity;
    double gpsTime;
    uint64_t sourceRecord;
};
#pragma pack(pop)
static_assert(sizeof(BuildPoint) == 39);
static_assert(std::is_trivial_v<BuildPoint>);

using BuildProgress = std::function<void(float, const char*)>;

// Where a build's time went, phase by phase: wall seconds and CPU seconds of the whole
// process (all threads), for benchmarks and profiling.
struct OctreeBuildPhases {
    // Files: the nodes written in place; Flush: waiting for the disk, then the folder committed.
    enum { Bounds, Root, LargeNodes, Subtrees, Files, Flush, Count };
    double wall[Count] = {}, cpu[Count] = {};
    // The streams of nodes too large for memory, wave by wave: each lane's nodes, points,
    // threads and seconds (the wave's threads idle where a lane ends before the others).
    struct Lane {
        int wave = 0, nodes = 0, threads = 0;
        int readAgain = 0;  // nodes whose children are read again from their files, not written
        uint64_t points = 0;
        double seconds = 0;
    };
    std::vector<Lane> lanes;
    // Each wave's seconds, the thread-seconds its threads had nothing to do, and the pieces a
    // stream's threads streamed for the others.
    struct Wave {
        double seconds = 0, idleThreadSeconds = 0;
        uint64_t helpedPieces = 0;
    };
    std::vector<Wave> waves;
    bool rootInBounds = false;  // the root's pass was made in the bounds pass (build_root_tally.h)
};
inline constexpr const char* kOctreeBuildPhaseNames[OctreeBuildPhases::Count] = {
    "bounds", "root", "large_nodes", "subtrees", "files", "flush"};

// How hard a build may use the machine; the defaults suit a workstation.
struct OctreeBuildTuning {
    int threads = 0;            // 0: one per core the process may use
    uint64_t memoryBudget = 0;  // bytes of points held in memory at once; 0: autoBuildBudget
    bool syncFiles = true;      // the folder counts as on the disk only once it is there (folder_commit.h)
    // A cloud beyond the memory budget streams its root; its children are then read again from
    // the source, a round of them at a time (true), or written to temporary files and read back
    // (false: for a source on a slow disk, which is then read only twice).
    bool childrenFromSource = true;
    // Subtrees held in memory all at once keep their points there until the folder is written
    // (true), instead of passing them through temporary spool files (false: the same bytes).
    bool holdInMemory = true;
    // Nodes held in memory with at least this many points are split by every thread at once
    // (the dense core of a terrestrial scan passes down a chain of such nodes); smaller ones
    // by one thread each, several at a time.
    uint64_t splitTogetherPoints = 1u << 20;
    // A LAZ file's decoded records, when they wait in a file, pass the page cache by: 1 always,
    // 0 never, -1 where the memory free beside the budget cannot hold them.
    int decodedPastCache = -1;
    OctreeBuildPhases* phases = nullptr;  // filled when given
};

// The memory a build takes when its caller names none: a share of the memory the machine has
// free (less what other builds of this process hold), no more than a cloud of `points` needs
// to be built whole in memory, within a floor and a ceiling. A large cloud is then split in
// memory instead of passing again and again through temporary files. A compressed (LAZ) cloud
// held whole also keeps its decoded records in memory, within the same budget.
inline constexpr uint64_t kBuildBudgetFloor = 256ull << 20;
inline constexpr uint64_t kBuildBudgetCeiling = 16ull << 30;
// Half of what is free: the other half keeps the page cache the build reads its source from
// again and writes its folder through (a third streamed a 100 M-point scan through temporary
// files on a machine with 17 GB free, 2.5 times slower than held whole).
inline constexpr uint64_t kBuildBudgetShareOfFree = 2;
uint64_t autoBuildBudget(uint64_t points, uint64_t freeBytes, bool compressed = false);

// Builds the folder outDir from sourcePath. On success every file is complete and in place,
// "metadata.json" last. On failure error says why and the folder holds nothing that counts
// as current (an older complete build stays untouched unless the failure came while files
// were being moved into place). The progress callback runs on the calling thread.
bool buildOctree(const std::string& sourcePath, const std::string& outDir, const OctreeBuildOptions* options,
                 OctreeBuildStats* stats, std::string* error, BuildProgress progress,
                 const OctreeBuildTuning& tuning = OctreeBuildTuning());

inline bool buildOctree(const std::string& sourcePath, const std::string& outDir,
                        const OctreeBuildOptions& options, OctreeBuildStats* stats, std::string* error,
                        BuildProgress progress) {
    return buildOctree(sourcePath, outDir, &options, stats, error, std::move(progress));
}

}  // namespace tolm
