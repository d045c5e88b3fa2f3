// The Face -> surface mode on the shared drawing: start refusals and spacing, the preview that
// ends when a face goes, and Accept with its one undo step that brings the faces back.
#include <gtest/gtest.h>

#include <cstring>

#include "drawing/drawing_snapshots.h"
#include "shell/vr_shared.h"
#include "surfaces/face_surface_mode.h"
#include "surfaces/surface_line_links.h"

using namespace tolm;

namespace {

// A level square with its lower left corner at (x0, 0), a stored upward normal and a layer name
// that the accepted surface is expected to inherit.
Face square(double x0, double size, double z) {
    Face f;
    f.v = {x0, 0, z, x0 + size, 0, z, x0 + size, size, z, x0, size, z};
    f.n[0] = f.n[1] = 0.0, f.n[2] = 1.0;
    f.rgba[0] = 9;
    std::strcpy(f.layer, "Roof");
    return f;
}

}  // namespace

TEST(FaceSurfaceMode, StartRefusesAndChoosesTheSpacing) {
    VrShared shared;
    // Two level squares side by side, so a selection of both is refused for want of an active
    // plane and not for their shape.
    shared.faces.replace({square(0, 12, 1), square(12, 12, 1)});
    FaceSurfaceMode m;
    std::string status;
    bool setPlane = true;
    glm::dvec3 p, n;
    EXPECT_FALSE(startFaceSurfaceMode(m, shared, {}, status, setPlane, p, n));
    EXPECT_EQ(status, "Face -> surface: select a face first");
    EXPECT_FALSE(startFaceSurfaceMode(m, shared, {0, 1}, status, setPlane, p, n));
    EXPECT_EQ(status, "Face -> surface: several faces need an ACTIVE work plane to grid on");
    // Index 5 is past the two faces. This refusal comes without a message, and the text of the
    // previous one must be gone.
    EXPECT_FALSE(startFaceSurfaceMode(m, shared, {5}, status, setPlane, p, n));
    EXPECT_TRUE(status.empty());
    EXPECT_FALSE(m.on);
    ASSERT_TRUE(startFaceSurfaceMode(m, shared, {0}, status, setPlane, p, n));
    EXPECT_TRUE(setPlane);
    // The proposed work plane passes through the middle of the face.
    EXPECT_EQ(p, glm::dvec3(6, 6, 1));
    EXPECT_FLOAT_EQ(m.spacing, 1.41f);  // the 16.97 m diagonal / 12
}

TEST(FaceSurfaceMode, PreviewEndsWhenTheFaceGoesAndAcceptIsOneUndoStep) {
    VrShared shared;
    DrawingUndo undo;
    DrawingSelection sel;
    shared.faces.replace({square(0, 10, 1), square(20, 10, 2)});
    FaceSurfaceMode m;
    std::string status;
    bool setPlane = false;
    glm::dvec3 p, n;
    ASSERT_TRUE(startFaceSurfaceMode(m, shared, {1}, status, setPlane, p, n));
    // Overrides the spacing chosen at the start: 10 m at 1 m gives 11 x 11 = 121 samples, the
    // count Accept returns as well.
    m.spacing = 1.0f;
    FaceWorkPlane plane;
    std::vector<FaceSample> samples;
    EXPECT_TRUE(faceSurfacePreview(m, shared, plane, -1.0f, samples, status));
    EXPECT_EQ(samples.size(), 121u);
    // The result tells whether the preview changed, not whether it succeeded; with nothing altered
    // since the last call there is nothing to redo.
    EXPECT_FALSE(faceSurfacePreview(m, shared, plane, -1.0f, samples, status));  // same key

    sel.selectedFaces = {1};
    EXPECT_EQ(acceptFaceSurface(m, shared, undo, sel, plane, status), 121);
    EXPECT_FALSE(m.on);
    // Accept takes the source face out of the drawing, leaving the one that was not selected.
    EXPECT_EQ(shared.faces.copy().size(), 1u);
    auto surfaces = snapshotSurfaces(shared);
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(std::string(surfaces[0].layer), "Roof");
    EXPECT_TRUE(sel.selectedFaces.empty());
    // Removing the face and adding the surface share a single step, so one undo must reverse both.
    ASSERT_EQ(undo.undoStack.size(), 1u);
    undoStep(undo, shared, sel);
    EXPECT_EQ(shared.faces.copy().size(), 2u);
    EXPECT_TRUE(snapshotSurfaces(shared).empty());

    // The tracked face deleted: the next preview ends the mode.
    ASSERT_TRUE(startFaceSurfaceMode(m, shared, {1}, status, setPlane, p, n));
    // Removes the last face, index 1, which is the one being tracked.
    shared.faces.edit([](std::vector<Face>& l) { l.pop_back(); });
    // True here although the mode ends: the samples on show have changed, and the status carries
    // the reason.
    EXPECT_TRUE(faceSurfacePreview(m, shared, plane, -1.0f, samples, status));
    EXPECT_FALSE(m.on);
    EXPECT_EQ(status, "Face -> surface: the face is gone -- cancelled");
}

TEST(SurfaceLineLinks, BreakLinesFromTheSelectionAddedOnceAndReselected) {
    VrShared shared;
    DrawingUndo undo;
    DrawingSelection sel;
    // A surface from a 10 m face, and a drawing line across it selected twice.
    FaceSurfaceMode m;
    shared.faces.replace({square(0, 10, 0)});
    std::string status;
    bool setPlane = false;
    glm::dvec3 p, n;
    ASSERT_TRUE(startFaceSurfaceMode(m, shared, {0}, status, setPlane, p, n));
    m.spacing = 1.0f;
    // Accept pushes the first undo step, which is why the break lines below bring the stack to
    // two.
    ASSERT_GT(acceptFaceSurface(m, shared, undo, sel, FaceWorkPlane{}, status), 0);
    LineSeg l;
    // The line runs at y = 5.5, between two rows of the 1 m grid, and stays inside the 10 m
    // surface at both ends.
    l.a[0] = 1.5, l.a[1] = 5.5, l.b[0] = 8.5, l.b[1] = 5.5;
    shared.lines.replace({l});
    // The same line index twice must count as one break line.
    shared.selection.replace({0, 0});
    std::string reason;
    EXPECT_EQ(setSurfaceBreakLines(shared, undo, sel, 1.0, &reason), 0);
    EXPECT_EQ(reason, "select a 3D surface first");
    // Break lines go to the selected surface; the call before this had none and was refused,
    // leaving the undo stack alone.
    sel.selectedSurfaces = {0};
    EXPECT_EQ(setSurfaceBreakLines(shared, undo, sel, 1.0, &reason), 1);
    EXPECT_EQ(undo.undoStack.size(), 2u);
    // The line is already linked to the surface, so a repeat adds nothing and reports 0 with a
    // reason.
    EXPECT_EQ(setSurfaceBreakLines(shared, undo, sel, 1.0, &reason), 0);
    EXPECT_EQ(reason, "could not re-mesh with those break lines (are they over the surface?)");

    // Emptied first, so that index 0 can only come back through the surface's own link to its
    // line.
    shared.selection.replace({});
    EXPECT_EQ(selectSurfaceGuideLines(shared, sel, false, false, &reason), 1);
    EXPECT_EQ(shared.selection.copy(), (std::vector<int32_t>{0}));
    EXPECT_EQ(selectSurfaceGuideLines(shared, sel, true, false, &reason), 0);
    EXPECT_EQ(reason, "this surface has no boundary lines (it was not resampled against selected lines)");
    // The surface still remembers its break line, but no drawing line matches it any more.
    shared.lines.replace({});
    EXPECT_EQ(selectSurfaceGuideLines(shared, sel, false, false, &reason), 0);
    EXPECT_EQ(reason, "the break lines are no longer in the drawing");
}

TEST(FaceSurfaceMode, TrackedFacesIntact) {
    struct Case {
        const char* what;
        std::vector<double> ring;  // the face as it is now
        int tracked;
        bool intact;
    } cases[] = {
        {"moved 0.0009", {0.0009, 0, 0, 1, 0, 0, 1, 1, 0}, 0, true},
        {"moved 0.0011", {0.0011, 0, 0, 1, 0, 0, 1, 1, 0}, 0, false},
        {"gained a vertex", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 0, false},
        {"index gone", {0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, false},
        {"negative index", {0, 0, 0, 1, 0, 0, 1, 1, 0}, -1, false},
    };
    for (const auto& c : cases) {
        tolm::VrShared s;
        s.faces.edit([&](std::vector<Face>& f) {
            Face face;
            face.v = c.ring;
            f.push_back(face);
        });
        FaceSurfaceMode m;
        m.tracked = {c.tracked};
        // Expects three vertices with the first at the origin. A shift of 0.0009 passes and 0.0011
        // does not, and a fourth vertex fails even though the first has not moved.
        m.signatures = {{3, glm::dvec3(0, 0, 0)}};
        // Holds one stale face beforehand: after a success there must still be exactly one, after
        // a refusal none.
        std::vector<Face> out = {Face{}};
        EXPECT_EQ(trackedFacesIntact(m, s, out), c.intact) << c.what;
        EXPECT_EQ(out.size(), c.intact ? 1u : 0u) << c.what;
    }
    FaceSurfaceMode differ;
    // Two tracked indices with a single signature, on a drawing without faces, must be answered
    // with no.
    differ.tracked = {0, 1};
    differ.signatures = {{3, glm::dvec3(0.0)}};
    std::vector<Face> out;
    tolm::VrShared s;
    EXPECT_FALSE(trackedFacesIntact(differ, s, out));
}
