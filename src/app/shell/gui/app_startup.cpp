// Start-up: everything between main calling App::run and the first frame, in order.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/small_helpers.h"
#include "dock/gui/dock.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "project/gui/project_state.h"
#include "render/gui/pipeline_cache_file.h"
#include "render/gui/pipeline_factory.h"
#include "render/gui/vulkan_context.h"
#include "render/shader_prewarm.h"
#include "render/spv_cache_file.h"
#include "shell/crash_notes.h"
#include "shell/gui/app.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/click_timing_gui.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/splash.h"
#include "shell/gui/widgets.h"
#include "shell/gui_fonts.h"
#include "shell/ini_rename.h"
#include "common/paths.h"
#include "shell/project_details.h"
#include "shell/recent_files.h"
#include "shell/startup_messages.h"

namespace fs = std::filesystem;

namespace {

// Shown when GLFW cannot start and also when it cannot open the window; openMainWindow treats both
// the same way.
const char* const kNoGlfwText = "The window system could not be initialised (GLFW).";
const char* const kNoVulkanText =
    "No Vulkan-capable graphics driver was found.\n\nNIRPO renders point clouds with Vulkan. Installing the "
    "Vulkan driver of the GPU (Mesa's vulkan drivers, or the vendor's) normally fixes this.";

// GLFW calls report failure by a bare false or null; the reason reaches the program through this
// callback, so stderr is where the cause of a failed window is found.
void startupGlfwError(int code, const char* text) {
    std::fprintf(stderr, "[glfw] error %d: %s\n", code, text);
}

}  // namespace

// Returns 0 when the frame loop may begin and 1 as soon as a step fails that nothing can be drawn
// without. The order follows what each step needs: the window before the device, both before the
// swapchain, the ImGui context before style, fonts and back ends. A missing pipeline cache or font
// file does not stop the start.
int App::startUp() {
    tolm::setUtf8TextLocale();
    commandLine = tolm::commandLineFiles();
    tolm::setShaderCacheDir(tolm::pathBesideExe("shadercache"));
    tolm::prewarmShaders();
    loop.printFrames = tolm::platform::envFlag("NIRPO_PRINT_FRAMES");

    if (!openMainWindow()) return 1;
    if (!startVulkan()) return 1;
    createPipelineCache();
    if (!createWindowSwapchain()) return 1;
    setUpImGui();
    // Takes the current ImGui context, so it has to come after setUpImGui.
    tolm::automationStart(window);
    // Style goes before fonts: loadStartupFonts sets the font scale back to 1 once a font file has
    // loaded, and the other order would enlarge that font by 1.18.
    applyStartupStyle();
    loadStartupFonts();
    // The window manager draws the title bar and the frame here: no window procedure.
    if (!startImGuiBackends()) return 1;
    // The 3D view draws with the program's device and shows its images through Dear ImGui.
    view.attachDevice(tolm::desktopViewDevice());
    view.guiTextures = true;
    readRecentLists();
    migrateIniFile();
    readSettingsFiles();
    {
        tolm::AppServices& s = services();
        tolm::makePlaceholderCloud(s);
    }
    resetWorkPlanes();
    nameUntitledProject();
    // Set before the command line is looked at, because takeCommandLineFiles clears it again when
    // files were named.
    projectState->loadDefaultPending = std::filesystem::exists(defaultProjectPath);
    takeCommandLineFiles(commandLine);
    installCallbacks();
    // Both clocks are read at the end, so the seconds spent on drivers, fonts and files do not
    // count as running time or as time without input.
    startTime = std::chrono::steady_clock::now();
    loop.lastInputTime = glfwGetTime();
    tolm::crashNote("start-up done");
    return 0;
}

// Opens the window hidden. On failure the user sees a message box, GLFW is left shut down and the
// caller gets false.
bool App::openMainWindow() {
    // GLFW accepts this call before glfwInit, which is what lets errors of glfwInit itself be
    // printed.
    glfwSetErrorCallback(startupGlfwError);
    if (!glfwInit()) {
        std::fputs("glfwInit failed\n", stderr);
        tolm::splashJoin();
        tolm::fatalStartupBox(kNoGlfwText);
        return false;
    }
    // The window must carry no OpenGL context, or GLFW refuses to create a Vulkan surface for it
    // later.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    // Kept out of sight so that no blank window shows while the device, swapchain and fonts are
    // prepared.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Fallback size for when there is no primary monitor or its mode is unknown. Otherwise the
    // window asks for the whole mode, for example 1920 by 1080, besides the maximised hint.
    int w = 1600, h = 900;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode && mode->width > 0 && mode->height > 0) {
        w = mode->width;
        h = mode->height;
    }
    // There is no project name yet; nameUntitledProject sets the full title later in the start.
    window = glfwCreateWindow(w, h, tolm::windowTitle("").c_str(), nullptr, nullptr);
    if (!window) {
        // No window is the same failure as no window system.
        std::fputs("glfwCreateWindow failed\n", stderr);
        tolm::splashJoin();
        tolm::fatalStartupBox(kNoGlfwText);
        glfwTerminate();
        return false;
    }
    glfwSetDropCallback(window, tolm::onDrop);
    tolm::clickTimingInstall(window);
    return true;
}

// Creates the instance and device with the extensions the window system asks for. Whatever goes
// wrong ends in the same box, while the precise reason, if there is one, goes to stderr. A failure
// also destroys the window and shuts GLFW down, so the caller has nothing left to release here.
bool App::startVulkan() {
    std::string error;
    bool ok = glfwVulkanSupported();
    if (ok) {
        uint32_t count = 0;
        // The array belongs to GLFW and is not freed here. It is null when GLFW finds no way to
        // make a surface on this system.
        const char** ext = glfwGetRequiredInstanceExtensions(&count);
        // With a null list the device is not attempted, so the message set on the next line cannot
        // hide one from createVulkanDevice.
        ok = ext && tolm::createVulkanDevice(ext, count, &error);
        if (!ext) error = "the window system names no Vulkan surface extension";
    }
    if (ok) return true;
    // A failed instance or device is as fatal as no driver: nothing could draw.
    std::fputs("Vulkan not supported\n", stderr);
    if (!error.empty()) std::fprintf(stderr, "[vulkan] %s\n", error.c_str());
    tolm::splashJoin();
    tolm::fatalStartupBox(kNoVulkanText);
    glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
    return false;
}

// The cache only saves time when pipelines are built. Failure therefore leaves a crash note
// instead of stopping the start, and pipelineCacheHandle keeps the value it had.
void App::createPipelineCache() {
    VkPipelineCache cache = VK_NULL_HANDLE;
    std::string error;
    if (tolm::createPipelineCacheFromFile(tolm::gVulkan.physicalDevice, tolm::gVulkan.device,
                                          tolm::pathBesideExe("shadercache/pipeline.bin"), &cache, &error)) {
        pipelineCacheHandle = cache;
        tolm::setPipelineCache(cache);
    } else {
        tolm::crashNote("no pipeline cache: %s", error.c_str());
    }
}

// Needs the instance from startVulkan and the window from openMainWindow. The render pass and
// image count that startImGuiVulkan reads from mainWindow have to exist by then, so this runs
// before the back ends.
bool App::createWindowSwapchain() {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkResult r = glfwCreateWindowSurface(tolm::gVulkan.instance, window, tolm::gVulkan.allocator, &surface);
    tolm::checkVkResult(r);
    if (r != VK_SUCCESS) {
        // Without a surface nothing can be presented: stop here rather than draw into nothing.
        std::fprintf(stderr, "glfwCreateWindowSurface failed (VkResult=%d)\n", static_cast<int>(r));
        tolm::fatalStartupBox(kNoVulkanText);
        return false;
    }
    // The swapchain is measured in pixels. The window size is in screen coordinates, which differ
    // from pixels on a scaled display.
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    tolm::setupWindowSwapchain(&tolm::gVulkan.mainWindow, surface, w, h);
    return true;
}

void App::setUpImGui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    tolm::dock::Init();  // its ini handler must be in place before the ini text is read
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // A drag that begins inside a panel's content goes to that content instead of moving the
    // panel.
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    // Dear ImGui's main line has neither docking nor platform windows: the dock layer of our own
    // takes the docking part, and undocked panels float inside the main window.
}

void App::applyStartupStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.FontScaleMain = 1.18f;  // stays so only when no font file is found
    style.WindowRounding = style.ChildRounding = style.PopupRounding = 6.0f;
    style.FrameRounding = style.GrabRounding = style.TabRounding = 6.0f;
    style.ScrollbarSize = 11.0f;
    style.ScrollbarRounding = 12.0f;
    style.GrabMinSize = 14.0f;
    style.FrameBorderSize = 0.0f;
    tolm::applyCompactStyle(true);
    tolm::applyPalette(tolm::guiSkin());
}

// Without a regular face, or when it fails to load, the method returns early: Dear ImGui's own
// font stays in use and section and title are left untouched. The larger sizes follow from the
// body size, 19 x 1.3 = 24.7 and 19 x 1.5 = 28.5.
void App::loadStartupFonts() {
    tolm::WidgetFonts& fonts = tolm::widgetFonts();
    fonts.bodySize = 19.0f;
    fonts.symbol = false;
    tolm::GuiFontFiles files = tolm::findGuiFonts();
    if (files.regular.empty()) return;     // Dear ImGui's own font at scale 1.18
    if (!loadFonts(19.0f, false)) return;  // the first font added is the default one
    // The font now has its real size, so the enlargement meant for the built-in font must go; 19
    // at scale 1.18 would come out at about 22.4.
    ImGui::GetStyle().FontScaleMain = 1.0f;
    fonts.section = loadFonts(24.7f, false);
    fonts.title = loadFonts(28.5f, true);
    fonts.symbol = !files.symbolsExtra.empty();
}

// Adds one face at one size and merges the symbol files into it. Bold falls back to the regular
// face when no bold file was found. Returns null if the face could not be added, and then no
// symbols are merged either.
ImFont* App::loadFonts(float sizePx, bool bold) {
    // Searched on the first call and kept, so the later sizes use the same files without another
    // search.
    static const tolm::GuiFontFiles files = tolm::findGuiFonts();
    ImGuiIO& io = ImGui::GetIO();
    const std::string& face = bold && !files.bold.empty() ? files.bold : files.regular;
    ImFont* font = io.Fonts->AddFontFromFileTTF(face.c_str(), sizePx);
    // Pairs of first and last code point, closed by 0. The array is static because Dear ImGui
    // keeps the pointer instead of copying the ranges.
    static const ImWchar arrowsAndSymbols[] = {0x2190, 0x2BFF, 0};
    for (const std::string* symbols : {&files.symbols, &files.symbolsExtra}) {
        if (!font || symbols->empty()) continue;
        ImFontConfig cfg;
        // Merging goes into the font added just before, so no other font may be added between the
        // face and its symbols.
        cfg.MergeMode = true;
        cfg.GlyphRanges = arrowsAndSymbols;
        io.Fonts->AddFontFromFileTTF(symbols->c_str(), sizePx, &cfg);
    }
    return font;
}

bool App::startImGuiBackends() {
    // The true lets the back end install its GLFW input callbacks; it remembers those already set
    // on the window and calls them too. The Vulkan half is tried only if the window half started.
    bool ok = ImGui_ImplGlfw_InitForVulkan(window, true) && startImGuiVulkan();
    if (!ok) {
        std::fputs("Dear ImGui's window or Vulkan back end did not start\n", stderr);
        tolm::fatalStartupBox(kNoVulkanText);
    }
    return ok;
}

// Describes the device and the main window's render pass to the back end. Every value comes from
// gVulkan, so startVulkan and createWindowSwapchain must both have succeeded.
bool App::startImGuiVulkan() {
    ImGui_ImplVulkan_InitInfo info{};
    info.ApiVersion = VK_API_VERSION_1_3;
    info.Instance = tolm::gVulkan.instance;
    info.PhysicalDevice = tolm::gVulkan.physicalDevice;
    info.Device = tolm::gVulkan.device;
    info.QueueFamily = tolm::gVulkan.queueFamily;
    info.Queue = tolm::gVulkan.queue;
    info.DescriptorPool = tolm::gVulkan.descriptorPool;
    info.RenderPass = tolm::gVulkan.mainWindow.RenderPass;
    info.MinImageCount = tolm::gVulkan.minImageCount;
    info.ImageCount = tolm::gVulkan.mainWindow.ImageCount;
    // The sample count has to match the render pass the interface is drawn in.
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = tolm::checkVkResult;
    return ImGui_ImplVulkan_Init(&info);
}

void App::readRecentLists() {
    recentFiles = tolm::readRecentList(recentFilesPath, tolm::kRecentFilesCap);
    recentProjects = tolm::readRecentList(recentProjectsPath, recentProjectsCap);
    pruneRecentProjects();
    readOpenFolder();
    // The first autosave interval is counted from here. The steady clock is not disturbed when the
    // system time is changed.
    loop.lastAutosaveCheck = std::chrono::steady_clock::now();
}

// Loads the saved window layout, bringing old window names up to date first. It relies on
// dock::Init having run, since the dock layer's part of the text is read by its handler.
void App::migrateIniFile() {
    // Dear ImGui would rewrite the file in place; the App reads and writes it itself, so that a
    // write always goes through a temporary file (saveIniWhenAsked).
    ImGui::GetIO().IniFilename = nullptr;
    const std::string path = tolm::pathBesideExe("imgui.ini");
    std::error_code ec;
    // With the error code this does not throw; a path that cannot be examined counts as no file.
    iniExisted = fs::exists(path, ec);
    std::string text;
    if (!iniExisted || !tolm::readFileAll(path, text)) return;
    if (tolm::migrateIniWindowNames(text)) {
        std::string error;
        if (!tolm::writeFileAtomic(path, text, &error))
            tolm::crashNote("imgui.ini not rewritten: %s", error.c_str());
    }
    // Takes the text in memory, so renamed windows find their places in this run even when the
    // rewritten file could not be saved.
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

void App::readSettingsFiles() {
    readGuiColours();
    readScalesFile();
    readLayoutsFile();
    shared.resetSettings();
    // Must follow resetSettings, since it copies the shared values into the desktop's own.
    applyStyleSettings();
}

// Leaves one saved plane, the locked ORIGIN, makes it the active one and sets the live plane to
// the level z = 0 with no roll.
void App::resetWorkPlanes() {
    shared.savedPlanes.edit([](std::vector<tolm::WorkPlane>& planes) {
        planes.clear();
        tolm::WorkPlane origin;
        std::snprintf(origin.name, sizeof origin.name, "ORIGIN");
        origin.slabThick = 1.0f;
        origin.locked = 1;
        planes.push_back(origin);
    });
    // Index of the ORIGIN entry, the only one left in the list.
    shared.activeSavedPlane.store(0);
    {
        // Normal, point and roll change under one lock, so a reader that takes the mutex cannot
        // see a new normal with an old point.
        std::lock_guard<tolm::RankedMutex> lock(shared.workPlane.mutex);
        const float n[3] = {0, 0, 1}, p[3] = {0, 0, 0};
        std::copy(n, n + 3, shared.workPlane.n);
        std::copy(p, p + 3, shared.workPlane.p);
        shared.workPlane.roll = 0.0f;
    }
    shared.workPlaneOn.store(true);
}

void App::nameUntitledProject() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct; plain localtime shares one buffer between threads.
    localtime_r(&now, &local);
    projectName = tolm::untitledProjectName(local);
    projectPath.clear();
    setProjectDetail(tolm::ProjectMeta{});
    glfwSetWindowTitle(window, tolm::windowTitle(projectName).c_str());
}

// Sorts the named files into the fields that later steps look at; no file is opened here. Problems
// gather in one status text: missing a.las and b.las give "not found: a.las, b.las".
void App::takeCommandLineFiles(const tolm::CommandLineFiles& named) {
    cloudOpen->cmdMissing.clear();
    for (const std::string& m : named.missing) cloudOpen->cmdMissing += (cloudOpen->cmdMissing.empty() ? "not found: " : ", ") + m;
    // A folder means the clouds in it, as a dropped one does.
    tolm::CommandLineFiles files;
    std::vector<std::string> empty;
    files.found = tolm::expandCloudFolders(named.found, &empty);
    for (const std::string& f : empty) tolm::appendStatusPart(cloudOpen->cmdMissing, "no cloud files in " + f);
    // With nothing usable named, the default project stays pending as startUp set it.
    if (files.found.empty()) return;
    // Files named by the user take precedence over the default project.
    projectState->loadDefaultPending = false;
    // The project and cloud routes take the first file; the pick route hands over the whole list.
    const std::string& file = files.found.front();
    switch (tolm::commandLineRoute(files.found)) {
        case tolm::CommandLineRoute::pick:
            setPickedFiles(files.found);
            cloudOpen->cmdPickPending = true;
            break;
        case tolm::CommandLineRoute::project:
            projectState->cmdProjectPath = file;
            break;
        case tolm::CommandLineRoute::cloud:
            cloudPath = file;
            cloudOpen->cmdCloudPending = true;
            break;
        case tolm::CommandLineRoute::none:
            break;
    }
}
