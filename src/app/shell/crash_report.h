// The parts of a crash report that need no signal machinery: the text buffer, the names of
// codes, the folder and file names and the notes listing. Everything here works on fixed
// buffers, so the crash path allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tolm {

// Codes of the program's own stops and of the faults a report names.
enum CrashCode : uint32_t {
    kCrashAccessViolation = 0xC0000005u,
    kCrashInPageError = 0xC0000006u,
    kCrashIllegalInstruction = 0xC000001Du,
    kCrashIntDivideByZero = 0xC0000094u,
    kCrashStackOverflow = 0xC00000FDu,
    kCrashAbort = 0xE0000A01u,
    kCrashFatal = 0xE0000A04u,
    kCrashCxxException = 0xE06D7363u,
};

// The name of a code in the report ("" for an unknown one).
const char* crashCodeName(uint32_t code);

// The process exit status of a crash: 8 bits, as a shell reports a death by signal
// (128 + signal), 70 for an orderly fatal stop.
int crashExitStatus(uint32_t code, int signo);

// A report buffer of fixed size: text past its end is dropped until the next flush.
struct CrashText {
    static constexpr size_t kSize = 131072;
    char buf[kSize];
    size_t pos = 0;

    void append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Writes the buffer to fd (when fd >= 0) and starts again at 0.
    void flush(int fd);
};

// The folder reports go to: "<base>/NIRPO/crashes", the base being localAppData when set
// (and short enough), else xdgStateHome, else "<home>/.local/state", else "/tmp". False when
// the result does not fit.
bool crashFolderFor(const char* localAppData, const char* xdgStateHome, const char* home, char* out,
                    size_t n);

// "<folder>/nirpo_YYYYMMDD_hhmmss<ext>" of a local time.
bool crashReportName(const char* folder, const std::tm& t, const char* ext, char* out, size_t n);

// The notes section: "Last notes (...)", one line per complete note, oldest first, the main
// thread's marked with '*'.
void crashAppendNotes(CrashText& text, uint32_t mainThread);

// The file name of a path (after its last '/').
const char* crashBaseName(const char* path);

}  // namespace tolm
