/*
 * Answers inside and distance queries against polygon segments by filing them in horizontal bands
 * of equal height. build() works as a counting sort: offsets delimits the slice of indices that
 * belongs to a band, and a segment is listed in every band its y range touches. contains() then
 * reads a single band, near() the bands within reach. The segment vector is only pointed to, so it
 * must outlive the index and stay unchanged after build().
 */
#include "surfaces/segment_bands.h"

#include <algorithm>
#include <cmath>

namespace tolm {
namespace {

inline bool parityCrossing(const Seg2d& s, const glm::dvec2& p) {
    double y1 = s.a.y, y2 = s.b.y;
    // An end exactly at p.y counts as below, so an outline passing through a vertex is counted
    // once there, and horizontal segments drop out before the division by y2 - y1.
    if ((y1 > p.y) == (y2 > p.y)) return false;
    double x = s.a.x + (p.y - y1) / (y2 - y1) * (s.b.x - s.a.x);
    return x > p.x;
}

int32_t clampBand(double f, int32_t count) {
    // The negated test sends NaN to band 0 as well.
    if (!(f > 0.0)) return 0;
    if (f >= double(count - 1)) return count - 1;
    return int32_t(f);
}

}  // namespace

bool insideBySegments(const std::vector<Seg2d>& segs, const glm::dvec2& p) {
    bool inside = false;
    for (const Seg2d& s : segs)
        if (parityCrossing(s, p)) inside = !inside;
    return inside;
}

void SegmentBands::build(const std::vector<Seg2d>& segs) {
    segments = &segs;
    offsets.clear();
    indices.clear();
    ymin = 1e300;
    ymax = -1e300;
    for (const Seg2d& s : segs) {
        ymin = std::min({ymin, s.a.y, s.b.y});
        ymax = std::max({ymax, s.a.y, s.b.y});
    }
    // About four segments to a band: 400 segments give 100 bands, while 10 segments still get 8.
    bandCount = std::clamp<int32_t>(int32_t(std::min<size_t>(segs.size() / 4, 1u << 20)), 8, 4096);
    scale = (ymax - ymin > 1e-12) ? double(bandCount) / (ymax - ymin) : 0.0;
    // Counts are kept one slot up, so the running sum below turns offsets[b] into the start of
    // band b.
    offsets.assign(size_t(bandCount) + 1, 0);
    auto range = [&](const Seg2d& s, int32_t& b0, int32_t& b1) {
        b0 = clampBand((std::min(s.a.y, s.b.y) - ymin) * scale, bandCount);
        b1 = clampBand((std::max(s.a.y, s.b.y) - ymin) * scale, bandCount);
    };
    for (const Seg2d& s : segs) {
        int32_t b0, b1;
        range(s, b0, b1);
        for (int32_t b = b0; b <= b1; ++b) ++offsets[size_t(b) + 1];
    }
    for (int32_t b = 0; b < bandCount; ++b) offsets[size_t(b) + 1] += offsets[size_t(b)];
    indices.resize(offsets.back());
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t i = 0; i < segs.size(); ++i) {
        int32_t b0, b1;
        range(segs[i], b0, b1);
        for (int32_t b = b0; b <= b1; ++b) indices[fill[size_t(b)]++] = uint32_t(i);
    }
}

bool SegmentBands::contains(const glm::dvec2& p) const {
    if (!segments) return false;
    if (bandCount <= 0 || offsets.empty()) return insideBySegments(*segments, p);
    double f = (p.y - ymin) * scale;
    // A point at ymax gives bandCount and is outside, which agrees with the parity rule: no
    // segment end lies above it.
    if (!(f >= 0.0) || f >= double(bandCount)) return false;
    int32_t b = int32_t(f);
    bool inside = false;
    for (uint32_t k = offsets[size_t(b)]; k < offsets[size_t(b) + 1]; ++k)
        if (parityCrossing((*segments)[indices[k]], p)) inside = !inside;
    return inside;
}

bool SegmentBands::near(const glm::dvec2& p, double r) const {
    if (!segments) return false;
    if (bandCount <= 0 || offsets.empty()) {
        for (const Seg2d& s : *segments)
            if (pointSegmentDistance2d(p, s.a, s.b) <= r) return true;
        return false;
    }
    if (ymin > p.y + r || p.y - r > ymax) return false;
    int32_t b0 = clampBand((p.y - r - ymin) * scale, bandCount);
    int32_t b1 = clampBand((p.y + r - ymin) * scale, bandCount);
    for (int32_t b = b0; b <= b1; ++b)
        for (uint32_t k = offsets[size_t(b)]; k < offsets[size_t(b) + 1]; ++k) {
            const Seg2d& s = (*segments)[indices[k]];
            if (pointSegmentDistance2d(p, s.a, s.b) <= r) return true;
        }
    return false;
}

}  // namespace tolm
