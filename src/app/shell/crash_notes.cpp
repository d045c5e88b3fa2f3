/*
 * Keeps the latest log lines in a fixed ring: a shared counter hands each writer its slot, and the
 * slot's tag tells the visitor whether the note it expects there is complete.
 */
#include "shell/crash_notes.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolm {

namespace {
CrashNote gRing[kCrashNoteCount];
std::atomic<uint64_t> gNext{0};
std::atomic<int64_t> gStartMs{0};

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void crashNotesStart() { gStartMs.store(nowMs()); }

void crashNote(const char* fmt, ...) {
    uint64_t seq = gNext.fetch_add(1);
    CrashNote& n = gRing[seq % kCrashNoteCount];
    n.tag.store(0, std::memory_order_release);
    int64_t start = gStartMs.load();
    n.time = static_cast<uint64_t>(nowMs() - start);
    n.thread = static_cast<uint32_t>(::syscall(SYS_gettid));
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(n.text, sizeof n.text, fmt, ap);
    va_end(ap);
    // Stored last, after the text, because the visitor takes a matching tag as complete. The + 1
    // keeps the first note's tag from being 0, the mark of an unfinished slot.
    n.tag.store(static_cast<uint32_t>(seq + 1), std::memory_order_release);
}

void crashNotesVisit(CrashNoteVisitor fn, void* user) {
    uint64_t end = gNext.load();
    // After 130 notes this starts at 2, since notes 0 and 1 have been overwritten.
    uint64_t begin = end > kCrashNoteCount ? end - kCrashNoteCount : 0;
    for (uint64_t seq = begin; seq < end; ++seq) {
        const CrashNote& n = gRing[seq % kCrashNoteCount];
        if (n.tag.load(std::memory_order_acquire) == static_cast<uint32_t>(seq + 1)) fn(n, user);
    }
}

}  // namespace tolm
