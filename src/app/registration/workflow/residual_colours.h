// Residual colours: every point of a paired cloud painted by its distance to the nearest
// point of its neighbouring clouds, blue at zero, green at half the scale, red at the scale,
// magenta beyond, grey where no neighbour lies within twice the scale.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

#include "common/job_thread.h"

namespace tolm {

// One measured cloud: its points (x, y, z, NaN ones kept) and its neighbours' item positions.
struct ResidualItem {
    uint64_t id = 0;
    std::vector<float> points;
    std::vector<int32_t> neighbours;
};

struct ResidualOutput {
    std::vector<uint64_t> ids;
    std::vector<std::vector<float>> distances;  // per point, -1 where no neighbour is near
    std::vector<int32_t> neighbourCounts;
    std::string text;                           // empty on success, else "cancelled"
};

// Measures every item against its neighbours' samples (one sample per item, x, y, z); each
// neighbour's hash is built once. Stops at cancel with text "cancelled".
void measureResiduals(const std::vector<ResidualItem>& items, const std::vector<std::vector<float>>& samples,
                      double scale, const std::atomic<bool>* cancel, std::atomic<float>* progress,
                      ResidualOutput& out);

// The measuring job: one thread at a time; a failed start puts its flags back and says why,
// the worker ends as a failure with the reason, and the destructor cancels and joins.
class ResidualJob : public JobThread {
public:
    ~ResidualJob() { stop(); }

    ResidualOutput out;  // read only after done and join()

    bool start(std::shared_ptr<const std::vector<ResidualItem>> items,
               std::shared_ptr<const std::vector<std::vector<float>>> samples, double scale, std::string* error);
};

// The colour of one distance (d < 0: no neighbour) at scale s.
void residualColour(float d, float s, uint8_t rgb[3]);

struct ResidualStats {
    double rms = -1.0, median = -1.0, overlap = 0.0;
};
// Over the distances >= 0 of points whose x is a number; xs has one x per point.
ResidualStats residualStats(const std::vector<float>& distances, const std::vector<float>& xs);

}  // namespace tolm
