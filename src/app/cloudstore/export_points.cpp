// Hidden points shown for the length of an export, and the source LAS written with them.
#include "cloudstore/export_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/point_filters.h"
#include "cloudstore/visible_las_writer.h"

namespace tolm {

ShownForExport::ShownForExport(LoadedOctree& cloud, std::vector<HiddenPoints> lists)
    : cloud_(cloud), lists_(std::move(lists)), lock_(cloud.positionsLock.mutex) {
    for (const HiddenPoints& l : lists_)
        if (l.indices && l.saved) restorePointPositions(cloud_, *l.indices, *l.saved);
}

ShownForExport::~ShownForExport() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const HiddenPoints& l : lists_) {
        if (!l.indices || !l.saved) continue;
        const size_t n = std::min(l.indices->size(), l.saved->size() / 3);
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = (*l.indices)[k];
            if (i < cloud_.points.size()) cloud_.points[i].x = cloud_.points[i].y = cloud_.points[i].z = nan;
        }
    }
}

bool writeSourceLas(const std::string& path, LoadedOctree& cloud, const std::vector<HiddenPoints>& viewLists,
                    const std::vector<uint8_t>* classColours, std::string* error) {
    std::vector<HiddenPoints> lists = viewLists;
    lists.push_back({&cloud.horizontalHidden, &cloud.horizontalSaved});
    lists.push_back({&cloud.confidenceHidden, &cloud.confidenceSaved});
    const size_t n3 = 3 * cloud.points.size();
    const std::vector<uint8_t>* colours = nullptr;
    if (classColours && classColours->size() == n3) colours = classColours;
    else if (cloud.colourBackup.size() == n3 && n3 > 0) colours = &cloud.colourBackup;
    ShownForExport shown(cloud, std::move(lists));
    return writeVisibleLas(path, cloud, error, colours);
}

namespace {

// One point in integer millimetres of world coordinates; false when it does not fit.
bool exportMillimetres(const glm::dvec3& origin, float x, float y, float z, recap::WPt& w) {
    const double v[3] = {double(x) + origin.x, double(y) + origin.y, double(z) + origin.z};
    int64_t* out[3] = {&w.x, &w.y, &w.z};
    for (int k = 0; k < 3; ++k) {
        const double mm = v[k] * 1000.0;
        if (!std::isfinite(mm) || std::fabs(mm) > 9.0e15) return false;
        *out[k] = std::llround(mm);
    }
    return true;
}

}  // namespace

bool collectRecapPoints(const LoadedOctree& cloud, const std::vector<HiddenPoints>& viewLists,
                        const std::vector<uint8_t>* classColours, std::vector<recap::WPt>& out, std::string* error) {
    out.clear();
    std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    const size_t n = cloud.points.size();
    const size_t n3 = 3 * n;
    const std::vector<uint8_t>* colours = nullptr;
    if (classColours && classColours->size() == n3 && n3 > 0) colours = classColours;
    else if (cloud.colourBackup.size() == n3 && n3 > 0) colours = &cloud.colourBackup;
    const bool classesOk = cloud.hasClasses();
    out.reserve(n);
    auto add = [&](size_t i, float x, float y, float z) {
        recap::WPt w;
        if (!exportMillimetres(cloud.origin, x, y, z, w)) return;
        const OctreePoint& p = cloud.points[i];
        if (colours) {
            w.red = (*colours)[3 * i], w.green = (*colours)[3 * i + 1], w.blue = (*colours)[3 * i + 2];
        } else {
            w.red = p.r, w.green = p.g, w.blue = p.b;
        }
        w.intensity = p.intensity;
        w.cls = classesOk ? cloud.classes[i] : 1;
        out.push_back(w);
    };
    for (size_t i = 0; i < n; ++i) {
        const OctreePoint& p = cloud.points[i];
        if (!std::isnan(p.x)) add(i, p.x, p.y, p.z);
    }
    // Points only the view hides, from their saved places; each once, and only while still
    // hidden in the live array.
    std::vector<bool> taken(n, false);
    for (const HiddenPoints& l : viewLists) {
        if (!l.indices || !l.saved) continue;
        const size_t m = std::min(l.indices->size(), l.saved->size() / 3);
        for (size_t k = 0; k < m; ++k) {
            const uint32_t i = (*l.indices)[k];
            if (i >= n || taken[i] || !std::isnan(cloud.points[i].x)) continue;
            taken[i] = true;
            const float* q = l.saved->data() + 3 * k;
            if (!std::isnan(q[0])) add(i, q[0], q[1], q[2]);
        }
    }
    if (out.empty()) {
        if (error) *error = "no visible points to export";
        return false;
    }
    return true;
}

}  // namespace tolm
