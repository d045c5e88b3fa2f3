#include "render/ortho_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

namespace {

// The local density at a point is (k - 1) / (pi r^2), r the distance to its k-th nearest
// neighbour: unbiased on random points, within a few per cent on grids, jittered or not.
constexpr int kNeighbour = 16;
constexpr size_t kQueries = 2000;    // points whose neighbours are measured
constexpr float kPlace = 0.0005f;    // plan positions this close are one place (a wall's column)

uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Point i of n goes into the measured sample: all of a small cloud, an even random share of a
// large one (never every k-th: scan order follows the scanner's rows).
bool inSample(uint64_t i, uint64_t n) {
    return n <= kOrthoSpacingSample || mix64(i) % n < kOrthoSpacingSample;
}

// The points sorted into square cells of about one point each.
struct PlanGrid {
    float x0 = 0, y0 = 0, cell = 1;
    int32_t nx = 1, ny = 1;
    std::vector<uint32_t> start;  // nx * ny + 1 offsets into order
    std::vector<glm::vec2> order;

    explicit PlanGrid(const std::vector<glm::vec2>& p) {
        glm::vec2 lo(p[0]), hi(p[0]);
        for (const glm::vec2& q : p) lo = glm::min(lo, q), hi = glm::max(hi, q);
        const double w = double(hi.x - lo.x), h = double(hi.y - lo.y), n = double(p.size());
        cell = float(std::max({std::sqrt(w * h / n), std::max(w, h) / n, 1e-4}));
        x0 = lo.x, y0 = lo.y;
        nx = int32_t(std::min(w / cell, 4.0 * n)) + 1;
        ny = int32_t(std::min(h / cell, 4.0 * n)) + 1;
        start.assign(size_t(nx) * size_t(ny) + 1, 0);
        for (const glm::vec2& q : p) ++start[index(q) + 1];
        for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        order.resize(p.size());
        for (const glm::vec2& q : p) order[fill[index(q)]++] = q;
    }
    int32_t col(float x) const { return std::clamp(int32_t((x - x0) / cell), 0, nx - 1); }
    int32_t row(float y) const { return std::clamp(int32_t((y - y0) / cell), 0, ny - 1); }
    size_t index(const glm::vec2& q) const { return size_t(row(q.y)) * size_t(nx) + size_t(col(q.x)); }

    // Distance to the kNeighbour-th nearest point in another place; -1 when there are fewer.
    float neighbourDistance(const glm::vec2& q) const {
        float best[kNeighbour];
        int found = 0;
        const int32_t cx = col(q.x), cy = row(q.y), reach = std::max(nx, ny);
        for (int32_t r = 0; r <= reach; ++r) {
            for (int32_t y = cy - r; y <= cy + r; ++y) {
                if (y < 0 || y >= ny) continue;
                const bool edgeRow = y == cy - r || y == cy + r;
                for (int32_t x = cx - r; x <= cx + r; x += edgeRow ? 1 : 2 * r) {
                    if (x >= 0 && x < nx) {
                        const size_t c = size_t(y) * size_t(nx) + size_t(x);
                        for (uint32_t k = start[c]; k < start[c + 1]; ++k) {
                            const float d = glm::length(order[k] - q);
                            if (d < kPlace) continue;
                            if (found < kNeighbour) {
                                best[found++] = d;
                                std::sort(best, best + found);
                            } else if (d < best[kNeighbour - 1]) {
                                best[kNeighbour - 1] = d;
                                std::sort(best, best + kNeighbour);
                            }
                        }
                    }
                    if (r == 0) break;
                }
            }
            // Every point of the rings beyond lies at least r cells away.
            if (found == kNeighbour && best[kNeighbour - 1] <= float(r) * cell) break;
        }
        return found == kNeighbour ? best[kNeighbour - 1] : -1.0f;
    }
};

// One point per place: points stacked up a wall would crowd out the neighbours on the ground.
void onePerPlace(std::vector<glm::vec2>& p) {
    struct Keyed {
        uint64_t key;
        glm::vec2 at;
    };
    std::vector<Keyed> k(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const int64_t qx = std::llround(double(p[i].x) / kPlace), qy = std::llround(double(p[i].y) / kPlace);
        k[i] = {(uint64_t(qx) << 32) ^ uint64_t(uint32_t(qy)), p[i]};
    }
    std::sort(k.begin(), k.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    p.clear();
    for (size_t i = 0; i < k.size(); ++i)
        if (i == 0 || k[i].key != k[i - 1].key) p.push_back(k[i].at);
}

// The sample's spacing, scaled back to the whole cloud of total points: one over the square
// root of the median local density.
double sampleSpacing(std::vector<glm::vec2> sample, uint64_t total) {
    const double thinning = double(sample.size()) / double(std::max<uint64_t>(total, 1));
    onePerPlace(sample);
    if (sample.size() <= size_t(kNeighbour)) return 0.0;
    const PlanGrid grid(sample);
    // A sorted sample: the queries are spread over it by a second shuffle of the indices.
    std::vector<double> density;
    density.reserve(kQueries);
    const size_t queries = std::min(kQueries, sample.size());
    for (size_t i = 0; i < queries; ++i) {
        const size_t at = sample.size() <= kQueries ? i : size_t(mix64(i + 0x51ed27ull) % sample.size());
        const float r = grid.neighbourDistance(sample[at]);
        if (r > 0.0f) density.push_back(double(kNeighbour - 1) / (M_PI * double(r) * double(r)));
    }
    if (density.empty()) return 0.0;
    std::nth_element(density.begin(), density.begin() + std::ptrdiff_t(density.size() / 2), density.end());
    return 1.0 / std::sqrt(density[density.size() / 2] / thinning);
}

}  // namespace

double orthoPlanSpacing(const std::vector<float>& xy) {
    const uint64_t n = xy.size() / 2;
    std::vector<glm::vec2> sample;
    uint64_t total = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const float x = xy[2 * i], y = xy[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        ++total;
    }
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const float x = xy[2 * i], y = xy[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (inSample(k++, total)) sample.emplace_back(x, y);
    }
    return sampleSpacing(sample, total);
}

double orthoPlanSpacing(const LoadedOctree& cloud) {
    std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    uint64_t total = 0;
    for (const OctreePoint& p : cloud.points) total += std::isfinite(p.x) && std::isfinite(p.y);
    std::vector<glm::vec2> sample;
    sample.reserve(size_t(std::min<uint64_t>(total, kOrthoSpacingSample + kOrthoSpacingSample / 8)));
    uint64_t k = 0;
    for (const OctreePoint& p : cloud.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (inSample(k++, total)) sample.emplace_back(p.x, p.y);
    }
    return sampleSpacing(sample, total);
}

OrthoFillNote orthoFillNote(double spacing, double mpp, float pointPx) {
    OrthoFillNote n;
    if (!(spacing > 0) || !(mpp > 0) || !std::isfinite(spacing) || !std::isfinite(mpp)) return n;
    const double dot = std::max(1.0, double(pointPx));
    // Rounded up to the millimetre the resolution field shows: never a gap left between dots.
    n.fillMpp = std::ceil(spacing / dot * 1000.0 - 1e-6) / 1000.0;
    n.gapPx = spacing / mpp;
    n.sparse = n.gapPx > kOrthoSparseGap * dot;
    if (!n.sparse) return n;
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "Points lie about %.2f m apart: at %.3f m/px they draw as %.0f px dots %.0f px apart, and the "
                  "image is mostly background. %.3f m/px fills it (or a point size of %.0f px).",
                  spacing, mpp, dot, n.gapPx, n.fillMpp, std::ceil(n.gapPx));
    n.text = buf;
    return n;
}

}  // namespace tolm
