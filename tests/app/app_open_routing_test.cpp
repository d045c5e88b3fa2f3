#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/open_job.h"
#include "common/paths.h"
#include "platform/platform.h"
#include "project/gui/project_state.h"
#include "registration/workflow/reg_layout.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_open.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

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
        test_support::removeTestTree(dir);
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

// A cloud whose header shows it broken fails at once, named, and asks nothing; the drawing of
// the same pick still says why it was not read.
TEST(AppOpenRouting, OneCloudAndADrawingThatCannotBeRead) {
    RoutingRig rig;
    const std::string las = rig.file("site.las", "LASF broken");
    const std::string dxf = rig.file("plan.dxf", "not a drawing");
    const std::string status = rig.open({las, dxf});
    EXPECT_EQ(status.rfind("site.las: file too small to be a LAS public header; DXF: ", 0), 0u) << status;
    EXPECT_TRUE(rig.app->cloudOpen->octreeQuestion.path.empty());
    EXPECT_FALSE(rig.app->loader.busy.load());
    ASSERT_EQ(rig.app->cloudOpen->pickedFiles.size(), 2u);  // opening leaves the list for another Load
    EXPECT_FALSE(rig.app->cloudOpen->pickedFiles[0].failure.empty());
}

// Files other programs wrote broken: the header read before "Build octree?" stops each with
// its reason, and nothing is written beside them.
TEST(AppOpenRouting, BrokenFilesFailBeforeTheOctreeQuestion) {
    const std::string data = NIRPO_TESTDATA_DIR;
    for (const char* name : {"las/pdal_1.2-no-points.las", "laz/laszip_broken_coder.laz", "laz/laszip_broken_type.laz",
                             "e57/e57py_invalid.e57", "e57/e57py_justxml.e57", "e57/e57lib_bad-crc.e57"}) {
        RoutingRig rig;
        const std::string path = data + "/" + name;
        const std::string status = rig.open({path});
        const std::string file = fs::path(path).filename().string();
        EXPECT_EQ(status.rfind(file + ": ", 0), 0u) << name << ": " << status;
        EXPECT_TRUE(rig.app->cloudOpen->octreeQuestion.path.empty()) << name;
        EXPECT_FALSE(rig.app->loader.busy.load()) << name;
        EXPECT_FALSE(fs::exists(tolm::octreeFolderOfOpen(path))) << name;
    }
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
        EXPECT_EQ(rig.app->cloudOpen->text.asciiDialogOpen, c.dialog) << c.name;
        if (c.dialog) {  // what the dialog says it writes, and where
            EXPECT_EQ(rig.app->cloudOpen->text.asciiDialogNote,
                      "The decoded points are written once as site.xyz.ascii.las, with this column mapping, in "
                      "site.xyz.ascii.octree next to the file; the file itself is left as it is.");
        }
        EXPECT_FALSE(rig.app->loader.busy.load()) << c.name;
        EXPECT_FALSE(fs::exists(rig.dir / (std::string(c.name) + ".ascii.octree"))) << c.name;
    }
}

TEST(AppOpenRouting, AProjectOpensOnItsOwn) {
    RoutingRig rig;
    const std::string status =
        rig.open({rig.file("a.las"), rig.file("job.nirpo"), rig.file("b.e57"), rig.file("c.ply")});
    EXPECT_EQ(status, "Opening job.nirpo -- the other 3 left as they are: a project brings its own clouds");
    EXPECT_EQ(rig.app->projectState->projectToLoad, (rig.dir / "job.nirpo").string());
    EXPECT_TRUE(rig.app->openQueue.empty());
    EXPECT_FALSE(rig.app->openJobActive);
    rig.app->cloudOpen->openJoin = true;
    rig.open({rig.file("job.nirpo")});
    EXPECT_EQ(rig.app->projectState->projectToJoin, (rig.dir / "job.nirpo").string());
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
    EXPECT_STREQ(tolm::folderQuestionTitle(*rig.app->cloudOpen), "Open a folder of clouds###folderask");
    tolm::OpenJobOutcome out;
    while (!tolm::takeOpenJobOutcome(tolm::openJobState(), &out)) std::this_thread::yield();
    EXPECT_EQ(out.error, "");
    ASSERT_EQ(out.refused.size(), 1u) << "a file that is no E57 is refused";
    EXPECT_EQ(out.refused[0].path, (rig.dir / "scan.e57").string());
    EXPECT_TRUE(out.results.empty());
    // While a job runs another batch is refused, not waited for.
    rig.app->openJobActive = false;
    tolm::openJobState().busy = true;
    const std::string refused = rig.open({rig.file("a.las"), rig.file("b.las")});
    tolm::openJobState().busy = false;
    EXPECT_EQ(refused.rfind("Clouds are still being prepared", 0), 0u) << refused;
    EXPECT_FALSE(rig.app->openJobActive);
}

// `nirpo a.las b.laz c.e57 gone.las`: every file found opens as one pick of the Open panel
// would (the LAS-like ones through the open job and its folder question), the missing one is
// named in the status line, and the default project stays closed.
TEST(AppOpenRouting, EveryFileOnTheCommandLineOpens) {
    RoutingRig rig;
    const std::vector<std::string> files{rig.file("a.las"), rig.file("b.laz"), rig.file("c.e57")};
    const std::string gone = (rig.dir / "gone.las").string();
    std::vector<std::string> args{"nirpo", files[0], "--verbose", files[1], files[2], gone};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    tolm::platform::setCommandLine(static_cast<int>(argv.size()), argv.data());
    App& app = *rig.app;
    app.projectState->loadDefaultPending = true;
    app.takeCommandLineFiles(tolm::commandLineFiles());
    tolm::platform::setCommandLine(1, argv.data());
    EXPECT_FALSE(app.projectState->loadDefaultPending);
    app_test::roleStep(app, *app.cloudList, tolm::openCommandLineFiles);
    ASSERT_EQ(app.cloudOpen->pickedFiles.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(app.cloudOpen->pickedFiles[i].path, files[i]);
    EXPECT_TRUE(app.openJobActive);
    EXPECT_STREQ(tolm::folderQuestionTitle(*app.cloudOpen), "Open the clouds named on the command line###folderask");
    EXPECT_EQ(app.shared.statusText(), "Opening 3 clouds; Command line: not found: " + gone);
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
    ASSERT_TRUE(app.cloudOpen->folderQuestionOpen);
    app_test::roleStep(app, *app.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::layOut);
    EXPECT_FALSE(app.cloudOpen->folderQuestionOpen);
    EXPECT_TRUE(app.folderAsk.pending);
    EXPECT_EQ(app.folderAsk.layout.perRow, 4);
    EXPECT_EQ(app.folderAsk.paths, std::set<std::string>(ten.begin(), ten.end()));
    EXPECT_EQ(app.openQueue, ten);
    EXPECT_DOUBLE_EQ(app.cloudOpen->pendingPlacement[ten[3]].shift[1], -200.0);
    // A second answer without a question changes nothing.
    app_test::roleStep(app, *app.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::cancel);
    EXPECT_EQ(app.openQueue.size(), 10u);

    app.openQueue.clear();
    app.setOpenQueue({ten[0]}, nullptr);
    app_test::roleStep(app, *app.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
    EXPECT_FALSE(app.folderAsk.pending);
    EXPECT_TRUE(app.folderAsk.paths.empty());
    EXPECT_EQ(app.openQueue, std::vector<std::string>{ten[0]});

    app.openQueue.clear();
    app.setOpenQueue(ten, nullptr);
    app_test::roleStep(app, *app.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::cancel);
    EXPECT_FALSE(app.cloudOpen->folderQuestionOpen);
    EXPECT_TRUE(app.openQueue.empty());
    EXPECT_EQ(app.shared.statusText(),
              "Open folder of clouds: cancelled -- the converted files and octrees are kept for next time.");
}
