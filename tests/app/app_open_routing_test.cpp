#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloudstore/open_job.h"
#include "registration/workflow/reg_layout.h"
#include "shell/gui/app.h"

namespace fs = std::filesystem;

namespace {

struct RoutingRig {
    fs::path dir = fs::temp_directory_path() / ("nirpo_approute_" + std::to_string(::getpid()));
    std::unique_ptr<App> app;
    RoutingRig() {
        fs::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        app = std::make_unique<App>();
        app->cleanHash = app->projectStateHash();  // as after start-up: nothing to save yet
    }
    ~RoutingRig() {
        tolm::OpenJobOutcome out;
        while (tolm::openJobState().busy.load()) std::this_thread::yield();
        tolm::takeOpenJobOutcome(tolm::openJobState(), &out);
        ::unsetenv("NIRPO_SETTINGS_DIR");
        fs::remove_all(dir);
    }
    std::string file(const std::string& name, const std::string& text = "x") const {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    std::string open(const std::vector<std::string>& paths) {
        app->shared.setStatus("");
        app->setPickedFiles(paths);
        app->openPaths();
        return app->shared.statusText();
    }
};

}  // namespace

TEST(AppOpenRouting, OneCloudAndADrawingThatCannotBeRead) {
    RoutingRig rig;
    const std::string las = rig.file("site.las", "LASF broken");
    const std::string dxf = rig.file("plan.dxf", "not a drawing");
    const std::string status = rig.open({las, dxf});
    EXPECT_EQ(status.rfind("Opening site.las; DXF: ", 0), 0u) << status;
    EXPECT_EQ(rig.app->pendingOpenPath, las);
    EXPECT_EQ(rig.app->octreeQuestion.path, las);  // no octree yet: the question waits
    EXPECT_EQ(rig.app->octreeQuestion.points, 0u);
    EXPECT_FALSE(rig.app->loader.busy.load());
    EXPECT_EQ(rig.app->pickedFiles.size(), 2u);  // opening leaves the list for another Load
}

// A text cloud stops at its import dialog; one that cannot be sampled never opens it, and the
// status line keeps the reason (with what else the pick held after it).
TEST(AppOpenRouting, ATextCloudAsksOrSaysWhyItCannot) {
    struct Case {
        const char* name;
        const char* text;
        bool withDrawing;
        bool dialog;
        const char* status;
    };
    const Case cases[] = {
        {"site.xyz", "1 2 3\n4 5 6\n7 8 9\n", false, true, "Opening site.xyz"},
        {"blank.txt", "\n  \n\t\r\n", false, false, "Cannot read blank.txt: the file has no non-empty lines"},
        {"empty.csv", "", true, false, "Cannot read empty.csv: the file has no non-empty lines; DXF: "},
    };
    for (const Case& c : cases) {
        RoutingRig rig;
        std::vector<std::string> paths{rig.file(c.name, c.text)};
        if (c.withDrawing) paths.push_back(rig.file("plan.dxf", "not a drawing"));
        const std::string status = rig.open(paths);
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << c.name << ": " << status;
        EXPECT_EQ(rig.app->asciiDialogOpen, c.dialog) << c.name;
        EXPECT_FALSE(rig.app->loader.busy.load()) << c.name;
        EXPECT_FALSE(fs::exists(rig.dir / (std::string(c.name) + ".ascii.octree"))) << c.name;
    }
}

TEST(AppOpenRouting, AProjectOpensOnItsOwn) {
    RoutingRig rig;
    const std::string status =
        rig.open({rig.file("a.las"), rig.file("job.nirpo"), rig.file("b.e57"), rig.file("c.ply")});
    EXPECT_EQ(status, "Opening job.nirpo -- the other 3 left as they are: a project brings its own clouds");
    EXPECT_EQ(rig.app->projectToLoad, (rig.dir / "job.nirpo").string());
    EXPECT_TRUE(rig.app->openQueue.empty());
    EXPECT_FALSE(rig.app->openJobActive);
    rig.app->openJoin = true;
    rig.open({rig.file("job.nirpo")});
    EXPECT_EQ(rig.app->projectToJoin, (rig.dir / "job.nirpo").string());
}

// Several clouds: octree folders and text clouds go to the load queue at once, LAS-like files
// to the open job; unknown files are only counted.
TEST(AppOpenRouting, SeveralCloudsGoToTheQueueAndTheJob) {
    RoutingRig rig;
    fs::create_directories(rig.dir / "old.octree");
    const std::string meta = rig.file("old.octree/metadata.json");
    const std::string status = rig.open({rig.file("scan.e57"), meta, rig.file("notes.pdf")});
    EXPECT_EQ(status, "Opening 2 clouds; 1 file(s) of a kind NIRPO cannot open were left");
    EXPECT_EQ(rig.app->openQueue, (std::vector<std::string>{meta}));
    EXPECT_TRUE(rig.app->openJobActive);
    tolm::OpenJobOutcome out;
    while (!tolm::takeOpenJobOutcome(tolm::openJobState(), &out)) std::this_thread::yield();
    EXPECT_EQ(out.error.rfind("scan.e57: ", 0), 0u) << "a file that is no E57 stops the job: " << out.error;
    // While a job runs another batch is refused, not waited for.
    rig.app->openJobActive = false;
    tolm::openJobState().busy = true;
    const std::string refused = rig.open({rig.file("a.las"), rig.file("b.las")});
    tolm::openJobState().busy = false;
    EXPECT_EQ(refused.rfind("Clouds are still being prepared", 0), 0u) << refused;
    EXPECT_FALSE(rig.app->openJobActive);
}

TEST(AppOpenRouting, OnlyDrawingsAndNothingOpenable) {
    RoutingRig rig;
    EXPECT_EQ(rig.open({rig.file("x.pdf"), rig.file("y.doc")}),
              "2 file(s) of a kind NIRPO cannot open were left");
    const std::string status = rig.open({rig.file("a.dxf", "junk"), rig.file("b.dxf", "junk")});
    EXPECT_EQ(status.rfind("DXF: ", 0), 0u) << status;
    EXPECT_NE(status.find("; only the first drawing was imported"), std::string::npos) << status;
}

// The folder question's three answers: rows of ceil(sqrt(n)) with every path to lay out, the
// files' own places, or nothing queued; the shift goes with the batch either way.
TEST(AppOpenRouting, FolderQuestionAnswers) {
    EXPECT_EQ(tolm::folderRowLength(0), 1);
    EXPECT_EQ(tolm::folderRowLength(1), 1);
    EXPECT_EQ(tolm::folderRowLength(4), 2);
    EXPECT_EQ(tolm::folderRowLength(10), 4);
    RoutingRig rig;
    App& app = *rig.app;
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back((rig.dir / ("s" + std::to_string(i) + ".las")).string());
    const glm::dvec3 shift(100.0, -200.0, 0.0);

    app.setOpenQueue(ten, &shift);
    ASSERT_TRUE(app.folderQuestionOpen);
    app.answerFolderQuestion(App::FolderAnswer::layOut);
    EXPECT_FALSE(app.folderQuestionOpen);
    EXPECT_TRUE(app.folderAsk.pending);
    EXPECT_EQ(app.folderAsk.layout.perRow, 4);
    EXPECT_EQ(app.folderAsk.paths, std::set<std::string>(ten.begin(), ten.end()));
    EXPECT_EQ(app.openQueue, ten);
    EXPECT_DOUBLE_EQ(app.pendingPlacement[ten[3]].shift[1], -200.0);
    // A second answer without a question changes nothing.
    app.answerFolderQuestion(App::FolderAnswer::cancel);
    EXPECT_EQ(app.openQueue.size(), 10u);

    app.openQueue.clear();
    app.setOpenQueue({ten[0]}, nullptr);
    app.answerFolderQuestion(App::FolderAnswer::asTheyAre);
    EXPECT_FALSE(app.folderAsk.pending);
    EXPECT_TRUE(app.folderAsk.paths.empty());
    EXPECT_EQ(app.openQueue, std::vector<std::string>{ten[0]});

    app.openQueue.clear();
    app.setOpenQueue(ten, nullptr);
    app.answerFolderQuestion(App::FolderAnswer::cancel);
    EXPECT_FALSE(app.folderQuestionOpen);
    EXPECT_TRUE(app.openQueue.empty());
    EXPECT_EQ(app.shared.statusText(),
              "Open folder of clouds: cancelled -- the converted files and octrees are kept for next time.");
}
