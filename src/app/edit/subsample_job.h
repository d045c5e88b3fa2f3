// Thinning of a cloud's visible points to a minimum spacing, on a background thread. Spatial
// keeps a point when no kept point lies within the distance (array order, so the octree's
// coarse samples come first); Keep edges thins edge cells of a coarse shape grid with a finer
// distance. The result is the list of points to remove, applied by the view as one delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "edit/folder_point_job.h"

namespace tolm {

struct SubsampleParams {
    int32_t mode = 0;  // 0 Spatial, 1 Keep edges (others: Spatial)
    float minDistance = 0.05f;
    float edgeDistance = 0.01f;
    float edgeSensitivity = 0.5f;
};
static_assert(sizeof(SubsampleParams) == 16);

struct SubsampleResult {
    std::vector<uint32_t> removed;  // ascending, the view's indices
    // Their positions (x, y, z each) as the thread read them last, the delete's undo: written
    // here, 240 MB for 15 M points took the window's time. Good while the view's points are as
    // they were when the job started (viewRefreshes, viewData: the view's at its start).
    std::vector<float> removedPos;
    uint64_t viewRefreshes = 0;
    const void* viewData = nullptr;
    FolderTake folder;              // a reduced view's folder records it removes that the view does not hold
    uint64_t viewPoints = 0;        // the view's point count when it was read
    std::string readWords;          // folderReadWords of the read
    std::string readWhy;            // a reduced view judged on its held points: why
    uint64_t visible = 0, kept = 0;
    uint64_t cells = 0, edgeCells = 0, edgePoints = 0;
    double seconds = 0.0;
    std::string error;
};

// Eigenvalues ascending and the unit eigenvector of the smallest, closed form, of the
// symmetric matrix (xx, xy, xz, yy, yz, zz).
void symmetricEigen3(double xx, double xy, double xz, double yy, double yz, double zz, double lambda[3],
                     double normal[3]);

// The kept points of one distance, hashed by cell of that size, searched in the 27 cells
// around a point.
struct ThinGrid {
    float d = 0.0f, inv = 0.0f;
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    std::vector<uint64_t> keys;
    std::vector<uint32_t> heads;
    uint64_t used = 0;
    std::vector<float> xs, ys, zs;
    std::vector<uint32_t> next;

    void init(float distance, const float origin[3], uint64_t expected);
    // True (and the point kept) when no kept point lies strictly within d.
    bool tryKeep(float x, float y, float z);

private:
    uint64_t keyOf(int64_t cx, int64_t cy, int64_t cz) const;
    int64_t slotOf(uint64_t key) const;
    void grow();
};

// The positions of the held points at indices (x, y, z each), read under the cloud's shared
// lock; empty when an index is past the points.
std::vector<float> heldPositionsOf(const LoadedOctree& cloud, const std::vector<uint32_t>& indices);

class SubsampleJob {
public:
    SubsampleJob() = default;
    SubsampleJob(const SubsampleJob&) = delete;
    SubsampleJob& operator=(const SubsampleJob&) = delete;
    ~SubsampleJob();

    // Cancels and joins a previous run, then starts one. A thread that cannot be started ends
    // the run at once with the reason (done set). A reduced view is thinned over every point of
    // its folder (read on the job's thread) unless view.viewOnly gives why not (pointJobView).
    void start(std::shared_ptr<LoadedOctree> cloud, const SubsampleParams& params, const PointJobView& view = {});
    void cancel();
    SubsampleResult takeResult();
    // The run's body: reads the points under the cloud's positions lock, shared, a block at a
    // time. False with out.error on failure.
    static bool run(const LoadedOctree& cloud, const SubsampleParams& params, const std::atomic<bool>& cancel,
                    std::atomic<float>& progress, SubsampleResult& out);

    std::thread worker;
    std::atomic<bool> cancelFlag{false};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> running{false}, done{false};
    SubsampleResult result;
};

}  // namespace tolm
