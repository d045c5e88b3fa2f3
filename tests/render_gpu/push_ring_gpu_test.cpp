/*
 * Checks that the extension part of a point's push block reaches the right draw through a
 * PushExtRing. A frame resets the ring, calls cmdPushPoint before each draw and then submits; the
 * ring may be destroyed only after that work is done. Some tests draw through PointTarget and
 * compare pixels, which shows what the shader read. The others record pushes without drawing and
 * look at the ring's counters, which change while commands are recorded.
 */
#include <cstring>

#include "gpu_fixture.h"
#include "render/gui/pipeline_factory.h"
#include "render/gui/push_ext_ring.h"
#include "render/push_blocks.h"
#include "render/shader_variants.h"

using namespace tolm;

namespace {

// Serves as the target's width, the number of vertices and the number of blocks, so that point,
// pixel and block share one index.
constexpr uint32_t kWidth = 4;

// A point block that colours a cloud point of full intensity with the custom gradient, whose
// colour at the top comes from the extension part only.
PointPushConstants gradientBlock(float r, float g, float b) {
    PointPushConstants pc;
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix, which makes it the identity:
    // vertex positions are used directly as clip coordinates.
    for (int i = 0; i < 4; ++i) pc.mvp[i * 5] = 1.0f;
    pc.pointSize = 1.0f;
    pc.tint[3] = -7.0f;  // ramp 5: the custom gradient
    pc.grad[1][0] = r;
    pc.grad[1][1] = g;
    pc.grad[1][2] = b;
    pc.grad[1][3] = 1.0f;
    return pc;
}

// Four points, one per pixel of a 4 x 1 target, each drawn with its own block.
struct PointTarget {
    const gputest::HeadlessGpu& gpu;
    VkRenderPass pass = VK_NULL_HANDLE;
    gputest::TestImage colour;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkBuffer vertices = VK_NULL_HANDLE;
    VkDeviceMemory vertexMemory = VK_NULL_HANDLE;

    // The checks are EXPECT and not ASSERT, because a fatal gtest assertion returns from the
    // function and cannot be used in a constructor.
    explicit PointTarget(const gputest::HeadlessGpu& g) : gpu(g) {
        pass = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM}, false);
        EXPECT_TRUE(
            gputest::createTestImage(gpu, kWidth, 1, VK_FORMAT_R8G8B8A8_UNORM,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                     VK_IMAGE_ASPECT_COLOR_BIT, colour));
        VkFramebufferCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fi.renderPass = pass;
        fi.attachmentCount = 1;
        fi.pAttachments = &colour.view;
        fi.width = kWidth;
        fi.height = 1;
        fi.layers = 1;
        EXPECT_EQ(vkCreateFramebuffer(gpu.device, &fi, nullptr, &framebuffer), VK_SUCCESS);
        std::string error;
        EXPECT_TRUE(createOpaquePointPipeline(gpu.device, pass, &pipeline, &layout, &error)) << error;
        void* mapped = nullptr;
        EXPECT_TRUE(createHostVertexBuffer(gpu.physicalDevice, gpu.device, sizeof(PointVertex) * kWidth,
                                           &vertices, &vertexMemory, &mapped));
        PointVertex pts[kWidth];
        for (uint32_t i = 0; i < kWidth; ++i) {
            // For i = 0 this gives -0.75, which the viewport maps to 0.5, the centre of pixel 0;
            // for i = 3 it gives 0.75, which maps to 3.5.
            pts[i].x = -1.0f + (2.0f * i + 1.0f) / kWidth;  // pixel centres
            pts[i].intensity = 255;
        }
        std::memcpy(mapped, pts, sizeof pts);
    }
    ~PointTarget() {
        vkDestroyBuffer(gpu.device, vertices, nullptr);
        // Freeing the memory also ends its mapping, so no unmap call is needed.
        vkFreeMemory(gpu.device, vertexMemory, nullptr);
        vkDestroyPipeline(gpu.device, pipeline, nullptr);
        vkDestroyPipelineLayout(gpu.device, layout, nullptr);
        vkDestroyFramebuffer(gpu.device, framebuffer, nullptr);
        gputest::destroyTestImage(gpu.device, colour);
        vkDestroyRenderPass(gpu.device, pass, nullptr);
    }

    // Draws point i with blocks[i]; returns the RGBA bytes of the target.
    std::vector<uint8_t> draw(const std::vector<PointPushConstants>& blocks, PushExtRing* ring) {
        VkCommandBuffer cb = gputest::beginTestCommands(gpu);
        // The target is cleared to zero. Each of the four test colours has a channel at 255, so a
        // point that was not drawn shows up as a mismatch.
        VkClearValue clear{};
        VkRenderPassBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        bi.renderPass = pass;
        bi.framebuffer = framebuffer;
        bi.renderArea.extent = {kWidth, 1};
        bi.clearValueCount = 1;
        bi.pClearValues = &clear;
        vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        VkViewport vp{0, 0, float(kWidth), 1, 0, 1};
        VkRect2D sc{{0, 0}, {kWidth, 1}};
        vkCmdSetViewport(cb, 0, 1, &vp);
        vkCmdSetScissor(cb, 0, 1, &sc);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
        // Runs once per frame and before the first push, since slots are handed out from 0 again.
        // The GPU must have finished with the previous frame by then; here draw reads the image
        // back before it returns.
        resetPushExtRing(ring);
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            EXPECT_TRUE(cmdPushPoint(cb, layout, &blocks[i], ring)) << i;
            // The first vertex is i, so the draw takes exactly the point that belongs to the block
            // just pushed.
            vkCmdDraw(cb, 1, 1, i, 0);
        }
        vkCmdEndRenderPass(cb);
        EXPECT_TRUE(gputest::endTestCommands(gpu, cb));
        return gputest::readTestImage(gpu, colour.image, kWidth, 1);
    }
};

// The four colours all differ, so a draw that read another draw's slot would give a wrong pixel.
const PointPushConstants kFour[kWidth] = {gradientBlock(1, 0, 0), gradientBlock(0, 1, 0),
                                          gradientBlock(0, 0, 1), gradientBlock(1, 1, 0)};

void expectFourColours(const std::vector<uint8_t>& px) {
    // A fatal check, so that the loop below cannot index past a short buffer. Alpha is not
    // compared; the last block (1, 1, 0) expects the bytes 255, 255, 0.
    ASSERT_EQ(px.size(), kWidth * 4);
    for (uint32_t i = 0; i < kWidth; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(px[i * 4 + c], kFour[i].grad[1][c] > 0 ? 255 : 0) << "pixel " << i << " channel " << c;
}

}  // namespace

using PushRingGpu = GpuTest;

TEST_F(PushRingGpu, EveryDrawReadsItsOwnGradientThroughTheRing) {
    PushExtRing ring;
    ASSERT_TRUE(createPushExtRing(gpu.physicalDevice, gpu.device, &ring, kPushExtRingSlots));
    EXPECT_TRUE(ring.enabled);
    PointTarget target(gpu);
    // The two pointers form a range, from which the vector copies all four blocks.
    expectFourColours(target.draw({kFour, kFour + kWidth}, &ring));
    EXPECT_EQ(ring.slotsUsed, kWidth);
    destroyPushExtRing(&ring);
    EXPECT_EQ(ring.device, nullptr);
}

// The GPU reads slots when the commands run, not when they are recorded, so a full ring must not
// wrap around within a frame.
TEST_F(PushRingGpu, AFullRingGrowsSoEarlierDrawsKeepTheirValues) {
    PushExtRing ring;
    // Two slots for four different blocks: the third push finds the ring full and adds a block,
    // which also takes the fourth. slotsUsed counts across both blocks and reaches 4.
    ASSERT_TRUE(createPushExtRing(gpu.physicalDevice, gpu.device, &ring, 2));
    PointTarget target(gpu);
    expectFourColours(target.draw({kFour, kFour + kWidth}, &ring));
    EXPECT_EQ(ring.slotsUsed, kWidth);
    EXPECT_EQ(ring.extraBlocks.size(), 1u);
    // The next frame reuses the grown ring without making anything.
    expectFourColours(target.draw({kFour, kFour + kWidth}, &ring));
    EXPECT_EQ(ring.extraBlocks.size(), 1u);
    destroyPushExtRing(&ring);
}

TEST_F(PushRingGpu, EqualExtensionValuesShareOneSlot) {
    PushExtRing ring;
    ASSERT_TRUE(createPushExtRing(gpu.physicalDevice, gpu.device, &ring, 16));
    PointPushConstants a = gradientBlock(1, 0, 0);
    PointPushConstants moved = a;
    moved.mvp[12] = 0.5f;  // another first half, same extension part
    PointPushConstants b = gradientBlock(0, 1, 0);
    // No render pass is begun, as push constants may be recorded outside one and this test needs
    // no pixels.
    VkCommandBuffer cb = gputest::beginTestCommands(gpu);
    VkPipelineLayout layout;
    VkPipeline pipeline;
    VkRenderPass pass = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM}, false);
    ASSERT_TRUE(createOpaquePointPipeline(gpu.device, pass, &pipeline, &layout, nullptr));
    resetPushExtRing(&ring);
    EXPECT_TRUE(cmdPushPoint(cb, layout, &a, &ring));
    EXPECT_TRUE(cmdPushPoint(cb, layout, &a, &ring));
    EXPECT_TRUE(cmdPushPoint(cb, layout, &moved, &ring));
    // Three pushes in a row with the same extension part took one slot, although the matrix of the
    // third differs.
    EXPECT_EQ(ring.slotsUsed, 1u);
    EXPECT_TRUE(cmdPushPoint(cb, layout, &b, &ring));
    EXPECT_EQ(ring.slotsUsed, 2u);
    EXPECT_EQ(ring.lastSlot, 1u);
    // After a reset the first draw writes slot 0 again, even with the last frame's values.
    resetPushExtRing(&ring);
    EXPECT_TRUE(cmdPushPoint(cb, layout, &b, &ring));
    // The values of b sat in slot 1 before the reset and are now in slot 0, so the count starts
    // over at 1.
    EXPECT_EQ(ring.slotsUsed, 1u);
    EXPECT_EQ(ring.lastSlot, 0u);
    EXPECT_TRUE(gputest::endTestCommands(gpu, cb));
    vkDestroyPipeline(gpu.device, pipeline, nullptr);
    vkDestroyPipelineLayout(gpu.device, layout, nullptr);
    vkDestroyRenderPass(gpu.device, pass, nullptr);
    destroyPushExtRing(&ring);
}

TEST_F(PushRingGpu, RingAtItsCapRefusesInsteadOfOverwriting) {
    PushExtRing ring;
    // Starting with a single slot makes each added block hold one slot too, so the block limit is
    // reached after kPushExtRingMaxBlocks different values.
    ASSERT_TRUE(createPushExtRing(gpu.physicalDevice, gpu.device, &ring, 1));
    VkRenderPass pass = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM}, false);
    VkPipelineLayout layout;
    VkPipeline pipeline;
    ASSERT_TRUE(createOpaquePointPipeline(gpu.device, pass, &pipeline, &layout, nullptr));
    VkCommandBuffer cb = gputest::beginTestCommands(gpu);
    resetPushExtRing(&ring);
    for (uint32_t i = 0; i < kPushExtRingMaxBlocks; ++i) {
        // Each step of 1/64 gives a new red value, so no push can share the slot before it.
        PointPushConstants pc = gradientBlock(float(i) / 64.0f, 0, 0);
        EXPECT_TRUE(cmdPushPoint(cb, layout, &pc, &ring)) << i;
    }
    // Green and blue are set here but zero in the loop's blocks, so this value needs a slot of its
    // own.
    PointPushConstants last = gradientBlock(1, 1, 1);
    // The refusal is reported to the caller and leaves slotsUsed at the cap, so the slots of the
    // draws already recorded keep their values.
    EXPECT_FALSE(cmdPushPoint(cb, layout, &last, &ring));
    EXPECT_TRUE(ring.fullWarned);
    EXPECT_EQ(ring.slotsUsed, kPushExtRingMaxBlocks);
    EXPECT_TRUE(gputest::endTestCommands(gpu, cb));
    vkDestroyPipeline(gpu.device, pipeline, nullptr);
    vkDestroyPipelineLayout(gpu.device, layout, nullptr);
    vkDestroyRenderPass(gpu.device, pass, nullptr);
    destroyPushExtRing(&ring);
}

TEST_F(PushRingGpu, WithoutARingOnlyDrawsWithoutExtensionValuesAreRight) {
    // Only the target's pipeline layout is used; nothing is drawn.
    PointTarget target(gpu);
    VkCommandBuffer cb = gputest::beginTestCommands(gpu);
    PointPushConstants plain;
    plain.tint[3] = -1.0f;
    EXPECT_TRUE(cmdPushPoint(cb, target.layout, &plain, nullptr));  // reads the device's zeros
    PointPushConstants gradient = gradientBlock(1, 0, 0);
    // With no ring there is nowhere to put the gradient, so the push must return false and not
    // quietly go ahead with zeros.
    EXPECT_FALSE(cmdPushPoint(cb, target.layout, &gradient, nullptr));
    EXPECT_TRUE(gputest::endTestCommands(gpu, cb));
}
