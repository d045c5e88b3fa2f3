// Opening as a user does, without a window: a batch with a bad file opens every good one and
// names the bad one, every kind the Open panel takes opens from the command line, names given
// relative to the starting folder are kept absolute so a project finds its clouds from anywhere,
// one broken file reads the same whichever way it came, and the small status lines of an open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_rig.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/open_job.h"
#include "common/derived_place.h"
#include "common/paths.h"
#include "formats/gui/scan_grid_panel.h"
#include "formats/scan_grid_job.h"
#include "panels/gui/panel_layout_state.h"
#include "platform/platform.h"
#include "project/gui/project_dialogs_state.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_open.h"
#include "project/gui/project_dialogs_state.h"
#include "project/gui/project_state.h"
#include "shell/gui/app.h"
#include "shell/gui/drop_list.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

const char* const kPlyReason = "the PLY vertex element has no x/y/z properties";

struct BatchRig : app_test::AppRig {
    explicit BatchRig(const std::string& name = "appbatch") : app_test::AppRig(name) {
        app->cleanHash = app->projectStateHash();
    }
    ~BatchRig() {
        while (tolm::openJobState().busy.load()) std::this_thread::yield();
        tolm::OpenJobOutcome out;
        tolm::takeOpenJobOutcome(tolm::openJobState(), &out);
        while (app->loader.busy.load()) std::this_thread::yield();
    }
    // A real file of other software copied in: opening writes beside it.
    std::string copy(const std::string& testdata, const std::string& name) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        fs::copy_file(std::string(NIRPO_TESTDATA_DIR) + "/" + testdata, path(name));
        return path(name);
    }
    std::string open(const std::vector<std::string>& paths) {
        app->shared.setStatus("");
        app->setPickedFiles(paths);
        app->openPaths();
        return app->shared.statusText();
    }
    // The files named on the command line, taken as start-up and the first frame take them.
    void commandLine(std::vector<std::string> args) {
        args.insert(args.begin(), "nirpo");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        tolm::platform::setCommandLine(static_cast<int>(argv.size()), argv.data());
        app->shared.setStatus("");
        app->takeCommandLineFiles(tolm::commandLineFiles());
        tolm::platform::setCommandLine(1, argv.data());
        app_test::roleStep(*app, *app->cloudList, tolm::openCommandLineFiles);
    }
    // The open job's end, as the frame's dialogs take it.
    void landJob() {
        while (!tolm::takeOpenJobOutcome(tolm::openJobState(), &app->cloudOpen->lastOpenJob)) std::this_thread::yield();
        app_test::roleStep(*app, *app->cloudOpen, tolm::landOpenJobOutcome);
    }
    // The frame loop's loading steps until the queue has drained and the batch has said its last.
    bool pumpLoads(double seconds = 120.0) {
        App& a = *app;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (std::chrono::steady_clock::now() > until) return false;
            app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
            app_test::roleStep(a, *a.cloudList, tolm::startNextQueuedCloud);
            app_test::roleStep(a, *a.cloudList, tolm::folderLayoutMessage);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (!a.openQueue.empty() || a.loader.busy.load() || a.cloudList->loadsHandled != a.loader.starts ||
                 a.cloudOpen->openBatch.active);
        return true;
    }
};

// Folders under "<rig>/ro" the program takes for ones it cannot write in (root writes anywhere,
// so the probe answers for them), and the user's cache in the rig, for one test.
struct ReadOnlyFolders {
    std::string root;
    explicit ReadOnlyFolders(const app_test::AppRig& rig) : root(rig.path("ro")) {
        ::setenv("XDG_CACHE_HOME", rig.path("cache").c_str(), 1);
        const std::string under = root + "/";
        tolm::setWritableProbe([under](const std::string& f) {
            return f.rfind(under, 0) != 0 && tolm::folderIsWritableOnDisk(f);
        });
    }
    ~ReadOnlyFolders() {
        tolm::setWritableProbe({});
        ::unsetenv("XDG_CACHE_HOME");
    }
    std::string folder(const std::string& name) const { return root + "/" + name; }
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The current folder for one scope.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

}  // namespace

// `nirpo good.las broken.ply good.laz` and the same three picked in the Open panel: the bad file
// is refused and named in the list, every good one opens, and the last line counts both.
TEST(AppOpenBatch, ABadFileIsRefusedAndEveryGoodOneOpens) {
    for (const bool fromCommandLine : {false, true}) {
        BatchRig rig;
        App& a = *rig.app;
        const std::string las = rig.copy("las/pdal_simple.las", "good.las");
        const std::string ply = rig.copy("ply/pdal_unsized_dims.ply", "broken.ply");
        const std::string laz = rig.copy("laz/pdal_simple.laz", "good.laz");
        if (fromCommandLine)
            rig.commandLine({las, ply, laz});
        else
            rig.open({las, ply, laz});
        ASSERT_TRUE(a.openJobActive);
        rig.landJob();
        ASSERT_TRUE(a.cloudOpen->folderQuestionOpen) << a.shared.statusText();
        EXPECT_EQ(a.cloudOpen->folderQuestionPaths, (std::vector<std::string>{las, laz}));
        ASSERT_EQ(a.cloudOpen->pickedFiles.size(), 3u);
        EXPECT_EQ(a.cloudOpen->pickedFiles[1].failure, kPlyReason);  // the Open panel's list marks it
        EXPECT_TRUE(a.cloudOpen->pickedFiles[0].failure.empty());
        app_test::roleStep(a, *a.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
        ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
        ASSERT_EQ(a.clouds.size(), 2u) << fromCommandLine;
        EXPECT_EQ(a.shared.statusText(), std::string("2 opened, 1 refused: broken.ply: ") + kPlyReason);
    }
}

// A batch with nothing good in it says so at once and asks nothing.
TEST(AppOpenBatch, ABatchOfBadFilesSaysWhyAtOnce) {
    BatchRig rig;
    App& a = *rig.app;
    const std::string ply = rig.copy("ply/pdal_unsized_dims.ply", "broken.ply");
    const std::string las = rig.copy("las/pdal_1.2-no-points.las", "empty.las");
    rig.open({ply, las});
    rig.landJob();
    EXPECT_FALSE(a.cloudOpen->folderQuestionOpen);
    EXPECT_FALSE(a.cloudOpen->openBatch.active);
    const std::string status = a.shared.statusText();
    EXPECT_EQ(status.rfind(std::string("0 opened, 2 refused: broken.ply: ") + kPlyReason + "; empty.las: ", 0), 0u)
        << status;
    EXPECT_FALSE(a.cloudOpen->pickedFiles[1].failure.empty());
}

// The same broken PLY reads the same whether picked alone, named alone on the command line,
// queued by a project or refused in a batch.
TEST(AppOpenBatch, OneFailureOneWordingWhateverTheRoute) {
    BatchRig rig;
    App& a = *rig.app;
    const std::string ply = rig.copy("ply/pdal_unsized_dims.ply", "broken.ply");
    const std::string las = rig.copy("las/pdal_simple.las", "good.las");
    const std::string expected = std::string("broken.ply: ") + kPlyReason;
    EXPECT_EQ(rig.open({ply}), expected);
    rig.commandLine({ply});
    while (a.loader.busy.load()) std::this_thread::yield();
    app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
    EXPECT_EQ(a.shared.statusText(), expected) << "command line";
    a.openQueue = {ply};  // as a project queues its clouds
    ASSERT_TRUE(rig.pumpLoads());
    EXPECT_EQ(a.cloudOpen->openFailure, expected) << "queued";
    rig.open({ply, las});
    rig.landJob();
    EXPECT_EQ(tolm::openFailureMessage(ply, a.cloudOpen->pickedFiles[0].failure), expected) << "batch";
    EXPECT_EQ(a.cloudOpen->openFailure, expected);
}

// A DXF or a text cloud named alone on the command line opens as the Open panel opens it: the
// drawing is read for import, the text cloud asks for its columns; neither is "Unsupported".
TEST(AppOpenBatch, EveryKindThePanelTakesOpensFromTheCommandLine) {
    BatchRig rig;
    App& a = *rig.app;
    const std::string dxf = std::string(NIRPO_TESTDATA_DIR) + "/dxf/ezdxf_AC1003_LINE_Example.dxf";
    rig.commandLine({dxf});
    EXPECT_EQ(a.projectDialogs->pendingDxfPath, dxf) << a.shared.statusText();
    EXPECT_FALSE(a.projectDialogs->pendingDxfLines.empty());
    EXPECT_FALSE(a.loader.busy.load());
    EXPECT_EQ(a.shared.statusText().find("Unsupported"), std::string::npos) << a.shared.statusText();

    std::ofstream(rig.path("site.xyz")) << "1 2 3\n4 5 6\n7 8 9\n";
    rig.commandLine({rig.path("site.xyz")});
    EXPECT_TRUE(a.cloudOpen->text.asciiDialogOpen);
    EXPECT_EQ(a.cloudOpen->text.asciiDialogPath, rig.path("site.xyz"));
    EXPECT_FALSE(a.loader.busy.load());
}

// `cd job/scans; nirpo scan_0*.las`, saved into job/project/, reopened from elsewhere: the
// project finds its clouds; one that has gone since says "not found" with where it looked.
TEST(AppOpenBatch, ACloudOpenedByARelativeNameIsFoundByTheProject) {
    struct Gui {  // a project keeps and restores the window layout
        ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
        ~Gui() { nirpo_test::destroyHeadlessImGui(ctx); }
    } gui;
    BatchRig rig;
    const std::string scan = rig.copy("las/pdal_simple.las", "job/scans/scan_042.las");
    rig.copy("las/pdal_1.2_2.las", "job/scans/scan_043.las");
    fs::create_directories(rig.path("job/project"));
    const std::string project = rig.path("job/project/site.nirpo");
    {
        App& a = *rig.app;
        InFolder here(rig.path("job/scans"));
        rig.commandLine({"scan_042.las", "scan_043.las"});
        ASSERT_EQ(a.cloudOpen->pickedFiles.size(), 2u);
        EXPECT_EQ(a.cloudOpen->pickedFiles[0].path, scan);
        rig.landJob();
        // The two files lie far apart: their coordinates are kept.
        app_test::roleStep(a, *a.cloudOpen, tolm::answerBatchShift, false);
        app_test::roleStep(a, *a.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
        ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
        ASSERT_EQ(a.clouds.size(), 2u) << a.shared.statusText();
        EXPECT_EQ(a.clouds[0].path, scan);
        // A name alone is made absolute as well.
        std::vector<std::string> args{"nirpo", "scan_042.las"};
        std::vector<char*> argv{args[0].data(), args[1].data()};
        tolm::platform::setCommandLine(2, argv.data());
        const tolm::CommandLineFiles files = tolm::commandLineFiles();
        tolm::platform::setCommandLine(1, argv.data());
        EXPECT_EQ(files.found, std::vector<std::string>{scan});
        std::string error;
        ASSERT_TRUE(a.writeProject(project, &error)) << error;
    }
    const std::string last = rig.path("job/scans/scan_043.las");
    for (const bool gone : {false, true}) {
        BatchRig again("appbatch_again");
        App& a = *again.app;
        a.recentProjects = {project};  // saved on this machine
        if (gone) fs::remove(last);
        InFolder elsewhere(again.dir);
        a.startProjectJob(project, false, false, false);
        for (int i = 0; i < 500 && !a.projectState->projectJob->done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a.landProject();
        ASSERT_EQ(a.projectState->projectMessage, "Project loaded.");
        ASSERT_FALSE(a.openQueue.empty());
        EXPECT_EQ(a.openQueue.front(), scan);
        ASSERT_TRUE(again.pumpLoads()) << a.shared.statusText();
        if (gone) {
            EXPECT_EQ(a.cloudOpen->openFailure, "scan_043.las: not found: " + last);
            EXPECT_EQ(a.clouds.size(), 1u);
        } else {
            EXPECT_EQ(a.clouds.size(), 2u) << a.shared.statusText();
        }
    }
}

// Cancel on the column dialog or on "Build octree?" leaves no "Opening ..." behind.
TEST(AppOpenBatch, ACancelledQuestionSaysNothingOpened) {
    BatchRig rig;
    App& a = *rig.app;
    std::ofstream(rig.path("site.xyz")) << "1 2 3\n4 5 6\n";
    EXPECT_EQ(rig.open({rig.path("site.xyz")}), "Opening site.xyz");
    ASSERT_TRUE(a.cloudOpen->text.asciiDialogOpen);
    app_test::roleStep(a, *a.cloudOpen, tolm::cancelOpenQuestion, a.cloudOpen->text.asciiDialogPath);
    EXPECT_FALSE(a.cloudOpen->text.asciiDialogOpen);
    EXPECT_EQ(a.shared.statusText(), "site.xyz not opened: cancelled");

    const std::string las = rig.copy("las/pdal_simple.las", "site.las");
    EXPECT_EQ(rig.open({las}), "Opening site.las");
    ASSERT_EQ(a.cloudOpen->octreeQuestion.path, las);
    app_test::roleStep(a, *a.cloudOpen, tolm::cancelOpenQuestion, a.cloudOpen->octreeQuestion.path);
    EXPECT_TRUE(a.cloudOpen->octreeQuestion.path.empty());
    EXPECT_EQ(a.shared.statusText(), "site.las not opened: cancelled");
}

// "Load as they are" on far-apart clouds with none open: the batch is asked about the shift once,
// before its clouds land, and none of them asks again as it lands.
TEST(AppOpenBatch, FarApartCloudsAreAskedAboutTheShiftOnce) {
    for (const bool shift : {true, false}) {
        BatchRig rig;
        App& a = *rig.app;
        std::vector<std::string> paths;
        std::vector<glm::dvec3> centres;
        a.cloudOpen->lastOpenJob = tolm::OpenJobOutcome{};
        for (int i = 0; i < 12; ++i) {
            paths.push_back(rig.path("far" + std::to_string(i) + ".las"));
            centres.emplace_back(500000.0 + 25000.0 * i, 6200000.0, 10.0);
            tolm::FileCentre c;
            c.path = paths.back();
            for (int k = 0; k < 3; ++k) c.centre[k] = centres.back()[k];
            a.cloudOpen->lastOpenJob.centres.push_back(c);
        }
        a.folderOpenFinish(paths);
        ASSERT_TRUE(a.cloudOpen->shiftAskBatch);
        EXPECT_FALSE(a.cloudOpen->folderQuestionOpen);
        EXPECT_EQ(a.cloudOpen->shiftAskFar, 11);
        app_test::roleStep(a, *a.cloudOpen, tolm::answerBatchShift, shift);
        EXPECT_FALSE(a.cloudOpen->shiftAskBatch);
        ASSERT_TRUE(a.cloudOpen->folderQuestionOpen);
        app_test::roleStep(a, *a.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
        EXPECT_EQ(a.openQueue, paths);
        // Each lands as the loader would land it: none asks again.
        for (size_t i = 0; i < paths.size(); ++i) {
            a.cloudLands(app_test::memoryCloud(centres[i]), paths[i]);
            EXPECT_EQ(a.cloudOpen->shiftAskCloud, -1) << paths[i];
            EXPECT_FALSE(a.cloudOpen->shiftAskShow) << paths[i];
        }
        ASSERT_EQ(a.clouds.size(), 12u);
        const glm::dvec3 last(a.clouds.back().shift[0], a.clouds.back().shift[1], a.clouds.back().shift[2]);
        EXPECT_EQ(last, shift ? glm::dvec3(-275000.0, 0.0, 0.0) : glm::dvec3(0.0)) << shift;
    }
    // Near clouds ask nothing and go straight to the folder question.
    BatchRig rig;
    App& a = *rig.app;
    a.cloudOpen->lastOpenJob = tolm::OpenJobOutcome{};
    const std::vector<std::string> paths{rig.path("a.las"), rig.path("b.las")};
    for (size_t i = 0; i < 2; ++i) {
        tolm::FileCentre c;
        c.path = paths[i];
        c.centre[0] = 1000.0 * static_cast<double>(i);
        a.cloudOpen->lastOpenJob.centres.push_back(c);
    }
    a.folderOpenFinish(paths);
    EXPECT_FALSE(a.cloudOpen->shiftAskBatch);
    EXPECT_TRUE(a.cloudOpen->folderQuestionOpen);
}

// Status lines that count: one cloud is "1 cloud"; scan grids count only the clouds that had one.
TEST(AppOpenBatch, CountsInStatusLines) {
    BatchRig rig;
    App& a = *rig.app;
    a.openCloudsInSequence({rig.path("a.las")}, nullptr);
    EXPECT_EQ(a.shared.statusText().rfind("Opening 1 cloud one after another", 0), 0u) << a.shared.statusText();

    // Four E57s read in turn, none holding a grid.
    tolm::ScanGridState& s = *a.scanGridState;
    tolm::AppServices sv = a.services();
    s.queuedCount = 4;
    for (int i = 0; i < 4; ++i) {
        s.queue.clear();
        for (int k = i; k < 3; ++k) s.queue.push_back({99, "/x/" + std::to_string(k) + ".octree", "/x/s.e57"});
        auto job = std::make_shared<tolm::ScanGridJob>();
        job->queued = true;
        job->error = "no grid";
        job->done.store(1);
        s.watched = job;
        tolm::landScanGridRead(s, sv);
    }
    EXPECT_EQ(a.shared.statusText(), "No scan grid in the E57 files of the 4 clouds.");
    EXPECT_EQ(tolm::scanGridQueueSummary(4, 4), "Scan grids read for 4 clouds.");
    EXPECT_EQ(tolm::scanGridQueueSummary(4, 3), "Scan grids read for 3 of 4 clouds; the others' E57 files hold none.");
}

// Three X Y Z files and an X Y Z R G B file opened together, picked in the Open panel (with a
// LAS), named on the command line, and as their folder dropped or named: the columns are asked once for the
// three that read alike, showing the guess, then once for the other; every file opens.
TEST(AppOpenBatch, ABatchOfTextFilesAsksItsColumnsOnceAndOpensThemAll) {
    enum class Route { panel, commandLine, droppedFolder, folderOnCommandLine };
    for (const Route route : {Route::panel, Route::commandLine, Route::droppedFolder, Route::folderOnCommandLine}) {
        SCOPED_TRACE(static_cast<int>(route));
        struct Gui {  // a dropped folder shows and flashes the Open panel
            ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
            ~Gui() { nirpo_test::destroyHeadlessImGui(ctx); }
        } gui;
        BatchRig rig;
        App& a = *rig.app;
        const std::string xyz1 = rig.copy("text/open3d_simple.xyz", "scans/a.xyz");
        const std::string xyz2 = rig.copy("text/pdal_gdal_data.xyz", "scans/b.xyz");
        const std::string xyz3 = rig.path("scans/c.xyz");
        std::ofstream(xyz3) << "10.5 20.25 3.125\n11.5 21.25 3.5\n12.5 22.25 3.75\n";
        const std::string colour = rig.copy("text/trimesh_points_agisoft.xyz", "scans/colour.xyz");
        std::vector<std::string> files{xyz1, xyz2, xyz3, colour};
        if (route == Route::panel) {
            files.push_back(rig.copy("las/pdal_simple.las", "scans/site.las"));
            EXPECT_EQ(rig.open(files), "Opening 5 clouds");
        } else if (route == Route::commandLine) {
            rig.commandLine(files);
        } else if (route == Route::droppedFolder) {
            const std::string folder = rig.path("scans");
            const char* dropped[] = {folder.c_str()};
            tolm::onDrop(nullptr, 1, dropped);
            app_test::roleStep(a, *a.cloudOpen, tolm::takeDroppedFiles, a.panels.open);
        } else {
            rig.commandLine({rig.path("scans")});
        }
        ASSERT_TRUE(a.cloudOpen->text.asciiDialogOpen) << a.shared.statusText();
        EXPECT_EQ(a.cloudOpen->text.asciiDialogPath, xyz1);
        EXPECT_EQ(ascii::settingsLine(a.cloudOpen->text.asciiSettings), "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3");
        EXPECT_EQ(ascii::batchNote(a.cloudOpen->text.textBatch),
                  "Import also decodes b.xyz and c.xyz this way: their lines read alike. 1 other text file is asked "
                  "about next.");
        app_test::roleStep(a, *a.cloudOpen, tolm::confirmAsciiImport);
        ASSERT_TRUE(a.cloudOpen->text.asciiDialogOpen);
        EXPECT_EQ(a.cloudOpen->text.asciiDialogPath, colour);
        EXPECT_EQ(ascii::settingsLine(a.cloudOpen->text.asciiSettings),
                  "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3,4,5,6");
        app_test::roleStep(a, *a.cloudOpen, tolm::confirmAsciiImport);
        EXPECT_FALSE(a.cloudOpen->text.asciiDialogOpen);
        if (route == Route::panel) {
            ASSERT_TRUE(a.openJobActive);
            rig.landJob();
            ASSERT_TRUE(a.cloudOpen->folderQuestionOpen) << a.shared.statusText();
            app_test::roleStep(a, *a.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
        }
        ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
        EXPECT_EQ(a.cloudOpen->openFailure, "");
        ASSERT_EQ(a.clouds.size(), files.size()) << a.shared.statusText();
        for (const std::string& p : {xyz1, xyz2, xyz3, colour}) EXPECT_GE(a.cloudSlotByPath(p), 0) << p;
    }
}

// Cancel on a batch's column dialog leaves out the files that read alike the one shown and asks
// about the rest; a file that cannot be read is named at once.
TEST(AppOpenBatch, ACancelledTextOfABatchLeavesOutOnlyThoseThatReadAlike) {
    BatchRig rig;
    App& a = *rig.app;
    const std::string xyz1 = rig.copy("text/open3d_simple.xyz", "a.xyz");
    const std::string xyz2 = rig.copy("text/pdal_gdal_data.xyz", "b.xyz");
    const std::string colour = rig.copy("text/trimesh_points_agisoft.xyz", "colour.xyz");
    const std::string blank = rig.path("blank.xyz");
    std::ofstream(blank) << "\n \n";
    EXPECT_EQ(rig.open({xyz1, blank, xyz2, colour}), "Opening 3 clouds; blank.xyz: the file has no non-empty lines");
    EXPECT_EQ(a.cloudOpen->pickedFiles[1].failure, "the file has no non-empty lines");
    ASSERT_EQ(a.cloudOpen->text.asciiDialogPath, xyz1);
    app_test::roleStep(a, *a.cloudOpen, tolm::cancelOpenQuestion, a.cloudOpen->text.asciiDialogPath);
    ASSERT_TRUE(a.cloudOpen->text.asciiDialogOpen);
    EXPECT_EQ(a.cloudOpen->text.asciiDialogPath, colour);
    app_test::roleStep(a, *a.cloudOpen, tolm::confirmAsciiImport);
    EXPECT_EQ(a.openQueue, std::vector<std::string>{colour});
    EXPECT_NE(a.shared.statusText().find("a.xyz, b.xyz not opened: cancelled"), std::string::npos)
        << a.shared.statusText();
    ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
    EXPECT_EQ(a.clouds.size(), 1u);
}

// A read that found no grid is not "not read yet": the panel's line gives its reason, once, for
// a queued read as for a pressed one; a new read of the folder forgets it.
TEST(AppOpenBatch, AFailedScanGridReadSaysWhyInsteadOfNotReadYet) {
    BatchRig rig;
    App& a = *rig.app;
    tolm::ScanGridState& s = *a.scanGridState;
    tolm::AppServices sv = a.services();
    EXPECT_EQ(tolm::scanGridUnreadLine(s, "/x/plain.octree"), "The scan grid has not been read for this cloud yet.");
    for (bool queued : {true, false}) {
        auto job = std::make_shared<tolm::ScanGridJob>();
        job->octreeDir = "/x/plain.octree";
        job->queued = queued;
        job->error = "this E57 has no scan grid (no row / column index)";
        job->done.store(1);
        s.watched = job;
        tolm::landScanGridRead(s, sv);
        EXPECT_EQ(tolm::scanGridUnreadLine(s, "/x/plain.octree"),
                  "Scan grid: this E57 has no scan grid (no row / column index).");
        EXPECT_EQ(s.message, "");
    }
    EXPECT_EQ(tolm::scanGridUnreadLine(s, "/x/other.octree"), "The scan grid has not been read for this cloud yet.");
}

// A LAS on a disc: "Build octree?" says its folder cannot be written and builds in the user's
// cache; the next open of the file and a project that holds it load it from there without a
// question or a build. A scan named alone on the command line from such a folder is built in
// the cache as well, with nothing asked.
TEST(AppOpenBatch, AScanInAFolderThatCannotBeWrittenOpensFromTheCache) {
    struct Gui {  // a project keeps and restores the window layout
        ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
        ~Gui() { nirpo_test::destroyHeadlessImGui(ctx); }
    } gui;
    BatchRig rig;
    const ReadOnlyFolders ro(rig);
    const std::string las = rig.copy("las/pdal_simple.las", "ro/disc/site.las");
    const std::string place = tolm::defaultPlaceFor(ro.folder("disc"));
    const std::string project = rig.path("site.nirpo");
    {
        App& a = *rig.app;
        rig.open({las});
        ASSERT_EQ(a.cloudOpen->octreeQuestion.path, las);
        EXPECT_FALSE(a.cloudOpen->octreeQuestion.where.besideWritable);
        EXPECT_EQ(a.cloudOpen->octreeQuestion.where.folder, place + "/site.octree");
        app_test::roleStep(a, *a.cloudOpen, tolm::answerOctreeBuild);
        ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
        ASSERT_EQ(a.clouds.size(), 1u) << a.shared.statusText();
        std::string error;
        ASSERT_TRUE(a.writeProject(project, &error)) << error;
    }
    EXPECT_TRUE(fs::exists(place + "/site.octree/metadata.json"));
    EXPECT_EQ(namesIn(ro.folder("disc")), std::vector<std::string>{"site.las"});
    const auto built = fs::last_write_time(place + "/site.octree/points.bin");
    for (const bool fromProject : {false, true}) {
        rig.app = std::make_unique<App>();
        App& a = *rig.app;
        a.cloud = tolm::makeEmptyOctree();
        a.cleanHash = a.projectStateHash();
        if (fromProject) {
            a.startProjectJob(project, false, false, false);
            for (int i = 0; i < 500 && !a.projectState->projectJob->done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            a.landProject();
            ASSERT_EQ(a.projectState->projectMessage, "Project loaded.");
        } else {
            rig.open({las});
            EXPECT_TRUE(a.cloudOpen->octreeQuestion.path.empty()) << "asked again";
        }
        ASSERT_TRUE(rig.pumpLoads()) << a.shared.statusText();
        ASSERT_EQ(a.clouds.size(), 1u) << fromProject << ": " << a.shared.statusText();
        EXPECT_EQ(a.clouds[0].path, las);
    }
    EXPECT_EQ(fs::last_write_time(place + "/site.octree/points.bin"), built) << "built again";

    const std::string laz = rig.copy("laz/pdal_simple.laz", "ro/share/scan.laz");
    rig.commandLine({laz});
    ASSERT_TRUE(rig.pumpLoads()) << rig.app->shared.statusText();
    EXPECT_EQ(rig.app->clouds.size(), 2u) << rig.app->shared.statusText();
    EXPECT_EQ(tolm::octreeFolderOfOpen(laz), tolm::defaultPlaceFor(ro.folder("share")) + "/scan.octree");
    EXPECT_EQ(namesIn(ro.folder("share")), std::vector<std::string>{"scan.laz"});
}
