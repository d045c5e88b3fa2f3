#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "gui/gui_harness.h"
#include "support/automation_client.h"

namespace {

std::string todaysTitle() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "NIRPO 2.8.3 - Untitled_%02d_%02d_%04d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900);
    return buf;
}

// Starts the program on its own display and waits for its window and a few frames.
struct RunningApp {
    gui::XServer x;
    gui::Program program;
    gui::XClient client;
    unsigned long window = 0;

    explicit RunningApp(const gui::fs::path& dir)
        : program(gui::programEnv(x.display(), dir)), client(x.display()) {}

    bool showUp(uint64_t frames) {
        if (!x.ok() || !program.started() || !client.ok()) return false;
        if (!program.waitForLine("[window] shown") || !program.waitForFrames(frames)) return false;
        window = client.findWindow(program.pid());
        return window != 0;
    }

    int closeAndWait() {
        client.requestClose(window);
        return program.waitForExit();
    }
};

}  // namespace

// The window shows under its untitled project's title, draws more than one flat colour, and a
// close request ends the program cleanly with the pipeline cache saved through a temporary
// file (a damaged cache file from before is replaced).
TEST(AppWindow, StartsDrawsAndClosesCleanly) {
    gui::TempDir dir;
    gui::fs::create_directories(dir.path / "shadercache");
    {
        std::FILE* f = std::fopen((dir.path / "shadercache/pipeline.bin").c_str(), "wb");
        std::fputs("not a pipeline cache", f);
        std::fclose(f);
    }
    RunningApp app(dir.path);
    ASSERT_TRUE(app.showUp(5)) << app.program.err();

    EXPECT_EQ(app.client.windowName(app.window), todaysTitle());
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(app.client.grab(app.window, w, h, rgb));
    EXPECT_GT(w, 100);
    EXPECT_GT(h, 100);
    EXPECT_GT(gui::distinctColours(rgb), 8u) << "the window is one flat colour";

    nirpo_test::AutomationClient automation;
    ASSERT_TRUE(automation.connect((dir.path / "automation.sock").string()));
    std::string reply;
    ASSERT_TRUE(automation.request(R"({"cmd":"ping"})", reply));
    EXPECT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << reply;
    automation.close();

    EXPECT_EQ(app.closeAndWait(), 0) << app.program.err();
    EXPECT_EQ(app.program.err().find("[vulkan]"), std::string::npos) << app.program.err();

    std::string cache = gui::readText(dir.path / "shadercache/pipeline.bin");
    ASSERT_GE(cache.size(), 32u);
    EXPECT_GE(static_cast<unsigned char>(cache[0]), 32);  // header length, then version 1
    EXPECT_EQ(cache[4], 1);
    for (const std::string& f : gui::filesIn(dir.path / "shadercache"))
        EXPECT_NE(f.substr(f.size() > 4 ? f.size() - 4 : 0), ".tmp") << f;
}

// When the temporary cache file cannot be written, the previous cache stays as it was.
TEST(AppWindow, FailedCacheWriteKeepsTheOldFile) {
    gui::TempDir dir;
    gui::fs::create_directories(dir.path / "shadercache/pipeline.bin.tmp");  // a folder: the write fails
    const std::string old = "the cache of an earlier run";
    {
        std::FILE* f = std::fopen((dir.path / "shadercache/pipeline.bin").c_str(), "wb");
        std::fputs(old.c_str(), f);
        std::fclose(f);
    }
    RunningApp app(dir.path);
    ASSERT_TRUE(app.showUp(3)) << app.program.err();
    EXPECT_EQ(app.closeAndWait(), 0) << app.program.err();
    EXPECT_EQ(gui::readText(dir.path / "shadercache/pipeline.bin"), old);
}

// Window settings saved under an old panel name carry over to the current one, and the
// settings file is written back through a temporary file at exit; recent projects whose files
// are gone are dropped from their list at start-up.
TEST(AppWindow, StartupCarriesSettingsFilesOver) {
    gui::TempDir dir;
    const std::string kept = (dir.path / "kept.nirpo").string();
    {
        std::FILE* f = std::fopen(kept.c_str(), "wb");
        std::fclose(f);
        f = std::fopen((dir.path / "nirpo_recent_projects.txt").c_str(), "wb");
        std::fprintf(f, "%s\n%s\n", (dir.path / "gone.nirpo").c_str(), kept.c_str());
        std::fclose(f);
    }
    {
        std::FILE* f = std::fopen((dir.path / "imgui.ini").c_str(), "wb");
        std::fputs("[Window][File & VR]\nPos=10,40\nSize=300,200\nCollapsed=0\n\n", f);
        std::fclose(f);
    }
    RunningApp app(dir.path);
    ASSERT_TRUE(app.showUp(3)) << app.program.err();
    EXPECT_EQ(app.closeAndWait(), 0) << app.program.err();
    std::string ini = gui::readText(dir.path / "imgui.ini");
    EXPECT_NE(ini.find("[Window][Open]\nPos=10,40\nSize=300,200"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("File & VR"), std::string::npos) << ini;
    EXPECT_FALSE(gui::fs::exists(dir.path / "imgui.ini.tmp"));
    EXPECT_EQ(gui::readText(dir.path / "nirpo_recent_projects.txt"), kept + "\n");
}
