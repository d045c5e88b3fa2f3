// Picking, snapping and selection take only the points the 3D view shows: a room seen from the
// top with the near clip cutting the ceiling away gives the floor, and a cloud the view does not
// draw gives nothing.
#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>

#include "app_rig.h"
#include "drawing/gui/view_line_tool.h"
#include "edit/point_selection.h"
#include "render/frame_plan.h"
#include "render/view_camera.h"
#include "shell/vr_shared.h"

namespace {

constexpr float kFloorZ = -1.60f, kCeilingZ = 1.198f;
constexpr int kW = 800, kH = 600;

// A 6 m x 6 m room: a floor and a ceiling, a point every 0.1 m each.
std::shared_ptr<tolm::LoadedOctree> room() {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (float z : {kFloorZ, kCeilingZ})
        for (int j = 0; j < 60; ++j)
            for (int i = 0; i < 60; ++i) {
                tolm::OctreePoint p;
                p.x = 0.1f * float(i), p.y = 0.1f * float(j), p.z = z;
                c->points.push_back(p);
            }
    app_test::finishMemoryCloud(*c);
    c->origin = {1000.0, 2000.0, 50.0};
    return c;
}

// What a frame of the top view leaves for the picks, by the frame's own arithmetic, with the
// near clip at a percent of the depth (0: off).
void frameTopView(App& a, float clipPercent) {
    SpectatorView& v = a.view;
    const tolm::LoadedOctree& c = *a.cloud;
    v.live.width = kW, v.live.height = kH;
    tolm::ViewCamera& cam = v.live.camera;
    const glm::mat4 model = tolm::viewModelMatrix(c.boundsMin, c.boundsMax);
    tolm::frameBoundingBox(cam, model, c.boundsMin, c.boundsMax);
    const glm::vec3 east(1, 0, 0);
    tolm::lookAlong(cam, glm::vec3(0, 1, 0), &east);
    const tolm::CameraPose pose = tolm::cameraPose(cam);
    tolm::DepthClip clip;
    if (clipPercent > 0.0f) {
        clip.range = tolm::measureDepthRange(reinterpret_cast<const tolm::PointVertex*>(c.points.data()),
                                             c.points.size(), pose.view * model, c.boundsMin, c.boundsMax);
        clip.clipZ = tolm::depthClipZ(0, clipPercent, clip.range);
        clip.active = true;
    }
    const tolm::FrameProjection fp = tolm::frameProjection(false, cam.distance, float(kW) / float(kH), clip);
    v.model = model;
    v.viewMatrix = pose.view;
    v.eye = pose.eye;
    v.projection = fp.proj;
    v.viewProj = fp.proj * pose.view;
    v.nearPlane = fp.nearPlane;
    v.depthClip = clip;
    v.currentCloud = a.cloud.get();
}

}  // namespace

TEST(ShownPoints, PicksSnapsAndSelectionsKeepToWhatTheViewShows) {
    app_test::AppRig rig("shown_points");
    App& a = *rig.app;
    a.cloud = room();
    const size_t perSheet = a.cloud->points.size() / 2;
    tolm::AppServices sv = a.services();  // the pick reads the view and the cloud through it
    const tolm::CloudPointPick snap = lineToolCloudPick(sv);
    const std::vector<glm::vec2> wholeImage = {{0, 0}, {float(kW), 0}, {float(kW), float(kH)}, {0, float(kH)}};
    struct Case {
        const char* what;
        float clipPercent;
        bool shown;
        bool picks;
        float z;           // the picked point's height
        size_t selected;   // points a box over the whole image selects
    };
    const Case cases[] = {
        {"no clip: the ceiling is in front", 0.0f, true, true, kCeilingZ, 2 * perSheet},
        {"near clip 30 %: the ceiling is cut away", 30.0f, true, true, kFloorZ, perSheet},
        {"the cloud hidden in the view", 30.0f, false, false, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.view.settings.showCloud = c.shown;
        frameTopView(a, c.clipPercent);
        glm::vec3 local;
        ASSERT_EQ(a.view.pickPoint(a.shared, *a.cloud, kW / 2.0f, kH / 2.0f, 14.0f, local), c.picks);
        glm::dvec3 world;
        ASSERT_EQ(snap(kW / 2.0f, kH / 2.0f, 12.0f, &world), c.picks);
        if (c.picks) {
            EXPECT_NEAR(local.z, c.z, 1e-4);
            EXPECT_NEAR(world.z, c.z + a.cloud->origin.z, 1e-4);
        }
        a.view.selectInPolygon(a.shared, *a.cloud, wholeImage, tolm::SelectReplace);
        EXPECT_EQ(size_t(a.shared.selectedPointCount.load()), c.selected);
    }
}
