// Which pairs of little in common agree on where a bundle apart stands.
#include "registration/workflow/bundle_bridge.h"

#include <algorithm>
#include <cmath>

namespace tolm {

namespace {

bool samePlace(const BundleBridgeRow& x, const BundleBridgeRow& y) {
    const glm::dvec3 px = glm::dvec3(x.shift * glm::dvec4(x.at, 1.0));
    const glm::dvec3 py = glm::dvec3(y.shift * glm::dvec4(x.at, 1.0));
    const glm::dmat3 e = glm::transpose(glm::dmat3(x.shift)) * glm::dmat3(y.shift);
    const double deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) * 0.5, -1.0, 1.0)) * 57.29577951308232;
    return glm::length(px - py) <= kBundleBridgeSameM && deg <= kBundleBridgeSameDeg;
}

}  // namespace

std::vector<size_t> bundleBridgeRows(const std::vector<BundleBridgeRow>& rows) {
    std::vector<size_t> best;
    size_t rivals = 0;  // the most rows another place has
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].sure) continue;
        std::vector<size_t> group;
        for (size_t j = 0; j < rows.size(); ++j)
            if (rows[j].sure && samePlace(rows[i], rows[j])) group.push_back(j);
        if (group.size() > best.size()) {
            const bool apart = std::none_of(best.begin(), best.end(), [&](size_t k) { return samePlace(rows[i], rows[k]); });
            if (apart) rivals = std::max(rivals, best.size());
            best = group;
        } else if (std::find(best.begin(), best.end(), i) == best.end() &&
                   std::none_of(best.begin(), best.end(), [&](size_t k) { return samePlace(rows[i], rows[k]); })) {
            rivals = std::max(rivals, group.size());
        }
    }
    if (best.size() < kBundleBridgeMinRows || rivals >= best.size()) return {};
    const size_t first = best.front();
    for (size_t j = 0; j < rows.size(); ++j)
        if (!rows[j].sure && samePlace(rows[first], rows[j])) best.push_back(j);
    std::sort(best.begin(), best.end());
    return best;
}

std::string bundleBridgeNote(const std::vector<std::string>& pairs) {
    if (pairs.empty()) return {};
    std::string list;
    for (size_t i = 0; i < pairs.size(); ++i) list += (i ? ", " : "") + pairs[i];
    return std::to_string(pairs.size()) + " pairs that share little joined what stood apart to the block (" + list +
           "): each alone had too little in common to be taken, and they put it in one place.";
}

}  // namespace tolm
