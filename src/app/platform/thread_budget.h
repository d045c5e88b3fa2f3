// How many threads the process may run at once, and how parallel work that runs at the same
// time shares them. The count is the CPU affinity of the calling thread, the cgroup's CPU
// quota (a container or CI runner may give fewer cores than the host has) and the user's
// limit, whichever is least; never the host's count. Every parallel loop, job and engine sizes
// itself from usableCores(); the places that start threads hold a ThreadShare while they run,
// so two jobs at once split the cores instead of each taking all of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolm::platform {

// Cores this process may use now: affinity, cgroup quota and limit, at least 1.
size_t usableCores();
// min(wanted, usableCores()), at least 1.
size_t coresFor(size_t wanted);

// The user's limit on threads (0: none). NIRPO_THREADS sets it at start; a later call wins.
void setThreadLimit(size_t limit);
size_t threadLimit();

// Cores a cgroup v2 "cpu.max" text allows ("max 100000" or "150000 100000", quota rounded
// up); 0 when it sets no limit or cannot be read.
size_t coresFromCpuMax(std::string_view text);
// The same for cgroup v1's "cpu.cfs_quota_us" and "cpu.cfs_period_us" (quota -1: no limit).
size_t coresFromCfsQuota(std::string_view quota, std::string_view period);
// The process's cgroup path from "/proc/self/cgroup" text: the v2 line ("0::/path") when v2,
// else the line of the v1 controller that holds "cpu"; empty when there is none.
std::string cgroupPathFor(std::string_view procSelfCgroup, bool v2);
// The least quota on the process's cgroup and its parents (0: none); read once.
size_t cgroupQuotaCores();

// Threads one piece of parallel work may run, taken from the process's cores while it lives
// and given back after: min(wanted, cores not held by other shares), never fewer than 1 (the
// caller's own thread). A share asked for on a thread that holds one already gets at most
// that one's count and takes nothing more, so nested steps do not starve themselves.
class ThreadShare {
public:
    explicit ThreadShare(size_t wanted);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;
    size_t threads() const { return threads_; }

private:
    size_t threads_ = 1;
    size_t taken_ = 0;       // counted in the process's shares
    size_t outerHeld_ = 0;   // the share this thread held before
};

// Threads held by shares now, and the most held at once since the last reset (for tests).
size_t threadsInUse();
size_t peakThreadsInUse();
void resetPeakThreadsInUse();

}  // namespace tolm::platform
