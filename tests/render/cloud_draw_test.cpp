#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "render/cloud_draw.h"

namespace {

// The node fields level of detail reads.
struct TestNode {
    uint32_t first = 0, count = 0;
    float minX = 0, minY = 0, minZ = 0, edge = 1;
    uint8_t level = 1;
    float spacing = 0;
};

TestNode node(uint32_t first, uint32_t count, glm::vec3 lo, float edge, float spacing, uint8_t level = 1) {
    return {first, count, lo.x, lo.y, lo.z, edge, level, spacing};
}

struct Camera {
    glm::mat4 viewProj;
    glm::vec3 eye;
};

// A camera at the origin looking down -z with a 90 degree field of view.
Camera lookingDownZ() {
    glm::mat4 proj = glm::perspectiveRH_ZO(1.5707963f, 1.0f, 0.1f, 1000.0f);
    return {proj, glm::vec3(0.0f)};
}

std::vector<tolm::DrawRange> rangesOf(const std::vector<TestNode>& nodes, uint64_t drawCount,
                                      tolm::LodView lod = {}) {
    Camera c = lookingDownZ();
    std::vector<tolm::DrawRange> out;
    tolm::computeCloudRanges(nodes.data(), nodes.size(), drawCount, c.viewProj, glm::mat4(1.0f), c.eye, lod,
                             out);
    return out;
}

}  // namespace

TEST(CloudRanges, WithoutLevelOfDetailTheWholeCopyIsOneRange) {
    tolm::LodView off;
    off.lodCulling = false;
    std::vector<TestNode> nodes = {node(0, 10, {100, 100, 100}, 1, 0.1f)};  // far out of view
    EXPECT_EQ(rangesOf(nodes, 500, off), (std::vector<tolm::DrawRange>{{0, 500, 0.0f}}));
    EXPECT_EQ(rangesOf({}, 500), (std::vector<tolm::DrawRange>{{0, 500, 0.0f}}));
    EXPECT_TRUE(rangesOf({}, 0).empty());
}

TEST(CloudRanges, AdjacentNodesMergeWhileTheirSpacingsStayClose) {
    std::vector<TestNode> close = {node(0, 10, {-1, -1, -10}, 2, 0.010f),
                                   node(10, 5, {-1, -1, -10}, 2, 0.012f)};
    auto merged = rangesOf(close, 100);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].count, 15u);
    EXPECT_NEAR(merged[0].spacing, std::sqrt(0.010f * 0.012f), 1e-7f);

    std::vector<TestNode> apart = {node(0, 10, {-1, -1, -10}, 2, 0.010f),
                                   node(10, 5, {-1, -1, -10}, 2, 0.013f)};
    EXPECT_EQ(rangesOf(apart, 100).size(), 2u);

    std::vector<TestNode> zero = {node(0, 10, {-1, -1, -10}, 2, 0.0f), node(10, 5, {-1, -1, -10}, 2, 0.0f)};
    auto z = rangesOf(zero, 100);
    ASSERT_EQ(z.size(), 2u);  // a node without spacing never joins a run
    EXPECT_EQ(z[0].spacing, 0.0f);

    std::vector<TestNode> gap = {node(0, 10, {-1, -1, -10}, 2, 0.01f), node(11, 5, {-1, -1, -10}, 2, 0.01f)};
    EXPECT_EQ(rangesOf(gap, 100).size(), 2u);
}

TEST(CloudRanges, NodesBeyondTheUploadedPointsAreClippedOrIgnored) {
    std::vector<TestNode> nodes = {node(0, 10, {-1, -1, -10}, 2, 0.01f),
                                   node(10, 10, {-1, -1, -10}, 2, 0.01f),
                                   node(20, 10, {-1, -1, -10}, 2, 0.01f)};
    EXPECT_EQ(rangesOf(nodes, 15), (std::vector<tolm::DrawRange>{{0, 15, 0.01f}}));
}

TEST(CloudRanges, FrustumAndLevelOfDetail) {
    std::vector<TestNode> nodes = {
        node(0, 10, {50, -1, -10}, 2, 0),           // right of the view
        node(10, 10, {-1, -1, -1000}, 1, 0),        // far and small: below the threshold
        node(20, 10, {-1, -1, -1000}, 1, 0, 0),     // the root level is never skipped for size
        node(30, 10, {-0.5f, -0.5f, -0.5f}, 1, 0),  // the camera is inside
    };
    EXPECT_EQ(rangesOf(nodes, 100), (std::vector<tolm::DrawRange>{{20, 10, 0}, {30, 10, 0}}));
    tolm::LodView exporting;
    exporting.exportMode = true;
    EXPECT_EQ(rangesOf(nodes, 100, exporting).size(), 3u);
    // edge / distance = 1 / 999: enough with a much lower threshold only.
    tolm::LodView ortho;
    ortho.ortho = true;
    ortho.orthoDistance = 3.0f;  // ratio 1 / 3 above 0.0625
    EXPECT_EQ(rangesOf(nodes, 100, ortho).size(), 3u);
}

// A small octree of two levels per cloud, a root and eight children of 1,000 points each: the
// budget over two clouds, one near the camera and one far, keeps the roots, then the children
// largest on screen -- the near cloud's -- and never a child while its parent is left out.
TEST(CloudRanges, PointBudgetKeepsTheNodesLargestOnScreenOverEveryCloud) {
    auto cloudAt = [](float z) {
        std::vector<TestNode> nodes = {node(0, 500, {-4, -4, z - 8}, 8, 0.1f, 0)};
        for (int k = 0; k < 8; ++k)
            nodes.push_back(node(500 + 1000 * k, 1000,
                                 {-4.0f + 4.0f * (k & 1), -4.0f + 4.0f * ((k >> 1) & 1), z - 8 + 4.0f * (k >> 2)}, 4,
                                 0.05f, 1));
        return nodes;
    };
    const std::vector<TestNode> nearCloud = cloudAt(-2.0f), farCloud = cloudAt(-60.0f);
    Camera c = lookingDownZ();
    tolm::LodView lod;
    lod.detail = 4.0f;  // every child passes the size test: only the budget cuts
    std::vector<tolm::NodeInView> a, b;
    tolm::nodesInView(nearCloud.data(), nearCloud.size(), 8500, c.viewProj, glm::mat4(1.0f), c.eye, lod, a);
    tolm::nodesInView(farCloud.data(), farCloud.size(), 8500, c.viewProj, glm::mat4(1.0f), c.eye, lod, b);
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(b.size(), 9u);
    struct Case {
        uint64_t budget;
        uint64_t kept;
        size_t nearNodes, farNodes;
    };
    const Case cases[] = {
        {0, 17000, 9, 9},        // no budget
        {20000, 17000, 9, 9},    // everything fits
        {1000, 1000, 1, 1},      // the roots stay whatever the budget
        {5000, 5000, 5, 1},      // four of the near children
        {9000, 9000, 9, 1},      // all the near ones before any far one
        {11000, 11000, 9, 3},    // then the far cloud's
    };
    for (const Case& k : cases) {
        std::vector<tolm::NodeInView> na = a, nb = b;
        std::vector<std::vector<tolm::NodeInView>*> both = {&na, &nb};
        EXPECT_EQ(tolm::keepWithinPointBudget(both, k.budget), k.kept) << k.budget;
        EXPECT_EQ(na.size(), k.nearNodes) << k.budget;
        EXPECT_EQ(nb.size(), k.farNodes) << k.budget;
        ASSERT_FALSE(na.empty());
        EXPECT_EQ(na[0].first, 0u) << "the root first, in node order";
        for (size_t i = 1; i < na.size(); ++i) EXPECT_LT(na[i - 1].first, na[i].first);
        std::vector<tolm::DrawRange> ranges;
        tolm::rangesOfNodes(na, ranges);
        uint64_t drawn = 0;
        for (const tolm::DrawRange& r : ranges) drawn += r.count;
        uint64_t held = 0;
        for (const tolm::NodeInView& n : na) held += n.count;
        EXPECT_EQ(drawn, held);
    }
    // Auto: a software renderer gets the smaller budget; a set one is the user's.
    EXPECT_EQ(tolm::framePointBudget(0.0f, true), tolm::kAutoPointBudgetCpu);
    EXPECT_EQ(tolm::framePointBudget(0.0f, false), tolm::kAutoPointBudgetGpu);
    EXPECT_EQ(tolm::framePointBudget(12.5f, true), 12500000u);
}

TEST(CloudRefresh, BudgetSpreadsBigCloudsOverFrames) {
    const uint64_t mib400 = (400ull << 20) / 16;
    std::vector<tolm::RefreshCandidate> two = {{true, true, mib400}, {true, true, mib400}};
    EXPECT_EQ(tolm::planRefreshes(two), (std::vector<uint8_t>{1, 0}));
    std::vector<tolm::RefreshCandidate> hidden = {
        {false, true, 10}, {true, true, 1ull << 40}, {true, false, 1}};
    EXPECT_EQ(tolm::planRefreshes(hidden), (std::vector<uint8_t>{0, 1, 0}));  // the first always fits
    std::vector<tolm::RefreshCandidate> small = {{true, true, 100}, {true, true, 100}};
    EXPECT_EQ(tolm::planRefreshes(small), (std::vector<uint8_t>{1, 1}));
}

TEST(CloudBlock, OpacityMixingAndIntensity) {
    tolm::PointPushConstants frame;
    frame.clipN[3] = 1.0f;
    tolm::CloudDraw e;
    e.opacity = 0.99f;
    tolm::CloudBlock b = tolm::cloudPointBlock(frame, e, glm::mat4(2.0f), true);
    EXPECT_EQ(b.pipelineSlot, 0);
    EXPECT_EQ(b.block.tint[0], 0.0f);
    EXPECT_EQ(b.block.tint[3], -1.0f);
    EXPECT_EQ(b.block.mvp[0], 2.0f);
    EXPECT_EQ(b.block.clipN[3], 1.0f);  // the frame's values are kept

    e.opacity = 0.98f;
    e.mixingMode = 1;
    e.glowAmount = 0.3f;
    b = tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true);
    EXPECT_EQ(b.pipelineSlot, 1);
    EXPECT_FLOAT_EQ(b.block.tint[0], 0.98f);
    EXPECT_FLOAT_EQ(b.block.tint[1], 0.3f);  // glow passes its amount
    e.mixingMode = 0;
    EXPECT_EQ(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true).pipelineSlot, 1);
    e.opacity = 0.0f;
    EXPECT_FLOAT_EQ(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true).block.tint[0], 0.05f);

    e.opacity = 1.0f;
    e.intensityColouring = true;
    e.intensityScale = 7;
    b = tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true);
    EXPECT_EQ(b.block.tint[3], -7.0f);
    EXPECT_TRUE(b.customStops);
    EXPECT_EQ(b.scaleNumber, 7);
    e.intensityScale = 2;
    EXPECT_FALSE(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true).customStops);

    e.pointSize = 1.0f;
    e.biggerWhenClose = true;
    EXPECT_EQ(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), false).block.roundPoints, 0.0f);
    EXPECT_EQ(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), false).block.attenuation, 0.0f);
    EXPECT_EQ(tolm::cloudPointBlock(frame, e, glm::mat4(1.0f), true).block.attenuation, 8.0f);
}

TEST(CloudBlock, DensityAwareSizing) {
    glm::mat4 proj = glm::perspectiveRH_ZO(1.5707963f, 1.0f, 0.1f, 100.0f);
    EXPECT_NEAR(tolm::projFocalPixels(proj, 800.0f), 400.0f, 1e-3f);
    EXPECT_NEAR(tolm::splatAttenuation(1.0f, 0.01f, 400.0f, 20.0f), 0.01f * 400.0f * 8.0f, 1e-4f);
    EXPECT_TRUE(tolm::ratioWithin(0.01f, 0.01f, 0.0125f, 1.25f));
    EXPECT_FALSE(tolm::ratioWithin(0.0f, 0.01f, 0.01f, 1.25f));
    EXPECT_EQ(tolm::geometricMean(0.0f, 2.0f), 0.0f);
}
