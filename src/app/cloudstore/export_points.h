// Exports write a cloud as the user edited it: points the view only hides (crops, hidden
// classes, display filters) come back for the export, deleted points stay out. The hidden
// points are put back in the live array under the cloud's positions lock, held exclusively so
// no job sees the half-shown state, and hidden again on every way out, a thrown one included.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/visible_las_writer.h"

namespace tolm {

// A list of hidden points and their saved x, y, z (entry k for index k).
struct HiddenPoints {
    const std::vector<uint32_t>* indices = nullptr;
    const std::vector<float>* saved = nullptr;
};

// Shows the listed points for its lifetime; the lock is held until it ends.
class ShownForExport {
public:
    ShownForExport(LoadedOctree& cloud, std::vector<HiddenPoints> lists);
    ~ShownForExport();
    ShownForExport(const ShownForExport&) = delete;
    ShownForExport& operator=(const ShownForExport&) = delete;

private:
    LoadedOctree& cloud_;
    std::vector<HiddenPoints> lists_;
    std::unique_lock<std::shared_mutex> lock_;
};

// The "_source.las" of an export: the cloud's visible points with the view's hidden lists and
// the cloud's two display-filter lists put back. Colours: classColours when it holds 3 bytes a
// point (the colours under a classification colouring), else the cloud's colour backup when it
// does, else the points' own. Written as every cloud's points are (writeCloudFile: each kept
// point's own source record where the cloud has them); the points are hidden again in every case.
bool writeSourceLas(const std::string& path, LoadedOctree& cloud, const std::vector<HiddenPoints>& viewLists,
                    const std::vector<uint8_t>* classColours, const CloudFileSave& how, std::string* error);

}  // namespace tolm
