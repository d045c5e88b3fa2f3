// The parallel loops of the point passes: fixed contiguous slices (tolm::parallelFor, shared
// with the point editing) and chunks claimed from a counter with progress
// (parallelForWorkers). Both join every thread before they return, and an exception thrown by
// a body is carried to the caller after the join instead of ending the process.
#pragma once

#include "edit/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace tolm {

// Control block of the geometric-analysis algorithms: the owner sets cancel, the
// algorithm writes progress (0..1).
struct GeoCtl {
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
};

// body(begin, end) over chunks of [0, n) handed out from an atomic counter to
// min(max(n / chunk, 1), max(hw - 1, 1)) workers, the caller being one of them. After each
// chunk the completed share is written to ctl->progress as base + scale * done / n.
// Cancellation is the bodies' business: they read ctl->cancel themselves.
template <class Body>
void parallelForWorkers(uint64_t n, uint64_t chunk, Body&& body, GeoCtl* ctl, float base, float scale) {
    if (n == 0) return;
    chunk = std::max<uint64_t>(chunk, 1);
    const uint64_t hw = scanHardwareThreads();
    const uint64_t workers = std::min(std::max<uint64_t>(n / chunk, 1), std::max<uint64_t>(hw - 1, 1));
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
    runWorkers(size_t(workers), [&](size_t) {
        try {
            for (uint64_t b = next.fetch_add(chunk); b < n; b = next.fetch_add(chunk)) {
                const uint64_t e = std::min(b + chunk, n);
                body(b, e);
                const uint64_t d = done.fetch_add(e - b) + (e - b);
                if (ctl) ctl->progress.store(base + scale * (float(d) / float(n)));
            }
        } catch (...) {
            next.store(n);  // the other workers stop at their next claim
            throw;
        }
    });
}

}  // namespace tolm
