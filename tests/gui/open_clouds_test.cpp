#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "cloudstore/las12_writer.h"
#include "gui/gui_harness.h"
#include "support/automation_client.h"
#include "support/json_value.h"

extern char** environ;

namespace {

using nirpo_test::Json;

// A synthetic scan: a gently curved patch of n x n points, 0.1 m apart, at (east, north).
std::string writeSyntheticLas(const gui::fs::path& path, int n, double east, double north) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return {};
    tolm::Las12Header h;
    h.offset[0] = east;
    h.offset[1] = north;
    for (int a = 0; a < 3; ++a) {
        h.min[a] = 1e300;
        h.max[a] = -1e300;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double p[3] = {east + i * 0.1, north + j * 0.1,
                                 100.0 + 0.5 * std::sin(i * 0.05) * std::cos(j * 0.07)};
            tolm::Las12Record r;
            tolm::lasStoredCoordinate(p[0], h.offset[0], h.scale[0], &r.x);
            tolm::lasStoredCoordinate(p[1], h.offset[1], h.scale[1], &r.y);
            tolm::lasStoredCoordinate(p[2], h.offset[2], h.scale[2], &r.z);
            r.red = static_cast<uint16_t>(i * 500);
            r.green = static_cast<uint16_t>(j * 500);
            r.blue = 30000;
            w.add(r);
            for (int a = 0; a < 3; ++a) {
                h.min[a] = std::min(h.min[a], p[a]);
                h.max[a] = std::max(h.max[a], p[a]);
            }
        }
    return w.finish(h) ? path.string() : std::string();
}

// The running program, its automation socket and the mouse and keyboard of its X server.
struct OpenRun {
    gui::TempDir dir;
    gui::XServer x;
    std::unique_ptr<gui::Program> program;
    nirpo_test::AutomationClient automation;
    uint64_t frames = 0;

    bool start(std::vector<std::string> args) {
        if (!x.ok()) return false;
        program = std::make_unique<gui::Program>(gui::programEnv(x.display(), dir.path), std::move(args));
        if (!program->started() || !program->waitForLine("[window] shown")) return false;
        return automation.connect((dir.path / "automation.sock").string());
    }
    Json ask(const std::string& request) {
        std::string reply;
        Json j;
        if (automation.request(request, reply)) Json::parse(reply, j);
        return j;
    }
    void settle(int n = 3) {
        frames = static_cast<uint64_t>(ask(R"({"cmd":"ping"})")["frame"].num()) + n;
        program->waitForFrames(frames);
    }
    // The state the program reports, waited for over at most maxFrames frames.
    Json cloudStateWhen(const std::function<bool(const Json&)>& done, int maxFrames = 4000) {
        Json cloud;
        for (int i = 0; i < maxFrames / 5; ++i) {
            cloud = ask(R"({"cmd":"windows"})")["cloud"];
            if (done(cloud)) break;
            settle(5);
        }
        return cloud;
    }
    bool findItem(const std::string& label, const std::string& window, float* cx, float* cy) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            Json r = ask(R"({"cmd":"find","label":")" + label + R"(","window":")" + window +
                         R"(","visible_only":true})");
            if (r["found"].boolean() && !r["item"]["clipped"].boolean()) {
                const Json& rect = r["item"]["rect"];
                *cx = static_cast<float>(rect[0].num() + rect[2].num() / 2);
                *cy = static_cast<float>(rect[1].num() + rect[3].num() / 2);
                return true;
            }
            settle(2);
        }
        return false;
    }
    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText{"DISPLAY=" + x.display()};
        std::vector<char*> envp{envText[0].data(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        settle();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool click(const std::string& label, const std::string& window = {}, bool ctrl = false) {
        float cx = 0, cy = 0;
        if (!findItem(label, window, &cx, &cy)) return false;
        std::vector<std::string> a;
        if (ctrl) a = {"keydown", "ctrl"};
        a.insert(a.end(), {"mousemove", std::to_string(static_cast<int>(cx)),
                           std::to_string(static_cast<int>(cy)), "click", "1"});
        if (ctrl) a.insert(a.end(), {"keyup", "ctrl"});
        return xdotool(a);
    }
    int closeAndWait() {
        automation.close();
        gui::XClient client(x.display());
        client.requestClose(client.findWindow(program->pid()));
        return program->waitForExit();
    }
};

// "[cloud] <path> landed: N points, frame origin X Y Z, K open" lines of the program.
struct Landing {
    std::string path;
    long points;
    std::string origin;
};
std::vector<Landing> landings(const std::string& err) {
    std::vector<Landing> out;
    static const std::regex line(
        R"(\[cloud\] (.*) landed: (\d+) points, frame origin ([-0-9. ]+), \d+ open)");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stol((*it)[2].str()), (*it)[3].str()});
    return out;
}

}  // namespace

// A cloud named on the command line gets its octree folder, loads, and is reported open.
TEST(OpenClouds, CommandLineCloudBuildsAndLoads) {
    OpenRun run;
    const std::string las = writeSyntheticLas(run.dir.path / "cloud.las", 60, 512000.0, 6200000.0);
    ASSERT_FALSE(las.empty());
    ASSERT_TRUE(run.start({las})) << run.program->err();
    const Json cloud = run.cloudStateWhen([](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["state"].str(), "loaded") << run.program->err();
    EXPECT_EQ(cloud["open"].num(), 1);
    const std::vector<Landing> landed = landings(run.program->err());
    ASSERT_EQ(landed.size(), 1u) << run.program->err();
    EXPECT_EQ(cloud["points"].num(), static_cast<double>(landed[0].points));
    EXPECT_EQ(landed[0].points, 3600);
    EXPECT_TRUE(gui::fs::exists(run.dir.path / "cloud.octree" / "metadata.json"));
    EXPECT_EQ(run.closeAndWait(), 0) << run.program->err();
}

// Three files picked together in the Open panel's own dialog (Ctrl+click) go through the open
// job and the folder question and land as three clouds in one frame origin.
TEST(OpenClouds, ThreeFilesThroughTheOpenPanel) {
    OpenRun run;
    const gui::fs::path folder = run.dir.path / "scans";
    gui::fs::create_directories(folder);
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(writeSyntheticLas(folder / ("scan" + std::to_string(i) + ".las"), 40, 512000.0 + 30 * i,
                                       6200000.0 + 7 * i)
                         .empty());
    ASSERT_TRUE(run.start({})) << run.program->err();
    run.settle(5);
    ASSERT_TRUE(run.click("Browse...", "Open")) << run.program->err();
    const std::string dialog = "##filedialog";
    ASSERT_TRUE(run.click("##fdname", dialog));
    ASSERT_TRUE(run.xdotool({"type", "--delay", "20", folder.string()}));
    ASSERT_TRUE(run.xdotool({"key", "Return"}));
    ASSERT_TRUE(run.click("scan0.las", dialog));
    ASSERT_TRUE(run.click("scan1.las", dialog, true));
    ASSERT_TRUE(run.click("scan2.las", dialog, true));
    ASSERT_TRUE(run.click("Open", dialog));
    ASSERT_TRUE(run.click("Load", "Open"));
    ASSERT_TRUE(run.click("Load as they are##folderask")) << run.program->err();
    const Json cloud = run.cloudStateWhen(
        [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 3; });
    EXPECT_EQ(cloud["open"].num(), 3) << run.program->err();
    const std::vector<Landing> landed = landings(run.program->err());
    ASSERT_EQ(landed.size(), 3u) << run.program->err();
    std::set<std::string> paths, origins;
    for (const Landing& l : landed) {
        paths.insert(l.path);
        origins.insert(l.origin);
        EXPECT_EQ(l.points, 1600);
    }
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(origins.size(), 1u) << "every cloud in the first cloud's frame origin";
    EXPECT_EQ(run.closeAndWait(), 0) << run.program->err();
}

// One file typed into the dialog's name field opens on its own, after the "Build octree?"
// question.
TEST(OpenClouds, OneFileAsksBeforeItsOctreeIsBuilt) {
    OpenRun run;
    const std::string las = writeSyntheticLas(run.dir.path / "single.las", 50, 400000.0, 5000000.0);
    ASSERT_FALSE(las.empty());
    ASSERT_TRUE(run.start({})) << run.program->err();
    run.settle(5);
    ASSERT_TRUE(run.click("Browse...", "Open")) << run.program->err();
    ASSERT_TRUE(run.click("##fdname", "##filedialog"));
    ASSERT_TRUE(run.xdotool({"type", "--delay", "20", las}));
    ASSERT_TRUE(run.xdotool({"key", "Return"}));
    ASSERT_TRUE(run.click("Load", "Open"));
    ASSERT_TRUE(run.click("Build octree", "Build octree?")) << run.program->err();
    const Json cloud = run.cloudStateWhen([](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["open"].num(), 1) << run.program->err();
    EXPECT_EQ(cloud["points"].num(), 2500);
    EXPECT_TRUE(gui::fs::exists(run.dir.path / "single.octree" / "metadata.json"));
    EXPECT_EQ(run.closeAndWait(), 0) << run.program->err();
}

// A file that is not a cloud and a truncated LAS each end with a clear message; the program
// stays up and closes cleanly.
TEST(OpenClouds, BadFilesFailClearlyAndTheProgramStaysUp) {
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"notes.pdf", "%PDF-1.4 not a cloud", "Unsupported file. Pick a metadata.json, .las, .laz"},
        {"cut.las", "", "Conversion failed: "},
    };
    for (const auto& c : cases) {
        OpenRun run;
        const gui::fs::path file = run.dir.path / c.name;
        if (!c.bytes.empty()) {
            std::ofstream(file) << c.bytes;
        } else {
            ASSERT_FALSE(writeSyntheticLas(file, 30, 1000.0, 2000.0).empty());
            gui::fs::resize_file(file, gui::fs::file_size(file) / 2);
        }
        ASSERT_TRUE(run.start({file.string()})) << run.program->err();
        for (int i = 0;
             i < 400 && run.program->err().find("[cloud] " + file.string() + ": ") == std::string::npos; ++i)
            run.settle(5);
        EXPECT_NE(run.program->err().find("[cloud] " + file.string() + ": " + c.message), std::string::npos)
            << run.program->err();
        const Json cloud = run.ask(R"({"cmd":"windows"})")["cloud"];
        EXPECT_EQ(cloud["state"].str(), "none") << c.name;
        EXPECT_EQ(cloud["open"].num(), 0);
        EXPECT_TRUE(run.ask(R"({"cmd":"ping"})")["ok"].boolean());
        EXPECT_EQ(run.closeAndWait(), 0) << run.program->err();
    }
}
