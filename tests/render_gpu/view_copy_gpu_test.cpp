/*
 * Checks when a cloud's points are copied to the GPU, how edits to them reach the picture, and
 * which octree nodes get drawn. Each test builds a small cloud in memory, renders it through the
 * fixture and judges the result by the view's counters or by pixels read back. Edits go to the CPU
 * points first and show once a refresh has been asked for and a frame rendered.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "view_fixture.h"

namespace {

constexpr int kCopyW = 64, kCopyH = 48;

// Points sit 1 m apart along x, centred on zero: n = 9 gives x from -4 to 4, and an even n = 4
// gives -1.5 to 1.5.
std::shared_ptr<tolm::LoadedOctree> copyRow(int n, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<tolm::OctreePoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(cloudPoint(float(i) - float(n - 1) / 2, 0, 0, r, g, b));
    return makeCloud(pts);
}

// The point keeps its slot, so indices and node ranges stay valid. The cloud's bounds are not
// recomputed either, so orthoPixel still gives the same pixels after points are hidden.
void hideCopyPoint(tolm::OctreePoint& p) {
    p.x = p.y = p.z = std::nanf("");
}

}  // namespace

TEST_F(ViewGpuTest, CloudsUploadOneAtATimeAndEmptyCloudsNever) {
    auto a = copyRow(5, 255, 0, 0), b = copyRow(3, 0, 255, 0), empty = std::make_shared<tolm::LoadedOctree>();
    empty->boundsMax = glm::vec3(1.0f);
    auto view = plainView();
    tolm::VrShared shared;
    tolm::CloudDraw other;
    other.cloud = b.get();
    // The view gets a raw pointer here. The clouds are declared before the view, so they outlive
    // it.
    view->otherClouds.push_back(other);
    renderAndRead(*view, shared, *a, kCopyW, kCopyH);
    const SpectatorView::CloudGpu* ra = view->findCloudGpu(a.get());
    const SpectatorView::CloudGpu* rb = view->findCloudGpu(b.get());
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->uploadedFrom, a.get());
    EXPECT_EQ(ra->drawCount, 5u);
    EXPECT_EQ(rb->drawCount, 0u);  // one upload step a frame
    renderAndRead(*view, shared, *a, kCopyW, kCopyH);
    EXPECT_EQ(rb->uploadedFrom, b.get());
    EXPECT_EQ(rb->drawCount, 3u);
    EXPECT_EQ(view->pointsDrawn, 8u);

    // An entry is expected even for a cloud without points, since the next line reads through it,
    // but with no vertex buffer behind it.
    view->uploadCloud(empty.get());
    EXPECT_EQ(view->findCloudGpu(empty.get())->vertices.buffer, VK_NULL_HANDLE);

    view->otherClouds.clear();
    // The list names the clouds to keep, so b loses its entry and a stays until it is released by
    // name.
    view->pruneClouds({a.get()});
    EXPECT_EQ(view->findCloudGpu(b.get()), nullptr);
    view->releaseCloud(a.get());
    EXPECT_EQ(view->findCloudGpu(a.get()), nullptr);
}

TEST_F(ViewGpuTest, RefreshesBringEditedPointsToTheScreen) {
    auto cloud = copyRow(9, 255, 255, 255);
    auto view = plainView();
    tolm::VrShared shared;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    const Pixel first = orthoPixel(*cloud, *view, {-4, 0, 0}, kCopyW, kCopyH);
    const Pixel last = orthoPixel(*cloud, *view, {4, 0, 0}, kCopyW, kCopyH);
    ASSERT_TRUE(near(pixelAt(img, kCopyW, first.x, first.y), 255, 255, 255));

    // A few changed points: only their runs are copied.
    hideCopyPoint(cloud->points[0]);
    uint32_t idx = 0;
    view->refreshCloudIdx(cloud.get(), &idx, 1);
    img = renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_FALSE(near(pixelAt(img, kCopyW, first.x, first.y), 255, 255, 255));
    EXPECT_TRUE(near(pixelAt(img, kCopyW, last.x, last.y), 255, 255, 255));

    // Most points hidden: a NaN fill and the runs of the visible ones.
    for (int i = 0; i < 8; ++i) hideCopyPoint(cloud->points[size_t(i)]);
    // Index 8 is the point at x = 4, the one left visible. Without red, white turns to cyan, so a
    // stale copy of the old colour cannot pass.
    cloud->points[8].r = 0;
    view->refreshCloud(cloud.get());
    img = renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_TRUE(near(pixelAt(img, kCopyW, last.x, last.y), 0, 255, 255));
    const Pixel mid = orthoPixel(*cloud, *view, {0, 0, 0}, kCopyW, kCopyH);
    EXPECT_FALSE(near(pixelAt(img, kCopyW, mid.x, mid.y), 255, 255, 255));

    // A whole refresh owed to the frame is served by it.
    cloud->points[8].g = 0;
    view->queueRefresh(cloud.get());
    img = renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_TRUE(near(pixelAt(img, kCopyW, last.x, last.y), 0, 0, 255));
    EXPECT_TRUE(view->pendingRefresh.empty());
}

TEST_F(ViewGpuTest, LevelOfDetailDrawsOnlyTheNodesThatMatter) {
    // A root node over the whole cloud and a tiny far child that level of detail skips.
    std::vector<tolm::OctreePoint> pts = {cloudPoint(0, 0, 0, 255, 0, 0), cloudPoint(1, 0, 0, 255, 0, 0),
                                          cloudPoint(0.5f, 500, 0, 0, 255, 0)};
    auto cloud = makeCloud(pts);
    cloud->nodes.clear();
    // The nodes split the point array: the root takes points 0 and 1, the child point 2. The drawn
    // count therefore tells which nodes were drawn: 2 for the root alone, 3 for both.
    tolm::LoadedNode root;
    root.count = 2;
    root.minX = root.minY = root.minZ = -1;
    root.edge = 600;
    tolm::LoadedNode child;
    child.first = 2;
    child.count = 1;
    child.minX = 0.5f;
    child.minY = 500;
    child.edge = 0.01f;
    child.level = 3;
    cloud->nodes = {root, child};
    auto view = plainView();
    view->settings.ortho = false;
    tolm::VrShared shared;
    renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_EQ(view->pointsDrawn, 2u);
    view->exportMode = true;  // captures draw every node in view
    renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_EQ(view->pointsDrawn, 3u);
    // Switched back so that the last count of 3 comes from lodCulling alone.
    view->exportMode = false;
    shared.lodCulling = false;
    renderAndRead(*view, shared, *cloud, kCopyW, kCopyH);
    EXPECT_EQ(view->pointsDrawn, 3u);
}
