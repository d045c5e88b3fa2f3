// The room plan on rooms made of planes of points: outlines against the walls, walls hidden by
// furniture and lines through it, the floor and ceiling levels, the summary's counts, and the
// refusals with their messages. Doors and windows are in their own files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "room_plan_fixtures.h"

namespace {

using namespace tolm::roomplan;
using namespace roomplan_test;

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
