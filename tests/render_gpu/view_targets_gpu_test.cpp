/*
 * Checks how a view makes, keeps and drops its render targets, mostly by drawing one orange point
 * and reading the centre pixel back. The active window's state is in live and a parked window's is
 * in slots; switchToWindow moves between them, and a width of 0 means that a window has no targets
 * yet. The remaining tests cover a view without a device, the clamping of line widths and a camera
 * that follows the headset.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/ext/matrix_transform.hpp>

#include "view_fixture.h"

namespace {

constexpr int kSlotW = 64, kSlotH = 40;

std::shared_ptr<tolm::LoadedOctree> onePoint() {
    return makeCloud({cloudPoint(0, 0, 0, 250, 120, 10)});
}

// Renders a frame and tells whether the centre pixel has the point's colour. The size is read from
// live instead of w and h, because the view may choose other targets than asked for, as with 3 x 2
// below. A failed render or read is recorded as a test failure, but the helper still goes on to
// its answer.
bool drawsThePoint(SpectatorView& view, tolm::VrShared& shared, const tolm::LoadedOctree& cloud, int w,
                   int h) {
    EXPECT_TRUE(view.renderFrame(shared, &cloud, w, h)) << view.lastError;
    std::vector<uint8_t> img;
    std::string error;
    EXPECT_TRUE(view.readFinalImage(img, &error)) << error;
    return near(pixelAt(img, view.live.width, view.live.width / 2, view.live.height / 2), 250, 120, 10);
}

}  // namespace

TEST_F(ViewGpuTest, PipelinesAreTriedOnce) {
    SpectatorView noDevice;
    EXPECT_FALSE(noDevice.ensurePipelines());
    // Asking again must give the same failure, and renderFrame below must fail too and leave its
    // reason in lastError.
    EXPECT_FALSE(noDevice.ensurePipelines());
    auto cloud = onePoint();
    tolm::VrShared shared;
    EXPECT_FALSE(noDevice.renderFrame(shared, cloud.get(), 32, 32));
    EXPECT_FALSE(noDevice.lastError.empty());
}

TEST_F(ViewGpuTest, TargetsTooLargeFailWithAMessageAndTheNextFrameDrawsAgain) {
    auto cloud = onePoint();
    auto view = plainView();
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines()) << view->lastError;
    EXPECT_TRUE(drawsThePoint(*view, shared, *cloud, kSlotW, kSlotH));
    // 1 << 20 is 1048576 pixels across. The refusal must leave the earlier image intact, since it
    // is read back right after.
    EXPECT_FALSE(view->renderFrame(shared, cloud.get(), 1 << 20, 64));
    EXPECT_NE(view->lastError.find("larger than the GPU allows"), std::string::npos) << view->lastError;
    std::vector<uint8_t> img;
    EXPECT_TRUE(view->readFinalImage(img, nullptr));  // the last good image stays readable
    EXPECT_TRUE(drawsThePoint(*view, shared, *cloud, kSlotW, kSlotH));
    // Small windows get 8 x 8 targets.
    EXPECT_TRUE(view->renderFrame(shared, cloud.get(), 3, 2)) << view->lastError;
    EXPECT_EQ(view->live.width, 8);
    EXPECT_EQ(view->live.height, 8);
}

TEST_F(ViewGpuTest, WindowsKeepTheirOwnTargetsAndCameras) {
    auto cloud = onePoint();
    auto view = plainView();
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    ASSERT_TRUE(drawsThePoint(*view, shared, *cloud, kSlotW, kSlotH));
    // The handle serves as the identity of the main window's target: window 2 must show another
    // one, and switching back must bring this same one again, not a fresh image.
    VkImage mainImage = view->finalImage();
    view->live.camera.distance = 10.0f;

    view->switchToWindow(2);
    EXPECT_EQ(view->activeSlot, 2);
    EXPECT_EQ(view->live.width, 0);  // a new window makes its targets on its first frame
    EXPECT_FALSE(view->live.mainWindow);
    EXPECT_FALSE(view->settings.ortho);  // its own projection
    // The new window has a camera of its own, so it is aimed at the point here; otherwise the
    // centre pixel need not show it.
    view->live.camera.framed = true;
    view->live.camera.target = glm::vec3(0.0f);
    ASSERT_TRUE(drawsThePoint(*view, shared, *cloud, 48, 48));
    VkImage extraImage = view->finalImage();
    EXPECT_NE(extraImage, mainImage);

    view->switchToWindow(0);
    EXPECT_EQ(view->finalImage(), mainImage);
    EXPECT_TRUE(view->live.mainWindow);
    EXPECT_TRUE(view->settings.ortho);
    EXPECT_EQ(view->live.width, kSlotW);

    // A new sample count empties the parked window, which draws again on its next frame.
    view->settings.msaa = 4;
    ASSERT_TRUE(drawsThePoint(*view, shared, *cloud, kSlotW, kSlotH));
    // Vulkan wants attachments and pipeline to agree on the sample count, so the parked window's
    // old images can't be drawn to any more.
    EXPECT_EQ(view->slots[2].width, 0);
    view->switchToWindow(2);
    EXPECT_TRUE(drawsThePoint(*view, shared, *cloud, 48, 48));

    // Closing the live extra window brings the main window back first.
    view->closeExtraWindow(2);
    EXPECT_EQ(view->activeSlot, 0);
    EXPECT_TRUE(view->live.mainWindow);
    EXPECT_EQ(view->slots[2].width, 0);
    EXPECT_NE(view->slots[2].postSet, VK_NULL_HANDLE);  // its descriptor sets are kept
    EXPECT_TRUE(drawsThePoint(*view, shared, *cloud, kSlotW, kSlotH));
}

TEST(ViewLineWidth, WideLinesOnlyWhereTheDeviceHasThem) {
    tolm::ViewDevice d;
    // Without the wideLines feature Vulkan allows no width but 1.0, so the 5 asked for is dropped.
    EXPECT_EQ(tolm::viewLineWidth(d, 5.0f), 1.0f);
    d.wideLines = true;
    d.lineWidthRange[0] = 1.0f;
    d.lineWidthRange[1] = 4.0f;
    EXPECT_EQ(tolm::viewLineWidth(d, 6.0f), 4.0f);
    EXPECT_EQ(tolm::viewLineWidth(d, 0.2f), 1.0f);
    // A NaN fails every ordered comparison and could pass through a plain clamp, so it has to come
    // out as 1.
    EXPECT_EQ(tolm::viewLineWidth(d, std::nanf("")), 1.0f);
    d.lineWidthRange[1] = 64.0f;
    EXPECT_EQ(tolm::viewLineWidth(d, 20.0f), 8.0f);  // the view never asks for more than 8
}

TEST_F(ViewGpuTest, FollowingTheHeadsetMovesTheTargetAndCutsACube) {
    auto cloud = makeCloud({cloudPoint(0, 0, 0, 250, 120, 10), cloudPoint(0, 5, 0, 250, 120, 10)});
    auto view = plainView();
    tolm::VrShared shared;
    shared.running = true;
    {
        std::lock_guard<std::mutex> g(shared.tracking.mutex);
        // A pure translation, so the head is at (1, 2, 3) with no rotation.
        shared.tracking.head = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
        shared.tracking.headValid = true;
    }
    view->settings.followHeadset = true;
    ASSERT_TRUE(view->ensurePipelines());
    ASSERT_TRUE(view->renderFrame(shared, cloud.get(), kSlotW, kSlotH)) << view->lastError;
    EXPECT_TRUE(view->vr.sessionRunning);
    EXPECT_TRUE(view->vr.headValid);
    // Column 3 of the pose matrix holds its position. The target is compared with the view's own
    // copy of the pose, not with the numbers set above.
    const glm::vec3 head = glm::vec3(view->vr.head[3]);
    EXPECT_NEAR(glm::length(view->live.camera.target - head), 0.0f, 1e-5f);
    EXPECT_TRUE(view->followCube.valid);
    // Without a valid headset pose there is no cube and the roll is 0.
    {
        std::lock_guard<std::mutex> g(shared.tracking.mutex);
        // Only the flag is cleared and the old matrix stays, so the view has to go by the flag.
        shared.tracking.headValid = false;
    }
    ASSERT_TRUE(view->renderFrame(shared, cloud.get(), kSlotW, kSlotH));
    EXPECT_FALSE(view->followCube.valid);
    EXPECT_EQ(view->live.camera.roll, 0.0f);
}
