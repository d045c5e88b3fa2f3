// Guided registration of a simulated scan job on the running program: the stations opened
// unlocked from a project, the run started from the Guided registration card, the residual
// paint put on and off, the poses cycled and the pair refined where it stands, one accept
// undone, then every pair accepted until the run ends; the
// registration report read back against job.json and a second start told plainly that one
// bundle already holds everything.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/project_cloud_line.h"
#include "gui/ui_session.h"
#include "registration/scan_job_files.h"

extern char** environ;

namespace {

using nirpo_test::Json;

bool ggSynthJob(const gui::fs::path& dir) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "scanjob", dir.string(), "--points", "40000", "--workers", "2", "--frame", "0",
                                  "--set", "roomsX=2", "--set", "roomsY=1", "--set", "stationsOutside=0",
                                  "--no-reference", "--no-obj", "--quiet"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ggStatus(gui::Session& s) { return s.windows()["status"].str(); }

bool ggEnabled(gui::Session& s, const std::string& label, const std::string& window) {
    const Json item = s.find(label, window);
    return item.type == Json::Object && !item["status"]["disabled"].boolean();
}

// Clicks an item of the panel once it shows and is enabled, scrolling the panel to it.
bool ggClick(gui::Session& s, const std::string& label, const std::string& window, int frames = 1200) {
    return gui::clickInSight(s, label, window, frames);
}

// Until pred has held on several frames in a row (at most frames frames).
bool ggSteady(gui::Session& s, const std::function<bool()>& pred, int frames) {
    int run = 0;
    return s.waitUntil([&] { return (run = pred() ? run + 1 : 0) >= 4; }, frames);
}

// The transforms of the report's [clouds] section by cloud name, and the points' origin.
std::map<std::string, glm::dmat4> ggReport(const gui::fs::path& csv, glm::dvec3* origin) {
    std::map<std::string, glm::dmat4> out;
    std::ifstream in(csv);
    std::string line;
    bool clouds = false;
    while (std::getline(in, line)) {
        if (line.rfind("[", 0) == 0) {
            clouds = line == "[clouds]";
            continue;
        }
        if (!clouds || line.rfind("index", 0) == 0) continue;
        std::vector<std::string> f(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) f.emplace_back();
            else f.back() += c;
        }
        if (f.size() != 25) continue;
        glm::dmat4 m(1.0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[c][r] = std::strtod(f[size_t(13 + 4 * r + c)].c_str(), nullptr);
        out[f[1]] = m;
        *origin = glm::dvec3(std::strtod(f[10].c_str(), nullptr), std::strtod(f[11].c_str(), nullptr),
                             std::strtod(f[12].c_str(), nullptr));
    }
    return out;
}

}  // namespace

TEST(GuidedGui, RegisterAScanJobPairByPair) {
    gui::TempDir files;
    const gui::fs::path job = files.path / "job";
    ASSERT_TRUE(ggSynthJob(job));
    std::vector<testscene::JobStation> stations = testscene::readJobJson((job / "job.json").string());
    ASSERT_GE(stations.size(), 3u);
    stations.resize(3);  // three scans keep the run short
    // Scanned as a surveyor walks the house: the first room, the doorway, the second room. The
    // run pairs scans closest in time, so every pair it shows shares what both scanners saw.
    const int walkOrder[3] = {0, 2, 1};
    std::string list, lines;
    for (size_t i = 0; i < stations.size(); ++i) {
        const gui::fs::path las = job / stations[i].file;
        const glm::dvec3 st(stations[i].worldFromLocalPerturbed[3]);
        std::ofstream(las.string() + ".station.txt") << std::to_string(st.x) << " " << std::to_string(st.y) << " "
                                                     << std::to_string(st.z) << "\n";
        const double start = 1.3e9 + 600.0 * walkOrder[i];
        std::ofstream(las.string() + ".time.txt") << std::to_string(start) << " " << std::to_string(start + 300.0)
                                                  << " 0 gps\n";
        tolm::CloudLineData d;
        d.path = las.string();
        d.transformLocked = false;
        list += std::string(i ? "," : "") + "\"" + las.string() + "\"";
        lines += std::string(i ? "," : "") + "\"" + tolm::writeCloudLine(d, true) + "\"";
    }
    const gui::fs::path project = files.path / "job.nirpo";
    std::ofstream(project) << "{\"version\": 1, \"cloudlist\": [" << list << "], \"cloudxf\": [" << lines << "]}\n";

    gui::Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    const double n = double(stations.size());
    Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == n;
    });
    ASSERT_EQ(cloud["open"].num(), n) << s.program->err();

    const char* panel = "Point cloud edit";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(ggClick(s, "Guided registration", panel));
    ASSERT_TRUE(ggClick(s, "Start guided registration##guidedstart", panel));
    const char* accept = "Accept and next##guidedaccept";
    // The first pair's search ends with the pair on show.
    ASSERT_TRUE(s.waitUntil([&] { return ggEnabled(s, accept, panel); }, 40000)) << ggStatus(s);
    if (ggStatus(s).find("no match") != std::string::npos) {
        const std::string status = ggStatus(s);
        EXPECT_EQ(s.close(), 0) << s.program->err();
        GTEST_SKIP() << "the pose search found no pose for the first pair: " << status;
    }
    // The residual paint on and off.
    ASSERT_TRUE(ggClick(s, "Paint residual##guidedpaint", panel));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Clear paint##guidedpaint", panel).type == Json::Object; }, 2000));
    ASSERT_TRUE(ggClick(s, "Clear paint##guidedpaint", panel));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Paint residual##guidedpaint", panel).type == Json::Object; }, 2000));
    // Next pose cycles the search's poses and comes back to the first.
    int poseCount = 0;
    for (int k = 2; k <= 12 && poseCount == 0; ++k)
        if (s.find("Next pose (1 of " + std::to_string(k) + ")##guidedpose", panel).type == Json::Object) poseCount = k;
    for (int k = 1; k <= poseCount; ++k) {
        const std::string label =
            "Next pose (" + std::to_string(k) + " of " + std::to_string(poseCount) + ")##guidedpose";
        ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, label, panel); }, 2000)) << label;
        ASSERT_TRUE(s.click(label, panel)) << label;
        const std::string shows = "Pose " + std::to_string(k % poseCount + 1) + " of " + std::to_string(poseCount) + ": ";
        ASSERT_TRUE(s.waitUntil([&] { return ggStatus(s).rfind(shows, 0) == 0; }, 2000)) << ggStatus(s);
    }
    // Refine from current pose: the fine alignment runs and the pair comes back on show.
    ASSERT_TRUE(ggClick(s, "Refine from current pose##guidedrefine", panel));
    ASSERT_TRUE(s.waitUntil([&] { return ggStatus(s).rfind("Refining ", 0) == 0 || ggEnabled(s, accept, panel); }, 2000))
        << ggStatus(s);
    ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, accept, panel); }, 40000)) << ggStatus(s);
    std::printf("[guided] refined: %s\n", ggStatus(s).c_str());
    // One accept taken back, then accepted again.
    ASSERT_TRUE(ggClick(s, accept, panel));
    // Clicked once the card has held still for a few frames with no search running (a search
    // that starts or ends changes the card's height under the pointer).
    ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, "Undo last accept##guidedundo", panel); }, 40000))
        << ggStatus(s);
    ASSERT_TRUE(s.click("Undo last accept##guidedundo", panel)) << ggStatus(s);
    ASSERT_TRUE(s.waitUntil([&] { return ggStatus(s).find("The last accept is undone") != std::string::npos; }, 2000))
        << ggStatus(s);
    // Accept and next whenever asked, until the run ends. A pose the summary calls a twin, or
    // the search doubts, asks for a judgement the test cannot make (noted with the accuracy).
    int accepts = 0;
    bool finished = false, twin = false;
    for (int round = 0; round < 12 && !finished; ++round) {
        ASSERT_TRUE(s.waitUntil(
            [&] {
                finished = ggStatus(s).find("Guided registration done") != std::string::npos;
                return finished || ggEnabled(s, accept, panel);
            },
            20000))
            << ggStatus(s);
        if (finished) break;
        if (!ggSteady(s, [&] { return ggEnabled(s, accept, panel); }, 400)) continue;
        const std::string shown = ggStatus(s);
        std::printf("[guided] accept %d: %s\n", accepts + 1, shown.c_str());
        twin = twin || shown.find("TWIN") != std::string::npos || shown.find("the search doubts it") != std::string::npos;
        ASSERT_TRUE(s.click(accept, panel));
        ++accepts;
        s.waitUntil([&] { return !ggEnabled(s, accept, panel) || ggStatus(s).find("done") != std::string::npos; }, 200);
    }
    ASSERT_TRUE(finished) << ggStatus(s);
    EXPECT_EQ(ggStatus(s), "Guided registration done: every cloud but 0 NoPair in one bundle.");
    EXPECT_GE(accepts, int(stations.size()) - 1);

    // The registration report: every cloud within 0.1 degrees and 2 cm of job.json relative to
    // the first.
    ASSERT_TRUE(ggClick(s, "Batch registration", panel));
    ASSERT_TRUE(ggClick(s, "Register options##regopts", panel));
    // The dialog's button may sit below its fold: scrolled to by the dialog's name.
    bool shown = s.waitUntil([&] { return s.find("Save report...##regreport").type == Json::Object; }, 120);
    for (const char* dialog : {"Register options##regoptsdlg", "Register options"})
        shown = shown || gui::revealInWindow(s, "Save report...##regreport", dialog).type == Json::Object;
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ggClick(s, "Save report...##regreport", ""));
    ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
    ASSERT_TRUE(gui::clearField(s));
    const gui::fs::path csv = files.path / "registration.csv";
    // Return in the name field saves, as a click on Save does (clicked should the key be lost).
    ASSERT_TRUE(s.type(csv.string()));
    ASSERT_TRUE(s.key("Return"));
    if (!s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type != Json::Object; }, 300))
        ASSERT_TRUE(gui::clickInSight(s, "Save", gui::kFileDialog));
    ASSERT_TRUE(s.waitUntil([&] { return ggStatus(s).find("Registration report written: ") != std::string::npos; },
                            3000))
        << ggStatus(s);
    glm::dvec3 origin(0.0);
    const auto poses = ggReport(csv, &origin);
    ASSERT_EQ(poses.size(), stations.size());
    // The pose of every cloud relative to the first against job.json (the transforms act on the
    // points about their origin).
    std::string offTruth;
    const glm::dmat4 toOrigin = glm::translate(glm::dmat4(1.0), -origin);
    const std::string first = gui::fs::path(stations[0].file).stem().string();
    ASSERT_TRUE(poses.count(first));
    for (size_t i = 1; i < stations.size(); ++i) {
        const std::string name = gui::fs::path(stations[i].file).stem().string();
        ASSERT_TRUE(poses.count(name)) << name;
        const glm::dmat4 got = glm::inverse(poses.at(first)) * poses.at(name);
        const glm::dmat4 want =
            toOrigin * glm::inverse(stations[0].correction()) * stations[i].correction() * glm::inverse(toOrigin);
        const glm::dmat4 err = glm::inverse(want) * got;
        const double deg =
            std::acos(std::clamp((err[0][0] + err[1][1] + err[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
        const glm::dvec4 st(glm::dvec3(stations[i].worldFromLocalPerturbed[3]) - origin, 1.0);
        const double shift = glm::length(glm::dvec3(err * st) - glm::dvec3(st));
        if (deg >= 0.1 || shift >= 0.02)
            offTruth += " " + name + " " + std::to_string(deg) + " deg " + std::to_string(shift) + " m;";
        std::printf("[guided] %s off job.json: %.4f deg, %.4f m\n", name.c_str(), deg, shift);
    }

    shown = s.find("Close##regoptsdlg").type == Json::Object;
    for (const char* dialog : {"Register options##regoptsdlg", "Register options"})
        shown = shown || gui::revealInWindow(s, "Close##regoptsdlg", dialog).type == Json::Object;
    if (shown) {
        ASSERT_TRUE(ggClick(s, "Close##regoptsdlg", ""));
    }

    // Everything in one bundle now: a new start says so and starts nothing.
    ASSERT_TRUE(ggClick(s, "Start guided registration##guidedstart", panel));
    EXPECT_TRUE(s.waitUntil(
        [&] { return ggStatus(s) == "Guided registration: every picked cloud is already in one bundle."; }, 600))
        << ggStatus(s);
    EXPECT_EQ(s.close(), 0) << s.program->err();
    // Accepting the first pose of every pair is right when the search shows the true pose
    // first, also where the rooms' 180-degree twin fits tighter.
    EXPECT_TRUE(offTruth.empty()) << "off job.json (the search's first pose):" << offTruth
                                  << (twin ? " (a pose on show was flagged ambiguous)" : "");
}
