// The vector steps of the plan boundary: cell edges chained into counter-clockwise loops
// through a corner index, then cut, simplified and given the heights of nearby cells.
#include "analysis/geometry/boundary.h"
#include "common/polyline_simplify.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tolm {

// Turns the occupied cells of a grid into smoothed closed polygons with heights.
// traceBoundaryLoops collects the cell sides that face empty cells, walks them corner to corner
// into loops, and drops loops of too little area. What remains passes through cutCorners, then
// simplifyPolyline, then blVertexHeight for each vertex. Occupancy alone decides the shape, while
// heights come from the counts and millimetre sums, so a filled or grown cell shapes the outline
// without supplying a height.
void cutCorners(std::vector<float>& x, std::vector<float>& y, int passes) {
    for (int p = 0; p < passes; ++p) {
        const size_t n = x.size();
        if (n < 3 || y.size() != n) return;
        std::vector<float> nx, ny;
        nx.reserve(2 * n);
        ny.reserve(2 * n);
        // Each edge gives two points, at a quarter and three quarters of its length: from 0 to 4
        // they lie at 1 and 3. The old corners vanish, and the wrapped j cuts the closing edge as
        // well.
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            nx.push_back(0.75f * x[i] + 0.25f * x[j]);
            ny.push_back(0.75f * y[i] + 0.25f * y[j]);
            nx.push_back(0.25f * x[i] + 0.75f * x[j]);
            ny.push_back(0.25f * y[i] + 0.75f * y[j]);
        }
        x.swap(nx);
        y.swap(ny);
    }
}

void simplifyPolyline(const std::vector<float>& x, const std::vector<float>& y, float tolerance,
                      std::vector<int>& keep) {
    const size_t n = std::min(x.size(), y.size());
    douglasPeuckerKeep(
        n, [&](size_t i) { return x[i]; }, [&](size_t i) { return y[i]; }, double(tolerance), ChordDistance::Line,
        keep);
}

namespace {

// A directed cell side in corner indices, which run from 0 to W and 0 to H, one further than cell
// indices. The occupied cell lies on its left.
struct BlEdge {
    int32_t x0, y0, x1, y1;
};

// Mean height of the nearest cell with points, within margin + 2 cells; false when none.
bool blVertexHeight(const BoundaryGrid& g, float x, float y, float& z) {
    const int cx = int(std::floor((x - g.ox) / g.s)), cy = int(std::floor((y - g.oy) / g.s));
    // The square around the vertex widens until it contains a cell with points, and the smallest
    // index distance within it wins. The reach includes the margin because growth can push the
    // outline that many cells past the measured ones.
    for (int r = 0; r <= g.margin + 2; ++r) {
        int best = -1;
        int bestD = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int X = cx + dx, Y = cy + dy;
                if (X < 0 || Y < 0 || X >= g.W || Y >= g.H) continue;
                const int i = Y * g.W + X;
                if (!g.counts[size_t(i)]) continue;
                const int d = dx * dx + dy * dy;
                if (best < 0 || d < bestD) {
                    best = i;
                    bestD = d;
                }
            }
        if (best >= 0) {
            // Millimetre sum to mean metres: 3600 over 3 points gives 1.2.
            z = float(double(g.heightMm[size_t(best)]) / 1000.0 / double(g.counts[size_t(best)]));
            return true;
        }
    }
    return false;
}

}  // namespace

bool traceBoundaryLoops(const BoundaryGrid& g, uint64_t occupiedCells, std::vector<BoundaryLoop>& loops,
                        std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    const int W = g.W, H = g.H;
    // Cells off the grid count as empty, so an occupied cell on the border still gets its outer
    // side.
    auto occ = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < W && y < H && g.occupancy[size_t(y) * size_t(W) + size_t(x)] != 0;
    };
    std::vector<BlEdge> edges;
    edges.reserve(size_t(occupiedCells / 2 + 8));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!occ(x, y)) continue;
            // The four sides run counter-clockwise round the cell, and a side shared by two
            // occupied cells is left out. Outer outlines thus run counter-clockwise and holes
            // clockwise.
            if (!occ(x, y - 1)) edges.push_back({x, y, x + 1, y});
            if (!occ(x + 1, y)) edges.push_back({x + 1, y, x + 1, y + 1});
            if (!occ(x, y + 1)) edges.push_back({x + 1, y + 1, x, y + 1});
            if (!occ(x - 1, y)) edges.push_back({x, y + 1, x, y});
        }
    if (edges.empty()) return fail("no boundary found");
    // Corner x reaches W, so a row stride of W + 2 keeps keys distinct: with W = 10, corner (10,
    // 0) is 10 and (0, 1) is 12.
    auto key = [&](int32_t x, int32_t y) { return int64_t(W + 2) * y + x; };
    // A corner can start two edges where occupied cells touch only diagonally, hence a list per
    // corner.
    std::unordered_map<int64_t, std::vector<int>> starts;
    starts.reserve(edges.size() * 2);
    for (size_t i = 0; i < edges.size(); ++i) starts[key(edges[i].x0, edges[i].y0)].push_back(int(i));
    std::vector<uint8_t> usedEdge(edges.size(), 0);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> walked;
    for (size_t e0 = 0; e0 < edges.size(); ++e0) {
        if (usedEdge[e0]) continue;
        std::vector<std::pair<int32_t, int32_t>> loop;
        int cur = int(e0);
        bool closed = false;
        while (cur >= 0) {
            usedEdge[size_t(cur)] = 1;
            const BlEdge& e = edges[size_t(cur)];
            loop.emplace_back(e.x0, e.y0);
            // The walk ends as soon as it returns to its first corner; edges left unused there
            // begin a loop of their own later.
            if (e.x1 == loop.front().first && e.y1 == loop.front().second) {
                closed = true;
                break;
            }
            cur = -1;
            auto it = starts.find(key(e.x1, e.y1));
            if (it != starts.end())
                for (int c : it->second)
                    if (!usedEdge[size_t(c)]) {
                        cur = c;
                        break;
                    }
        }
        (void)closed;
        // The shortest possible loop is the four sides of one cell.
        if (loop.size() >= 4) walked.push_back(std::move(loop));
    }
    if (walked.empty()) return fail("no closed boundary loop found");
    for (const auto& wl : walked) {
        std::vector<float> x(wl.size()), y(wl.size());
        for (size_t i = 0; i < wl.size(); ++i) {
            x[i] = float(wl[i].first) * g.s + g.ox;
            y[i] = float(wl[i].second) * g.s + g.oy;
        }
        double area = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const size_t j = (i + 1) % x.size();
            area += double(x[i]) * y[j] - double(x[j]) * y[i];
        }
        // The absolute value drops the winding sign, so holes are measured like outlines.
        area = std::fabs(area) * 0.5;
        // Loops under three cells of area are dropped as noise: with 0.5 m cells, anything below
        // 0.75 square metres.
        if (area < 3.0 * double(g.s) * g.s) continue;
        cutCorners(x, y, 2);
        // The first vertex is repeated at the end so that the open-polyline simplifier also sees
        // the closing segment; the copying loop below stops before that repeat.
        std::vector<float> cx = x, cy = y;
        cx.push_back(x.front());
        cy.push_back(y.front());
        std::vector<int> keep;
        simplifyPolyline(cx, cy, 0.4f * g.s, keep);
        BoundaryLoop bl;
        for (size_t i = 0; i + 1 < cx.size(); ++i)
            if (keep[i]) {
                bl.x.push_back(cx[i]);
                bl.y.push_back(cy[i]);
            }
        if (bl.x.size() < 3) continue;
        bl.z.assign(bl.x.size(), 0.0f);
        std::vector<uint8_t> found(bl.x.size(), 0);
        int first = -1;
        for (size_t i = 0; i < bl.x.size(); ++i) {
            // A failed search leaves z at 0, so found is what tells a missing height from a real
            // zero.
            found[i] = blVertexHeight(g, bl.x[i], bl.y[i], bl.z[i]);
            if (found[i] && first < 0) first = int(i);
        }
        if (first < 0) continue;
        float last = bl.z[size_t(first)];
        // Gaps take the last height met along the loop: if only vertices 2 and 4 have heights 5
        // and 7, vertices 0, 1 and 3 get 5 and those after 4 get 7.
        for (size_t i = 0; i < bl.x.size(); ++i) {
            if (found[i]) last = bl.z[i];
            else bl.z[i] = last;  // before the first found vertex this is the first height
        }
        bl.area = area;
        loops.push_back(std::move(bl));
    }
    if (loops.empty()) return fail("every traced loop was smaller than the noise threshold -- try a larger sample length");
    return true;
}

}  // namespace tolm
