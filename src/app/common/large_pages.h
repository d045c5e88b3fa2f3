// Room for a big array on large pages. Memory a process touches for the first time costs a page
// fault per 4 KB page, and on virtual machines each fault is dear: a list grown by tens of
// megabytes spent most of its time there. Large pages take one fault per 2 MB instead. The
// advice is a hint: where the system has none to give, the pages stay small. Only whole aligned
// 2 MB pages can be large: the part of an array before its first such page stays small.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace tolm {

inline constexpr size_t kLargePageBytes = size_t(2) << 20;
// Below this many bytes the small pages cost little and the advice is not asked for.
inline constexpr size_t kLargePageAdviceBytes = kLargePageBytes;

// Advises large pages for the 2 MB-aligned part of [p, p + bytes).
void adviseLargePages(void* p, size_t bytes);

// v.reserve(n), the new storage advised onto large pages before the old items are moved in. The
// room reaches 2 MB past the n items, never touched: so the last of them lie on a large page
// too, not on the small pages after the last whole one.
template <class T>
void reserveOnLargePages(std::vector<T>& v, size_t n) {
    if (n <= v.capacity()) return;
    if (n * sizeof(T) < kLargePageAdviceBytes) {
        v.reserve(n);
        return;
    }
    const size_t room = n + kLargePageBytes / sizeof(T) + 1;
    std::vector<T> grown;
    grown.reserve(room);
    adviseLargePages(grown.data(), room * sizeof(T));
    grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(grown);
}

}  // namespace tolm
