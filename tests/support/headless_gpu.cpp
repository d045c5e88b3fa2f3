/*
 * Sets up a Vulkan device without a window and offers the pieces a drawing test needs: render
 * passes, images, one-off command buffers and a way to read pixels back. A test creates the
 * HeadlessGpu first and passes it or its device to the other functions. Render passes leave colour
 * images in the layout that readTestImage copies from, so the two fit together without a barrier.
 * Work is submitted and waited for at once, which keeps each step finished before the next begins.
 * Images and render passes must be destroyed before the device.
 */
#include "headless_gpu.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace gputest {

namespace {

// Driver manifest of lavapipe, Mesa's Vulkan driver that renders on the CPU, so tests can run on
// machines without a graphics card.
constexpr char kLavapipeIcd[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Finds the first memory type that the resource allows and that has all the wanted properties. Bit
// i of bits stands for type i: with bits = 6 only types 1 and 2 are considered. UINT32_MAX means
// that none fits, and callers must test for it before allocating.
uint32_t findMemoryType(VkPhysicalDevice physical, uint32_t bits, VkMemoryPropertyFlags want) {
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical, &props);
    for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return i;
    return UINT32_MAX;
}

}  // namespace

bool createHeadlessGpu(HeadlessGpu& gpu, std::string* error, bool drawFeatures) {
    struct stat st;
    // Has to run before vkCreateInstance, because the Vulkan loader looks for drivers then. A
    // value set by the user wins, and the variable is left alone when the manifest does not exist,
    // as naming an absent file would hide the drivers that are installed.
    if (!std::getenv("VK_ICD_FILENAMES") && ::stat(kLavapipeIcd, &st) == 0)
        ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    // Common way out for each failed step: it writes the message if the caller wants one, releases
    // what was made so far and returns false. The caller gets back an empty gpu and has nothing to
    // clean up.
    auto fail = [&](const char* what, VkResult r) {
        if (error)
            *error = std::string(what) + " failed (VkResult=" + std::to_string(static_cast<int>(r)) + ")";
        destroyHeadlessGpu(gpu);
        return false;
    };
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "nirpo-test";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    VkResult r = vkCreateInstance(&ici, nullptr, &gpu.instance);
    if (r != VK_SUCCESS) return fail("vkCreateInstance", r);
    // Asks for a single device. VK_INCOMPLETE then only says that there are more, so it is
    // accepted below and the first one listed is used.
    uint32_t count = 1;
    r = vkEnumeratePhysicalDevices(gpu.instance, &count, &gpu.physicalDevice);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0) return fail("vkEnumeratePhysicalDevices", r);
    vkGetPhysicalDeviceProperties(gpu.physicalDevice, &gpu.properties);
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physicalDevice, &families, nullptr);
    std::vector<VkQueueFamilyProperties> fp(families);
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physicalDevice, &families, fp.data());
    // UINT32_MAX marks "not found yet" and also ends the loop at the first family that can draw.
    gpu.queueFamily = UINT32_MAX;
    for (uint32_t i = 0; i < families && gpu.queueFamily == UINT32_MAX; ++i)
        if (fp[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) gpu.queueFamily = i;
    // No Vulkan call has failed here, so a fitting result code is supplied for the message.
    if (gpu.queueFamily == UINT32_MAX) return fail("graphics queue", VK_ERROR_FEATURE_NOT_PRESENT);
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = gpu.queueFamily;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    // Enabling a feature that the device lacks makes vkCreateDevice fail, so only what is offered
    // is copied. The outcome stays in gpu.enabledFeatures, where a test can see whether wide lines
    // or large points may be used.
    if (drawFeatures) {
        VkPhysicalDeviceFeatures offered{};
        vkGetPhysicalDeviceFeatures(gpu.physicalDevice, &offered);
        gpu.enabledFeatures.wideLines = offered.wideLines;
        gpu.enabledFeatures.largePoints = offered.largePoints;
    }
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = &gpu.enabledFeatures;
    r = vkCreateDevice(gpu.physicalDevice, &dci, nullptr, &gpu.device);
    if (r != VK_SUCCESS) return fail("vkCreateDevice", r);
    vkGetDeviceQueue(gpu.device, gpu.queueFamily, 0, &gpu.queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = gpu.queueFamily;
    r = vkCreateCommandPool(gpu.device, &pci, nullptr, &gpu.commandPool);
    if (r != VK_SUCCESS) return fail("vkCreateCommandPool", r);
    return true;
}

// Works on a partly built gpu as well, which the failure path above relies on. The order is fixed:
// the pool belongs to the device and the device to the instance. Resetting the struct at the end
// makes a second call harmless.
void destroyHeadlessGpu(HeadlessGpu& gpu) {
    if (gpu.device) {
        // Nothing may be destroyed while the queue still uses it.
        vkDeviceWaitIdle(gpu.device);
        if (gpu.commandPool) vkDestroyCommandPool(gpu.device, gpu.commandPool, nullptr);
        vkDestroyDevice(gpu.device, nullptr);
    }
    if (gpu.instance) vkDestroyInstance(gpu.instance, nullptr);
    gpu = HeadlessGpu{};
}

// Builds a pass with one subpass, its attachments numbered with the colours first and depth last.
// With two colour formats and depth they are 0, 1 and 2, and the framebuffer's views and the clear
// values must follow the same order. Returns a null handle on failure.
VkRenderPass createTestRenderPass(VkDevice device, const std::vector<VkFormat>& colourFormats, bool depth,
                                  VkSampleCountFlagBits samples) {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colourRefs;
    for (VkFormat f : colourFormats) {
        VkAttachmentDescription a{};
        a.format = f;
        a.samples = samples;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The old contents may be dropped, since the attachment is cleared on load anyway.
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The layout that readTestImage names as its copy source, so an image can be read back
        // straight after the pass.
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        colourRefs.push_back(
            {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(a);
    }
    // Takes its index while the list holds only colours, so it must be built before the depth
    // attachment is appended.
    VkAttachmentReference depthRef{static_cast<uint32_t>(attachments.size()),
                                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depth) {
        VkAttachmentDescription a{};
        a.format = VK_FORMAT_D32_SFLOAT;
        a.samples = samples;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        // Depth matters only during the pass, so it is not kept and cannot be read back
        // afterwards.
        a.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(a);
    }
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = static_cast<uint32_t>(colourRefs.size());
    // These are pointers into the local vectors, which must not grow between here and
    // vkCreateRenderPass.
    sub.pColorAttachments = colourRefs.data();
    sub.pDepthStencilAttachment = depth ? &depthRef : nullptr;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = static_cast<uint32_t>(attachments.size());
    ci.pAttachments = attachments.data();
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &ci, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Creates a 2D image, its memory and a view. On failure the handles made so far stay in out, and
// the caller releases them with destroyTestImage.
bool createTestImage(const HeadlessGpu& gpu, uint32_t width, uint32_t height, VkFormat format,
                     VkImageUsageFlags usage, VkImageAspectFlags aspect, TestImage& out) {
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = format;
    ici.extent = {width, height, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    // One sample per pixel, so these images do not fit a render pass made with a higher sample
    // count.
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = usage;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(gpu.device, &ici, nullptr, &out.image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(gpu.device, out.image, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex =
        findMemoryType(gpu.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (ai.memoryTypeIndex == UINT32_MAX ||
        vkAllocateMemory(gpu.device, &ai, nullptr, &out.memory) != VK_SUCCESS ||
        vkBindImageMemory(gpu.device, out.image, out.memory, 0) != VK_SUCCESS)
        return false;
    // The view comes last because an image must have memory bound before a view of it can be made.
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = out.image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {aspect, 0, 1, 0, 1};
    return vkCreateImageView(gpu.device, &vci, nullptr, &out.view) == VK_SUCCESS;
}

// Skips null handles, so it also clears up after a createTestImage that stopped halfway. The view
// goes before the image it refers to, and the memory goes last.
void destroyTestImage(VkDevice device, TestImage& image) {
    if (image.view) vkDestroyImageView(device, image.view, nullptr);
    if (image.image) vkDestroyImage(device, image.image, nullptr);
    if (image.memory) vkFreeMemory(device, image.memory, nullptr);
    image = TestImage{};
}

// Returns a command buffer that is already recording. Pass it to endTestCommands, which submits
// and frees it; it is meant for one submission only.
VkCommandBuffer beginTestCommands(const HeadlessGpu& gpu) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = gpu.commandPool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(gpu.device, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    return cb;
}

// Ends, submits and waits. After a failed step the later ones are skipped, but the buffer is freed
// either way and must not be used again.
bool endTestCommands(const HeadlessGpu& gpu, VkCommandBuffer cb) {
    bool ok = vkEndCommandBuffer(cb) == VK_SUCCESS;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ok = ok && vkQueueSubmit(gpu.queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS;
    // Waiting for the queue takes the place of a fence: results can be read on return, and the
    // command buffer is no longer in use when it is freed.
    ok = ok && vkQueueWaitIdle(gpu.queue) == VK_SUCCESS;
    vkFreeCommandBuffers(gpu.device, gpu.commandPool, 1, &cb);
    return ok;
}

// Copies a colour image into a buffer that the CPU can read and returns its bytes; an empty vector
// means failure. The image must be in the transfer source layout, allow use as a transfer source
// and have four bytes per pixel.
std::vector<uint8_t> readTestImage(const HeadlessGpu& gpu, VkImage image, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels;
    // The cast comes first so that the whole product is computed in 64 bits. An image of 64 by 32
    // pixels needs 8192 bytes.
    VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 4;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (vkCreateBuffer(gpu.device, &bi, nullptr, &buffer) != VK_SUCCESS) return pixels;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(gpu.device, buffer, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    // Coherent memory needs no invalidate call before the CPU reads it through the mapping.
    ai.memoryTypeIndex =
        findMemoryType(gpu.physicalDevice, req.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (ai.memoryTypeIndex != UINT32_MAX &&
        vkAllocateMemory(gpu.device, &ai, nullptr, &memory) == VK_SUCCESS &&
        vkBindBufferMemory(gpu.device, buffer, memory, 0) == VK_SUCCESS) {
        VkCommandBuffer cb = beginTestCommands(gpu);
        // Buffer offset and row length stay zero, which means tightly packed rows: pixel (x, y)
        // begins at byte (y * width + x) * 4.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
        void* mapped = nullptr;
        // The mapping waits for endTestCommands to succeed, so the copy has finished before the
        // bytes are read.
        if (endTestCommands(gpu, cb) && vkMapMemory(gpu.device, memory, 0, bytes, 0, &mapped) == VK_SUCCESS) {
            pixels.resize(static_cast<size_t>(bytes));
            std::memcpy(pixels.data(), mapped, pixels.size());
            vkUnmapMemory(gpu.device, memory);
        }
    }
    // Reached after success and failure alike; memory is still null if the allocation never
    // happened.
    if (memory) vkFreeMemory(gpu.device, memory, nullptr);
    vkDestroyBuffer(gpu.device, buffer, nullptr);
    return pixels;
}

}  // namespace gputest
