/*
 * Checks the parts of crash reporting that work on plain data: words and an exit status for a
 * code, the report's folder and file name, the bounded text buffer, and the notes listed in it. No
 * crash is raised; each function gets made-up inputs. Notes go through state shared by the whole
 * process: crashNote adds to the ring and crashAppendNotes writes it into a CrashText, which
 * reportLines then splits for checking.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/crash_notes.h"
#include "shell/crash_report.h"

namespace {

// Takes pos as the length, and drops text after the last newline: "a\nb" gives just "a".
std::vector<std::string> reportLines(const tolm::CrashText& t) {
    std::vector<std::string> out;
    std::string all(t.buf, t.pos);
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(all.substr(start, nl - start));
    return out;
}

}  // namespace

TEST(CrashReport, NamesCodesAndKeepsExitStatusInEightBits) {
    EXPECT_STREQ(tolm::crashCodeName(0xC0000005u), "access violation");
    EXPECT_STREQ(tolm::crashCodeName(0xC00000FDu), "stack overflow");
    EXPECT_STREQ(tolm::crashCodeName(0xE06D7363u), "C++ exception not caught");
    EXPECT_STREQ(tolm::crashCodeName(0xE0000A04u), "NIRPO stopped itself (see What)");
    EXPECT_STREQ(tolm::crashCodeName(0x12345678u), "");

    // With a signal the status is 128 plus its number, as shells report it: 11 gives 139. With
    // signo 0 the code decides: 134 for the C++ exception, 70 for 0xE0000A04.
    struct Case {
        uint32_t code;
        int signo;
        int status;
    } cases[] = {{0xC0000005u, 11, 139}, {0xC00000FDu, 11, 139}, {0xE0000A01u, 6, 134},
                 {0xE06D7363u, 0, 134},  {0xE0000A04u, 0, 70},   {0xC000001Du, 4, 132}};
    for (const Case& c : cases) {
        int s = tolm::crashExitStatus(c.code, c.signo);
        EXPECT_EQ(s, c.status) << std::hex << c.code;
        // Only the low eight bits reach a POSIX parent, so 256 would read as 0, a success.
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 255);
    }
}

// An empty variable counts as unset, and the home folder alone gets .local/state added.
TEST(CrashReport, FolderFollowsTheEnvironmentOrder) {
    char out[256];
    ASSERT_TRUE(tolm::crashFolderFor("/la", "/state", "/home/u", out, sizeof out));
    EXPECT_STREQ(out, "/la/NIRPO/crashes");
    ASSERT_TRUE(tolm::crashFolderFor("", "/state", "/home/u", out, sizeof out));
    EXPECT_STREQ(out, "/state/NIRPO/crashes");
    ASSERT_TRUE(tolm::crashFolderFor(nullptr, nullptr, "/home/u", out, sizeof out));
    EXPECT_STREQ(out, "/home/u/.local/state/NIRPO/crashes");
    ASSERT_TRUE(tolm::crashFolderFor(nullptr, nullptr, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "/tmp/NIRPO/crashes");
    // 300 characters cannot fit in 256 bytes, so the call has to fail and not hand back a cut
    // path.
    std::string longBase(300, 'x');
    EXPECT_FALSE(tolm::crashFolderFor(longBase.c_str(), nullptr, nullptr, out, sizeof out));
}

TEST(CrashReport, ReportIsNamedByTheLocalTime) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 prints as 03.
    t.tm_year = 2027 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    char out[128];
    ASSERT_TRUE(tolm::crashReportName("/c", t, ".txt", out, sizeof out));
    EXPECT_STREQ(out, "/c/nirpo_20270302_140309.txt");
}

TEST(CrashReport, TextPastTheBufferIsDropped) {
    auto t = std::make_unique<tolm::CrashText>();
    std::string chunk(1000, 'a');
    for (int i = 0; i < 200; ++i) t->append("%s", chunk.c_str());
    EXPECT_EQ(t->pos, tolm::CrashText::kSize - 1);
    // There is no descriptor to write to, yet the buffer is still emptied, so the next append
    // starts at 0.
    t->flush(-1);
    EXPECT_EQ(t->pos, 0u);
    t->append("after %d", 1);
    EXPECT_EQ(std::string(t->buf, t->pos), "after 1");
}

// The ring keeps the last 128 notes; the listing names them oldest first, each cut to 231
// characters, the main thread's marked.
TEST(CrashReport, NotesListTheLast128OldestFirst) {
    for (int i = 0; i < 300; ++i) tolm::crashNote("ring note %03d", i);
    std::string longNote(400, 'n');
    tolm::crashNote("%s", longNote.c_str());

    auto t = std::make_unique<tolm::CrashText>();
    tolm::crashAppendNotes(*t, 0);
    std::vector<std::string> lines = reportLines(*t);
    ASSERT_EQ(lines.size(), 128u + 3u);
    EXPECT_EQ(lines.front(), "Last notes (oldest first; seconds since launch, thread):");
    EXPECT_NE(lines[1].find("ring note 173"), std::string::npos) << lines[1];
    EXPECT_NE(lines[127].find("ring note 299"), std::string::npos) << lines[127];
    EXPECT_NE(lines[128].find(std::string(231, 'n')), std::string::npos);
    EXPECT_EQ(lines[128].find(std::string(232, 'n')), std::string::npos);
    EXPECT_EQ(lines[129], "  (* = the main thread)");
}
