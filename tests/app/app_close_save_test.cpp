// Closing and saving as a user meets them, without a window: a close over a running job's
// dialog asks and cancels the job, and a failed save is told on the status line with the file
// and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_rig.h"
#include "imgui_internal.h"
#include "shell/gui/app.h"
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
    a.drawProjectPopups();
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
    a.synth.scanOpen = true;
    a.scanJob.busy = true;  // the job's thread stands still; its flags are what the App reads
    EXPECT_TRUE(drawFrame(a).scanJobUp);

    a.closeRequested = true;
    FrameEnd e;
    for (int i = 0; i < 4; ++i) e = drawFrame(a);
    EXPECT_TRUE(e.exitUp);
    EXPECT_FALSE(e.scanJobUp);
    EXPECT_FALSE(a.scanJob.cancel.load());
    EXPECT_EQ(a.runningModalJobs(), std::vector<std::string>{"Generate a synthetic scan job"});

    // Cancel: the question goes, the job's dialog comes back, the job runs on.
    ImGui::NewFrame();
    ImGui::ClosePopupToLevel(0, true);
    ImGui::EndFrame();
    for (int i = 0; i < 2; ++i) e = drawFrame(a);
    EXPECT_FALSE(e.exitUp);
    EXPECT_TRUE(e.scanJobUp);
    EXPECT_FALSE(a.quitPending);

    // The menu bar's close button, clicked over the job's dialog, asks again.
    a.closeButtonRect[0] = 1200, a.closeButtonRect[1] = 0, a.closeButtonRect[2] = 1230, a.closeButtonRect[3] = 20;
    ImGui::GetIO().AddMousePosEvent(1210, 10);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    drawFrame(a);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    for (int i = 0; i < 2; ++i) e = drawFrame(a);
    EXPECT_TRUE(e.exitUp);

    // Quit: the job is told to stop, and the program quits once it has.
    a.quitProgram();
    EXPECT_TRUE(a.scanJob.cancel.load());
    EXPECT_TRUE(a.quitPending);
    EXPECT_EQ(a.shared.statusText(), "Quitting: waiting for Generate a synthetic scan job to stop.");
    a.scanJob.done = true;
    drawFrame(a);
    EXPECT_FALSE(a.scanJob.busy.load());
    EXPECT_TRUE(a.runningModalJobs().empty());
    nirpo_test::destroyHeadlessImGui(ctx);
}
