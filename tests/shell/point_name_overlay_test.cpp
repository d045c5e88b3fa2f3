// The point-name labels: placement through each cloud's pose, the image edges, the camera's
// back and the per-frame cap.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "shell/point_name_overlay.h"

using namespace tolm;

namespace {

// A 90-degree camera at the origin looking down -Z onto a 200 x 200 image: a point at depth 5
// reaches the image edge 5 m off the axis.
ViewMatrices pnoCamera() {
    ViewMatrices vm;
    vm.viewProj = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.1f, 100.0f);
    vm.width = vm.height = 200;
    return vm;
}

}  // namespace

TEST(PointNameOverlay, NamesFollowTheirCloudAndStayInsideTheImage) {
    const std::vector<CloudPointName> moved = {
        {"centre", {-1, 0, -5}},   // the pose moves it 1 m in x: the image centre
        {"edge", {4, 0, -5}},      // lands exactly on the right edge: drawn
        {"outside", {4.5, 0, -5}}, // past the edge
        {"behind", {-1, 0, 5}},    // behind the camera
    };
    const std::vector<CloudPointName> other = {{"T1", {0, 2.5, -5}}};
    std::vector<NamedCloud> clouds = {
        {&moved, [](const glm::dvec3& p) { return p + glm::dvec3(1, 0, 0); }, true},
        {&other, [](const glm::dvec3& p) { return p; }, false},
        {nullptr, nullptr, false},  // a slot without names is passed over
    };
    const std::vector<PointNameLabel> labels = placePointNames(pnoCamera(), clouds);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(*labels[0].name, "centre");
    EXPECT_NEAR(labels[0].pixel.x, 100.0f, 1e-3f);
    EXPECT_NEAR(labels[0].pixel.y, 100.0f, 1e-3f);
    EXPECT_TRUE(labels[0].active);
    EXPECT_EQ(*labels[1].name, "edge");
    EXPECT_NEAR(labels[1].pixel.x, 200.0f, 1e-3f);
    EXPECT_EQ(*labels[2].name, "T1");
    EXPECT_FALSE(labels[2].active);
    EXPECT_NEAR(labels[2].pixel.y, 150.0f, 1e-3f);
}

TEST(PointNameOverlay, AtMostTheCapAFrameInCloudOrder) {
    std::vector<CloudPointName> many(5000, CloudPointName{"P", {0, 0, -5}});
    const std::vector<CloudPointName> later = {{"later", {0, 0, -5}}};
    auto same = [](const glm::dvec3& p) { return p; };
    std::vector<NamedCloud> clouds = {{&many, same, true}, {&later, same, false}};
    EXPECT_EQ(placePointNames(pnoCamera(), clouds).size(), kMaxPointNamesDrawn);
    const std::vector<PointNameLabel> three = placePointNames(pnoCamera(), {{&later, same, false}, {&many, same, true}}, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(*three[0].name, "later");
}
