// Faces selected through their lines: which lines lie on a face's edges (either direction,
// within 1 mm), a click on a face in each mode, and the faces that follow the line selection.
#include <gtest/gtest.h>

#include "drawing/face_selection.h"
#include "shell/vr_shared.h"

namespace {

tolm::LineSeg fsLine(double ax, double ay, double bx, double by) {
    tolm::LineSeg l;
    l.a[0] = ax, l.a[1] = ay, l.b[0] = bx, l.b[1] = by;
    return l;
}

// A unit square face with its four edge lines (the third reversed, the fourth 0.5 mm off),
// a line along half an edge and a loose line; a triangle sharing the square's first edge.
struct FsScene {
    tolm::VrShared s;
    tolm::DrawingSelection sel;
    FsScene() {
        s.lines.items = {fsLine(0, 0, 1, 0),      fsLine(1, 0, 1, 1),  fsLine(0, 1, 1, 1),
                         fsLine(0, 1, 0.0005, 0), fsLine(0, 0, 0.5, 0), fsLine(3, 3, 4, 4),
                         fsLine(1, 0, 0.5, -1),   fsLine(0.5, -1, 0, 0)};
        tolm::Face square, triangle;
        square.v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        triangle.v = {0, 0, 0, 1, 0, 0, 0.5, -1, 0};
        s.faces.items = {square, triangle};
    }
    std::vector<int32_t> selection() { return s.selection.items; }
};

TEST(FaceSelection, LinesOfAFace) {
    FsScene f;
    EXPECT_EQ(tolm::linesOfFace(f.s, f.s.faces.items[0]), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(tolm::linesOfFace(f.s, f.s.faces.items[1]), (std::vector<int32_t>{0, 6, 7}));
    EXPECT_TRUE(tolm::linesOfFace(f.s, tolm::Face{}).empty());
    // 1.5 mm off is no longer on the edge.
    EXPECT_FALSE(tolm::lineOnFaceEdge(fsLine(0, 1, 0.0015, 0), f.s.faces.items[0]));
}

TEST(FaceSelection, ClickOnAFaceInEachMode) {
    FsScene f;
    f.s.selection.items = {5, 1};
    f.sel.selectedVertices = {{5, 0}};
    struct Step {
        int face, mode;
        bool ok;
        std::vector<int32_t> after;
        const char* status;
    };
    const Step steps[] = {
        {1, 1, true, {5, 1, 0, 6, 7}, "Selected face (3 lines)"},
        {0, 2, true, {5, 6, 7}, "Deselected face (4 lines)"},
        {0, 0, true, {0, 1, 2, 3}, "Selected face (4 lines)"},
        {7, 0, false, {0, 1, 2, 3}, "Selected face (4 lines)"},
        {-1, 1, false, {0, 1, 2, 3}, "Selected face (4 lines)"},
    };
    for (const Step& st : steps) {
        EXPECT_EQ(tolm::toggleFaceSelection(f.s, f.sel, st.face, st.mode), st.ok) << st.face;
        EXPECT_EQ(f.selection(), st.after) << st.face;
        EXPECT_EQ(f.s.statusText(), st.status);
    }
    EXPECT_TRUE(f.sel.selectedVertices.empty());
}

TEST(FaceSelection, FacesFollowTheLineSelection) {
    FsScene f;
    using V = std::vector<int32_t>;
    struct Case {
        V lines, faces;
    };
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 2}, {}},
        {{0, 1, 2, 3}, {0}},
        {{4, 1, 2, 3}, {}},           // half an edge does not cover it
        {{0, 1, 2, 3, 6, 7}, {0, 1}},  // the shared edge serves both
        {{6, 7, 0, 42}, {1}},          // an index past the list is passed over
    };
    for (const Case& c : cases) {
        f.s.selection.items = c.lines;
        f.sel.selectedFaces = {9};
        tolm::selectFacesOfSelectedLines(f.s, f.sel);
        EXPECT_EQ(f.sel.selectedFaces, c.faces);
    }
}

}  // namespace
