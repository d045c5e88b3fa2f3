// The App's side of project jobs without a window: a failed load leaves the open project as it
// was, a join adds the shifted drawing as one undo step and opens only the clouds not yet
// open, and a far-away join waits for its shift question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "exchange/gui/file_dialog_window.h"
#include "project/gui/project_steps.h"
#include "project/project_jobs.h"
#include "shell/gui/app.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<tolm::LoadedOctree> projectTestCloud(const glm::dvec3& origin) {
    return app_test::memoryCloud(origin);
}

struct ProjectAppRig : app_test::AppRig {
    ProjectAppRig() : app_test::AppRig("appproject") {}
};

tolm::LineSeg lineAt(double x) {
    tolm::LineSeg l;
    l.a[0] = x;
    l.b[0] = x + 1;
    l.a[1] = l.b[1] = 1;
    l.a[2] = l.b[2] = 2;
    return l;
}

}  // namespace

TEST(AppProject, FailedLoadKeepsTheOpenProject) {
    ProjectAppRig rig;
    App& a = *rig.app;
    a.projectPath = rig.path("open.nirpo");
    a.projectName = "open";
    const std::string bad = rig.path("cut.nirpo");
    std::ofstream(bad) << "{\"version\": 1, \"lines\": [[0,";
    a.startProjectJob(bad, true, false, false);
    EXPECT_TRUE(a.projectJobRunning());
    a.startProjectJob(rig.path("second.nirpo"), true, false, false);  // ignored while busy
    EXPECT_EQ(a.projectState->projectJob->path, bad);
    for (int i = 0; i < 500 && !a.projectState->projectJob->done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.landProject();
    EXPECT_FALSE(a.projectJobRunning());
    EXPECT_FALSE(a.projectState->projectJob->busy.load());
    EXPECT_EQ(a.projectState->projectMessage.rfind("Load failed: ", 0), 0u) << a.projectState->projectMessage;
    EXPECT_EQ(a.projectPath, rig.path("open.nirpo"));
    EXPECT_EQ(a.projectName, "open");
}

TEST(AppProject, JoinAddsShiftedDrawingAsOneUndoStepAndSkipsOpenClouds) {
    ProjectAppRig rig;
    App& a = *rig.app;
    const std::string open = rig.path("a.las");
    a.cloudLands(projectTestCloud({0, 0, 0}), open);
    ASSERT_EQ(a.clouds.size(), 1u);
    a.shared.lines.replace({lineAt(-50)});
    a.projectState->pendingJoin.path = rig.path("other.nirpo");
    a.projectState->pendingJoin.drawing.lines = {lineAt(0), lineAt(5)};
    a.projectState->pendingJoin.clouds = {open, rig.path("b.las")};
    a.projectState->pendingJoin.pending = true;
    const double shift[3] = {100, 0, 0};
    a.joinProject(shift);
    const std::vector<tolm::LineSeg> lines = a.shared.lines.copy();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_DOUBLE_EQ(lines[1].a[0], 100);
    EXPECT_DOUBLE_EQ(lines[2].a[0], 105);
    EXPECT_EQ(a.openQueue, std::vector<std::string>{rig.path("b.las")});
    EXPECT_EQ(a.projectState->projectMessage, "Project joined.");
    EXPECT_EQ(a.shared.statusText(),
              "Joined other.nirpo: 2 drawn items, 1 cloud opening, all of it shifted (the ones already open were "
              "left as they are).");
    EXPECT_FALSE(a.projectState->pendingJoin.pending);
    // The joined cloud keeps the shift for when it lands.
    ASSERT_TRUE(a.cloudList->pendingProjectLines.count(rig.path("b.las")));
    App::CloudSlot probe;
    probe.path = rig.path("b.las");
    ASSERT_TRUE(a.parseCloudLine(a.cloudList->pendingProjectLines[rig.path("b.las")], probe, nullptr));
    EXPECT_DOUBLE_EQ(probe.shift[0], 100);

    tolm::undoStep(a.view.drawingUndo, a.shared, a.view.drawingSelection);
    ASSERT_EQ(a.shared.lines.copy().size(), 1u);
    EXPECT_DOUBLE_EQ(a.shared.lines.copy()[0].a[0], -50);
}

TEST(AppProject, FarJoinWaitsForTheShiftQuestionNearJoinDoesNot) {
    const struct {
        double there;
        bool asks;
    } cases[] = {{4.5 + 12345.0, true}, {4.5 + 9900.0, false}};
    for (const auto& c : cases) {
        ProjectAppRig rig;
        App& a = *rig.app;
        a.cloudLands(projectTestCloud({0, 0, 0}), rig.path("a.las"));
        tolm::ProjLoad job;
        job.path = rig.path("far.nirpo");
        job.joined.lines = {lineAt(c.there - 0.5)};
        app_test::roleStep(a, *a.projectState, tolm::landJoin, job);
        EXPECT_EQ(a.projectState->joinShiftRequest, c.asks) << c.there;
        EXPECT_EQ(a.projectState->pendingJoin.pending, c.asks);
        EXPECT_EQ(a.shared.lines.copy().size(), c.asks ? 0u : 1u);
        if (c.asks) {
            EXPECT_DOUBLE_EQ(a.projectState->pendingJoin.shift[0], -12350.0);  // rounded to whole 10 m
            EXPECT_NEAR(a.projectState->pendingJoin.distance, 12345.0, 1e-6);
        }
    }
}

// A save that cannot write reports why and leaves the old file and the project's identity as
// they were.
TEST(AppProject, FailedSaveKeepsTheOldFileAndTheProject) {
    ProjectAppRig rig;
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    const std::string target = rig.path("site.nirpo");
    std::ofstream(target) << "{\"version\": 1}";
    fs::create_directories(target + ".tmp");  // the writer's temporary file cannot be made
    a.projectPath.clear();
    a.projectName = "Untitled";
    std::string error;
    EXPECT_FALSE(a.writeProject(target, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    std::ifstream f(target);
    std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "{\"version\": 1}");
    EXPECT_TRUE(a.projectPath.empty());
    EXPECT_EQ(a.projectName, "Untitled");
    EXPECT_TRUE(a.recentProjects.empty());
    a.projectState->quitAfterSave = true;
    app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, "");  // a cancelled dialog: nothing written, "Save and quit" dropped
    EXPECT_FALSE(a.projectState->quitAfterSave);
    nirpo_test::destroyHeadlessImGui(ctx);
}

// A save draws no frame of its own: its thumbnail is the image the view last showed. A frame
// drawn for the save (a capture draws every node in view) held the window for many seconds on
// a job of big scans.
TEST(AppProject, SaveDrawsNoFrameOfItsOwn) {
    ProjectAppRig rig;
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.cloud = app_test::memoryCloud(glm::dvec3(0.0), 1000);
    a.view.live.windowWidth = 640;  // the view has shown a frame
    a.view.live.windowHeight = 480;
    const uint64_t before = a.view.framesAsked;
    std::string error;
    ASSERT_TRUE(a.writeProject(rig.path("job.nirpo"), &error)) << error;
    EXPECT_EQ(a.view.framesAsked, before);
    EXPECT_TRUE(fs::exists(rig.path("job.nirpo")));
    nirpo_test::destroyHeadlessImGui(ctx);
}

// A landed load replaces the open clouds with the project's; the drawing's history restarts.
// Clouds a project from elsewhere reaches only outside its folder are asked about once, each
// named once (the current cloud is one of the list), and open on "Open" or are named in the
// status line on "Don't open"; a project on the recent list opens them all at once.
TEST(AppProject, LoadOpensItsCloudsAndAsksOnceAboutThoseOutsideAStrangersFolder) {
    const struct {
        bool recent;
        int answer;  // 0 none needed, 1 Open, 2 Don't open
    } cases[] = {{false, 1}, {false, 2}, {true, 0}};
    for (const auto& c : cases) {
        ProjectAppRig rig;
        App& a = *rig.app;
        fs::create_directories(rig.dir / "project");
        fs::create_directories(rig.dir / "scans");
        const std::string inside = rig.path("project/a.las"), outside = rig.path("scans/b.las");
        std::ofstream(inside) << "x";
        std::ofstream(outside) << "x";
        const std::string project = rig.path("project/site.nirpo");
        // Saved on another machine: the absolute paths are not these.
        std::ofstream(project) << "{\"version\": 1, \"cloud\": \"/old/scans/b.las\", \"cloudrel\": \"../scans/b.las\", "
                                  "\"cloudlist\": [\"/old/project/a.las\", \"/old/scans/b.las\"], "
                                  "\"cloudlistrel\": [\"a.las\", \"../scans/b.las\"]}";
        if (c.recent) a.recentProjects = {project};
        a.cloudLands(projectTestCloud({0, 0, 0}), rig.path("old.las"));
        tolm::pushLinesUndo(a.view.drawingUndo, a.shared, {lineAt(1)});
        a.startProjectJob(project, false, false, false);
        for (int i = 0; i < 500 && !a.projectState->projectJob->done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a.landProject();
        ASSERT_EQ(a.projectState->projectMessage, "Project loaded.") << a.projectState->projectMessage;
        EXPECT_TRUE(a.clouds.empty());
        EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());
        EXPECT_EQ(a.cloudPath, outside);
        if (c.recent) {
            EXPECT_EQ(a.openQueue, (std::vector<std::string>{inside, outside}));
            EXPECT_TRUE(a.projectState->outsideClouds.paths.empty());
            continue;
        }
        EXPECT_EQ(a.openQueue, std::vector<std::string>{inside});
        EXPECT_EQ(a.projectState->outsideClouds.paths, std::vector<std::string>{outside});
        EXPECT_TRUE(a.projectState->outsideClouds.popup);
        app_test::roleStep(a, *a.projectState, tolm::answerOutsideClouds, c.answer == 1);
        EXPECT_TRUE(a.projectState->outsideClouds.paths.empty());
        if (c.answer == 1) {
            EXPECT_EQ(a.openQueue, (std::vector<std::string>{inside, outside}));
        } else {
            EXPECT_EQ(a.openQueue, std::vector<std::string>{inside});
            EXPECT_EQ(a.shared.statusText(),
                      "Project loaded; not opened because the project names them outside its folder: b.las. Open "
                      "them from the Open panel if they are yours.");
        }
    }
}

// A joined project's clouds outside its folder wait for the same answer before the join goes on.
TEST(AppProject, JoinWaitsForTheAnswerAboutCloudsOutsideItsFolder) {
    for (const bool open : {true, false}) {
        ProjectAppRig rig;
        App& a = *rig.app;
        tolm::ProjLoad job;
        job.path = rig.path("other/far.nirpo");
        job.cloudList = {rig.path("other/a.las"), rig.path("b.las")};
        job.cloudLines = {"", ""};
        job.cloudsOutside = {rig.path("b.las")};
        job.joined.lines = {lineAt(0)};
        app_test::roleStep(a, *a.projectState, tolm::landJoin, job);
        EXPECT_TRUE(a.shared.lines.copy().empty()) << "the join waits";
        EXPECT_EQ(a.projectState->outsideClouds.paths, std::vector<std::string>{rig.path("b.las")});
        app_test::roleStep(a, *a.projectState, tolm::answerOutsideClouds, open);
        EXPECT_EQ(a.shared.lines.copy().size(), 1u);
        EXPECT_FALSE(a.projectState->pendingJoin.pending);
        if (open) {
            EXPECT_EQ(a.openQueue, (std::vector<std::string>{rig.path("other/a.las"), rig.path("b.las")}));
            EXPECT_EQ(a.shared.statusText(), "Joined far.nirpo: 1 drawn item, 2 clouds opening.");
        } else {
            EXPECT_EQ(a.openQueue, std::vector<std::string>{rig.path("other/a.las")});
            EXPECT_NE(a.shared.statusText().find("1 cloud opening. Clouds not opened because the project names them "
                                                 "outside its folder: b.las."),
                      std::string::npos)
                << a.shared.statusText();
        }
    }
}

// Save project... starts in the project's folder, else where the last dialog closed, else in
// the first cloud's folder; a folder that is gone is passed over.
TEST(AppProject, SaveDialogStartsInTheProjectsOrTheLastOrTheCloudsFolder) {
    ProjectAppRig rig;
    App& a = *rig.app;
    for (const char* f : {"project", "last", "scans"}) fs::create_directories(rig.dir / f);
    a.cloudLands(projectTestCloud({0, 0, 0}), rig.path("scans/a.las"));
    const struct {
        std::string project, last, want;
    } cases[] = {
        {rig.path("project/site.nirpo"), rig.path("last"), rig.path("project")},
        {"", rig.path("last"), rig.path("last")},
        {"", rig.path("gone"), rig.path("scans")},
        {rig.path("gone/site.nirpo"), "", rig.path("scans")},
    };
    for (const auto& c : cases) {
        a.projectPath = c.project;
        tolm::setLastDialogFolder(c.last);
        a.saveProject();
        EXPECT_EQ(a.projectState->projectSaveDialog.model.folder, c.want) << c.project << " | " << c.last;
    }
    tolm::setLastDialogFolder("");
}

// A project's bundle links come back when its clouds open again, in either landing order, and
// a link whose figures do not read as numbers is not made.
TEST(AppProject, SavedBundleLinksComeBackWhenBothCloudsOpen) {
    ProjectAppRig rig;
    const std::string pa = rig.path("a.las"), pb = rig.path("b.las");
    std::string lineA, lineB;
    glm::dmat4 rel(1.0);
    rel[3] = glm::dvec4(1.5, -2.0, 0.25, 1.0);
    {
        App& a = *rig.app;
        a.cloudLands(projectTestCloud({0, 0, 0}), pa);
        a.cloudLands(projectTestCloud({0, 0, 0}), pb);
        ASSERT_EQ(a.clouds.size(), 2u);
        tolm::CloudLink l;
        l.idA = a.clouds[0].id, l.idB = a.clouds[1].id;
        l.relative = rel;
        l.overlap = 0.4, l.rmse = 0.006;
        a.bundleLinks.push_back(l);
        lineA = a.writeCloudLine(a.clouds[0], true);
        lineB = a.writeCloudLine(a.clouds[1], true);
    }
    ASSERT_NE(lineA.find(" link "), std::string::npos) << lineA;
    for (const bool bFirst : {false, true}) {
        ProjectAppRig again;
        App& a = *again.app;
        a.cloudList->pendingProjectLines[pa] = lineA;
        a.cloudList->pendingProjectLines[pb] = lineB;
        a.cloudLands(projectTestCloud({0, 0, 0}), bFirst ? pb : pa);
        EXPECT_TRUE(a.bundleLinks.empty()) << "one end is not open yet";
        a.cloudLands(projectTestCloud({0, 0, 0}), bFirst ? pa : pb);
        ASSERT_EQ(a.bundleLinks.size(), 1u) << "b first: " << bFirst;
        const tolm::CloudLink& l = a.bundleLinks[0];
        EXPECT_EQ(l.idA, a.clouds[size_t(a.cloudSlotByPath(pa))].id);
        EXPECT_EQ(l.idB, a.clouds[size_t(a.cloudSlotByPath(pb))].id);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(l.relative[c][r], rel[c][r], 1e-9);
        EXPECT_NEAR(l.rmse, 0.006, 1e-12);
        EXPECT_TRUE(a.cloudList->pendingLinkLines.empty());
    }
    // A link row that is not finite.
    ProjectAppRig bad;
    App& a = *bad.app;
    const size_t at = lineA.find(" link ");
    std::string broken = lineA;
    const size_t firstRow = broken.find(' ', broken.find(' ', broken.find(' ', at + 6) + 1) + 1);
    broken.insert(firstRow + 1, "nan");
    broken.erase(firstRow + 4, broken.find(' ', firstRow + 4) - (firstRow + 4));
    a.cloudList->pendingProjectLines[pa] = broken;
    a.cloudList->pendingProjectLines[pb] = lineB;
    a.cloudLands(projectTestCloud({0, 0, 0}), pa);
    a.cloudLands(projectTestCloud({0, 0, 0}), pb);
    EXPECT_TRUE(a.bundleLinks.empty()) << broken;
}
