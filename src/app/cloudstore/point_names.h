// The named points of a cloud: found beside or inside its octree folder and placed in the
// cloud's own float frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// A name at a position (metres). The App's slot keeps these as its own named points.
struct CloudPointName {
    std::string name;
    double p[3] = {0, 0, 0};
};

// Readers of the names files (the text formats own them): each fills out with the names of a
// file and returns true when it found any.
struct PointNameReaders {
    // A names file: lines of x, y, z and a name ("names.txt" in an octree folder, ".names").
    std::function<bool(const std::string& path, std::vector<CloudPointName>& out)> readNamesFile;
    // The name column of a text cloud.
    std::function<bool(const std::string& textCloudPath, std::vector<CloudPointName>& out)> loadPointNames;
};

// The names of a cloud opened from path, from the first source that has them: the octree
// folder's "names.txt", the text cloud itself, then the path with ".names" as extension.
// Positions become file position + shift - the cloud's origin. Empty without a cloud.
std::vector<CloudPointName> cloudPointNames(const LoadedOctree* cloud, const std::string& path,
                                            const double shift[3], const PointNameReaders& readers);

}  // namespace tolm
