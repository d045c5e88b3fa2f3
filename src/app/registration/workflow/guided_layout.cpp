// The joined scans tested as one layout, and the links each contradiction puts in doubt.
#include "registration/workflow/guided_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <queue>

#include <glm/mat4x4.hpp>

#include "registration/engines/pair_candidates.h"
#include "registration/workflow/layout_check.h"

namespace tolm {

namespace {

bool glFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void guidedEstimateStation(const std::vector<float>& points, glm::dvec3& station, const glm::dvec3& fileOrigin) {
    if (glFinite(station) || points.empty()) return;
    const glm::dvec3 spot = estimateFloorSpot(points);
    if (!glFinite(spot)) return;
    station = spot + glm::dvec3(0.0, 0.0, kScannerAboveFloorSpot);
    if (scannerClearlyAt(points, fileOrigin, station)) station = fileOrigin;
}

std::vector<std::pair<uint64_t, uint64_t>> guidedLayoutClashes(const std::vector<GuidedLayoutScan>& scans,
                                                               const std::vector<CloudLink>& links,
                                                               const SearchParams& params) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    CloudBundles parts;
    computeBundles(links, parts);
    std::map<uint64_t, int32_t> position;
    for (size_t i = 0; i < scans.size(); ++i) position[scans[i].id] = int32_t(i);
    LayoutCheckIn in;
    in.params = params;
    // The points stand where the run put them: no scan moves.
    in.moves.assign(scans.size(), glm::dmat4(1.0));
    in.placed.assign(scans.size(), 0);
    in.component.assign(scans.size(), -1);
    std::vector<const std::vector<float>*> points;
    std::vector<std::array<double, 3>> stations;
    for (size_t i = 0; i < scans.size(); ++i) {
        points.push_back(scans[i].points);
        stations.push_back({scans[i].station.x, scans[i].station.y, scans[i].station.z});
        const auto part = parts.bundleOf.find(scans[i].id);
        if (part == parts.bundleOf.end() || !scans[i].points) continue;
        in.placed[i] = 1;
        in.component[i] = part->second;
    }
    if (std::count(in.placed.begin(), in.placed.end(), 1) < 2) return out;
    for (const CloudLink& l : links) {
        const auto a = position.find(l.idA), b = position.find(l.idB);
        if (a != position.end() && b != position.end()) in.skip.emplace_back(a->second, b->second);
    }
    LayoutViews views;
    prepareLayoutViews(points, stations, params, nullptr, views);
    in.views = &views;
    for (const LayoutMeeting& m : layoutMeetings(in))
        if (m.clash) out.emplace_back(scans[size_t(m.a)].id, scans[size_t(m.b)].id);
    return out;
}

std::vector<GuidedContradictedLink> guidedContradictedLinks(const std::vector<CloudLink>& links,
                                                            const std::vector<std::pair<uint64_t, uint64_t>>& clashes) {
    std::map<uint64_t, std::vector<size_t>> at;  // id -> its links
    for (size_t k = 0; k < links.size(); ++k) {
        at[links[k].idA].push_back(k);
        at[links[k].idB].push_back(k);
    }
    std::vector<GuidedContradictedLink> out;
    std::vector<char> named(links.size(), 0);
    for (const auto& [x, y] : clashes) {
        // Breadth first from x: the link each scan was first reached by.
        std::map<uint64_t, size_t> via;
        std::queue<uint64_t> open;
        open.push(x);
        via[x] = links.size();
        while (!open.empty() && !via.count(y)) {
            const uint64_t id = open.front();
            open.pop();
            for (size_t k : at[id]) {
                const uint64_t next = links[k].idA == id ? links[k].idB : links[k].idA;
                if (via.emplace(next, k).second) open.push(next);
            }
        }
        if (!via.count(y)) continue;
        for (uint64_t id = y; id != x;) {
            const size_t k = via[id];
            if (!named[k]) {
                named[k] = 1;
                out.push_back({k, x, y});
            }
            id = links[k].idA == id ? links[k].idB : links[k].idA;
        }
    }
    std::sort(out.begin(), out.end(),
              [](const GuidedContradictedLink& a, const GuidedContradictedLink& b) { return a.link < b.link; });
    return out;
}

}  // namespace tolm
