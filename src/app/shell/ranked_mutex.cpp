/*
 * Checks lock order by keeping, for each thread, the ranks it holds and comparing a wanted rank
 * with them before blocking. The record is thread-local and needs no lock; only the violation
 * handler is shared, under its own plain mutex. A violation is reported, never refused.
 */
#include "shell/ranked_mutex.h"

#include <cstdio>

#include "shell/crash_notes.h"

namespace tolm {

namespace {
// Ranks this thread holds, in locking order (a handful at most).
struct HeldRanks {
    LockRank ranks[16];
    int count = 0;
};
thread_local HeldRanks tHeld;

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}
RankedMutex::ViolationHandler& handler() {
    static RankedMutex::ViolationHandler h;
    return h;
}
}  // namespace

void RankedMutex::setViolationHandler(ViolationHandler h) {
    std::lock_guard<std::mutex> g(handlerMutex());
    handler() = std::move(h);
}

void RankedMutex::enter() {
    if (rank_ == LockRank::None) return;
    for (int i = 0; i < tHeld.count; ++i) {
        // Equal ranks count as well: holding Lines (30) and asking for Faces (40) passes, while
        // asking for Selection (20) or a second Lines is reported.
        if (tHeld.ranks[i] >= rank_) {
            ViolationHandler h;
            {
                std::lock_guard<std::mutex> g(handlerMutex());
                // Copied out so the handler runs with handlerMutex released and may itself call
                // setViolationHandler.
                h = handler();
            }
            if (h) {
                h(tHeld.ranks[i], rank_);
            } else {
                std::printf("[diag] lock order: rank %d taken while holding rank %d\n",
                            static_cast<int>(rank_), static_cast<int>(tHeld.ranks[i]));
                crashNote("lock order: rank %d taken while holding rank %d", static_cast<int>(rank_),
                          static_cast<int>(tHeld.ranks[i]));
            }
            break;
        }
    }
    // A rank beyond sixteen goes unrecorded, which keeps the write inside the array.
    if (tHeld.count < 16) tHeld.ranks[tHeld.count++] = rank_;
}

void RankedMutex::leave() {
    if (rank_ == LockRank::None) return;
    // Searches from the newest entry and closes the gap, so mutexes may be unlocked in any order.
    for (int i = tHeld.count - 1; i >= 0; --i) {
        if (tHeld.ranks[i] == rank_) {
            for (int j = i; j + 1 < tHeld.count; ++j) tHeld.ranks[j] = tHeld.ranks[j + 1];
            --tHeld.count;
            return;
        }
    }
}

void RankedMutex::lock() {
    // Checked before blocking, so the report comes out even if this lock then deadlocks.
    enter();
    m_.lock();
}

bool RankedMutex::try_lock() {
    if (!m_.try_lock()) return false;
    enter();
    return true;
}

void RankedMutex::unlock() {
    leave();
    m_.unlock();
}

}  // namespace tolm
