// The notes ring: the last 128 lines the program logged, listed in a crash report.
#pragma once

#include <atomic>
#include <cstdint>

namespace tolm {

struct CrashNote {
    std::atomic<uint32_t> tag{0};  // 0 while written; sequence + 1 when complete
    uint64_t time = 0;             // milliseconds since the ring started
    uint32_t thread = 0;
    char text[232] = {};
};

constexpr int kCrashNoteCount = 128;

// Adds a printf-style note; lock-free, callable from any thread at any time.
void crashNote(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Resets the start time of the ring's clock (crash handler installation).
void crashNotesStart();

// Calls fn(note) for every complete note, oldest first; used by the report writer, which
// must not allocate.
using CrashNoteVisitor = void (*)(const CrashNote& note, void* user);
void crashNotesVisit(CrashNoteVisitor fn, void* user);

}  // namespace tolm
