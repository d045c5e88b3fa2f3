// Work of the converters spread over the machine's cores: count pieces handed out one at a
// time to up to `threads` threads (the calling one included), so that a thread that the
// system holds back does not hold up the rest.
#pragma once

#include <cstddef>
#include <functional>

namespace tolm {

// Threads for a job of `items` items of which each thread should get at least minPerThread:
// the machine's cores, at most 8.
size_t workThreads(size_t items, size_t minPerThread);

// Calls fn(piece) for every piece in [0, count). An exception of a worker is passed on to the
// caller once every thread has ended.
void forEachPiece(size_t count, size_t threads, const std::function<void(size_t)>& fn);

}  // namespace tolm
