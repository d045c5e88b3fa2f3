// Surfaces in orthophotos: one meshed from the cloud's own points hides under them as in a view
// whose points touch, however fine the orthophoto's pixels; one above the cloud stays in sight.
#include <gtest/gtest.h>

#include <cmath>

#include "surfaces/surface_model.h"
#include "view_fixture.h"

namespace {

constexpr double kStep = 0.45;
constexpr int kSide = 40;

double heightAt(int i, int j) {
    return 1.0 + 0.3 * std::sin(0.7 * i) + 0.2 * std::cos(0.5 * j);
}

// A grid surface through the height field's points, lifted by lift metres, in layer "0".
tolm::Surface3D fieldSurface(const glm::dvec3& origin, double lift) {
    tolm::Surface3D s;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            s.vertices.insert(s.vertices.end(),
                              {origin.x + i * kStep, origin.y + j * kStep, origin.z + heightAt(i, j) + lift});
    for (uint32_t j = 0; j + 1 < uint32_t(kSide); ++j)
        for (uint32_t i = 0; i + 1 < uint32_t(kSide); ++i) {
            const uint32_t k = j * kSide + i;
            s.triangles.insert(s.triangles.end(), {k, k + 1, k + kSide + 1, k, k + kSide + 1, k + kSide});
        }
    tolm::setFixedText(s.layer, "0");
    return s;
}

// A height field of points 0.45 m apart at survey coordinates.
std::shared_ptr<tolm::LoadedOctree> fieldCloud(const glm::dvec3& origin) {
    std::vector<tolm::OctreePoint> pts;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            pts.push_back(cloudPoint(float(i * kStep), float(j * kStep), float(heightAt(i, j)), 40, 150, 200));
    auto c = makeCloud(pts);
    c->origin = origin;
    return c;
}

// Share of the pixels in the yellow of layer "0", shaded by the faces' slope.
double yellowShare(const std::vector<uint8_t>& img) {
    size_t n = 0;
    const size_t total = img.size() / 4;
    for (size_t k = 0; k < total; ++k) n += img[4 * k] > 150 && img[4 * k + 1] > 130 && img[4 * k + 2] < 60;
    return total ? double(n) / double(total) : 0.0;
}

}  // namespace

TEST_F(ViewGpuTest, OrthophotoHidesASurfaceMeshedFromTheCloudUnderItsPoints) {
    const glm::dvec3 origin(512000.0, 5412000.0, 120.0);
    auto cloud = fieldCloud(origin);
    auto view = plainView();
    view->settings.pointSize = 3.0f;
    tolm::VrShared shared;
    shared.surfaces.replace({fieldSurface(origin, 0.0)});
    ASSERT_TRUE(view->ensurePipelines());
    // 5 m square in the middle at 0.05 m/px: the points draw as 3 px dots 9 px apart.
    const double x0 = origin.x + 5.0, y1 = origin.y + 13.0, mpp = 0.05;
    std::string e;
    auto render = [&](std::vector<uint8_t>& img) {
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(view->renderOrthoImage(shared, cloud.get(), x0, y1 - 5.0, x0 + 5.0, y1, mpp, img, w, h, &e))
            << e;
        ASSERT_EQ(w, 100u);
    };
    std::vector<uint8_t> img;
    render(img);
    EXPECT_LT(yellowShare(img), 0.02) << "the surface covers the cloud";
    size_t cloudPixels = 0;
    for (size_t k = 0; k < img.size() / 4; ++k)
        cloudPixels += near({img[4 * k], img[4 * k + 1], img[4 * k + 2], 255}, 40, 150, 200, 4);
    EXPECT_GT(cloudPixels, 100u);

    // The same surface 3 m above the cloud covers it in the orthophoto as in the view.
    shared.surfaces.replace({fieldSurface(origin, 3.0)});
    render(img);
    EXPECT_GT(yellowShare(img), 0.95);
    // The live view's frames test faces against the points as drawn.
    EXPECT_EQ(view->orthoMpp, 0.0);
}
