// A neighbour's hash is built on its sample once and shared by every cloud measured against
// it; the measured cloud itself is not thinned, so every point gets its own colour.
#include "registration/workflow/residual_colours.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "registration/engines/point_support.h"
#include "registration/engines/voxel_hash.h"

namespace tolm {

// Each finished item adds one row to ids, distances and neighbourCounts together, in item order. A
// cancel leaves the rows of the items before it in out, with the text set.
void measureResiduals(const std::vector<ResidualItem>& items, const std::vector<std::vector<float>>& samples,
                      double scale, const std::atomic<bool>* cancel, std::atomic<float>* progress,
                      ResidualOutput& out) {
    out = ResidualOutput{};
    // One slot per item position, filled the first time some item names that position as a
    // neighbour. Items that nobody names get no hash.
    std::vector<std::unique_ptr<VoxelHash>> hashes(items.size());
    std::vector<float> d, v;
    for (size_t i = 0; i < items.size(); ++i) {
        if (cancel && cancel->load()) {
            out.text = "cancelled";
            return;
        }
        // -1 stands for no neighbour found yet, and the merge below treats it as worse than any
        // real distance.
        d.assign(items[i].points.size() / 3, -1.0f);
        for (int32_t j : items[i].neighbours) {
            if (j < 0 || size_t(j) >= items.size() || size_t(j) >= samples.size()) continue;
            if (!hashes[size_t(j)]) {
                hashes[size_t(j)] = std::make_unique<VoxelHash>();
                hashes[size_t(j)]->build(samples[size_t(j)], scale);
            }
            nearestDistances(items[i].points, *hashes[size_t(j)], 2.0 * scale, v, cancel);
            // Keeps the smallest distance over all neighbours: d at -1 takes v 0.03, then a later
            // 0.01 replaces it, and a negative v changes nothing.
            for (size_t k = 0; k < d.size() && k < v.size(); ++k)
                if (v[k] >= 0.0f && (d[k] < 0.0f || v[k] < d[k])) d[k] = v[k];
        }
        // The distance search was handed the same flag, so its result may be incomplete once a
        // cancel is seen. Checking again here keeps such a row out of the output.
        if (cancel && cancel->load()) {
            out.text = "cancelled";
            return;
        }
        out.ids.push_back(items[i].id);
        out.distances.push_back(d);
        out.neighbourCounts.push_back(static_cast<int32_t>(items[i].neighbours.size()));
        if (progress) progress->store(float(i + 1) / float(items.size()));
    }
}

bool ResidualJob::start(std::shared_ptr<const std::vector<ResidualItem>> items,
                        std::shared_ptr<const std::vector<std::vector<float>>> samples, double scale,
                        std::string* error) {
    if (running.load()) {
        if (error) *error = "a colouring runs already";
        return false;
    }
    // The worker writes out, so a previous one is joined before out is reset.
    join();
    out = ResidualOutput{};
    // The lambda holds its own shared pointers, so the clouds and samples outlive the caller's. On
    // a failure the rows written so far are dropped and only the reason is kept.
    return launch([this, items, samples, scale] { measureResiduals(*items, *samples, scale, &cancel, &progress, out); },
                  [this](const char* reason) {
                      out = ResidualOutput{};
                      out.text = reason ? reason : "the measurement failed";
                  },
                  error);
}

void residualColour(float d, float s, uint8_t rgb[3]) {
    // Written as a negation so that a NaN distance turns grey too, not just a negative one.
    if (!(d >= 0.0f)) {
        rgb[0] = 90;
        rgb[1] = 90;
        rgb[2] = 95;
        return;
    }
    const float t = d / s;
    float r, g, b;
    // The ramps meet at t = 0.5 in (40, 220, 80). A distance of a quarter of s gives t 0.25 and u
    // 0.5, so (40, 155, 167) once the fractions are cut.
    if (t <= 0.5f) {
        const float u = 2.0f * t;
        r = 40.0f, g = 90.0f + 130.0f * u, b = 255.0f - 175.0f * u;
    } else if (t <= 1.0f) {
        const float u = 2.0f * (t - 0.5f);
        r = 40.0f + 200.0f * u, g = 220.0f - 160.0f * u, b = 80.0f - 40.0f * u;
    } else {
        r = 220.0f, g = 60.0f, b = 220.0f;
    }
    rgb[0] = static_cast<uint8_t>(r);
    rgb[1] = static_cast<uint8_t>(g);
    rgb[2] = static_cast<uint8_t>(b);
}

ResidualStats residualStats(const std::vector<float>& distances, const std::vector<float>& xs) {
    ResidualStats s;
    std::vector<float> kept;
    size_t finite = 0;
    double sum2 = 0.0;
    for (size_t k = 0; k < xs.size(); ++k) {
        // A point without a number for x counts neither as measured nor as missed. One that has an
        // x but no distance still lowers the overlap.
        if (std::isnan(xs[k])) continue;
        ++finite;
        if (k < distances.size() && distances[k] >= 0.0f) {
            kept.push_back(distances[k]);
            sum2 += double(distances[k]) * distances[k];
        }
    }
    if (!kept.empty()) {
        const size_t mid = kept.size() / 2;
        // Only the middle element is put in place, and an even count takes the upper of the two
        // middle ones. Distances 0.01, -1 and 0.03 keep two: median 0.03, rms about 0.022, overlap
        // 2/3.
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(mid), kept.end());
        s.median = kept[mid];
        s.rms = std::sqrt(sum2 / double(kept.size()));
    }
    s.overlap = finite ? double(kept.size()) / double(finite) : 0.0;
    return s;
}

}  // namespace tolm
