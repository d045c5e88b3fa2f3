#include "formats/large_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "formats/work_split.h"

namespace tolm {

namespace {
constexpr size_t kHugePageBytes = 2u << 20;
}

void* allocateLarge(size_t bytes) {
    if (bytes < kHugePageBytes) return std::calloc(1, bytes);
    // Mapped with a huge page to spare and trimmed to start on a huge page boundary: huge
    // pages only fill whole aligned 2 MiB stretches.
    const size_t mapped = bytes + kHugePageBytes;
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (at + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > at) ::munmap(m, aligned - at);
    const uintptr_t end = at + mapped, used = (aligned + bytes + 4095) & ~uintptr_t(4095);
    if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without it the pages are small
    return p;
}

void touchPagesInParallel(void* p, size_t bytes) {
    constexpr size_t kPiece = kHugePageBytes, kPage = 4096;
    auto* b = static_cast<volatile unsigned char*>(p);
    const size_t pieces = (bytes + kPiece - 1) / kPiece;
    forEachPiece(pieces, workThreads(bytes, kPiece), [&](size_t k) {
        for (size_t at = k * kPiece, to = std::min(bytes, at + kPiece); at < to; at += kPage) b[at] = 0;
    });
}

void freeLarge(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kHugePageBytes)
        std::free(p);
    else
        ::munmap(p, bytes);
}

}  // namespace tolm
