// Points are swept in order of distance from the seed triangle's circumcentre; each joins the
// part of the convex hull it sees and Delaunay is restored by flips. A hash of hull points by
// pseudo-angle around the centre finds the visible hull edge in near-constant time.
#include "surfaces/delaunay.h"

#include "common/large_pages.h"
#include "surfaces/delaunay_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tolm {
namespace {

constexpr uint32_t kNone = kNoHalfedge;

inline uint32_t prevHalfedge(uint32_t e) {
    return e - e % 3 + (e + 2) % 3;
}

inline double orientXY(const double* p, const double* q, const double* r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
}

struct SweepHull {
    explicit SweepHull(SweepScratch& s)
        : triangles(s.triangles), halfedges(s.halfedges), hull(s.hull), hash(s.hash), flipStack(s.flipStack) {}
    const double* xy = nullptr;    // x, y per point
    std::vector<uint32_t>& triangles;  // sized for the most triangles; count in used
    std::vector<uint32_t>& halfedges;
    size_t used = 0;
    // A hull point's neighbours and the triangle of its outgoing hull edge, side by side: one
    // cache line per hull point the sweep touches.
    using HullLink = SweepScratch::HullLink;
    std::vector<HullLink>& hull;
    std::vector<uint32_t>& hash;
    std::vector<uint32_t>& flipStack;
    uint32_t hullStart = 0;
    uint32_t hashSize = 1;
    double cx = 0, cy = 0;

    const double* pt(uint32_t i) const { return xy + 2 * size_t(i); }

    uint32_t hullHashKey(double x, double y) const {
        double dx = x - cx, dy = y - cy;
        double sum = std::abs(dx) + std::abs(dy);
        if (!(sum > 0.0)) return 0;  // at the centre: any bucket, the search scans on
        double t = dx / sum;
        double a = dy > 0.0 ? 3.0 - t : 1.0 + t;
        double k = std::floor(a * 0.25 * double(hashSize));
        if (!(k >= 0.0)) k = 0.0;
        return uint32_t(uint64_t(k) % hashSize);
    }

    void link(uint32_t a, uint32_t b) {
        halfedges[a] = b;
        if (b != kNone) halfedges[b] = a;
    }

    uint32_t addTriangle(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t a, uint32_t b, uint32_t c) {
        uint32_t t = uint32_t(used);
        used += 3;
        triangles[t] = i0;
        triangles[t + 1] = i1;
        triangles[t + 2] = i2;
        halfedges[t] = halfedges[t + 1] = halfedges[t + 2] = kNone;
        link(t, a);
        link(t + 1, b);
        link(t + 2, c);
        return t;
    }

    // True when p lies strictly inside the circumcircle of the counter-clockwise a, b, c.
    static bool inCircle(const double* a, const double* b, const double* c, const double* p) {
        double dx = a[0] - p[0], dy = a[1] - p[1];
        double ex = b[0] - p[0], ey = b[1] - p[1];
        double fx = c[0] - p[0], fy = c[1] - p[1];
        double ap = dx * dx + dy * dy, bp = ex * ex + ey * ey, cp = fx * fx + fy * fy;
        return dx * (ey * cp - bp * fy) - dy * (ex * cp - bp * fx) + ap * (ex * fy - ey * fx) > 0.0;
    }

    // Flips illegal edges from half-edge a onward; returns the previous half-edge of the last
    // edge looked at.
    uint32_t legalizeEdge(uint32_t a) {
        size_t depth = 0;
        uint32_t ar = 0;
        flipStack.clear();
        for (;;) {
            uint32_t b = halfedges[a];
            ar = prevHalfedge(a);
            if (b == kNone) {
                if (depth == 0) break;
                a = flipStack[--depth];
                continue;
            }
            uint32_t al = nextHalfedge(a);
            uint32_t bl = prevHalfedge(b);
            uint32_t p0 = triangles[ar], pr = triangles[a], pl = triangles[al], p1 = triangles[bl];
            if (!inCircle(pt(p0), pt(pr), pt(pl), pt(p1))) {
                if (depth == 0) break;
                a = flipStack[--depth];
                continue;
            }
            triangles[a] = p1;
            triangles[b] = p0;
            uint32_t hbl = halfedges[bl];
            if (hbl == kNone) {
                // The flipped edge was on the hull: re-point the hull entry that named it.
                uint32_t e = hullStart;
                do {
                    if (hull[e].tri == bl) {
                        hull[e].tri = a;
                        break;
                    }
                    e = hull[e].prev;
                } while (e != hullStart);
            }
            link(a, hbl);
            link(b, halfedges[ar]);
            link(ar, bl);
            uint32_t br = nextHalfedge(b);
            if (depth < flipStack.size())
                flipStack[depth] = br;
            else
                flipStack.push_back(br);
            ++depth;
        }
        return ar;
    }
};

// Seeds: the point nearest the box centre, its nearest distinct neighbour, and the point that
// makes the smallest circumcircle with them. False when there is no proper seed triangle.
bool chooseSeeds(const double* xy, uint32_t n, uint32_t seeds[3]) {
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(xy[2 * i]) || !std::isfinite(xy[2 * i + 1])) continue;
        minX = std::min(minX, xy[2 * i]);
        maxX = std::max(maxX, xy[2 * i]);
        minY = std::min(minY, xy[2 * i + 1]);
        maxY = std::max(maxY, xy[2 * i + 1]);
    }
    double mx = (minX + maxX) * 0.5, my = (minY + maxY) * 0.5;
    // Points that are not finite never take part (their distance is never below anything).
    auto d2 = [&](uint32_t i, double x, double y) {
        double dx = xy[2 * i] - x, dy = xy[2 * i + 1] - y;
        double d = dx * dx + dy * dy;
        return std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
    };
    uint32_t i0 = kNone, i1 = kNone, i2 = kNone;
    double best = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < n; ++i) {
        double d = d2(i, mx, my);
        if (d < best) best = d, i0 = i;
    }
    if (i0 == kNone) return false;
    best = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < n; ++i) {
        if (i == i0) continue;
        double d = d2(i, xy[2 * i0], xy[2 * i0 + 1]);
        if (d > 0.0 && d < best) best = d, i1 = i;
    }
    if (i1 == kNone) return false;
    const double kMax = std::numeric_limits<double>::max();
    glm::dvec2 a(xy[2 * i0], xy[2 * i0 + 1]), b(xy[2 * i1], xy[2 * i1 + 1]);
    double bestR = kMax;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == i0 || i == i1 || !std::isfinite(d2(i, mx, my))) continue;
        double r = circumradius2(a, b, glm::dvec2(xy[2 * i], xy[2 * i + 1]));
        if (r < bestR) bestR = r, i2 = i;
    }
    if (i2 == kNone || bestR == kMax) return false;
    seeds[0] = i0;
    seeds[1] = i1;
    seeds[2] = i2;
    return true;
}

using SweepOrder = SweepScratch::Order;

// The points by squared distance from (cx, cy), ties by x, y and index; points that are not
// finite last, by index. A radix sort on the high half of the distances' bits (a non-negative
// double orders as its bit pattern), stable, then a stable insertion pass on the whole
// distances (the high half leaves only a few neighbours in doubt): equal distances stand by
// index, as a sort on every bit leaves them. Then each run of equal distances is put in
// position order.
void sweepOrder(const double* xy, uint32_t n, double cx, double cy, SweepScratch& s) {
    const double kInf = std::numeric_limits<double>::infinity();
    std::vector<SweepOrder>& order = s.order;
    std::vector<SweepOrder>& spare = s.spare;
    reserveOnLargePages(order, n);
    reserveOnLargePages(spare, n);
    order.resize(n);
    spare.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        double dx = xy[2 * i] - cx, dy = xy[2 * i + 1] - cy;
        double d = dx * dx + dy * dy;
        order[i] = {std::isfinite(d) ? d : kInf, i};
    }
    auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    constexpr int kDigit = 16;
    std::vector<uint32_t>& counts = s.radixCounts;
    counts.resize(size_t(1) << kDigit);
    for (int shift = 32; shift < 64; shift += kDigit) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const SweepOrder& o : order) ++counts[(bits(o.dist) >> shift) & 0xFFFF];
        if (counts[(bits(order[0].dist) >> shift) & 0xFFFF] == n) continue;  // one digit for all
        uint32_t sum = 0;
        for (uint32_t& c : counts) sum += std::exchange(c, sum);
        for (const SweepOrder& o : order) spare[counts[(bits(o.dist) >> shift) & 0xFFFF]++] = o;
        order.swap(spare);
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (!(order[i].dist < order[i - 1].dist)) continue;
        const SweepOrder o = order[i];
        uint32_t j = i;
        for (; j > 0 && o.dist < order[j - 1].dist; --j) order[j] = order[j - 1];
        order[j] = o;
    }
    auto byPosition = [xy](const SweepOrder& p, const SweepOrder& q) {
        const double *a = xy + 2 * size_t(p.id), *b = xy + 2 * size_t(q.id);
        if (a[0] != b[0]) return a[0] < b[0];
        if (a[1] != b[1]) return a[1] < b[1];
        return p.id < q.id;
    };
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        while (j < n && order[j].dist == order[i].dist) ++j;
        if (j - i > 1 && order[i].dist != kInf) std::sort(order.begin() + i, order.begin() + j, byPosition);
        i = j;
    }
}

}  // namespace

double circumradius2(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double ex = c.x - a.x, ey = c.y - a.y;
    double bl = dx * dx + dy * dy, cl = ex * ex + ey * ey;
    double den = dx * ey - dy * ex;
    if (den == 0.0) return std::numeric_limits<double>::max();
    double x = (ey * bl - dy * cl) * 0.5 / den;
    double y = (dx * cl - ex * bl) * 0.5 / den;
    return x * x + y * y;
}

void sweepInto(const double* xy, uint32_t n, SweepScratch& scratch, bool inSweepOrder) {
    scratch.used = 0;
    scratch.swept = 0;
    if (n < 3 || size_t(n) >= size_t(kNone) / 6) return;
    uint32_t seeds[3];
    if (!chooseSeeds(xy, n, seeds)) return;
    uint32_t i0 = seeds[0], i1 = seeds[1], i2 = seeds[2];
    if (orientXY(xy + 2 * i0, xy + 2 * i1, xy + 2 * i2) < 0.0) std::swap(i1, i2);

    SweepHull h(scratch);
    h.xy = xy;
    {
        glm::dvec2 a(xy[2 * i0], xy[2 * i0 + 1]), b(xy[2 * i1], xy[2 * i1 + 1]), c(xy[2 * i2], xy[2 * i2 + 1]);
        double dx = b.x - a.x, dy = b.y - a.y, ex = c.x - a.x, ey = c.y - a.y;
        double bl = dx * dx + dy * dy, cl = ex * ex + ey * ey, den = dx * ey - dy * ex;
        h.cx = a.x + (ey * bl - dy * cl) * 0.5 / den;
        h.cy = a.y + (dx * cl - ex * bl) * 0.5 / den;
    }

    // Sweep order by distance from the centre; exact duplicates end up side by side because
    // ties are broken by position.
    sweepOrder(xy, n, h.cx, h.cy, scratch);
    const std::vector<SweepOrder>& order = scratch.order;
    const double kInf = std::numeric_limits<double>::infinity();

    // The sweep works on the points renumbered in sweep order: the hull and the triangles
    // next to it then always involve recently added points, which keeps the working set small
    // and in cache even for millions of points. Indices are mapped back at the end.
    uint32_t m = n;
    while (m > 0 && order[m - 1].dist == kInf) --m;  // points that are not finite take no part
    std::vector<double>& sxy = scratch.sxy;
    reserveOnLargePages(sxy, 2 * size_t(m));
    sxy.resize(2 * size_t(m));
    uint32_t k0 = kNone, k1 = kNone, k2 = kNone;
    for (uint32_t k = 0; k < m; ++k) {
        if (k + 16 < m) __builtin_prefetch(xy + 2 * size_t(order[k + 16].id));  // a gather over the whole input
        uint32_t id = order[k].id;
        sxy[2 * size_t(k)] = xy[2 * size_t(id)];
        sxy[2 * size_t(k) + 1] = xy[2 * size_t(id) + 1];
        if (id == i0) k0 = k;
        if (id == i1) k1 = k;
        if (id == i2) k2 = k;
    }
    h.xy = sxy.data();

    h.hashSize = std::max<uint32_t>(1, uint32_t(std::ceil(std::sqrt(double(m)))));
    h.hash.assign(h.hashSize, kNone);
    reserveOnLargePages(h.hull, m);
    h.hull.resize(m);  // an entry is read only once its point is on the hull
    const size_t maxIndices = 3 * (2 * size_t(m) + 1);
    reserveOnLargePages(h.triangles, maxIndices);
    reserveOnLargePages(h.halfedges, maxIndices);
    h.triangles.resize(maxIndices);
    h.halfedges.resize(maxIndices);

    h.hullStart = k0;
    h.hull[k0].next = h.hull[k2].prev = k1;
    h.hull[k1].next = h.hull[k0].prev = k2;
    h.hull[k2].next = h.hull[k1].prev = k0;
    h.hull[k0].tri = 0;
    h.hull[k1].tri = 1;
    h.hull[k2].tri = 2;
    for (uint32_t k : {k0, k1, k2}) h.hash[h.hullHashKey(h.pt(k)[0], h.pt(k)[1])] = k;
    h.addTriangle(k0, k1, k2, kNone, kNone, kNone);

    double xp = 0, yp = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const double* p = h.pt(i);
        if (i > 0 && p[0] == xp && p[1] == yp) continue;
        xp = p[0];
        yp = p[1];
        if (i == k0 || i == k1 || i == k2) continue;

        uint32_t start = kNone;
        uint32_t key = h.hullHashKey(p[0], p[1]);
        for (uint32_t j = 0; j < h.hashSize; ++j) {
            uint32_t s = h.hash[key];
            if (s != kNone && s != h.hull[s].next) {
                start = s;
                break;
            }
            if (++key == h.hashSize) key = 0;
        }
        if (start == kNone) continue;

        start = h.hull[start].prev;
        uint32_t e = start, q;
        bool sees = true;
        while (q = h.hull[e].next, orientXY(h.pt(e), h.pt(q), p) >= 0.0) {
            e = q;
            if (e == start) {
                sees = false;
                break;
            }
        }
        if (!sees) continue;

        uint32_t t = h.addTriangle(e, i, h.hull[e].next, kNone, kNone, h.hull[e].tri);
        h.hull[i].tri = h.legalizeEdge(t + 2);
        h.hull[e].tri = t;

        uint32_t nx = h.hull[e].next;
        while (q = h.hull[nx].next, orientXY(h.pt(nx), h.pt(q), p) < 0.0) {
            t = h.addTriangle(nx, i, q, h.hull[i].tri, kNone, h.hull[nx].tri);
            h.hull[i].tri = h.legalizeEdge(t + 2);
            h.hull[nx].next = nx;
            nx = q;
        }
        if (e == start) {
            while (q = h.hull[e].prev, orientXY(h.pt(q), h.pt(e), p) < 0.0) {
                t = h.addTriangle(q, i, e, kNone, h.hull[e].tri, h.hull[q].tri);
                h.legalizeEdge(t + 2);
                h.hull[q].tri = t;
                h.hull[e].next = e;
                e = q;
            }
        }

        h.hullStart = h.hull[i].prev = e;
        h.hull[e].next = h.hull[nx].prev = i;
        h.hull[i].next = nx;
        h.hash[h.hullHashKey(p[0], p[1])] = i;
        h.hash[h.hullHashKey(h.pt(e)[0], h.pt(e)[1])] = e;
    }
    if (!inSweepOrder)
        for (size_t k = 0; k < h.used; ++k) h.triangles[k] = order[h.triangles[k]].id;
    scratch.used = h.used;
    scratch.swept = m;
}

std::vector<uint32_t> sweepDelaunay(const double* xy, uint32_t n, std::vector<uint32_t>* halfedges) {
    SweepScratch s;
    sweepInto(xy, n, s);
    s.triangles.resize(s.used);
    if (halfedges) {
        s.halfedges.resize(s.used);
        *halfedges = std::move(s.halfedges);
    }
    return std::move(s.triangles);
}

std::vector<uint32_t> delaunay2d(const std::vector<glm::dvec2>& points) {
    static_assert(sizeof(glm::dvec2) == 2 * sizeof(double));
    if (points.size() < 3 || points.size() >= size_t(kNone) / 6) return {};
    if (points.size() >= kBlockSplitMinPoints) return delaunay2dInBlocks(points, 0);
    return sweepDelaunay(&points[0].x, uint32_t(points.size()), nullptr);
}

}  // namespace tolm
