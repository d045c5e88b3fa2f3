/*
 * Builds the factory's pipelines on the headless device under each tested sample count and colour
 * setting, and checks which push-constant path the device gets. Sample count and linearising are
 * factory-wide settings, so a test sets them before it calls the builders and puts them back
 * afterwards. TestPasses supplies render passes that match those settings, while Made collects the
 * handles and destroys them at the end of the scope.
 */
#include <filesystem>
#include <functional>

#include "gpu_fixture.h"
#include "render/frame_plan.h"
#include "render/gui/pipeline_factory.h"
#include "render/render_test_util.h"
#include "render/shader_variants.h"

using namespace tolm;

namespace {

// Destroys what a builder made, whatever it returned.
struct Made {
    // Handles are collected here and not destroyed one by one, because later builders still use
    // layouts that earlier ones made. Each handle may be added only once, or it would be destroyed
    // twice.
    VkDevice device;
    explicit Made(VkDevice d) : device(d) {}
    std::vector<VkPipeline> pipelines;
    std::vector<VkPipelineLayout> layouts;
    std::vector<VkDescriptorSetLayout> setLayouts;
    ~Made() {
        for (VkPipeline p : pipelines)
            if (p) vkDestroyPipeline(device, p, nullptr);
        for (VkPipelineLayout l : layouts)
            if (l) vkDestroyPipelineLayout(device, l, nullptr);
        for (VkDescriptorSetLayout s : setLayouts)
            if (s) vkDestroyDescriptorSetLayout(device, s, nullptr);
    }
};

// Only the scene pass takes the tested sample count; the post and pyramid passes use the helper's
// default. The pyramid pass has two colour attachments, RGBA8 and a 32-bit float.
struct TestPasses {
    VkDevice device;
    VkRenderPass scene, post, pyramid;
    TestPasses(VkDevice d, VkSampleCountFlagBits samples) : device(d) {
        scene = gputest::createTestRenderPass(d, {VK_FORMAT_R8G8B8A8_UNORM}, true, samples);
        post = gputest::createTestRenderPass(d, {VK_FORMAT_R8G8B8A8_UNORM}, true);
        pyramid = gputest::createTestRenderPass(d, {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT}, false);
    }
    ~TestPasses() {
        for (VkRenderPass p : {scene, post, pyramid})
            if (p) vkDestroyRenderPass(device, p, nullptr);
    }
};

using PointBuilder =
    std::function<bool(VkDevice, VkRenderPass, VkPipeline*, VkPipelineLayout*, std::string*)>;

// Every pipeline the desktop view and the VR viewer make, with the current settings.
void buildEveryPipeline(VkDevice device, const TestPasses& passes, Made& made) {
    // The table works because these builders share one signature. The last entry needs a lambda to
    // fix its two extra arguments, depth write on and mode 3.
    const std::pair<const char*, PointBuilder> pointBuilders[] = {
        {"opaque points", createOpaquePointPipeline},
        {"point overlay", createPointOverlayPipeline},
        {"lines", createLinePipeline},
        {"line overlay", createLineOverlayPipeline},
        {"line on top", createLineOnTopPipeline},
        {"hidden lines", createHiddenLinePipeline},
        {"triangles", createTrianglePipeline},
        {"triangle overlay", createTriangleOverlayPipeline},
        {"triangle on top", createTriangleOnTopPipeline},
        {"octahedra", createOctaPipeline},
        {"sky", createSkyPipeline},
        {"blend, depth write",
         [](VkDevice d, VkRenderPass rp, VkPipeline* p, VkPipelineLayout* l, std::string* e) {
             return createPointBlendPipeline(d, rp, p, l, e, true, 3);
         }},
    };
    for (const auto& [name, build] : pointBuilders) {
        VkPipeline p;
        VkPipelineLayout l;
        std::string error;
        EXPECT_TRUE(build(device, passes.scene, &p, &l, &error)) << name << ": " << error;
        EXPECT_NE(p, nullptr) << name;
        made.pipelines.push_back(p);
        made.layouts.push_back(l);
    }
    // Mode 99 lies outside the run 1 to 6 and must still give a working pipeline instead of an
    // error.
    for (uint32_t mode : {1u, 2u, 3u, 4u, 5u, 6u, 99u}) {
        VkPipeline p;
        VkPipelineLayout l;
        std::string error;
        EXPECT_TRUE(createPointBlendPipeline(device, passes.scene, &p, &l, &error, false, mode))
            << mode << error;
        made.pipelines.push_back(p);
        made.layouts.push_back(l);
    }
    VkPipeline p, p2, p3;
    VkPipelineLayout l;
    VkDescriptorSetLayout s;
    std::string error;
    for (bool blend : {false, true}) {
        EXPECT_TRUE(createPostPipeline(device, passes.post, &s, &p, &l, &error, blend)) << error;
        made.pipelines.push_back(p);
        made.layouts.push_back(l);
        made.setLayouts.push_back(s);
        // The variants a default frame, a line composite and a gap-filled frame ask for.
        for (uint32_t features : {0u, uint32_t(kPostEdl), uint32_t(kPostEdl | kPostGapFill | kPostPullPush)}) {
            // A variant borrows the layout l that createPostPipeline has just made, so only the
            // pipeline is new and only it is collected. Each blend value thus adds 1 + 3 = 4
            // pipelines.
            EXPECT_TRUE(createPostVariant(device, passes.post, l, features, blend, &p, &error)) << error;
            made.pipelines.push_back(p);
        }
    }
    // Here s is an input: the set layout left by the last createPostPipeline call. Made already
    // owns it, so it is not added again.
    EXPECT_TRUE(createPyramidPipelines(device, passes.pyramid, s, &p, &p2, &p3, &l, &error)) << error;
    made.pipelines.insert(made.pipelines.end(), {p, p2, p3});
    made.layouts.push_back(l);
    // Overwriting s loses nothing, since the earlier handle is already in made.
    EXPECT_TRUE(createTexQuadSetLayout(device, &s, &error)) << error;
    made.setLayouts.push_back(s);
    EXPECT_TRUE(createTexQuadPipeline(device, passes.scene, s, &p, &l, &error)) << error;
    made.pipelines.push_back(p);
    made.layouts.push_back(l);
    EXPECT_TRUE(createTextPipeline(device, passes.scene, &s, &p, &l, &error)) << error;
    made.pipelines.push_back(p);
    made.layouts.push_back(l);
    made.setLayouts.push_back(s);
    // Covers 12 table entries, 7 blend modes, 8 post pipelines, 3 pyramid pipelines, the textured
    // quad and the text: 32 handles.
    for (VkPipeline q : made.pipelines) EXPECT_NE(q, nullptr);
}

}  // namespace

using PipelineFactoryGpu = GpuTest;

TEST_F(PipelineFactoryGpu, LavapipeTakesTheSmallPushPathWhateverTheSwitch) {
    // lavapipe offers 128 bytes of push constants, so the switch cannot turn the small path off.
    EXPECT_EQ(gpu.properties.limits.maxPushConstantsSize, 128u);
    for (const char* value : {static_cast<const char*>(nullptr), "0", "1"}) {
        if (value)
            ::setenv("NIRPO_PUSH128", value, 1);
        else
            ::unsetenv("NIRPO_PUSH128");
        // Registering again after each change lets a choice made at registration see the new
        // value; it also means that a device can be registered more than once.
        registerPushDevice(gpu.physicalDevice, gpu.device);
        EXPECT_TRUE(usesPush128(gpu.device)) << (value ? value : "(unset)");
    }
    ::unsetenv("NIRPO_PUSH128");
    // The handle is made up, so the query may compare its value but must not pass it to Vulkan.
    EXPECT_FALSE(usesPush128(reinterpret_cast<VkDevice>(uintptr_t{0x1234})));  // never registered
}

TEST_F(PipelineFactoryGpu, EveryPipelineAtEverySampleCountAndColourSpace) {
    for (VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT}) {
        for (bool linear : {false, true}) {
            SCOPED_TRACE(std::to_string(samples) + " samples, linearise " + std::to_string(linear));
            TestPasses passes(gpu.device, samples);
            ASSERT_TRUE(passes.scene && passes.post && passes.pyramid);
            // Vulkan requires a pipeline's sample count to match its render pass, so this value
            // has to equal the one given to TestPasses.
            setPipelineSamples(samples);
            setLinearizeSrgb(linear);
            Made made(gpu.device);
            buildEveryPipeline(gpu.device, passes, made);
        }
    }
    // The settings outlive the test, so later tests in the program would otherwise build with 4
    // samples and linearising on.
    setPipelineSamples(1);
    setLinearizeSrgb(false);
}

TEST_F(PipelineFactoryGpu, ARepeatedBuilderMakesASecondLayout) {
    TestPasses passes(gpu.device, VK_SAMPLE_COUNT_1_BIT);
    Made made(gpu.device);
    // Both layouts stay alive until they are compared, because a driver may give a destroyed
    // handle's value to the next object. Distinct layouts mean that each caller has its own to
    // destroy.
    for (int i = 0; i < 2; ++i) {
        VkPipeline p;
        VkPipelineLayout l;
        ASSERT_TRUE(createOpaquePointPipeline(gpu.device, passes.scene, &p, &l, nullptr));
        made.pipelines.push_back(p);
        made.layouts.push_back(l);
    }
    EXPECT_NE(made.layouts[0], made.layouts[1]);
}
