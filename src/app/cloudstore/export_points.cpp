// Hidden points shown for the length of an export, and the source LAS written with them.
#include "cloudstore/export_points.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/point_filters.h"
#include "cloudstore/visible_las_writer.h"

namespace tolm {

// Members are initialised in declaration order, so the exclusive lock is already held when the
// body puts the first point back. The lists hold pointers only: the index and saved vectors must
// outlive this object.
ShownForExport::ShownForExport(LoadedOctree& cloud, std::vector<HiddenPoints> lists)
    : cloud_(cloud), lists_(std::move(lists)), lock_(cloud.positionsLock.mutex) {
    for (const HiddenPoints& l : lists_)
        if (l.indices && l.saved) restorePointPositions(cloud_, *l.indices, *l.saved);
}

// The body runs before the members are destroyed, so the points become NaN again while lock_ is
// still held.
ShownForExport::~ShownForExport() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const HiddenPoints& l : lists_) {
        if (!l.indices || !l.saved) continue;
        // Three floats are saved for an index: 5 indices with 12 floats give min(5, 4) = 4 points.
        const size_t n = std::min(l.indices->size(), l.saved->size() / 3);
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = (*l.indices)[k];
            if (i < cloud_.points.size()) cloud_.points[i].x = cloud_.points[i].y = cloud_.points[i].z = nan;
        }
    }
}

bool writeSourceLas(const std::string& path, LoadedOctree& cloud, const std::vector<HiddenPoints>& viewLists,
                    const std::vector<uint8_t>* classColours, const CloudFileSave& how, std::string* error) {
    std::vector<HiddenPoints> lists = viewLists;
    lists.push_back({&cloud.horizontalHidden, &cloud.horizontalSaved});
    lists.push_back({&cloud.confidenceHidden, &cloud.confidenceSaved});
    const size_t n3 = 3 * cloud.points.size();
    const std::vector<uint8_t>* colours = nullptr;
    // The size must match exactly, as colours are taken by point number; a list of another length
    // is passed over.
    if (classColours && classColours->size() == n3) colours = classColours;
    else if (cloud.colourBackup.size() == n3 && n3 > 0) colours = &cloud.colourBackup;
    // Declared before the write so that its destructor runs after writeCloudFile has returned or
    // thrown.
    ShownForExport shown(cloud, std::move(lists));
    return writeCloudFile(path, cloud, how, colours, {}, error, nullptr);
}

}  // namespace tolm
