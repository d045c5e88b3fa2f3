/*
 * Captures a thread's stack and turns it into report lines. crashStackPrepare runs first and
 * records the program's path and load base; crashCaptureStack then only collects addresses.
 * crashAppendStack finds each frame's module with dladdr, runs addr2line once per distinct module
 * and prints what was found, falling back to the loader's symbol or the bare offset. The steps
 * share static tables indexed by frame number, so only one stack can be written at a time.
 */
#include "shell/crash_stack.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace tolm {

namespace {

char stkExePath[PATH_MAX + 1];
uintptr_t stkExeBase = 0;

// Per frame of the stack being written: its module and what addr2line said.
struct StkFrameInfo {
    const char* module;  // full path
    uintptr_t base;
    const char* dlSymbol;
    uintptr_t dlSymbolAddr;
    char function[256];
    char source[256];
    unsigned long line;
};
// These tables and the output buffer are static because together they exceed 100 KB, too much for
// the stack of a crashing thread.
StkFrameInfo stkInfo[kCrashMaxFrames];
char stkAddrText[kCrashMaxFrames][24];
char stkOutput[65536];

int stkFirstModule(struct dl_phdr_info* info, size_t, void*) {
    stkExeBase = static_cast<uintptr_t>(info->dlpi_addr);
    return 1;  // the first entry is the program itself
}

// The monotonic clock keeps a change of the system time from moving the deadline.
uint64_t stkNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Runs argv with its standard output into stkOutput; killed at the time limit.
size_t stkRunCollect(char* const* argv, int timeLimitMs) {
    int fds[2];
    // With O_CLOEXEC the child keeps neither original pipe end, only the copy made as its standard
    // output. The parent closes its own write end after the spawn, as otherwise read would never
    // see the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    size_t got = 0;
    if (rc == 0) {
        const uint64_t deadline = stkNowMs() + static_cast<uint64_t>(timeLimitMs);
        for (;;) {
            // The time left is worked out anew on each round, so interrupted polls or output
            // arriving in pieces cannot stretch the total limit.
            uint64_t now = stkNowMs();
            if (now >= deadline) break;
            pollfd p{fds[0], POLLIN, 0};
            int pr = ::poll(&p, 1, static_cast<int>(deadline - now));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) break;
            // One byte stays free for the closing NUL.
            ssize_t n = ::read(fds[0], stkOutput + got, sizeof stkOutput - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (got >= sizeof stkOutput - 1) break;
        }
        ::kill(pid, SIGKILL);
        // The child has been sent SIGKILL by now, finished or not, so this wait does not hang on a
        // stuck tool. It also reaps the child, so no zombie is left.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    stkOutput[got] = '\0';
    return got;
}

// Splits "file:line" (addr2line's second line) into the two.
void stkTakeSource(StkFrameInfo& f, const char* text, size_t len) {
    const char* colon = static_cast<const char*>(::memrchr(text, ':', len));
    if (!colon || (len >= 2 && text[0] == '?' && text[1] == '?')) return;
    size_t fileLen = static_cast<size_t>(colon - text);
    if (fileLen >= sizeof f.source) fileLen = sizeof f.source - 1;
    std::memcpy(f.source, text, fileLen);
    f.source[fileLen] = '\0';
    f.line = std::strtoul(colon + 1, nullptr, 10);
}

// One addr2line run for every frame of one module; fills function and source lines.
void stkSymbolizeModule(const CrashStack& s, int first, int timeLimitMs) {
    // Holds 5 fixed arguments, up to 96 addresses and the closing null, 102 of the 104 entries.
    static char* argv[kCrashMaxFrames + 8];
    static int which[kCrashMaxFrames];
    int argc = 0, n = 0;
    argv[argc++] = const_cast<char*>("addr2line");
    argv[argc++] = const_cast<char*>("-f");
    argv[argc++] = const_cast<char*>("-C");
    argv[argc++] = const_cast<char*>("-e");
    argv[argc++] = const_cast<char*>(stkInfo[first].module);
    for (int i = first; i < s.count; ++i) {
        // Names are compared by pointer, not text: the program's frames share stkExePath, and the
        // others keep the pointer dladdr gave them.
        if (stkInfo[i].module != stkInfo[first].module) continue;
        // Frames after the first hold return addresses, which point past the call. One byte less
        // falls inside the call, so the line found is the call's own: base 0x10000 and return
        // address 0x11234 give 0x1233.
        uintptr_t a = reinterpret_cast<uintptr_t>(s.frames[i]) - (i > 0 ? 1 : 0);
        std::snprintf(stkAddrText[n], sizeof stkAddrText[n], "0x%llx",
                      static_cast<unsigned long long>(a - stkInfo[i].base));
        argv[argc++] = stkAddrText[n];
        // Remembers which frame each address came from, since the answers come back in argument
        // order and a module's frames need not be adjacent.
        which[n++] = i;
    }
    argv[argc] = nullptr;
    size_t len = stkRunCollect(argv, timeLimitMs);
    // Two lines per address: the function, then "file:line".
    const char* p = stkOutput;
    const char* end = stkOutput + len;
    for (int k = 0; k < n && p < end; ++k) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        // Output cut off by the time limit ends the parsing here; the remaining frames keep their
        // empty fields and are printed from the loader's data.
        if (!nl) break;
        StkFrameInfo& f = stkInfo[which[k]];
        size_t fl = static_cast<size_t>(nl - p);
        // An unknown name is not stored, which lets crashAppendStack fall back to dlSymbol.
        if (!(fl >= 2 && p[0] == '?' && p[1] == '?')) {
            if (fl >= sizeof f.function) fl = sizeof f.function - 1;
            std::memcpy(f.function, p, fl);
            f.function[fl] = '\0';
        }
        p = nl + 1;
        nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl) break;
        stkTakeSource(f, p, static_cast<size_t>(nl - p));
        p = nl + 1;
    }
}

}  // namespace

void crashStackPrepare() {
    void* warm[4];
    backtrace(warm, 4);  // loads libgcc_s now rather than on the crash path
    ssize_t n = ::readlink("/proc/self/exe", stkExePath, PATH_MAX);
    // readlink adds no NUL. On failure the path becomes empty, and crashAppendStack then uses the
    // loader's name.
    stkExePath[n > 0 ? n : 0] = '\0';
    dl_iterate_phdr(stkFirstModule, nullptr);
}

void crashCaptureStack(CrashStack& out, const void* pc, int skip) {
    // The 16 spare entries leave room for leading frames that are dropped, so a deep stack can
    // still fill all 96.
    void* all[kCrashMaxFrames + 16];
    int n = backtrace(all, kCrashMaxFrames + 16);
    int start = -1;
    for (int i = 0; pc && i < n; ++i)
        if (all[i] == pc) {
            start = i;
            break;
        }
    // Without a match, skip is limited to n: 10 frames with skip 3 leave 7, and 2 frames leave
    // none.
    if (start < 0) start = skip < n ? skip : n;
    out.count = 0;
    for (int i = start; i < n && out.count < kCrashMaxFrames; ++i) out.frames[out.count++] = all[i];
}

void crashAppendStack(CrashText& text, const CrashStack& s, int timeLimitMs) {
    for (int i = 0; i < s.count; ++i) {
        StkFrameInfo& f = stkInfo[i];
        // Clears what an earlier stack left in this slot; a frame dladdr cannot place then keeps a
        // null module and prints as "?" with its full address.
        f = StkFrameInfo{};
        void* lookup = static_cast<char*>(s.frames[i]) - (i > 0 ? 1 : 0);
        Dl_info dl{};
        if (dladdr(lookup, &dl) && dl.dli_fbase) {
            f.base = reinterpret_cast<uintptr_t>(dl.dli_fbase);
            // The loader may know the program by the name it was launched with, so the resolved
            // path is preferred when the bases match.
            f.module = f.base == stkExeBase && stkExePath[0] ? stkExePath : dl.dli_fname;
            f.dlSymbol = dl.dli_sname;
            f.dlSymbolAddr = reinterpret_cast<uintptr_t>(dl.dli_saddr);
        }
    }
    if (timeLimitMs > 0) {
        for (int i = 0; i < s.count; ++i) {
            if (!stkInfo[i].module || !stkInfo[i].module[0]) continue;
            bool seen = false;
            for (int j = 0; j < i && !seen; ++j) seen = stkInfo[j].module == stkInfo[i].module;
            // The limit applies to each run, so three modules at 2000 ms may take 6 seconds.
            if (!seen) stkSymbolizeModule(s, i, timeLimitMs);
        }
    }
    for (int i = 0; i < s.count; ++i) {
        const StkFrameInfo& f = stkInfo[i];
        uintptr_t a = reinterpret_cast<uintptr_t>(s.frames[i]);
        uintptr_t lookup = a - (i > 0 ? 1 : 0);
        // The offset shown is that of the unadjusted address, while the symbol offset below uses
        // the lookup address: 0x1234 in a function at 0x1200 prints +0x1234 and then +0x33.
        text.append("  #%02d %s+0x%llx", i, f.module ? crashBaseName(f.module) : "?",
                    static_cast<unsigned long long>(f.module ? a - f.base : a));
        if (f.function[0])
            text.append("  %s", f.function);
        else if (f.dlSymbol)
            text.append("  %s+0x%llx", f.dlSymbol, static_cast<unsigned long long>(lookup - f.dlSymbolAddr));
        if (f.source[0]) text.append("  (%s:%lu)", crashBaseName(f.source), f.line);
        text.append("\n");
    }
}

}  // namespace tolm
