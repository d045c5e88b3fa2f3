// One sweep over millions of points is slow for want of cache (its front outgrows it), and it
// runs on one core. So the points are cut into cells by x and then by y within each slab, each
// cell is swept on its own, and the cells are joined exactly:
// - a cell triangle whose circumcircle lies strictly inside the cell's open box (the gaps to the
//   neighbouring cells' points) holds no other point, so it is a triangle of the whole;
// - every other triangle of the whole has its corners among the seam points (corners of the
//   cells' other triangles, the cells' hull points and points a cell left out), so it is a
//   triangle of the seam points' own triangulation, which is swept once more;
// - of that one, the triangles outside the kept ones are taken: a flood from the kept ones'
//   border edges, which must all be edges of it (cocircular points may choose other diagonals;
//   then one sweep over all points gives the result instead).
#include "surfaces/delaunay_blocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/large_pages.h"
#include "edit/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {
namespace {

// Points a cell gets at most when the count is picked: its sweep front stays in a core's cache.
constexpr size_t kPointsPerCell = size_t(1) << 18;
constexpr size_t kMaxCells = 4096;
constexpr size_t kGridSamples = size_t(1) << 16;

inline bool finitePoint(const double* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// Cells: sx slabs by x, each cut into sy cells by y; a point on a cut goes to the cell after it,
// so equal coordinates always share a cell.
struct Grid {
    uint32_t sx = 1, sy = 1;
    std::vector<double> cutX;  // sx - 1 values
    std::vector<double> cutY;  // sy - 1 values a slab
    // Counted, not searched: the cuts are few, and a search's branches miss.
    uint32_t cellOf(double x, double y) const {
        uint32_t s = 0, j = 0;
        for (double c : cutX) s += x >= c;
        const double* b = cutY.data() + size_t(s) * (sy - 1);
        for (uint32_t k = 0; k + 1 < sy; ++k) j += y >= b[k];
        return s * sy + j;
    }
};

// The cuts from a sample of the points, so that cells hold about as many points each.
Grid makeGrid(const double* xy, uint32_t n, size_t cells) {
    std::vector<glm::dvec2> s;
    const size_t stride = std::max<size_t>(1, n / kGridSamples);
    for (size_t i = 0; i < n; i += stride)
        if (finitePoint(xy + 2 * i)) s.push_back({xy[2 * i], xy[2 * i + 1]});
    Grid g;
    if (s.empty()) return g;
    double x0 = s[0].x, x1 = x0, y0 = s[0].y, y1 = y0;
    for (const glm::dvec2& p : s) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const double w = x1 - x0, h = y1 - y0;
    if (!(w > 0.0)) g.sx = 1;
    else if (!(h > 0.0)) g.sx = uint32_t(cells);
    else g.sx = uint32_t(std::clamp(std::lround(std::sqrt(double(cells) * w / h)), 1l, long(cells)));
    g.sy = uint32_t(std::max<size_t>(1, (cells + g.sx / 2) / g.sx));
    std::sort(s.begin(), s.end(), [](const glm::dvec2& a, const glm::dvec2& b) { return a.x < b.x; });
    for (uint32_t k = 1; k < g.sx; ++k) g.cutX.push_back(s[size_t(k) * s.size() / g.sx].x);
    size_t from = 0;
    std::vector<double> ys;
    for (uint32_t k = 0; k < g.sx; ++k) {
        size_t to = k + 1 < g.sx ? size_t(std::lower_bound(s.begin() + ptrdiff_t(from), s.end(), g.cutX[k],
                                                            [](const glm::dvec2& a, double x) { return a.x <= x; }) -
                                          s.begin())
                                 : s.size();
        ys.clear();
        for (size_t i = from; i < to; ++i) ys.push_back(s[i].y);
        std::sort(ys.begin(), ys.end());
        for (uint32_t j = 1; j < g.sy; ++j)
            g.cutY.push_back(ys.empty() ? 0.0 : ys[size_t(j) * ys.size() / g.sy]);
        from = to;
    }
    return g;
}

struct Box {
    double x0, x1, y0, y1;  // open: no other cell's point lies inside
};

struct Cell {
    uint32_t begin = 0, count = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    Box box{};
    uint32_t* kept = nullptr;      // kept triangles in input indices, in the result's memory
    size_t keptIndices = 0;
    std::vector<uint32_t> border;  // kept triangles' edges to the rest, local index pairs
    std::vector<uint32_t> seamBorder;  // the same as seam half-edges
};

// Triangles flatter than this (span over twice the area) are never kept: their circles are
// huge, and the rounding below is bounded only for the others.
constexpr double kKeptFlatness = 1e5;
// Relative slack on the squared radius for the rounding of centre and radius (a wrong "inside"
// would break the result, a wrong "outside" costs only seam points).
constexpr double kKeptSlack = 1e-9;

// The circumcircle of the counter-clockwise a, b, c strictly inside the box. With the centre
// a + N / D, the distance to each side times D is compared with |N| (the radius times D), so
// there is neither a division nor a root; every difference of coordinates is correctly
// rounded, so every error is relative and the slack covers it.
bool circleInsideBox(const double* a, const double* b, const double* c, const Box& box) {
    const double dx = b[0] - a[0], dy = b[1] - a[1], ex = c[0] - a[0], ey = c[1] - a[1];
    const double bl = dx * dx + dy * dy, cl = ex * ex + ey * ey;
    const double d = 2.0 * (dx * ey - dy * ex);
    const double span = std::abs(dx * ey) + std::abs(dy * ex);
    if (!(d * kKeptFlatness > 2.0 * span)) return false;
    const double nx = ey * bl - dy * cl, ny = dx * cl - ex * bl;
    const double m = std::min(std::min((a[0] - box.x0) * d + nx, (box.x1 - a[0]) * d - nx),
                              std::min((a[1] - box.y0) * d + ny, (box.y1 - a[1]) * d - ny));
    return m > 0.0 && m * m > (1.0 + kKeptSlack) * (nx * nx + ny * ny);
}

// Cell of each finite point, then the points in cell order, stable; each cell's extent.
void sortIntoCells(const double* xy, uint32_t n, const Grid& g, std::vector<Cell>& cells,
                   std::vector<uint32_t>& ids, std::vector<double>& cxy) {
    const size_t nc = cells.size();
    const size_t workers = workerCountFor(n);
    const double kInf = std::numeric_limits<double>::infinity();
    std::vector<uint32_t> cellOf;
    reserveOnLargePages(cellOf, n);
    cellOf.resize(n);
    std::vector<uint32_t> counts(workers * (nc + 1), 0);
    std::vector<Box> extent(workers * nc, Box{kInf, -kInf, kInf, -kInf});
    auto range = [&](size_t w, size_t& b, size_t& e) {
        b = n * w / workers;
        e = n * (w + 1) / workers;
    };
    runWorkers(workers, [&](size_t w) {
        size_t b, e;
        range(w, b, e);
        uint32_t* cnt = counts.data() + w * (nc + 1);
        Box* ext = extent.data() + w * nc;
        for (size_t i = b; i < e; ++i) {
            const double* p = xy + 2 * i;
            uint32_t c = uint32_t(nc);
            if (finitePoint(p)) {
                c = g.cellOf(p[0], p[1]);
                Box& x = ext[c];
                x.x0 = std::min(x.x0, p[0]), x.x1 = std::max(x.x1, p[0]);
                x.y0 = std::min(x.y0, p[1]), x.y1 = std::max(x.y1, p[1]);
            }
            cellOf[i] = c;
            ++cnt[c];
        }
    });
    std::vector<uint32_t> pos(workers * (nc + 1));
    uint32_t sum = 0;
    for (size_t c = 0; c <= nc; ++c) {
        if (c < nc) cells[c].begin = sum;
        for (size_t w = 0; w < workers; ++w) {
            pos[w * (nc + 1) + c] = sum;
            sum += counts[w * (nc + 1) + c];
        }
        if (c == nc) break;
        Cell& cell = cells[c];
        cell.count = sum - cell.begin;
        cell.minX = cell.minY = kInf;
        cell.maxX = cell.maxY = -kInf;
        for (size_t w = 0; w < workers; ++w) {
            const Box& x = extent[w * nc + c];
            cell.minX = std::min(cell.minX, x.x0), cell.maxX = std::max(cell.maxX, x.x1);
            cell.minY = std::min(cell.minY, x.y0), cell.maxY = std::max(cell.maxY, x.y1);
        }
    }
    const size_t finite = nc ? cells[nc - 1].begin + cells[nc - 1].count : 0;
    reserveOnLargePages(ids, finite);
    reserveOnLargePages(cxy, 2 * finite);
    ids.resize(finite);
    cxy.resize(2 * finite);
    runWorkers(workers, [&](size_t w) {
        size_t b, e;
        range(w, b, e);
        uint32_t* at = pos.data() + w * (nc + 1);
        for (size_t i = b; i < e; ++i) {
            if (cellOf[i] == nc) continue;
            uint32_t k = at[cellOf[i]]++;
            ids[k] = uint32_t(i);
            cxy[2 * size_t(k)] = xy[2 * i];
            cxy[2 * size_t(k) + 1] = xy[2 * i + 1];
        }
    });
}

// Each cell's open box from its neighbours' extents: slabs by x, cells of a slab by y.
void setBoxes(const Grid& g, std::vector<Cell>& cells) {
    const double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> slabMin(g.sx, kInf), slabMax(g.sx, -kInf);
    for (uint32_t s = 0; s < g.sx; ++s)
        for (uint32_t j = 0; j < g.sy; ++j) {
            const Cell& c = cells[s * g.sy + j];
            if (c.count == 0) continue;
            slabMin[s] = std::min(slabMin[s], c.minX);
            slabMax[s] = std::max(slabMax[s], c.maxX);
        }
    double below = -kInf;
    for (uint32_t s = 0; s < g.sx; ++s) {
        double above = kInf;
        for (uint32_t t = s + 1; t < g.sx; ++t) above = std::min(above, slabMin[t]);
        double lowY = -kInf;
        for (uint32_t j = 0; j < g.sy; ++j) {
            Cell& c = cells[s * g.sy + j];
            double highY = kInf;
            for (uint32_t k = j + 1; k < g.sy; ++k)
                if (cells[s * g.sy + k].count) highY = std::min(highY, cells[s * g.sy + k].minY);
            c.box = {below, above, lowY, highY};
            if (c.count) lowY = std::max(lowY, c.maxY);
        }
        below = std::max(below, slabMax[s]);
    }
}

// Sweeps a cell and keeps what it can of it while it is in cache: its kept triangles in input
// indices, their edges to the rest, and its seam points (marked in seam by local index): the
// corners of the other triangles, the hull's points and the points the sweep left out.
void sweepCell(Cell& c, const double* cxy, const uint32_t* ids, uint8_t* seam, SweepScratch& sc) {
    sweepInto(cxy + 2 * size_t(c.begin), c.count, sc, true);
    // Everything below is in the sweep's numbering, where a triangle's corners are near each
    // other in memory; only the results go back to the cell's and the input's indices.
    const double* p = sc.sxy.data();
    const SweepScratch::Order* order = sc.order.data();
    const uint32_t* cid = ids + c.begin;
    const uint32_t* tris = sc.triangles.data();
    const uint32_t* twins = sc.halfedges.data();
    const size_t nt = sc.used / 3;
    std::vector<uint8_t>& kept = sc.keptFlags;
    kept.resize(nt);
    std::vector<uint8_t>& mark = sc.marks;
    mark.assign(sc.swept, 2);  // 2: not in any triangle yet
    size_t keptCount = 0;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t* v = tris + 3 * t;
        const bool in = circleInsideBox(p + 2 * size_t(v[0]), p + 2 * size_t(v[1]), p + 2 * size_t(v[2]), c.box);
        kept[t] = in;
        keptCount += in;
        for (int j = 0; j < 3; ++j) mark[v[j]] = in ? uint8_t(mark[v[j]] & 1) : uint8_t(1);
    }
    // The input index of each point in sweep order, gathered once rather than once a corner.
    std::vector<uint32_t>& sid = sc.ids;
    sid.resize(sc.swept);
    for (uint32_t k = 0; k < sc.swept; ++k) sid[k] = cid[order[k].id];
    c.keptIndices = 3 * keptCount;
    uint32_t* out = c.kept;
    for (size_t t = 0; t < nt; ++t) {
        if (!kept[t]) continue;
        for (uint32_t e = uint32_t(3 * t); e < 3 * t + 3; ++e) {
            *out++ = sid[tris[e]];
            const uint32_t o = twins[e];
            if (o != kNoHalfedge && kept[o / 3]) continue;
            c.border.push_back(order[tris[e]].id);
            c.border.push_back(order[tris[nextHalfedge(e)]].id);
        }
    }
    for (size_t e = 0; e < sc.used; ++e)
        if (twins[e] == kNoHalfedge) mark[tris[e]] = mark[tris[nextHalfedge(uint32_t(e))]] = 1;
    std::fill(seam, seam + c.count, uint8_t(1));  // points the sweep did not order take part in the seam
    for (uint32_t k = 0; k < sc.swept; ++k) seam[order[k].id] = mark[k] != 0;
}

// Sweep buffers handed from cell to cell, one set a thread at a time.
struct ScratchPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<SweepScratch>> free;
    std::unique_ptr<SweepScratch> take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (free.empty()) return std::make_unique<SweepScratch>();
        auto s = std::move(free.back());
        free.pop_back();
        return s;
    }
    void give(std::unique_ptr<SweepScratch> s) {
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(std::move(s));
    }
};

// The seam's triangulation with each point's outgoing half-edges, to find an edge by its ends.
struct Seam {
    std::vector<double> xy;
    std::vector<uint32_t> ids;  // input index of each seam point
    std::vector<uint32_t> tris, twins;
    std::vector<uint32_t> outStart, outEdges;

    void index() {
        const size_t n = ids.size();
        outStart.assign(n + 1, 0);
        for (uint32_t v : tris) ++outStart[v + 1];
        for (size_t i = 0; i < n; ++i) outStart[i + 1] += outStart[i];
        outEdges.resize(tris.size());
        std::vector<uint32_t> at(outStart.begin(), outStart.end() - 1);
        for (size_t e = 0; e < tris.size(); ++e) outEdges[at[tris[e]]++] = uint32_t(e);
    }
    uint32_t find(uint32_t a, uint32_t b) const {
        for (uint32_t k = outStart[a]; k < outStart[a + 1]; ++k)
            if (tris[nextHalfedge(outEdges[k])] == b) return outEdges[k];
        return kNoHalfedge;
    }
};

// The seam triangles outside the kept ones: a flood from the border half-edges (each inside a
// kept triangle's side) that never crosses a border edge. Empty when nothing is inside.
std::vector<uint8_t> insideKept(const Seam& s, const std::vector<Cell>& cells) {
    std::vector<uint8_t> border(s.tris.size(), 0), inside(s.tris.size() / 3, 0);
    std::vector<uint32_t> stack;
    for (const Cell& c : cells)
        for (uint32_t e : c.seamBorder) {
            border[e] = 1;
            if (s.twins[e] != kNoHalfedge) border[s.twins[e]] = 1;
            if (!inside[e / 3]) inside[e / 3] = 1, stack.push_back(e / 3);
        }
    while (!stack.empty()) {
        uint32_t t = stack.back();
        stack.pop_back();
        for (uint32_t e = 3 * t; e < 3 * t + 3; ++e) {
            uint32_t o = s.twins[e];
            if (border[e] || o == kNoHalfedge || inside[o / 3]) continue;
            inside[o / 3] = 1;
            stack.push_back(o / 3);
        }
    }
    return inside;
}

// The marked points in cell order, their input indices and their triangulation; seamOf
// gives each point's seam index (kNoHalfedge off the seam).
void gatherSeam(const std::vector<uint8_t>& mark, const std::vector<uint32_t>& ids, const std::vector<double>& cxy,
                Seam& seam, std::vector<uint32_t>& seamOf) {
    reserveOnLargePages(seamOf, ids.size());
    seamOf.assign(ids.size(), kNoHalfedge);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!mark[i]) continue;
        seamOf[i] = uint32_t(seam.ids.size());
        seam.ids.push_back(ids[i]);
        seam.xy.push_back(cxy[2 * i]);
        seam.xy.push_back(cxy[2 * i + 1]);
    }
    seam.tris = sweepDelaunay(seam.xy.data(), uint32_t(seam.ids.size()), &seam.twins);
    seam.index();
}

// Each cell's border edges as seam half-edges; false when one is not an edge of the seam's
// triangulation.
bool findBorders(std::vector<Cell>& cells, const Seam& seam, const std::vector<uint32_t>& seamOf) {
    std::atomic<bool> fits{true};
    runWorkers(cells.size(), [&](size_t k) {
        Cell& c = cells[k];
        c.seamBorder.reserve(c.border.size() / 2);
        for (size_t e = 0; e < c.border.size() && fits.load(std::memory_order_relaxed); e += 2) {
            const uint32_t a = seamOf[c.begin + c.border[e]], b = seamOf[c.begin + c.border[e + 1]];
            const uint32_t se = a == kNoHalfedge || b == kNoHalfedge ? kNoHalfedge : seam.find(a, b);
            if (se == kNoHalfedge) fits = false;
            else c.seamBorder.push_back(se);
        }
    });
    return fits;
}

// The kept triangles moved down into place cell by cell, then the seam's triangles outside
// them, all in input indices.
void joinResult(const std::vector<Cell>& cells, const Seam& seam, const std::vector<uint8_t>& inside,
                std::vector<uint32_t>& out) {
    size_t at = 0;
    for (const Cell& c : cells) {
        std::memmove(out.data() + at, c.kept, c.keptIndices * sizeof(uint32_t));
        at += c.keptIndices;
    }
    size_t taken = 0;
    for (uint8_t in : inside) taken += !in;
    out.resize(at + 3 * taken);
    uint32_t* o = out.data() + at;
    for (size_t t = 0; t < inside.size(); ++t)
        if (!inside[t])
            for (int j = 0; j < 3; ++j) *o++ = seam.ids[seam.tris[3 * t + size_t(j)]];
}

}  // namespace

std::vector<uint32_t> delaunay2dInBlocks(const std::vector<glm::dvec2>& points, size_t cellsWanted,
                                         BlockRunInfo* info) {
    if (info) *info = {};
    if (points.size() < 3 || points.size() >= size_t(kNoHalfedge) / 6) return {};
    const uint32_t n = uint32_t(points.size());
    const double* xy = &points[0].x;
    if (cellsWanted == 0) {
        cellsWanted = std::max(platform::usableCores(), (size_t(n) + kPointsPerCell - 1) / kPointsPerCell);
        if (cellsWanted == 1) return sweepDelaunay(xy, n, nullptr);  // one core, one cell's worth
    }
    cellsWanted = std::clamp<size_t>(cellsWanted, 1, kMaxCells);
    const Grid g = makeGrid(xy, n, cellsWanted);
    std::vector<Cell> cells(size_t(g.sx) * g.sy);
    std::vector<uint32_t> ids;
    std::vector<double> cxy;
    sortIntoCells(xy, n, g, cells, ids, cxy);
    if (info) info->cells = size_t(std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.count; }));

    setBoxes(g, cells);
    std::vector<uint8_t> seamMark(ids.size(), 0);
    // Each cell writes its kept triangles into the result where its most triangles would start
    // (twice its points); the blocks move down into place at the end.
    std::vector<uint32_t> out;
    reserveOnLargePages(out, 6 * ids.size());
    out.resize(6 * ids.size());
    for (Cell& c : cells) c.kept = out.data() + 6 * size_t(c.begin);
    {
        ScratchPool scratch;
        runWorkers(cells.size(), [&](size_t k) {
            if (cells[k].count == 0) return;
            auto sc = scratch.take();
            sweepCell(cells[k], cxy.data(), ids.data(), seamMark.data() + cells[k].begin, *sc);
            scratch.give(std::move(sc));
        });
    }

    // The seam points, their triangulation, and the border of the kept triangles in it.
    Seam seam;
    std::vector<uint32_t> seamOf;
    gatherSeam(seamMark, ids, cxy, seam, seamOf);
    if (info) info->seamPoints = seam.ids.size();
    if (!findBorders(cells, seam, seamOf)) {
        std::vector<uint32_t>().swap(out);
        if (info) info->fellBack = true;
        return sweepDelaunay(xy, n, nullptr);
    }
    joinResult(cells, seam, insideKept(seam, cells), out);
    return out;
}

}  // namespace tolm
