/*
 * Holds one Vulkan device and memory allocator for the whole test suite, and the helpers that turn
 * known points into pixels a test can predict. A test builds a cloud, takes a view with a fixed
 * camera, renders and reads back, then compares the colour at the computed pixel. Views must be
 * gone before the suite is torn down, as they work on the shared device and allocator.
 */
#include <cstdio>
#include "view_fixture.h"

#include <algorithm>
#include <cmath>

gputest::HeadlessGpu ViewGpuTest::gpu;
VmaAllocator ViewGpuTest::vma = VK_NULL_HANDLE;
std::string ViewGpuTest::gpuError;

void ViewGpuTest::SetUpTestSuite() {
    if (gpu.device) return;
    // No assertion here: the device stays null and gpuError keeps the reason, which SetUp reports
    // for each test.
    if (!gputest::createHeadlessGpu(gpu, &gpuError, true)) return;
    tolm::registerPushDevice(gpu.physicalDevice, gpu.device);
    VmaAllocatorCreateInfo ai{};
    ai.instance = gpu.instance;
    ai.physicalDevice = gpu.physicalDevice;
    ai.device = gpu.device;
    ai.vulkanApiVersion = VK_API_VERSION_1_1;
    if (vmaCreateAllocator(&ai, &vma) != VK_SUCCESS) {
        gpuError = "vmaCreateAllocator failed";
        tolm::forgetPushDevice(gpu.device);
        gputest::destroyHeadlessGpu(gpu);
    }
}

void ViewGpuTest::TearDownTestSuite() {
    if (!gpu.device) return;
    // The allocator goes before the device it was created on, as it still needs that device to
    // free its memory.
    vmaDestroyAllocator(vma);
    vma = VK_NULL_HANDLE;
    tolm::forgetPushDevice(gpu.device);
    gputest::destroyHeadlessGpu(gpu);
}

tolm::ViewDevice ViewGpuTest::viewDevice() {
    tolm::ViewDevice d;
    d.physicalDevice = gpu.physicalDevice;
    d.device = gpu.device;
    d.queue = gpu.queue;
    d.commandPool = gpu.commandPool;
    d.vma = vma;
    d.wideLines = gpu.enabledFeatures.wideLines == VK_TRUE;
    d.lineWidthRange[0] = gpu.properties.limits.lineWidthRange[0];
    d.lineWidthRange[1] = gpu.properties.limits.lineWidthRange[1];
    return d;
}

// orthoPixel assumes this yaw, pitch and target and reads just the distance from the view, so a
// test that turns or shifts the camera cannot use it.
ViewPtr ViewGpuTest::plainView() {
    ViewPtr v(new SpectatorView);
    v->attachDevice(viewDevice());
    tolm::ViewSettings& s = v->settings;
    s.edl = s.ssao = s.ssne = s.sobel = s.lineEdl = false;
    s.biggerWhenClose = false;
    s.roundPoints = false;
    s.pointSize = 5.0f;
    s.ortho = true;
    v->live.camera.framed = true;
    v->live.camera.yaw = 0.0f;
    v->live.camera.pitch = 0.0f;
    v->live.camera.distance = 10.0f;
    v->live.camera.target = glm::vec3(0.0f);
    return v;
}

// The checks are non-fatal, so a failed step still returns whatever image there is, perhaps an
// empty one; pixelAt copes with that.
std::vector<uint8_t> ViewGpuTest::renderAndRead(SpectatorView& view, tolm::VrShared& shared,
                                                const tolm::LoadedOctree& cloud, int w, int h) {
    std::vector<uint8_t> img;
    EXPECT_TRUE(view.ensurePipelines()) << view.lastError;
    EXPECT_TRUE(view.renderFrame(shared, &cloud, w, h)) << view.lastError;
    std::string error;
    EXPECT_TRUE(view.readFinalImage(img, &error)) << error;
    EXPECT_EQ(img.size(), size_t(w) * size_t(h) * 4);
    return img;
}

// Rows are packed with four bytes a pixel: at width 64, pixel (9, 24) starts at byte (24 * 64 + 9)
// * 4 = 6180. An index past the end gives all zeros.
Rgba pixelAt(const std::vector<uint8_t>& img, int w, int x, int y) {
    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
    if (i + 3 >= img.size()) return {};
    return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

// The tolerance is inclusive and alpha is ignored: with the default of 3, 252 matches 255 and 251
// does not.
bool near(Rgba p, int r, int g, int b, int tol) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

tolm::OctreePoint cloudPoint(float x, float y, float z, uint8_t r, uint8_t g, uint8_t b, uint8_t intensity) {
    tolm::OctreePoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.r = r;
    p.g = g;
    p.b = b;
    p.intensity = intensity;
    return p;
}

// The exit status is dropped, so a failed command shows just in its output. Bytes are appended by
// count, which keeps zeros in binary output.
std::string runText(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::shared_ptr<tolm::LoadedOctree> makeCloud(const std::vector<tolm::OctreePoint>& points) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->points = points;
    // Inverted limits let the first point set both ends; the list needs at least one point for
    // real bounds.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const auto& p : points) {
        lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
        hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
    }
    c->boundsMin = lo;
    c->boundsMax = hi;
    c->centre = (lo + hi) * 0.5f;
    tolm::LoadedNode n;
    n.count = uint32_t(points.size());
    // At least 1, so a single point still gets a node with some size.
    float edge = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1.0f});
    n.minX = lo.x;
    n.minY = lo.y;
    n.minZ = lo.z;
    n.edge = edge;
    n.leaf = 1;
    c->nodes.push_back(n);
    return c;
}

Pixel orthoPixel(const tolm::LoadedOctree& cloud, const SpectatorView& view, glm::vec3 p, int w, int h) {
    const glm::vec3 c = (cloud.boundsMin + cloud.boundsMax) * 0.5f;
    const float halfH = view.live.camera.distance * 0.42f;
    const float halfW = halfH * float(w) / float(h);
    // Looking along the cloud's +y: screen right is +x, screen up is +z.
    float sx = (p.x - c.x) / halfW, sy = (p.z - c.z) / halfH;
    // At 64 x 48 and distance 10 the half sizes are 5.6 and 4.2, so x = -4 from the centre lands
    // at 9.14, column 9. Rows count downwards, hence the minus. Nothing is clamped: points out of
    // view give pixels outside the image.
    return {int(std::floor((sx * 0.5f + 0.5f) * float(w))), int(std::floor((0.5f - sy * 0.5f) * float(h)))};
}
