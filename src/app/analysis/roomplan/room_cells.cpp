// Floor and ceiling from the points near the plane's origin, then the cell grid: every point of
// the working window is binned, and the cells are classed as wall, obstacle and seen.
#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

constexpr int kRcBins = 450;

int rcHeightBin(double h) {
    const double b = std::trunc((h + 1.0) / 0.02);
    return static_cast<int>(std::clamp(b, -1.0, double(kRcBins)));
}

void rcBump(uint8_t& c) {
    if (c < 255) ++c;
}

}  // namespace

// The ceiling is the lowest level that covers much of the room's plan: its height bins count
// the 10 cm plan cells they cover, not their points, for a doorway's own station sees the
// underside of its door's head close and dense, which a count of points takes for the ceiling.
constexpr float kRcAreaCell = 0.1f;

// Per height bin, the plan cells of the disc of radius R that it covers, as bits.
struct RcAreas {
    int side = 1;
    size_t words = 1;
    std::vector<uint64_t> bits;

    explicit RcAreas(float R)
        : side(std::max(1, static_cast<int>(std::ceil(2.0f * R / kRcAreaCell)))),
          words((size_t(side) * size_t(side) + 63) / 64),
          bits(size_t(kRcBins) * words, 0) {}
    void mark(int bin, float x, float y, float R) {
        const int i = std::clamp(static_cast<int>((x + R) / kRcAreaCell), 0, side - 1);
        const int j = std::clamp(static_cast<int>((y + R) / kRcAreaCell), 0, side - 1);
        const size_t c = size_t(j) * size_t(side) + size_t(i);
        bits[size_t(bin) * words + c / 64] |= uint64_t(1) << (c % 64);
    }
    uint32_t cells(int bin) const {
        uint32_t n = 0;
        for (size_t w = 0; w < words; ++w) n += uint32_t(__builtin_popcountll(bits[size_t(bin) * words + w]));
        return n;
    }
};

bool findFloorAndCeiling(Stages& s) {
    std::vector<uint32_t> hist(kRcBins, 0);
    const float R = s.p.floorRadius, r2 = R * R;
    RcAreas areas(std::isfinite(R) ? std::clamp(R, 0.1f, 50.0f) : 4.0f);
    Result& r = s.r;
    s.source([&](float x, float y, float z, int code) {
        ++r.pointsSeen;
        if (code != -128) r.normalsUsed = true;
        // A non-finite coordinate would pass the tests below (NaN compares false).
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
        if (x * x + y * y > r2) return;
        if (z < -1.0f || z >= 8.0f) return;
        const int b = rcHeightBin(z);
        if (b < 0 || b >= kRcBins) return;
        ++hist[size_t(b)];
        areas.mark(b, x, y, R);
    });
    int floorBin = 35;
    for (int b = 36; b <= 64; ++b)
        if (hist[size_t(b)] > hist[size_t(floorBin)]) floorBin = b;
    if (hist[size_t(floorBin)] < 60) return s.fail("no floor under the plane's origin -- is the plane on a floor?");
    r.floorHeight = (floorBin + 0.5) * 0.02 - 1.0;
    s.floorCount = hist[size_t(floorBin)];

    const int lo = std::max(0, rcHeightBin(r.floorHeight + 1.9));
    const int hi = std::min(kRcBins, rcHeightBin(r.floorHeight + 7.0));
    std::vector<uint32_t> area(kRcBins, 0);
    uint32_t M = 0;
    for (int b = lo; b < hi; ++b) M = std::max(M, area[size_t(b)] = areas.cells(b));
    const uint32_t threshold = std::max<uint32_t>(25, M / 3);
    int ceilingBin = -1;
    for (int b = lo; b < hi; ++b)
        if (area[size_t(b)] >= threshold) {
            ceilingBin = b;
            for (int w = b + 1; w < std::min(hi, b + 7); ++w)
                if (area[size_t(w)] > area[size_t(ceilingBin)]) ceilingBin = w;
            break;
        }
    const double floorArea = areas.cells(floorBin);
    if (ceilingBin >= 0 && hist[size_t(ceilingBin)] >= 100 && 4.0 * area[size_t(ceilingBin)] >= floorArea) {
        r.ceilingHeight = (ceilingBin + 0.5) * 0.02 - 1.0;
        r.ceilingFound = true;
    } else {
        r.ceilingHeight = r.floorHeight + 2.6;
        r.ceilingFound = false;
    }
    return true;
}

bool binPoints(Stages& s) {
    Result& r = s.r;
    const double bottom = r.floorHeight + s.p.bandBottom, top = r.ceilingHeight - 0.1;
    if (top - bottom < 0.8) return s.fail("the ceiling is too close to the floor for a room");
    const double slice = (top - bottom) * 0.03125;
    const size_t N = s.g.cells();
    s.sliceMask.assign(N, 0);
    s.floorHits.assign(N, 0);
    s.ceilingHits.assign(N, 0);
    s.bandCount.assign(N, 0);
    s.wallNormals.assign(N, 0);
    s.underCeiling.assign(N, 0);
    const double fh = r.floorHeight, ch = r.ceilingHeight, tol = s.p.floorTolerance;
    s.source([&](float x, float y, float z, int code) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
        int i, j;
        if (!s.g.cellIn(x, y, i, j)) return;
        if (z < fh - 0.3 || z > ch + 0.3) return;
        ++r.pointsBinned;
        const size_t k = s.g.index(i, j);
        if (std::fabs(z - fh) < tol) {
            rcBump(s.floorHits[k]);
            return;
        }
        if (std::fabs(z - ch) < 0.08) {
            rcBump(s.ceilingHits[k]);
            return;
        }
        if (z >= bottom && z < top) {
            const int sl = std::min(static_cast<int>((z - bottom) / slice), 31);
            s.sliceMask[k] |= 1u << sl;
            rcBump(s.bandCount[k]);
            if (code != -128 && std::abs(code) < 45) rcBump(s.wallNormals[k]);
        }
        if (z >= ch - 0.35 && z < ch - 0.08) rcBump(s.underCeiling[k]);
    });
    return true;
}

void classifyCells(Stages& s) {
    const size_t N = s.g.cells();
    s.wall.assign(N, 0);
    s.obstacle.assign(N, 0);
    s.seen.assign(N, 0);
    const bool normals = s.r.normalsUsed;
    for (size_t k = 0; k < N; ++k) {
        const uint32_t m = s.sliceMask[k];
        const int p = bitCount(m), pTop = bitCount(m & 0xFF000000u), pLow = bitCount(m & 0x3Fu);
        const bool u = s.underCeiling[k] > 0;
        bool w = u && (p >= 12 || pTop >= 6 || (pLow >= 4 && p >= 6));
        if (!w && normals && u && p >= 8 && 10 * int(s.wallNormals[k]) >= 6 * int(s.bandCount[k])) w = true;
        s.wall[k] = w;
        s.obstacle[k] = p >= 9 || w;
        s.seen[k] = s.floorHits[k] > 0 || s.ceilingHits[k] > 0;
    }
    // Widen the seen cells by k; the transform stops just past k, so a fine grid still widens
    // by k only (a fixed cap under k would mark every cell seen).
    const int k = std::max(1, static_cast<int>(std::lround(0.3 / s.g.cell)));
    const std::vector<int16_t> d = chessboardDistance(s.g, s.seen, k + 1);
    for (size_t c = 0; c < N; ++c)
        if (d[c] <= k) s.seen[c] = 1;
}

}  // namespace tolm::roomplan
