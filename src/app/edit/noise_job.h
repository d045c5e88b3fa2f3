// Noise removal for terrain scans: a ground surface is built on a grid of cells (median
// height per cell, thin cells filled from their neighbours, a local slope per cell with steps
// kept out) and every visible point further than a tolerance above or below it is selected.
// The job runs on its own thread; its ground model is cached so that changing only the
// tolerances re-classifies without measuring the ground again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "edit/folder_point_job.h"
#include "render/section_slabs.h"

namespace tolm {

struct NoiseParams {
    int32_t algorithm = 0;  // 0 "Above / below ground", the only one
    float cellSize = 1.0f;
    float above = 0.5f;  // metres; 0 turns the side off
    float below = 0.3f;
};
static_assert(sizeof(NoiseParams) == 16);

struct NoiseResult {
    std::vector<uint32_t> indices;  // ascending, the view's indices
    FolderTake folder;              // a reduced view's noise records that the view does not hold
    uint64_t viewPoints = 0;        // the view's point count when it was read
    std::string readWords;          // folderReadWords of the read
    std::string readWhy;            // a reduced view judged on its held points: why
    uint32_t above = 0, below = 0;
    uint64_t visible = 0;
    int32_t cols = 0, rows = 0;
    uint64_t measured = 0;
    int32_t pointsPerCell = 0;
    float cellSize = 0.0f;
    bool reused = false;
    double seconds = 0.0;
    std::string error;
};

// The ground model, valid for one cloud state (storage, point count, cell, slabs, revision).
struct NoiseGround {
    const void* storage = nullptr;
    size_t pointCount = 0;
    float cellSize = 0.0f;
    std::vector<SectionSlab> slabs;
    uint64_t revision = 0;
    uint32_t cols = 0, rows = 0;
    float minX = 0.0f, minY = 0.0f;
    std::vector<float> height, slopeX, slopeY;
    std::vector<uint8_t> state;  // 0 no data, 1 filled, 2 measured
    uint64_t visible = 0, measured = 0;
    uint32_t typical = 0, minPoints = 0;
};

// max(1, min(hardware threads, n / grain)).
size_t workersForGrain(size_t n, size_t grain);

class NoiseJob {
public:
    NoiseJob() = default;
    NoiseJob(const NoiseJob&) = delete;
    NoiseJob& operator=(const NoiseJob&) = delete;
    ~NoiseJob();

    // Joins a previous run, then starts one on its own thread. A thread that cannot be
    // started ends the run at once with the reason (done set). A reduced view is judged on every
    // point of its folder unless view.viewOnly gives why not (pointJobView): read on the job's
    // thread and kept for the next run while the view's points are unchanged (revision), so the
    // ground model is reused.
    void start(std::shared_ptr<LoadedOctree> cloud, const NoiseParams& params, std::vector<SectionSlab>&& slabs,
               uint64_t revision, const PointJobView& view = {});
    // Stops a running worker (joined) and drops the cached ground model.
    void cancel();
    NoiseResult takeResult();

    // The worker's body; reads the points under the cloud's positions lock, shared, a block
    // at a time. False with out.error on failure.
    static bool run(const LoadedOctree& cloud, const std::vector<SectionSlab>& slabs, const NoiseParams& params,
                    uint64_t revision, const std::atomic<int32_t>& cancel, std::atomic<float>& progress,
                    NoiseGround* cache, NoiseResult& out);
    static bool measureGround(const LoadedOctree& cloud, const std::vector<SectionSlab>& slabs, float cellSize,
                              uint64_t revision, const std::atomic<int32_t>& cancel, std::atomic<float>& progress,
                              NoiseGround& out, std::string& error);

    std::thread worker;
    std::atomic<int32_t> cancelFlag{0};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> running{false}, done{false};
    NoiseResult result;
    NoiseGround cache;
    // The last folder read (worker only while it runs), of the view at keptOf / keptRevision.
    FolderJobRead kept;
    const LoadedOctree* keptOf = nullptr;
    uint64_t keptRevision = 0;
    std::vector<uint8_t> keptHidden;
};

}  // namespace tolm
