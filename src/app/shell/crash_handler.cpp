/*
 * Turns a fatal signal, an uncaught exception or a crashFatal call into a text report.
 * crashInstall prepares the folder, a report thread parked on chWake and the handlers. The crash
 * paths meet in chReport, which completes chReq, asks the main thread for its stack when another
 * thread crashed, wakes the report thread and waits for chReportDone before _exit. The report
 * thread has a stack of its own, so a report can be written even when the crashing thread has used
 * up its stack. Data passes between the threads through the static objects below.
 */
#include "shell/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "shell/crash_notes.h"
#include "shell/crash_report.h"
#include "shell/crash_stack.h"

extern char** environ;

namespace tolm {

namespace {

// Everything the crash path uses is static: nothing is allocated once a crash begins.
struct ChRequest {
    uint32_t code = 0;
    // 0 when the crash came from std::terminate or crashFatal; the report then has no signal line.
    int signo = 0;
    char what[256] = {};
    uintptr_t address = 0;  // the faulting instruction
    int access = -1;        // -1 none, 0 reading, 1 writing, 2 executing
    uintptr_t faultAddress = 0;
    char cxxType[256] = {};
    char cxxWhat[512] = {};
    uint32_t thread = 0;
    CrashStack stack;
    CrashStack mainStack;
    // Set by the main thread once mainStack is filled; the report reads mainStack only when this
    // is not 0.
    std::atomic<int> mainStackReady{0};
};

ChRequest chReq;
CrashText chText;
char chVersion[32] = "?";
char chFolder[PATH_MAX] = {};
char chReportPath[PATH_MAX + 64] = {};
char chExe[PATH_MAX + 1] = {};
uint32_t chMainThread = 0;
uint64_t chStartMs = 0;
long chCpuCount = 0;
std::atomic<bool> chReporting{false};
std::atomic<int> chReportDone{0};  // 1 written, 2 the report thread died
// 0 until the report thread runs. chReport writes the report itself while this is 0, and
// chOnSignal compares against it to recognise a fault in the report thread.
std::atomic<uint32_t> chReporterThread{0};
sem_t chWake;
// 0 until chInstallSignals has run, which keeps chReport from sending a signal that has no handler
// yet.
int chMainStackSignal = 0;
// The stack for chOnSignal on the thread that installs the handlers: after an overflow the
// ordinary stack has no room left for a handler's frame.
alignas(16) char chAltStack[128 * 1024];
// Holds one /proc text at a time; the next successful chReadProc overwrites it, so values are
// taken out before that.
char chProcText[8192];

uint32_t chThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

uint64_t chNowMs() {
    timespec ts;
    // The monotonic clock does not jump when the wall clock is set, so the time since launch and
    // the report deadline stay right.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void chSleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
    // sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Cuts src to fit and terminates it: with n = 256 at most 255 bytes are copied. n must be at least
// 1; a null src gives an empty text.
void chCopy(char* dst, size_t n, const char* src) {
    if (!src) src = "";
    size_t len = strnlen(src, n - 1);
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

const char* chSignalName(int signo) {
    switch (signo) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// A "key: N kB" value of a /proc text, in bytes; 0 when absent.
double chProcValue(const char* text, const char* key) {
    const char* p = std::strstr(text, key);
    if (!p) return 0.0;
    // strtod skips the blanks after the key and stops at the unit: "VmRSS:   2048 kB" gives 2048 *
    // 1024 = 2097152.
    return std::strtod(p + std::strlen(key), nullptr) * 1024.0;
}

// Reads once, at most 8191 bytes, and cuts off the rest. When the open fails the buffer keeps its
// earlier text, so callers look at it only after true.
bool chReadProc(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, chProcText, sizeof chProcText - 1);
    ::close(fd);
    chProcText[n > 0 ? n : 0] = '\0';
    return n > 0;
}

void chAppendMemory() {
    const double gb = 1.0 / 1073741824.0;
    if (chReadProc("/proc/meminfo")) {
        double total = chProcValue(chProcText, "MemTotal:");
        double avail = chProcValue(chProcText, "MemAvailable:");
        double limit = chProcValue(chProcText, "CommitLimit:");
        double committed = chProcValue(chProcText, "Committed_AS:");
        // With 16 GB in total and 4 GB available this is 75; a missing MemTotal gives 0 instead of
        // a division by zero.
        unsigned long load = total > 0 ? static_cast<unsigned long>((total - avail) * 100.0 / total) : 0;
        // Linux can commit more than the limit when overcommit is allowed, so the difference is
        // held at 0.
        double commitFree = limit > committed ? limit - committed : 0.0;
        chText.append(
            "Memory: RAM %.1f GB, %.1f GB free (%lu%% in use); commit limit %.1f GB, %.1f GB free\n",
            total * gb, avail * gb, load, limit * gb, commitFree * gb);
    }
    if (chReadProc("/proc/self/status")) {
        chText.append("NIRPO: working set %.2f GB (peak %.2f), committed %.2f GB\n",
                      chProcValue(chProcText, "VmRSS:") * gb, chProcValue(chProcText, "VmHWM:") * gb,
                      chProcValue(chProcText, "VmData:") * gb);
    }
    chText.append("CPU threads: %ld\n\n", chCpuCount);
}

void chAppendException() {
    const ChRequest& r = chReq;
    chText.append("What: %s\n", r.what);
    chText.append("Exception 0x%08lX %s at 0x%016llx", static_cast<unsigned long>(r.code),
                  crashCodeName(r.code), static_cast<unsigned long long>(r.address));
    Dl_info dl{};
    // dladdr finds the module that holds the address. Modules load at varying bases, so the offset
    // is what can be compared between runs: address 0x7f0000001234 with base 0x7f0000000000 prints
    // +0x1234.
    if (r.address && dladdr(reinterpret_cast<void*>(r.address), &dl) && dl.dli_fbase) {
        // The program itself is named as it was started; its full path is the better name.
        const char* module = dl.dli_fname && dl.dli_fname[0] == '/' ? dl.dli_fname : chExe;
        chText.append(" = %s+0x%llx", module,
                      static_cast<unsigned long long>(r.address - reinterpret_cast<uintptr_t>(dl.dli_fbase)));
    }
    chText.append("\n");
    if ((r.code == kCrashAccessViolation || r.code == kCrashInPageError || r.code == kCrashStackOverflow) &&
        r.access >= 0) {
        const char* how = r.access == 0 ? "reading" : r.access == 1 ? "writing" : "executing";
        chText.append("  %s address 0x%016llx\n", how, static_cast<unsigned long long>(r.faultAddress));
    }
    if (r.cxxType[0]) chText.append("  C++ type %s%s%s\n", r.cxxType, r.cxxWhat[0] ? ": " : "", r.cxxWhat);
    if (r.signo > 0) chText.append("  signal %d (%s)\n", r.signo, chSignalName(r.signo));
    chText.append("Thread %lu%s\n\n", static_cast<unsigned long>(r.thread),
                  r.thread == chMainThread ? " (the main / GUI thread)" : " (a worker thread)");
}

// Starts a program detached, with arguments made beforehand; no waiting, no allocation here.
void chSpawnDetached(char* const* argv) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own separates the child from this process's terminal and process group, so
    // it can outlive the crash.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
}

// Tells the user where the report is: always on standard error; a dialog and the folder only
// with a display, dialogs allowed and no self-test running.
void chTellUser(bool written) {
    char line[PATH_MAX + 128];
    int n = std::snprintf(line, sizeof line, "NIRPO has crashed. %s %s\n",
                          written ? "A report was written to" : "The report could not be written to",
                          chReportPath);
    // snprintf returns the length the full text would have had, so for a cut line the count is
    // limited to what the buffer holds.
    if (n > 0) (void)!::write(2, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    const char* test = std::getenv("NIRPO_CRASH_TEST");
    const char* noDialogs = std::getenv("NIRPO_NO_DIALOGS");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // NIRPO_NO_DIALOGS forbids dialogs only when it is neither empty nor "0".
    if (test || (noDialogs && *noDialogs && std::strcmp(noDialogs, "0") != 0)) return;
    if ((!display || !*display) && (!wayland || !*wayland)) return;
    static char message[PATH_MAX + 256];
    std::snprintf(
        message, sizeof message,
        "NIRPO has crashed.\n\nA report was written to\n%s\n\nPlease send the report there (the .txt of "
        "this time) to support.",
        chFolder);
    static char* dialog[] = {const_cast<char*>("zenity"),
                             const_cast<char*>("--error"),
                             const_cast<char*>("--title"),
                             const_cast<char*>("NIRPO"),
                             const_cast<char*>("--text"),
                             message,
                             nullptr};
    chSpawnDetached(dialog);
    static char* folder[] = {const_cast<char*>("xdg-open"), chFolder, nullptr};
    chSpawnDetached(folder);
}

void chWriteReport() {
    time_t now = time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    crashReportName(chFolder, lt, ".txt", chReportPath, sizeof chReportPath);
    int fd = ::open(chReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool toFile = fd >= 0;
    if (!toFile) fd = 2;  // no file: the report goes to standard error instead

    chText.append("NIRPO %s crash report  %04u-%02u-%02u %02u:%02u:%02u\n", chVersion,
                  unsigned(lt.tm_year + 1900), unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday),
                  unsigned(lt.tm_hour), unsigned(lt.tm_min), unsigned(lt.tm_sec));
    chText.append("exe: %s (built %s %s)\n", chExe, __DATE__, __TIME__);
    chText.append("minidump: none (not made on Linux; this report is the whole record)\n");
    chText.append("crashed %.3f s after launch\n\n", static_cast<double>(chNowMs() - chStartMs) / 1000.0);
    chAppendException();
    chAppendMemory();
    crashAppendNotes(chText, chMainThread);
    chText.flush(fd);

    // The first part is on disk; naming the frames may start a child process.
    chText.append("Stack of the crashing thread:\n");
    crashAppendStack(chText, chReq.stack, 10000);
    chText.flush(fd);
    // Still 0 when the main thread is the one that crashed or did not answer in time; the section
    // is then left out.
    if (chReq.mainStackReady.load()) {
        chText.append("\nStack of the main thread:\n");
        crashAppendStack(chText, chReq.mainStack, 10000);
        chText.flush(fd);
    }
    if (toFile) {
        ::fsync(fd);
        ::close(fd);
    }
    chTellUser(toFile);
}

void* chReporterMain(void*) {
    chReporterThread.store(chThreadId());
    // sem_wait also returns when a signal interrupts it; without the loop such a signal would
    // start a report with no crash.
    while (sem_wait(&chWake) != 0) {
    }
    chWriteReport();
    // Stored last, after the user has been told, because chReport ends the process as soon as it
    // sees a value other than 0.
    chReportDone.store(1);
    return nullptr;
}

// The one report of the process: the first crashing thread fills the request and waits for
// the report thread; any later one waits forever.
[[noreturn]] void chReport(uint32_t code, int signo, const char* what, const void* pc) {
    uint32_t me = chThreadId();
    if (chReporting.exchange(true)) {
        for (;;) ::pause();
    }
    ChRequest& r = chReq;
    r.code = code;
    r.signo = signo;
    chCopy(r.what, sizeof r.what, what);
    r.thread = me;
    crashCaptureStack(r.stack, pc, 2);
    // std::terminate and crashFatal bring no faulting instruction, so the first captured frame
    // stands in for it.
    if (!r.address && r.stack.count > 0) r.address = reinterpret_cast<uintptr_t>(r.stack.frames[0]);
    // The signal goes to the main thread alone, whose handler captures its own stack. The wait is
    // at most 100 * 10 ms, one second; after that the report goes on without that stack.
    if (chMainThread && me != chMainThread && chMainStackSignal > 0) {
        ::syscall(SYS_tgkill, ::getpid(), chMainThread, chMainStackSignal);
        for (int i = 0; i < 100 && !r.mainStackReady.load(); ++i) chSleepMs(10);
    }
    if (chReporterThread.load() != 0) {
        sem_post(&chWake);
        // Two minutes at most, so a report thread that hangs cannot keep the crashed process alive
        // forever.
        const uint64_t deadline = chNowMs() + 120000;
        while (chReportDone.load() == 0 && chNowMs() < deadline) chSleepMs(5);
    } else {
        chWriteReport();  // no report thread: write it here
    }
    ::_exit(crashExitStatus(code, signo));
}

void chOnSignal(int signo, siginfo_t* si, void* ucv) {
    if (chThreadId() == chReporterThread.load()) {
        // A crash while reporting ends only the report thread; the crashing thread goes on.
        chReportDone.store(2);
        ::syscall(SYS_exit, 1);
    }
    // These stay 0 on processors other than x86-64: the stack overflow test is then skipped and
    // chReport takes the address from the captured stack.
    uintptr_t pc = 0, sp = 0;
    unsigned long long err = 0;
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(ucv);
    pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    err = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
#else
    (void)ucv;
#endif
    uintptr_t fault = reinterpret_cast<uintptr_t>(si->si_addr);
    uint32_t code = kCrashAccessViolation;
    const char* what = "an exception reached the top of a thread";
    if (signo == SIGSEGV) {
        // A fault just beside the stack pointer is the guard page of an exhausted stack.
        uintptr_t d = fault > sp ? fault - sp : sp - fault;
        // With sp at 0x7ffc00001000, a fault at 0x7ffc00000ff8 is 8 bytes away and counts as an
        // overflow; a write to address 0 is far from sp and stays an access violation.
        if (sp && d < 256 * 1024) code = kCrashStackOverflow;
    } else if (signo == SIGBUS) {
        code = kCrashInPageError;
    } else if (signo == SIGILL) {
        code = kCrashIllegalInstruction;
    } else if (signo == SIGFPE) {
        code = si->si_code == FPE_INTDIV ? kCrashIntDivideByZero : 0xC0000090u;
    } else if (signo == SIGABRT) {
        code = kCrashAbort;
        what = "abort() was called";
    }
    chReq.address = pc;
    chReq.faultAddress = fault;
    // In the x86-64 page fault error code the value 16 marks an instruction fetch and 2 a write.
    // Error 6 has 2 but not 16 and gives 1, writing; error 20 has 16 and gives 2, executing; error
    // 4 has neither and gives 0, reading.
    if (signo == SIGSEGV || signo == SIGBUS) chReq.access = (err & 16) ? 2 : (err & 2) ? 1 : 0;
    chReport(code, signo, what, reinterpret_cast<void*>(pc));
}

// Runs on the main thread, interrupting whatever it was doing, at the request of a crash on
// another thread. The ready flag is set only after the capture, so the reader does not see a
// half-filled stack.
void chOnMainStackRequest(int, siginfo_t*, void* ucv) {
    const void* pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<const void*>(static_cast<ucontext_t*>(ucv)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)ucv;
#endif
    crashCaptureStack(chReq.mainStack, pc, 2);
    chReq.mainStackReady.store(1);
}

void chOnTerminate() {
    std::type_info* type = abi::__cxa_current_exception_type();
    // std::terminate can run without an exception, for instance when a joinable std::thread is
    // destroyed. chReport does not return, so type is not null below this line.
    if (!type) chReport(kCrashAbort, 0, "std::terminate was called with no exception in flight", nullptr);
    chCopy(chReq.cxxType, sizeof chReq.cxxType, type->name());
    try {
        // The text of an exception can only be reached through a typed catch, so it is thrown
        // again here. One not derived from std::exception leaves cxxWhat empty and is reported by
        // its type alone.
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        chCopy(chReq.cxxWhat, sizeof chReq.cxxWhat, e.what());
    } catch (...) {
    }
    chReport(kCrashCxxException, 0, "an exception reached the top of a thread", nullptr);
}

void chInstallSignals() {
    stack_t ss{};
    ss.ss_sp = chAltStack;
    ss.ss_size = sizeof chAltStack;
    // An alternate stack belongs to the calling thread alone; SA_ONSTACK below makes chOnSignal
    // use it there.
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = chOnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &sa, nullptr);

    // SIGRTMIN is not a compile-time constant in glibc, so the number is worked out here and kept
    // for chReport.
    chMainStackSignal = SIGRTMIN + 3;
    struct sigaction ms {};
    ms.sa_sigaction = chOnMainStackRequest;
    // SA_RESTART lets many system calls of the main thread resume after the capture instead of
    // failing with EINTR.
    ms.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ms.sa_mask);
    sigaction(chMainStackSignal, &ms, nullptr);
    // The terminate handler runs before abort() would raise SIGABRT, while the type and text of
    // the exception can still be read.
    std::set_terminate(chOnTerminate);
}

void chStartReporter() {
    // The count starts at 0, so the report thread sleeps in sem_wait until chReport posts.
    sem_init(&chWake, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &attr, chReporterMain, nullptr) == 0) {
        // Gives the new thread up to about 200 ms to store its id, since chReport wakes it only
        // when that id is known.
        for (int i = 0; i < 200 && chReporterThread.load() == 0; ++i) chSleepMs(1);
    }
    pthread_attr_destroy(&attr);
}

void chMakeFolders() {
    crashFolderFor(std::getenv("LOCALAPPDATA"), std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), chFolder,
                   sizeof chFolder);
    // Every parent in turn; folders that exist are fine.
    char partial[PATH_MAX];
    // The test looks one character back so that i also reaches the terminator and the last folder
    // is made: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. An empty path makes nothing.
    for (size_t i = 1; chFolder[i - 1]; ++i) {
        if (chFolder[i] == '/' || chFolder[i] == '\0') {
            std::memcpy(partial, chFolder, i);
            partial[i] = '\0';
            ::mkdir(partial, 0755);
        }
    }
}

// Uses up the stack for the self-test. The volatile buffer takes 2 KB a level, and reading it
// after the inner call keeps the compiler from turning the recursion into a loop.
[[gnu::noinline]] int chRecurse(int depth) {
    volatile char pad[2048];
    pad[0] = static_cast<char>(depth);
    volatile int next = depth + 1;
    if (next > 0) return chRecurse(next) + pad[0];
    return pad[0];
}

[[gnu::noinline]] void chWriteToNull() {
    // Being volatile, the address is unknown to the compiler, which could otherwise replace a
    // store through a constant null pointer.
    volatile uintptr_t zero = 0;
    *reinterpret_cast<volatile int*>(zero) = 1;
}

}  // namespace

// Must run on the main thread, whose id is recorded as chMainThread. The report thread starts
// before the handlers are installed, so a signal caught by them normally finds it waiting.
void crashInstall(const char* version) {
    crashNotesStart();
    chStartMs = chNowMs();
    chMainThread = chThreadId();
    chCopy(chVersion, sizeof chVersion, version && *version ? version : "?");
    // readlink does not terminate its result; chExe has one byte more than the limit given here
    // for the null.
    ssize_t n = ::readlink("/proc/self/exe", chExe, PATH_MAX);
    chExe[n > 0 ? n : 0] = '\0';
    chCpuCount = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Loads the time zone ahead of a crash; localtime_r needs it for the date in the report.
    tzset();
    chMakeFolders();
    crashStackPrepare();
    chStartReporter();
    chInstallSignals();
    crashNote("NIRPO %s started", chVersion);
    // Comes last, as the self-test may crash at once and needs the handlers and the report thread
    // in place.
    crashSelfTest();
}

// Does not return: chReport ends the process. A null message is replaced by a general text.
void crashFatal(const char* message) {
    char msg[256];
    chCopy(msg, sizeof msg, message ? message : "a fatal error");
    crashNote("FATAL: %s", msg);
    chReport(kCrashFatal, 0, msg, nullptr);
}

const char* crashFolder() {
    return chFolder;
}

void crashSelfTest() {
    const char* v = std::getenv("NIRPO_CRASH_TEST");
    if (!v) return;
    char test[32];
    chCopy(test, sizeof test, v);
    crashNote("self-test: %s", test);
    if (std::strcmp(test, "av") == 0) {
        chWriteToNull();
    } else if (std::strcmp(test, "avthread") == 0) {
        std::thread worker([] {
            crashNote("worker about to fault");
            chWriteToNull();
        });
        // The main thread is blocked here when the worker faults, so this test also covers the
        // capture of the main thread's stack.
        worker.join();
    } else if (std::strcmp(test, "throwthread") == 0) {
        // An exception that leaves a thread's function calls std::terminate, which leads to
        // chOnTerminate.
        std::thread worker([] { throw std::runtime_error("self-test on a worker"); });
        worker.join();
    } else if (std::strcmp(test, "throwmain") == 0) {
        throw std::runtime_error("self-test on the main thread");
    } else if (std::strcmp(test, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(test, "stack") == 0) {
        chRecurse(0);
    } else if (std::strcmp(test, "fatal") == 0) {
        crashFatal("self-test of an orderly fatal stop");
    }
}

}  // namespace tolm
