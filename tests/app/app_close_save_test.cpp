// Closing and saving as a user meets them, without a window: a close over a running job's
// dialog asks and cancels the job, and a failed save is told on the status line with the file
// and the system's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "imgui_internal.h"
#include "panels/gui/save_area.h"
#include "panels/save_las_job.h"
#include "platform/writes_behind.h"
#include "project/gui/project_steps.h"
#include "project/gui/synth_dialog_state.h"
#include "shell/gui/app.h"
#include "shell/status_pills.h"
#include "support/headless_imgui.h"

namespace {

const char* const kExit = "Exit NIRPO?";
const char* const kScanJob = "Generate a synthetic scan job##scanjob";

// One frame of the job dialogs and the project pop-ups, as the frame loop draws them; which
// of the two pop-ups are up at its end.
struct FrameEnd {
    bool exitUp = false, scanJobUp = false;
};
FrameEnd drawFrame(App& a) {
    ImGui::NewFrame();
    a.drawSynthModals();
    app_test::roleStep(a, *a.projectState, tolm::drawProjectPopups);
    FrameEnd e;
    e.exitUp = ImGui::IsPopupOpen(kExit);
    e.scanJobUp = ImGui::IsPopupOpen(kScanJob);
    ImGui::EndFrame();
    return e;
}

}  // namespace

// Help > Generate a synthetic scan job, running: a close from the window manager asks the exit
// question and it stays up over the job's dialog (which came back on top of it every frame, so
// the close did nothing). Cancel brings the dialog back; Quit cancels the job and quits once
// it has stopped. A saved project is asked about too: quitting would cancel the job.
TEST(AppClose, CloseOverARunningScanJobAsksAndCancelsTheJob) {
    app_test::AppRig rig("close_job");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.cleanHash = a.projectStateHash();
    a.synth->scanOpen = true;
    a.synth->scanJob.busy = true;  // the job's thread stands still; its flags are what the App reads
    EXPECT_TRUE(drawFrame(a).scanJobUp);

    a.projectState->closeRequested = true;
    FrameEnd e;
    for (int i = 0; i < 4; ++i) e = drawFrame(a);
    EXPECT_TRUE(e.exitUp);
    EXPECT_FALSE(e.scanJobUp);
    EXPECT_FALSE(a.synth->scanJob.cancel.load());
    EXPECT_EQ(app_test::roleStep(a, *a.projectState, tolm::runningModalJobs), std::vector<std::string>{"Generate a synthetic scan job"});

    // Cancel: the question goes, the job's dialog comes back, the job runs on.
    ImGui::NewFrame();
    ImGui::ClosePopupToLevel(0, true);
    ImGui::EndFrame();
    for (int i = 0; i < 2; ++i) e = drawFrame(a);
    EXPECT_FALSE(e.exitUp);
    EXPECT_TRUE(e.scanJobUp);
    EXPECT_FALSE(a.projectState->quitPending);

    // The menu bar's close button, clicked over the job's dialog, asks again.
    a.projectState->closeButtonRect[0] = 1200, a.projectState->closeButtonRect[1] = 0, a.projectState->closeButtonRect[2] = 1230,
    a.projectState->closeButtonRect[3] = 20;
    ImGui::GetIO().AddMousePosEvent(1210, 10);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    drawFrame(a);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    for (int i = 0; i < 2; ++i) e = drawFrame(a);
    EXPECT_TRUE(e.exitUp);

    // Quit: the job is told to stop, and the program quits once it has.
    app_test::roleStep(a, *a.projectState, tolm::quitProgram);
    EXPECT_TRUE(a.synth->scanJob.cancel.load());
    EXPECT_TRUE(a.projectState->quitPending);
    EXPECT_EQ(a.shared.statusText(), "Quitting: waiting for Generate a synthetic scan job to stop.");
    a.synth->scanJob.done = true;
    drawFrame(a);
    EXPECT_FALSE(a.synth->scanJob.busy.load());
    EXPECT_TRUE(app_test::roleStep(a, *a.projectState, tolm::runningModalJobs).empty());
    nirpo_test::destroyHeadlessImGui(ctx);
}

// File > Save project with a name typed into a folder that is not there ("../project/job.nirpo"):
// the save asks to create the folder, and every way a save fails is told on the status line
// with the file's path and the system's reason, not only in a panel that may be out of sight.
TEST(AppSave, ProjectSaveIntoAMissingFolderAsksAndFailuresReachTheStatusLine) {
    app_test::AppRig rig("save_fail");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.projectName = "Untitled";
    const std::string job = rig.path("scans/../project/job.nirpo");
    std::filesystem::create_directories(rig.path("scans"));

    // Cancelled: nothing made, the project is as it was, and the line says why.
    app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, job);
    EXPECT_EQ(a.projectState->saveFolderAsk, job);
    EXPECT_FALSE(std::filesystem::exists(rig.path("project")));
    app_test::roleStep(a, *a.projectState, tolm::answerSaveFolder, false);
    EXPECT_TRUE(a.projectState->saveFolderAsk.empty());
    EXPECT_EQ(a.shared.statusText(), "Not saved: the folder " + rig.path("project") + " does not exist.");
    EXPECT_EQ(a.projectName, "Untitled");

    // Created: the project is saved there and takes its name.
    app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, job);
    app_test::roleStep(a, *a.projectState, tolm::answerSaveFolder, true);
    app_test::projectSaveLands(a);
    EXPECT_TRUE(std::filesystem::is_regular_file(rig.path("project/job.nirpo")));
    EXPECT_EQ(a.projectName, "job");
    EXPECT_EQ(a.shared.statusText(), "Project saved: job.nirpo (no point cloud)");

    // A folder that cannot be made (a file stands in its way).
    std::ofstream(rig.path("plain")) << "x";
    app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, rig.path("plain/sub/p.nirpo"));
    app_test::roleStep(a, *a.projectState, tolm::answerSaveFolder, true);
    EXPECT_EQ(a.shared.statusText().rfind(
                  "Save failed: cannot create the folder " + rig.path("plain/sub") + ": ", 0),
              0u)
        << a.shared.statusText();

    // A write that fails (the temporary file cannot be made): path and reason on the line.
    const std::string blocked = rig.path("blocked.nirpo");
    std::filesystem::create_directories(blocked + ".tmp");
    app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, blocked);
    app_test::projectSaveLands(a);
    const std::string status = a.shared.statusText();
    EXPECT_EQ(status.rfind("Save failed: cannot write " + blocked, 0), 0u) << status;
    EXPECT_NE(status.find("Is a directory"), std::string::npos) << status;
    EXPECT_EQ(a.projectName, "job");

    // The project written again after a batch of cloud saves, failing the same way.
    a.projectPath = blocked;
    app_test::roleStep(a, *a.projectState, tolm::finishCloudBatch);
    app_test::projectSaveLands(a);
    EXPECT_EQ(a.shared.statusText().rfind("Project re-save failed: cannot write " + blocked, 0), 0u)
        << a.shared.statusText();
    nirpo_test::destroyHeadlessImGui(ctx);
}

namespace {

// One frame of the project's save steps as the frame loop runs them: true while the frame showed
// the save's progress row.
bool saveFrame(App& a) {
    a.overlayRows.clear();
    ImGui::NewFrame();
    app_test::roleStep(a, *a.projectState, tolm::projectSavePump);
    app_test::roleStep(a, *a.projectState, tolm::serveProjectRequests);
    ImGui::EndFrame();
    return std::any_of(a.overlayRows.begin(), a.overlayRows.end(),
                       [](const tolm::ProgressRow& r) { return std::string(r.label) == "Saving project"; });
}

// Frames until the save under way has landed (a generous limit, not a clock).
void framesUntilSaved(App& a) {
    for (int i = 0; i < 4000 && tolm::projectSaveUnderWay(*a.projectState); ++i) {
        saveFrame(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(tolm::projectSaveUnderWay(*a.projectState));
}

}  // namespace

// A project save on a disk that does not answer (a synced write right after a scan's octree
// landed waits for its folder to reach the disk): the frame goes on with the save's progress
// row, the project keeps its identity and nothing is written until the file is on the disk, and
// a second save waits for the first. Once written, the save lands whole, on each of its roads.
TEST(AppSave, AProjectSaveWaitsForTheDiskOffTheFrame) {
    app_test::AppRig rig("save_behind");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    const struct {
        const char* road;
        std::function<void(const std::string&)> start;
        std::function<void()> landed;
    } roads[] = {
        {"the save dialog's",
         [&](const std::string& path) { app_test::roleStep(a, *a.projectState, tolm::finishSaveProject, path); },
         [&] {
             EXPECT_EQ(a.shared.statusText(), "Project saved: asked.nirpo (no point cloud)");
             EXPECT_TRUE(a.projectState->savedDialogRequest);
             EXPECT_NE(a.projectState->saveSummary.find("asked.nirpo"), std::string::npos) << a.projectState->saveSummary;
         }},
        {"Ctrl+S to its own path",
         [&](const std::string& path) {
             a.projectPath = path;
             a.projectState->saveRequested = true;
             saveFrame(a);
         },
         [&] { EXPECT_EQ(a.fileMessage, "Project saved."); }},
        {"the re-save after a batch of clouds",
         [&](const std::string& path) {
             a.projectPath = path;
             app_test::roleStep(a, *a.projectState, tolm::finishCloudBatch);
         },
         [&] { EXPECT_EQ(a.fileMessage, "Project re-saved: it now references the saved clouds."); }},
    };
    const char* names[] = {"asked", "quick", "batch"};
    for (size_t k = 0; k < std::size(roads); ++k) {
        SCOPED_TRACE(roads[k].road);
        const std::string path = rig.path(std::string(names[k]) + ".nirpo");
        a.projectName = "before";
        a.projectState->savedDialogRequest = false;
        a.cleanHash = 0;
        tolm::holdWritesBehind(true);
        roads[k].start(path);
        ASSERT_TRUE(tolm::projectSaveUnderWay(*a.projectState));
        bool shown = true;
        for (int i = 0; i < 3; ++i) shown = saveFrame(a) && shown;
        EXPECT_TRUE(shown) << "every frame meanwhile shows the save's progress";
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(a.projectName, "before") << "the project is the saved one once its file is on the disk";
        EXPECT_NE(a.cleanHash, a.projectStateHash());
        a.projectState->saveRequested = true;  // a second save meanwhile waits for the first
        saveFrame(a);
        EXPECT_TRUE(a.projectState->saveRequested);
        a.projectState->saveRequested = false;
        tolm::holdWritesBehind(false);
        framesUntilSaved(a);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(a.projectName, names[k]);
        EXPECT_EQ(a.projectPath, path);
        EXPECT_EQ(a.cleanHash, a.projectStateHash()) << "the project is clean as saved";
        roads[k].landed();

    }
    nirpo_test::destroyHeadlessImGui(ctx);
}

namespace {

// The autosave's check as the frame runs it, its five minutes passed; the drawing changed first
// by lines lines when lines > 0.
void autosaveFrame(App& a, size_t lines = 0) {
    if (lines > 0) a.shared.lines.edit([&](auto& items) { items.resize(lines); });
    a.loop.lastAutosaveCheck = std::chrono::steady_clock::now() - std::chrono::minutes(6);
    a.autosaveCheck();
}

// The autosave's write done and its outcome taken, as the next frame takes it.
void autosaveLands(App& a) {
    tolm::awaitWritesBehind();
    tolm::autosavePump(*a.projectState);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The autosave on a disk that does not answer: the frames go on, nothing is written meanwhile,
// and an autosave of a newer drawing asked meanwhile takes the waiting one's place. Once the
// disk answers the file holds the newest drawing and an unchanged drawing is not written again.
// A write that fails leaves the old file, and the next check writes again.
TEST(AppSave, TheAutosaveWaitsForTheDiskOffTheFrame) {
    app_test::AppRig rig("autosave_behind");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.projectPath = rig.path("job.nirpo");
    const std::string path = rig.path("job_autosave.json");
    tolm::holdWritesBehind(true);
    autosaveFrame(a, 1);
    for (int i = 0; i < 3; ++i) autosaveFrame(a);  // the same drawing: not handed over again
    EXPECT_EQ(tolm::writesBehindPending(), 1u);
    autosaveFrame(a, 2);
    EXPECT_EQ(tolm::writesBehindPending(), 1u) << "the newer autosave takes the waiting one's place";
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written on the frame";
    EXPECT_EQ(a.projectState->autosave.saved, 0u);
    tolm::holdWritesBehind(false);
    autosaveLands(a);
    autosaveFrame(a);
    std::string expected;
    tolm::AppServices sv = a.services();
    ASSERT_TRUE(tolm::composeProjectSnapshot(sv, path, expected, nullptr));
    EXPECT_EQ(fileText(path), expected) << "the file holds the newest drawing";
    EXPECT_EQ(tolm::writesBehindPending(), 0u) << "an unchanged drawing is not written again";
    const uint64_t saved = a.projectState->autosave.saved;
    EXPECT_NE(saved, 0u);

    // A write that fails (its temporary file's name taken by a folder): the old file stays.
    std::filesystem::create_directories(path + ".tmp");
    autosaveFrame(a, 3);
    autosaveLands(a);
    EXPECT_EQ(a.projectState->autosave.saved, saved);
    EXPECT_EQ(fileText(path), expected);
    std::filesystem::remove_all(path + ".tmp");
    autosaveFrame(a);
    autosaveLands(a);
    EXPECT_NE(a.projectState->autosave.saved, saved) << "the next check writes again";
    EXPECT_NE(fileText(path), expected);
    nirpo_test::destroyHeadlessImGui(ctx);
}

// "Save as default" on a disk that does not answer: the frames go on and tell nothing yet, and
// one asked again meanwhile waits for it. Once the file is on the disk the save is told; a write
// that fails is told with the file and the reason.
TEST(AppSave, SaveAsDefaultWaitsForTheDiskOffTheFrame) {
    app_test::AppRig rig("default_behind");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.defaultProjectPath = rig.path("default.json");
    auto frame = [&] { app_test::roleStep(a, *a.projectState, tolm::serveLaterProjectRequests); };
    const std::string saved = "Saved as the default starting project.";
    tolm::holdWritesBehind(true);
    a.projectState->saveAsDefaultRequested = true;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(std::filesystem::exists(a.defaultProjectPath)) << "nothing is written on the frame";
    EXPECT_NE(a.shared.statusText(), saved);
    a.projectState->saveAsDefaultRequested = true;
    frame();
    EXPECT_TRUE(a.projectState->saveAsDefaultRequested) << "a second one waits for the first";
    tolm::holdWritesBehind(false);
    tolm::awaitWritesBehind();
    frame();  // the first lands, the second starts
    EXPECT_EQ(a.shared.statusText(), saved);
    EXPECT_TRUE(std::filesystem::is_regular_file(a.defaultProjectPath));
    EXPECT_FALSE(a.projectState->saveAsDefaultRequested);
    tolm::awaitWritesBehind();
    frame();
    EXPECT_EQ(a.shared.statusText(), saved);
    EXPECT_FALSE(a.projectState->defaultSave);

    std::filesystem::create_directories(a.defaultProjectPath + ".tmp");
    a.projectState->saveAsDefaultRequested = true;
    frame();
    tolm::awaitWritesBehind();
    frame();
    const std::string status = a.shared.statusText();
    EXPECT_EQ(status.rfind("Save failed: cannot write " + a.defaultProjectPath, 0), 0u) << status;
    nirpo_test::destroyHeadlessImGui(ctx);
}

namespace {

// The save-LAS job run to its end (5 s at most) and its outcome landed.
void cloudSaveLands(App& a) {
    tolm::SaveLasJob& job = tolm::saveLasJob();
    for (int i = 0; i < 1000 && job.busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(job.busy.load());
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
}

}  // namespace

// Save Point Cloud into a folder that is not there asks to create it, as the project save
// does; a save that fails names the file and the system's reason on the status line, and a
// save that succeeds tells of itself there too. The panel keeps its own line.
TEST(AppSave, CloudSaveAsksForAMissingFolderAndTellsItsOutcome) {
    app_test::AppRig rig("cloud_save_fail");
    App& a = *rig.app;
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), rig.path("a.las"));
    a.setActiveCloud(0);
    const std::string target = rig.path("no/such/folder/a.las");
    a.doSaveCloudLasTo(target);
    EXPECT_FALSE(tolm::saveLasJob().busy.load());
    EXPECT_EQ(a.projectState->saveFolderAsk, target);
    app_test::roleStep(a, *a.projectState, tolm::answerSaveFolder, false);
    EXPECT_TRUE(a.projectState->saveFolderAsk.empty());
    EXPECT_FALSE(std::filesystem::exists(rig.path("no")));
    const std::string notSaved = "Not saved: the folder " + rig.path("no/such/folder") + " does not exist.";
    EXPECT_EQ(a.saveArea->message, notSaved);
    EXPECT_EQ(a.shared.statusText(), notSaved);

    a.doSaveCloudLasTo(target);
    app_test::roleStep(a, *a.projectState, tolm::answerSaveFolder, true);
    cloudSaveLands(a);
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    EXPECT_EQ(a.shared.statusText(), "Saved a.las (10 points).");

    std::ofstream(rig.path("plain")) << "x";  // a file where the folder should be
    const std::string blocked = rig.path("plain/b.las");
    a.doSaveCloudLasTo(blocked);
    EXPECT_TRUE(a.projectState->saveFolderAsk.empty());
    cloudSaveLands(a);
    EXPECT_EQ(a.saveArea->message, "Save failed: cannot open the file for writing: Not a directory");
    EXPECT_EQ(a.shared.statusText(), "Save failed: " + blocked + ": cannot open the file for writing: Not a directory");
}
