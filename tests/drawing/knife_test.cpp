/*
 * Cuts a 4 m square face with the knife and checks the faces, lines, status text, log and undo
 * steps that result. KnifeRig holds the shared state, arms the knife on face 0 in its constructor,
 * and feeds a ready-made path to knifeCut through cut(). The knife is disarmed after successful
 * and failed cuts alike, so each cut here gets a fresh rig. The last test leaves cutting aside and
 * checks how a cursor position becomes a point on the face's plane.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "draw_view_fixture.h"
#include "drawing/face_loops.h"
#include "drawing/knife.h"

using namespace tolm;
using draw_test::line;

namespace {

// Shoelace formula on x and y alone, which is enough because the faces measured here lie in z = 0.
// The absolute value makes the winding irrelevant. For (1, 1), (3, 1), (2, 3) the terms are -2, 7
// and -1, so the area is 2.
double kfArea(const Face& f) {
    const auto r = faceRing(f);
    double a = 0;
    for (size_t i = 0; i < r.size(); ++i) a += r[i].x * r[(i + 1) % r.size()].y - r[(i + 1) % r.size()].x * r[i].y;
    return std::fabs(0.5 * a);
}

// A 4 m square face on its four lines, armed for the knife.
struct KnifeRig {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    KnifeState k;
    KnifeRig() {
        draw_test::setLines(s, {line({0, 0, 0}, {4, 0, 0}), line({4, 0, 0}, {4, 4, 0}), line({4, 4, 0}, {0, 4, 0}),
                                line({0, 4, 0}, {0, 0, 0})});
        const uint8_t c[4] = {90, 80, 70, 255};
        s.faces.replace({makeFace({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, c, "Roof")});
        // Must come before startKnife, which refuses to arm unless exactly one face is selected.
        sel.selectedFaces = {0};
        std::string status;
        // EXPECT is needed here: the ASSERT macros return from the function and do not compile in
        // a constructor.
        EXPECT_TRUE(startKnife(s, sel, k, &status));
    }
    // Sets the path directly instead of going through knifeTrack, so points can lie exactly where
    // a test wants them, even off the face.
    std::string cut(std::vector<glm::dvec3> path, bool closed) {
        k.path = std::move(path);
        return knifeCut(u, s, sel, k, closed);
    }
};

}  // namespace

TEST(Knife, OpenCutSlicesAndBacksEveryEdge) {
    KnifeRig r;
    // Selected beforehand so that the empty selection checked further down is the work of the cut.
    r.s.selection.replace({0});
    // Both path ends lie 1 m outside the face. The cut crosses the boundary at (2, 0) and (2, 4)
    // and leaves two 2 m x 4 m halves with four corners each.
    EXPECT_EQ(r.cut({{2, -1, 0}, {2, 5, 0}}, false), "Face sliced in two (4 + 4 vertices)");
    const auto faces = r.s.faces.copy();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_DOUBLE_EQ(kfArea(faces[0]) + kfArea(faces[1]), 16.0);
    EXPECT_EQ(fixedText(faces[1].layer), "Roof");
    // The cut is created, the two crossed boundary lines split: 4 + 1 + 2 lines.
    EXPECT_EQ(r.s.lines.copy().size(), 7u);
    EXPECT_NE(r.k.log.find("CREATED"), std::string::npos);
    EXPECT_NE(r.k.log.find("split"), std::string::npos);
    EXPECT_NE(r.k.log.find("result: Face sliced in two"), std::string::npos);
    EXPECT_FALSE(r.k.armed);
    EXPECT_TRUE(r.sel.selectedFaces.empty());
    EXPECT_TRUE(r.s.selection.copy().empty());
    // One undo step restores face and lines exactly.
    ASSERT_EQ(r.u.undoStack.size(), 1u);
    undoStep(r.u, r.s, r.sel);
    EXPECT_EQ(r.s.lines.copy().size(), 4u);
    ASSERT_EQ(r.s.faces.copy().size(), 1u);
    // Four corners with three coordinates each: the crossing points are gone from the ring.
    EXPECT_EQ(r.s.faces.copy()[0].v.size(), 12u);

    // Through two vertices with ends snapped onto the boundary: the diagonal, no repeats.
    KnifeRig d;
    // Each triangle has three corners. A crossing point added beside the corner it falls on would
    // raise the counts.
    EXPECT_EQ(d.cut({{0, 0, 0}, {4, 4, 0}}, false), "Face sliced in two (3 + 3 vertices)");
}

TEST(Knife, ClosedCutEitherWayRoundLeavesAHole) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
        KnifeRig r;
        std::vector<glm::dvec3> path = {{1, 1, 0}, {3, 1, 0}, {2, 3, 0}};
        if (reversed) std::reverse(path.begin(), path.end());
        const std::string status = r.cut(path, true);
        // rfind from position 0 tests the prefix only, so the vertex counts that follow are left
        // open.
        EXPECT_EQ(status.rfind("Knife: cut-out -> two faces (", 0), 0u) << status;
        const auto faces = r.s.faces.copy();
        ASSERT_EQ(faces.size(), 2u);
        // Four outer corners and three of the hole, plus four because two bridges have four ends
        // and each end belongs to both faces: 11.
        EXPECT_EQ(faces[0].v.size() / 3 + faces[1].v.size() / 3, 4u + 3u + 4u);
        // The triangle is 2 m wide and 2 m high, so 2 square metres are missing from the 16.
        EXPECT_NEAR(kfArea(faces[0]) + kfArea(faces[1]), 16.0 - 2.0, 1e-9);
        EXPECT_NE(r.k.log.find("bridge2:"), std::string::npos);
    }
}

TEST(Knife, FailuresChangeNothing) {
    struct Case {
        const char* name;
        std::vector<glm::dvec3> path;
        bool closed;
        const char* status;
        const char* logLine;  // null: log unchanged
    };
    const Case cases[] = {
        {"one point", {{2, 2, 0}}, false, "Knife: need at least two points", nullptr},
        {"inside only", {{1, 1, 0}, {2, 2, 0}}, false, "Knife: both ends of the cut must reach the face boundary",
         "FAIL: ends not on boundary"},
        {"outside, no crossing", {{-2, -1, 0}, {-1, 6, 0}}, false,
         "Knife: both ends of the cut must reach the face boundary", "FAIL: ends not on boundary"},
        {"closed of two", {{1, 1, 0}, {2, 2, 0}}, true, "Knife: a closed cut needs at least 3 points",
         "FAIL: closed cut needs >= 3 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnifeRig r;
        // A preset text tells a log left alone from one that was cleared. The path with a single
        // point is turned down before the log is touched.
        r.k.log = "old";
        EXPECT_EQ(r.cut(c.path, c.closed), c.status);
        EXPECT_EQ(r.s.faces.copy().size(), 1u);
        EXPECT_EQ(r.s.lines.copy().size(), 4u);
        EXPECT_TRUE(r.u.undoStack.empty());
        EXPECT_FALSE(r.k.armed);
        if (c.logLine) {
            EXPECT_NE(r.k.log.find(c.logLine), std::string::npos);
        } else {
            EXPECT_EQ(r.k.log, "old");
        }
    }
    // Arming needs exactly one face.
    KnifeRig r;
    // A separate state, because the rig has already armed its own.
    KnifeState k2;
    std::string status;
    r.sel.selectedFaces = {};
    EXPECT_FALSE(startKnife(r.s, r.sel, k2, &status));
    EXPECT_EQ(status, "Knife: select exactly one face first");
    // The face under the armed index was replaced meanwhile: nothing is cut, and no lines,
    // step or success message appear.
    const uint8_t c[4] = {1, 1, 1, 255};
    // Index 0 still exists after this, so checking the index alone would not notice the swap. The
    // face itself has to be compared with the one the knife was armed on.
    r.s.faces.replace({makeFace({{10, 0, 0}, {14, 0, 0}, {14, 4, 0}}, c, "")});
    const std::string st = r.cut({{2, -1, 0}, {2, 5, 0}}, false);
    EXPECT_EQ(st, "Knife: the face changed since the knife was armed; nothing was cut");
    EXPECT_EQ(r.s.faces.copy().size(), 1u);
    EXPECT_EQ(r.s.lines.copy().size(), 4u);
    EXPECT_TRUE(r.u.undoStack.empty());
}

TEST(Knife, TrackOnPlaneWithEndSnap) {
    KnifeRig r;
    const DrawView v = draw_test::topView();
    glm::dvec3 out;
    const glm::vec2 p = draw_test::px(v, {2.0, 2.0, 0.0});
    ASSERT_TRUE(knifeTrack(r.s, v, r.k, p.x, p.y, &out));
    EXPECT_NEAR(out.x, 2.0, 0.01);
    EXPECT_NEAR(out.z, 0.0, 1e-6);
    // -1 means no snap: the centre of the face is 2 m from the nearest line.
    EXPECT_EQ(r.k.snapKind, -1);
    // About 2 cm from the corner (4, 0, 0) and slightly outside the face.
    const glm::vec2 e = draw_test::px(v, {4.02, 0.01, 0.0});
    ASSERT_TRUE(knifeTrack(r.s, v, r.k, e.x, e.y, &out));
    EXPECT_EQ(r.k.snapKind, 0);
    // Exact equality holds because a snap returns the line's stored end, not the point computed
    // from the cursor.
    EXPECT_EQ(out, glm::dvec3(4, 0, 0));
}
