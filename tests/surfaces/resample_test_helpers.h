// Synthetic clouds with known answers for the resample tests.
#pragma once

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "surfaces/resample_job.h"

namespace restest {

// Gathers synthetic points into a cloud, lays out sheets of them and runs the resample job, so
// that a test can look up single results by grid index. Points and selection flags grow together
// through add; run passes both to the job, and sampleOf searches the output that run returned.
struct Cloud {
    std::vector<tolm::OctreePoint> points;
    std::vector<uint8_t> selected;

    void add(float x, float y, float z, uint8_t r = 100, uint8_t g = 100, uint8_t b = 100, uint8_t i = 100) {
        tolm::OctreePoint p;
        p.x = x, p.y = y, p.z = z, p.r = r, p.g = g, p.b = b, p.intensity = i;
        points.push_back(p);
        selected.push_back(1);
    }
    // The input points into this cloud's vectors, so the cloud must outlive it and must not grow
    // while it is in use.
    tolm::ResampleInput input() const {
        tolm::ResampleInput in;
        in.points = points.data();
        in.pointCount = points.size();
        in.selection = selected.data();
        in.selectionCount = selected.size();
        in.freeBytes = int64_t(8e9);
        return in;
    }
};

// Points every step over [x0, x1) x [y0, y1) at height z(x, y).
inline void addSheet(Cloud& c, float x0, float y0, float x1, float y1, float step,
                     const std::function<float(float, float)>& z) {
    // Samples sit at cell centres: from 0 to 1 with step 0.5 they fall on 0.25 and 0.75.
    for (float y = y0 + step / 2; y < y1; y += step)
        for (float x = x0 + step / 2; x < x1; x += step) c.add(x, y, z(x, y));
}

inline std::vector<tolm::ResPoint> run(const Cloud& c, const tolm::ResampleSettings& st,
                                       const std::vector<tolm::LimitSegment>& limits = {},
                                       tolm::JobProgress* progress = nullptr) {
    tolm::ResampleInput in = c.input();
    in.limits = limits;
    std::vector<tolm::ResPoint> out;
    std::string err;
    bool ok = tolm::resampleJob(in, st, out, progress, &err);
    // A failed job therefore looks the same to the caller as one without output.
    if (!ok) out.clear();
    return out;
}

inline const tolm::ResPoint* sampleOf(const std::vector<tolm::ResPoint>& out, int64_t i, int64_t j) {
    for (const auto& p : out)
        if (p.i == i && p.j == j && !p.topEdge && !p.limitPoint) return &p;
    return nullptr;
}

}  // namespace restest
