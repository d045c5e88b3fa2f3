// The dominant wall direction and the straight wall lines along it and across it. Every strong
// offset of a projection of the wall cells becomes a line, refined by a principal-axis fit and
// cut where its points leave long gaps (not under a lintel), carried on along the wall's top where
// furniture hides the rest; ends are then stretched to crossing walls or joined to nearby
// parallel ends in the segment mask.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

constexpr double kRwDeg = 180.0 / 3.14159265358979323846;

// The dominant direction in degrees, or -1 without a clear peak. Every wall cell votes: a wall
// seen from one side is a single row of cells, and a vote of every other row would miss all
// the walls of a room whose faces lie on the rows left out.
double rwDominantAngle(const Stages& s, int r) {
    const Grid& g = s.g;
    const int n = s.n;
    double hist[90] = {};
    for (int j = n - r; j <= n + r; ++j)
        for (int i = n - r; i <= n + r; ++i) {
            if (!g.inside(i, j) || !s.wall[g.index(i, j)]) continue;
            int c = 0;
            double mi = 0, mj = 0;
            int oi[81], oj[81];
            for (int dj = -4; dj <= 4; ++dj)
                for (int di = -4; di <= 4; ++di)
                    if (g.inside(i + di, j + dj) && s.wall[g.index(i + di, j + dj)]) {
                        oi[c] = di;
                        oj[c] = dj;
                        mi += di;
                        mj += dj;
                        ++c;
                    }
            if (c < 6) continue;
            mi /= c;
            mj /= c;
            double sxx = 0, syy = 0, sxy = 0;
            for (int q = 0; q < c; ++q) {
                sxx += (oi[q] - mi) * (oi[q] - mi);
                syy += (oj[q] - mj) * (oj[q] - mj);
                sxy += (oi[q] - mi) * (oj[q] - mj);
            }
            if (0.5 * (sxx + syy) > std::hypot(sxx - syy, 2.0 * sxy)) continue;
            const double a = std::fmod(std::atan2(2.0 * sxy, sxx - syy) * 0.5 * kRwDeg + 360.0, 90.0);
            hist[std::min(static_cast<int>(a), 89)] += 1.0;
        }
    int peak = -1;
    double best = -1.0;
    for (int b = 0; b < 90; ++b) {
        const double v = hist[(b + 89) % 90] + hist[b] + hist[(b + 1) % 90];
        if (v > best) {
            best = v;
            peak = b;
        }
    }
    if (best < 20.0) return -1.0;
    double wsum = 0, sum = 0;
    for (int w = -3; w <= 3; ++w) {
        const double h = hist[(peak + w + 90) % 90];
        wsum += w * h;
        sum += h;
    }
    return peak + 0.5 + (sum > 0 ? wsum / sum : 0.0);
}

// Wall points within band (metres) of the line.
std::vector<uint32_t> rwBand(const std::vector<float>& pts, const WallLine& l, double band) {
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < pts.size() / 2; ++k)
        if (std::fabs(l.distance(pts[2 * size_t(k)], pts[2 * size_t(k) + 1])) <= band) out.push_back(k);
    return out;
}

// A wall hidden behind tall furniture shows only above it, in a cell's top heights and under
// the ceiling, too few of them for the cell test (0.3 m of wall above a 2 m wardrobe standing
// side-on to it, and the corner behind the wardrobe). From its last wall point a line's end moves
// on along it while such points under the ceiling go on, each within kRwTopGap of the last, up to
// the longest gap a line bridges; a doorway open to the ceiling stops it.
constexpr double kRwTopGap = 0.1;

double rwSeenAbove(const Stages& s, const WallLine& line, double te, double sign) {
    const Grid& g = s.g;
    double last = te;
    for (int q = 1; q < 100000; ++q) {
        const double t = te + sign * q * double(g.cell);
        if (std::fabs(t - last) > kRwTopGap || std::fabs(t - te) > s.p.maxWallGap) break;
        int ci, cj;
        g.cellOf(line.atX(t), line.atY(t), ci, cj);
        bool hit = false;
        for (int dj = -1; dj <= 1 && !hit; ++dj)
            for (int di = -1; di <= 1 && !hit; ++di)
                hit = g.inside(ci + di, cj + dj) && s.underCeiling[g.index(ci + di, cj + dj)] > 0;
        if (hit) last = t;
    }
    return last;
}

void rwTryLine(Stages& s, const std::vector<float>& pts, int b, int r, double c, double sn) {
    const double cell = s.g.cell;
    const double o = (b - r - 1 + 0.5) * cell;
    WallLine line;
    line.px = -sn * o;
    line.py = c * o;
    line.dx = c;
    line.dy = sn;
    std::vector<uint32_t> band;
    for (int pass = 0; pass < 2; ++pass) {
        band = rwBand(pts, line, (pass == 0 ? 2 : 3) * cell);
        if (band.size() < 24) return;
        WallLine f = fitLinePca(pts, band);
        line.px = f.px;
        line.py = f.py;
        if (std::fabs(f.dy * c - sn * f.dx) <= 0.035) {
            const bool flip = f.dx * c + f.dy * sn < 0;
            line.dx = flip ? -f.dx : f.dx;
            line.dy = flip ? -f.dy : f.dy;
        } else {
            line.dx = c;
            line.dy = sn;
        }
    }
    std::vector<double> t;
    t.reserve(band.size());
    for (uint32_t k : band) t.push_back(line.param(pts[2 * size_t(k)], pts[2 * size_t(k) + 1]));
    std::sort(t.begin(), t.end());
    const size_t m = t.size();
    size_t a = 0;
    while (a < m) {
        size_t e = a;  // last point of the run
        while (e + 1 < m) {
            const double gap = t[e + 1] - t[e];
            if (gap > s.p.maxWallGap) break;
            if (gap > 1.2 && !lintelCovers(s, line, t[e], t[e + 1])) break;
            ++e;
        }
        size_t first = a, last = e;
        if (last - first + 1 > 24) {
            for (size_t q = first; q + 1 < first + 12; ++q)
                if (t[q + 1] - t[q] > 0.5) {
                    first = q + 1;
                    break;
                }
            for (size_t q = last; q > last - 11; --q)
                if (t[q] - t[q - 1] > 0.5) {
                    last = q - 1;
                    break;
                }
        }
        if (last >= first) {
            const double len = t[last] - t[first];
            const size_t count = last - first + 1;
            // A wall reaches the ceiling along its length; furniture whose cells a few stray returns
            // under the ceiling made wall cells does not.
            if (len >= s.p.minWallLength && double(count) >= 0.25 * len / cell &&
                lintelCovers(s, line, t[first], t[last])) {
                WallLine w = line;
                w.t0 = rwSeenAbove(s, line, t[first], -1.0);
                w.t1 = rwSeenAbove(s, line, t[last], 1.0);
                w.count = static_cast<int>(count);
                s.lines.push_back(w);
                rasterSegment(s.g, w, s.segments);
                ++s.r.axisSegments;
            }
        }
        a = e + 1;
    }
}

// How far a wall's end is stretched to a crossing wall.
constexpr double kRwReach = 1.3;

// The reach beyond wall i's end E (outward sign) to the nearest crossing wall it meets: one whose
// range, widened by 0.3 m, holds the crossing, or one whose own end also stops short of it within
// reach (both walls of a corner hidden behind furniture, or with a door at it, end short of it).
bool rwCrossingReach(const std::vector<WallLine>& L, size_t i, double sign, double ex, double ey,
                     double& bestU) {
    const WallLine& w = L[i];
    bool found = false;
    for (size_t j = 0; j < L.size(); ++j) {
        if (j == i) continue;
        const WallLine& o = L[j];
        if (std::fabs(w.dx * o.dy - w.dy * o.dx) < 0.5) continue;
        double X, Y;
        if (!intersectLines(w, o, X, Y)) continue;
        const double u = sign * ((X - ex) * w.dx + (Y - ey) * w.dy);
        const double tj = o.param(X, Y);
        if (u < -0.05 || u > kRwReach) continue;
        const bool onIt = tj >= o.t0 - 0.3 && tj <= o.t1 + 0.3;
        const bool bothShort = (tj < o.t0 && o.t0 - tj <= kRwReach) || (tj > o.t1 && tj - o.t1 <= kRwReach);
        if (!onIt && !bothShort) continue;
        if (!found || u < bestU) {
            bestU = u;
            found = true;
        }
    }
    return found;
}

// A connector from E to the nearest end of a nearly parallel wall 3 cm to 0.6 m away.
void rwConnectParallel(Stages& s, size_t i, double ex, double ey) {
    const std::vector<WallLine>& L = s.lines;
    const WallLine& w = L[i];
    double bestD = 0, bx = 0, by = 0;
    bool near = false;
    for (size_t j = 0; j < L.size(); ++j) {
        if (j == i) continue;
        const WallLine& o = L[j];
        if (std::fabs(w.dx * o.dy - w.dy * o.dx) > 0.05) continue;
        for (int oe = 0; oe < 2; ++oe) {
            const double t = oe == 0 ? o.t0 : o.t1;
            const double d = std::hypot(o.atX(t) - ex, o.atY(t) - ey);
            if (d > 0.03 && d < 0.6 && (!near || d < bestD)) {
                near = true;
                bestD = d;
                bx = o.atX(t);
                by = o.atY(t);
            }
        }
    }
    if (near) rasterSegment(s.g, ex, ey, bx, by, s.segments);
}

void rwExtendEnds(Stages& s) {
    std::vector<WallLine>& L = s.lines;
    for (size_t i = 0; i < L.size(); ++i)
        for (int side = 0; side < 2; ++side) {
            const double sign = side == 0 ? -1.0 : 1.0;
            WallLine& w = L[i];
            const double te = side == 0 ? w.t0 : w.t1;
            const double ex = w.atX(te), ey = w.atY(te);
            double u = 0;
            if (!rwCrossingReach(L, i, sign, ex, ey, u)) {
                rwConnectParallel(s, i, ex, ey);
                continue;
            }
            if (u <= 0) continue;
            rasterSegment(s.g, ex, ey, ex + sign * u * w.dx, ey + sign * u * w.dy, s.segments);
            if (side == 0)
                w.t0 -= u;
            else
                w.t1 += u;
        }
}

}  // namespace

bool lintelCovers(const Stages& s, const WallLine& line, double ta, double tb) {
    const Grid& g = s.g;
    int samples = 0, counted = 0;
    for (int q = 0;; ++q) {
        const double t = ta + q * double(g.cell);
        if (t > tb || q > 100000) break;
        ++samples;
        int ci, cj;
        g.cellOf(line.atX(t), line.atY(t), ci, cj);
        bool hit = false;
        for (int dj = -2; dj <= 2 && !hit; ++dj)
            for (int di = -2; di <= 2 && !hit; ++di)
                if (g.inside(ci + di, cj + dj) && s.underCeiling[g.index(ci + di, cj + dj)] > 0) hit = true;
        if (hit) ++counted;
    }
    return samples > 0 && 2 * counted >= samples;
}

void findWallLines(Stages& s) {
    const Grid& g = s.g;
    const int n = s.n;
    s.segments.assign(g.cells(), 0);
    // A negative or non-number radius searches nothing rather than sizing the profiles from it.
    const float rf = s.p.wallSearchRadius / g.cell;
    const int r = rf > 0.0f ? std::min(static_cast<int>(std::lroundf(std::min(rf, 1.0e9f))), n) : 0;
    std::vector<float> pts;
    for (int j = n - r; j <= n + r; ++j)
        for (int i = n - r; i <= n + r; ++i) {
            const double di = i - n, dj = j - n;
            if (di * di + dj * dj > double(r) * r || !s.wall[g.index(i, j)]) continue;
            pts.push_back(static_cast<float>(g.centreX(i)));
            pts.push_back(static_cast<float>(g.centreY(j)));
        }
    const double angle = rwDominantAngle(s, r);
    if (angle < 0) return;
    s.r.wallAngle = angle;
    const int L = 2 * r + 3;
    for (int axis = 0; axis < 2; ++axis) {
        const double phi = (axis * 90.0 + angle) / kRwDeg;
        const double c = std::cos(phi), sn = std::sin(phi);
        std::vector<int> H(size_t(L), 0), S(size_t(L), 0);
        for (size_t k = 0; k < pts.size() / 2; ++k) {
            const double o = -sn * pts[2 * k] + c * pts[2 * k + 1];
            const double b = std::floor(o / g.cell) + r + 1;
            if (b >= 0 && b < L) ++H[size_t(b)];
        }
        for (int b = 1; b + 1 < L; ++b) S[size_t(b)] = H[size_t(b - 1)] + H[size_t(b)] + H[size_t(b + 1)];
        // Strongest first; equal sums by bin, so a plan is the same on every build.
        std::vector<int> order(static_cast<size_t>(L));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return S[size_t(a)] > S[size_t(b)]; });
        std::vector<uint8_t> taken(size_t(L), 0);
        for (int b : order) {
            if (S[size_t(b)] < 24) break;
            if (taken[size_t(b)]) continue;
            for (int q = std::max(0, b - 2); q <= std::min(L - 1, b + 2); ++q) taken[size_t(q)] = 1;
            rwTryLine(s, pts, b, r, c, sn);
        }
    }
    rwExtendEnds(s);
}

}  // namespace tolm::roomplan
