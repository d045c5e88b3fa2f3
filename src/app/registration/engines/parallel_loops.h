// The engines' two parallel loops over [0, n). Both join every thread before they return;
// a body's exception reaches the caller after the join.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include "analysis/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {

// Blocks of ceil(n / T) items, T = min(usable cores, 16); inline below 4096 items. Every
// thread runs the same body (shared context): body(begin, end, worker).
template <class Body>
void parallelForBlocks(uint64_t n, Body&& body) {
    const unsigned t = n < 4096 ? 1u : unsigned(platform::coresFor(16));
    if (t < 2) {
        body(uint64_t(0), n, 0u);
        return;
    }
    parallelFor(n, t, [&body](unsigned w, uint64_t b, uint64_t e) { body(b, e, w); });
}

// Even shares i n / T .. (i + 1) n / T, T = evenShareCount(n) = min(n / 2048, usable cores,
// 32); inline when T < 2. Every thread gets its own copy of the body and its captures:
// body(begin, end, worker).
inline int64_t evenShareCount(int32_t n) {
    const int64_t want = std::max<int64_t>(n / 2048, 1);
    return want < 2 ? want : std::min<int64_t>({want, int64_t(platform::usableCores()), 32});
}

template <class Body>
void parallelForEven(int32_t n, const Body& body) {
    if (n <= 0) return;
    const int64_t t = evenShareCount(n);
    if (t < 2) {
        Body copy = body;
        copy(int64_t(0), int64_t(n), 0u);
        return;
    }
    parallelFor(uint64_t(t), unsigned(t), [&body, n, t](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            Body copy = body;
            copy(int64_t(i) * n / t, int64_t(i + 1) * n / t, unsigned(i));
        }
    });
}

}  // namespace tolm
