#include <gtest/gtest.h>

#include "edit/class_colours.h"
#include "edit/hide_stack.h"
#include "edit/point_selection.h"
#include "edit_fixtures.h"
#include "shell/vr_shared.h"

using namespace edit_test;

namespace {

tolm::LoadedOctree classedCloud(size_t n, int classes) {
    tolm::LoadedOctree c;
    addGrid(c.points, 0, 0, int(n), 1, 0.1f, 0.0f);
    for (size_t i = 0; i < n; ++i) c.classes.push_back(uint8_t(i % classes));
    return c;
}

}  // namespace

TEST(ClassColours, BlendKnownAnswers) {
    struct Case {
        uint8_t saved, palette;
        int k;
        uint8_t want;
    } cases[] = {{100, 200, 65536, 200}, {100, 200, 0, 100}, {100, 200, 32768, 150}, {255, 0, 32768, 128},
                 {0, 255, 65536, 255}, {37, 37, 12345, 37}};
    for (const Case& c : cases) EXPECT_EQ(tolm::blendClassChannel(c.saved, c.palette, c.k), c.want);
    tolm::ClassState s;
    s.mix = 0.5f;
    EXPECT_EQ(tolm::classMixFixed(s), 32768);
    s.mix = 7;
    EXPECT_EQ(tolm::classMixFixed(s), 65536);
    EXPECT_STREQ(tolm::className(2), "Ground");
    EXPECT_STREQ(tolm::className(19), "Reserved");
}

TEST(ClassColours, ColoursOnOffRestoreTheScannedColours) {
    tolm::VrShared shared;
    tolm::ClassState s;
    auto cloud = classedCloud(20, 3);
    shared.intensityColor.store(true);
    ASSERT_TRUE(tolm::setClassColours(s, cloud, true, shared.intensityColor));
    EXPECT_FALSE(shared.intensityColor.load());
    EXPECT_EQ(cloud.points[2].r, 150);  // class 2 "Ground" at mix 1
    s.mix = 0;
    tolm::showClassColours(s, cloud);
    EXPECT_EQ(cloud.points[2].r, 100);
    ASSERT_TRUE(tolm::setClassColours(s, cloud, false, shared.intensityColor));
    EXPECT_TRUE(shared.intensityColor.load());
    EXPECT_EQ(cloud.points[2].r, 100);
    EXPECT_TRUE(s.savedColours.empty());
    tolm::LoadedOctree noClasses;
    noClasses.points = cloud.points;
    EXPECT_FALSE(tolm::setClassColours(s, noClasses, true, shared.intensityColor));
}

TEST(ClassColours, AssignHideShowAndPublish) {
    tolm::VrShared shared;
    tolm::ClassState s;
    auto cloud = classedCloud(30, 15);  // 15 classes present
    const auto original = cloud.points;
    EXPECT_EQ(tolm::classifySelected(s, shared, cloud, 1, 300), 0u);
    EXPECT_EQ(tolm::classifySelected(s, shared, cloud, 1, 4), 0u);  // nothing selected
    EXPECT_FALSE(s.classificationChanged);
    // Hide class 2, then assign class 2 to two selected points: they hide at once.
    s.hidden[2] = 1;
    tolm::applyClassVisibility(s, cloud, 1);
    EXPECT_EQ(s.hiddenIdx, (std::vector<uint32_t>{2, 17}));
    tolm::applyIndexSelection(shared, cloud.points.size(), {5, 6}, tolm::SelectReplace);
    EXPECT_EQ(tolm::classifySelected(s, shared, cloud, 1, 2), 2u);
    EXPECT_TRUE(s.classificationChanged);
    EXPECT_EQ(shared.selectedPointCount.load(), 0);
    EXPECT_EQ(s.hiddenIdx, (std::vector<uint32_t>{2, 5, 6, 17}));
    EXPECT_TRUE(hidden(cloud.points[5]));
    // Show all puts exactly those points back.
    s.hidden[2] = 0;
    tolm::applyClassVisibility(s, cloud, 1);
    for (size_t i = 0; i < cloud.points.size(); ++i) EXPECT_EQ(cloud.points[i].x, original[i].x);
    // The VR menu gets the 12 lowest present classes.
    tolm::publishClassList(s, shared, cloud);
    auto list = shared.classes.copy();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), 0);
    EXPECT_EQ(list.back(), 11);
    // With each class's colour as the desktop shows it, a changed one included.
    s.palette[11][0] = 1, s.palette[11][1] = 2, s.palette[11][2] = 3;
    tolm::publishClassList(s, shared, cloud);
    const auto colours = shared.classColours.copy();
    ASSERT_EQ(colours.size(), 12u);
    EXPECT_EQ(colours.back(), 0x010203u);
}

TEST(ClassColours, HiddenPointsGoBackToTheirOwnCloud) {
    tolm::ClassState s;
    auto a = classedCloud(10, 2), b = classedCloud(10, 2);
    const auto originalA = a.points;
    s.hidden[1] = 1;
    tolm::applyClassVisibility(s, a, 7);
    EXPECT_EQ(s.hiddenIdx.size(), 5u);
    // Another cloud becomes current: its points are not touched by A's list.
    tolm::putBackClassHidden(s, &b, 8);
    EXPECT_EQ(s.hiddenIdx.size(), 5u);
    for (auto& p : b.points) EXPECT_FALSE(hidden(p));
    // Before the switch, A's points go back into A.
    tolm::putBackClassHidden(s, &a, 7);
    EXPECT_TRUE(s.hiddenIdx.empty());
    for (size_t i = 0; i < a.points.size(); ++i) EXPECT_EQ(a.points[i].x, originalA[i].x);
    // A cloud that is gone: the list is dropped unwritten.
    tolm::applyClassVisibility(s, a, 7);
    tolm::putBackClassHidden(s, nullptr, 7, true);
    EXPECT_TRUE(s.hiddenIdx.empty());
}
