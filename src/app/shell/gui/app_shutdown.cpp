// Shutdown: threads that can touch the GPU, the window or the App are stopped and joined,
// then GPU objects go in dependency order, the pipeline cache is saved and GLFW ends.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include <chrono>
#include <string>
#include <thread>

#include "analysis/detect/gui/detection.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/open_panel_thumbs.h"
#include "exchange/gui/live_cad.h"
#include "formats/gui/scan_grid_panel.h"
#include "formats/recap_export.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/pairwise_state.h"
#include "project/gui/synth_dialog_state.h"
#include "panels/save_las_job.h"
#include "panels/gui/view_vr_panel.h"
#include "panels/gui/vr_mirror_state.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/residuals_state.h"
#include "render/gui/pipeline_cache_file.h"
#include "render/gui/push_device.h"
#include "render/gui/push_ext_ring.h"
#include "render/gui/vulkan_context.h"
#include "shell/crash_notes.h"
#include "shell/gui/app.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/splash.h"
#include "common/paths.h"

void App::shutDown() {
    stopJobsBeforeShutdown();
    tolm::stopLiveCad(*liveCadState);
    tolm::splashJoin();
    tolm::AppServices& sv = services();
    tolm::stopVrSession(sv);
    vkDeviceWaitIdle(tolm::gVulkan.device);
    releaseGuiTextures();
    tolm::destroyUiImage(vrMirror->texture.image);
    view.shutdownView();  // with its push-constant ring, before the GUI back end and the allocator
    tolm::automationStop();
    saveIniWhenAsked(true);  // Dear ImGui's settings, as it would save them at exit
    ImGui_ImplVulkan_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    ImGui_ImplVulkanH_DestroyWindow(tolm::gVulkan.instance, tolm::gVulkan.device, &tolm::gVulkan.mainWindow,
                                    tolm::gVulkan.allocator);
    tolm::destroyVulkanPools();
    savePipelineCache();
    tolm::forgetPushDevice(tolm::gVulkan.device);
    tolm::destroyVulkanDevice();
    glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
    tolm::crashNote("shutdown done");
}

// Every worker that writes files or touches the App is stopped and joined first.
void App::stopJobsBeforeShutdown() {
    tolm::AppServices& s = services();
    tolm::releaseLoadingJobs(s);
    tolm::stopScanGridReads(*scanGridState);
    // A save or a ReCap export finishes its file (or puts the old project back) before the
    // program ends; neither can be stopped half way without leaving a half-written file.
    for (int waited = 0; waited < 6000 && (tolm::saveLasJob().busy.load() || recap::recapExportJobState().busy.load());
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both synthetic jobs, so no worker writes files while the program ends.
    tolm::stopSynthJob(synth->cloudsJob);
    tolm::stopSynthJob(synth->scanJob);
    // The surface preview first, then the main surface job.
    tolm::shutdownSurfaceJobs(view.surfaceJobs);
    resetGeoJob();  // the Geometric features worker is cancelled and joined
    // The pairwise jobs and the residual measurement are cancelled and joined.
    regRun->regPool.clear();
    residuals->residualJob.stop();
    refine->refineJob.stop();
    regRun->globalSearchJob.stop();
    pairwise->pairRegJob.cancel = true;  // the pairwise card's and the alignment's jobs; their destructors join them
    pairwise->alignJob.cancel = true;
    pairwise->alignQueue.clear();
    guidedRun->guidedPairJob.stop();  // both guided searches are cancelled and joined
    guidedRun->guidedAheadJob.stop();
    tolm::movStopForShutdown(*detection);  // the detection (or its writer) is cancelled and joined
}

void App::savePipelineCache() {
    if (!pipelineCacheHandle) return;
    VkPipelineCache cache = pipelineCacheHandle;
    std::string error;
    // Stops the factory using it, writes it through a temporary file and destroys it.
    if (!tolm::releasePipelineCache(tolm::gVulkan.device, &cache,
                                    tolm::pathBesideExe("shadercache/pipeline.bin"), &error))
        tolm::crashNote("pipeline cache not saved: %s", error.c_str());
    pipelineCacheHandle = nullptr;
}

// The recent projects' pictures of the Open panel.
void App::releaseGuiTextures() { tolm::releaseRecentThumbs(); }
