// What the room plan's tests share: the room sizes, the north wall with its openings, the dense
// door wall, and the checks of an outline's corners and of a plan with one opening.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "room_plan_rooms.h"

namespace roomplan_test {

using tolm::roomplan::Params;
using tolm::roomplan::Result;
using tolm::roomplan::Seg2;

inline constexpr double kH = 2.6;  // floor to ceiling

struct Corner {
    double x, y;
};

// Every expected corner has an outline vertex within tol, and the outline has no others.
inline void expectCorners(const Result& r, const std::vector<Corner>& want, double tol, const char* what) {
    ASSERT_EQ(r.outline.size(), want.size()) << what << ": " << r.summary;
    for (const Corner& c : want) {
        double best = 1e9;
        for (const Seg2& s : r.outline) best = std::min(best, std::hypot(s.x0 - c.x, s.y0 - c.y));
        EXPECT_LT(best, tol) << what << ": corner " << c.x << ", " << c.y;
    }
}

// A rectangular room, x0..x1 by y0..y1, with its four walls.
inline Room rectangle(double x0, double y0, double x1, double y1, bool normals = true, bool ceiling = true) {
    Room r;
    r.normals = normals;
    r.polygonRoom({x0, y0, x1, y0, x1, y1, x0, y1}, kH, ceiling);
    r.wall(x0, y0, x1, y0, 0, kH);
    r.wall(x1, y0, x1, y1, 0, kH);
    r.wall(x1, y1, x0, y1, 0, kH);
    r.wall(x0, y1, x0, y0, 0, kH);
    return r;
}

inline bool run(const Room& room, Result& r, std::string& message, Params p = Params()) {
    return compute(room.source(), p, &r, &message);
}

// The rectangle -2.5..3.5 by -1.5..2.5 with openings in its north wall (running west from
// x 3.5), plus extra points.
struct NorthWall {
    std::vector<Hole> holes;
    const Hole* recessed = nullptr;
    double recess = 0;
};

inline Room withNorthWall(const NorthWall& w, bool floorBeyond) {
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
inline bool planWithOneOpening(const Room& room, Result& r, const char* what) {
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

// A closet beyond the north-east corner of the rectangle -2.5..3.5 by -1.5..2.5, from x west
// and y south to 5.6, 4.6, walled on its far sides: its floor shows through a gap at the corner.
inline void closetBeyondTheNorthEastCorner(Room& room, double west, double south) {
    room.patch(3.55, south, 5.6, 4.6, 0.0, 127);
    room.patch(west, 2.55, 3.5, 4.6, 0.0, 127);
    room.wall(5.6, south, 5.6, 4.6, 0, kH);
    room.wall(5.6, 4.6, west, 4.6, 0, kH);
}

// The plan of a room that should be the rectangle -2.5..3.5 by -1.5..2.5: its four corners, 24 m2.
inline Result expectTheRectangle(const Room& room, const char* what) {
    Result r;
    std::string msg;
    EXPECT_TRUE(run(room, r, msg)) << what << ": " << msg;
    expectCorners(r, {{-2.5, -1.5}, {3.5, -1.5}, {3.5, 2.5}, {-2.5, 2.5}}, 0.05, what);
    EXPECT_NEAR(r.outlineArea, 24.0, 0.3) << what << ": " << r.summary;
    return r;
}

// A box of furniture: its plan and its height (none when the height is 0).
struct Box {
    double x0, y0, x1, y1, height;
};

// A scan as dense as a terrestrial scanner's 10 M points in a room: the north wall (with a door)
// and any furniture sampled every 6 mm, and stray returns all through the room, about 8 in front
// of every 2.5 cm column of wall, as many per wall point as the simulated scanner's outliers give.
inline Room denseDoorWall(const Box& piece) {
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

}  // namespace roomplan_test
