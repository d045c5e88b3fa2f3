// The room plan's doors on rooms made of planes of points: the openings' kinds, spans and heights
// in their wall, a door ending at its jambs beside furniture and stray returns, and an opening
// that runs on behind furniture.
#include <gtest/gtest.h>

#include <cmath>

#include "room_plan_fixtures.h"

namespace {

using namespace tolm::roomplan;
using namespace roomplan_test;

TEST(RoomPlan, DoorsAndWindowsInTheirWall) {
    const Hole doorLintel{1.0, 1.9, -1, 2.0}, doorFull{1.0, 1.9, -1, 9}, window{2.5, 3.7, 0.9, 2.1};
    const Hole recess{1.0, 1.9, -1, 2.0};
    struct Case {
        const char* what;
        NorthWall wall;
        bool floorBeyond;
        int kind;
        double width, bottom, top;
        const char* summaryText;
    } cases[] = {
        {"door under a lintel", {{doorLintel}}, true, kDoor, 0.9, 0.0, 2.0, ", 1 door (floor seen through 1), 0 windows"},
        {"door up to the ceiling", {{doorFull}}, false, kDoorNoLintel, 0.9, 0.0, 2.5, ", 1 door (1 without a lintel), 0 windows"},
        {"window with a sill", {{window}}, false, kWindow, 1.2, 0.9, 2.1, ", 0 doors, 1 window;"},
        {"closed door in a recess", {{}, &recess, 0.05}, false, kClosedDoor, 0.9, 0.0, 2.05, "(1 closed, seen by the recess)"},
    };
    for (const Case& c : cases) {
        const Room room = withNorthWall(c.wall, c.floorBeyond);
        Result r;
        if (!planWithOneOpening(room, r, c.what)) continue;
        const Opening& o = r.openings[0];
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_NEAR(o.t1 - o.t0, c.width, 0.06) << c.what;
        EXPECT_NEAR(o.bottom, c.bottom, 0.06) << c.what;
        if (c.kind != kDoorNoLintel) {
            EXPECT_NEAR(o.top, c.top, 0.06) << c.what;
        } else {
            EXPECT_GT(o.top, 2.3) << c.what;
        }
        // The opening sits where it was cut, on the north wall.
        const Seg2& e = r.outline[size_t(o.edge)];
        const double len = std::hypot(e.x1 - e.x0, e.y1 - e.y0), mid = 0.5 * (o.t0 + o.t1);
        const double mx = e.x0 + (e.x1 - e.x0) * mid / len, my = e.y0 + (e.y1 - e.y0) * mid / len;
        const double hole = c.kind == kWindow ? 3.1 : 1.45;
        EXPECT_NEAR(my, 2.5, 0.05) << c.what;
        EXPECT_NEAR(mx, 3.5 - hole, 0.06) << c.what;
        EXPECT_NE(r.summary.find(c.summaryText), std::string::npos) << c.what << ": " << r.summary;
        EXPECT_EQ(r.walls.size(), 5u) << c.what;  // the north wall cut in two
        EXPECT_EQ(c.kind == kWindow ? r.windows.size() : r.doors.size(), c.kind == kWindow ? 4u : 3u) << c.what;
    }
}
TEST(RoomPlan, FurnitureAgainstAWallIsNoOpeningAndADoorEndsAtItsJambs) {
    // A 2 m wardrobe against the north wall hides the wall behind it up to 2.15 m from the room's
    // middle, between its sides; its top (above the scanner) and its back are unseen. Side-on it
    // reaches 1.2 m into the room, face-on 0.6 m. Beside a door (on its far side from the room's
    // middle, so it hides none of the door) its shadow, or a stretch of wall with no points at
    // all, leaves the door at its jambs. (The wall it hides begins where the shadow of its side,
    // 5 cm off the wall, does: the wall there is seen through the slit behind it.)
    const Hole door{1.0, 1.9, -1, 2.0};
    struct Case {
        const char* what;
        std::vector<Hole> holes;
        double x0, x1, depth;  // the wardrobe (none when depth is 0), x along the wall
        double doorWidth;      // 0: no opening
    } cases[] = {
        {"a wardrobe side-on against a blank wall", {{1.0, 1.6, -1, 2.15}}, 1.9, 2.5, 1.2, 0},
        {"a wardrobe face-on against a blank wall", {{1.0, 2.2, -1, 2.15}}, 1.3, 2.5, 0.6, 0},
        {"a door beside a wardrobe side-on", {door, {0.35, 0.9, -1, 2.15}}, 2.55, 3.15, 1.2, 0.9},
        {"a door beside a wardrobe face-on", {door, {0.05, 0.94, -1, 2.15}}, 2.55, 3.45, 0.6, 0.9},
        {"a door beside unseen wall", {door, {1.9, 2.3, -1, 9}}, 0, 0, 0, 0.9},
        // A column of wall the scan caught thinly, 7.5 cm past the jamb, is no part of the door.
        {"a door beside a slit of wall with no points", {door, {0.9, 0.925, -1, 2.0}}, 0, 0, 0, 0.9},
        // So are two of them, 5 and 12.5 cm past it: a wall seen at a grazing angle is caught in
        // every other column or so.
        {"a door beside two slits", {door, {0.825, 0.85, -1, 2.0}, {0.9, 0.925, -1, 2.0}}, 0, 0, 0, 0.9},
        // Side-on against the east wall, its face 1 m off the north wall: seen from the room's
        // middle the door shows whole past its corner, though its far end reaches along the door.
        {"a door past a wardrobe side-on to the next wall", {door}, 2.25, 3.45, -1.2, 0.9},
    };
    for (const Case& c : cases) {
        Room room = withNorthWall({c.holes}, false);
        // Its sides are sampled as densely as the wall they hide: the beams of a scanner at the
        // origin that a side stops are those that would have reached the wall behind it.
        room.step = 0.01;
        if (c.depth > 0) {  // its front and sides; its back, facing the wall, is not seen
            const double y0 = 2.45 - c.depth;
            room.wall(c.x0, y0, c.x1, y0, 0, 2.0);
            room.wall(c.x0, y0, c.x0, 2.45, 0, 2.0);
            room.wall(c.x1, y0, c.x1, 2.45, 0, 2.0);
        } else if (c.depth < 0) {  // 0.6 m deep along y, 1 m off the north wall: its south and west faces
            room.wall(c.x0, 0.9, c.x1, 0.9, 0, 2.0);
            room.wall(c.x0, 0.9, c.x0, 1.5, 0, 2.0);
        }
        room.step = 0.025;
        // The floor in the doorway and beyond as a scanner at the origin sees it through the door.
        if (c.doorWidth > 0)
            for (double y = 2.53; y < 4.5; y += 0.025)
                for (double x = 0.0; x < 3.5; x += 0.025)
                    if (x * 2.5 / y > 3.5 - door.t1 && x * 2.5 / y < 3.5 - door.t0)
                        room.pts.push_back({float(x), float(y), 0.0f, 127});
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, c.what);
        ASSERT_EQ(r.openings.size(), c.doorWidth > 0 ? 1u : 0u) << c.what << ": " << r.summary;
        if (c.doorWidth == 0) continue;
        const Opening& o = r.openings[0];
        EXPECT_EQ(o.kind, kDoor) << c.what;
        // Within a column and the outline's corner.
        EXPECT_NEAR(o.t0, 1.0, 0.035) << c.what;
        EXPECT_NEAR(o.t1, 1.9, 0.035) << c.what;
    }
}
TEST(RoomPlan, ADoorStopsAtTheFarJambItShows) {
    // The door's far jamb from the room's middle (t 1.0, x 2.5) shows its reveal, 14 cm deep; the
    // wall past it is seen at a grazing angle: whole for 5 cm, then caught only above the door's
    // height in pieces 3 and 4 columns wide between thin columns of wall, wider than a stray's.
    // The door ends at its jamb.
    const Hole door{1.0, 1.9, -1, 2.0}, slit{0.85, 0.925, -1, 2.0}, wider{0.725, 0.825, -1, 2.0};
    Room room = withNorthWall({{door, slit, wider}}, false);
    room.wall(2.51, 2.5, 2.51, 2.64, 0, 2.0);
    Result r;
    std::string msg;
    ASSERT_TRUE(run(room, r, msg)) << msg;
    expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, "a door by its reveal");
    ASSERT_EQ(r.openings.size(), 1u) << r.summary;
    EXPECT_EQ(r.openings[0].kind, kDoor) << r.summary;
    EXPECT_NEAR(r.openings[0].t0, 1.0, 0.035) << r.summary;
    EXPECT_NEAR(r.openings[0].t1, 1.9, 0.035) << r.summary;
}
TEST(RoomPlan, AnEndWhoseJambSideIsUnseenLiesAtTheFacesEdge) {
    // The holes have no reveals, as a scanner sees a jamb whose side faces away from it: the wall's
    // face up to the jamb, in lines of points 2 cm apart, and the beams past it through the hole.
    // The jambs stand inside the profile's columns (borders every 2.5 cm from the corner at t 0),
    // so an end at a column's border is 12 mm off; the face's edge, half a line spacing out from
    // its last line, is 3 mm off.
    // Seen at a grazing angle, a jamb's side may show only its front edge, 2 cm behind the face:
    // the jamb is there, not half a line spacing out.
    // Far off, a line of points can miss a column: where the one over a door's last column falls
    // short of it, that column shows nothing at the door's heights and all but nothing above; the
    // jamb is by the face's first line beyond it, not at the column's border.
    struct Case {
        const char* what;
        Hole hole;
        int kind;
        bool frontEdge;
        Hole unseen = {0, 0, 0, 0};  // besides the hole, where no line of points fell
    } cases[] = {
        {"a door", {1.013, 1.887, -1, 2.0}, kDoor, false},
        {"a window", {2.513, 3.687, 0.9, 2.1}, kWindow, false},
        {"a door, its jambs' front edges seen", {1.013, 1.887, -1, 2.0}, kDoor, true},
        {"a door, no line of points over its last column", {1.013, 1.887, -1, 2.0}, kDoor, false,
         {1.85, 1.87, 1.9, 2.5}},
    };
    for (const Case& c : cases) {
        std::vector<Hole> holes = {c.hole};
        if (c.unseen.t1 > 0) holes.push_back(c.unseen);
        Room room = withNorthWall({holes}, c.kind == kDoor);
        if (c.frontEdge)
            for (double t : {c.hole.t0, c.hole.t1}) room.wall(3.5 - t, 2.522, 3.5 - t, 2.5221, 0, c.hole.z1);
        Result r;
        if (!planWithOneOpening(room, r, c.what)) continue;
        const Opening& o = r.openings[0];
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_NEAR(o.t0, c.hole.t0, 0.006) << c.what;
        EXPECT_NEAR(o.t1, c.hole.t1, 0.006) << c.what;
    }
}
TEST(RoomPlan, AnOpeningThatRunsOnBehindFurnitureIsNotDrawnShort) {
    // A 2 m wardrobe, 0.8 m wide and 0.6 m deep, stands face-on before the first 0.36 m of a
    // 1.0 m door or window (t 1.0..2.0 of the north wall): from the room's middle its front and
    // its west side hide the wall from the corner to t 1.36 up to 2.15 m, past the window's head.
    // The opening shows from 1.36 on, with no jamb at that end: the scan did not see where it
    // ends, so it draws none there (a scan that sees it whole would have moved that end).
    const Hole door{1.0, 2.0, -1, 2.0}, glass{1.0, 2.0, 0.9, 2.1}, hidden{0.0, 1.36, -1, 2.15};
    struct Case {
        const char* what;
        NorthWall wall;
    } cases[] = {{"a door", {{door, hidden}}}, {"a window", {{hidden}, &glass, 0.1}}};
    for (const Case& c : cases) {
        Room room = withNorthWall(c.wall, false);
        room.step = 0.01;  // as densely as the wall it hides
        room.wall(2.1, 1.85, 2.9, 1.85, 0, 2.0);
        room.wall(2.1, 1.85, 2.1, 2.45, 0, 2.0);
        room.step = 0.025;
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        EXPECT_EQ(r.openings.size(), 0u) << c.what << ": " << r.summary;
        EXPECT_GE(r.vetoedGaps, 1) << c.what << ": " << r.summary;
    }
}
TEST(RoomPlan, DenseScanKeepsItsDoorThroughStrayReturns) {
    // The door spans x 3.5 - 1.9 .. 3.5 - 1.0. A sofa 0.2 m before it blocks it; a crate 0.6 m
    // high a metre out in the room hides none of it (what stands before a door can have cast its
    // gap as a shadow only rising into its upper half).
    struct Case {
        const char* what;
        Box piece;
        size_t openings;
        int vetoed;
    } cases[] = {{"stray returns only", {0, 0, 0, 0, 0}, 1, 0},
                 {"a sofa before the door", {1.4, 1.6, 2.7, 2.3, 0.8}, 0, 1},
                 {"a crate a metre before the door", {1.9, 0.95, 2.5, 1.55, 0.6}, 1, 0}};
    for (const Case& c : cases) {
        const Room room = denseDoorWall(c.piece);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, c.what);
        ASSERT_EQ(r.openings.size(), c.openings) << c.what << ": " << r.summary;
        EXPECT_EQ(r.vetoedGaps, c.vetoed) << c.what << ": " << r.summary;
        if (c.openings == 1) {
            EXPECT_EQ(r.openings[0].kind, kDoor) << c.what;
            EXPECT_NEAR(r.openings[0].t1 - r.openings[0].t0, 0.9, 0.06) << c.what;
        }
    }
}

}  // namespace
