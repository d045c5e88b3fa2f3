// The room: the open floor reachable from the plane's origin without crossing a wall, after
// closing small gaps between wall cells (retried with a smaller closing when the floor found is
// too small). Then the wall cells and wall lines that border it, not those standing in it.
#include <algorithm>
#include <cmath>
#include <deque>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

// One flood attempt with closing radius R; false when no start or seed was found.
bool rrAttempt(Stages& s, double R, uint64_t& count, bool& edge) {
    std::vector<uint8_t>& barrier = s.barrier;
    const Grid& g = s.g;
    const size_t N = g.cells();
    const int k = std::max(0, static_cast<int>(std::lroundf(float(R) / g.cell)));
    barrier.assign(N, 0);
    for (size_t c = 0; c < N; ++c) barrier[c] = s.obstacle[c] || s.segments[c];
    if (k > 0) {
        const std::vector<int16_t> d1 = chamferDistance(g, s.wall, k + 2);
        std::vector<uint8_t> far(N, 0);
        for (size_t c = 0; c < N; ++c) far[c] = d1[c] > k;
        const std::vector<int16_t> d2 = chamferDistance(g, far, k + 2);
        for (size_t c = 0; c < N; ++c)
            if (d2[c] > k) barrier[c] = 1;
    }
    std::vector<uint8_t> open(N, 0);
    for (size_t c = 0; c < N; ++c) open[c] = s.seen[c] && !barrier[c];
    auto qualifies = [&](int i, int j) { return g.inside(i, j) && s.seen[g.index(i, j)] && !s.obstacle[g.index(i, j)]; };
    int oi, oj;
    g.cellOf(0.0, 0.0, oi, oj);
    int si = 0, sj = 0;
    bool start = false;
    if (qualifies(oi, oj)) {
        si = oi;
        sj = oj;
        start = true;
    } else {
        const int q = static_cast<int>(std::lround(0.5 / g.cell));
        long best = -1;
        for (int dj = -q; dj <= q; ++dj)
            for (int di = -q; di <= q; ++di) {
                const long d2 = long(di) * di + long(dj) * dj;
                if (qualifies(oi + di, oj + dj) && (best < 0 || d2 < best)) {
                    best = d2;
                    si = oi + di;
                    sj = oj + dj;
                    start = true;
                }
            }
    }
    if (!start) return false;
    // Seed: the nearest open cell reachable over qualifying cells within 3 m of steps.
    const long maxSteps = std::lround(3.0 / g.cell);
    std::vector<uint8_t> visited(N, 0);
    std::deque<std::pair<size_t, long>> queue{{g.index(si, sj), 0}};
    visited[g.index(si, sj)] = 1;
    bool seeded = false;
    size_t seed = 0;
    const int ni[4] = {1, -1, 0, 0}, nj[4] = {0, 0, 1, -1};
    while (!queue.empty()) {
        const auto [c, steps] = queue.front();
        queue.pop_front();
        if (open[c]) {
            seed = c;
            seeded = true;
            break;
        }
        if (steps >= maxSteps) continue;
        const int ci = static_cast<int>(c % size_t(g.width)), cj = static_cast<int>(c / size_t(g.width));
        for (int q = 0; q < 4; ++q) {
            const int a = ci + ni[q], b = cj + nj[q];
            if (!qualifies(a, b) || visited[g.index(a, b)]) continue;
            visited[g.index(a, b)] = 1;
            queue.emplace_back(g.index(a, b), steps + 1);
        }
    }
    if (!seeded) return false;
    edge = false;
    count = floodOpen(g, open, static_cast<int>(seed % size_t(g.width)), static_cast<int>(seed / size_t(g.width)),
                      s.room, edge);
    return true;
}

}  // namespace

bool floodRoom(Stages& s) {
    const double cellArea = double(s.g.cell) * s.g.cell;
    bool ok = false, edge = false;
    for (int a = 0; a < 3 && !ok; ++a) {
        uint64_t count = 0;
        bool e = false;
        if (!rrAttempt(s, s.p.closingRadius * std::pow(0.5, a), count, e)) continue;
        s.r.floorArea = double(count) * cellArea;
        if (s.r.floorArea >= 1.5) {
            ok = true;
            edge = e;
        }
    }
    if (!ok) return s.fail("no open floor around the plane's origin -- move the plane to the middle of the room");
    s.r.reachedEdge = edge;
    return true;
}

// A line that the room flanks on both sides along most of the stretch the room flanks at all
// stands in the room: a piece of furniture's side, or one joined across the floor to a window's
// reveal, is no wall of it (it would bend the outline round itself, off the wall's face). A side
// flanks only where its floor or ceiling was hit: the seen cells are widened, so a room that ran
// out past a wall's cut end (a wedge of the scan missing) reaches behind the wall's face, into
// the wall, where no point fell.
constexpr double kRrFlank = 0.1;

bool rrStandsInTheRoom(const Stages& s, const WallLine& w) {
    const Grid& g = s.g;
    int one = 0, both = 0;
    for (double t = w.t0; t <= w.t1; t += 2.0 * g.cell) {
        int side = 0;
        for (double o : {kRrFlank, -kRrFlank}) {
            int ci, cj;
            const bool in = g.cellIn(w.atX(t) - o * w.dy, w.atY(t) + o * w.dx, ci, cj);
            const size_t c = in ? g.index(ci, cj) : 0;
            side += int(in && s.room[c] && (s.floorHits[c] > 0 || s.ceilingHits[c] > 0));
        }
        one += side == 1;
        both += side == 2;
    }
    return both > one;
}

bool pickRoomWalls(Stages& s) {
    const Grid& g = s.g;
    const size_t N = g.cells();
    const int q = std::max(1, static_cast<int>(std::lround(0.35 / g.cell)));
    const int q2 = std::max(1, static_cast<int>(std::lround(0.45 / g.cell)));
    // The cap stays above the widest test, so a fine grid does not take every cell as near.
    const std::vector<int16_t> d24 = chessboardDistance(g, s.room, std::max(24, std::max(q, q2) + 1));
    const std::vector<int16_t> d4 = chessboardDistance(g, s.segments, 4);
    std::vector<uint8_t> wallPointCell;
    if (s.p.keepGrid) wallPointCell.assign(N, 0);
    s.roomWallPoints.clear();
    for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
            const size_t c = g.index(i, j);
            if (!s.wall[c] || d24[c] > q || d4[c] <= 2) continue;
            s.roomWallPoints.push_back(static_cast<float>(g.centreX(i)));
            s.roomWallPoints.push_back(static_cast<float>(g.centreY(j)));
            if (!wallPointCell.empty()) wallPointCell[c] = 1;
        }
    s.walls.clear();
    for (const WallLine& w : s.lines) {
        if (w.t1 < w.t0) continue;
        int near = 0;
        for (int k = 0; k < 1000000; ++k) {
            const double t = w.t0 + k * double(g.cell);
            if (t > w.t1) break;
            int ci, cj;
            if (g.cellIn(w.atX(t), w.atY(t), ci, cj) && d24[g.index(ci, cj)] <= q2) ++near;
        }
        if (near >= 8 && !rrStandsInTheRoom(s, w)) s.walls.push_back(w);
    }
    if (s.p.keepGrid) {
        Result& r = s.r;
        const int m = std::min(static_cast<int>(std::lround(15.0 / g.cell)), s.n);
        const int o = s.n - m;
        r.gridWidth = r.gridHeight = 2 * m + 1;
        r.gridCell = g.cell;
        r.gridX0 = g.x0 + o * g.cell;
        r.gridY0 = g.y0 + o * g.cell;
        r.grid.assign(size_t(r.gridWidth) * size_t(r.gridHeight), 0);
        for (int j = 0; j < r.gridHeight; ++j)
            for (int i = 0; i < r.gridWidth; ++i) {
                const size_t c = g.index(o + i, o + j);
                uint8_t b = 0;
                if (s.seen[c]) b |= 1;
                if (s.obstacle[c]) b |= 2;
                if (s.wall[c]) b |= 4;
                if (s.room[c]) b |= 8;
                if (wallPointCell[c]) b |= 16;
                if (c < s.barrier.size() && s.barrier[c]) b |= 32;
                if (s.segments[c]) b |= 64;
                r.grid[size_t(j) * size_t(r.gridWidth) + size_t(i)] = b;
            }
    }
    if (s.roomWallPoints.size() / 2 < 40 && s.walls.size() < 3)
        return s.fail("too few wall points around the room (is the ceiling in the scan?)");
    return true;
}

}  // namespace tolm::roomplan
