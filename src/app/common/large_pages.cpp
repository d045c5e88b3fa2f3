/*
 * Rounds the start up and the end down to 2 MB boundaries and advises huge pages for what lies
 * between.
 */
#include "common/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolm {

void adviseLargePages(void* p, size_t bytes) {
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLarge - 1);
    // A range without a whole aligned page leaves hi at or below lo.
    if (p && hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace tolm
