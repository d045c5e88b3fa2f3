// Footprint raster operations: an explicit-stack flood fill (no recursion, linear in the
// grid) and the separable lower-envelope distance transform, whose cost does not depend on
// the offset's size.
#include "analysis/geometry/footprint_grid.h"

#include <algorithm>
#include <thread>

#include "edit/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {

// Fills enclosed holes in an occupancy raster and grows or shrinks its shape by a distance in
// cells. offsetFootprint marks the source cells with 0, has distanceTransform2d run the 1D
// transform over columns and then rows, and compares the squared distances with the squared
// offset. Growing ends with fillInteriorVoids, which floods the empty cells from the border and
// fills those it cannot reach.
uint64_t fillInteriorVoids(int W, int H, std::vector<uint8_t>& occ) {
    if (W <= 0 || H <= 0 || occ.size() != size_t(W) * size_t(H)) return 0;
    std::vector<uint8_t> visited(occ.size(), 0);
    std::vector<uint32_t> stack;
    auto take = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        if (occ[i] || visited[i]) return;
        // Marked when pushed, so no cell enters the stack twice.
        visited[i] = 1;
        stack.push_back(uint32_t(i));
    };
    for (int x = 0; x < W; ++x) {
        take(x, 0);
        take(x, H - 1);
    }
    for (int y = 0; y < H; ++y) {
        take(0, y);
        take(W - 1, y);
    }
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        const int x = int(i % uint32_t(W)), y = int(i / uint32_t(W));
        // Only side neighbours are followed, so walls that touch diagonally still enclose a void.
        take(x + 1, y);
        take(x - 1, y);
        take(x, y + 1);
        take(x, y - 1);
    }
    uint64_t filled = 0;
    for (size_t i = 0; i < occ.size(); ++i)
        if (!occ[i] && !visited[i]) {
            occ[i] = 1;
            ++filled;
        }
    return filled;
}

// Keeps the lower envelope of the parabolas f[i] + (q - i)²: {0, 1e20, 1e20} becomes {0, 1, 4}. z
// needs n + 1 entries, and d must not overlap f, which is still read while d is written.
void distanceTransform1d(const float* f, float* d, int n, int* v, float* z) {
    if (n <= 0) return;
    int k = 0;
    v[0] = 0;
    z[0] = -1e20f;
    z[1] = 1e20f;
    for (int q = 1; q < n; ++q) {
        const float fq = f[q] + float(q) * float(q);
        float s = (fq - (f[v[k]] + float(v[k]) * float(v[k]))) / float(2 * q - 2 * v[k]);
        // The new parabola overtakes the last one before that one begins, so the last never shows
        // and is dropped.
        while (s <= z[k]) {
            --k;
            s = (fq - (f[v[k]] + float(v[k]) * float(v[k]))) / float(2 * q - 2 * v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e20f;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const float dq = float(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

void distanceTransform2d(std::vector<float>& grid, int W, int H) {
    if (W <= 0 || H <= 0 || grid.size() != size_t(W) * size_t(H)) return;
    const size_t hw = platform::usableCores();
    // One worker per 200,000 cells, within the core count: 1000 x 1000 cells ask for 5.
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(W) * size_t(H) / 200000, hw));
    parallelFor(size_t(W), threads, [&](size_t, size_t b, size_t e) {
        const size_t h = static_cast<size_t>(H);
        std::vector<float> f(h), d(h), z(h + 1);
        std::vector<int> v(h);
        for (size_t x = b; x < e; ++x) {
            for (int y = 0; y < H; ++y) f[size_t(y)] = grid[size_t(y) * size_t(W) + x];
            distanceTransform1d(f.data(), d.data(), H, v.data(), z.data());
            for (int y = 0; y < H; ++y) grid[size_t(y) * size_t(W) + x] = d[size_t(y)];
        }
    });
    // Rows need the finished column results, so the passes cannot be merged.
    parallelFor(size_t(H), threads, [&](size_t, size_t b, size_t e) {
        const size_t w = static_cast<size_t>(W);
        std::vector<float> d(w), z(w + 1);
        std::vector<int> v(w);
        for (size_t y = b; y < e; ++y) {
            float* row = &grid[y * size_t(W)];
            distanceTransform1d(row, d.data(), W, v.data(), z.data());
            std::copy(d.begin(), d.end(), row);
        }
    });
}

uint64_t offsetFootprint(int W, int H, std::vector<uint8_t>& occ, float offsetCells, bool grow) {
    std::vector<float> dist(occ.size());
    // Distances run from occupied cells when growing and from empty cells when shrinking.
    for (size_t i = 0; i < occ.size(); ++i) dist[i] = (occ[i] != 0) == grow ? 0.0f : 1e20f;
    distanceTransform2d(dist, W, H);
    const float x2 = offsetCells * offsetCells;
    if (grow) {
        for (size_t i = 0; i < occ.size(); ++i)
            if (dist[i] <= x2) occ[i] = 1;
        fillInteriorVoids(W, H, occ);
    } else {
        // Cells beyond the raster do not count as empty, so a shape touching the border is not
        // worn away from that side.
        for (size_t i = 0; i < occ.size(); ++i)
            if (occ[i] && !(dist[i] > x2)) occ[i] = 0;
    }
    uint64_t left = 0;
    for (uint8_t o : occ) left += o != 0;
    return left;
}

}  // namespace tolm
