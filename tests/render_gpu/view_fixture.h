// A headless device with wide lines and large points for the 3D view's tests, its memory
// allocator, and small clouds with known points.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "render/gui/push_device.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"
#include "support/headless_gpu.h"

// A view that releases its GPU objects when it goes, before the test device does.
struct ViewShutdown {
    void operator()(SpectatorView* v) const {
        v->shutdownView();
        delete v;
    }
};
using ViewPtr = std::unique_ptr<SpectatorView, ViewShutdown>;

class ViewGpuTest : public ::testing::Test {
protected:
    static gputest::HeadlessGpu gpu;
    static VmaAllocator vma;
    static std::string gpuError;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { ASSERT_NE(gpu.device, nullptr) << "no Vulkan device: " << gpuError; }

    static tolm::ViewDevice viewDevice();
    // A view on the test device with every screen-space effect off, so pixels keep the point
    // colours, and a square orthographic camera straight along the cloud's +y.
    static ViewPtr plainView();
    // Renders and reads back; fails the test on any error.
    static std::vector<uint8_t> renderAndRead(SpectatorView& view, tolm::VrShared& shared,
                                              const tolm::LoadedOctree& cloud, int w, int h);
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
Rgba pixelAt(const std::vector<uint8_t>& img, int w, int x, int y);
bool near(Rgba p, int r, int g, int b, int tol = 3);

// A program's standard output.
std::string runText(const std::string& cmd);

// A cloud of the given points in one leaf node, bounded by its points.
std::shared_ptr<tolm::LoadedOctree> makeCloud(const std::vector<tolm::OctreePoint>& points);
tolm::OctreePoint cloudPoint(float x, float y, float z, uint8_t r, uint8_t g, uint8_t b,
                             uint8_t intensity = 0);

// Pixel of a cloud point seen by plainView's camera (orthographic, half height = distance x 0.42).
struct Pixel {
    int x = 0, y = 0;
};
Pixel orthoPixel(const tolm::LoadedOctree& cloud, const SpectatorView& view, glm::vec3 p, int w, int h);
