/*
 * Exercises the platform layer against the real system: child processes run through sh and other
 * standard tools, environment variables are set and read back, and files are written in a
 * temporary folder. The atomic file tests share one idea: new content collects in a file named
 * after the target plus ".tmp", and the target changes only when the commit succeeds. They
 * therefore check both what the target holds afterwards and, where it matters, that the temporary
 * is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace tolm;

TEST(Platform, ExecutableFolderAndMemory) {
    std::string exe = platform::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(fs::path(exe).parent_path().string(), platform::executableDir());
    EXPECT_GT(platform::availableMemoryBytes(), 0u);
    EXPECT_GE(platform::totalMemoryBytes(), platform::availableMemoryBytes());
}

TEST(Platform, SpawnCollectsOutputAndExitCode) {
    auto r = platform::spawnProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    // Standard output and standard error arrive in the same string; their order is not checked.
    EXPECT_NE(r.output.find("out"), std::string::npos);
    EXPECT_NE(r.output.find("err"), std::string::npos);
}

TEST(Platform, SpawnPassesArgumentsWithoutAShell) {
    // A path with shell characters reaches the program as one argument, never interpreted.
    auto r = platform::spawnProcess({"printf", "%s", "a; rm -rf x $(id) `x`"}, 10000);
    ASSERT_TRUE(r.started);
    // printf adds no newline, so the output must equal the argument byte for byte.
    EXPECT_EQ(r.output, "a; rm -rf x $(id) `x`");
}

TEST(Platform, SpawnKillsAtTheTimeLimit) {
    // The child keeps its output open and a grandchild running: both go at the limit.
    auto r = platform::spawnProcess({"sh", "-c", "sleep 30 & sleep 30"}, 200);
    ASSERT_TRUE(r.started);
    // A killed child still counts as started; the time-out flag and exit code -1 tell it from a
    // normal end.
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}

TEST(Platform, SpawnOfAMissingProgramFails) {
    auto r = platform::spawnProcess({"/nonexistent/program"}, 1000);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("/nonexistent/program"), std::string::npos);
}

TEST(Platform, SpawnBoundsItsOutput) {
    auto r = platform::spawnProcess({"sh", "-c", "yes | head -c 100000"}, 10000, 1000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output.size(), 1000u);
    // Exit code 0 shows that the child could write all 100000 bytes although 1000 were kept. Were
    // the pipe closed at the limit, head would fail on its next write.
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Platform, EnvFlag) {
    ::setenv("NIRPO_TEST_FLAG", "0", 1);
    // "0", an empty value and an unset variable all read as off.
    EXPECT_FALSE(platform::envFlag("NIRPO_TEST_FLAG"));
    ::setenv("NIRPO_TEST_FLAG", "", 1);
    EXPECT_FALSE(platform::envFlag("NIRPO_TEST_FLAG"));
    ::setenv("NIRPO_TEST_FLAG", "yes", 1);
    EXPECT_TRUE(platform::envFlag("NIRPO_TEST_FLAG"));
    ::unsetenv("NIRPO_TEST_FLAG");
    EXPECT_FALSE(platform::envFlag("NIRPO_TEST_FLAG"));
}

// The process id in the folder name keeps test processes running at once apart. TearDown also runs
// after a failed ASSERT, so the next test starts with an empty folder.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nirpo_atomic_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
    std::string p = (dir / "a.txt").string();
    ASSERT_TRUE(writeFileAtomic(p, "old"));
    ASSERT_TRUE(writeFileAtomic(p, "new text"));
    std::string back;
    ASSERT_TRUE(readFileAll(p, back));
    EXPECT_EQ(back, "new text");
    EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST_F(AtomicFileTest, FailedWriteKeepsTheOldFile) {
    std::string p = (dir / "b.txt").string();
    ASSERT_TRUE(writeFileAtomic(p, "precious"));
    // The temporary name is taken by a folder: the write cannot start.
    fs::create_directories(p + ".tmp");
    std::string err;
    EXPECT_FALSE(writeFileAtomic(p, "lost", &err));
    EXPECT_FALSE(err.empty());
    std::string back;
    ASSERT_TRUE(readFileAll(p, back));
    EXPECT_EQ(back, "precious");
}

TEST_F(AtomicFileTest, FullDiskIsReportedAndTheOldFileKept) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writing through a symlink to /dev/full fails at flush time, like a full disk.
    std::string p = (dir / "c.txt").string();
    ASSERT_TRUE(writeFileAtomic(p, "keep"));
    // The link must come after the first write, which uses the same temporary name and would
    // otherwise end up in /dev/full too.
    fs::create_symlink("/dev/full", p + ".tmp");
    AtomicFile f;
    ASSERT_TRUE(f.open(p));
    std::string big(1 << 20, 'x');
    // The result of write is not looked at here: an error on the way has to surface in commit.
    f.write(big);
    std::string err;
    EXPECT_FALSE(f.commit(&err));
    std::string back;
    ASSERT_TRUE(readFileAll(p, back));
    EXPECT_EQ(back, "keep");
}

TEST_F(AtomicFileTest, AbandonedFileLeavesNothing) {
    std::string p = (dir / "d.txt").string();
    {
        // The inner scope ends the file's life without a commit, so its destructor has run before
        // the checks below.
        AtomicFile f;
        ASSERT_TRUE(f.open(p));
        f.write("partial");
    }
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST_F(AtomicFileTest, WriteAtPatchesAHeader) {
    std::string p = (dir / "e.bin").string();
    AtomicFile f;
    ASSERT_TRUE(f.open(p));
    f.write("0000tail");
    ASSERT_TRUE(f.writeAt(0, "HEAD", 4));
    // Patching must not move the place where appending goes on: the "!" belongs after "tail", not
    // at offset 4 behind "HEAD".
    f.write("!");
    ASSERT_TRUE(f.commit());
    std::string back;
    ASSERT_TRUE(readFileAll(p, back));
    EXPECT_EQ(back, "HEADtail!");
}
