// The plan boundary driver: two parallel passes over the points (bounds, then cells), the
// grid, and every message; the raster and loop steps live beside it.
#include "analysis/geometry/boundary.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "analysis/geometry/footprint_grid.h"
#include "cloudstore/loaded_octree.h"
#include "edit/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {

// Turns a cloud into plan outlines by marking square cells that hold points, then handing the
// marked grid to traceBoundaryLoops. A first pass finds the box of the accepted points, which
// fixes the grid; a second drops each point into its cell, adding to a count and a height sum.
// Occupancy is then filled and offset, while counts and heights stay as measured, so outline and
// heights come from separate arrays. Each stage can stop the run through one failure helper that
// empties the loops and summary.
size_t boundaryThreadCount(uint64_t n) {
    const uint64_t hw = platform::usableCores();
    return size_t(std::max<uint64_t>(1, std::min<uint64_t>(n / 200000, hw)));
}

bool traceBoundary(const LoadedOctree& cloud, const std::function<bool(const float*)>* keep,
                   const std::vector<uint8_t>* mask, const BoundaryParams& params, BoundaryResult* result,
                   std::string* error) {
    // Only loops and summary are cleared, so pointsUsed, the grid size and occupiedCells keep what
    // was reached before the failure.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        if (result) {
            result->loops.clear();
            result->summary.clear();
        }
        return false;
    };
    if (!result) return fail("no output");
    *result = BoundaryResult{};
    if (cloud.points.empty()) return fail("the cloud has no points");
    // Written as a negated comparison so that NaN is refused too; everything below divides by this
    // length.
    if (!(params.sampleLength > 0.0f) || !std::isfinite(params.sampleLength))
        return fail("sample length must be greater than zero");
    const float s = params.sampleLength;
    const float xCells = std::fabs(params.offset) / s;
    if (!(xCells <= 4096.0f)) return fail("offset is over 4096 cells -- use a larger sample length");
    // Only growth needs extra margin: an offset of 2.5 with 1 m cells gives m = 3, a negative one
    // gives 0.
    const int m = params.offset > 0 ? int(std::ceil(xCells)) : 0;

    size_t n = cloud.points.size();
    // A mask shorter than the cloud leaves the points past its end out; a longer one has its
    // surplus ignored.
    if (mask) n = std::min(n, mask->size());
    // Only finite points reach a cell index.
    auto used = [&](size_t i) {
        if (mask && !(*mask)[i]) return false;
        const OctreePoint& p = cloud.points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        // An empty std::function counts as no filter. The filter runs in both passes, so it should
        // answer the same each time for a point.
        return !keep || !*keep || (*keep)(&p.x);
    };
    // 1,000,000 points ask for 5 threads if there are that many usable cores; fewer than 400,000
    // stay on one.
    const size_t threads = boundaryThreadCount(n);
    struct Bounds {
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        uint64_t count = 0;
    };
    std::vector<Bounds> part(std::max<size_t>(threads, 1));
    parallelFor(n, threads, [&](size_t w, size_t b, size_t e) {
        Bounds bb;
        for (size_t i = b; i < e; ++i) {
            if (!used(i)) continue;
            const OctreePoint& p = cloud.points[i];
            bb.x0 = std::min(bb.x0, p.x); bb.x1 = std::max(bb.x1, p.x);
            bb.y0 = std::min(bb.y0, p.y); bb.y1 = std::max(bb.y1, p.y);
            ++bb.count;
        }
        // Each worker fills a local box and stores it once in its own slot, so no lock is needed.
        // This relies on a worker index receiving a single block.
        part[w] = bb;
    });
    Bounds all;
    for (const Bounds& bb : part) {
        all.x0 = std::min(all.x0, bb.x0); all.x1 = std::max(all.x1, bb.x1);
        all.y0 = std::min(all.y0, bb.y0); all.y1 = std::max(all.y1, bb.y1);
        all.count += bb.count;
    }
    result->pointsUsed = all.count;
    if (all.count == 0) return fail("no points to trace -- everything is hidden, or the selection is empty");

    // One cell beyond the margin keeps an empty ring around the footprint even after growth. With
    // s = 1, m = 0 and x from 0 to 10, the origin is -1 and the width ceil(12) + 1 = 13, so points
    // fall in columns 1 to 11.
    const float pad = float(m + 1) * s;
    const float ox = all.x0 - pad, oy = all.y0 - pad;
    // The grid's size is judged in double, before any integer holds it.
    const double Wd = std::ceil(double((all.x1 + pad) - ox) / double(s)) + 1.0;
    const double Hd = std::ceil(double((all.y1 + pad) - oy) / double(s)) + 1.0;
    if (Wd < 3.0 || Hd < 3.0) return fail("sample length is larger than the cloud -- try a smaller value");
    // The cap equals 2048 x 2048 cells and bounds the memory of the per-cell arrays; the negated
    // form also refuses a NaN size.
    if (!(Wd * Hd <= 4194304.0)) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "sample length %.3f needs a %.0f x %.0f grid (%.1f M cells, cap %.1f M) -- use a larger sample length",
                      double(s), Wd, Hd, Wd * Hd / 1e6, 4.194304);
        return fail(buf);
    }
    BoundaryGrid g;
    g.W = int(Wd);
    g.H = int(Hd);
    g.s = s;
    g.ox = ox;
    g.oy = oy;
    g.margin = m;
    result->gridWidth = g.W;
    result->gridHeight = g.H;
    const size_t cells = size_t(g.W) * size_t(g.H);
    std::vector<std::atomic<uint32_t>> counts(cells);
    std::vector<std::atomic<int64_t>> sums(cells);
    for (size_t c = 0; c < cells; ++c) {
        counts[c].store(0, std::memory_order_relaxed);
        sums[c].store(0, std::memory_order_relaxed);
    }
    parallelFor(n, threads, [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            if (!used(i)) continue;
            const OctreePoint& p = cloud.points[i];
            const float fx = (p.x - ox) / s, fy = (p.y - oy) / s;
            // The range is tested before the casts, because converting an out-of-range float to
            // int is undefined.
            if (!(fx >= 0.0f) || !(fy >= 0.0f) || fx >= float(g.W) || fy >= float(g.H)) continue;
            const size_t c = size_t(int(fy)) * size_t(g.W) + size_t(int(fx));
            counts[c].fetch_add(1, std::memory_order_relaxed);
            // Whole millimetres make the sum independent of the order in which threads add;
            // floating sums would vary between runs. A height of 1.234 m adds 1234.
            sums[c].fetch_add(std::llround(double(p.z) * 1000.0), std::memory_order_relaxed);
        }
    });
    g.occupancy.assign(cells, 0);
    g.counts.resize(cells);
    g.heightMm.resize(cells);
    uint64_t occupied = 0;
    for (size_t c = 0; c < cells; ++c) {
        g.counts[c] = counts[c].load(std::memory_order_relaxed);
        g.heightMm[c] = sums[c].load(std::memory_order_relaxed);
        if (g.counts[c]) {
            g.occupancy[c] = 1;
            ++occupied;
        }
    }
    // Swapping with empty vectors releases the atomic arrays before tracing allocates its own.
    std::vector<std::atomic<uint32_t>>().swap(counts);
    std::vector<std::atomic<int64_t>>().swap(sums);
    // Taken before the fill and the offset, so it tells how many cells held points, not the size
    // of the final footprint.
    result->occupiedCells = occupied;
    if (occupied == 0) return fail("no occupied cells -- try a larger sample length");
    // Filling comes before the offset, so that a shrink does not eat into the footprint from gaps
    // inside it.
    const uint64_t voids = fillInteriorVoids(g.W, g.H, g.occupancy);
    if (xCells > 0.0f && offsetFootprint(g.W, g.H, g.occupancy, xCells, params.offset > 0) == 0)
        return fail("the negative offset erased the whole footprint -- use a smaller offset");
    std::vector<BoundaryLoop> loops;
    std::string why;
    if (!traceBoundaryLoops(g, occupied, loops, &why)) return fail(why);
    size_t outer = 0, vertices = 0;
    for (size_t i = 0; i < loops.size(); ++i) {
        // A success from traceBoundaryLoops means at least one loop, so loops[outer] is valid; on
        // equal areas the first stays.
        if (loops[i].area > loops[outer].area) outer = i;
        vertices += loops[i].x.size();
    }
    loops[outer].outer = true;
    result->loops = std::move(loops);
    char buf[256];
    const size_t nl = result->loops.size();
    std::snprintf(buf, sizeof buf, "%zu loop%s, %zu vertices, from %zu points in %zu cells (%d x %d grid, %zu interior void%s filled)",
                  nl, nl == 1 ? "" : "s", vertices, size_t(all.count), size_t(occupied), g.W, g.H, size_t(voids),
                  voids == 1 ? "" : "s");
    result->summary = buf;
    return true;
}

}  // namespace tolm
