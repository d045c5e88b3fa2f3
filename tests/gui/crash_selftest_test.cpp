/*
 * Starts the real program once per table row with a crash kind named in its environment, waits for
 * it to end, then checks the exit status, the error output and the text of the report left on
 * disk. The table holds what differs between crashes, and the test body holds what every report
 * must share. Each run has its own folder, so one row's report cannot be counted for another.
 */
#include <gtest/gtest.h>

#include <regex>

#include "gui/gui_harness.h"

namespace {

struct CrashCase {
    // Used twice: as the value of NIRPO_CRASH_TEST and as the note expected in the report, so "av"
    // must appear there as "self-test: av".
    const char* test;
    int status;
    const char* exception;  // the start of the "Exception" line
    bool mainThread;
    const char* extra;  // a further line the report holds ("" for none)
};

// Texts are matched as line prefixes, so leading spaces count, and the exception texts stop at
// "0x" because the address after it is not checked.
const CrashCase kCrashCases[] = {
    {"av", 139, "Exception 0xC0000005 access violation at 0x", true, "  writing address 0x0000000000000000"},
    {"avthread", 139, "Exception 0xC0000005 access violation at 0x", false, "Stack of the main thread:"},
    {"throwthread", 134, "Exception 0xE06D7363 C++ exception not caught at 0x", false,
     "  C++ type St13runtime_error: self-test on a worker"},
    {"throwmain", 134, "Exception 0xE06D7363 C++ exception not caught at 0x", true,
     "  C++ type St13runtime_error: self-test on the main thread"},
    {"abort", 134,
     "Exception 0xE0000A01 abort() -- usually a C++ exception not caught on a worker thread at 0x", true,
     "What: abort() was called"},
    {"stack", 139, "Exception 0xC00000FD stack overflow at 0x", true, ""},
    {"fatal", 70, "Exception 0xE0000A04 NIRPO stopped itself (see What) at 0x", true,
     "What: self-test of an orderly fatal stop"},
};

// The first test covers the opening line, which has no newline before it; the search covers later
// ones. A start may contain a newline itself and so span two lines.
bool hasLineStarting(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0 || text.find("\n" + start) != std::string::npos;
}

}  // namespace

// Every self-test ends the process with its status and leaves one report with the header,
// the exception, the thread, the memory, the notes and the stack of the crashing thread.
TEST(CrashSelfTest, EachWritesItsReport) {
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(c.test);
        gui::TempDir dir;
        auto env = gui::programEnv("", dir.path);
        env["NIRPO_CRASH_TEST"] = c.test;
        gui::Program program(env);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitForExit(), c.status) << program.err();

        gui::fs::path folder = dir.path / "localappdata/NIRPO/crashes";
        std::vector<std::string> files = gui::filesIn(folder);
        // Fatal on purpose: files[0] below needs an entry. It also ends the whole test, so later
        // rows do not run.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(nirpo_\d{8}_\d{6}\.txt)"))) << files[0];
        std::string report = gui::readText(folder / files[0]);

        EXPECT_TRUE(hasLineStarting(report, "NIRPO 2.8.3 crash report  ")) << report;
        EXPECT_TRUE(hasLineStarting(report, "exe: "));
        EXPECT_TRUE(hasLineStarting(report, "minidump: none"));
        EXPECT_TRUE(hasLineStarting(report, "crashed "));
        EXPECT_TRUE(hasLineStarting(report, "What: "));
        EXPECT_TRUE(hasLineStarting(report, c.exception)) << report;
        // The newlines at both ends require the thread line to match in full.
        EXPECT_TRUE(
            std::regex_search(report, std::regex(c.mainThread ? R"(\nThread \d+ \(the main / GUI thread\)\n)"
                                                              : R"(\nThread \d+ \(a worker thread\)\n)")))
            << report;
        EXPECT_TRUE(hasLineStarting(report, "Memory: RAM "));
        EXPECT_TRUE(hasLineStarting(report, "CPU threads: "));
        EXPECT_TRUE(hasLineStarting(report, "Last notes (oldest first; seconds since launch, thread):"));
        EXPECT_NE(report.find(std::string("self-test: ") + c.test), std::string::npos);
        // The embedded newline requires frame #00 directly under the heading.
        EXPECT_TRUE(hasLineStarting(report, "Stack of the crashing thread:\n  #00 "));
        if (*c.extra) {
            EXPECT_TRUE(hasLineStarting(report, c.extra)) << report;
        }
        // Catches an address printed with its prefix doubled.
        EXPECT_EQ(report.find("0x0x"), std::string::npos);
        EXPECT_NE(program.err().find("NIRPO has crashed. A report was written to"), std::string::npos);
    }
}
