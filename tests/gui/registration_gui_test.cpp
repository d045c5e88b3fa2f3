// Registering a simulated scan job on the running program: the stations opened unlocked from
// a project, one fixed, Register and solve from the Batch registration card, the report read
// back against job.json, one Ctrl+Z; then a scanner-local job laid out in rows for
// registration. Without the pair search the workflow says so and moves nothing.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/project_cloud_line.h"
#include "gui/ui_session.h"
#include "registration/scan_job_files.h"

extern char** environ;

namespace {

using nirpo_test::Json;

bool rgSynthJob(const gui::fs::path& dir, int frame) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "scanjob", dir.string(), "--points", "40000", "--workers", "2", "--frame",
                                  std::to_string(frame), "--set", "roomsX=2", "--set", "roomsY=1", "--set",
                                  "stationsOutside=0", "--no-reference", "--no-obj", "--quiet"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool rgStatusHas(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitUntil([&] { return s.windows()["status"].str().find(text) != std::string::npos; }, frames);
}

// Clicks an item of the panel once it shows and is enabled, scrolling the panel to it.
bool rgClick(gui::Session& s, const std::string& label, const std::string& window) {
    if (gui::clickInSight(s, label, window)) return true;
    ADD_FAILURE() << "no click on " << label << "; modal '" << s.windows()["modal"]["name"].str()
                  << "'; status: " << s.windows()["status"].str();
    return false;
}

// The 3 x 4 transforms of the report's [clouds] section, by cloud name, and the origin of the
// clouds' points.
std::map<std::string, glm::dmat4> rgReportTransforms(const gui::fs::path& csv, glm::dvec3* origin) {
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

TEST(RegistrationGui, RegisterAndSolveAScanJobAndLayOutAnother) {
    gui::TempDir files;
    const gui::fs::path placed = files.path / "placed", local = files.path / "local";
    ASSERT_TRUE(rgSynthJob(placed, 0));
    ASSERT_TRUE(rgSynthJob(local, 1));
    const std::vector<testscene::JobStation> stations = testscene::readJobJson((placed / "job.json").string());
    ASSERT_GE(stations.size(), 3u);
    // A project that opens every station unlocked, with its scanner position beside it.
    std::string list, lines;
    for (size_t i = 0; i < stations.size(); ++i) {
        const gui::fs::path las = placed / stations[i].file;
        const glm::dvec3 st(stations[i].worldFromLocalPerturbed[3]);
        std::ofstream(las.string() + ".station.txt") << std::to_string(st.x) << " " << std::to_string(st.y) << " "
                                                     << std::to_string(st.z) << "\n";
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
    // A scanner-local job opened as a folder and laid out in rows (whatever the pair search).
    auto layOutLocalJob = [&] {
        ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
        ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
        ASSERT_TRUE(s.type(local.string()));
        ASSERT_TRUE(s.key("Return"));
        const std::vector<testscene::JobStation> ls = testscene::readJobJson((local / "job.json").string());
        ASSERT_TRUE(gui::clickWhenShown(s, ls[0].file, gui::kFileDialog));
        ASSERT_TRUE(s.hold("ctrl", true));
        for (size_t i = 1; i < ls.size(); ++i) ASSERT_TRUE(s.click(ls[i].file, gui::kFileDialog));
        ASSERT_TRUE(s.hold("ctrl", false));
        ASSERT_TRUE(s.click("Open", gui::kFileDialog));
        ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Lay out for registration##folderask", "")) << s.program->err();
        EXPECT_TRUE(rgStatusHas(s, std::to_string(ls.size()) + " clouds laid out in rows", 20000))
            << s.windows()["status"].str();
    };

    const double n = double(stations.size());
    Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == n;
    });
    ASSERT_EQ(cloud["open"].num(), n) << s.program->err();

    const char* panel = "Point cloud edit";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(rgClick(s, "Batch registration", panel));
    ASSERT_TRUE(rgClick(s, "Register options##regopts", panel));
    ASSERT_TRUE(rgClick(s, "Register and solve (2 passes)##regauto", ""));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            const std::string st = s.windows()["status"].str();
            return st.find("not built yet") != std::string::npos || st.find("Pose graph") != std::string::npos;
        },
        20000))
        << s.windows()["status"].str();
    if (s.windows()["status"].str().find("not built yet") != std::string::npos) {
        // The degrade path: said plainly, no pairs, nothing to report, nothing moved.
        EXPECT_EQ(s.windows()["status"].str(),
                  "Batch registration: the pair search is not built yet -- no pairs were found.");
        ASSERT_TRUE(rgClick(s, "Close##regoptsdlg", ""));
        layOutLocalJob();
        EXPECT_EQ(s.close(), 0) << s.program->err();
        GTEST_SKIP() << "the pair search is not built yet: the degrade path was checked";
    }
    // The whole run: both passes and the end note.
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Cancel registration##regbcancel").type != Json::Object; }, 20000));
    ASSERT_TRUE(rgClick(s, "Save report...##regreport", ""));
    ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
    ASSERT_TRUE(gui::clearField(s));
    const gui::fs::path csv = files.path / "registration.csv";
    // Return in the name field saves, as a click on Save does (clicked should the key be lost).
    ASSERT_TRUE(s.type(csv.string()));
    ASSERT_TRUE(s.key("Return"));
    if (!s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type != Json::Object; }, 300))
        ASSERT_TRUE(gui::clickInSight(s, "Save", gui::kFileDialog));
    ASSERT_TRUE(rgStatusHas(s, "Registration report written: ")) << s.windows()["status"].str();
    glm::dvec3 origin(0.0);
    const auto poses = rgReportTransforms(csv, &origin);
    const glm::dmat4 toOrigin = glm::translate(glm::dmat4(1.0), -origin);
    ASSERT_EQ(poses.size(), stations.size());
    const std::string fixedName = gui::fs::path(stations[0].file).stem().string();
    ASSERT_TRUE(poses.count(fixedName));
    for (size_t i = 1; i < stations.size(); ++i) {
        const std::string name = gui::fs::path(stations[i].file).stem().string();
        ASSERT_TRUE(poses.count(name)) << name;
        // Within 0.1 degrees and 2 cm at the station of job.json, relative to the fixed cloud;
        // the transforms act on the points about their origin.
        const glm::dmat4 got = glm::inverse(poses.at(fixedName)) * poses.at(name);
        const glm::dmat4 want = toOrigin * glm::inverse(stations[0].correction()) * stations[i].correction() *
                                glm::inverse(toOrigin);
        const glm::dmat4 err = glm::inverse(want) * got;
        const double deg =
            std::acos(std::clamp((err[0][0] + err[1][1] + err[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
        EXPECT_LT(deg, 0.1) << name;
        const glm::dvec4 st(glm::dvec3(stations[i].worldFromLocalPerturbed[3]) - origin, 1.0);
        EXPECT_LT(glm::length(glm::dvec3(err * st) - glm::dvec3(st)), 0.02) << name;
    }
    // One Ctrl+Z puts every cloud back.
    ASSERT_TRUE(rgClick(s, "Close##regoptsdlg", ""));
    ASSERT_TRUE(s.key("ctrl+z"));
    ASSERT_TRUE(rgStatusHas(s, "Undo: ")) << s.windows()["status"].str();
    layOutLocalJob();

    EXPECT_EQ(s.close(), 0) << s.program->err();
}
