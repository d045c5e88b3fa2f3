/*
 * Checks the arithmetic that prepares a frame: model and camera matrices, headset following, depth
 * clipping, projections and the constants handed to the post passes. The clip tests chain the
 * calls as a frame needs them: points give a depth range, the range gives a clip depth, and that
 * gives the near plane and the cuts of the point filter. View space looks along -z, so visible
 * depths are negative while near planes are positive distances. Expected values are worked out by
 * hand from small inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "render/frame_plan.h"
#include "render/view_settings.h"

namespace {

// The tolerance is absolute and applies to each component. A failure is reported at a line in
// here, so the caller has to be found from the test's name and the values.
void expectVec(glm::vec3 a, glm::vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The point program's follow-cube test.
bool insideCube(const tolm::FollowCube& cube, glm::vec3 p) {
    // cube.c holds the centre in xyz and half the side in w. Negating the vector part of the unit
    // quaternion gives its inverse, which turns the offset from the centre into the cube's own
    // axes.
    glm::vec3 q = p - glm::vec3(cube.c);
    glm::vec3 a = -glm::vec3(cube.q);
    glm::vec3 l = q + 2.0f * glm::cross(a, cube.q.w * q + glm::cross(a, q));
    // In the cube's axes the test is the largest coordinate against half the side. The comparison
    // is strict, so a point exactly on a face counts as outside.
    return std::max(std::fabs(l.x), std::max(std::fabs(l.y), std::fabs(l.z))) < cube.c.w;
}

}  // namespace

TEST(FramePlan, ModelTurnsZUpIntoYUpAboutTheBoxCentre) {
    // The box centre is (1, 2, 3) and must land on the origin. The next two points lie one unit
    // from it along cloud z and cloud y, so they show where each axis goes.
    glm::mat4 m = tolm::viewModelMatrix({0, 0, 0}, {2, 4, 6});
    expectVec(glm::vec3(m * glm::vec4(1, 2, 3, 1)), {0, 0, 0});
    expectVec(glm::vec3(m * glm::vec4(1, 2, 4, 1)), {0, 1, 0});  // cloud up is view up
    expectVec(glm::vec3(m * glm::vec4(1, 3, 3, 1)), {0, 0, -1});
}

TEST(FramePlan, OrbitCameraAndFraming) {
    tolm::ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    cam.distance = 5.0f;
    cam.target = {1, 0, 0};
    tolm::CameraPose pose = tolm::cameraPose(cam);
    // With yaw and pitch zero the eye sits the full distance from the target along +z: (1, 0, 0) +
    // (0, 0, 5).
    expectVec(pose.eye, {1, 0, 5});
    expectVec(glm::vec3(pose.view * glm::vec4(1, 0, 0, 1)), {0, 0, -5});
    expectVec(glm::vec3(pose.view * glm::vec4(1, 1, 0, 1)), {0, 1, -5});  // up is up
    cam.roll = 1.5707963f;
    pose = tolm::cameraPose(cam);
    // Subtracting the target's view position (0, 0, -5) leaves only the direction of world up. The
    // absolute value below accepts a roll to either side.
    glm::vec3 up = glm::vec3(pose.view * glm::vec4(1, 1, 0, 1)) - glm::vec3(0, 0, -5);
    EXPECT_NEAR(std::fabs(up.x), 1.0f, 1e-4f);  // rolled a quarter turn
    expectVec(tolm::lookDirection(cam), {0, 0, -1});

    tolm::ViewCamera f;
    glm::mat4 model = tolm::viewModelMatrix({0, 0, 0}, {2, 2, 2});
    tolm::frameBoundingBox(f, model, {0, 0, 0}, {2, 2, 2});
    EXPECT_TRUE(f.framed);
    expectVec(f.target, {0, 0, 0});
    // A box of side 2 has a half diagonal of sqrt(3). Distance and fly speed are both multiples of
    // it, 2.2 and 0.6 times.
    EXPECT_NEAR(f.distance, 2.2f * std::sqrt(3.0f), 1e-4f);
    EXPECT_NEAR(f.flySpeed, 0.6f * std::sqrt(3.0f), 1e-4f);
    // A box of a single point has no size, so the distance takes its floor of 0.3 instead of 0,
    // which would put the eye on the target.
    tolm::frameBoundingBox(f, model, {1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(f.distance, 0.3f);
}

TEST(FramePlan, FollowingTheHeadset) {
    tolm::ViewCamera cam;
    cam.roll = 0.4f;
    // A headset at (1, 2, 3) turned a quarter turn to the left: it looks along -x.
    glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                     glm::rotate(glm::mat4(1.0f), 1.5707963f, glm::vec3(0, 1, 0));
    // The last flag is false here, so the roll of 0.4 set above must be cleared to exactly 0, not
    // left over.
    tolm::followHeadset(cam, head, true, true, false);
    expectVec(cam.target, {1, 2, 3});
    EXPECT_NEAR(cam.yaw, 1.5707963f, 1e-4f);  // the camera sits behind it, on +x
    EXPECT_NEAR(cam.pitch, 0.0f, 1e-4f);
    EXPECT_EQ(cam.roll, 0.0f);
    // A turn about z, the axis the headset looks along, is pure roll. Only the last flag is set,
    // so the roll is followed without position or heading.
    glm::mat4 tilted = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
    tolm::followHeadset(cam, tilted, false, false, true);
    EXPECT_NEAR(std::fabs(cam.roll), 0.3f, 1e-4f);
}

TEST(FramePlan, FollowCubeHasACornerOnTheHeadset) {
    // With both points equal there is no direction to lay the cube's diagonal along, so the result
    // is marked invalid.
    EXPECT_FALSE(tolm::followCube({1, 1, 1}, {1, 1, 1}, 60.0f).valid);  // headset at the camera
    glm::vec3 eye(0, 0, 10), head(3, 4, 10);
    for (float angle : {0.0f, 60.0f}) {
        tolm::FollowCube cube = tolm::followCube(eye, head, angle);
        ASSERT_TRUE(cube.valid);
        // Eye and headset are 5 apart. A corner lies sqrt(3) half sides from the centre, so this
        // half side puts the centre 5 from the headset. The angle may turn the cube but must not
        // move that corner.
        EXPECT_NEAR(cube.c.w, 5.0f / std::sqrt(3.0f), 1e-4f);
        expectVec(cube.corners[0], head, 1e-3f);  // the (-, -, -) corner
        EXPECT_TRUE(insideCube(cube, glm::mix(eye, head, 0.5f)));
        EXPECT_FALSE(insideCube(cube, head + (head - eye)));
        EXPECT_TRUE(insideCube(cube, eye));
    }
    // Looking straight along z.
    EXPECT_TRUE(tolm::followCube({0, 0, 5}, {0, 0, 0}, 0.0f).valid);
}

TEST(FramePlan, DepthClipFromPointsOrTheBox) {
    glm::mat4 vm = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -2));
    std::vector<tolm::PointVertex> pts(3);
    pts[0].z = 0.0f;    // view z -2
    pts[1].z = -10.0f;  // view z -12
    pts[2].x = pts[2].y = pts[2].z = std::nanf("");
    // The hidden point has NaN coordinates and must not spoil the range. The box spans view z -1
    // to -3, unlike the points, so the results show which of the two was used.
    tolm::DepthRange r = tolm::measureDepthRange(pts.data(), pts.size(), vm, {0, 0, -1}, {0, 0, 1});
    EXPECT_EQ(r.nearest, -2.0f);
    EXPECT_EQ(r.farthest, -12.0f);
    // 95 % of a cloud 10 m deep: the near plane lies 9.5 m beyond the nearest point.
    tolm::DepthClip clip{true, tolm::depthClipZ(0, 95.0f, r), r};
    // Mode 0 takes a percentage: -2 - 0.95 * 10 = -11.5. The near plane is the same depth with its
    // sign turned.
    EXPECT_FLOAT_EQ(clip.clipZ, -11.5f);
    EXPECT_FLOAT_EQ(tolm::frameProjection(false, 3.0f, 1.0f, clip).nearPlane, 11.5f);
    // Mode 1 takes metres. 50 m would cut away the whole cloud, so the cut stops at 0.999 of the
    // depth, 9.99 m, and a sliver stays in view.
    EXPECT_FLOAT_EQ(tolm::depthClipZ(1, 50.0f, r), -2.0f - 9.99f);  // metres beyond the depth: 0.999 of it
    // The mode picks which stored value applies: the first for percent, the second for metres.
    EXPECT_FLOAT_EQ(tolm::depthClipValue(1, 5.0f, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(tolm::depthClipValue(0, 5.0f, 2.0f), 5.0f);

    pts[0].x = pts[0].y = pts[0].z = std::nanf("");
    pts[1] = pts[0];  // every point hidden: the bounding box decides
    r = tolm::measureDepthRange(pts.data(), pts.size(), vm, {0, 0, -1}, {0, 0, 1});
    EXPECT_EQ(r.nearest, -1.0f);
    EXPECT_EQ(r.farthest, -3.0f);
}

// The point test of a view hides what the frame hides: the slice in front of the near plane
// and the follow cube; the Near clip note gives the cloud's depth and the slice, both positive.
TEST(FramePlan, FrameCutsAndTheNearClipNote) {
    glm::mat4 vm = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -2));
    std::vector<tolm::PointVertex> pts(2);
    pts[1].z = -4.64f;  // a cloud 4.64 m deep, its nearest point 2 m in front of the eye
    const tolm::DepthRange r = tolm::measureDepthRange(pts.data(), pts.size(), vm, {0, 0, -5}, {0, 0, 0});
    // 30 % of 4.64 m is 1.392 m, so the clip lies at view z -3.392. The point at z -1 has view z
    // -3 and is cut; the one at z -2 has view z -4 and stays.
    const tolm::DepthClip clip{true, tolm::depthClipZ(0, 30.0f, r), r};
    EXPECT_EQ(tolm::nearClipNote(clip), "  depth in view 4.64 m -> cutting 1.39 m off the front");
    EXPECT_EQ(tolm::nearClipNote(tolm::DepthClip{}), "");
    const tolm::FrameProjection fp = tolm::frameProjection(false, 3.0f, 1.0f, clip);
    const tolm::FollowCube cube = tolm::followCube({0, 0, 10}, {3, 4, 10}, 0.0f);
    tolm::SectionFilter f;
    tolm::addFrameCuts(f, vm, clip, fp.nearPlane, cube);
    const float front[3] = {0, 0, -1.0f}, behind[3] = {0, 0, -2.0f}, inCube[3] = {1.5f, 2.0f, 10.0f};
    EXPECT_FALSE(f.contains(front));  // 1.0 m into the cloud: within the 1.39 m cut
    EXPECT_TRUE(f.contains(behind));
    EXPECT_TRUE(insideCube(cube, glm::vec3(1.5f, 2.0f, 10.0f)));
    EXPECT_FALSE(f.contains(inCube));
    tolm::SectionFilter off;
    // The near plane passed here is still 3.392, which would cut the front point. A clip that is
    // off must ignore it, and a default cube must hide nothing.
    tolm::addFrameCuts(off, vm, tolm::DepthClip{}, fp.nearPlane, tolm::FollowCube{});
    EXPECT_TRUE(off.contains(front) && off.contains(inCube));
}

TEST(FramePlan, ProjectionsPutPointsWhereTheCameraSeesThem) {
    tolm::DepthClip none;
    tolm::FrameProjection p = tolm::frameProjection(false, 3.0f, 2.0f, none);
    EXPECT_EQ(p.nearPlane, 0.02f);
    EXPECT_EQ(p.farPlane, 8000.0f);
    EXPECT_EQ(p.orthoDistance, 0.0f);
    glm::vec4 c = p.proj * glm::vec4(0, 1, -5, 1);
    EXPECT_LT(c.y / c.w, 0.0f);  // up on screen is negative y in Vulkan
    // Vulkan clip depth runs from 0 to 1, so a point between the planes must fall strictly inside
    // that range.
    EXPECT_GT(c.z / c.w, 0.0f);
    EXPECT_LT(c.z / c.w, 1.0f);

    tolm::FrameProjection o = tolm::frameProjection(true, 10.0f, 1.0f, none);
    // The orthographic near plane is negative, so points behind the eye are drawn too.
    EXPECT_EQ(o.nearPlane, -8000.0f);
    EXPECT_EQ(o.farPlane, 8000.0f);
    EXPECT_NEAR(o.orthoDistance, 4.2f / 0.46630767f, 1e-3f);
    // At distance 10 and aspect 1 half the width is 4.2, so this point lands on the right edge. An
    // orthographic w stays 1, hence no division.
    glm::vec4 e = o.proj * glm::vec4(4.2f, 0, -1, 1);
    EXPECT_NEAR(e.x, 1.0f, 1e-5f);
    tolm::DepthClip clip{true, -4.0f, {}};
    o = tolm::frameProjection(true, 10.0f, 1.0f, clip);
    EXPECT_EQ(o.nearPlane, 4.0f);
    // The clip moves the near plane from -8000 to 4 and the far plane with it, which keeps the
    // span of 16000.
    EXPECT_EQ(o.farPlane, 16004.0f);
}

TEST(FramePlan, DepthScaleAndPyramidLevels) {
    EXPECT_EQ(tolm::depthScale(true, 0.5f, 8000.0f), 1.0f);
    EXPECT_NEAR(tolm::depthScale(false, 0.02f, 8000.0f), 1.0f, 1e-4f);
    // The scale compares near / (far - near) at the planes 0.02 and 8000 with the same ratio at
    // the current planes. Moving the near plane to 0.5 gives about 0.04. The cases below have no
    // usable ratio, a near plane of 0 or one beyond the far plane, and fall back to 1.
    EXPECT_NEAR(tolm::depthScale(false, 0.5f, 8000.0f), (0.02f / 7999.98f) / (0.5f / 7999.5f), 1e-5f);
    EXPECT_EQ(tolm::depthScale(false, 0.0f, 8000.0f), 1.0f);
    EXPECT_EQ(tolm::depthScale(false, 10.0f, 5.0f), 1.0f);

    // Each level halves the one before and rounds down, as in 60, 30, 15, 7, 3. A size never drops
    // below 1, since an image cannot have an empty side.
    const int w100[4] = {50, 25, 12, 6}, h60[4] = {30, 15, 7, 3}, s16[4] = {8, 4, 2, 1};
    for (int l = 1; l <= 4; ++l) {
        EXPECT_EQ(tolm::pyramidLevelSize(100, l), w100[l - 1]);
        EXPECT_EQ(tolm::pyramidLevelSize(60, l), h60[l - 1]);
        EXPECT_EQ(tolm::pyramidLevelSize(16, l), s16[l - 1]);
    }
    EXPECT_EQ(tolm::pyramidLevelSize(1, 4), 1);
}

TEST(FramePlan, PostAndCompositeBlocks) {
    tolm::ViewSettings s;
    s.edl = true;
    s.lineEdl = false;
    tolm::PostSharedValues sh;
    sh.gapFill = true;
    // This radius and the strength below lie above their limits; the block must carry 64 and 3
    // instead.
    sh.gapFillRadius = 100.0f;
    sh.curvStrength = 9.0f;
    glm::mat4 proj = tolm::frameProjection(false, 3.0f, 1.0f, {}).proj;
    tolm::PostPushConstants post = tolm::postPushConstants(s, sh, 640, 480, proj, 0.5f, true);
    EXPECT_EQ(post.resolution[0], 640.0f);
    EXPECT_EQ(post.enableEDL, 1.0f);
    EXPECT_EQ(post.enableSSAO, 1.0f);
    EXPECT_EQ(post.gapFillRadius, 64.0f);
    EXPECT_EQ(post.curvStrength, 3.0f);
    EXPECT_EQ(post.gapPullPush, 1.0f);
    EXPECT_EQ(post.keepAlpha, 0.0f);
    EXPECT_EQ(post.projA[1], proj[1][1]);
    // glm indexes by column first, so proj[3][2] is the third row of the last column.
    EXPECT_EQ(post.projB[2], proj[3][2]);
    // The composite pass follows lineEdl, not edl, so it has EDL off although the main pass has it
    // on. Its strength is still filled in, but the feature mask looks at the switches alone and
    // stays 0.
    tolm::PostPushConstants comp = tolm::compositePushConstants(s, 640, 480, proj, 0.5f);
    EXPECT_EQ(comp.enableEDL, 0.0f);
    EXPECT_EQ(comp.enableSSAO, 0.0f);
    EXPECT_EQ(comp.edlStrength, s.lineEdlStrength);
    EXPECT_EQ(comp.keepAlpha, 1.0f);
    EXPECT_EQ(tolm::postFeatureMask(comp), 0u);
}

// Every switch of the post constants reaches its own stage bit: a switch the mask missed would
// compile its stage out of the pipeline the frame runs.
TEST(FramePlan, PostFeatureMaskHasABitPerSwitch) {
    // A pointer to member lets one loop set each switch by itself.
    struct Case {
        float tolm::PostPushConstants::*flag;
        uint32_t bit;
    };
    const Case cases[] = {
        {&tolm::PostPushConstants::enableSSNE, tolm::kPostSsne},
        {&tolm::PostPushConstants::enableCurv, tolm::kPostCurvature},
        {&tolm::PostPushConstants::enableEDL, tolm::kPostEdl},
        {&tolm::PostPushConstants::enableSSAO, tolm::kPostSsao},
        {&tolm::PostPushConstants::enableSobel, tolm::kPostSobel},
        {&tolm::PostPushConstants::enableGapFill, tolm::kPostGapFill},
        {&tolm::PostPushConstants::gapPullPush, tolm::kPostPullPush},
    };
    tolm::PostPushConstants all;
    uint32_t seen = 0;
    for (const Case& c : cases) {
        tolm::PostPushConstants one;
        one.*c.flag = 1.0f;
        all.*c.flag = 1.0f;
        EXPECT_EQ(tolm::postFeatureMask(one), c.bit);
        EXPECT_EQ(seen & c.bit, 0u) << "two switches share a bit";
        seen |= c.bit;
    }
    // Together the switches must give the full mask, so a feature bit that no row of the table
    // sets fails here.
    EXPECT_EQ(tolm::postFeatureMask(all), uint32_t(tolm::kPostAllFeatures));
    EXPECT_EQ(tolm::postFeatureMask(tolm::PostPushConstants{}), 0u);
}

TEST(FramePlan, FrameLogFirstThreeFramesThenChangesOnly) {
    // The memory carries the count of frames and the last values from call to call, so the order
    // of these calls matters. A changed value is logged once and then becomes the one to compare
    // with.
    tolm::FrameLogMemory m;
    EXPECT_TRUE(tolm::frameLogDue(m, 100, 100, 1));
    EXPECT_TRUE(tolm::frameLogDue(m, 100, 100, 1));
    EXPECT_TRUE(tolm::frameLogDue(m, 100, 100, 1));
    EXPECT_FALSE(tolm::frameLogDue(m, 100, 100, 1));
    EXPECT_TRUE(tolm::frameLogDue(m, 100, 100, 4));
    EXPECT_FALSE(tolm::frameLogDue(m, 100, 100, 4));
    EXPECT_TRUE(tolm::frameLogDue(m, 120, 100, 4));
}
