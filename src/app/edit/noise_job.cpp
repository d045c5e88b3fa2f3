// The noise job: ground model (bounds, cell counts, median heights, pull-push fill, slopes
// with steps left out, de-sloped medians) and the classification of every visible point
// against it. Points are read under the cloud's positions lock, shared, one block at a time,
// so a writer on the GUI thread waits a block at most; a point that changes between passes is
// caught by the bucket bounds, never written past its cell.
#include "edit/noise_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "edit/parallel_for.h"

namespace tolm {

namespace {

// Finds points that lie too far above or below a ground surface estimated from the cloud itself.
// measureGround scans for bounds and counts, takes a median height per cell, fills the gaps and
// fits slopes, then repeats the medians with the slope removed; run compares each visible point
// with the tilted plane of its cell. Cell state is 0 for unmeasured, 1 for filled and 2 for
// measured. start does the work on one thread, which keeps the ground in cache for the next run,
// and cancel and takeResult join that thread before they touch its data.
constexpr size_t kNoiseBlock = 65536;
// Limits columns times rows, for example 4096 by 4096. measureGround tests it in double before the
// sizes become integers or memory is taken.
constexpr uint64_t kMaxGroundCells = 16777216;

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The NaN test comes first, as a hidden point has no position to compare with the slabs.
bool visibleIn(const OctreePoint& p, const std::vector<SectionSlab>& slabs) {
    return !std::isnan(p.x) && insideAnySlab(slabs, glm::vec3(p.x, p.y, p.z));
}

// Calls fn(worker, index, point) for every visible point, T workers over contiguous ranges,
// a shared lock and a cancel test per block. False when cancelled.
template <class Fn>
bool scanVisible(const LoadedOctree& c, const std::vector<SectionSlab>& slabs, size_t T,
                 const std::atomic<int32_t>& cancel, Fn&& fn) {
    const size_t n = c.points.size();
    std::atomic<bool> stopped{false};
    parallelFor(n, T, [&](size_t w, size_t begin, size_t end) {
        for (size_t b = begin; b < end; b += kNoiseBlock) {
            if (cancel.load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
            // The size is read again under the lock, so a list that has become shorter since the
            // ranges were split is not read past its end.
            const size_t e = std::min({end, b + kNoiseBlock, c.points.size()});
            for (size_t i = b; i < e; ++i)
                if (visibleIn(c.points[i], slabs)) fn(w, i, c.points[i]);
        }
    });
    // A cancel raised after the last block counts too, so the caller does not carry on with a scan
    // that was to be dropped.
    return !stopped && !cancel.load();
}

// Maps plan positions to row-major cell indices and back to cell centres. It has to be built from
// the same origin, size and cell width as the NoiseGround whose arrays it indexes.
struct GroundGrid {
    uint32_t cols, rows;
    float minX, minY, cell;
    size_t cellOf(float x, float y) const {
        // Positions outside the grid go to the border cells: with ten 1 m columns from x = 0, 3.7
        // lands in column 3, 25 in column 9 and -4 in column 0. Infinite and NaN quotients become
        // 0 before the integer cast, which is undefined for them.
        const float fc = std::trunc((x - minX) / cell), fr = std::trunc((y - minY) / cell);
        const int64_t c = std::clamp<int64_t>(std::isfinite(fc) ? int64_t(fc) : 0, 0, int64_t(cols) - 1);
        const int64_t r = std::clamp<int64_t>(std::isfinite(fr) ? int64_t(fr) : 0, 0, int64_t(rows) - 1);
        return size_t(r) * cols + size_t(c);
    }
    // Slopes and ground heights refer to this centre, so both fillBuckets and the classification
    // in run have to measure their offsets from it.
    float centreX(size_t cellIndex) const { return minX + (float(cellIndex % cols) + 0.5f) * cell; }
    float centreY(size_t cellIndex) const { return minY + (float(cellIndex / cols) + 0.5f) * cell; }
};

// At most one worker for each full 64 rows: 200 rows use up to 3, and a small grid still gets one.
size_t rowWorkers(uint32_t rows) { return std::max<size_t>(1, std::min(scanHardwareThreads(), size_t(rows) / 64)); }

// Calls fn(row, column, index) for every cell of the ground grid, rows over the workers, with a
// cancel test every 64 rows. False when cancelled.
template <class Fn>
bool forEachCell(const NoiseGround& g, const std::atomic<int32_t>& cancel, Fn&& fn) {
    std::atomic<bool> stopped{false};
    parallelFor(g.rows, rowWorkers(g.rows), [&](size_t, size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            // Counted from the worker's own first row, so each worker also tests for a cancel
            // before it starts.
            if ((r - r0) % 64 == 0 && cancel.load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            for (size_t c = 0; c < g.cols; ++c) fn(r, c, r * g.cols + c);
        }
    });
    return !stopped && !cancel.load();
}

// Per-cell weighted plane dz = a + bx dx + by dy through the cell and its eight neighbours,
// steps (residuals above the threshold) left out one at a time, up to four.
bool computeSlopes(NoiseGround& g, bool measuredOnly, const std::atomic<int32_t>& cancel) {
    const size_t cells = size_t(g.cols) * g.rows;
    g.slopeX.assign(cells, 0.0f);
    g.slopeY.assign(cells, 0.0f);
    const double cell = g.cellSize;
    // A neighbour further than this from the fitted plane counts as a step. Cells of 1 m give 0.25
    // m, and cells of 0.2 m give the lower bound of 0.1 m.
    const double stepLimit = std::max(0.1, 0.25 * cell);
    const int offs[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    const bool done = forEachCell(g, cancel, [&](size_t r, size_t c, size_t k) {
        // With measuredOnly a filled cell takes part neither as centre nor as neighbour. Skipped
        // cells keep the slope 0 assigned above.
        if (g.state[k] == 0 || (measuredOnly && g.state[k] != 2)) return;
        double sx[9], sy[9], sz[9], sw[9];
        bool in[9];
        int m = 0;
        // The cell itself enters with height difference 0 and weight 2, which draws the plane
        // towards its own height without forcing it through.
        sx[m] = 0, sy[m] = 0, sz[m] = 0, sw[m] = 2.0, in[m++] = true;
        for (const auto& o : offs) {
            const int64_t nc = int64_t(c) + o[0], nr = int64_t(r) + o[1];
            if (nc < 0 || nr < 0 || nc >= int64_t(g.cols) || nr >= int64_t(g.rows)) continue;
            const size_t q = size_t(nr) * g.cols + size_t(nc);
            if (g.state[q] == 0 || (measuredOnly && g.state[q] != 2)) continue;
            sx[m] = o[0], sy[m] = o[1], sz[m] = double(g.height[q]) - g.height[k];
            // A filled neighbour is only an estimate, so it weighs 0.3 against 1 for a measured
            // one.
            sw[m] = g.state[q] == 2 ? 1.0 : 0.3;
            in[m++] = true;
        }
        double a = 0, bx = 0, by = 0;
        // Sums the weighted normal equations over the members still in and solves them for a, bx
        // and by. Fewer than three members, or a determinant near zero as when they all lie on one
        // line, fix no plane and give false.
        auto solve = [&]() {
            double A[3][3] = {}, B[3] = {};
            int used = 0;
            for (int s = 0; s < m; ++s) {
                if (!in[s]) continue;
                ++used;
                const double v[3] = {1.0, sx[s], sy[s]};
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) A[i][j] += sw[s] * v[i] * v[j];
                    B[i] += sw[s] * v[i] * sz[s];
                }
            }
            if (used < 3) return false;
            const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                               A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
            if (std::fabs(det) < 1e-9) return false;
            // Cramer's rule: the determinant with column j replaced by the right-hand side.
            auto col = [&](int j) {
                double M[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int l = 0; l < 3; ++l) M[i][l] = l == j ? B[i] : A[i][l];
                return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                       M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                       M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
            };
            a = col(0) / det, bx = col(1) / det, by = col(2) / det;
            return true;
        };
        bool ok = solve();
        // Leaves out only the worst member before solving again, because one step tilts the whole
        // plane and can make good neighbours look wrong too.
        for (int round = 0; ok && round < 4; ++round) {
            int worst = -1;
            double worstRes = stepLimit;
            for (int s = 0; s < m; ++s) {
                if (!in[s]) continue;
                const double res = std::fabs(sz[s] - (a + bx * sx[s] + by * sy[s]));
                if (res > worstRes) worstRes = res, worst = s;
            }
            if (worst < 0) break;
            in[worst] = false;
            ok = solve();
        }
        // When leaving out a step makes the system unsolvable the cell keeps slope 0; the plane
        // from the round before is not used.
        if (!ok) return;
        // The fit counted offsets in cells, so dividing by the cell size gives rise per metre: 0.5
        // m per 2 m cell is 0.25. The clamp keeps a badly fixed plane from giving extreme slopes.
        g.slopeX[k] = float(std::clamp(bx / cell, -3.73, 3.73));
        g.slopeY[k] = float(std::clamp(by / cell, -3.73, 3.73));
    });
    return done;
}

// Pull-push over a pyramid of the measured heights, then a slope-aware re-fill from the
// nearest ring of measured cells.
bool fillGround(NoiseGround& g, const std::atomic<int32_t>& cancel) {
    // One pyramid level: v is the height of a cell, and w tells whether measurements stand behind
    // it, with 0 for none.
    struct Level {
        uint32_t cols, rows;
        std::vector<float> v, w;
    };
    std::vector<Level> levels(1);
    levels[0].cols = g.cols, levels[0].rows = g.rows;
    const size_t cells = size_t(g.cols) * g.rows;
    levels[0].v.resize(cells);
    levels[0].w.resize(cells);
    for (size_t k = 0; k < cells; ++k) {
        levels[0].v[k] = g.state[k] == 2 ? g.height[k] : 0.0f;
        levels[0].w[k] = g.state[k] == 2 ? 1.0f : 0.0f;
    }
    // Halves the grid, rounding up, until one cell is left: 5 x 3 becomes 3 x 2, 2 x 1 and 1 x 1.
    // With at least one measured cell, the top therefore has a value from which each gap can be
    // filled.
    while (levels.back().cols >= 2 || levels.back().rows >= 2) {
        // This reference points into levels and is invalid once push_back moves the vector's
        // storage, so it must not be used after that call.
        const Level& f = levels.back();
        Level c;
        c.cols = (f.cols + 1) / 2, c.rows = (f.rows + 1) / 2;
        c.v.assign(size_t(c.cols) * c.rows, 0.0f);
        c.w.assign(size_t(c.cols) * c.rows, 0.0f);
        for (uint32_t r = 0; r < c.rows; ++r)
            for (uint32_t q = 0; q < c.cols; ++q) {
                double W = 0, S = 0;
                for (uint32_t fr = 2 * r; fr < std::min(2 * r + 2, f.rows); ++fr)
                    for (uint32_t fc = 2 * q; fc < std::min(2 * q + 2, f.cols); ++fc) {
                        const size_t k = size_t(fr) * f.cols + fc;
                        W += f.w[k], S += double(f.w[k]) * f.v[k];
                    }
                // Averages the children by weight: heights 10 and 12 beside two empty cells give
                // 11. The weight is capped at 1, so a single measured child is enough to keep the
                // coarse value from being overwritten on the way down.
                if (W > 0) c.v[size_t(r) * c.cols + q] = float(S / W), c.w[size_t(r) * c.cols + q] = float(std::min(W, 1.0));
            }
        levels.push_back(std::move(c));
        if (cancel.load()) return false;
    }
    // Works down from the second coarsest level, so the level above is already complete when a gap
    // is interpolated from it.
    for (size_t l = levels.size() - 1; l-- > 0;) {
        Level& f = levels[l];
        const Level& c = levels[l + 1];
        for (uint32_t r = 0; r < f.rows; ++r)
            for (uint32_t q = 0; q < f.cols; ++q) {
                const size_t k = size_t(r) * f.cols + q;
                if (f.w[k] >= 1.0f) continue;
                // The fine cell's centre in units of coarse cells. Fine column 3 gives 1.25, so it
                // takes 0.75 of coarse column 1 and 0.25 of column 2; at the border both indices
                // clamp to the same cell.
                const double xp = (q + 0.5) * 0.5 - 0.5, yp = (r + 0.5) * 0.5 - 0.5;
                const int64_t c0 = std::clamp<int64_t>(int64_t(std::floor(xp)), 0, int64_t(c.cols) - 1);
                const int64_t c1 = std::min<int64_t>(c0 + 1, int64_t(c.cols) - 1);
                const int64_t r0 = std::clamp<int64_t>(int64_t(std::floor(yp)), 0, int64_t(c.rows) - 1);
                const int64_t r1 = std::min<int64_t>(r0 + 1, int64_t(c.rows) - 1);
                const double fx = std::clamp(xp - double(c0), 0.0, 1.0), fy = std::clamp(yp - double(r0), 0.0, 1.0);
                auto at = [&](int64_t rr, int64_t cc) { return double(c.v[size_t(rr) * c.cols + size_t(cc)]); };
                const double top = at(r0, c0) * (1 - fx) + at(r0, c1) * fx;
                const double bot = at(r1, c0) * (1 - fx) + at(r1, c1) * fx;
                const double interp = top * (1 - fy) + bot * fy;
                f.v[k] = float(interp * (1.0 - f.w[k]) + double(f.w[k]) * f.v[k]);
                f.w[k] = 1.0f;
            }
        if (cancel.load()) return false;
    }
    // Measured cells come through unchanged, since their weight of 1 skipped the interpolation.
    g.height = std::move(levels[0].v);
    // The re-fill below extends the planes of measured cells, so their slopes must be known first
    // and must not depend on interpolated neighbours.
    if (!computeSlopes(g, true, cancel)) return false;
    const double cell = g.cellSize;
    const bool done = forEachCell(g, cancel, [&](size_t r, size_t c, size_t k) {
        // Writes go only to unmeasured cells and height reads only to measured ones, so the rows
        // can run in parallel without touching each other's data.
        if (g.state[k] == 2) return;
        // Stops at the nearest ring with a measured cell. If none lies within 12 cells, the height
        // from the pyramid stays.
        for (int64_t ring = 1; ring <= 12; ++ring) {
            double S = 0, W = 0;
            for (int64_t dy = -ring; dy <= ring; ++dy)
                for (int64_t dx = -ring; dx <= ring; ++dx) {
                    // Visits just the rim of the square, as the inner cells belonged to smaller
                    // rings.
                    if (std::max(std::llabs(dx), std::llabs(dy)) != ring) continue;
                    const int64_t nc = int64_t(c) + dx, nr = int64_t(r) + dy;
                    if (nc < 0 || nr < 0 || nc >= int64_t(g.cols) || nr >= int64_t(g.rows)) continue;
                    const size_t q = size_t(nr) * g.cols + size_t(nc);
                    if (g.state[q] != 2) continue;
                    const double w = 1.0 / double(dx * dx + dy * dy);
                    // Extends the plane of cell q back to this one; dx points from here to q,
                    // hence the minus. A neighbour two 1 m cells along x with height 10 and slope
                    // 0.5 suggests 9, with weight 1/4.
                    S += w * (g.height[q] - dx * cell * g.slopeX[q] - dy * cell * g.slopeY[q]);
                    W += w;
                }
            if (W > 0) {
                g.height[k] = float(S / W);
                break;
            }
        }
    });
    if (!done) return false;
    // Marked only now, so that the next computeSlopes takes the filled cells in as well; it skips
    // state 0.
    for (uint8_t& s : g.state)
        if (s != 2) s = 1;
    return true;
}

}  // namespace

// One worker for each full grain, at least one and no more than the hardware offers: 900000 points
// at a grain of 200000 give up to 4. A grain of 0 is treated as 1 to avoid dividing by zero.
size_t workersForGrain(size_t n, size_t grain) {
    return std::max<size_t>(1, std::min(scanHardwareThreads(), n / std::max<size_t>(grain, 1)));
}

// Works on a local ground and moves it to out only at the end, so a failure or cancel leaves out
// as it was and gives the reason in error.
bool NoiseJob::measureGround(const LoadedOctree& cloud, const std::vector<SectionSlab>& slabs, float cellSize,
                             uint64_t revision, const std::atomic<int32_t>& cancel, std::atomic<float>& progress,
                             NoiseGround& out, std::string& error) {
    const size_t n = cloud.points.size();
    const size_t T = workersForGrain(n, 200000);
    const float inf = std::numeric_limits<float>::infinity();
    struct Bounds {
        float minX, minY, maxX, maxY;
        uint64_t count;
    };
    // One record per worker, so the scan needs no lock; the loop below merges them. A worker that
    // saw no point leaves infinities, which do not affect the merge.
    std::vector<Bounds> wb(T, Bounds{inf, inf, -inf, -inf, 0});
    if (!scanVisible(cloud, slabs, T, cancel, [&](size_t w, size_t, const OctreePoint& p) {
            Bounds& b = wb[w];
            b.minX = std::min(b.minX, p.x), b.minY = std::min(b.minY, p.y);
            b.maxX = std::max(b.maxX, p.x), b.maxY = std::max(b.maxY, p.y);
            ++b.count;
        })) {
        error = "cancelled";
        return false;
    }
    Bounds all{inf, inf, -inf, -inf, 0};
    for (const Bounds& b : wb) {
        all.minX = std::min(all.minX, b.minX), all.minY = std::min(all.minY, b.minY);
        all.maxX = std::max(all.maxX, b.maxX), all.maxY = std::max(all.maxY, b.maxY);
        all.count += b.count;
    }
    // Must come before the extent is computed, because without a visible point the bounds are
    // still infinite.
    if (all.count < 10) {
        error = "fewer than 10 visible points";
        return false;
    }
    // The counts per cell have 32 bits, and all points might fall into one cell.
    if (all.count > 4294967295ull) {
        error = "more than 4 billion visible points";
        return false;
    }
    progress = 0.06f;
    const double w = double(all.maxX) - all.minX, h = double(all.maxY) - all.minY;
    // The extra one gives the largest coordinate a cell of its own when it falls on a cell border:
    // 10 m at 1 m cells makes 11 columns.
    const double cols = std::floor(w / cellSize) + 1, rows = std::floor(h / cellSize) + 1;
    // The comparisons are negated so that a NaN from a broken extent is refused as well.
    if (!(cols <= double(kMaxGroundCells)) || !(rows <= double(kMaxGroundCells)) ||
        !(cols * rows <= double(kMaxGroundCells))) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "cell size %g m is too small for this extent (the grid would have %.0f million cells); it must "
                      "be at least %.2f m here",
                      double(cellSize), cols * rows / 1e6,
                      std::ceil(std::sqrt(w * h / double(kMaxGroundCells)) * 1.03 * 100.0) / 100.0);
        error = buf;
        return false;
    }
    NoiseGround g;
    g.cols = uint32_t(cols), g.rows = uint32_t(rows);
    g.minX = all.minX, g.minY = all.minY;
    g.cellSize = cellSize;
    const GroundGrid grid{g.cols, g.rows, g.minX, g.minY, cellSize};
    const size_t cells = size_t(g.cols) * g.rows;

    std::vector<std::atomic<uint32_t>> counts(cells);
    for (auto& c : counts) c.store(0, std::memory_order_relaxed);
    if (!scanVisible(cloud, slabs, T, cancel, [&](size_t, size_t, const OctreePoint& p) {
            counts[grid.cellOf(p.x, p.y)].fetch_add(1, std::memory_order_relaxed);
        })) {
        error = "cancelled";
        return false;
    }
    progress = 0.2f;
    // Running sums give cell k the bucket slots from offsets[k] up to offsets[k + 1]: counts of 3,
    // 0 and 2 give 0, 3, 3, 5.
    std::vector<uint64_t> offsets(cells + 1, 0);
    std::vector<uint64_t> hist(4096, 0);
    uint64_t occupied = 0;
    for (size_t k = 0; k < cells; ++k) {
        const uint32_t c = counts[k].load(std::memory_order_relaxed);
        offsets[k + 1] = offsets[k] + c;
        // Empty cells are left out, and the last bin gathers all counts of 4095 and more.
        if (c > 0) ++occupied, ++hist[std::min<uint32_t>(c, 4095)];
    }
    // Points hidden or shown between the passes change the totals; the bounds of each cell's
    // bucket below keep that harmless, so only a grossly wrong total is an error.
    if (offsets[cells] != all.count && offsets[cells] == 0) {
        error = "internal: bin count mismatch";
        return false;
    }
    uint32_t typical = 1;
    {
        // Reads the median count of the occupied cells off the histogram. With counts 2, 9, 9 and
        // 12 the sum reaches half of the four cells at 9, so typical is 9.
        uint64_t cum = 0;
        for (uint32_t k = 1; k < 4096; ++k) {
            cum += hist[k];
            if (cum * 2 >= occupied) {
                typical = k;
                break;
            }
        }
    }
    // A quarter of the typical count, rounded up and held between 3 and 32: 9 gives 3, 100 gives
    // 25 and 1000 gives 32. Cells with fewer heights are filled from their neighbours instead of
    // measured.
    const uint32_t minPts = std::clamp<uint32_t>((typical + 3) / 4, 3, 32);
    g.typical = typical, g.minPoints = minPts;

    std::vector<float> bucket(offsets[cells]);
    std::vector<std::atomic<uint64_t>> cursor(cells);
    // Each point claims its slot with fetch_add, so workers write to different slots without a
    // lock. The cursors restart at the bucket starts, which lets the second pass reuse the same
    // memory.
    auto fillBuckets = [&](bool desloped) {
        for (size_t k = 0; k < cells; ++k) cursor[k].store(offsets[k], std::memory_order_relaxed);
        return scanVisible(cloud, slabs, T, cancel, [&](size_t, size_t, const OctreePoint& p) {
            const size_t k = grid.cellOf(p.x, p.y);
            const uint64_t slot = cursor[k].fetch_add(1, std::memory_order_relaxed);
            // A point shown or moved into the cell since the count may find the bucket full; it is
            // dropped, as the next slot belongs to the following cell.
            if (slot >= offsets[k + 1]) return;
            float z = p.z;
            // Takes out the slope's share, so the median describes the height at the cell centre.
            // With slope 0.5, a point 1 m uphill of the centre is lowered by 0.5 m.
            if (desloped) z -= g.slopeX[k] * (p.x - grid.centreX(k)) + g.slopeY[k] * (p.y - grid.centreY(k));
            bucket[slot] = z;
        });
    };
    auto medians = [&]() {
        // Height and state start over, so filled values of the first round do not pass for
        // measurements in the second.
        g.height.assign(cells, 0.0f);
        g.state.assign(cells, 0);
        std::atomic<uint64_t> measured{0};
        std::atomic<bool> stopped{false};
        parallelFor(cells, workersForGrain(cells, 50000), [&](size_t, size_t b, size_t e) {
            uint64_t m = 0;
            for (size_t k = b; k < e; ++k) {
                if ((k - b) % 4096 == 0 && cancel.load(std::memory_order_relaxed)) {
                    stopped = true;
                    return;
                }
                // Dropped points still advance the cursor, hence the upper bound. A cell that lost
                // points since the count ends short, and its unwritten slots stay out of the
                // median.
                const uint64_t filled =
                    std::min(cursor[k].load(std::memory_order_relaxed), offsets[k + 1]) - offsets[k];
                if (filled < minPts) continue;
                float* first = bucket.data() + offsets[k];
                // Puts only the middle element in its place, which is cheaper than a full sort. An
                // even count takes the upper of the two middle heights, so four values give the
                // third smallest.
                std::nth_element(first, first + filled / 2, first + filled);
                g.height[k] = first[filled / 2];
                g.state[k] = 2;
                ++m;
            }
            measured += m;
        });
        g.measured = measured.load();
        return !stopped && !cancel.load();
    };
    if (!fillBuckets(false)) {
        error = "cancelled";
        return false;
    }
    progress = 0.32f;
    if (!medians()) {
        error = "cancelled";
        return false;
    }
    if (g.measured == 0) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "no cell holds enough points to measure the ground (a typical cell has %.0f, %.0f are needed) "
                      "-- raise the cell size",
                      double(typical), double(minPts));
        error = buf;
        return false;
    }
    // The first round uses plain heights, and its slopes serve the de-sloped pass that follows.
    // This call also lets filled cells take part, so that cells without a measurement get a slope
    // too.
    if (!fillGround(g, cancel) || !computeSlopes(g, false, cancel)) {
        error = "cancelled";
        return false;
    }
    progress = 0.5f;
    if (!fillBuckets(true)) {
        error = "cancelled";
        return false;
    }
    progress = 0.62f;
    if (!medians()) {
        error = "cancelled";
        return false;
    }
    // Swapping with an empty vector gives the memory back before the last fill; clear would keep
    // it.
    std::vector<float>().swap(bucket);
    if (g.measured == 0) {
        error = "no cell holds enough points to measure the ground -- raise the cell size";
        return false;
    }
    if (!fillGround(g, cancel) || !computeSlopes(g, false, cancel)) {
        error = "cancelled";
        return false;
    }
    // These fields, with the cell size, are what run compares to decide whether this ground can be
    // used again.
    g.storage = cloud.points.data();
    g.pointCount = n;
    g.slabs = slabs;
    g.revision = revision;
    g.visible = all.count;
    out = std::move(g);
    progress = 0.78f;
    return true;
}

// Compares exactly and in order; the same slabs listed in another order only cost a new
// measurement.
static bool sameSlabs(const std::vector<SectionSlab>& a, const std::vector<SectionSlab>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].nx != b[k].nx || a[k].ny != b[k].ny || a[k].nz != b[k].nz || a[k].d != b[k].d ||
            a[k].half != b[k].half)
            return false;
    return true;
}

bool NoiseJob::run(const LoadedOctree& cloud, const std::vector<SectionSlab>& slabs, const NoiseParams& params,
                   uint64_t revision, const std::atomic<int32_t>& cancel, std::atomic<float>& progress,
                   NoiseGround* cache, NoiseResult& out) {
    out = NoiseResult{};
    const auto t0 = std::chrono::steady_clock::now();
    auto fail = [&](const std::string& why) {
        out.error = why;
        out.seconds = secondsSince(t0);
        return false;
    };
    if (cloud.points.empty()) return fail("no point cloud");
    if (params.algorithm != 0) return fail("unknown algorithm");
    // Written as a negated test so that NaN is refused along with zero and negative sizes.
    if (!(params.cellSize > 0.0f) || !std::isfinite(params.cellSize)) return fail("the cell size must be positive");
    if (params.above < 0.0f || params.below < 0.0f || std::isnan(params.above) || std::isnan(params.below))
        return fail("tolerances cannot be negative");
    // A tolerance of 0 switches its side off, so with both at 0 nothing could be found.
    if (!(params.above > 0.0f) && !(params.below > 0.0f))
        return fail("both tolerances are off -- set Above and/or Below");
    progress = 0.0f;
    NoiseGround local;
    NoiseGround& g = cache ? *cache : local;
    // The tolerances are not part of the comparison, so changing only them skips the measurement.
    // Storage and count cannot show that points were moved or hidden in place; that is left to the
    // revision.
    const bool reuse = !g.height.empty() && g.cols >= 1 && g.rows >= 1 && g.storage == cloud.points.data() &&
                       g.pointCount == cloud.points.size() && g.cellSize == params.cellSize &&
                       sameSlabs(g.slabs, slabs) && g.revision == revision;
    if (!reuse) {
        std::string error;
        if (!measureGround(cloud, slabs, params.cellSize, revision, cancel, progress, g, error)) {
            // Drops the cached ground too, so the next run measures afresh.
            g = NoiseGround{};
            return fail(error);
        }
    }
    out.visible = g.visible;
    out.cols = int32_t(g.cols), out.rows = int32_t(g.rows);
    out.measured = g.measured;
    out.pointsPerCell = int32_t(g.typical);
    out.cellSize = g.cellSize;
    out.reused = reuse;

    const size_t n = cloud.points.size();
    const size_t T = workersForGrain(n, 200000);
    // A measurement has already brought the progress to 0.78, so classification fills the
    // remaining 0.22; with a reused ground it covers the whole range.
    const double base = reuse ? 0.0 : 0.78, span = reuse ? 1.0 : 0.22;
    const double totalBlocks = double(std::max<size_t>((n + kNoiseBlock - 1) / kNoiseBlock, 1));
    std::atomic<uint64_t> blocks{0};
    // Each worker appends to its own list and counters, which are joined after the scan, so no
    // lock is needed for the results.
    std::vector<std::vector<uint32_t>> lists(T);
    std::vector<uint32_t> ups(T, 0), downs(T, 0);
    const GroundGrid grid{g.cols, g.rows, g.minX, g.minY, g.cellSize};
    std::atomic<bool> stopped{false};
    parallelFor(n, T, [&](size_t w, size_t begin, size_t end) {
        for (size_t b = begin; b < end; b += kNoiseBlock) {
            if (cancel.load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            progress = float(base + span * double(++blocks) / totalBlocks);
            std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
            const size_t e = std::min({end, b + kNoiseBlock, cloud.points.size()});
            for (size_t i = b; i < e; ++i) {
                const OctreePoint& p = cloud.points[i];
                if (!visibleIn(p, slabs)) continue;
                const size_t k = grid.cellOf(p.x, p.y);
                // The cell's plane evaluated at the point: centre height 10, slope 0.1 and an
                // offset of 2 m along x give 10.2. A point at 10.9 is then 0.7 above, which an
                // above tolerance of 0.5 reports.
                const float ground =
                    g.height[k] + g.slopeX[k] * (p.x - grid.centreX(k)) + g.slopeY[k] * (p.y - grid.centreY(k));
                const float d = p.z - ground;
                // The comparison is strict, so a point exactly at the tolerance is kept out of the
                // result.
                if (params.above > 0 && d > params.above) {
                    lists[w].push_back(uint32_t(i));
                    ++ups[w];
                } else if (params.below > 0 && d < -params.below) {
                    lists[w].push_back(uint32_t(i));
                    ++downs[w];
                }
            }
        }
    });
    if (stopped || cancel.load()) return fail("cancelled");
    for (size_t w = 0; w < T; ++w) {
        out.indices.insert(out.indices.end(), lists[w].begin(), lists[w].end());
        out.above += ups[w];
        out.below += downs[w];
    }
    out.seconds = secondsSince(t0);
    progress = 1.0f;
    return true;
}

// Destroying a std::thread that is still joinable ends the program, so the worker is stopped and
// joined first.
NoiseJob::~NoiseJob() { cancel(); }

// An earlier run is cancelled and joined before any member is touched, and its done flag is
// cleared. A null cloud leaves the job idle.
void NoiseJob::start(std::shared_ptr<LoadedOctree> cloud, const NoiseParams& params, std::vector<SectionSlab>&& slabs,
                     uint64_t revision, const PointJobView& view) {
    if (worker.joinable()) {
        cancelFlag = 1;
        worker.join();
    }
    running = false;
    done = false;
    if (!cloud) return;
    // Cleared only after the join, or the earlier worker could miss its cancel.
    cancelFlag = 0;
    progress = 0.0f;
    running = true;
    try {
        // The captured shared_ptr keeps the cloud alive while the thread runs, and the settings
        // are the thread's own copies. cache, kept and result are used without a lock, so other
        // methods must join before they touch them.
        worker = std::thread([this, cloud, params, slabs = std::move(slabs), revision, ask = view]() {
            NoiseResult r;
            try {
                size_t viewPoints = 0;
                {
                    std::shared_lock<std::shared_mutex> lock(cloud->positionsLock.mutex);
                    viewPoints = cloud->points.size();
                }
                // The points read for the last job serve again while cloud, revision, point count
                // and hidden classes are the same. A request with viewOnly text is read anew each
                // time.
                if (!kept.cloud || keptOf != cloud.get() || keptRevision != revision || !ask.viewOnly.empty() ||
                    kept.viewPoints != viewPoints || keptHidden != ask.hiddenClasses) {
                    // Lets go of the former read first, so that two of them are not held in memory
                    // at once.
                    kept = FolderJobRead();
                    kept = readForPointJob(cloud, ask);
                    keptOf = cloud.get();
                    keptRevision = revision;
                    keptHidden = ask.hiddenClasses;
                }
                if (run(*kept.cloud, slabs, params, revision, cancelFlag, progress, &cache, r)) {
                    // The indices refer to kept.cloud, so they are split into the view's points
                    // and folder records. They are moved out first because r.indices is also where
                    // the split writes.
                    const std::vector<uint32_t> found = std::move(r.indices);
                    splitFoundPoints(kept, found, r.indices, r.folder);
                }
                r.viewPoints = kept.viewPoints;
                r.readWords = folderReadWords(kept);
                r.readWhy = kept.why;
                if (!kept.whole) kept = FolderJobRead();  // the view itself is not kept
            } catch (const std::exception& e) {
                // An exception must not leave the thread function, as that would end the program.
                // It becomes an error result, and the kept data is dropped since it may be half
                // built.
                cache = NoiseGround{};
                kept = FolderJobRead();
                r = NoiseResult{};
                r.error = std::string("the detection failed: ") + e.what();
            }
            // The result is stored before done is set, so whoever sees done finds it complete. A
            // cancelled run publishes nothing.
            if (!cancelFlag.load()) {
                result = std::move(r);
                done = true;
            }
            running = false;
        });
    } catch (const std::system_error& e) {
        // The thread could not be created; the failure is reported through result and done like
        // that of a finished run.
        result = NoiseResult{};
        result.error = std::string("cannot start the detection: ") + e.what();
        running = false;
        done = true;
    }
}

void NoiseJob::cancel() {
    if (worker.joinable()) {
        cancelFlag = 1;
        worker.join();
    }
    running = false;
    done = false;
    // May be cleared only after the join, since the worker writes to both the ground and the kept
    // read.
    cache = NoiseGround{};
    kept = FolderJobRead();
    keptOf = nullptr;
}

// Waits for a worker that is still running, then hands the result over and leaves an empty one.
// The cached ground stays, so the next start can reuse it.
NoiseResult NoiseJob::takeResult() {
    if (worker.joinable()) worker.join();
    running = false;
    done = false;
    NoiseResult r = std::move(result);
    result = NoiseResult{};
    return r;
}

}  // namespace tolm
