// "Auto room plan from the work plane" in the App without a window: a scanned room as loaded
// clouds, the work plane on its floor (normal up or down), the lines on the three layers at the
// plane's level as one undo step, the points a display filter hides, a reduced view read from its
// folder, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "analysis/room_plan_rooms.h"
#include "analysis/roomplan/gui/room_plan_command.h"
#include "analysis/roomplan/room_plan_job.h"
#include "app_rig.h"
#include "app_record_files.h"
#include "app_fine_octree.h"
#include "app_role_step.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/whole_cloud.h"
#include "drawing/drawing_undo.h"
#include "drawing/work_plane_tools.h"

namespace {

// The menu item picked and its job run to the landing, as the frame loop pumps it.
void planRuns(App& a) {
    a.autoRoomPlan();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while ((a.roomPlan->running.load() || a.roomPlan->done.load()) && std::chrono::steady_clock::now() < until) {
        app_test::servicesStep(a, tolm::roomPlanPump, *a.roomPlan);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(a.roomPlan->running.load());
}

const glm::dvec3 kWorld(1000.0, 2000.0, 50.0);

// The test room: 6 by 4 m, a door under a lintel in the north wall, a window in the south.
roomplan_test::Room arpRoom() {
    roomplan_test::Room r;
    r.polygonRoom({-2.5, -1.5, 3.5, -1.5, 3.5, 2.5, -2.5, 2.5}, 2.6);
    r.wall(-2.5, -1.5, 3.5, -1.5, 0, 2.6, {{1.0, 2.2, 0.9, 2.1}});
    r.wall(3.5, -1.5, 3.5, 2.5, 0, 2.6);
    r.wall(3.5, 2.5, -2.5, 2.5, 0, 2.6, {{1.0, 1.9, -1, 2.0}});
    r.wall(-2.5, 2.5, -2.5, -1.5, 0, 2.6);
    return r;
}

// The room's points with x below split (or all) as a cloud at origin, normals from the codes.
std::shared_ptr<tolm::LoadedOctree> arpCloud(const roomplan_test::Room& room, const glm::dvec3& origin, int part) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->origin = origin;
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const roomplan_test::P4& p : room.pts) {
        if ((part == 1 && p.x >= 0.5f) || (part == 2 && p.x < 0.5f)) continue;
        tolm::OctreePoint o;
        o.x = float(p.x + kWorld.x - origin.x);
        o.y = float(p.y + kWorld.y - origin.y);
        o.z = float(p.z + kWorld.z - origin.z);
        c->points.push_back(o);
        tolm::PackedNormal n;
        n.z = static_cast<int8_t>(p.code == -128 ? 0 : p.code);
        n.x = static_cast<int8_t>(p.code == 0 ? 127 : 0);  // walls: any horizontal normal
        n.valid = 1;
        c->normals.push_back(n);
        lo = glm::min(lo, glm::vec3(o.x, o.y, o.z));
        hi = glm::max(hi, glm::vec3(o.x, o.y, o.z));
    }
    c->boundsMin = lo;
    c->boundsMax = hi;
    c->centre = (lo + hi) * 0.5f;
    c->totalPoints = c->points.size();
    return c;
}

struct RoomPlanRig : app_test::AppRig {
    roomplan_test::Room room = arpRoom();
    RoomPlanRig() : AppRig("roomplan") {}
    void land(int part, const glm::dvec3& origin, const char* name) {
        app->cloudLands(arpCloud(room, origin, part), path(name));
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    // The work plane through world point w with normal n.
    void plane(const glm::dvec3& w, const glm::vec3& n) {
        tolm::storeWorkPlane(app->shared, n, glm::vec3(w - app->cloud->origin), 0.0f);
    }
    std::vector<tolm::LineSeg> lines() const { return app->shared.lines.copy(); }
    std::string status() const { return app->shared.statusText(); }
    size_t layers() const { return app->shared.copyLayers().size(); }
};

// Every line of a has a line of b with the same layer and ends within tol (either way round).
void expectSameLines(const std::vector<tolm::LineSeg>& a, const std::vector<tolm::LineSeg>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    auto d = [](const double* p, const double* q) { return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]); };
    for (const tolm::LineSeg& l : a) {
        bool found = false;
        for (const tolm::LineSeg& m : b)
            found |= std::string(l.layer) == m.layer &&
                     std::max(std::min(d(l.a, m.a), d(l.a, m.b)), std::min(d(l.b, m.b), d(l.b, m.a))) < tol;
        EXPECT_TRUE(found) << l.layer << " " << l.a[0] << "," << l.a[1] << " - " << l.b[0] << "," << l.b[1];
    }
}

TEST(AppRoomPlan, LinesOnTheThreeLayersAsOneUndoStep) {
    RoomPlanRig rig;
    rig.land(0, kWorld + glm::dvec3(0.5, 0.5, 1.0), "room.las");
    const glm::dvec3 floorOrigin = kWorld + glm::dvec3(0.3, 0.2, 0.0);
    rig.plane(floorOrigin, glm::vec3(0, 0, 1));
    planRuns(*rig.app);
    const std::vector<tolm::LineSeg> up = rig.lines();
    ASSERT_FALSE(up.empty()) << rig.status();
    EXPECT_EQ(rig.status().rfind("Auto room plan: ", 0), 0u);
    EXPECT_NE(rig.status().find(" lines on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS (Ctrl+Z undoes); "),
              std::string::npos) << rig.status();
    EXPECT_NE(rig.status().find("; the clouds' normals were used"), std::string::npos);
    EXPECT_EQ(rig.status().find("points down"), std::string::npos);
    struct Want {
        const char* layer;
        uint8_t r, g, b;
        size_t lines;
    } wants[] = {{"ROOM_WALLS", 235, 235, 235, 6}, {"ROOM_DOORS", 255, 170, 60, 3}, {"ROOM_WINDOWS", 90, 190, 255, 4}};
    const std::vector<tolm::LayerView> layers = rig.app->shared.copyLayers();
    for (const Want& w : wants) {
        size_t n = 0;
        for (const tolm::LineSeg& l : up)
            if (std::string(l.layer) == w.layer) {
                ++n;
                EXPECT_EQ(l.rgba[0], w.r);
                EXPECT_EQ(l.rgba[1], w.g);
                EXPECT_EQ(l.rgba[2], w.b);
                EXPECT_NEAR(l.a[2], kWorld.z, 1e-4);  // at the plane's level
                EXPECT_NEAR(l.b[2], kWorld.z, 1e-4);
            }
        EXPECT_EQ(n, w.lines) << w.layer;
        const auto it = std::find_if(layers.begin(), layers.end(), [&](const tolm::LayerView& v) { return v.name == w.layer; });
        ASSERT_NE(it, layers.end()) << w.layer;
        EXPECT_EQ(it->r, w.r);
    }
    // A wall line lies on the room's south face, in world coordinates.
    bool south = false;
    for (const tolm::LineSeg& l : up)
        south |= std::string(l.layer) == "ROOM_WALLS" && std::fabs(l.a[1] - (kWorld.y - 1.5)) < 0.03 &&
                 std::fabs(l.b[1] - (kWorld.y - 1.5)) < 0.03;
    EXPECT_TRUE(south);

    const size_t layerCount = rig.layers();
    tolm::undoStep(rig.app->view.drawingUndo, rig.app->shared, rig.app->view.drawingSelection);
    EXPECT_TRUE(rig.lines().empty());

    // The plane's normal pointing down into the floor gives the same plan, with its note.
    rig.plane(floorOrigin, glm::vec3(0, 0, -1));
    planRuns(*rig.app);
    expectSameLines(up, rig.lines(), 0.03);
    EXPECT_NE(rig.status().find(" -- the plane's Z points down, so up was taken from the points"), std::string::npos);
    // A second run adds a second set; the layers stay as they were.
    planRuns(*rig.app);
    EXPECT_EQ(rig.lines().size(), 2 * up.size());
    EXPECT_EQ(rig.layers(), layerCount);
}

TEST(AppRoomPlan, ASecondCloudAndFilteredPointsTakePart) {
    RoomPlanRig whole;
    whole.land(0, kWorld, "room.las");
    whole.plane(kWorld + glm::dvec3(0.3, 0.2, 0.0), glm::vec3(0, 0, 1));
    planRuns(*whole.app);
    const std::vector<tolm::LineSeg> ref = whole.lines();
    ASSERT_FALSE(ref.empty()) << whole.status();

    // Two clouds with origins of their own, one half of the room each.
    RoomPlanRig split;
    split.land(1, kWorld + glm::dvec3(-3.0, 1.0, 0.5), "west.las");
    split.land(2, kWorld + glm::dvec3(40.0, -7.0, 2.0), "east.las");
    ASSERT_EQ(split.app->clouds.size(), 2u);
    // Landing puts both in the shared frame; the second keeps its points at an origin of its own.
    tolm::LoadedOctree& other =
        *split.app->clouds[split.app->clouds[0].cloud == split.app->cloud ? 1 : 0].cloud;
    tolm::rebaseOctree(other, kWorld + glm::dvec3(40.0, -7.0, 2.0));
    ASSERT_NE(other.origin, split.app->cloud->origin);
    split.plane(kWorld + glm::dvec3(0.3, 0.2, 0.0), glm::vec3(0, 0, 1));
    planRuns(*split.app);
    expectSameLines(ref, split.lines(), 0.03);

    // Hide horizontal points takes the floor and the ceiling out of the view, not out of the plan.
    RoomPlanRig filtered;
    filtered.land(0, kWorld, "room.las");
    filtered.app->clouds[0].cloud->horizontalFilter = true;
    ASSERT_GT(filtered.app->reapplyPointFilters(0), 1000u);
    filtered.plane(kWorld + glm::dvec3(0.3, 0.2, 0.0), glm::vec3(0, 0, 1));
    planRuns(*filtered.app);
    expectSameLines(ref, filtered.lines(), 0.03);
}

TEST(AppRoomPlan, RefusalsLeaveTheDrawingAsItWas) {
    RoomPlanRig rig;
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(), "Auto room plan: no point cloud is loaded");
    rig.land(0, kWorld, "room.las");
    const size_t layers = rig.layers();
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(), "Auto room plan: activate a work plane laid on the room's floor first");
    rig.plane(kWorld, glm::vec3(0, 0, 0));
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(), "Auto room plan: the active work plane has no normal");
    rig.plane(kWorld + glm::dvec3(0.3, 0.2, 0.0), glm::vec3(0, 0, 1));
    rig.app->shared.spec2dShowCloud.store(false);
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(), "Auto room plan: no visible point cloud");
    rig.app->shared.spec2dShowCloud.store(true);
    // On a table 1.5 m up, more points lie below the plane: up is taken from them.
    rig.plane(kWorld + glm::dvec3(0.3, 0.2, 1.5), glm::vec3(0, 0, 1));
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(),
              "Auto room plan: no open floor around the plane's origin -- move the plane to the middle of the room");
    rig.plane(kWorld + glm::dvec3(30.0, 0.0, 0.0), glm::vec3(0, 0, 1));  // far from the room
    planRuns(*rig.app);
    EXPECT_EQ(rig.status(), "Auto room plan: no floor under the plane's origin -- is the plane on a floor?");
    EXPECT_TRUE(rig.lines().empty());
    EXPECT_EQ(rig.layers(), layers);
}

}  // namespace

// A scan opened as a reduced overview (a sixteenth of its folder held) is planned from every point
// of its folder, on the job's thread: the lines are the ones the scan loaded whole gives.
TEST(AppRoomPlan, AReducedViewIsPlannedFromEveryPointOfItsFolder) {
    RoomPlanRig rig;
    std::vector<app_test::SitePoint> pts;
    for (const roomplan_test::P4& p : rig.room.pts)
        pts.push_back({p.x + kWorld.x, p.y + kWorld.y, p.z + kWorld.z, 128, 128, 128});
    const std::string las = rig.path("room.las");
    app_test::writeSiteLas(las, pts, 2, 0.001, &kWorld[0], 5);
    if (HasFatalFailure()) return;
    const std::string dir = app_test::buildFineOctree(las);
    std::string err;
    auto land = [&](RoomPlanRig& r, uint64_t cap) {
        auto c = std::make_shared<tolm::LoadedOctree>();
        ASSERT_TRUE(tolm::loadOctree(dir, 20, cap, c.get(), &err)) << err;
        r.app->cloudLands(c, las);
        r.app->cloudOpen->shiftAskCloud = -1;
        r.app->cloudOpen->shiftAskShow = false;
        r.plane(kWorld + glm::dvec3(0.3, 0.2, 0.0), glm::vec3(0, 0, 1));
        planRuns(*r.app);
    };
    RoomPlanRig whole;
    land(whole, ~uint64_t(0));
    ASSERT_FALSE(tolm::cloudIsReduced(*whole.app->cloud));
    const std::vector<tolm::LineSeg> ref = whole.lines();
    ASSERT_FALSE(ref.empty()) << whole.status();
    land(rig, pts.size() / 16);
    ASSERT_TRUE(tolm::cloudIsReduced(*rig.app->cloud));
    ASSERT_LT(rig.app->cloud->points.size(), pts.size() / 8);
    expectSameLines(ref, rig.lines(), 0.03);
    EXPECT_EQ(rig.app->roomPlan->result.pointsSeen, whole.app->roomPlan->result.pointsSeen);
    EXPECT_EQ(rig.app->roomPlan->result.pointsSeen, pts.size());
    EXPECT_NE(rig.status().find("; every point of 1 reduced view's folder"), std::string::npos) << rig.status();
    EXPECT_EQ(whole.status().find("reduced"), std::string::npos) << whole.status();
}
