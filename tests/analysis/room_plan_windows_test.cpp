// The room plan's windows on rooms made of planes of points: glass behind the face, furniture
// standing before a window or part of it (desks, shelves, wardrobes), and where the window's ends
// lie at its jambs.
#include <gtest/gtest.h>

#include "room_plan_fixtures.h"

namespace {

using namespace tolm::roomplan;
using namespace roomplan_test;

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

}  // namespace
