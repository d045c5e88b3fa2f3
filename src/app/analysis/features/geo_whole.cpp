// A Geometric features job reads a reduced view's folder: the held points copied at the start
// (the view goes on changing meanwhile), the folder read on the job's thread, and the stores the
// earlier steps left for every point laid on it.
#include "analysis/features/geo_whole.h"

#include <algorithm>
#include <cmath>

#include "analysis/features/geo_stores.h"
#include "cloudstore/point_filters.h"

namespace tolm {

void seedGeoWhole(const LoadedOctree& view, const GeoWholeStores* kept, GeoWholeInput& in) {
    in.held = heldPointsOf(view, true);
    in.kept = GeoWholeStores{};
    in.out.clear();
    in.runs.clear();
    in.readView.clear();
    in.wholePoints = in.wholeUsed = 0;
    if (!in.held) return;
    // A point a display filter hides is read at its saved place, as the view's own gather reads it.
    showFilteredIn(view, *in.held);
    in.viewDensity = view.densityConfidence;
    in.viewNormalConf = view.normalConfidence;
    in.viewGroups = view.planeGroup;
    if (kept && kept->loadSerial == view.loadSerial) in.kept = *kept;
}

namespace {

// The kept store agrees with the view's at every held point.
bool keptAgrees(const std::vector<uint8_t>& kept, const std::vector<uint8_t>& view, size_t wholePoints,
                const std::vector<HeldRun>& runs) {
    if (kept.size() != wholePoints || runs.empty()) return false;
    for (const HeldRun& r : runs)
        for (uint32_t j = 0; j < r.count; ++j) {
            const size_t v = size_t(r.viewFirst) + j, w = size_t(r.wholeFirst) + j;
            if (v >= view.size() || w >= kept.size() || kept[w] != view[v]) return false;
        }
    return true;
}

// The stores a job's gather reads, and the global confidence built from them as the view's is.
void layStores(LoadedOctree& c, const GeoWholeInput& in, std::vector<uint8_t> density, std::vector<uint8_t> normalConf,
               std::vector<uint8_t> groups) {
    c.densityConfidence = std::move(density);
    c.normalConfidence = std::move(normalConf);
    c.planeGroup = std::move(groups);
    GlobalConfidenceCounts counts;
    buildGlobalConfidenceBytes(c, in.hasScanner ? in.scanner : nullptr, in.nearLimit, in.farLimit, counts);
}

}  // namespace

std::vector<uint8_t> wholeStoreOf(const LoadedOctree& held, const LoadedOctree& whole, const std::vector<HeldRun>& runs,
                                  const std::vector<uint8_t>& kept, const std::vector<uint8_t>& view) {
    if (view.size() != held.points.size()) return {};
    if (keptAgrees(kept, view, whole.points.size(), runs)) return kept;
    return wholeFlagsOf(held, whole, view);
}

std::shared_ptr<LoadedOctree> geoWholeCloud(GeoWholeInput& in, bool needsNormals) {
    auto onView = [&](const std::string& why) {
        in.readView = why;
        in.runs.clear();
        in.wholePoints = in.held->points.size();
        layStores(*in.held, in, in.viewDensity, in.viewNormalConf, in.viewGroups);
        return in.held;
    };
    std::string why;
    std::shared_ptr<LoadedOctree> whole = wholeCloudOf(in.held, &why);
    if (!whole || whole == in.held) return onView(why.empty() ? "its folder could not be read" : why);
    in.runs = heldRunsOf(*in.held, *whole);
    in.wholePoints = whole->points.size();
    const LoadedOctree& held = *in.held;
    // The whole read takes the normals fitted here on every point, else the folder's own.
    if (needsNormals && held.hasNormals() && !whole->hasNormals())
        return onView("its normals were computed on the view only -- compute them again");
    layStores(*whole, in, wholeStoreOf(held, *whole, in.runs, in.kept.density, in.viewDensity),
              wholeStoreOf(held, *whole, in.runs, in.kept.normalConf, in.viewNormalConf),
              wholeStoreOf(held, *whole, in.runs, in.kept.groups, in.viewGroups));
    in.kept = GeoWholeStores{};
    return whole;
}

std::vector<uint8_t> measureBytesOf(size_t n, const std::vector<uint32_t>& indices, const std::vector<float>& values) {
    std::vector<uint8_t> store(n, kNotMeasured);
    const size_t count = std::min(indices.size(), values.size());
    for (size_t u = 0; u < count; ++u) {
        const float v = values[u] > 0.0f ? std::min(values[u], 1.0f) : 0.0f;
        if (indices[u] < n) store[indices[u]] = uint8_t(lroundf(v * 250.0f));
    }
    return store;
}

}  // namespace tolm
