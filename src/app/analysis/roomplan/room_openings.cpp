// Doors and windows: a third pass profiles the wall along every outline edge, columns are
// classed (wall, door gap, window gap, closed door, empty), runs of like columns become
// openings within their width limits unless furniture stands before them, and the output
// segments are written with the openings cut out of the walls.
#include "analysis/roomplan/room_openings.h"

#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

constexpr double kRoCol = 0.025;

void roBump(uint16_t& c) {
    if (c < 65535) ++c;
}

EdgeProfile roEdge(const Stages& s, double vx, double vy, double wx, double wy) {
    EdgeProfile e;
    e.px = vx;
    e.py = vy;
    e.length = std::hypot(wx - vx, wy - vy);
    if (e.length > 0) {
        e.dx = (wx - vx) / e.length;
        e.dy = (wy - vy) / e.length;
    }
    e.nx = -e.dy;
    e.ny = e.dx;
    const double mx = 0.5 * (vx + wx), my = 0.5 * (vy + wy);
    int along = 0, against = 0;
    for (int k = 1; k <= 8; ++k) {
        int i, j;
        if (s.g.cellIn(mx + k * 0.06 * e.nx, my + k * 0.06 * e.ny, i, j) && s.room[s.g.index(i, j)]) ++along;
        if (s.g.cellIn(mx - k * 0.06 * e.nx, my - k * 0.06 * e.ny, i, j) && s.room[s.g.index(i, j)]) ++against;
    }
    if (against > along) {
        e.nx = -e.nx;
        e.ny = -e.ny;
    }
    e.bins = std::max(1, static_cast<int>(std::ceil(e.length / kRoCol)));
    const size_t b = size_t(e.bins);
    e.heightMask.assign(b, 0);
    e.offsetSum.assign(b, 0.0f);
    e.midCount.assign(b, 0);
    e.lowOffsetSum.assign(b, 0.0f);
    e.lowCount.assign(b, 0);
    e.frontCount.assign(b, 0);
    e.beyondCount.assign(b, 0);
    e.highCount.assign(b, 0);
    return e;
}

struct RoColumn {
    uint8_t cls = 0;
    float bottom = 0, top = 0;
};

double roMedian(std::vector<double>& v, double fallback) {
    if (v.empty()) return fallback;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 1 in 40 of a plain wall column's mid-height points: far above the stray returns of a dense
// scan (a few per thousand) and far below the face of furniture.
constexpr uint32_t kRoFrontShare = 40;

// The front-count threshold from the median mid-height count of the edge's plain wall
// columns (class 0); 0 when the edge has none.
uint32_t roFrontFloor(const std::vector<RoColumn>& col, const std::vector<uint16_t>& mid) {
    std::vector<uint16_t> plain;
    for (size_t c = 0; c < col.size(); ++c)
        if (col[c].cls == 0 && mid[c] > 0) plain.push_back(mid[c]);
    if (plain.empty()) return 0;
    std::nth_element(plain.begin(), plain.begin() + plain.size() / 2, plain.end());
    return plain[plain.size() / 2] / kRoFrontShare;
}

}  // namespace

void findOpenings(Stages& s) {
    Result& r = s.r;
    const Params& P = s.p;
    const size_t E = s.vx.size();
    std::vector<EdgeProfile> edges;
    for (size_t k = 0; k < E; ++k)
        edges.push_back(roEdge(s, s.vx[k], s.vy[k], s.vx[(k + 1) % E], s.vy[(k + 1) % E]));
    const double fh = r.floorHeight, ch = r.ceilingHeight, H = ch - fh;
    const int nz = std::clamp(static_cast<int>(std::ceil(H / 0.05)), 1, 64);
    const double hb = H / nz;
    const int lo = std::min(static_cast<int>(P.bandBottom / hb), nz - 1);
    const int top = std::max(lo + 1, static_cast<int>((H - 0.12) / hb));
    const double band = P.openingBand;
    s.source([&](float fx, float fy, float fz, int) {
        if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz)) return;
        const double x = fx, y = fy, z = fz;
        if (z < fh - 0.25 || z > ch + 0.1) return;
        const double h = z - fh;
        for (EdgeProfile& e : edges) {
            const double t = (x - e.px) * e.dx + (y - e.py) * e.dy;
            if (t < -0.05 || t > e.length + 0.05) continue;
            const double o = (x - e.px) * e.nx + (y - e.py) * e.ny;
            if (o > 1.0 || o < -2.0) continue;
            const size_t c = size_t(std::clamp(static_cast<int>(t / kRoCol), 0, e.bins - 1));
            if (std::fabs(o) <= band) {
                if (h >= 0 && h < H) e.heightMask[c] |= uint64_t(1) << std::min(static_cast<int>(h / hb), nz - 1);
                if (h > 0.3 && h < 1.8) {
                    e.offsetSum[c] += float(o);
                    roBump(e.midCount[c]);
                }
                if (h > 0.3 && h < P.sillMin) {
                    e.lowOffsetSum[c] += float(o);
                    roBump(e.lowCount[c]);
                }
                if (h > 2.0 && h < H - 0.1) roBump(e.highCount[c]);
            } else if (o > band) {
                if (h > 0.2 && h < H - 0.3) roBump(e.frontCount[c]);
            } else if (o < -0.3 && std::fabs(h) < 0.2) {
                roBump(e.beyondCount[c]);
            }
        }
    });

    for (size_t ei = 0; ei < E; ++ei) {
        const EdgeProfile& e = edges[ei];
        const size_t B = size_t(e.bins);
        std::vector<RoColumn> col(B);
        for (size_t c = 0; c < B; ++c) {
            const uint64_t mask = e.heightMask[c];
            if (mask == 0) {
                col[c].cls = 5;
                continue;
            }
            uint64_t copy = mask;
            for (int k = lo + 1; k <= top - 2; ++k)
                if (((mask >> k) & 1) && !((mask >> (k - 1)) & 1) && !((mask >> (k + 1)) & 1))
                    copy &= ~(uint64_t(1) << k);
            int g = -1, m = 0;
            for (int k = lo; k < top;) {
                if ((copy >> k) & 1) {
                    ++k;
                    continue;
                }
                int q = k;
                while (q < top && !((copy >> q) & 1)) ++q;
                if (q - k > m) {
                    m = q - k;
                    g = k;
                }
                k = q;
            }
            if (g >= 0) {
                const double b = g * hb, t = (g + m) * hb;
                col[c].bottom = float(b);
                col[c].top = float(t);
                if (b <= P.bandBottom + 0.12 && t - b >= P.doorMinHeight) {
                    col[c].cls = fh + t >= ch - 0.2 ? 3 : 1;
                } else if (b >= P.sillMin && b <= P.sillMax && t - b >= P.windowMinHeight && g - lo > 0) {
                    int set = 0;
                    for (int k = lo; k < g; ++k) set += int((copy >> k) & 1);
                    if (10 * set >= 4 * (g - lo)) col[c].cls = 2;
                }
                continue;
            }
            if (e.midCount[c] >= 3 && e.highCount[c] >= 2) {
                const double mean = e.offsetSum[c] / e.midCount[c];
                // A door leaf stands back from the floor up; glass behind a window stands back
                // only above the sill, so a column whose points below any sill are not set back
                // is not a closed door.
                const bool lowFlush = e.lowCount[c] > 0 && e.lowOffsetSum[c] / e.lowCount[c] > -P.recessMin;
                if (mean >= -P.recessMax && mean <= -P.recessMin && !lowFlush) col[c].cls = 4;
            }
        }
        // Stray returns in front of the wall grow with the scan's density as the wall's own
        // points do, so "furniture in front" is a count measured against the points of a plain
        // wall column of this edge (a sofa's face is about as dense as the wall behind it).
        // Sparse scans, and edges without a plain column, keep the fixed floor of 3.
        const uint32_t frontMin = std::max<uint32_t>(3, roFrontFloor(col, e.midCount));
        std::vector<uint8_t> used(B, 0);
        std::vector<Opening> found;
        for (int kind = 0; kind < 3; ++kind) {
            auto matches = [&](size_t c) {
                const uint8_t k = col[c].cls;
                if (kind == 0) return k == 1 || k == 3 || k == 5;
                return kind == 1 ? k == 2 : k == 4;
            };
            for (size_t c = 0; c < B; ++c) {
                if (used[c] || !matches(c)) continue;
                size_t last = c;
                for (size_t q = c + 1; q < B && !used[q] && q <= last + 5; ++q)
                    if (matches(q)) last = q;
                const size_t first = c;
                c = last;  // the scan goes on after the run
                const size_t n = last - first + 1;
                const double w = double(n) * kRoCol;
                size_t nGap = 0, nTop = 0, nFront = 0, nBeyond = 0, nHigh = 0;
                std::vector<double> bottoms, tops;
                for (size_t q = first; q <= last; ++q) {
                    const uint8_t k = col[q].cls;
                    if (k >= 1 && k <= 4) {
                        ++nGap;
                        if (k <= 3) {
                            bottoms.push_back(col[q].bottom);
                            tops.push_back(col[q].top);
                        }
                    }
                    if (k == 3) ++nTop;
                    if (e.frontCount[q] >= frontMin) ++nFront;
                    if (e.beyondCount[q] >= 3) ++nBeyond;
                    if (e.highCount[q] >= 2) ++nHigh;
                }
                Opening o;
                o.edge = static_cast<int>(ei);
                o.t0 = double(first) * kRoCol;
                o.t1 = std::min(double(last + 1) * kRoCol, e.length);
                o.floorSeen = 5 * nBeyond >= n;
                bool ok = false;
                if (kind == 0) {
                    ok = w >= P.doorMinWidth && w <= P.doorMaxWidth && 2 * nGap >= n;
                    o.kind = 2 * nTop > nGap ? kDoorNoLintel : kDoor;
                    o.bottom = 0;
                    o.top = roMedian(tops, P.doorMinHeight);
                } else if (kind == 1) {
                    ok = w >= P.windowMinWidth && w <= P.windowMaxWidth;
                    o.kind = kWindow;
                    o.bottom = roMedian(bottoms, P.sillMin);
                    o.top = roMedian(tops, o.bottom + P.windowMinHeight);
                } else {
                    ok = w >= 0.6 && w <= 1.3 && 2 * nHigh >= n;
                    o.kind = kClosedDoor;
                    o.bottom = 0;
                    o.top = 2.05;
                }
                if (!ok) continue;
                if (100 * nFront >= 35 * n) {
                    ++r.vetoedGaps;
                    continue;
                }
                for (size_t q = first; q <= last; ++q) used[q] = 1;
                found.push_back(o);
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const Opening& a, const Opening& b) { return a.t0 < b.t0; });
        r.openings.insert(r.openings.end(), found.begin(), found.end());
    }

    for (size_t ei = 0; ei < E; ++ei) {
        const EdgeProfile& e = edges[ei];
        auto at = [&](double t, double off, double& x, double& y) {
            x = e.px + t * e.dx - off * e.nx;
            y = e.py + t * e.dy - off * e.ny;
        };
        double cursor = 0;
        for (const Opening& o : r.openings) {
            if (o.edge != static_cast<int>(ei)) continue;
            double ax, ay, bx, by;
            if (o.t0 > cursor + 0.01) {
                double cx, cy;
                at(cursor, 0, cx, cy);
                at(o.t0, 0, ax, ay);
                r.walls.push_back({cx, cy, ax, ay});
            }
            at(o.t0, 0, ax, ay);
            at(o.t1, 0, bx, by);
            if (o.kind == kWindow) {
                double a2x, a2y, b2x, b2y;
                at(o.t0, 0.05, a2x, a2y);
                at(o.t1, 0.05, b2x, b2y);
                r.windows.push_back({ax, ay, bx, by});
                r.windows.push_back({a2x, a2y, b2x, b2y});
                r.windows.push_back({ax, ay, a2x, a2y});
                r.windows.push_back({bx, by, b2x, b2y});
            } else {
                double a2x, a2y, b2x, b2y;
                at(o.t0, 0.1, a2x, a2y);
                at(o.t1, 0.1, b2x, b2y);
                r.doors.push_back({ax, ay, bx, by});
                r.doors.push_back({ax, ay, a2x, a2y});
                r.doors.push_back({bx, by, b2x, b2y});
            }
            cursor = o.t1;
        }
        if (e.length > cursor + 0.01) {
            double cx, cy, ex, ey;
            at(cursor, 0, cx, cy);
            at(e.length, 0, ex, ey);
            r.walls.push_back({cx, cy, ex, ey});
        }
    }
}

}  // namespace tolm::roomplan
