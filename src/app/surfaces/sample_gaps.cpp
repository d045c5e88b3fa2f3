// Sample gaps and the messages built on them; see sample_gaps.h.
#include "surfaces/sample_gaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace tolm {

namespace {

constexpr int kGapMaxRing = 32;
constexpr size_t kGapMaxProbes = 2048;

// The typical gap as a grid spacing that gives every cell a point or two: one and a half
// times the gap, to the nearest 5 cm.
double gapGridAdvice(double metres) {
    // A gap of 0.42 m gives 0.63 m, 12.6 steps, rounded to 13, so 0.65 m. The lower limit of one
    // step keeps tiny gaps from advising a spacing of zero.
    return std::max(1.0, std::round(1.5 * metres / 0.05)) * 0.05;
}

template <class T>
T gapMedian(std::vector<T>& v) {
    // Needs a non-empty vector and reorders it. With an even count this is the upper of the two
    // middle values: index 2 of 4.
    auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

// Probes a spread of measured samples, finds each one's nearest neighbour through a hash of
// occupied cells, and takes the medians of distance and ring count separately. u and v must be
// perpendicular unit vectors for the result to be in metres.
SampleGap typicalSampleGap(const std::vector<ResPoint>& samples, const glm::vec3& u, const glm::vec3& v) {
    std::unordered_map<uint64_t, uint32_t> cells;
    std::vector<uint32_t> measured;
    cells.reserve(samples.size() * 2);
    for (uint32_t k = 0; k < samples.size(); ++k) {
        const ResPoint& p = samples[k];
        if (!p.measured() || p.topEdge) continue;
        // emplace keeps the first sample of a cell; later ones in that cell still serve as probes
        // but are not found as neighbours.
        cells.emplace(cellKey(p.i, p.j), k);
        measured.push_back(k);
    }
    SampleGap gap;
    if (measured.size() < 2) return gap;
    // Integer division spreads the probes over the whole list: 5000 samples give a step of 2 and
    // 2500 probes. The number of probes stays below twice kGapMaxProbes.
    const size_t step = std::max<size_t>(1, measured.size() / kGapMaxProbes);
    std::vector<double> metres;
    std::vector<int> rings;
    for (size_t m = 0; m < measured.size(); m += step) {
        const ResPoint& p = samples[measured[m]];
        double best = std::numeric_limits<double>::infinity();
        int found = 0;
        // The first ring that holds a sample, and the next: a sample one ring further out can
        // still lie nearer in plan.
        for (int r = 1; r <= kGapMaxRing && (found == 0 || r <= found + 1); ++r) {
            for (int64_t di = -r; di <= r; ++di)
                for (int64_t dj = -r; dj <= r; ++dj) {
                    // Only the border of the square belongs to ring r; the inner cells were looked
                    // up in earlier rounds.
                    if (std::max(std::llabs(di), std::llabs(dj)) != r) continue;
                    auto it = cells.find(cellKey(p.i + di, p.j + dj));
                    if (it == cells.end()) continue;
                    const glm::vec3 d = samples[it->second].pos() - p.pos();
                    const double a = glm::dot(d, u), b = glm::dot(d, v);
                    best = std::min(best, std::sqrt(a * a + b * b));
                    if (found == 0) found = r;
                }
        }
        // A sample with no neighbour within 32 rings is left out, so isolated samples do not
        // distort the medians.
        if (found == 0) continue;
        metres.push_back(best);
        rings.push_back(found);
    }
    if (metres.empty()) return gap;
    gap.metres = gapMedian(metres);
    gap.rings = gapMedian(rings);
    return gap;
}

// The cases run from the most basic cause to the least, so the gap is measured only once there are
// at least three samples. For points 0.8 m apart on a 0.25 m grid, the median ring is 2 or more
// and the advice is 1.20 m.
std::string unmeshedReason(const std::vector<ResPoint>& samples, float spacing, const glm::vec3& u,
                           const glm::vec3& v) {
    char buf[320];
    size_t measured = 0;
    for (const ResPoint& p : samples) measured += p.measured() ? 1 : 0;
    if (measured == 0) return "No selected point could be resampled (nothing selected, or deleted or hidden).";
    if (samples.size() < 3) {
        std::snprintf(buf, sizeof buf, "It gave only %zu sample%s -- select more points.", samples.size(),
                      samples.size() == 1 ? "" : "s");
        return buf;
    }
    const SampleGap gap = typicalSampleGap(samples, u, v);
    if (gap.rings >= 2) {
        std::snprintf(buf, sizeof buf,
                      "Its points lie about %.2f m apart, farther than the %.2f m grid, so no grid square has "
                      "samples at its corners -- set Grid spacing to %.2f m or more.",
                      gap.metres, double(spacing), gapGridAdvice(gap.metres));
        return buf;
    }
    return "Its samples fill no square of 2 x 2 grid cells -- select a wider area.";
}

std::string resampleInPlaceMessage(size_t points, const std::vector<ResPoint>& samples, size_t deleted,
                                   float spacing, const glm::vec3& u, const glm::vec3& v) {
    char buf[400];
    if (points == 0 || samples.empty()) {
        return "Resample selected: no selected point could be resampled (nothing selected, or deleted or "
               "hidden).";
    }
    size_t cells = 0;
    for (const ResPoint& p : samples) cells += p.measured() && !p.topEdge ? 1 : 0;
    int n = std::snprintf(buf, sizeof buf, "Resample selected: %zu point%s into %zu cell%s of %.2f m, %zu deleted.",
                          points, points == 1 ? "" : "s", cells, cells == 1 ? "" : "s", double(spacing), deleted);
    // Nothing deleted and at least as many cells as points means no cell had to combine points,
    // the only case where the gap is worth measuring.
    if (deleted == 0 && cells >= points) {
        const SampleGap gap = typicalSampleGap(samples, u, v);
        // snprintf returns the length it wanted to write, so the second sentence is appended only
        // if the first one fitted; it starts on the first one's terminator.
        if (gap.rings >= 2 && n > 0 && size_t(n) < sizeof buf)
            std::snprintf(buf + n, sizeof buf - size_t(n),
                          " Nothing was thinned: the points lie about %.2f m apart, so no two share a cell -- a "
                          "Grid spacing of %.2f m or more thins them.",
                          gap.metres, gapGridAdvice(gap.metres));
    }
    return buf;
}

}  // namespace tolm
