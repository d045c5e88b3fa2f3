// The detection job's record and the parts of it that need no window: the wording of the two
// kinds, the thread bodies (reading the scans under their locks, running an engine, writing
// the new cloud), the choice of a free file name, the test of a detection's folder and the
// matching of selected points against the points a detection took out of its scans.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "analysis/detect/detect_types.h"
#include "edit/hide_stack.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"

namespace tolm {

enum DetectKind : int { kDetectMoving = 0, kDetectFoliage = 1 };

struct DetectWording {
    const char* title;
    const char* folder;
    const char* stem;
    const char* layer;
    const char* unit;
    const char* units;
    const char* phrase;
};

// The foliage row for 1, the moving-objects row for any other value.
const DetectWording& detectKindTexts(int kind);

// One scan that gave points to the new cloud.
struct MovScanPoints {
    uint64_t id = 0;
    std::vector<uint32_t> indices;  // ascending
    FolderTake folder;              // a reduced view's found records it does not hold
};

// The found points of a reduced view read whole that the view does not hold: their places in its
// folder's "points.bin" (ascending), each as the whole read gave it (the view's frame, the
// folder's colour) and its class (when the folder has classes).
struct MovUnheld {
    std::vector<uint64_t> places;
    std::vector<OctreePoint> points;
    std::vector<uint8_t> classes;
};

struct MovWrite {
    std::string path;
    std::string error;
    std::shared_ptr<LoadedOctree> cloud;
    std::vector<glm::dmat4> sourceToSaved;  // per file of the cloud's source records
    glm::dvec3 shift{0.0};  // taken off the points of a cloud without records (real coordinates)
    std::string notKept;    // after the write: what the scans' files disagree on and it leaves out
    std::vector<MovScanPoints> scans;
    uint64_t objects = 0;
    bool written = false;
};

// What the detection thread reads of one scan: the cloud (kept alive by the job), the offset
// that brings its points into the run's common frame, and its station there.
struct MovSource {
    std::shared_ptr<LoadedOctree> cloud;
    double offset[3] = {0, 0, 0};
    double station[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::quiet_NaN()};
    bool normals = false;
    std::vector<uint32_t> gridCells;  // moving objects only; empty without a usable grid
    int32_t gridColumns = 0, gridRows = 0;
    // A reduced view is detected on every point of its folder (cloud is then its whole cloud);
    // the found points come back to the held ones through these runs.
    bool readWhole = false;
    std::vector<HeldRun> toView;
    // A reduced view whose folder the job's thread reads (its held points copied there, under its
    // lock): cloud is the view until then, and stays it when the folder cannot give the whole.
    std::shared_ptr<LoadedOctree> folderOf;
    bool wantsGrid = false;  // the scan grid's cells taken from what is read
};

struct MovJob {
    int32_t kind = 0;
    int32_t passedOver = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::atomic<int32_t> stage{0};  // 0 idle, 1 detection, 2 writing
    std::thread thread;
    std::vector<uint64_t> ids;
    std::vector<std::shared_ptr<LoadedOctree>> clouds;
    std::vector<glm::dmat4> transforms;
    std::vector<MovingCloudResult> results;
    std::vector<MovUnheld> unheld;  // per cloud, beside results
    MovingSummary summary;
    bool ok = false;
    std::vector<MovWrite> writes;
    std::mutex mutex;
    std::string message;
    std::vector<uint64_t> lifted;

    void setMessage(const std::string& m) {
        std::lock_guard<std::mutex> g(mutex);
        message = m;
    }
    std::string messageCopy() {
        std::lock_guard<std::mutex> g(mutex);
        return message;
    }
};

// The detection thread: copies each scan's points (and normals) into the common frame under
// the scan's shared positions lock, chunk by chunk, runs the kind's engine and leaves the
// results in the job. Catches everything: a failure ends as ok false with the reason in the
// summary. Sets done, then clears running.
void runDetection(MovJob& job, std::vector<MovSource> sources);

// The writer thread: the job's write records as LAS files with their octree folders. Catches
// everything into the record's error. Sets done, then clears running.
void runDetectionWriter(MovJob& job);

// The new cloud's file in "<folder of firstScan>/<wording.folder>/": the stem, else stem_2 to
// stem_999, the first whose LAS and octree folder are both free. False when none is.
bool chooseDetectionPath(const std::string& firstScanPath, const DetectWording& w, std::string* path);

// True when the folder holding path, or the one above it, is named MOVING_OBJECTS or FOLIAGE
// in any case.
bool isDetectionPath(const std::string& path);

// 2 mm cells of the restore match, wrapped modulo 2^21 per axis.
uint64_t restoreCellKey(double x, double y, double z);

// One selected point's nearest stashed point closer than 2 mm.
struct RestoreMatch {
    double d2 = 4e-6;
    int32_t slot = -1;
    uint64_t entry = 0;
    uint8_t stack = 0;  // 0 delete stack, 1 redo stack
};

// Updates the matches of the selected points (x, y, z floats, hashed by cell into lists of
// selection positions) with the entries of one stack: saved positions plus offset.
// Entries are numbered from firstEntry (a stack's folder records follow its points).
void matchStashEntries(const std::unordered_map<uint64_t, std::vector<uint32_t>>& cells,
                       const std::vector<float>& selected, const float* positions, uint64_t entries,
                       const double offset[3], int32_t slot, uint8_t stack, std::vector<RestoreMatch>& matches,
                       uint64_t firstEntry = 0);

}  // namespace tolm
