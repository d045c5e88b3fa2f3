#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cloudstore/open_job.h"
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
