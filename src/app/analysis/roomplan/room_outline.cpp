// The room's outline polygon: the flooded room's contour cells are given to the wall lines they
// lie on and run along, the contour shrinks to the cycle of walls around the room, and the polygon is built
// from their intersections (short jogs between parallel walls), then cleaned of tiny edges and
// small notches.
#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

struct RoRun {
    int wall = -1;
    size_t first = 0, last = 0;
    int64_t count = 0;
};

double roCross(const WallLine& a, const WallLine& b) {
    return a.dx * b.dy - a.dy * b.dx;
}

// Merges the last run into the first when they share a wall.
void roWrap(std::vector<RoRun>& runs) {
    if (runs.size() > 1 && runs.front().wall == runs.back().wall) {
        runs.front().first = runs.back().first;
        runs.front().count += runs.back().count;
        runs.pop_back();
    }
}

void roEachWallOnce(std::vector<RoRun>& runs) {
    for (size_t i = 0; i < runs.size();) {
        size_t later = runs.size();
        for (size_t j = i + 1; j < runs.size(); ++j)
            if (runs[j].wall == runs[i].wall) {
                later = j;
                break;
            }
        if (later == runs.size()) {
            ++i;
            continue;
        }
        runs.erase(runs.begin() + std::ptrdiff_t(runs[later].count > runs[i].count ? i : later));
        for (size_t k = 0; k + 1 < runs.size();) {
            if (runs[k].wall == runs[k + 1].wall) {
                runs[k].last = runs[k + 1].last;
                runs[k].count += runs[k + 1].count;
                runs.erase(runs.begin() + std::ptrdiff_t(k + 1));
            } else {
                ++k;
            }
        }
        roWrap(runs);
        i = 0;
    }
}

struct RoPoly {
    std::vector<double> x, y;
    std::vector<bool> wall;
    size_t size() const { return x.size(); }
    double edge(size_t i) const {
        const size_t j = (i + 1) % size();
        return std::hypot(x[j] - x[i], y[j] - y[i]);
    }
};

// One notch pass; true when the polygon changed.
bool roNotchPass(RoPoly& P) {
    const size_t n = P.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t prev = (i + n - 1) % n;
        if (P.edge(i) >= 0.4 || P.edge(prev) < 0.8) continue;
        size_t chain = 0;
        double s = 0;
        while (chain < n - 3 && P.edge((i + chain) % n) < 0.4) {
            s += P.edge((i + chain) % n);
            ++chain;
        }
        if (s >= 1.0) continue;
        const size_t j = i + chain;
        if (P.edge(j % n) < 0.8) continue;
        // Renumbered from vertex i - 1: w0 = v(i - 1), w1 = v(i), ..., wk = v(j).
        RoPoly w;
        for (size_t q = 0; q < n; ++q) {
            const size_t v = (prev + q) % n;
            w.x.push_back(P.x[v]);
            w.y.push_back(P.y[v]);
            w.wall.push_back(P.wall[v]);
        }
        const size_t k = j - i + 1;
        WallLine A, B;
        const double la = w.edge(0), lb = w.edge(k);
        if (la < 1e-6 || lb < 1e-6) continue;
        A.px = w.x[0];
        A.py = w.y[0];
        A.dx = (w.x[1] - w.x[0]) / la;
        A.dy = (w.y[1] - w.y[0]) / la;
        const size_t k1 = (k + 1) % n;
        B.px = w.x[k];
        B.py = w.y[k];
        B.dx = (w.x[k1] - w.x[k]) / lb;
        B.dy = (w.y[k1] - w.y[k]) / lb;
        const double cr = std::fabs(roCross(A, B));
        RoPoly out;
        auto add = [&](double x, double y, bool f) {
            out.x.push_back(x);
            out.y.push_back(y);
            out.wall.push_back(f);
        };
        double X, Y;
        if (cr > 0.26 && intersectLines(A, B, X, Y) && std::hypot(X - w.x[1], Y - w.y[1]) < 0.6 &&
            std::hypot(X - w.x[k], Y - w.y[k]) < 0.6) {
            add(w.x[0], w.y[0], w.wall[0]);
            add(X, Y, w.wall[k]);
        } else if (cr <= 0.26 && s < 0.6 && k > 2) {
            add(w.x[0], w.y[0], w.wall[0]);
            add(w.x[1], w.y[1], false);
            add(w.x[k], w.y[k], w.wall[k]);
        } else {
            continue;
        }
        for (size_t q = k + 1; q < n; ++q) add(w.x[q], w.y[q], w.wall[q]);
        P = std::move(out);
        return true;
    }
    return false;
}

}  // namespace

// The stretch of contour either side of a cell that gives its way, and the least cosine between
// that way and a wall the cell is given to.
constexpr double kOlWay = 0.1, kOlAlong = 0.5;

bool buildOutline(Stages& s) {
    const Grid& g = s.g;
    const std::vector<size_t> contour = traceContour(g, s.room);
    if (contour.size() < 12) return s.fail("the room's outline could not be traced");
    const std::vector<WallLine>& W = s.walls;
    auto cx = [&](size_t c) { return g.centreX(static_cast<int>(c % size_t(g.width))); };
    auto cy = [&](size_t c) { return g.centreY(static_cast<int>(c / size_t(g.width))); };
    const size_t m = contour.size();
    std::vector<int> owner(m, -1);
    // The contour's way at each cell, over kOlWay either side: a cell goes to a wall the contour
    // runs along there, not to one it crosses (the front of a shelf against a wall runs along the
    // wall behind it, not along a line through the shelf's side).
    const size_t way = size_t(std::max(1L, std::lround(kOlWay / g.cell)));
    for (size_t q = 0; q < m; ++q) {
        const double x = cx(contour[q]), y = cy(contour[q]);
        const size_t qa = (q + m - way % m) % m, qb = (q + way) % m;
        const double wx = cx(contour[qb]) - cx(contour[qa]), wy = cy(contour[qb]) - cy(contour[qa]);
        const double wl = std::hypot(wx, wy);
        double best = 0.45;
        for (size_t w = 0; w < W.size(); ++w) {
            if (wl > 0 && std::fabs(wx * W[w].dx + wy * W[w].dy) < kOlAlong * wl) continue;
            const double t = W[w].param(x, y);
            if (t < W[w].t0 - s.p.maxWallGap || t > W[w].t1 + s.p.maxWallGap) continue;
            double score = std::fabs(W[w].distance(x, y));
            if (t < W[w].t0 - 0.6 || t > W[w].t1 + 0.6) score += 0.1;
            if (score < best) {
                best = score;
                owner[q] = static_cast<int>(w);
            }
        }
    }
    const size_t minRun = size_t(std::max(3L, std::lround(0.35 / g.cell)));
    for (size_t a = 0; a < m;) {
        size_t b = a;
        while (b + 1 < m && owner[b + 1] == owner[a]) ++b;
        if (owner[a] >= 0 && b - a + 1 < minRun)
            for (size_t q = a; q <= b; ++q) owner[q] = -1;
        a = b + 1;
    }
    std::vector<RoRun> runs;
    for (size_t q = 0; q < m; ++q) {
        if (owner[q] < 0) continue;
        if (!runs.empty() && runs.back().wall == owner[q]) {
            runs.back().last = contour[q];
            ++runs.back().count;
        } else {
            runs.push_back({owner[q], contour[q], contour[q], 1});
        }
    }
    roWrap(runs);
    roEachWallOnce(runs);
    if (runs.size() < 3) return s.fail("the walls found do not close around the room");

    RoPoly P;
    auto foot = [&](const WallLine& l, size_t c, double& x, double& y) {
        const double t = l.param(cx(c), cy(c));
        x = l.atX(t);
        y = l.atY(t);
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        const RoRun& ra = runs[i];
        const RoRun& rb = runs[(i + 1) % runs.size()];
        const WallLine& A = W[size_t(ra.wall)];
        const WallLine& B = W[size_t(rb.wall)];
        double X, Y;
        if (std::fabs(roCross(A, B)) > 0.26 && intersectLines(A, B, X, Y)) {
            P.x.push_back(X);
            P.y.push_back(Y);
            P.wall.push_back(true);
            continue;
        }
        double ax, ay, bx, by;
        foot(A, ra.last, ax, ay);
        foot(B, rb.first, bx, by);
        if (std::hypot(bx - ax, by - ay) > 0.05) {
            P.x.push_back(ax);
            P.y.push_back(ay);
            P.wall.push_back(false);
            P.x.push_back(bx);
            P.y.push_back(by);
            P.wall.push_back(true);
        } else {
            P.x.push_back(ax);
            P.y.push_back(ay);
            P.wall.push_back(true);
        }
    }
    {
        RoPoly kept;
        for (size_t i = 0; i < P.size(); ++i)
            if (P.edge(i) >= 0.12) {
                kept.x.push_back(P.x[i]);
                kept.y.push_back(P.y[i]);
                kept.wall.push_back(P.wall[i]);
            }
        P = std::move(kept);
    }
    for (bool changed = true; changed && P.size() > 4;) changed = roNotchPass(P);
    if (P.size() < 3) return s.fail("the walls found do not close around the room");
    Result& r = s.r;
    double area = 0;
    for (size_t k = 0; k < P.size(); ++k) {
        const size_t k1 = (k + 1) % P.size();
        r.outline.push_back({P.x[k], P.y[k], P.x[k1], P.y[k1]});
        r.outlineIsWall.push_back(P.wall[k]);
        area += P.x[k] * P.y[k1] - P.x[k1] * P.y[k];
    }
    r.outlineArea = std::fabs(area) / 2.0;
    s.vx = P.x;
    s.vy = P.y;
    s.vWall = P.wall;
    return true;
}

}  // namespace tolm::roomplan
