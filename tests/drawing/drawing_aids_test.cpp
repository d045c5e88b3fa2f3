#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "drawing/drawing_aids.h"
#include "drawing/view_tool_state.h"
#include "project/project_reader.h"
#include "project/project_writer.h"
#include "shell/vr_shared.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

Dimension dim(double x) {
    Dimension d;
    d.a[0] = x;
    d.b[0] = x + 1.0;
    return d;
}

void setDimensions(VrShared& s, int n) {
    std::vector<Dimension> v;
    for (int i = 0; i < n; ++i) v.push_back(dim(i));
    s.dimensions.replace(v);
}

}  // namespace

TEST(DrawingAids, DimensionHandles) {
    Dimension d;
    d.a[0] = 1, d.a[1] = 2, d.a[2] = 3;
    d.b[0] = 3, d.b[1] = 2, d.b[2] = 1;
    d.off[0] = 0, d.off[1] = 0.5, d.off[2] = 0;
    EXPECT_EQ(dimensionHandle(d, 0), glm::dvec3(1, 2, 3));
    EXPECT_EQ(dimensionHandle(d, 1), glm::dvec3(3, 2, 1));
    EXPECT_EQ(dimensionHandle(d, 2), glm::dvec3(2, 2.5, 2));
    EXPECT_EQ(dimensionHandle(d, -1), glm::dvec3(2, 2.5, 2));
}

TEST(DrawingAids, PerpendicularOffsetFromASegment) {
    struct Case {
        glm::dvec3 a, b, p, expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {2, 0, 0}, {1.7, 3, 0}, {0, 3, 0}},     // the part along a-b is dropped
        {{0, 0, 0}, {0, 0, 4}, {1, 1, 9}, {1, 1, 0}},
        {{1, 1, 1}, {1, 1, 1}, {2, 3, 1}, {1, 2, 0}},       // a = b: the plain offset from a
        {{0, 0, 0}, {1e-10, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0}},  // nearly coincident ends too
    };
    for (const Case& c : cases) {
        glm::dvec3 r = perpFromSegment(c.a, c.b, c.p);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], c.expected[k], 1e-9);
    }
}

TEST(DrawingAids, DeletingADimensionKeepsTheSelectionOnItsItem) {
    struct Case {
        int selected, deleted, expectedSelected;
        bool removed;
    };
    const Case cases[] = {
        {4, 2, 3, true},    // a later one moves down with its item
        {2, 2, -1, true},   // the deleted one leaves none selected
        {1, 2, 1, true},    // an earlier one stays
        {-1, 0, -1, true},
        {3, 5, 3, false},   // out of range: nothing changes
        {3, -1, 3, false},
    };
    for (const Case& c : cases) {
        VrShared s;
        setDimensions(s, 5);
        DrawingUndo undo;
        DrawingSelection sel;
        sel.selectedDimension = c.selected;
        const uint64_t rev = s.dimensions.revision.load();
        EXPECT_EQ(deleteDimension(s, undo, sel, c.deleted), c.removed);
        EXPECT_EQ(sel.selectedDimension, c.expectedSelected);
        std::vector<Dimension> now = s.copyDimensions();
        EXPECT_EQ(now.size(), c.removed ? 4u : 5u);
        EXPECT_EQ(s.dimensions.revision.load(), rev + (c.removed ? 1 : 0));
        EXPECT_EQ(undo.undoStack.size(), c.removed ? 1u : 0u);
        if (c.removed && c.deleted == 2) {
            EXPECT_DOUBLE_EQ(now[2].a[0], 3.0);  // the order of the rest kept
        }
    }
}

TEST(DrawingAids, SavedPlaneDeleteKeepsTheActivePlane) {
    auto planes = [](int n, int slabOn) {
        std::vector<WorkPlane> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            v[static_cast<size_t>(i)].p[0] = static_cast<float>(i);
            v[static_cast<size_t>(i)].slabOn = i == slabOn;
        }
        return v;
    };
    {
        // Deleting a plane before the active one keeps the same plane active.
        VrShared s;
        s.savedPlanes.replace(planes(3, -1));
        s.activeSavedPlane.store(2);
        s.workPlaneOn.store(true);
        EXPECT_TRUE(deleteSavedPlane(s, 0, nullptr));
        EXPECT_EQ(s.activeSavedPlane.load(), 1);
        EXPECT_TRUE(s.workPlaneOn.load());
        WorkPlane w;
        ASSERT_TRUE(savedPlaneAt(s, 1, &w));
        EXPECT_FLOAT_EQ(w.p[0], 2.0f);
    }
    {
        // Deleting the active plane switches the work plane off; the only slab going is reported.
        VrShared s;
        s.savedPlanes.replace(planes(3, 1));
        s.activeSavedPlane.store(1);
        s.workPlaneOn.store(true);
        bool dropped = false;
        EXPECT_TRUE(deleteSavedPlane(s, 1, &dropped));
        EXPECT_EQ(s.activeSavedPlane.load(), -1);
        EXPECT_FALSE(s.workPlaneOn.load());
        EXPECT_TRUE(dropped);
        EXPECT_FALSE(deleteSavedPlane(s, 7, &dropped));
        EXPECT_FALSE(dropped);
    }
}

TEST(DrawingAids, RemoveLastGuideLeavesTheRevision) {
    VrShared s;
    s.guides.replace({Seg3d{}, Seg3d{}});
    const uint64_t rev = s.guides.revision.load();
    removeLastGuide(s);
    removeLastGuide(s);
    removeLastGuide(s);  // on an empty list: nothing
    EXPECT_TRUE(s.guides.copy().empty());
    EXPECT_EQ(s.guides.revision.load(), rev);
}

TEST(DrawingAids, ToolResetsAndAJobThatNeverRan) {
    ViewToolState t;
    t.toolPoints[0].push_back({1, 2, 3});
    t.toolPointCount[0] = 1;
    t.toolHover = 3;
    t.knifePath.push_back({0, 0, 0});
    t.knifeActive = 0;
    t.knifePending = true;
    t.linePoints = {{1, 1, 1}, {2, 2, 2}};
    t.typedInput = "1.5";
    t.chainOn = true;
    t.chainPoint = {9, 9, 9};
    glm::dvec3 anchor;
    ASSERT_TRUE(lineToolAnchor(t, &anchor));
    EXPECT_EQ(anchor, glm::dvec3(9, 9, 9));  // a line chain anchors at its end
    t.shapeKind = 2;
    ASSERT_TRUE(lineToolAnchor(t, &anchor));
    EXPECT_EQ(anchor, glm::dvec3(2, 2, 2));  // other shapes at the last point
    resetToolPoints(t);
    resetKnife(t);
    resetLineTool(t);
    EXPECT_TRUE(t.toolPoints[0].empty());
    EXPECT_EQ(t.toolHover, -1);
    EXPECT_TRUE(t.knifePath.empty());
    EXPECT_FALSE(t.knifePending);
    EXPECT_EQ(t.knifeActive, -1);
    EXPECT_TRUE(t.typedInput.empty());
    EXPECT_FALSE(t.chainOn);
    EXPECT_FALSE(lineToolAnchor(t, &anchor));

    ViewJob never;
    never.running.store(true);
    never.done.store(true);
    stopViewJob(never);  // no thread: returns at once
    EXPECT_FALSE(never.running.load());
    EXPECT_FALSE(never.done.load());

    ViewJob job;
    job.running.store(true);
    job.worker = std::thread([&job] {
        while (!job.stop.load()) std::this_thread::yield();
    });
    stopViewJob(job);
    EXPECT_FALSE(job.worker.joinable());
    EXPECT_FALSE(job.stop.load());
}

// Escape and Delete on a drawing that came from a project file, as after opening a project.
TEST(DrawingAids, EscapeAndDeleteOnALoadedDrawing) {
    fs::path path = fs::temp_directory_path() / ("nirpo_aids_" + std::to_string(::getpid()) + ".nirpo");
    {
        VrShared src;
        LineSeg l;
        l.b[0] = 1.0f;
        src.lines.replace({l, l, l});
        setDimensions(src, 3);
        std::string error;
        ASSERT_TRUE(writeProjectFile(path.string(), src, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr))
            << error;
    }
    VrShared s;
    std::string layout, cloud, error, sections, panels;
    ASSERT_TRUE(readProjectFile(path.string(), s, &layout, &cloud, &error, &sections, nullptr, &panels, {}, nullptr,
                                nullptr, false, nullptr))
        << error;
    fs::remove(path);
    ASSERT_EQ(s.lines.copy().size(), 3u);
    ASSERT_EQ(s.copyDimensions().size(), 3u);

    DrawingSelection sel;
    s.selection.replace({0, 2});
    sel.selectedDimension = 1;
    sel.selectedVertices = {{1, 0}};
    sel.selectedFaces = {0};
    sel.selectedSurfaces = {0};
    // Dimension and lines selected: Delete takes only the dimension.
    EXPECT_EQ(deleteTarget(false, false, sel, 2, 0), DeleteTarget::dimension);
    DrawingUndo undo;
    ASSERT_TRUE(deleteDimension(s, undo, sel, sel.selectedDimension));
    EXPECT_EQ(s.copyDimensions().size(), 2u);
    EXPECT_EQ(s.lines.copy().size(), 3u);
    EXPECT_EQ(sel.selectedDimension, -1);
    // Shift+Delete brings back points only with a cloud; the cascade's order after that.
    EXPECT_EQ(deleteTarget(true, true, sel, 2, 5), DeleteTarget::pointBatchBack);
    EXPECT_EQ(deleteTarget(true, false, sel, 2, 5), DeleteTarget::none);
    EXPECT_EQ(deleteTarget(false, true, sel, 2, 5), DeleteTarget::surfaces);

    // Escape: vertices, faces, the surfaces (no surface points selected) and the lines go.
    const uint64_t rev = s.selection.revision.load();
    escapeDrawingSelection(s, sel);
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_TRUE(sel.selectedFaces.empty());
    EXPECT_TRUE(sel.selectedSurfaces.empty());
    EXPECT_TRUE(s.selection.copy().empty());
    EXPECT_EQ(s.selection.revision.load(), rev + 1);
    EXPECT_EQ(deleteTarget(false, true, sel, 0, 0), DeleteTarget::none);
    // An empty line selection keeps its revision.
    escapeDrawingSelection(s, sel);
    EXPECT_EQ(s.selection.revision.load(), rev + 1);

    // With surface points selected, Escape keeps the surface and drops the points.
    sel.selectedSurfaces = {0};
    sel.selectedSurfacePoints = {{0, 3}};
    EXPECT_EQ(deleteTarget(false, false, sel, 0, 0), DeleteTarget::surfacePoints);
    escapeDrawingSelection(s, sel);
    EXPECT_TRUE(sel.selectedSurfacePoints.empty());
    EXPECT_EQ(sel.selectedSurfaces.size(), 1u);
}
