// The room plan on rooms made of planes of points: outlines against the walls, the openings'
// kinds, spans and heights, the summary's counts, and the refusals with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "room_plan_rooms.h"

namespace {

using namespace tolm::roomplan;
using roomplan_test::Hole;
using roomplan_test::Room;

constexpr double kH = 2.6;  // floor to ceiling

struct Corner {
    double x, y;
};

// Every expected corner has an outline vertex within tol, and the outline has no others.
void expectCorners(const Result& r, const std::vector<Corner>& want, double tol, const char* what) {
    ASSERT_EQ(r.outline.size(), want.size()) << what << ": " << r.summary;
    for (const Corner& c : want) {
        double best = 1e9;
        for (const Seg2& s : r.outline) best = std::min(best, std::hypot(s.x0 - c.x, s.y0 - c.y));
        EXPECT_LT(best, tol) << what << ": corner " << c.x << ", " << c.y;
    }
}

// A rectangular room, x0..x1 by y0..y1, with its four walls.
Room rectangle(double x0, double y0, double x1, double y1, bool normals = true, bool ceiling = true) {
    Room r;
    r.normals = normals;
    r.polygonRoom({x0, y0, x1, y0, x1, y1, x0, y1}, kH, ceiling);
    r.wall(x0, y0, x1, y0, 0, kH);
    r.wall(x1, y0, x1, y1, 0, kH);
    r.wall(x1, y1, x0, y1, 0, kH);
    r.wall(x0, y1, x0, y0, 0, kH);
    return r;
}

bool run(const Room& room, Result& r, std::string& message, Params p = Params()) {
    return compute(room.source(), p, &r, &message);
}

TEST(RoomPlan, RectangleWithAndWithoutNormalsAndTurned) {
    struct Case {
        const char* what;
        bool normals;
        double turn;
    } cases[] = {{"normals", true, 0}, {"no normals", false, 0}, {"turned 30 degrees", true, 30}};
    for (const Case& c : cases) {
        Room room = rectangle(-2.5, -1.5, 3.5, 2.5, c.normals);
        room.turn(c.turn);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        const double a = c.turn * 3.14159265358979323846 / 180.0, ca = std::cos(a), sa = std::sin(a);
        std::vector<Corner> corners;
        for (Corner k : std::vector<Corner>{{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}})
            corners.push_back({ca * k.x - sa * k.y, sa * k.x + ca * k.y});
        expectCorners(r, corners, 0.05, c.what);
        EXPECT_NEAR(r.outlineArea, 24.0, 0.5) << c.what;
        EXPECT_EQ(r.normalsUsed, c.normals);
        EXPECT_TRUE(r.ceilingFound);
        EXPECT_NEAR(r.floorHeight, 0.0, 0.02);
        EXPECT_NEAR(r.ceilingHeight, kH, 0.02);
        EXPECT_FALSE(r.reachedEdge);
        EXPECT_TRUE(r.openings.empty());
        EXPECT_EQ(r.walls.size(), 4u);
        if (c.turn == 30) {
            EXPECT_NEAR(r.wallAngle, 30.0, 1.5);
        }
        EXPECT_EQ(r.summary, "4 walls, 0 doors, 0 windows; floor +0.01 m, ceiling 2.59 m; 24.0 m2");
    }
}

TEST(RoomPlan, LShapeAndAJog) {
    {
        Room room;
        const std::vector<double> l = {-2, -2, 4, -2, 4, 1, 1, 1, 1, 3, -2, 3};
        room.polygonRoom(l, kH);
        for (size_t k = 0; k < l.size(); k += 2)
            room.wall(l[k], l[k + 1], l[(k + 2) % l.size()], l[(k + 3) % l.size()], 0, kH);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << msg;
        expectCorners(r, {{-2, -2}, {4, -2}, {4, 1}, {1, 1}, {1, 3}, {-2, 3}}, 0.05, "L");
        EXPECT_NEAR(r.outlineArea, 24.0, 0.5);
    }
    {
        // The south wall steps back by 0.3 m half way along.
        Room room;
        const std::vector<double> j = {-2, -1.5, 0.5, -1.5, 0.5, -1.8, 3, -1.8, 3, 2, -2, 2};
        room.polygonRoom(j, kH);
        for (size_t k = 0; k < j.size(); k += 2)
            room.wall(j[k], j[k + 1], j[(k + 2) % j.size()], j[(k + 3) % j.size()], 0, kH);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << msg;
        // The jog runs from the end of the upper wall down to the lower one; the closing of
        // the wall cells rounds the inner corner, so its foot lands a little along the lower wall.
        int jogs = 0;
        for (size_t k = 0; k < r.outline.size(); ++k)
            if (!r.outlineIsWall[k]) {
                ++jogs;
                const Seg2& s = r.outline[k];
                EXPECT_NEAR(s.x0, 0.5, 0.06);
                EXPECT_NEAR(s.y0, -1.5, 0.03);
                EXPECT_NEAR(s.y1, -1.8, 0.03);
                EXPECT_GE(s.x1, 0.45);
                EXPECT_LE(s.x1, 0.85);
            }
        EXPECT_EQ(jogs, 1) << r.summary;
        EXPECT_NE(r.summary.find("(5 fitted, 1 jog)"), std::string::npos) << r.summary;
    }
}

// The rectangle -2.5..3.5 by -1.5..2.5 with openings in its north wall (running west from
// x 3.5), plus extra points.
struct NorthWall {
    std::vector<Hole> holes;
    const Hole* recessed = nullptr;
    double recess = 0;
};

Room withNorthWall(const NorthWall& w, bool floorBeyond) {
    Room room;
    room.polygonRoom({-2.5, -1.5, 3.5, -1.5, 3.5, 2.5, -2.5, 2.5}, kH);
    room.wall(-2.5, -1.5, 3.5, -1.5, 0, kH);
    room.wall(3.5, -1.5, 3.5, 2.5, 0, kH);
    room.wall(3.5, 2.5, -2.5, 2.5, 0, kH, w.holes, w.recessed, w.recess);
    room.wall(-2.5, 2.5, -2.5, -1.5, 0, kH);
    if (floorBeyond)
        for (const Hole& h : w.holes)
            if (h.z0 < 0.1) room.patch(3.5 - h.t1, 2.9, 3.5 - h.t0, 4.0, 0.0, 127);
    return room;
}

// The plan of a room with one opening; false, with the failure added, when it fails or finds other
// than one.
bool planWithOneOpening(const Room& room, Result& r, const char* what) {
    std::string msg;
    if (!run(room, r, msg)) {
        ADD_FAILURE() << what << ": " << msg;
        return false;
    }
    if (r.openings.size() != 1u) {
        ADD_FAILURE() << what << ": " << r.summary;
        return false;
    }
    return true;
}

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

TEST(RoomPlan, WallsOnAnyRowOfCellsAreFound) {
    // A wall seen from one side is a single row of cells thick; moved by a cell it lies on the
    // other rows of the grid, and the plan must not change. The door's floor beyond it would
    // let the room run out through it without the wall's line across it.
    const double cell = Params().cellSize;
    struct Case {
        const char* what;
        double dx, dy;
    } cases[] = {{"on the grid", 0, 0},
                 {"a cell east and north", cell, cell},
                 {"a cell north", 0, cell},
                 {"half a cell east", 0.5 * cell, 0}};
    for (const Case& c : cases) {
        Room room = withNorthWall({{{1.0, 1.9, -1, 2.0}}}, true);
        room.patch(0.0, 2.55, 3.45, 5.0, 0.0, 127);
        room.move(c.dx, c.dy);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        std::vector<Corner> corners;
        for (Corner k : std::vector<Corner>{{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}})
            corners.push_back({k.x + c.dx, k.y + c.dy});
        expectCorners(r, corners, 0.05, c.what);
        EXPECT_GE(r.wallAngle, 0.0) << c.what;  // the walls' direction was found
        EXPECT_LT(std::min(r.wallAngle, 90.0 - r.wallAngle), 1.0) << c.what;
        EXPECT_NEAR(r.outlineArea, 24.0, 0.3) << c.what << ": " << r.summary;
        ASSERT_EQ(r.openings.size(), 1u) << c.what << ": " << r.summary;
        EXPECT_NEAR(r.openings[0].t1 - r.openings[0].t0, 0.9, 0.06) << c.what;
    }
}

TEST(RoomPlan, GlassBehindAWindowLeavesTheWindowOpen) {
    // The window's glass returns, 10 cm behind the wall face above a 0.9 m sill: set back like a
    // closed door's leaf, but only above the sill; it fills the wall plane, not the wall's face.
    const Hole glass{2.5, 3.7, 0.9, 2.1};
    const Room room = withNorthWall({{}, &glass, 0.1}, false);
    Result r;
    std::string msg;
    ASSERT_TRUE(run(room, r, msg)) << msg;
    ASSERT_EQ(r.openings.size(), 1u) << r.summary;
    const Opening& o = r.openings[0];
    EXPECT_EQ(o.kind, kWindow) << r.summary;
    EXPECT_NEAR(o.t1 - o.t0, 1.2, 0.06);
    EXPECT_NEAR(o.bottom, 0.9, 0.06);
    EXPECT_NEAR(o.top, 2.1, 0.06);
}

TEST(RoomPlan, FurnitureBeforeAWindowVetoesItOnlyWhenItStandsUpIntoTheWindow) {
    // Furniture shadows the wall below its own top, so it can only have cast a window's gap when
    // it stands up into the gap's upper half: a sofa or a desk under the 0.9 m sill, or a
    // sideboard a little past it, leaves the window; a cupboard up to 1.6 m refuses it. The
    // desk's shadow takes the wall below the sill away, also past the desk's end.
    const Hole window{2.5, 3.7, 0.9, 2.1};
    struct Case {
        const char* what;
        double height, x0;
        bool shadow;
        size_t openings;
        int vetoed;
    } cases[] = {{"a sofa under the sill", 0.8, -0.4, false, 1, 0},
                 {"a desk under the sill, its shadow on the wall", 0.75, -0.4, true, 1, 0},
                 {"a desk under part of the sill, its shadow past its end", 0.75, 0.0, true, 1, 0},
                 {"a sideboard a little past the sill", 1.1, -0.4, false, 1, 0},
                 {"a cupboard up into the window", 1.6, -0.4, false, 0, 1}};
    for (const Case& c : cases) {
        NorthWall wall{{window}};
        if (c.shadow) wall.holes.push_back({2.3, 3.9, -1, c.height});  // behind the piece
        Room room = withNorthWall(wall, false);
        room.box(c.x0, 1.6, 1.2, 2.3, c.height);  // x over the window (3.5 - 3.7 .. 3.5 - 2.5), in front
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        ASSERT_EQ(r.openings.size(), c.openings) << c.what << ": " << r.summary;
        EXPECT_EQ(r.vetoedGaps, c.vetoed) << c.what << ": " << r.summary;
        if (c.vetoed == 1) {
            EXPECT_NE(r.summary.find("; 1 gap vetoed as furniture in front of the wall"), std::string::npos) << r.summary;
        } else {
            EXPECT_EQ(r.openings[0].kind, kWindow) << c.what;
            EXPECT_NEAR(r.openings[0].t1 - r.openings[0].t0, 1.2, 0.06) << c.what;
            EXPECT_NEAR(r.openings[0].bottom, 0.9, 0.06) << c.what;
        }
        expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, c.what);
    }
}

TEST(RoomPlan, AWindowOverADeskEndsAtItsJambPastAColumnCaughtThinly) {
    // A desk under the sill hides the wall below it, past the window's ends too; beyond the jamb at
    // t 2.5 the scan caught one column of the wall (t 2.45..2.475) with no point at the window's
    // heights, and the column between shows the wall's face there. That column is no part of the
    // window, though below the sill no wall is seen whole to cut it off.
    const Hole window{2.5, 3.7, 0.9, 2.1};
    Room room = withNorthWall({{window, {2.3, 3.9, -1, 0.75}, {2.45, 2.475, 0.9, 2.1}}}, false);
    room.box(-0.4, 1.6, 1.2, 2.3, 0.75);
    Result r;
    if (!planWithOneOpening(room, r, "a window over a desk")) return;
    EXPECT_EQ(r.openings[0].kind, kWindow) << r.summary;
    EXPECT_NEAR(r.openings[0].t0, 2.5, 0.015) << r.summary;
    EXPECT_NEAR(r.openings[0].t1, 3.7, 0.015) << r.summary;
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

// A closet beyond the north-east corner of the rectangle -2.5..3.5 by -1.5..2.5, from x west
// and y south to 5.6, 4.6, walled on its far sides: its floor shows through a gap at the corner.
void closetBeyondTheNorthEastCorner(Room& room, double west, double south) {
    room.patch(3.55, south, 5.6, 4.6, 0.0, 127);
    room.patch(west, 2.55, 3.5, 4.6, 0.0, 127);
    room.wall(5.6, south, 5.6, 4.6, 0, kH);
    room.wall(5.6, 4.6, west, 4.6, 0, kH);
}

// The plan of a room that should be the rectangle -2.5..3.5 by -1.5..2.5: its four corners, 24 m2.
Result expectTheRectangle(const Room& room, const char* what) {
    Result r;
    std::string msg;
    EXPECT_TRUE(run(room, r, msg)) << what << ": " << msg;
    expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, what);
    EXPECT_NEAR(r.outlineArea, 24.0, 0.3) << what << ": " << r.summary;
    return r;
}

TEST(RoomPlan, WallsThatStopShortOfAHiddenCornerMeetThere) {
    // Furniture in the north-east corner hides the north wall's last 0.6 m and the east wall's
    // last 0.7 m; a closet beyond the corner, walled on its far sides, shows through the gap
    // between their ends, wider than the closing bridges. Both walls are stretched to their
    // corner, and the room ends there.
    Room room;
    room.polygonRoom({-2.5, -1.5, 3.5, -1.5, 3.5, 2.5, -2.5, 2.5}, kH);
    room.wall(-2.5, -1.5, 3.5, -1.5, 0, kH);
    room.wall(3.5, -1.5, 3.5, 1.8, 0, kH);
    room.wall(2.9, 2.5, -2.5, 2.5, 0, kH);
    room.wall(-2.5, 2.5, -2.5, -1.5, 0, kH);
    closetBeyondTheNorthEastCorner(room, 2.9, 1.9);
    expectTheRectangle(room, "hidden corner");
}

TEST(RoomPlan, AWallSeenOnlyAboveAWardrobeGoesOnToItsCorner) {
    // A 2 m wardrobe stands side-on against the north wall, 1.2 m deep, 1.5 m from the north-east
    // corner: from the room's middle it hides the north wall from x 1.4 to the corner and the east
    // wall's last 0.3 m below 2.3 m. Above it the scan shows the top of both walls, too little of
    // a cell's heights for a wall cell. A closet beyond the corner shows through the gap between
    // the walls' ends, wider than the closing bridges and out of a corner's reach. Along its top
    // the north wall goes on to the corner, and the room ends there.
    Room room;
    room.polygonRoom({-2.5, -1.5, 3.5, -1.5, 3.5, 2.5, -2.5, 2.5}, kH);
    room.wall(-2.5, -1.5, 3.5, -1.5, 0, kH);
    room.wall(3.5, -1.5, 3.5, 2.19, 0, kH);
    room.wall(3.5, 2.19, 3.5, 2.5, 2.3, kH);
    room.wall(3.5, 2.5, 1.4, 2.5, 2.3, kH);
    room.wall(1.4, 2.5, -2.5, 2.5, 0, kH);
    room.wall(-2.5, 2.5, -2.5, -1.5, 0, kH);
    room.box(1.4, 1.25, 2.0, 2.45, 2.0);
    closetBeyondTheNorthEastCorner(room, 1.4, 1.0);
    const Result r = expectTheRectangle(room, "corner behind a wardrobe");
    EXPECT_EQ(r.openings.size(), 0u) << r.summary;
}

TEST(RoomPlan, ALineThroughFurnitureIsNoWallOfTheRoom) {
    struct Case {
        const char* what;
        bool shelf;
    } cases[] = {
        // A 1.8 m shelf full of books, 0.55 m deep, against the west wall, with a board across its
        // middle up to the ceiling: a straight run of wall cells across the shelf, with no room
        // beside it. The contour along the shelf's front runs along the wall behind it, not along
        // the board.
        {"a board across a shelf", true},
        // A bin 0.2 m before the north wall and a panel in line with its side, 0.3 m long, up to
        // the ceiling between them: one line from the bin's side to the wall, with the room on
        // both sides of it between them.
        {"a panel standing in the room", false},
    };
    for (const Case& c : cases) {
        Room room = rectangle(-2.5, -1.5, 3.5, 2.5);
        if (c.shelf) {
            for (double x = -2.45; x <= -1.95 + 1e-9; x += room.step) room.wall(x, 0.0, x, 0.9, 0, 1.8);
            room.wall(-2.5, 0.45, -2.0, 0.45, 0, kH);
        } else {
            room.box(0.6, 1.4, 1.0, 1.8, 0.7);
            room.wall(1.0, 1.4, 1.0, 1.8, 0, kH);
            room.wall(1.0, 2.0, 1.0, 2.5, 0, kH);
        }
        const Result r = expectTheRectangle(room, c.what);
        EXPECT_EQ(r.openings.size(), 0u) << c.what << ": " << r.summary;
    }
}

TEST(RoomPlan, FurnitureWithStrayReturnsAboveItIsNoWall) {
    // Two 0.76 m desks side by side against the east wall, 0.65 m deep, their fronts seen from
    // many stations (three rows of cells thick); stray returns under the ceiling above nine places
    // of their fronts make wall cells there, on one straight line. A wall reaches the ceiling along
    // its length; the desks' line does not, and the room stays the rectangle.
    Room room = rectangle(-2.5, -1.5, 3.5, 2.5);
    for (double x : {2.83, 2.85, 2.87}) {
        room.wall(x, -1.25, x, -0.05, 0, 0.76);
        room.wall(x, 0.05, x, 1.25, 0, 0.76);
    }
    room.patch(2.85, -1.25, 3.45, 1.25, 0.76, 127);
    for (int k = 0; k < 9; ++k)
        for (double x : {2.83, 2.85, 2.87}) room.pts.push_back({float(x), float(-1.2 + 0.3 * k), 2.4f, -128});
    const Result r = expectTheRectangle(room, "desks with strays above");
    EXPECT_EQ(r.openings.size(), 0u) << r.summary;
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

TEST(RoomPlan, AShelfBeforePartOfAWindowLeavesTheWindowWhole) {
    struct Case {
        const char* what;
        Hole glass;
        std::vector<Hole> hidden;
        std::vector<double> shelf;  // the shelf's front and sides: x0, y0, x1, y1 each
        double back = 0;            // the y of the shelf's back seen through the glass (0: none)
        std::vector<double> boards = {};  // an open shelf's boards: their heights over its sides' span
        std::vector<double> scatter = {};  // more of the wall's face: x0, y0, x1, y1, z0, z1 each
        double tol = 0.035;
        double height = 1.8;  // the shelf's
    } cases[] = {
        // A 1.8 m shelf, 0.3 m deep, stands before the window's last 0.6 m: the wall below the
        // sill and the glass (10 cm behind the face) are hidden behind it up to its top; the
        // glass shows above it. (x over 3.5 - 3.7 .. 3.5 - 3.1.)
        {"a shelf face-on before the window's end",
         {2.5, 3.7, 0.9, 2.1},
         {{3.1, 3.7, -1, 1.8}},
         {-0.2, 2.15, 0.4, 2.15, -0.2, 2.15, -0.2, 2.45, 0.4, 2.15, 0.4, 2.45}},
        // A 1.8 m window with the shelf side-on before its middle, 0.9 m deep (t 2.9..3.2): from
        // the room's middle it hides t 2.53..3.2 up to 1.95 m. The glass shows above it, but
        // returned no beam in the two columns at the shelf's side. Both parts are one window.
        {"a shelf side-on before the window's middle",
         {1.9, 3.7, 0.9, 2.1},
         {{2.53, 3.2, -1, 1.95}, {2.87, 2.93, -1, 2.2}},
         {0.3, 1.55, 0.6, 1.55, 0.3, 1.55, 0.3, 2.45, 0.6, 1.55, 0.6, 2.45}},
        // As the first, but the glass above the shelf returned no beam in its last 8 cm: the
        // wall's face seen above the shelf beyond them is the jamb the window reaches.
        {"a shelf face-on before the window's end, its last glass unseen",
         {2.5, 3.7, 0.9, 2.1},
         {{3.1, 3.7, -1, 1.8}, {3.62, 3.7, 1.8, 2.1}},
         {-0.2, 2.15, 0.4, 2.15, -0.2, 2.15, -0.2, 2.45, 0.4, 2.15, 0.4, 2.45}},
        // As the first, the shelf's back 3 cm off the wall, seen from outside through the glass
        // above the sill (all of a job's scans): it is no part of the wall's face.
        {"a shelf face-on before the window's end, its back seen through the glass",
         {2.5, 3.7, 0.9, 2.1},
         {{3.1, 3.7, -1, 1.8}},
         {-0.2, 2.15, 0.4, 2.15, -0.2, 2.15, -0.2, 2.47, 0.4, 2.15, 0.4, 2.47},
         2.47},
        // As the first, but the glass above the shelf returned beams only in the window's top 5 cm,
        // one height bin, and none in every sixth column: thin, but with no face there, it is the
        // window going on to the jamb.
        {"a shelf face-on before the window's end, its glass above it thin",
         {2.5, 3.7, 0.9, 2.1},
         {{3.1, 3.7, -1, 1.8},
          {3.1, 3.7, 1.8, 2.04},
          {3.135, 3.145, 2.0, 2.09},
          {3.275, 3.285, 2.0, 2.09},
          {3.435, 3.445, 2.0, 2.09},
          {3.575, 3.585, 2.0, 2.09}},
         {-0.2, 2.15, 0.4, 2.15, -0.2, 2.15, -0.2, 2.45, 0.4, 2.15, 0.4, 2.45}},
        // An open shelf, 0.9 m wide and 0.2 m deep, face-on 5 cm off the wall before the window's
        // middle (t 2.15..3.05): the wall and glass show between its boards, whose shadows hide
        // the wall just below the sill there, and its side hides t 2.0..2.15 up to its top. The
        // window's last 10 cm beyond that shadow is the same window.
        {"an open shelf face-on before the window's middle, its boards shadowing the wall below the sill",
         {1.9, 3.5, 0.9, 2.1},
         {{2.15, 3.05, 0.3, 0.5}, {2.15, 3.05, 0.75, 0.9}, {2.15, 3.05, 1.2, 1.38}, {2.0, 2.15, -1, 1.8}},
         {0.45, 2.25, 0.45, 2.45, 1.35, 2.25, 1.35, 2.45},
         0,
         {0.5, 0.95, 1.4, 1.8}},
        // A shelf 0.9 m wide face-on 5 cm off the wall before the window's end and 0.26 m past it
        // (t 3.06..3.96): the glass shows above it up to the jamb, just past the border of the
        // window's last column, and a point or two of the wall's face is caught in that column in
        // the window's top bin, by the lintel (a jamb at a column's border scatters over it). That
        // is no jamb: the window reaches the wall seen above the shelf beyond.
        {"a shelf face-on before the window's end and past it, a point of the face caught by the head",
         {2.5, 3.71, 0.9, 2.1},
         {{3.06, 3.96, -1, 1.8}},
         {-0.46, 2.15, 0.44, 2.15, -0.46, 2.15, -0.46, 2.45, 0.44, 2.15, 0.44, 2.45},
         0,
         {},
         {-0.19, 2.5, -0.1899, 2.5, 2.06, 2.09},
         0.015},
        // A 0.96 m window with a shelf 1.8 m high side-on before its middle, 0.9 m deep (t 2.75..3.05):
        // from the room's middle it hides t 2.52..3.10 up to 1.85 m, and the glass above it returned
        // no beam in one column. The glass seen beside it, 0.17 and 0.21 m, is narrower than a window
        // on either side: it is one window, seen above the shelf from one jamb to the other.
        {"a shelf side-on before a narrow window's middle, the glass beside it narrower than a window",
         {2.35, 3.31, 0.9, 2.1},
         {{2.52, 3.10, -1, 1.85}, {2.66, 2.68, 1.8, 2.2}},
         {0.45, 1.55, 0.75, 1.55, 0.45, 1.55, 0.45, 2.45, 0.75, 1.55, 0.75, 2.45},
         0,
         {},
         {},
         0.015},
        // As the last, seen from other stations too (all of a job's scans): the glass behind the shelf
        // shows over all of the window's height, only the wall below the sill is hidden there. The
        // shelf stands before half of the window, but the window is seen behind it.
        {"a shelf side-on before a narrow window's middle, the glass seen behind it",
         {2.35, 3.31, 0.9, 2.1},
         {{2.52, 3.10, -1, 0.9}},
         {0.45, 1.55, 0.75, 1.55, 0.45, 1.55, 0.45, 2.45, 0.75, 1.55, 0.75, 2.45},
         0,
         {},
         {},
         0.015},
        // A desk 0.76 m high, 0.6 m wide and 1.2 deep, side-on to the wall just past the window's end
        // (t 3.75..4.35): from beyond it, its body hides the wall below the sill in the window's last
        // 7 cm and past the jamb up to 5 cm below the sill. The sill's top shows there as the face in
        // the window's bottom bin, the glass above it: the window, not its jamb's side.
        {"a desk side-on before the window's end, below the sill",
         {2.5, 3.71, 0.9, 2.1},
         {{3.64, 4.4, -1, 0.85}},
         {-0.85, 1.25, -0.25, 1.25, -0.85, 1.25, -0.85, 2.45, -0.25, 1.25, -0.25, 2.45},
         0,
         {0.76},
         {-0.21, 2.5, -0.14, 2.5, 0.905, 0.93},
         0.015,
         0.76},
        // A 1.52 m window with a shelf face-on before its middle (t 2.65..3.1): from the room's middle
        // it hides t 2.58..3.12 up to 1.8 m. The glass shows above it but returned no beam in one
        // column there, and the glass past the shadow is narrower than a window: the window goes on
        // over that column to its far jamb.
        {"a shelf face-on before the window's middle, one column of the glass above it unseen",
         {1.9, 3.42, 0.9, 2.1},
         {{2.58, 3.12, -1, 1.8}, {2.89, 2.935, 1.8, 2.1}},
         {0.4, 2.15, 0.85, 2.15, 0.4, 2.15, 0.4, 2.45, 0.85, 2.15, 0.85, 2.45},
         0,
         {},
         {},
         0.015},
    };
    for (const Case& c : cases) {
        Room room = withNorthWall({c.hidden, &c.glass, 0.1}, false);
        for (size_t k = 0; k + 3 < c.shelf.size(); k += 4)
            room.wall(c.shelf[k], c.shelf[k + 1], c.shelf[k + 2], c.shelf[k + 3], 0, c.height);
        for (size_t k = 0; k + 5 < c.scatter.size(); k += 6)
            room.wall(c.scatter[k], c.scatter[k + 1], c.scatter[k + 2], c.scatter[k + 3], c.scatter[k + 4],
                      c.scatter[k + 5]);
        if (c.back > 0) room.wall(c.shelf[0], c.back, c.shelf[2], c.back, c.glass.z0, 1.8);
        for (double h : c.boards) room.patch(c.shelf[0], c.shelf[1], c.shelf[4], c.shelf[7], h, 127);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        EXPECT_EQ(r.openings.size(), 1u) << c.what << ": " << r.summary;
        if (r.openings.size() != 1u) continue;
        EXPECT_EQ(r.openings[0].kind, kWindow) << c.what << ": " << r.summary;
        EXPECT_NEAR(r.openings[0].t0, c.glass.t0, c.tol) << c.what;
        EXPECT_NEAR(r.openings[0].t1, c.glass.t1, c.tol) << c.what;
    }
}

TEST(RoomPlan, AWindowsJambSeenOnlyAboveAWardrobeSideOnBoundsIt) {
    // A 1.95 m wardrobe, 0.6 m wide and 1.2 m deep, stands side-on to the north wall 5 cm off it,
    // its side 4 cm inside the window's east end (t 2.91, in a profile column): from the room's
    // middle, before the window, its side hides the wall past the jamb and the glass's last
    // centimetre up to 2.04 m. The jamb shows only as the wall's face above that, in the window's
    // top 5 cm: it bounds the window there. So it does where the window runs on behind the
    // wardrobe with its glass seen above it. Where the wall is hidden up to the window's head, no
    // jamb shows: the window is left out (a scan that sees it whole would move that end).
    struct Case {
        const char* what;
        Hole glass;
        double hiddenTo;
        bool found;
    } cases[] = {{"the jamb above the wardrobe", {2.91, 4.09, 0.9, 2.1}, 2.04, true},
                 {"the window running on behind the wardrobe", {2.6, 4.09, 0.9, 2.1}, 2.04, true},
                 {"the wall hidden up to the head", {2.91, 4.09, 0.9, 2.1}, 2.11, false}};
    for (const Case& c : cases) {
        Room room = withNorthWall({{{1.2, 2.926, -1, c.hiddenTo}}, &c.glass, 0.1}, false);
        room.box(0.55, 1.25, 1.15, 2.45, 1.95);
        Result r;
        std::string msg;
        ASSERT_TRUE(run(room, r, msg)) << c.what << ": " << msg;
        if (!c.found) {
            EXPECT_EQ(r.openings.size(), 0u) << c.what << ": " << r.summary;
            continue;
        }
        ASSERT_EQ(r.openings.size(), 1u) << c.what << ": " << r.summary;
        EXPECT_EQ(r.openings[0].kind, kWindow) << c.what;
        EXPECT_NEAR(r.openings[0].t0, c.glass.t0, 0.015) << c.what;
        EXPECT_NEAR(r.openings[0].t1, c.glass.t1, 0.015) << c.what;
    }
}

// A box of furniture: its plan and its height (none when the height is 0).
struct Box {
    double x0, y0, x1, y1, height;
};

// A scan as dense as a terrestrial scanner's 10 M points in a room: the north wall (with a door)
// and any furniture sampled every 6 mm, and stray returns all through the room, about 8 in front
// of every 2.5 cm column of wall, as many per wall point as the simulated scanner's outliers give.
Room denseDoorWall(const Box& piece) {
    const Hole door{1.0, 1.9, -1, 2.0};
    Room room;
    room.polygonRoom({-2.5, -1.5, 3.5, -1.5, 3.5, 2.5, -2.5, 2.5}, kH);
    room.wall(-2.5, -1.5, 3.5, -1.5, 0, kH);
    room.wall(3.5, -1.5, 3.5, 2.5, 0, kH);
    room.wall(-2.5, 2.5, -2.5, -1.5, 0, kH);
    room.step = 0.006;
    room.wall(3.5, 2.5, -2.5, 2.5, 0, kH, {door});
    if (piece.height > 0) room.box(piece.x0, piece.y0, piece.x1, piece.y1, piece.height);
    std::mt19937 gen(7);
    auto u = [&gen](double a, double b) { return a + (b - a) * (double(gen()) / 4294967296.0); };
    for (int k = 0; k < 12000; ++k)
        room.pts.push_back({float(u(-2.5, 3.5)), float(u(-1.5, 2.5)), float(u(0.0, kH)), -128});
    return room;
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

TEST(RoomPlan, NoCeilingIsAssumed) {
    const Room room = rectangle(-2.5, -1.5, 3.5, 2.5, true, false);
    Result r;
    std::string msg;
    ASSERT_TRUE(run(room, r, msg)) << msg;
    EXPECT_FALSE(r.ceilingFound);
    EXPECT_NEAR(r.ceilingHeight, r.floorHeight + 2.6, 1e-9);
    EXPECT_NE(r.summary.find("ceiling assumed 2.61 m"), std::string::npos) << r.summary;
    EXPECT_EQ(r.outline.size(), 4u);
}

// A doorway's own station stands under its door's head and sees its underside close and dense:
// more points at 2.0 m than the whole ceiling has, on a fifth of a square metre. The ceiling is
// the level that covers the room, and the door keeps its lintel.
TEST(RoomPlan, ADenseDoorHeadIsNoCeiling) {
    const Hole door{1.0, 1.9, -1, 2.0};
    Room room = withNorthWall({{door}}, true);
    for (double y = 2.5; y <= 2.7; y += 0.002)
        for (double x = 1.6; x <= 2.5; x += 0.002) room.pts.push_back({float(x), float(y), 2.0f, -127});
    Result r;
    std::string msg;
    ASSERT_TRUE(run(room, r, msg)) << msg;
    EXPECT_TRUE(r.ceilingFound);
    EXPECT_NEAR(r.ceilingHeight, kH, 0.02) << r.summary;
    ASSERT_EQ(r.openings.size(), 1u) << r.summary;
    EXPECT_EQ(r.openings[0].kind, kDoor) << r.summary;
    EXPECT_NEAR(r.openings[0].t1 - r.openings[0].t0, 0.9, 0.06);
}

TEST(RoomPlan, RefusalsWithTheirMessages) {
    const Room room = rectangle(-2.5, -1.5, 3.5, 2.5);
    const Room empty;
    Params huge;
    huge.cellSize = 0.001f;
    struct Case {
        const char* what;
        const Room* room;
        Params params;
        const char* message;
    } cases[] = {
        {"empty source", &empty, Params(), "no floor under the plane's origin -- is the plane on a floor?"},
        {"grid too large", &room, huge, "the working window holds too many cells -- use larger cells or a smaller window"},
    };
    for (const Case& c : cases) {
        Result r;
        r.wallCount = 99;
        std::string msg;
        EXPECT_FALSE(compute(c.room->source(), c.params, &r, &msg)) << c.what;
        EXPECT_EQ(msg, c.message) << c.what;
        EXPECT_EQ(r.wallCount, 0) << c.what;  // reset before the stages
        EXPECT_TRUE(r.outline.empty()) << c.what;
        EXPECT_EQ(r.pointsSeen, c.room == &empty || c.params.cellSize < 0.01f ? 0u : c.room->pts.size()) << c.what;
        EXPECT_FALSE(compute(c.room->source(), c.params, &r, nullptr)) << c.what;  // null message
    }
}

TEST(RoomPlan, RepeatableAndDeafToNonFinitePoints) {
    Room room = withNorthWall({{Hole{1.0, 1.9, -1, 2.0}}}, true);
    Result a, b;
    std::string msg;
    ASSERT_TRUE(run(room, a, msg)) << msg;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    room.pts.push_back({nan, 0.0f, 0.0f, 0});
    room.pts.push_back({0.0f, nan, 1.0f, 0});
    room.pts.push_back({0.0f, 0.0f, nan, 0});
    room.pts.push_back({inf, 0.5f, 0.0f, 0});
    room.pts.push_back({0.2f, -inf, 1.0f, 0});
    ASSERT_TRUE(run(room, b, msg)) << msg;
    ASSERT_EQ(a.outline.size(), b.outline.size());
    for (size_t k = 0; k < a.outline.size(); ++k) {
        EXPECT_EQ(a.outline[k].x0, b.outline[k].x0);
        EXPECT_EQ(a.outline[k].y0, b.outline[k].y0);
    }
    ASSERT_EQ(a.openings.size(), b.openings.size());
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(b.pointsSeen, a.pointsSeen + 5);
    EXPECT_EQ(b.pointsBinned, a.pointsBinned);
}

TEST(RoomPlan, FineCellsStillFindTheRoomAndKeepTheGrid) {
    // With 1 cm cells the seen widening reaches 30 cells; it must not mark every cell seen.
    const Room room = rectangle(-2.5, -1.5, 3.5, 2.5);
    Params p;
    p.cellSize = 0.01f;
    p.windowHalf = 10.0f;
    p.keepGrid = true;
    Result r;
    std::string msg;
    ASSERT_TRUE(run(room, r, msg, p)) << msg;
    EXPECT_FALSE(r.reachedEdge);
    expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.03, "1 cm cells");
    EXPECT_EQ(r.gridWidth, 2 * 1000 + 1);
    EXPECT_EQ(r.grid.size(), size_t(r.gridWidth) * size_t(r.gridHeight));
    // The origin's cell is in the room; a cell 5 m out is not.
    const int c = r.gridWidth / 2;
    EXPECT_TRUE(r.grid[size_t(c) * size_t(r.gridWidth) + size_t(c)] & 8);
    EXPECT_FALSE(r.grid[size_t(c) * size_t(r.gridWidth) + size_t(c + 500)] & 8);
    Result d;
    ASSERT_TRUE(run(room, d, msg));
    EXPECT_TRUE(d.grid.empty());
    EXPECT_EQ(d.gridWidth, 0);
}

}  // namespace
