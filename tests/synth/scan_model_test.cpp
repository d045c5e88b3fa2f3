#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <glm/geometric.hpp>

#include "synth/scan_model.h"
#include "synth/scan_stations.h"
#include "synth/tri_bvh.h"

using namespace tolm;

namespace {

struct World {
    ScanJobParams p;
    ScanModel m;
    std::vector<ScanStation> stations;
};

// Builds into b (the model keeps a pointer to b.p).
void buildWorld(World& b) {
    std::mt19937_64 e(b.p.seed);
    buildScanModel(b.m, b.p, e);
    placeScanStations(b.m, b.p, e, b.stations);
}

double maxZOf(const ScanModel& m, uint8_t material) {
    double z = -1e30;
    for (const ScanTriangle& t : m.triangles)
        if (t.material == material) z = std::max({z, t.a.z, t.b.z, t.c.z});
    return z;
}

}  // namespace

TEST(ScanModel, DefaultHouse) {
    World b;
    buildWorld(b);
    ASSERT_EQ(b.m.rooms.size(), 6u);
    ASSERT_GE(b.m.doors.size(), 6u);  // five tree doors, extras, the main door
    const ScanDoor& main = b.m.doors.back();
    EXPECT_TRUE(main.isMain);
    EXPECT_EQ(main.roomA, 1);  // the middle room of the row at -Y
    EXPECT_EQ(main.roomB, -1);
    for (size_t k = 0; k + 1 < b.m.doors.size(); ++k) {
        EXPECT_LT(b.m.doors[k].roomA, b.m.doors[k].roomB);
        EXPECT_FALSE(b.m.doors[k].isMain);
    }
    EXPECT_EQ(b.m.rooms[0].x0, 0.2 - 7.0);
    EXPECT_EQ(b.m.rooms[0].y0, 0.2 - 5.0);
    EXPECT_GT(b.m.windowCount, 0);
    EXPECT_EQ(b.m.treeBases.size(), b.m.treeRadii.size());
    EXPECT_LE(b.m.treeBases.size(), 12u);
    EXPECT_DOUBLE_EQ(maxZOf(b.m, kMatRoof), 2.8 + 0.25 + 5.5 * std::tan(30 * M_PI / 180));  // ridge along X
    // The same seed gives the same model.
    World again;
    buildWorld(again);
    ASSERT_EQ(again.m.triangles.size(), b.m.triangles.size());
    for (size_t k = 0; k < b.m.triangles.size(); ++k) {
        const ScanTriangle &x = b.m.triangles[k], &y = again.m.triangles[k];
        ASSERT_TRUE(x.a == y.a && x.b == y.b && x.c == y.c && x.material == y.material) << k;
    }
}

TEST(ScanModel, DoorCounts) {
    struct Case {
        int rx, ry;
        double chance;
        size_t interior;
    } cases[] = {{3, 2, 0.0, 5}, {3, 2, 1.0, 7}, {1, 1, 0.5, 0}, {4, 3, 1.0, 17}};
    for (const Case& c : cases) {
        World b;
        b.p.roomsX = c.rx;
        b.p.roomsY = c.ry;
        b.p.extraDoorChance = c.chance;
        buildWorld(b);
        EXPECT_EQ(b.m.doors.size(), c.interior + 1) << c.rx << "x" << c.ry << " chance " << c.chance;
    }
}

TEST(ScanModel, OneRoomHasWindowsOnAllFourWalls) {
    World b;
    b.p.roomsX = b.p.roomsY = 1;
    b.p.windowsPerWall = 1;
    buildWorld(b);
    ASSERT_EQ(b.m.rooms.size(), 1u);
    EXPECT_EQ(b.m.rooms[0].x0, 0.2 - 7);
    EXPECT_EQ(b.m.rooms[0].x1, 7 - 0.2);
    // One window per wall; the one in front is left out because the main door takes the middle.
    EXPECT_EQ(b.m.windowCount, 3);
    b = World();
    b.p.roomsX = b.p.roomsY = 1;
    b.p.windowsPerWall = 4;  // 13.6 m / 1.8 m: four on the long walls, 9.6 / 1.8: four on the short
    buildWorld(b);
    EXPECT_EQ(b.m.windowCount, 4 + 4 + 4 + 4 - 0);  // none of the four in front lies on the door
}

// The openings the model lists (the scan job's truth) are its holes: across the wall at an
// opening's middle a ray meets no wall (glass in a window), a ray 3 cm past either jamb, below
// a window's sill or above a head meets the wall; every door and window is listed once.
TEST(ScanModel, OpeningsAreTheHolesInTheWalls) {
    World b;
    b.p.roomsX = 3;
    b.p.roomsY = 2;
    b.p.extraDoorChance = 1.0;
    b.p.doorW = 0.85;
    b.p.windowW = 1.5;
    buildWorld(b);
    TriBvh tree;
    buildTriBvh(tree, b.m.triangles);
    const double half = b.p.wallThick / 2 + 0.01;
    // What a ray across the wall at (along, z) meets first: -1 nothing, else its material.
    auto across = [&](const ScanOpening& o, double along, double z) {
        const glm::dvec3 from = o.alongX ? glm::dvec3(along, o.plane - half, z) : glm::dvec3(o.plane - half, along, z);
        const glm::dvec3 dir = o.alongX ? glm::dvec3(0, 2 * half, 0) : glm::dvec3(2 * half, 0, 0);
        double t;
        uint32_t tri;
        return raycastTriBvh(tree, from, dir, 0.0, 1.0, t, tri) ? int(b.m.triangles[tri].material) : -1;
    };
    size_t doors = 0, windows = 0;
    for (const ScanOpening& o : b.m.openings) {
        (o.door ? doors : windows) += 1;
        EXPECT_DOUBLE_EQ(o.width, o.door ? b.p.doorW : b.p.windowW);
        EXPECT_DOUBLE_EQ(o.sill, o.door ? 0.0 : b.p.windowSill);
        const double mid = 0.5 * (o.sill + o.head);
        EXPECT_EQ(across(o, o.centre, mid), o.door ? -1 : int(kMatGlass)) << o.centre << " on " << o.plane;
        for (double side : {-1.0, 1.0}) {
            const int wall = across(o, o.centre + side * (o.width / 2 + 0.03), mid);
            EXPECT_TRUE(wall == kMatWallExterior || wall == kMatWallInterior) << o.centre << " on " << o.plane;
        }
        EXPECT_NE(across(o, o.centre, o.head + 0.03), -1);
        if (!o.door) {
            EXPECT_NE(across(o, o.centre, o.sill - 0.03), -1);
        }
        EXPECT_TRUE(o.roomA >= 0 && o.roomA < int(b.m.rooms.size()));
    }
    EXPECT_EQ(doors, b.m.doors.size());
    EXPECT_EQ(windows, size_t(b.m.windowCount));
}

TEST(ScanModel, FlatRoofAndClampedPitch) {
    World flat;
    flat.p.roofType = 0;
    buildWorld(flat);
    EXPECT_DOUBLE_EQ(maxZOf(flat.m, kMatRoof), 2.8 + 0.25 + 0.2);
    World steep;
    steep.p.roofPitchDeg = 70;
    buildWorld(steep);
    EXPECT_NEAR(maxZOf(steep.m, kMatRoof), 3.05 + 5.5 * std::tan(60 * M_PI / 180), 1e-9);
}

TEST(ScanModel, TerrainIsFlatOnThePadAndFullFarOut) {
    World b;
    b.p.hillRadius = 0;  // no hill
    buildWorld(b);
    for (double x : {-9.4, 0.0, 9.4}) EXPECT_EQ(scanTerrainHeight(b.m, x, 7.4), 0.0);
    const double x = 7 + 6.5, y = 0.0, r = b.p.terrainRough;
    const double base = r * (std::sin(0.13 * x + 0.7) * std::cos(0.09 * y - 0.3) +
                             0.5 * std::sin(0.31 * x - 0.2 * y + 1.1) + 0.35 * std::cos(0.23 * y + 0.5 * x));
    EXPECT_DOUBLE_EQ(scanTerrainHeight(b.m, x, y), base);
    // The road is level across its width, 3 cm below its centre line's terrain.
    double yc = (b.m.roadY0 + b.m.roadY1) / 2;
    EXPECT_DOUBLE_EQ(scanTerrainHeight(b.m, 20, b.m.roadY0), scanTerrainHeight(b.m, 20, b.m.roadY1));
    EXPECT_NEAR(scanTerrainHeight(b.m, 20, yc), scanTerrainHeight(b.m, 20, b.m.roadY0), 1e-12);
}

TEST(ScanModel, MeshBuilders) {
    std::vector<ScanTriangle> t;
    meshBox(t, {0, 0, 0}, {1, 1, 1}, 0);
    EXPECT_EQ(t.size(), 12u);
    t.clear();
    meshCylinder(t, {0, 0, 0}, 1, 2, 12, 0, false);
    EXPECT_EQ(t.size(), 24u);
    t.clear();
    meshCylinder(t, {0, 0, 0}, 1, 2, 16, 0, true);
    EXPECT_EQ(t.size(), 64u);
    t.clear();
    meshEllipsoid(t, {0, 0, 0}, 1, 1, 1, 8, 12, 0);
    EXPECT_EQ(t.size(), 12u * 2 + 6u * 12 * 2);  // one triangle per slice at each pole
    t.clear();
    // A wall with a door and a window: pieces left, under/over the window, between, right.
    meshWall(t, true, 0, 10, 0, 0.2, 2.8, {{7, 1.2, 0.9, 2.1}, {2, 0.9, 0, 2.1}}, 0);
    EXPECT_EQ(
        t.size(),
        12u * 6);  // 0..1.55 full, 1.55..2.45 over the door, 2.45..6.4 full, window below+above, 7.6..10
}

TEST(ScanStations, DefaultRingAndGrid) {
    World b;
    buildWorld(b);
    int ring = 0, rooms = 0;
    for (const ScanStation& s : b.stations) {
        if (s.name.rfind("out_ring_", 0) == 0) ++ring;
        if (s.kind == "room") ++rooms;
        ASSERT_GE(s.yaw, 0);
        ASSERT_LT(s.yaw, 2 * M_PI);
    }
    EXPECT_EQ(ring, 10);  // edges of 21 and 17 m: 3 + 2 + 3 + 2
    EXPECT_EQ(rooms, 6);
    EXPECT_EQ(b.stations[0].name, "room_1_1");
    EXPECT_EQ(b.stations[0].z, 1.6);
    bool mainSeen = false;
    for (const ScanStation& s : b.stations)
        if (s.kind == "door_main") {
            mainSeen = true;
            EXPECT_EQ(s.name, "door_main");
            EXPECT_EQ(s.room, 1);
        }
    EXPECT_TRUE(mainSeen);
    // Grid cells near the house give no station.
    for (const ScanStation& s : b.stations)
        if (s.name.rfind("out_grid_", 0) == 0) {
            EXPECT_FALSE(std::fabs(s.x) < 12.5 && std::fabs(s.y) < 10.5) << s.name;
        }
}

TEST(ScanStations, OnlyOutsideStartsWithTheRing) {
    World b;
    b.p.stationsRooms = b.p.stationsDoors = false;
    b.p.scanSpacing = 1;  // used as 2
    buildWorld(b);
    ASSERT_FALSE(b.stations.empty());
    EXPECT_EQ(b.stations[0].name, "out_ring_00");
    int ring = 0;
    for (const ScanStation& s : b.stations) ring += s.name.rfind("out_ring_", 0) == 0;
    EXPECT_EQ(ring, 11 + 9 + 11 + 9);
}

TEST(ScanStations, InteriorDoorNames) {
    World b;
    b.p.extraDoorChance = 1;
    buildWorld(b);
    bool seen = false;
    for (const ScanStation& s : b.stations) seen |= s.name == "door_1-2";
    EXPECT_TRUE(seen);
}

TEST(TriBvh, RaysAgainstHandMadeTriangles) {
    std::vector<ScanTriangle> tris;
    meshQuad(tris, {5, -1, -1}, {5, 1, -1}, {5, 1, 1}, {5, -1, 1}, 0);  // a square at x = 5
    TriBvh t;
    buildTriBvh(t, tris);
    ASSERT_EQ(t.nodes.size(), 1u);  // few triangles: the root is a leaf
    EXPECT_EQ(t.nodes[0].count, 2u);
    double th;
    uint32_t tri;
    ASSERT_TRUE(raycastTriBvh(t, {0, 0, 0}, {1, 0, 0}, 1e-4, 100, th, tri));  // along an axis
    EXPECT_DOUBLE_EQ(th, 5.0);
    EXPECT_FALSE(raycastTriBvh(t, {5, 0, 0}, {1, 0, 0}, 1e-4, 100, th, tri));   // starting on the surface
    EXPECT_FALSE(raycastTriBvh(t, {0, 0, 0}, {0, 1, 0}, 1e-4, 100, th, tri));   // parallel to it
    EXPECT_FALSE(raycastTriBvh(t, {0, 0, 0}, {1, 0, 0}, 1e-4, 5.0, th, tri));   // exactly at tmax
    EXPECT_TRUE(raycastTriBvh(t, {10, 0, 0}, {-1, 0, 0}, 1e-4, 100, th, tri));  // the back face counts too
}

TEST(TriBvh, NearestHitMatchesBruteForce) {
    World b;
    buildWorld(b);
    TriBvh t;
    buildTriBvh(t, b.m.triangles);
    for (const BvhNode& n : t.nodes) ASSERT_LE(n.count, kBvhLeafSize);
    std::mt19937_64 e(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 300; ++k) {
        glm::dvec3 o(u(e) * 20, u(e) * 20, 1.6 + u(e));
        glm::dvec3 d(u(e), u(e), u(e) * 0.5);
        d /= std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        double best = 80;
        bool any = false;
        for (const ScanTriangle& tr : b.m.triangles) {
            glm::dvec3 e1 = tr.b - tr.a, e2 = tr.c - tr.a, p = glm::cross(d, e2);
            double det = glm::dot(e1, p);
            if (std::fabs(det) < 1e-12) continue;
            glm::dvec3 s = o - tr.a, q = glm::cross(s, e1);
            double uu = glm::dot(s, p) / det, vv = glm::dot(d, q) / det, tt = glm::dot(e2, q) / det;
            if (uu < 0 || uu > 1 || vv < 0 || uu + vv > 1) continue;
            if (tt > 1e-4 && tt < best) best = tt, any = true;
        }
        double th = 0;
        uint32_t tri;
        bool hit = raycastTriBvh(t, o, d, 1e-4, 80, th, tri);
        ASSERT_EQ(hit, any) << k;
        if (hit) {
            ASSERT_DOUBLE_EQ(th, best) << k;
        }
    }
}
