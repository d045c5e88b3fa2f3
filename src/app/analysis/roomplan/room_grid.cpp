// Grid and line primitives of the room plan. They run over grids of millions of cells, so
// each works in place on flat arrays and allocates only its result and its queue.
#include "analysis/roomplan/room_grid.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tolm::roomplan {

namespace {

// A cell coordinate as int; far or non-finite values land far outside any grid.
int rgCellIndex(float v) {
    // Written as a negation because a comparison with NaN is false: NaN is caught here and never
    // reaches the cast, which is undefined for values an int cannot hold.
    if (!(v > -1.0e9f)) return -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int>(v);
}

// The eight neighbours in ring order, so that consecutive entries touch each other; traceContour
// relies on this when it takes entry d + 7 as the one before d.
const int kRgDirI[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kRgDirJ[8] = {0, 1, 1, 1, 0, -1, -1, -1};

}  // namespace

void Grid::cellOf(double x, double y, int& i, int& j) const {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // floor rather than a plain cast, which would pull coordinates just below the origin into cell
    // 0: with x0 = 0 and a cell of 0.025, x = -0.01 gives -1.
    i = rgCellIndex(std::floor((fx - x0) / cell));
    j = rgCellIndex(std::floor((fy - y0) / cell));
}

std::vector<int16_t> chamferDistance(const Grid& g, const std::vector<uint8_t>& mask, int cap) {
    // Distances are held in thirds of a cell, so the largest cap gives 30000, which still fits
    // int16_t.
    cap = std::clamp(cap, 0, 10000);
    const int W = g.width, H = g.height;
    std::vector<int16_t> d(g.cells(), static_cast<int16_t>(3 * cap));
    for (size_t k = 0; k < d.size() && k < mask.size(); ++k)
        if (mask[k]) d[k] = 0;
    const int big = 3 * cap;
    // The forward pass reads only the left neighbour and the row above, already final for this
    // pass. Alone it carries distances rightward and down the rows; the backward pass below
    // mirrors it for the other directions, and both are needed.
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            int16_t& v = d[g.index(i, j)];
            if (v == 0) continue;
            int m = v;
            if (i > 0) m = std::min(m, d[g.index(i - 1, j)] + 3);
            if (j > 0) {
                m = std::min(m, d[g.index(i, j - 1)] + 3);
                if (i > 0) m = std::min(m, d[g.index(i - 1, j - 1)] + 4);
                if (i + 1 < W) m = std::min(m, d[g.index(i + 1, j - 1)] + 4);
            }
            v = static_cast<int16_t>(std::min(m, big));
        }
    for (int j = H - 1; j >= 0; --j)
        for (int i = W - 1; i >= 0; --i) {
            int16_t& v = d[g.index(i, j)];
            if (v == 0) continue;
            int m = v;
            if (i + 1 < W) m = std::min(m, d[g.index(i + 1, j)] + 3);
            if (j + 1 < H) {
                m = std::min(m, d[g.index(i, j + 1)] + 3);
                if (i + 1 < W) m = std::min(m, d[g.index(i + 1, j + 1)] + 4);
                if (i > 0) m = std::min(m, d[g.index(i - 1, j + 1)] + 4);
            }
            v = static_cast<int16_t>(std::min(m, big));
        }
    // Rounds thirds to the nearest whole cell: one diagonal step, 4, becomes 1, and a straight
    // plus a diagonal step, 7, becomes 2.
    for (int16_t& v : d) v = static_cast<int16_t>(std::min((v + 1) / 3, cap));
    return d;
}

std::vector<int16_t> chessboardDistance(const Grid& g, const std::vector<uint8_t>& mask, int cap) {
    cap = std::clamp(cap, 0, 30000);
    std::vector<int16_t> d(g.cells(), static_cast<int16_t>(cap));
    std::vector<uint32_t> queue;
    for (size_t k = 0; k < d.size() && k < mask.size(); ++k)
        if (mask[k]) {
            d[k] = 0;
            queue.push_back(static_cast<uint32_t>(k));
        }
    // A breadth-first walk from all set cells at once. The queue is read by a moving head and
    // never shrinks; cells come out in order of distance, so the first value written to a cell is
    // its final one.
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t k = queue[head];
        const int dist = d[k];
        // Neighbours would get cap or more, which they already hold at most.
        if (dist + 1 >= cap) continue;
        const int i = static_cast<int>(k % size_t(g.width)), j = static_cast<int>(k / size_t(g.width));
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                if ((di == 0 && dj == 0) || !g.inside(i + di, j + dj)) continue;
                const size_t q = g.index(i + di, j + dj);
                if (d[q] > dist + 1) {
                    d[q] = static_cast<int16_t>(dist + 1);
                    queue.push_back(static_cast<uint32_t>(q));
                }
            }
    }
    return d;
}

uint64_t floodOpen(const Grid& g, const std::vector<uint8_t>& open, int i, int j, std::vector<uint8_t>& region,
                   bool& edgeTouched) {
    // The region is cleared even when the start is outside or closed. edgeTouched is only ever
    // raised, so the caller must set it to false beforehand.
    region.assign(g.cells(), 0);
    if (!g.inside(i, j) || open.size() != g.cells() || !open[g.index(i, j)]) return 0;
    std::vector<uint32_t> stack{static_cast<uint32_t>(g.index(i, j))};
    region[g.index(i, j)] = 1;
    uint64_t count = 0;
    const int ni[4] = {1, -1, 0, 0}, nj[4] = {0, 0, 1, -1};
    while (!stack.empty()) {
        const size_t k = stack.back();
        stack.pop_back();
        ++count;
        const int ci = static_cast<int>(k % size_t(g.width)), cj = static_cast<int>(k / size_t(g.width));
        if (ci == 0 || cj == 0 || ci == g.width - 1 || cj == g.height - 1) edgeTouched = true;
        for (int n = 0; n < 4; ++n) {
            const int a = ci + ni[n], b = cj + nj[n];
            if (!g.inside(a, b)) continue;
            const size_t q = g.index(a, b);
            if (open[q] && !region[q]) {
                // Marked when pushed, not when popped, so that a cell enters the stack once and
                // the count is exact. Stepping only along rows and columns also keeps the flood
                // from slipping through a diagonal line of closed cells.
                region[q] = 1;
                stack.push_back(static_cast<uint32_t>(q));
            }
        }
    }
    return count;
}

std::vector<size_t> traceContour(const Grid& g, const std::vector<uint8_t>& mask) {
    std::vector<size_t> out;
    if (mask.size() != g.cells()) return out;
    size_t start = mask.size();
    for (size_t k = 0; k < mask.size(); ++k)
        if (mask[k]) {
            start = k;
            break;
        }
    if (start == mask.size()) return out;
    auto marked = [&](int i, int j) { return g.inside(i, j) && mask[g.index(i, j)]; };
    const int si = static_cast<int>(start % size_t(g.width)), sj = static_cast<int>(start / size_t(g.width));
    // The next cell clockwise from the backtrack cell; false for a lone cell.
    auto step = [&](int ci, int cj, int bi, int bj, int& ni, int& nj, int& nbi, int& nbj) {
        int d0 = 0;
        for (int d = 0; d < 8; ++d)
            if (ci + kRgDirI[d] == bi && cj + kRgDirJ[d] == bj) d0 = d;
        // The backtrack cell itself comes last, at s = 8. It is an unset cell or outside the grid,
        // so a lone cell finds nothing and its contour is just itself.
        for (int s = 1; s <= 8; ++s) {
            const int d = (d0 + s) % 8;
            if (marked(ci + kRgDirI[d], cj + kRgDirJ[d])) {
                ni = ci + kRgDirI[d];
                nj = cj + kRgDirJ[d];
                const int b = (d + 7) % 8;
                nbi = ci + kRgDirI[b];
                nbj = cj + kRgDirJ[b];
                return true;
            }
        }
        return false;
    };
    out.push_back(start);
    const size_t limit = 4 * g.cells() + 16;
    // The start is the first set cell in row order, so the cell to its left is unset or outside: a
    // valid first backtrack cell.
    int ci = si, cj = sj, bi = si - 1, bj = sj;
    bool haveSecond = false;
    size_t second = 0;
    while (out.size() < limit) {
        int ni, nj, nbi, nbj;
        if (!step(ci, cj, bi, bj, ni, nj, nbi, nbj)) break;
        ci = ni;
        cj = nj;
        bi = nbi;
        bj = nbj;
        const size_t k = g.index(ci, cj);
        // Reaching the start again is not enough, since a contour can pass through it midway where
        // the shape is one cell wide. The trace ends only when the next step would repeat the
        // second cell. Two cells A, B side by side give A, B, with the start not repeated at the
        // end.
        if (k == start && haveSecond) {
            int ti, tj, tbi, tbj;
            if (step(ci, cj, bi, bj, ti, tj, tbi, tbj) && g.index(ti, tj) == second) break;
        }
        out.push_back(k);
        if (!haveSecond) {
            haveSecond = true;
            second = k;
        }
    }
    return out;
}

void rasterSegment(const Grid& g, double ax, double ay, double bx, double by, std::vector<uint8_t>& mask) {
    if (mask.size() != g.cells()) return;
    int i0, j0, i1, j1;
    g.cellOf(ax, ay, i0, j0);
    g.cellOf(bx, by, i1, j1);
    // dj is kept negative, so one error term serves all slopes. The arithmetic is 64-bit because
    // cellOf can return indices of a billion either way, and doubling the error would overflow an
    // int.
    const int64_t di = std::llabs(int64_t(i1) - i0), dj = -std::llabs(int64_t(j1) - j0);
    const int si = i0 < i1 ? 1 : -1, sj = j0 < j1 ? 1 : -1;
    int64_t err = di + dj;
    int64_t i = i0, j = j0;
    const int64_t maxSteps = 4 * (di - dj) + 4;
    for (int64_t n = 0; n <= maxSteps; ++n) {
        // Cells outside are skipped without stopping, so a segment that begins outside still marks
        // its part within the grid.
        if (i >= 0 && j >= 0 && i < g.width && j < g.height) mask[g.index(int(i), int(j))] = 1;
        if (i == i1 && j == j1) break;
        const int64_t e2 = 2 * err;
        // Both tests use the same e2, so one step can be diagonal: from (0, 0) to (3, 1) the cells
        // are (0, 0), (1, 0), (2, 1), (3, 1).
        if (e2 >= dj) {
            err += dj;
            i += si;
        }
        if (e2 <= di) {
            err += di;
            j += sj;
        }
    }
}

void rasterSegment(const Grid& g, const WallLine& w, std::vector<uint8_t>& mask) {
    // Needs t0 and t1 set: a line fresh from fitLinePca has both at zero and would mark one cell
    // at most.
    rasterSegment(g, w.atX(w.t0), w.atY(w.t0), w.atX(w.t1), w.atY(w.t1), mask);
}

WallLine fitLinePca(const std::vector<float>& points, const std::vector<uint32_t>& indices) {
    WallLine w;
    if (indices.empty()) return w;
    double mx = 0, my = 0;
    for (uint32_t k : indices) {
        mx += points[2 * size_t(k)];
        my += points[2 * size_t(k) + 1];
    }
    mx /= double(indices.size());
    my /= double(indices.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (uint32_t k : indices) {
        const double x = points[2 * size_t(k)] - mx, y = points[2 * size_t(k) + 1] - my;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    // The angle of greatest spread about the mean. Points (0, 0), (1, 1), (2, 2) give sums of 2
    // each, so atan2(4, 0) is halved to 45 degrees. Coinciding points give angle 0.
    const double a = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    w.px = mx;
    w.py = my;
    w.dx = std::cos(a);
    w.dy = std::sin(a);
    return w;
}

bool intersectLines(const WallLine& a, const WallLine& b, double& x, double& y) {
    const double den = a.dx * b.dy - b.dx * a.dy;
    // For unit directions this is the sine of the angle between them; x and y are left untouched
    // when it is near zero.
    if (std::fabs(den) < 1e-9) return false;
    // Measured along a without regard to t0 and t1, so the crossing may lie beyond either wall's
    // ends.
    const double s = ((b.px - a.px) * b.dy - (b.py - a.py) * b.dx) / den;
    x = a.px + s * a.dx;
    y = a.py + s * a.dy;
    return true;
}

double foldAngle(double base, const WallLine& line) {
    const double f = std::fmod(std::atan2(line.dy, line.dx) * 180.0 / 3.14159265358979323846 + 360.0, 90.0);
    double g = f - base;
    // Takes the short way round: a line at 179 degrees folds to 89, which against a base of 1
    // gives 88 and then -2.
    if (g > 45.0) g -= 90.0;
    if (g < -45.0) g += 90.0;
    return g;
}

int bitCount(uint32_t v) {
    int n = 0;
    // Each turn clears the lowest set bit: 12 goes to 8, then 0, giving 2.
    for (; v; v &= v - 1) ++n;
    return n;
}

}  // namespace tolm::roomplan
