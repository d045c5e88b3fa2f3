// Room for a big array on large pages. Memory a process touches for the first time costs a page
// fault per 4 KB page, and on virtual machines each fault is dear: a list grown by tens of
// megabytes spent most of its time there. Large pages take one fault per 2 MB instead. The
// advice is a hint: where the system has none to give, the pages stay small.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace tolm {

// Below this many bytes the small pages cost little and the advice is not asked for.
inline constexpr size_t kLargePageAdviceBytes = size_t(4) << 20;

// Advises large pages for the 2 MB-aligned part of [p, p + bytes).
void adviseLargePages(void* p, size_t bytes);

// v.reserve(n), the new storage advised onto large pages before the old items are moved in.
template <class T>
void reserveOnLargePages(std::vector<T>& v, size_t n) {
    if (n <= v.capacity()) return;
    if (n * sizeof(T) < kLargePageAdviceBytes) {
        v.reserve(n);
        return;
    }
    std::vector<T> grown;
    grown.reserve(n);
    adviseLargePages(grown.data(), n * sizeof(T));
    grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(grown);
}

}  // namespace tolm
