// Pins the calling thread (and the threads it starts) to the first `cores` CPUs it may run on,
// for the scope's life: a test of how many workers a job starts under a smaller affinity.
#pragma once

#include <sched.h>

#include <cstddef>

namespace testpin {

class PinnedCores {
public:
    explicit PinnedCores(size_t cores) {
        if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        size_t taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &before_)) {
                CPU_SET(c, &pinned);
                ++taken;
            }
        ok_ = taken == cores && ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~PinnedCores() {
        if (ok_) ::sched_setaffinity(0, sizeof before_, &before_);
    }
    PinnedCores(const PinnedCores&) = delete;
    PinnedCores& operator=(const PinnedCores&) = delete;
    // False when the process has fewer cores than asked (the test then has nothing to show).
    bool ok() const { return ok_; }

private:
    cpu_set_t before_;
    bool ok_ = false;
};

}  // namespace testpin
