// The frame loop: one pass per frame on the GUI thread, in a fixed order. Each step is one
// App function; those that belong to a subsystem live with its gui code.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "dock/gui/dock.h"
#include "drawing/face_selection.h"
#include "exchange/gui/live_cad_state.h"
#include "panels/gui/panel_layout_state.h"
#include "panels/gui/vr_mirror_state.h"
#include "platform/writes_behind.h"
#include "project/gui/project_state.h"
#include "project/gui/project_steps.h"
#include "project/gui/synth_dialog_state.h"
#include "project/project_jobs.h"
#include "render/gui/vulkan_context.h"
#include "shell/automation.h"
#include "shell/crash_notes.h"
#include "shell/frame_pacing.h"
#include "shell/gui/app.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/click_timing_gui.h"
#include "shell/gui/key_chord_frames.h"
#include "shell/gui/splash.h"
#include "shell/gui/widgets.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/frame_keys_state.h"
#include "shell/gui/view_steps.h"
#include "common/paths.h"
#include "shell/startup_messages.h"
#include "shell/user_manual.h"

// The order carries the data: the busy answer sets the length of the wait, loads land before the
// draw list is rebuilt, and the upkeep steps then read that list. Everything that draws widgets
// has to stay between newGuiFrame, which opens the ImGui frame, and renderAndPresent, which closes
// it.
void App::runFrame() {
    publishAutomationState();
    captureCleanHashWhenSettled();
    BusyState busy = busyTest();
    bool animating = tolm::turntableAnimating(services());
    waitForEvents(busy, animating);
    noteInput();
    takeCloseRequest();
    // Has to come before newGuiFrame: ImGui expects settings to be loaded between frames, not
    // while windows are being built.
    applyPendingLayout();
    rebuildSwapchain();
    tolm::AppServices& s = services();
    tolm::takeFinishedLoad(*cloudList, s);
    tolm::startNextQueuedCloud(*cloudList, s);
    tolm::frameAfterQueueDrains(*cloudList, s);
    tolm::folderLayoutMessage(*cloudList, s);
    syncCloudDrawList();
    upkeepCloudSelection();
    upkeepActiveCloudEditability();
    tolm::upkeepCloudTools(*cloudList, s);
    collectBoundingBoxes();
    autosaveCheck();
    liveCadSync();
    newGuiFrame();
    followVrRunning();
    publishTimeAndSettings();
    pumpViewJobs();
    pumpSurfaceJobs();
    tolm::frameKeys(*frameKeysState, s);
    serveSharedRequests();
    // A user manual the desktop could not open: the status line says so and where it is.
    if (const std::string m = tolm::takeUserManualMessage(); !m.empty()) shared.setStatus(m);
    syncLiveWorkPlane();
    drawMenuBar();
    drawDockSpace();
    projectMachinery();
    // Worked out anew in each pass, after followVrRunning has refreshed vrRunning and before the
    // windows are drawn, so the panels see this frame's answer.
    cloudListLocked = loader.busy.load() || openJobActive || projectJobRunning() || vrRunning;
    drawFrameWindows();
    tolm::drawSpectatorWindows(*viewWindows, s);
    tolm::turnTurntable(*viewWindows, s);
    drawAsciiImportModal();
    drawSynthModals();
    tolm::firstPersonCursorMode(*viewWindows, s);
    vrMirrorDriveCursorMode();
    drawKeyboardShortcuts();
    drawAbout();
    drawControllerButtons();
    drawLayoutModals();
    tolm::drawPanelFlash();
    renderAndPresent();
    showWindowWhenReady();
    saveIniWhenAsked(false);
    tolm::splashPump();
    ++loop.frameNumber;
    if (loop.printFrames) {
        std::printf("[frame] %llu\n", static_cast<unsigned long long>(loop.frameNumber));
        // Flushed at once, since output to a pipe is otherwise held back in a buffer and a reader
        // would get the frame numbers late.
        std::fflush(stdout);
    }
}

bool App::isLoading() {
    // The loader sets done only after it published its result.
    tolm::AppServices& s = services();
    // The terms cover the stages of an open, so the answer does not drop to false between them:
    // files still queued, the open job, the loader at work, and a finished result not yet taken
    // over.
    return loader.busy.load() || openJobActive || tolm::openJobState().busy.load() || tolm::loaderHoldsResult(s) ||
           !openQueue.empty();
}

void App::publishAutomationState() {
    const uint64_t points = cloud ? cloud->points.size() : 0;
    // Loading wins over an open cloud: with 5000 points open and a second cloud on its way the
    // state is 1, afterwards 2. An active cloud without points, or no active cloud, gives 0.
    tolm::automationSetCloudState(isLoading() ? 1 : (points > 0 ? 2 : 0), points,
                                  static_cast<int>(clouds.size()));
    tolm::automationSetStatusText(shared.statusText());
    const tolm::ViewCamera& cam = view.live.camera;
    tolm::automationSetCamera(&cam.target.x, cam.distance, cam.yaw, cam.pitch);
}

// What the program settles into on its own (settings applied, command-line clouds landed) is
// the clean state; the first input ends the capture, so the user's own edits count.
void App::captureCleanHashWhenSettled() {
    // Nothing in this function sets the flag again, so once input has been noted the hash taken
    // last stays the clean one.
    if (projectState->inputSinceCapture) projectState->captureCleanHash = false;
    if (!projectState->captureCleanHash || isLoading()) return;
    // Taken again in each settled pass while the capture is on, so settings that arrive late still
    // become part of the clean state.
    cleanHash = projectStateHash();
}

App::BusyState App::busyTest() const {
    BusyState b;
    // A project job, an octree rebuild, an orthophoto export or a CAD push keeps the loop
    // drawing: its progress moves and its landing comes in the next frame.
    b.heavy = loader.busy.load() || shared.running.load() || projectJobRunning() ||
              tolm::octreeRebuildJob().busy.load() || view.orthoTiffActive() || view.imageJobActive() || (liveCadState->liveCad && liveCadState->liveCad->isBusy());
    // The two synth jobs count as work for automation but not as heavy: waitForEvents looks at
    // heavy alone, so they do not reach its heavyJob input.
    b.anyJob = b.heavy || synth->cloudsJob.busy.load() || synth->scanJob.busy.load();
    tolm::automationSetBusy(b.anyJob);
    return b;
}

void App::waitForEvents(const BusyState& busy, bool animating) {
    tolm::EventWaitInputs in;
    in.iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
    in.heavyJob = busy.heavy;
    // The splash animates in its own window, drawn by this loop.
    in.animating = animating || tolm::splashShown();
    in.windowShown = loop.windowShown;
    in.automationClient = tolm::automationActive();
    // Uses the same GLFW clock as noteInput, which stamps lastInputTime; the two have to stay on
    // one clock for the difference to mean anything.
    in.secondsSinceInput = glfwGetTime() - loop.lastInputTime;
    tolm::EventWait w = tolm::chooseEventWait(in);
    if (w.poll)
        glfwPollEvents();
    else
        glfwWaitEventsTimeout(w.timeout);
}

// Held buttons and keys count, not only fresh presses, so a long drag with the mouse at rest keeps
// renewing lastInputTime. Both loops stop at the first hit.
void App::noteInput() {
    const ImGuiIO& io = ImGui::GetIO();
    bool seen = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f || io.MouseWheel != 0.0f ||
                io.MouseWheelH != 0.0f || !io.InputQueueCharacters.empty();
    for (int b = 0; b < 5 && !seen; ++b) seen = io.MouseDown[b];
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END && !seen; ++k)
        seen = ImGui::IsKeyDown(static_cast<ImGuiKey>(k));
    if (seen) {
        loop.lastInputTime = glfwGetTime();
        projectState->inputSinceCapture = true;
    }
}

void App::takeCloseRequest() {
    if (!glfwWindowShouldClose(window)) return;
    // GLFW keeps this flag until it is cleared. Taking it back turns the click into one request in
    // the project state, and the loop goes on running meanwhile.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    projectState->closeRequested = true;
}

void App::applyPendingLayout() {
    if (panelLayout->pendingLayoutFrames <= 0) return;
    // Counts passes down and loads on the one that reaches zero: a count of 2 becomes 1 in this
    // pass and loads in the next. At zero the guard above holds, so a layout is loaded once.
    if (--panelLayout->pendingLayoutFrames > 0) return;
    tolm::crashNote("project layout applied (%zu bytes)", panelLayout->pendingLayoutIni.size());
    std::string& ini = panelLayout->pendingLayoutIni;
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    ini.clear();
}

void App::rebuildSwapchain() {
    int w = 0, h = 0;
    // The framebuffer is measured in pixels, which on a scaled display differ from the window's
    // own units, and the swapchain images need pixels.
    glfwGetFramebufferSize(window, &w, &h);
    tolm::rebuildSwapchainIfNeeded(&tolm::gVulkan.mainWindow, w, h);
}

void App::autosaveCheck() {
    // Runs in every pass, ahead of the five-minute gate, so the upkeep of a save already under way
    // does not wait for the next check.
    tolm::autosavePump(*projectState);
    auto now = std::chrono::steady_clock::now();
    if (now - loop.lastAutosaveCheck < std::chrono::minutes(5)) return;
    // Restarted before the signature is compared, so a check that finds nothing to save also waits
    // the full five minutes for the next one.
    loop.lastAutosaveCheck = now;
    // Built from three revision counters only: a change that moves none of them starts no autosave
    // here.
    uint64_t sig = tolm::drawingSignature(shared.dimensions.revision.load(), shared.lines.revision.load(),
                                          shared.layers.revision.load());
    const tolm::AutosaveBehind& a = projectState->autosave;
    // Skips a drawing already saved, and one whose very state is being written. If the writing
    // holds signature A and the drawing has moved on to B, the save goes ahead.
    if (sig == a.saved || (a.outcome && sig == a.writing)) return;
    tolm::AppServices& sv = services();
    tolm::startAutosave(*projectState, sv, autosavePathFor(projectPath, autosavePath), sig);
}

void App::newGuiFrame() {
    ImGui_ImplVulkan_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    tolm::newFrameKeepingChords();  // a key's press is read with the modifiers held at it
    tolm::clickTimingApply();
    tolm::resetPanelStack();
    overlayRows.clear();  // the job pump fills them again this frame
}

void App::followVrRunning() {
    shared.joinIfEnded();  // an ended session thread is joined here, so the next start may begin
    vrRunning = shared.running.load();
    // Acts on the change from stopped to running only, so a user who closes the mirror panel
    // during a session does not get it back in the next frame.
    if (vrRunning && !loop.previousVrRunning) panels.vrMirror = true;
    if (!vrRunning && loop.previousVrRunning) {
        // The session ended: its last picture is no view of anything any more.
        shared.dropMirrorFrame();
        vrMirror->texture.lastCounter = 0;
    }
    // Stored after both comparisons above; set earlier, neither the start nor the end of a session
    // would be noticed.
    loop.previousVrRunning = vrRunning;
    if (vrRunning && cloud) view.syncOverlay(shared, *cloud);
}

void App::publishTimeAndSettings() {
    if (projectJobRunning()) return;
    // The clamp limits what one slow frame can add to the work time: a stall of 30 seconds counts
    // as 1.
    double dt = std::clamp(static_cast<double>(ImGui::GetIO().DeltaTime), 0.0, 1.0);
    shared.projectWorktime.store(shared.projectWorktime.load() + dt);
    if (vrRunning) shared.vrSessionTime.store(shared.vrSessionTime.load() + dt);
    view.publishSettings(shared);
    tolm::publishAnalysisSettings(analysis, shared);
}

void App::syncLiveWorkPlane() {
    if (!shared.workPlaneOn.load()) {
        // Forgetting the selection makes the next switching-on during VR append a new saved plane.
        // Outside VR the index is kept, so the plane switched on again goes on updating the same
        // entry.
        if (vrRunning) shared.activeSavedPlane.store(-1);
        return;
    }
    float n[3], p[3], roll;
    {
        // The values are copied out together so they belong to one state of the plane, and the
        // lock is released before the saved list is edited.
        std::lock_guard<tolm::RankedMutex> lock(shared.workPlane.mutex);
        std::copy(shared.workPlane.n, shared.workPlane.n + 3, n);
        std::copy(shared.workPlane.p, shared.workPlane.p + 3, p);
        roll = shared.workPlane.roll;
    }
    const float thickness = shared.sectionThickness.load();
    int active = shared.activeSavedPlane.load();
    shared.savedPlanes.edit([&](std::vector<tolm::WorkPlane>& planes) {
        // Covers -1 as well as an index left over from a longer list. With two planes saved and
        // active at 5, "Plane 3" is appended and active becomes 2.
        if (active < 0 || active >= static_cast<int>(planes.size())) {
            tolm::WorkPlane plane;
            std::snprintf(plane.name, sizeof plane.name, "Plane %d", static_cast<int>(planes.size()) + 1);
            // Set only when the entry is created; later passes update the normal, point and roll
            // but leave its thickness alone.
            plane.slabThick = thickness;
            planes.push_back(plane);
            active = static_cast<int>(planes.size()) - 1;
        }
        tolm::WorkPlane& w = planes[static_cast<size_t>(active)];
        std::copy(n, n + 3, w.n);
        std::copy(p, p + 3, w.p);
        w.roll = roll;
    });
    shared.activeSavedPlane.store(active);
}

void App::drawDockSpace() {
    const tolm::WidgetFonts& fonts = tolm::widgetFonts();
    if (fonts.title) ImGui::PushFont(fonts.title, fonts.bodySize * fonts.titleScale);
    // The extra height and the title font are meant for the dock tabs only, so both are popped
    // straight after the dock space is submitted.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, ImGui::GetStyle().FramePadding.y + 4.0f));
    ImGuiID id = tolm::dock::DockSpaceOverViewport(0, ImGui::GetMainViewport());
    ImGui::PopStyleVar();
    if (fonts.title) ImGui::PopFont();
    tolm::automationSetDockId(id);
    if (loop.dockLayoutConsidered) return;
    // Set before the iniExisted test, so the default arrangement is weighed once per run and never
    // rebuilt over what the user has moved since.
    loop.dockLayoutConsidered = true;
    if (iniExisted) return;
    // No settings file yet: the default arrangement, panels on the left, the views on the right.
    // "Surfaces" is docked with the others too: it is a docked panel, and floating over the
    // Open panel at the first start it would hide it.
    static const char* const kLeftPanels[] = {
        "Open",     "View VR", "View 3D",        "Draw / Edit",        "Surfaces",   "Work plane",
        "Point cloud edit", "Controls", "Section", "Layers", "Control points", "Geometric features",
        "Beta tools", "Debug options"};
    tolm::dock::DockBuilderRemoveNode(id);
    tolm::dock::DockBuilderAddNode(id);
    // The size has to be known before the split, which divides it by ratio.
    tolm::dock::DockBuilderSetNodeSize(id, ImGui::GetMainViewport()->WorkSize);
    ImGuiID left = 0, right = 0;
    // The ratio belongs to the side named, here the right: of a width of 2000 the views get about
    // 1100 and the panels about 900.
    tolm::dock::DockBuilderSplitNode(id, ImGuiDir_Right, 0.55f, &right, &left);
    for (const char* name : kLeftPanels) tolm::dock::DockBuilderDockWindow(name, left);
    tolm::dock::DockBuilderDockWindow("VR mirror", right);
    tolm::dock::DockBuilderDockWindow("Spectator 3D", right);
    tolm::dock::DockBuilderFinish(id);
}

void App::renderAndPresent() {
    // Called even when minimised, because it ends the ImGui frame that newGuiFrame began; only the
    // Vulkan drawing and presenting are left out at zero size.
    ImGui::Render();
    tolm::automationFrame();
    ImDrawData* draw = ImGui::GetDrawData();
    bool minimised = draw->DisplaySize.x <= 0.0f || draw->DisplaySize.y <= 0.0f;
    ImGui_ImplVulkanH_Window* wd = &tolm::gVulkan.mainWindow;
    if (!minimised) {
        wd->ClearValue.color.float32[0] = 0.06f;
        wd->ClearValue.color.float32[1] = 0.07f;
        wd->ClearValue.color.float32[2] = 0.09f;
        wd->ClearValue.color.float32[3] = 1.0f;
        tolm::frameRender(wd, draw);
    }
    // No platform windows (Dear ImGui's main line has no multi-viewport).
    if (!minimised) tolm::framePresent(wd);
}

void App::saveIniWhenAsked(bool always) {
    ImGuiIO& io = ImGui::GetIO();
    if (!always && !io.WantSaveIniSettings) return;
    // ImGui raises this flag when the program does its own saving and leaves the clearing to it;
    // left set, the file would be written again in every pass.
    io.WantSaveIniSettings = false;
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    // The text lives in a buffer ImGui owns and reuses, so the writer gets a copy of its own.
    tolm::writeFileBehind(tolm::pathBesideExe("imgui.ini"), std::string(text, size));  // off the frame
}

void App::showWindowWhenReady() {
    if (loop.windowShown) return;
    // Hidden passes are counted because the frames are drawn and presented before the window
    // appears, so it need not open empty.
    ++loop.framesWhileHidden;
    tolm::FirstShowInputs in;
    in.framesDrawn = loop.framesWhileHidden;
    in.defaultProjectPending = projectState->loadDefaultPending;
    in.projectJobRunning = projectJobRunning();
    in.layoutPending = panelLayout->pendingLayoutFrames > 0;
    in.secondsSinceStart =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    if (!tolm::shouldShowWindow(in)) return;
    glfwShowWindow(window);
    // Focus comes after showing, as GLFW expects a window to be visible before it takes the focus.
    glfwFocusWindow(window);
    loop.windowShown = true;
    tolm::crashNote("main window shown after %d frames", loop.framesWhileHidden);
    if (loop.printFrames) {
        std::printf("[window] shown\n");
        std::fflush(stdout);
    }
}
