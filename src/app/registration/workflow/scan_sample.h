// Registration's sample of a scan: every n / count-th point of its octree folder in the folder's
// order, the same points whether the view holds a reduced overview or the whole scan, so Find
// pairs and a pair's own fit give the same answer whatever happened to be loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"
#include "common/job_thread.h"
#include "registration/workflow/search_frame.h"

namespace tolm {

// Called as a registration sample starts reading a reduced scan's folder, on the thread that reads
// it (a test holds reads there to watch the window go on meanwhile); empty unless set.
std::function<void()>& scanFolderReadHook();
void callScanFolderReadHook();

// The points of registration's sample a scan's own level is read on.
inline constexpr int64_t kOwnLevelSample = 200000;

// The stride that thins n points to about count (1 when count is 0 or n is no more).
uint64_t scanSampleStride(uint64_t n, int64_t count);

// The x, y, z of the sample's points, hidden ones left out. Reads the folder of a reduced view
// (call it off the window thread, under the view's shared lock, its display filters lifted as a
// job reads them). A folder that cannot give them leaves the view's own points thinned, noted.
void scanSampleXyz(const LoadedOctree& view, int64_t count, std::vector<float>& xyz);

// Scans' samples read on a thread of their own, for Find pairs as Register and solve starts: on
// views that hold reduced overviews each scan's folder is read, which eight scans of 20 M points
// would make the window wait for. Each sample is taken only for the cloud it was read from,
// standing where it stood (taken).
struct ScanSamplesJob : JobThread {
    std::vector<uint64_t> ids;
    std::vector<std::weak_ptr<LoadedOctree>> clouds;
    std::vector<glm::dmat4> transforms;                           // each cloud's pose when it was read
    std::vector<std::function<void(std::vector<float>&)>> reads;  // each scan's sample, read on the thread
    std::vector<std::vector<float>> samples;                      // left by the thread, one a scan
    std::string failure;
    ~ScanSamplesJob() { stop(); }
    // One scan to read: the cloud id standing at transform, its sample read by read.
    void add(uint64_t id, const std::shared_ptr<LoadedOctree>& cloud, const glm::dmat4& transform,
             std::function<void(std::vector<float>&)> read);
    bool start(std::string* error);
    // The sample read of the cloud id, moved out (copied where keep), when the thread finished
    // and the cloud is that one standing at transform; else false.
    bool take(uint64_t id, const std::shared_ptr<LoadedOctree>& cloud, const glm::dmat4& transform,
              std::vector<float>& out, bool keep = false);
};

// x, y, z and grey (the colour's where any point has one, else the intensity) of sample's points,
// hidden ones left out: what Guided's searches read of a scan.
void greySampleOf(const std::vector<OctreePoint>& sample, std::vector<float>& xyz, std::vector<uint8_t>& grey);

// Global register's sample of a scan: every point of c put in its search frame and kept by each
// point's own draw on the coordinates the search sees (so the same scan gives the same sample
// however it was stored, ordered or moved), with its grey (the colour's, else the intensity).
// c is what a job reads of the scan (wholeCloudOrView), its display filters lifted.
void searchSampleOf(const LoadedOctree& c, const SearchFrame& frame, std::vector<float>& xyz,
                    std::vector<uint8_t>& grey);

// searchSampleOf of every point of a reduced view's folder, read on any thread: its held points
// copied under its shared lock with the points its display filters hide put back (the view is
// not touched), the folder read beside it. A folder that cannot be read leaves the held points.
void readSearchSample(const std::shared_ptr<LoadedOctree>& view, const SearchFrame& frame, std::vector<float>& xyz,
                      std::vector<uint8_t>& grey);

}  // namespace tolm
