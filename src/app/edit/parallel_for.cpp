/*
 * Derives a scan's worker count from its point count and the hardware threads, at least one.
 */
#include "edit/parallel_for.h"

namespace tolm {

size_t scanHardwareThreads() {
    unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : h;
}

size_t workerCountFor(size_t n) {
    return std::max<size_t>(1, std::min<size_t>(n / 65536, scanHardwareThreads()));
}

}  // namespace tolm
