// Registering a simulated scan job on the running program: the stations opened unlocked from
// a project, one fixed, Register and solve from the Batch registration card, the report read
// back against job.json, one Ctrl+Z; then a scanner-local job laid out in rows for
// registration, Global register refused without two picked clouds, its every cloud locked
// answered by unlocking all but the fixed one, and the job placed by Global register: every station of its report right against job.json or left out and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "gui/reg_job_fixture.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

bool rgStatusHas(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitForStatus(gui::textHas(text), frames);
}

// Clicks an item of the panel once it shows and is enabled, scrolling the panel to it.
bool rgClick(gui::Session& s, const std::string& label, const std::string& window) {
    if (gui::clickInSight(s, label, window)) return true;
    ADD_FAILURE() << "no click on " << label << "; modal '" << s.windows()["modal"]["name"].str()
                  << "'; status: " << s.windows()["status"].str();
    return false;
}

}  // namespace

TEST(RegistrationGui, RegisterAndSolveAScanJobAndGlobalRegisterAnother) {
    gui::TempDir files;
    const gui::fs::path placed = files.path / "placed", local = files.path / "local";
    ASSERT_TRUE(gui::writeScanJob(placed, 0));
    // The scan job as nirpo-synth makes it, not one picked to pass.
    ASSERT_TRUE(gui::writeScanJob(local, 1));
    const std::vector<testscene::JobStation> stations = testscene::readJobJson((placed / "job.json").string());
    ASSERT_GE(stations.size(), 3u);
    const gui::fs::path project = files.path / "job.nirpo";
    gui::writeStationProject(placed, stations, project);
    // The scanner-local job: each file in its scanner's frame (the scanner at the origin, the
    // truth of a station its true pose), scanned room, doorway, room, front door.
    std::vector<testscene::JobStation> ls = testscene::readJobJson((local / "job.json").string());
    ASSERT_EQ(ls.size(), 4u);
    for (testscene::JobStation& st : ls) st.worldFromLocalPerturbed = glm::dmat4(1.0);
    gui::writeStationSidecars(local, ls, {0, 2, 1, 3});

    gui::Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    // A scanner-local job opened as a folder and laid out in rows (whatever the pair search).
    auto layOutLocalJob = [&] {
        ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
        ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
        ASSERT_TRUE(s.type(local.string()));
        ASSERT_TRUE(s.key("Return"));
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
    // Find pairs fills the table first; a table left empty says why at once.
    std::string found;
    ASSERT_TRUE(s.waitForStatus(
        [](const std::string& st) {
            return st.rfind("Batch registration: 0 pairs", 0) == 0 || st.find("Pose graph") != std::string::npos;
        },
        20000, &found))
        << s.statusLog();
    ASSERT_NE(found.find("Pose graph"), std::string::npos) << found;
    // The whole run: both passes and the end note.
    // The run's work is on its own threads: on a loaded machine frames outpace it, so the wait
    // is bounded by time, generously, not by frames.
    ASSERT_TRUE(s.waitFor([&] { return s.find("Cancel registration##regbcancel").type != Json::Object; }, 900.0));
    ASSERT_TRUE(rgClick(s, "Save report...##regreport", ""));
    const gui::fs::path csv = files.path / "registration.csv";
    ASSERT_TRUE(gui::saveRegReport(s, csv));
    ASSERT_TRUE(rgStatusHas(s, "Registration report written: ")) << s.windows()["status"].str();
    // Scrolled down to the report, the dialog keeps Close in reach: only its settings scroll.
    const Json close = s.find("Close##regoptsdlg", "");
    ASSERT_EQ(close.type, Json::Object);
    EXPECT_FALSE(close["clipped"].boolean()) << "Close scrolled out of the dialog";
    glm::dvec3 origin(0.0);
    const auto poses = gui::regReportTransforms(csv, &origin);
    ASSERT_EQ(poses.size(), stations.size());
    ASSERT_TRUE(poses.count(gui::fs::path(stations[0].file).stem().string()));
    for (size_t i = 1; i < stations.size(); ++i) {
        const std::string name = gui::fs::path(stations[i].file).stem().string();
        ASSERT_TRUE(poses.count(name)) << name;
        // Within 0.1 degrees and 2 cm at the station of job.json, relative to the fixed cloud.
        const gui::OffTruth off = gui::offJobJson(poses, origin, stations, 0, i);
        EXPECT_LT(off.deg, 0.1) << name;
        EXPECT_LT(off.shift, 0.02) << name;
    }
    // One Ctrl+Z puts every cloud back.
    ASSERT_TRUE(rgClick(s, "Close##regoptsdlg", ""));
    // A key pressed while the dialog still closes goes to it; pressed again only when no undo
    // showed for many frames, so it never undoes twice.
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Close##regoptsdlg", "").type != Json::Object; }, 600));
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+z", [&] { return s.windows()["status"].str().find("Undo: ") != std::string::npos; }, 3, 600))
        << s.windows()["status"].str();

    // The Registration panel as it first opens: the summary wraps clear of the maximise button.
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+KP_Multiply", [&] { return s.find("##regsummary", "Registration").type == Json::Object; }, 3, 600));
    auto box = [&](const std::string& label) {
        const Json r = s.find(label, "Registration")["rect"];
        return r.type == Json::Array && r.a.size() == 4 ? std::array<double, 4>{r[0].num(), r[1].num(), r[2].num(), r[3].num()}
                                                         : std::array<double, 4>{0, 0, 0, 0};
    };
    const std::array<double, 4> line = box("##regsummary"), maximise = box("[]##panelmax");
    if (maximise[2] > 0.0) {  // floating (a docked panel has no such button)
        EXPECT_TRUE(line[0] + line[2] <= maximise[0] || line[1] >= maximise[1] + maximise[3] ||
                    line[1] + line[3] <= maximise[1])
            << "the summary runs under the maximise button";
    }
    ASSERT_TRUE(s.key("ctrl+KP_Multiply"));

    // The scanner-local job in the program started again with no cloud open (its files bear the
    // placed job's names): laid out in rows; Global register with no cloud picked says so and
    // starts nothing; with its clouds unlocked (a laid-out cloud keeps its file's lock), it
    // places the job.
    s.args = {};
    ASSERT_TRUE(s.restart()) << (s.program ? s.program->err() : "");
    layOutLocalJob();
    // The card may come back open from the last run: looked for before its header is clicked.
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    if (s.find("None##regpicknone", panel).type != Json::Object &&
        gui::revealInWindow(s, "None##regpicknone", panel).type != Json::Object) {
        ASSERT_TRUE(rgClick(s, "Batch registration", panel));
    }
    ASSERT_TRUE(rgClick(s, "None##regpicknone", panel));
    ASSERT_TRUE(rgClick(s, "Global register##regglobal", panel));
    EXPECT_TRUE(rgStatusHas(s, "Global search: pick at least two clouds.")) << s.windows()["status"].str();
    ASSERT_TRUE(rgClick(s, "All##regpickall", panel));
    // Every laid-out cloud is locked: the Locked clouds question offers no Continue (the solve
    // could move none) but to unlock all but the fixed cloud, its buttons on the screen; that
    // answer starts the run.
    ASSERT_TRUE(rgClick(s, "Global register##regglobal", panel));
    const char* unlock = "Unlock all but the fixed cloud##globalwarn";
    ASSERT_TRUE(s.waitUntil([&] { return s.find(unlock, "").type == Json::Object; }, 600))
        << "modal '" << s.windows()["modal"]["name"].str() << "'";
    EXPECT_NE(s.find("Continue##globalwarn", "").type, Json::Object);
    for (const char* button : {unlock, "Cancel##globalwarn"})
        EXPECT_FALSE(s.find(button, "")["clipped"].boolean()) << button << " off the question";
    ASSERT_TRUE(rgClick(s, unlock, ""));
    // Done once the search has run and neither it nor the Register and solve it starts is left.
    bool searched = false;
    std::string note;
    ASSERT_TRUE(s.waitFor(
        [&] {
            const bool cancels = s.find("Cancel global search##regglobalcancel").type == Json::Object ||
                                 s.find("Cancel registration##regbcancel").type == Json::Object;
            s.statusSeen(gui::textStarts("Global search"), &note);
            searched = searched || cancels || !note.empty();
            const Json start = s.find("Global register##regglobal", panel);
            return searched && !cancels && start.type == Json::Object && !start["status"]["disabled"].boolean();
        },
        900.0))
        << s.windows()["status"].str();
    const std::string summary = s.windows()["status"].str();
    std::printf("[registration] %s\n[registration] %s\n", note.c_str(), summary.c_str());
    EXPECT_EQ(note.find(" 0 pairs accepted"), std::string::npos) << note;
    ASSERT_TRUE(rgClick(s, "Register options##regopts", panel));
    ASSERT_TRUE(rgClick(s, "Save report...##regreport", ""));
    const gui::fs::path placedCsv = files.path / "global.csv";
    ASSERT_TRUE(gui::saveRegReport(s, placedCsv));
    ASSERT_TRUE(rgStatusHas(s, "Registration report written: ")) << s.windows()["status"].str();
    std::map<std::string, glm::dvec3> origins;
    std::map<std::string, std::string> states;
    const auto placedPoses = gui::regReportTransforms(placedCsv, &origin, &origins, &states);
    ASSERT_EQ(placedPoses.size(), ls.size());
    const std::string fixedName = gui::fs::path(ls[0].file).stem().string();
    ASSERT_TRUE(placedPoses.count(fixedName));
    for (size_t i = 1; i < ls.size(); ++i) {
        const std::string name = gui::fs::path(ls[i].file).stem().string();
        ASSERT_TRUE(placedPoses.count(name)) << name;
        // Called placed with the fixed cloud: within 0.1 degrees and 2 cm at its scanner of
        // job.json, relative to it. Otherwise left out, and named in what the run said.
        const gui::OffTruth off = gui::offJobJsonEach(placedPoses, origins, ls, 0, i);
        const bool placed = (states[name] == "fixed" || states[name] == "solved") &&
                            (states[fixedName] == "fixed" || states[fixedName] == "solved");
        std::printf("[registration] %s %s, off job.json: %.4f deg, %.4f m\n", name.c_str(), states[name].c_str(),
                    off.deg, off.shift);
        if (placed) {
            EXPECT_LT(off.deg, 0.1) << name << "\n" << note << "\n" << summary;
            EXPECT_LT(off.shift, 0.02) << name << "\n" << note << "\n" << summary;
        } else {
            EXPECT_TRUE(note.find(name) != std::string::npos || summary.find(name) != std::string::npos)
                << name << " left out and not named\n" << note << "\n" << summary;
        }
    }
    ASSERT_TRUE(rgClick(s, "Close##regoptsdlg", ""));
    EXPECT_EQ(s.close(), 0) << s.program->err();
}
