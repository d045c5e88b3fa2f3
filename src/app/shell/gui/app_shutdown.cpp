// Shutdown: threads that can touch the GPU, the window or the App are stopped and joined,
// then GPU objects go in dependency order, the pipeline cache is saved and GLFW ends.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include <string>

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
    stopLiveCad();
    tolm::splashJoin();
    stopVrSession();
    vkDeviceWaitIdle(tolm::gVulkan.device);
    releaseGuiTextures();
    tolm::destroyUiImage(mirrorTexture.image);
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
