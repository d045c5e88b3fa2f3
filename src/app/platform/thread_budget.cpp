// The process's cores: affinity read on every call (a thread's mask may change), the cgroup
// quota read once (it rarely changes under a running program), the shares counted in one
// atomic.
#include "platform/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"

namespace tolm::platform {

namespace {

std::atomic<size_t> gLimit{0};
// Tells "no limit" from "environment not looked at yet", since gLimit is 0 in both cases.
std::atomic<bool> gLimitRead{false};
// The sum of taken_ over the living shares; nested shares add nothing to it.
std::atomic<size_t> gInUse{0};
std::atomic<size_t> gPeak{0};
thread_local size_t tHeld = 0;  // threads of the share this thread holds (0: none)

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be a number: "100000\n" passes, "max", "12x" and an empty text fail.
bool parseInt(std::string_view s, long long& v) {
    s = trimmed(s);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Rounds up: 150000 per 100000 gives (150000 + 99999) / 100000 = 2 cores, and 50000 gives 1. A
// quota of -1 gives 0, which means no limit to the callers.
size_t quotaCores(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<size_t>(std::max<long long>(1, (quota + period - 1) / period));
}

// A file that cannot be opened gives an empty text, which the parsers turn into "no limit".
std::string readSmallFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t affinityCores() {
    cpu_set_t mask;
    // Pid 0 asks for the calling thread's mask, so two threads may get different counts.
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return static_cast<size_t>(CPU_COUNT(&mask));
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : h;
}

// The least quota of a cgroup folder and the folders above it, up to the mount.
size_t leastQuotaUp(const std::string& mount, std::string path, bool v2) {
    size_t least = 0;
    // For "/a/b" the folders read are "/a/b", "/a" and then the mount itself. A parent's quota
    // binds its children too, so stopping at the first one found could give too many cores.
    while (true) {
        const std::string dir = mount + (path == "/" ? "" : path);
        const size_t q = v2 ? coresFromCpuMax(readSmallFile(dir + "/cpu.max"))
                            : coresFromCfsQuota(readSmallFile(dir + "/cpu.cfs_quota_us"),
                                                readSmallFile(dir + "/cpu.cfs_period_us"));
        // 0 stands for no quota and must stay out of the minimum, or it would win it.
        if (q > 0) least = least == 0 ? q : std::min(least, q);
        if (path.empty() || path == "/") break;
        const size_t cut = path.find_last_of('/');
        path = cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
    }
    return least;
}

size_t readCgroupQuota() {
    const std::string self = readSmallFile("/proc/self/cgroup");
    const std::string v2 = cgroupPathFor(self, true);
    if (!v2.empty()) {
        // A v2 path without a quota does not settle it: where both versions are mounted, the cpu
        // controller may still be under v1.
        const size_t q = leastQuotaUp("/sys/fs/cgroup", v2, true);
        if (q > 0) return q;
    }
    const std::string v1 = cgroupPathFor(self, false);
    if (v1.empty()) return 0;
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        const size_t q = leastQuotaUp(mount, v1, false);
        if (q > 0) return q;
    }
    return 0;
}

void notePeak(size_t now) {
    size_t p = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads p, so the loop ends once the value is stored or another thread has
    // noted one at least as high.
    while (now > p && !gPeak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

size_t coresFromCpuMax(std::string_view text) {
    text = trimmed(text);
    const size_t sp = text.find(' ');
    if (sp == std::string_view::npos) return 0;
    long long quota = 0, period = 0;
    // "max 100000" ends here, because "max" is not a number, and so counts as no limit.
    if (!parseInt(text.substr(0, sp), quota) || !parseInt(text.substr(sp + 1), period)) return 0;
    return quotaCores(quota, period);
}

size_t coresFromCfsQuota(std::string_view quota, std::string_view period) {
    long long q = 0, p = 0;
    if (!parseInt(quota, q) || !parseInt(period, p)) return 0;
    return quotaCores(q, p);
}

std::string cgroupPathFor(std::string_view text, bool v2) {
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const size_t a = line.find(':');
        // Only the first two colons split the line; further ones belong to the path.
        const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(a + 1, b - a - 1), path = trimmed(line.substr(b + 1));
        if (v2) {
            if (line.substr(0, a) == "0" && controllers.empty()) return std::string(path);
            continue;
        }
        for (std::string_view c = controllers; !c.empty();) {
            const size_t comma = c.find(',');
            // Whole names are compared, so "cpuset" does not pass for "cpu", while
            // "4:cpu,cpuacct:/x" gives "/x".
            if (c.substr(0, comma) == "cpu") return std::string(path);
            c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
        }
    }
    return {};
}

size_t cgroupQuotaCores() {
    static const size_t quota = readCgroupQuota();
    return quota;
}

void setThreadLimit(size_t limit) {
    // The limit is stored before the flag, so a thread that sees the flag set also sees this
    // limit.
    gLimit.store(limit);
    gLimitRead.store(true);
}

size_t threadLimit() {
    if (!gLimitRead.load()) {
        long long v = 0;
        // An unset, unreadable, zero or negative value leaves the limit at 0, which is none.
        if (parseInt(envString("NIRPO_THREADS"), v) && v > 0) gLimit.store(static_cast<size_t>(v));
        gLimitRead.store(true);
    }
    return gLimit.load();
}

size_t usableCores() {
    size_t n = affinityCores();
    if (const size_t q = cgroupQuotaCores()) n = std::min(n, q);
    if (const size_t l = threadLimit()) n = std::min(n, l);
    return std::max<size_t>(n, 1);
}

size_t coresFor(size_t wanted) {
    return std::max<size_t>(1, std::min(wanted, usableCores()));
}

// With 8 usable cores and 6 in use, a wish for 4 gets 2. With all 8 in use it still gets 1, so the
// total in use can go above the core count.
ThreadShare::ThreadShare(size_t wanted) : outerHeld_(tHeld) {
    wanted = std::max<size_t>(wanted, 1);
    if (outerHeld_ > 0) {
        // taken_ stays 0 here, so the destructor gives nothing back for a nested share.
        threads_ = std::min(wanted, outerHeld_);
    } else {
        const size_t cores = usableCores();
        size_t used = gInUse.load();
        do {
            threads_ = std::max<size_t>(1, std::min(wanted, cores > used ? cores - used : 0));
        } while (!gInUse.compare_exchange_weak(used, used + threads_));
        taken_ = threads_;
        notePeak(used + threads_);
    }
    // The mark is per thread: a worker started under this share begins at 0, and a share made
    // there is counted as a new one.
    tHeld = threads_;
}

// Must run on the thread that made the share, with nested shares ending in reverse order, because
// it puts back the count that thread held before.
ThreadShare::~ThreadShare() {
    if (taken_) gInUse.fetch_sub(taken_);
    tHeld = outerHeld_;
}

size_t threadsInUse() {
    return gInUse.load();
}

size_t peakThreadsInUse() {
    return gPeak.load();
}

void resetPeakThreadsInUse() {
    // Starts from the shares still alive and not from 0, since they go on holding their threads.
    gPeak.store(gInUse.load());
}

}  // namespace tolm::platform
