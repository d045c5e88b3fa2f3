// What the point edits keep for the cloud list between frames: the crops of a cloud being
// reloaded, carried over in memory to the same slot's new load; the clouds whose octree was just
// rebuilt, whose crops go beside the new octree; and the watches of the shared delete and
// classify request counters. The App owns one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "edit/crops_file.h"
#include "shell/vr_shared.h"

namespace tolm {

struct PointEditState {
    std::vector<Crop> carriedCrops;
    uint64_t carriedCropsId = 0;
    std::set<std::string> rebuiltCloudPaths;
    RequestWatch pointDeleteWatch, classifyWatch;
};

}  // namespace tolm
