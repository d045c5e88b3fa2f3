// Pair candidates from voxel occupancy: a cheap stand-in for overlap that needs no pose, plus a
// station estimate from each cloud's densest spot on the floor to keep far pairs out.
#include "registration/engines/pair_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "registration/engines/range_panorama.h"
#include "registration/engines/search_params.h"

namespace tolm {

namespace {

// Shifts signed cells into 21 unsigned bits: cells -1048576 to 1048575 become 0 to 2097151.
constexpr int64_t kPcOffset = int64_t(1) << 20;
constexpr int64_t kPcMax = (int64_t(1) << 21) - 1;

// Packs the three cell numbers into 63 bits, x highest, so different cells never share a key. On
// false, key is left unwritten.
bool pcKey(double x, double y, double z, double inv, uint64_t& key) {
    const double c[3] = {std::floor(x * inv), std::floor(y * inv), std::floor(z * inv)};
    uint64_t k = 0;
    for (int a = 0; a < 3; ++a) {
        // The negated test also refuses NaN, and it must come before the cast, which is undefined
        // for NaN or values beyond int64.
        if (!(c[a] + double(kPcOffset) >= 0.0 && c[a] + double(kPcOffset) <= double(kPcMax))) return false;
        k = (k << 21) | uint64_t(int64_t(c[a]) + kPcOffset);
    }
    key = k;
    return true;
}

// Point count and coordinate sums of one cell, enough to give its mean without a second pass.
struct PcCell {
    uint64_t count = 0;
    double sx = 0, sy = 0, sz = 0;
};

}  // namespace

// Starts at the mean of the fullest 1 m cell, then up to three times finds the floor height around
// the spot and moves to the mean of the points near that height.
glm::dvec3 estimateFloorSpot(const std::vector<float>& xyz) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::unordered_map<uint64_t, PcCell> cells;
    const size_t n = xyz.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &xyz[3 * i];
        if (std::isnan(p[0])) continue;
        uint64_t k;
        if (!pcKey(p[0], p[1], p[2], 1.0, k)) continue;
        PcCell& c = cells[k];
        ++c.count;
        c.sx += p[0];
        c.sy += p[1];
        c.sz += p[2];
    }
    const PcCell* best = nullptr;
    uint64_t bestKey = 0;
    for (const auto& [k, c] : cells) {
        // Ties go to the lower key, so the choice does not hang on the table's order.
        if (!best || c.count > best->count || (c.count == best->count && k < bestKey)) {
            best = &c;
            bestKey = k;
        }
    }
    // Reached when no point is usable; callers recognise the missing station by its NaN x.
    if (!best) return glm::dvec3(nan);
    glm::dvec3 s(best->sx / double(best->count), best->sy / double(best->count), best->sz / double(best->count));
    std::vector<double> heights;
    for (int round = 0; round < 3; ++round) {
        heights.clear();
        // A 2 m circle in plan with no height limit. It reads s by reference, so both loops of a
        // round use the same centre: s changes only at the round's end.
        auto near = [&](const float* p) {
            const double dx = p[0] - s.x, dy = p[1] - s.y;
            return dx * dx + dy * dy <= 4.0;
        };
        for (size_t i = 0; i < n; ++i)
            if (!std::isnan(xyz[3 * i]) && near(&xyz[3 * i])) heights.push_back(xyz[3 * i + 2]);
        // Too few points end the search with the spot so far, which in the first round is the
        // cell's mean.
        if (heights.size() < 20) break;
        // The lower tenth stands for the floor, so a few stray points beneath do not set it: of
        // 250 heights, the one at index 25 is taken.
        const size_t at = heights.size() / 10;
        std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(at), heights.end());
        const double f = heights[at];
        double mx = 0, my = 0;
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            const float* p = &xyz[3 * i];
            if (std::isnan(p[0]) || !near(p) || p[2] < f - 0.2 || p[2] > f + 0.6) continue;
            mx += p[0];
            my += p[1];
            ++m;
        }
        if (m < 20) break;
        // From the first full round on, z is the floor height rather than a mean of points.
        s = glm::dvec3(mx / double(m), my / double(m), f);
    }
    return s;
}

bool scannerClearlyAt(const std::vector<float>& xyz, const glm::dvec3& candidate, const glm::dvec3& estimate) {
    auto finite = [](const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(candidate) || !finite(estimate)) return false;
    const SearchParams sp;  // the free-space test's margins and cells
    // Views the cloud from one place and measures how much of it is hidden from there. Both places
    // go through the same cells and margins, so their shares can be compared.
    auto hidden = [&](const glm::dvec3& at) {
        RangePanorama pan;
        pan.buildFromPoints(xyz, &at, pan.cellDeg, ~uint64_t(0));
        return pan.hiddenShare(xyz, sp.freeSpaceAbsMargin, sp.freeSpaceRelMargin);
    };
    const FreeSpaceFigure there = hidden(candidate);
    // With nothing tested there is no share to compare, and the second panorama is spared.
    if (there.tested <= 0) return false;
    const FreeSpaceFigure guessed = hidden(estimate);
    return sharesClearlyApart(there.fraction, there.tested, guessed.fraction, guessed.tested);
}

// Gathers voxel sets and stations, settles the distance limit, splits overlapping pairs into near
// and far, lets each cloud mark its best near pairs, then tops up clouds short of partners from
// the far ones.
void findPairCandidates(const std::vector<PairCloud>& clouds, const PairSearchParams& params,
                        std::vector<PairCandidate>& out, std::vector<glm::dvec3>* stations, double* limit) {
    out.clear();
    const size_t nc = clouds.size();
    const double voxel = params.voxel <= 0.05 ? 0.05 : params.voxel;
    const double inv = 1.0 / voxel;
    std::vector<std::unordered_set<uint64_t>> sets(nc);
    std::vector<glm::dvec3> st(nc);
    for (size_t i = 0; i < nc; ++i) {
        const std::vector<float>& xyz = clouds[i].xyz;
        const size_t n = xyz.size() / 3;
        sets[i].reserve(n / 2 + 16);
        for (size_t k = 0; k < n; ++k) {
            const float* p = &xyz[3 * k];
            if (std::isnan(p[0])) continue;
            uint64_t key;
            // Points outside the key's range are left out of the set, so they count neither as
            // shared nor in the smaller cloud's size.
            if (pcKey(p[0], p[1], p[2], inv, key)) sets[i].insert(key);
        }
        st[i] = estimateFloorSpot(xyz);
    }
    auto hasStation = [&](size_t i) { return !std::isnan(st[i].x); };

    double D = params.maxStationDist;
    // The median distance to the nearest station can only raise the limit: nearest distances of 4,
    // 8 and 10 with factor 2.5 give 20, which replaces 15. Without a limit there is nothing to
    // raise.
    if (D > 0.0 && params.spacingFactor > 0.0) {
        std::vector<double> nearest;
        for (size_t i = 0; i < nc; ++i) {
            if (!hasStation(i)) continue;
            double best = std::numeric_limits<double>::infinity();
            for (size_t j = 0; j < nc; ++j)
                if (j != i && hasStation(j)) best = std::min(best, glm::length(st[i] - st[j]));
            // Stays infinite for a lone station, which then has no say in the median.
            if (std::isfinite(best)) nearest.push_back(best);
        }
        if (!nearest.empty()) {
            const size_t at = nearest.size() / 2;
            std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(at), nearest.end());
            D = std::max(D, params.spacingFactor * nearest[at]);
        }
    }
    // A class list of the wrong length is ignored as a whole.
    const bool classTest = params.classes && params.classes->size() == nc;

    std::vector<PairCandidate> nearList, farList;
    for (size_t i = 0; i < nc; ++i) {
        for (size_t j = i + 1; j < nc; ++j) {
            if (classTest) {
                const int32_t ci = (*params.classes)[i], cj = (*params.classes)[j];
                // A negative class pairs with any other.
                if (ci >= 0 && cj >= 0 && ci != cj) continue;
            }
            // The smaller set is both walked and divided by, so a small cloud lying wholly inside
            // a large one reaches overlap 1.
            const size_t small = sets[j].size() < sets[i].size() ? j : i;
            const size_t other = small == i ? j : i;
            // Covers either set being empty, and keeps the division below from a zero.
            if (sets[small].empty()) continue;
            // A missing station gives 0, so such a pair always counts as near and only its overlap
            // decides.
            const double d = (hasStation(i) && hasStation(j)) ? glm::length(st[i] - st[j]) : 0.0;
            const bool isNear = D <= 0.0 || d <= D;
            // With D = 15, pairs up to 15 apart are near, those up to 30 far, and the rest are
            // dropped before the costlier voxel count.
            if (!isNear && d > 2.0 * D) continue;
            uint64_t shared = 0;
            for (uint64_t key : sets[small]) shared += sets[other].count(key);
            const double overlap = double(shared) / double(sets[small].size());
            if (overlap < params.minOverlap) continue;
            (isNear ? nearList : farList).push_back({int32_t(i), int32_t(j), overlap, d});
        }
    }

    // Each cloud marks its K best near pairs; a pair stays when either of its clouds marked it.
    const size_t K = size_t(std::max(1, params.partners));
    std::vector<char> kept(nearList.size(), 0);
    std::vector<std::vector<size_t>> touching(nc);
    for (size_t k = 0; k < nearList.size(); ++k) {
        touching[size_t(nearList[k].a)].push_back(k);
        touching[size_t(nearList[k].b)].push_back(k);
    }
    for (auto& list : touching) {
        // Stable, so equal overlaps keep the order of their cloud indices and the result is
        // repeatable.
        std::stable_sort(list.begin(), list.end(),
                         [&](size_t x, size_t y) { return nearList[x].overlap > nearList[y].overlap; });
        // Since one cloud's mark suffices, a cloud that many others favour can end with more than
        // K pairs.
        for (size_t r = 0; r < list.size() && r < K; ++r) kept[list[r]] = 1;
    }
    std::vector<int32_t> count(nc, 0);
    for (size_t k = 0; k < nearList.size(); ++k) {
        if (!kept[k]) continue;
        out.push_back(nearList[k]);
        ++count[size_t(nearList[k].a)];
        ++count[size_t(nearList[k].b)];
    }
    // Sorted first because the loop below takes the first fitting pair it meets.
    std::stable_sort(farList.begin(), farList.end(),
                     [](const PairCandidate& x, const PairCandidate& y) { return x.overlap > y.overlap; });
    std::vector<char> taken(farList.size(), 0);
    for (size_t u = 0; u < nc; ++u) {
        for (size_t k = 0; k < farList.size(); ++k) {
            // A far pair counts for both its clouds, so one taken for an earlier cloud may already
            // have filled this one's need.
            if (count[u] >= params.minPartners) break;
            const PairCandidate& f = farList[k];
            if (taken[k] || (size_t(f.a) != u && size_t(f.b) != u)) continue;
            taken[k] = 1;
            ++count[size_t(f.a)];
            ++count[size_t(f.b)];
            out.push_back(f);
        }
    }
    // Sorted again because far pairs were appended after the near ones; on equal overlap the near
    // pair stays ahead.
    std::stable_sort(out.begin(), out.end(),
                     [](const PairCandidate& x, const PairCandidate& y) { return x.overlap > y.overlap; });
    if (stations) *stations = st;
    // The limit after any raise by the spacing; 0 or less still means none.
    if (limit) *limit = D;
}

}  // namespace tolm
