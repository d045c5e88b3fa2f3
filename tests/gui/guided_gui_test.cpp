// Guided registration of a simulated scan job on the running program: every station opened
// locked (as a folder laid out for registration lands) from a project in the order a surveyor
// walked them, without scan times, the run started from the Guided registration card and the
// locked-clouds question answered by unlocking all but the fixed cloud, the residual
// paint put on and off, the poses cycled, a cloud dragged with the move gizmo and the pair
// refined where it stands; the run saved there, then the pair refused and the run ended; the
// saved project opened again in a new program, the pair back where it was left; one accept
// undone, then every pair accepted where the card lets Accept join it and refused where it
// turns Accept off, until the run ends with its joint solve; the registration report read back
// against job.json, every cloud solved but the fixed one; one Ctrl+Z and Ctrl+Y give the poses
// and the states back; and a second start told plainly that one bundle already holds everything. While a pair is on show no other cloud is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "cloudstore/cloud_pose.h"
#include "gui/reg_job_fixture.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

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

// The project's clouds open (their octrees built when asked).
bool ggCloudsOpen(gui::Session& s, double n) {
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == n;
    });
    return cloud["open"].num() == n;
}

// The Guided registration card open in front once the program has restarted (it may remember
// the card open).
bool ggCardShown(gui::Session& s, const char* panel) {
    if (!gui::showDockedPanel(s, panel)) return false;
    // Items scrolled out of the panel are not listed: looked for by scrolling before the header
    // is clicked (a click on an open card's header would close it).
    for (const char* inside : {"Start guided registration##guidedstart", "End guided registration##guidedend"})
        if (s.find(inside, panel).type == Json::Object || gui::revealInWindow(s, inside, panel).type == Json::Object)
            return true;
    return ggClick(s, "Guided registration", panel);
}

// A spot the 3D view reports (a cloud's marker, a gizmo handle), once it shows.
bool ggMarkAt(gui::Session& s, const std::string& label, int& x, int& y, int frames = 300) {
    return s.waitUntil(
        [&] {
            const Json m = s.find(label);
            return m.type == Json::Object && !m["clipped"].boolean() && gui::Session::centre(m, x, y);
        },
        frames);
}

// Clicks a reported spot until pred holds (a click that arrives with a busy frame can be lost).
bool ggClickMarkUntil(gui::Session& s, const std::string& label, const std::function<bool()>& pred) {
    for (int tries = 0; tries < 3; ++tries) {
        int x = 0, y = 0;
        if (!ggMarkAt(s, label, x, y) || !s.clickAt(x, y)) return false;
        if (s.waitUntil(pred, 120)) return true;
    }
    return false;
}

// The Hot cloud moved off its place with the move gizmo: picked by its marker, the gizmo armed
// by a click on its centre, an arrow dragged a few pixels (well inside the refinement's
// capture). True once the gizmo's centre, which travels with the cloud, has moved.
bool ggDragWithTheGizmo(gui::Session& s, const std::string& cloud) {
    const std::string gizmo = "Pivot gizmo '" + cloud + "'##viewmark";
    auto shown = [&](const std::string& label) { return s.find(label).type == Json::Object; };
    if (!shown(gizmo) && !ggClickMarkUntil(s, "Cloud centre '" + cloud + "'##viewmark", [&] { return shown(gizmo); }))
        return false;
    std::string arrow;
    auto armed = [&] {
        for (const char* a : {"Move along X##viewmark", "Move along Y##viewmark", "Move along Z##viewmark"})
            if (shown(a)) {
                arrow = a;
                return true;
            }
        return false;
    };
    if (!armed() && !ggClickMarkUntil(s, gizmo, armed)) return false;
    for (int tries = 0; tries < 2; ++tries) {
        int cx = 0, cy = 0, ax = 0, ay = 0;
        if (!ggMarkAt(s, gizmo, cx, cy) || !ggMarkAt(s, arrow, ax, ay)) return false;
        const double len = std::hypot(double(ax - cx), double(ay - cy));
        const int dx = int(std::lround(10.0 * (ax - cx) / len)), dy = int(std::lround(10.0 * (ay - cy) / len));
        if (!s.drag(ax, ay, ax + dx, ay + dy, 1, 4)) return false;
        int nx = 0, ny = 0;
        if (s.waitUntil([&] { return ggMarkAt(s, gizmo, nx, ny, 1) && std::hypot(nx - cx, ny - cy) > 4.0; }, 120))
            return true;
    }
    return false;
}

}  // namespace

TEST(GuidedGui, RegisterAScanJobPairByPair) {
    gui::TempDir files;
    const gui::fs::path job = files.path / "job";
    ASSERT_TRUE(gui::writeScanJob(job, 0, {"walkOrder=1"}));
    // Every station, listed in the order a surveyor walks the house (the first room, the doorway,
    // the second room, ...), their scan times taken away as a LAS without them: the open order
    // stands in for time, so every pair the run shows shares what both scanners saw.
    const std::vector<testscene::JobStation> stations = testscene::readJobJson((job / "job.json").string());
    for (const testscene::JobStation& st : stations) gui::fs::remove(job / (st.file + ".time.txt"));
    ASSERT_GE(stations.size(), 4u);
    const gui::fs::path project = files.path / "job.nirpo";
    // Every cloud locked, as a folder laid out for registration lands: the start asks about them.
    gui::writeStationProject(job, stations, project, {}, true);

    gui::Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    const double n = double(stations.size());
    ASSERT_TRUE(ggCloudsOpen(s, n)) << s.program->err();

    const char* panel = "Point cloud edit";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(ggClick(s, "Guided registration", panel));
    ASSERT_TRUE(ggClick(s, "Start guided registration##guidedstart", panel));
    // The locked-clouds question the other roads ask: nothing could move, so only unlocking goes on.
    ASSERT_TRUE(gui::clickWhenShown(s, "Unlock all but the fixed cloud##globalwarn", "")) << ggStatus(s);
    ASSERT_TRUE(s.waitForStatus(gui::textHas("unlocked: all but the fixed cloud"), 2000)) << s.statusLog();
    const char* accept = "Accept and next##guidedaccept";
    const char* refuse = "Refuse and next##guidedrefuse";
    // The first pair's search ends with the pair on show.
    ASSERT_TRUE(s.waitUntil([&] { return ggEnabled(s, accept, panel); }, 40000)) << ggStatus(s);
    if (ggStatus(s).find("no match") != std::string::npos) {
        const std::string status = ggStatus(s);
        EXPECT_EQ(s.close(), 0) << s.program->err();
        GTEST_SKIP() << "the pose search found no pose for the first pair: " << status;
    }
    // The pair is shown alone: no other cloud is drawn, nor its centre, name or gizmo.
    const auto othersHidden = [&] {
        for (size_t i = 2; i < stations.size(); ++i) {
            const std::string name = gui::fs::path(stations[i].file).stem().string();
            for (const std::string& mark : {"Cloud centre '" + name + "'##viewmark", "Pivot gizmo '" + name + "'##viewmark"})
                if (s.find(mark).type == Json::Object) return false;
        }
        return true;
    };
    EXPECT_TRUE(ggSteady(s, othersHidden, 600)) << "a cloud outside the pair is drawn";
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
        // What the card says of a pose can push the button below the panel's edge: it is brought
        // into sight first, as a user scrolls to it.
        ASSERT_TRUE(gui::revealInWindow(s, label, panel).type == Json::Object) << label;
        ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, label, panel); }, 2000)) << label;
        ASSERT_TRUE(s.click(label, panel)) << label;
        const std::string shows = "Pose " + std::to_string(k % poseCount + 1) + " of " + std::to_string(poseCount) + ": ";
        ASSERT_TRUE(s.waitForStatus(gui::textStarts(shows), 2000)) << s.statusLog();
    }
    // The Hot cloud (the second scan of the walk) dragged off its place with the move gizmo, then
    // Refine from current pose: the fine alignment runs from there and the pair comes back on show.
    ASSERT_TRUE(ggDragWithTheGizmo(s, gui::fs::path(stations[1].file).stem().string())) << ggStatus(s);
    ASSERT_TRUE(ggClick(s, "Refine from current pose##guidedrefine", panel));
    ASSERT_TRUE(s.waitUntil([&] { return ggStatus(s).rfind("Refining ", 0) == 0 || ggEnabled(s, accept, panel); }, 2000))
        << ggStatus(s);
    ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, accept, panel); }, 40000)) << ggStatus(s);
    std::printf("[guided] refined: %s\n", ggStatus(s).c_str());
    // The run saved with the refined pair on show (opened again in a new program below: the pair
    // comes back where it was left, no search needed, and the run goes on from there).
    const gui::fs::path midRun = files.path / "mid-run.nirpo";
    ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
    ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
    ASSERT_TRUE(gui::answerFileDialog(s, midRun.string()));
    ASSERT_TRUE(s.waitUntil(
        [&] { return s.program->err().find("[project] Project saved.") != std::string::npos; }, 2000))
        << s.program->err();
    if (s.waitUntil([&] { return s.find("OK", "Project saved##saveok").type == Json::Object; }, 600)) {
        ASSERT_TRUE(s.click("OK", "Project saved##saveok"));
    }
    // Refuse and next: the pose comes off and the first scan is tested against the next one (a
    // search runs); End guided registration stops it and says where the run ended.
    bool refused = false;
    for (int tries = 0; tries < 3 && !refused; ++tries) {
        ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, accept, panel); }, 2000)) << ggStatus(s);
        ASSERT_TRUE(s.click("Refuse and next##guidedrefuse", panel));
        refused = s.waitUntil([&] { return !ggEnabled(s, accept, panel); }, 300);
    }
    ASSERT_TRUE(refused) << ggStatus(s);
    ASSERT_TRUE(ggClick(s, "End guided registration##guidedend", panel));
    ASSERT_TRUE(s.waitForStatus(gui::textIs("Guided registration ended after round 1 (0 NoPair)."), 2000))
        << s.statusLog();

    // The project saved mid-run opened again in a new program.
    s.args = {midRun.string()};
    ASSERT_TRUE(s.restart()) << (s.program ? s.program->err() : "");
    // Later messages (a hidden cloud left unselected) may replace it: the recent ones count.
    ASSERT_TRUE(s.waitUntil(
        [&] {
            if (s.find("Build octree").type == Json::Object) s.click("Build octree");
            return s.statusSeen(
                gui::textStarts("Guided registration restored from the project: the pair is where it was left."));
        },
        8000))
        << s.statusLog();
    ASSERT_TRUE(ggCloudsOpen(s, n)) << s.program->err();
    ASSERT_TRUE(ggCardShown(s, panel));
    ASSERT_TRUE(s.waitUntil([&] { return ggEnabled(s, accept, panel); }, 2000)) << ggStatus(s);
    // One accept taken back, then accepted again.
    ASSERT_TRUE(ggClick(s, accept, panel));
    // Clicked once the card has held still for a few frames with no search running (a search
    // that starts or ends changes the card's height under the pointer).
    ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, "Undo last accept##guidedundo", panel); }, 40000))
        << ggStatus(s);
    // Scrolled to (a longer pose line pushes it below the panel's foot), and clicked again where
    // the card moved under the pointer (the next pair's search ending, the job's evidence landing).
    bool undone = false;
    for (int tries = 0; tries < 3 && !undone; ++tries) {
        ASSERT_TRUE(ggSteady(s, [&] { return ggEnabled(s, "Undo last accept##guidedundo", panel); }, 40000))
            << ggStatus(s);
        ASSERT_TRUE(ggClick(s, "Undo last accept##guidedundo", panel)) << ggStatus(s);
        undone = s.waitForStatus(gui::textHas("The last accept is undone"), 600);
    }
    ASSERT_TRUE(undone) << s.statusLog();
    // A careful user: Accept and next where the card lets Accept join the pair, Refuse and next
    // where it turns Accept off (no pose, or one the run doubts), until the run ends. A twin
    // asks for a judgement the test cannot make (noted with the accuracy).
    int accepts = 0, refuses = 0;
    bool finished = false, twin = false;
    std::string done;
    // The pair on show: Refuse is on whenever no search runs.
    const auto decides = [&] { return ggEnabled(s, refuse, panel); };
    for (int round = 0; round < 40 && !finished; ++round) {
        ASSERT_TRUE(s.waitUntil(
            [&] {
                finished = s.statusSeen(gui::textHas("Guided registration done"), &done);
                return finished || decides();
            },
            20000))
            << s.statusLog();
        if (finished) break;
        if (!ggSteady(s, decides, 400)) continue;
        const std::string shown = ggStatus(s);
        const bool take = ggEnabled(s, accept, panel);
        std::printf("[guided] %s %d: %s\n", take ? "accept" : "refuse", (take ? accepts : refuses) + 1, shown.c_str());
        twin = twin || shown.find("TWIN") != std::string::npos;
        // Scrolled to, as a user does where the card's pose line has pushed its buttons down.
        ASSERT_TRUE(ggClick(s, take ? accept : refuse, panel));
        ++(take ? accepts : refuses);
        // Taken once the message moves on (the next pair, a search, the end); a lost click leaves
        // it, and the loop clicks again.
        s.waitUntil([&] { return !decides() || ggStatus(s) != shown; }, 200);
    }
    ASSERT_TRUE(finished) << s.statusLog();
    // Every cloud joined.
    EXPECT_EQ(done.rfind("Guided registration done: every cloud ", 0), 0u) << done;
    EXPECT_GE(accepts, int(stations.size()) - 1);
    // The run, restored from the project, ends with the joint solve of the scans it joined.
    std::string solved;
    ASSERT_TRUE(s.waitUntil([&] { return s.statusSeen(gui::textHas("  Joint solve: "), &solved); }, 60000))
        << s.statusLog();
    std::printf("[guided] %s\n", solved.c_str());

    // The registration report: after the joint solve every station within 0.02 degrees and
    // 10 mm of job.json relative to the first.
    ASSERT_TRUE(ggClick(s, "Batch registration", panel));
    ASSERT_TRUE(ggClick(s, "Register options##regopts", panel));
    // The dialog's button may sit below its fold: scrolled to by the dialog's name.
    bool shown = s.waitUntil([&] { return s.find("Save report...##regreport").type == Json::Object; }, 120);
    for (const char* dialog : {"Register options##regoptsdlg", "Register options"})
        shown = shown || gui::revealInWindow(s, "Save report...##regreport", dialog).type == Json::Object;
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ggClick(s, "Save report...##regreport", ""));
    const gui::fs::path csv = files.path / "registration.csv";
    ASSERT_TRUE(gui::saveRegReport(s, csv));
    ASSERT_TRUE(s.waitForStatus(gui::textHas("Registration report written: "), 3000)) << s.statusLog();
    glm::dvec3 origin(0.0);
    std::map<std::string, std::string> states;
    const auto poses = gui::regReportTransforms(csv, &origin, nullptr, &states);
    ASSERT_EQ(poses.size(), stations.size());
    // The joint solve moved the joins it started from: one cloud fixed, every other solved.
    const auto stateCounts = [&](const std::map<std::string, std::string>& st) {
        std::string out;
        int fixed = 0, solved = 0;
        for (const auto& [name, state] : st) {
            fixed += state == "fixed";
            solved += state == "solved";
            if (state != "fixed" && state != "solved") out += " " + name + " " + state + ";";
        }
        return std::to_string(fixed) + " fixed, " + std::to_string(solved) + " solved" + out;
    };
    const std::string solvedStates = "1 fixed, " + std::to_string(stations.size() - 1) + " solved";
    EXPECT_EQ(stateCounts(states), solvedStates) << solved;
    // The pose of every cloud relative to the first against job.json.
    std::string offTruth;
    ASSERT_TRUE(poses.count(gui::fs::path(stations[0].file).stem().string()));
    for (size_t i = 1; i < stations.size(); ++i) {
        const std::string name = gui::fs::path(stations[i].file).stem().string();
        ASSERT_TRUE(poses.count(name)) << name;
        const gui::OffTruth off = gui::offJobJson(poses, origin, stations, 0, i);
        if (off.deg > 0.02 || off.shift > 0.01)
            offTruth += " " + name + " " + std::to_string(off.deg) + " deg " + std::to_string(off.shift) + " m;";
        std::printf("[guided] %s off job.json: %.4f deg, %.4f m\n", name.c_str(), off.deg, off.shift);
    }

    auto closeOptions = [&] {
        bool open = s.find("Close##regoptsdlg").type == Json::Object;
        for (const char* dialog : {"Register options##regoptsdlg", "Register options"})
            open = open || gui::revealInWindow(s, "Close##regoptsdlg", dialog).type == Json::Object;
        if (open) { EXPECT_TRUE(ggClick(s, "Close##regoptsdlg", "")); }
        EXPECT_TRUE(s.waitUntil([&] { return s.find("Close##regoptsdlg", "").type != Json::Object; }, 600));
    };
    closeOptions();

    // One Ctrl+Z takes the joint solve back in one line; Ctrl+Y gives its poses and its states
    // back, as the report says them.
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+z", [&] { return s.statusSeen(gui::textStarts("Undo: registration of ")); }, 3, 600))
        << s.statusLog();
    // Of the recent lines, one says the undo (a line a cloud would crowd the rest out).
    const std::string undoLog = s.statusLog();
    size_t undoLines = 0;
    for (size_t at = undoLog.find("] Undo: "); at != std::string::npos; at = undoLog.find("] Undo: ", at + 1)) ++undoLines;
    EXPECT_LE(undoLines, 1u) << undoLog;
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+y", [&] { return s.statusSeen(gui::textStarts("Redo: registration of ")); }, 3, 600))
        << s.statusLog();
    ASSERT_TRUE(ggClick(s, "Register options##regopts", panel));
    shown = s.waitUntil([&] { return s.find("Save report...##regreport").type == Json::Object; }, 120);
    for (const char* dialog : {"Register options##regoptsdlg", "Register options"})
        shown = shown || gui::revealInWindow(s, "Save report...##regreport", dialog).type == Json::Object;
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ggClick(s, "Save report...##regreport", ""));
    const gui::fs::path redone = files.path / "redone.csv";
    ASSERT_TRUE(gui::saveRegReport(s, redone));
    ASSERT_TRUE(s.waitForStatus(gui::textHas("Registration report written: "), 3000)) << s.statusLog();
    std::map<std::string, std::string> redoneStates;
    glm::dvec3 redoneOrigin(0.0);
    const auto redonePoses = gui::regReportTransforms(redone, &redoneOrigin, nullptr, &redoneStates);
    EXPECT_EQ(stateCounts(redoneStates), solvedStates);
    ASSERT_EQ(redonePoses.size(), poses.size());
    for (const auto& [name, m] : poses)
        EXPECT_TRUE(redonePoses.count(name) && tolm::matricesNear(redonePoses.at(name), m, 1e-6)) << name;
    closeOptions();

    // Everything in one bundle now: a new start says so and starts nothing.
    ASSERT_TRUE(ggClick(s, "Start guided registration##guidedstart", panel));
    EXPECT_TRUE(s.waitForStatus(gui::textIs("Guided registration: every picked cloud is already in one bundle."), 600))
        << s.statusLog();
    EXPECT_EQ(s.close(), 0) << s.program->err();
    // Accepting the first pose of every pair is right when the search shows the true pose
    // first, also where the rooms' 180-degree twin fits tighter; the joint solve takes the
    // joined scans to the survey's accuracy.
    EXPECT_TRUE(offTruth.empty()) << "off job.json after the joint solve:" << offTruth
                                  << (twin ? " (a pose on show was flagged ambiguous)" : "");
}
