// A mutex with a place in the lock order of the shared state. Locking a block while the same
// thread holds a block that comes later in the order is reported (it is how deadlocks between
// the desktop and the VR thread start); the lock itself still proceeds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace tolm {

// Ranks of the blocks that may be held together; blocks never nested use rank 0 (unchecked).
enum class LockRank : uint8_t {
    None = 0,
    Layers = 10,
    Selection = 20,
    Lines = 30,
    Faces = 40,
    Surfaces = 50,
    SavedPlanes = 60,
    WorkPlane = 61,
};

class RankedMutex {
public:
    explicit RankedMutex(LockRank rank = LockRank::None) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    LockRank rank() const { return rank_; }

    // Called on a lock-order violation with the rank held and the rank asked for. The default
    // writes a "[diag]" line and a crash note.
    using ViolationHandler = std::function<void(LockRank held, LockRank wanted)>;
    static void setViolationHandler(ViolationHandler h);

private:
    void enter();
    void leave();
    std::mutex m_;
    LockRank rank_;
};

}  // namespace tolm
