/*
 * Builds the text of a crash report in fixed buffers. Text gathers in a CrashText through repeated
 * appends, the notes listing among them, until flush writes it to a descriptor and empties the
 * buffer for the next part. The folder and file name builders tell by their result whether the
 * whole path fitted.
 */
#include "shell/crash_report.h"

#include <signal.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/crash_notes.h"

namespace tolm {

const char* crashCodeName(uint32_t code) {
    switch (code) {
        case 0x80000003u:
            return "breakpoint";
        case 0xC0000005u:
            return "access violation";
        case 0xC0000006u:
            return "in-page error (a mapped file or the page file could not be read)";
        case 0xC0000017u:
            return "out of memory (no memory)";
        case 0xC000001Du:
            return "illegal instruction";
        case 0xC000008Cu:
            return "array bounds exceeded";
        case 0xC0000094u:
            return "integer divide by zero";
        case 0xC0000096u:
            return "privileged instruction";
        case 0xC00000FDu:
            return "stack overflow";
        case 0xC0000374u:
            return "heap corruption";
        case 0xC0000409u:
            return "stack buffer overrun / fail-fast";
        case 0xE0000A01u:
            return "abort() -- usually a C++ exception not caught on a worker thread";
        case 0xE0000A02u:
            return "invalid parameter passed to a C runtime function";
        case 0xE0000A03u:
            return "pure virtual function call";
        case 0xE0000A04u:
            return "NIRPO stopped itself (see What)";
        case 0xE06D7363u:
            return "C++ exception not caught";
        default:
            return "";
    }
}

// The fatal code is tested first, so it gives 70 whatever the signal. SIGSEGV, 11 on Linux, gives
// 139; a signal number out of range counts as SIGABRT, 134.
int crashExitStatus(uint32_t code, int signo) {
    if (code == kCrashFatal) return 70;
    if (signo > 0 && signo < 64) return 128 + signo;
    return 128 + SIGABRT;
}

void CrashText::append(const char* fmt, ...) {
    if (pos >= kSize - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + pos, kSize - pos, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what it stored. With pos at 131000, a
    // 200-character text stores 71 characters and its NUL but returns 200, so pos must be pulled
    // back to 131071.
    pos += static_cast<size_t>(n);
    if (pos > kSize - 1) pos = kSize - 1;
}

void CrashText::flush(int fd) {
    size_t done = 0;
    // One write may take only part of the text, so the loop goes on from done. A negative fd skips
    // it and the text is dropped.
    while (fd >= 0 && done < pos) {
        ssize_t w = ::write(fd, buf + done, pos - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    pos = 0;
}

bool crashFolderFor(const char* localAppData, const char* xdgStateHome, const char* home, char* out,
                    size_t n) {
    int w;
    // An empty variable counts as unset and passes the choice to the next base.
    if (localAppData && *localAppData)
        w = std::snprintf(out, n, "%s/NIRPO/crashes", localAppData);
    else if (xdgStateHome && *xdgStateHome)
        w = std::snprintf(out, n, "%s/NIRPO/crashes", xdgStateHome);
    else if (home && *home)
        w = std::snprintf(out, n, "%s/.local/state/NIRPO/crashes", home);
    else
        w = std::snprintf(out, n, "/tmp/NIRPO/crashes");
    // The returned length leaves out the NUL, so a result equal to n is already cut short.
    return w > 0 && static_cast<size_t>(w) < n;
}

bool crashReportName(const char* folder, const std::tm& t, const char* ext, char* out, size_t n) {
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints as 202401.
    int w = std::snprintf(out, n, "%s/nirpo_%04u%02u%02u_%02u%02u%02u%s", folder, unsigned(t.tm_year + 1900),
                          unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour),
                          unsigned(t.tm_min), unsigned(t.tm_sec), ext);
    return w > 0 && static_cast<size_t>(w) < n;
}

namespace {
struct NotesListing {
    CrashText* text;
    uint32_t mainThread;
};

void appendOneNote(const CrashNote& note, void* user) {
    auto* l = static_cast<NotesListing*>(user);
    // Note times are in milliseconds, so 12345 is listed as 12.345.
    l->text->append("  %9.3f  %5u%s  %s\n", static_cast<double>(note.time) / 1000.0, note.thread,
                    note.thread == l->mainThread ? "*" : " ", note.text);
}
}  // namespace

void crashAppendNotes(CrashText& text, uint32_t mainThread) {
    text.append("Last notes (oldest first; seconds since launch, thread):\n");
    NotesListing l{&text, mainThread};
    crashNotesVisit(appendOneNote, &l);
    text.append("  (* = the main thread)\n\n");
}

// The result points into path, so it lives only as long as path does.
const char* crashBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace tolm
