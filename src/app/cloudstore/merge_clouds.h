// Merging open clouds into one new LAS file where they sit now, with its octree folder and the
// clouds' named points beside it. The job reads each cloud under its positions lock, shared, a
// block at a time, and puts back the points the view only hides (display filters, crops,
// hidden classes) from their saved positions in its own copy, never in the live cloud.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/visible_las_writer.h"

namespace tolm {

// One cloud of a merge: the cloud, the colours to write (3 bytes a point; empty: its own), and
// the view-hidden points with their saved positions (x, y, z per index).
struct MergeSource {
    std::shared_ptr<const LoadedOctree> cloud;
    glm::dmat4 sourceToSaved{1.0};  // its source's coordinates to the merged file's
    glm::dvec3 shift{0.0};          // taken off its points (its global shift, in real coordinates)
    std::vector<uint8_t> colours;
    std::vector<uint32_t> shownIndices;
    std::vector<float> shownPositions;
    // A reduced view, merged with every point of its folder: read on the merge's thread (its held
    // points copied there under its lock, with its classes and normals, the points its display
    // filters hide at their saved places), its edits laid over the folder's points; cloud and
    // colours then become the whole read's. Null for a view that holds every point.
    std::shared_ptr<const LoadedOctree> readFolderOf;
};

// A named point in global coordinates.
struct PointName {
    double p[3] = {0, 0, 0};
    std::string name;
};

// The state a merge shares between its thread and the GUI.
struct MergeState {
    std::mutex mutex;
    std::string text;              // under the mutex
    std::atomic<int32_t> result{0};  // 0 none, 1 merged, 2 failed
    std::atomic<bool> busy{false};
    std::atomic<float> progress{0.0f};
    RecordSaveOutcome offer;  // a failed merge's nearest right choice (a coarser scale), under the mutex
    void setText(const std::string& t) {
        std::lock_guard<std::mutex> g(mutex);
        text = t;
    }
    std::string copyText() {
        std::lock_guard<std::mutex> g(mutex);
        return text;
    }
};

struct MergeInput {
    std::string output;
    CloudFileSave how;  // its scale when chosen; the matrices are the gather's
    std::vector<MergeSource> sources;
    std::vector<PointName> names;
};

// The names file's text: a header naming the target's file, then "x y z name" lines.
std::string pointNamesText(const std::string& targetFileName, const std::vector<PointName>& names);

// Gathers the sources into one cloud at the first one's origin less its shift (the others
// placed by their origins less their shifts), hidden points put back, deleted points left NaN. With toSaved, the
// cloud also keeps its points' source records (madeFrom) and toSaved their files' matrices.
bool gatherMergedCloud(const std::vector<MergeSource>& sources, LoadedOctree& out, std::atomic<float>* progress,
                       std::vector<glm::dmat4>* toSaved = nullptr);

// The whole job: gather, write the LAS, then the names file (through a temporary name), then
// build the octree folder with the names in it. Ends with state.result 1 or 2 and the text
// "Merged ..." or "Merge failed: ...". Catches everything; never throws.
void mergeCloudsJob(std::shared_ptr<MergeInput> input, std::shared_ptr<MergeState> state);

}  // namespace tolm
