/*
 * Asks up to three sources for named points in a fixed order, keeps the first that yields at least
 * one name, and moves its positions into the cloud's frame. Parsing is left to the callbacks
 * passed in; an unset callback simply drops its sources.
 */
#include "cloudstore/point_names.h"

#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_format.h"
#include "common/paths.h"

namespace tolm {

std::vector<CloudPointName> cloudPointNames(const LoadedOctree* cloud, const std::string& path,
                                            const double shift[3], const PointNameReaders& readers) {
    std::vector<CloudPointName> names;
    if (!cloud) return names;
    auto tryRead = [&](const auto& reader, const std::string& file) {
        if (!reader || file.empty()) return false;
        std::vector<CloudPointName> found;
        // Read into a local list, so that a reader failing halfway leaves nothing behind for the
        // next source.
        if (!reader(file, found) || found.empty()) return false;
        names = std::move(found);
        return true;
    };
    const bool found =
        (!cloud->octreeDir.empty() &&
         tryRead(readers.readNamesFile, octreeFile(cloud->octreeDir, "names.txt"))) ||
        (isTextCloudExt(lowerExtension(path)) && tryRead(readers.loadPointNames, path)) ||
        (!path.empty() &&
         tryRead(readers.readNamesFile, std::filesystem::path(path).replace_extension(".names").string()));
    if (!found) return {};
    const double o[3] = {cloud->origin.x, cloud->origin.y, cloud->origin.z};
    // File x 105 with shift -100 and origin 2 becomes 3.
    for (CloudPointName& n : names)
        for (int a = 0; a < 3; ++a) n.p[a] = n.p[a] + shift[a] - o[a];
    return names;
}

}  // namespace tolm
