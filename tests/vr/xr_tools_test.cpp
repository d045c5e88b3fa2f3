// The VR editing tools: move, copy and extrude; line, face and connected picks; faces from the
// selection; work planes turned up; the brush and the box against brute force; and the
// desktop's requests served by the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "drawing/face_loops.h"
#include "xr_logic_rig.h"

using vr_test::Rig;

namespace {

// A unit square of four lines on z = 0 at the cloud's origin.
void square(Rig& r) {
    // Drawn end to end in a fixed order the tests rely on: index 0 is the side y = 0, 1 is x = 1,
    // 2 is y = 1 and 3 is x = 0.
    r.addLine({0, 0, 0}, {1, 0, 0});
    r.addLine({1, 0, 0}, {1, 1, 0});
    r.addLine({1, 1, 0}, {0, 1, 0});
    r.addLine({0, 1, 0}, {0, 0, 0});
}

TEST(VrMove, MoveCopyAndExtrudeBySnappedPicks) {
    // Move keeps the 2 lines and copy adds 2. Extrude adds the 2 copies and one connector for each
    // distinct corner; the lines share (1, 0, 0), so that is 3, and 2 + 2 + 3 = 7.
    struct Case {
        int mode;
        size_t lines, selected;
    } cases[] = {{0, 2, 2}, {1, 4, 2}, {2, 7, 2}};
    for (const Case& c : cases) {
        Rig r;
        r.addLine({0, 0, 0}, {1, 0, 0});
        r.addLine({1, 0, 0}, {1, 1, 0});
        r.st.lineSelection = {0, 1};
        r.shared.drawTool.store(8);
        r.shared.moveMode.store(c.mode);
        // The base point. Snapping takes out its 0.005 offset, so the shift to the second pick is
        // exactly (0, 0, 2).
        r.place({0.004f, 0.003f, 0});  // snaps onto the corner (0, 0, 0)
        EXPECT_EQ(r.st.toastText, std::string(c.mode == 0 ? "Move" : c.mode == 1 ? "Copy" : "Extrude") +
                                      ": pick destination");
        r.place({0, 0, 2.0f});
        ASSERT_EQ(r.lines(), c.lines) << c.mode;
        EXPECT_EQ(r.st.lineSelection.size(), c.selected);
        // Looked up through the selection, because after copy and extrude the originals stay at z
        // = 0 and the new lines are the selected ones.
        const tolm::LineSeg moved = r.line(size_t(r.st.lineSelection[0]));
        EXPECT_NEAR(vr_test::localA(r, moved).z, 2.0f, 1e-6f) << "moved by exactly the picks' difference";
        EXPECT_EQ(r.shared.selectedLineCount.load(), 2);
        r.st.undo(r.shared);
        EXPECT_EQ(r.lines(), 2u);
        EXPECT_NEAR(vr_test::localA(r, r.line(0)).z, 0.0f, 1e-6f);
    }
    Rig e;
    e.shared.drawTool.store(8);
    e.place({0, 0, 0});
    EXPECT_EQ(e.st.toastText, "Move: select lines first");
    EXPECT_TRUE(e.st.placedPoints.empty());
}

TEST(VrSelect, LineFaceAndConnectedPicks) {
    Rig r;
    square(r);
    r.addLine({3, 3, 0}, {4, 3, 0});  // apart
    tolm::Face f;
    f.v = {r.cloud->origin.x + 0, r.cloud->origin.y + 0, r.cloud->origin.z, r.cloud->origin.x + 1, r.cloud->origin.y,
           r.cloud->origin.z, r.cloud->origin.x + 1, r.cloud->origin.y + 1, r.cloud->origin.z, r.cloud->origin.x,
           r.cloud->origin.y + 1, r.cloud->origin.z};
    r.shared.faces.replace({f});
    r.cursor({0.5f, 0.02f, 0});
    // Command 15 picks at the cursor: a line within reach is toggled, a point on a face selects
    // its border lines, and a miss clears the selection. With points placed it does something
    // else, as the last step shows.
    r.st.runCommand(r.shared, 15, 1);
    EXPECT_EQ(r.st.lineSelection, std::vector<int32_t>({0}));
    r.cursor({1.02f, 0.5f, 0});
    r.st.runCommand(r.shared, 15, 1);
    r.cursor({0.5f, 0.01f, 0});
    r.st.runCommand(r.shared, 15, 1);
    EXPECT_EQ(r.st.lineSelection, std::vector<int32_t>({1})) << "a selected line is deselected";
    r.cursor({0.5f, 0.5f, 0.01f});
    r.st.runCommand(r.shared, 15, 1);
    EXPECT_EQ(r.st.lineSelection, std::vector<int32_t>({0, 1, 2, 3}));
    EXPECT_EQ(r.st.toastText, "Face selected (4 lines)");
    r.cursor({2.5f, 2.5f, 0.5f});
    r.st.runCommand(r.shared, 15, 1);
    EXPECT_TRUE(r.st.lineSelection.empty());
    EXPECT_EQ(r.st.toastText, "Selection cleared");
    r.cursor({0.02f, 0.5f, 0});
    r.st.runCommand(r.shared, 18, 1);
    EXPECT_EQ(r.st.lineSelection, std::vector<int32_t>({0, 1, 2, 3})) << "connected, not the line apart";
    r.st.placedPoints.push_back({0, 0, 0});
    r.st.runCommand(r.shared, 15, 1);
    EXPECT_TRUE(r.st.orthoWorldToggle) << "with points placed it switches the ortho toggle";
}

TEST(VrSelect, FaceFromSelectionAddsOnlyMissingConnectors) {
    Rig r;
    r.addLine({0, 0, 0}, {1, 0, 0});
    r.addLine({1, 0, 0}, {1, 1, 0});
    r.addLine({1, 1, 0}, {0, 1, 0});
    r.st.lineSelection = {0, 1, 2};
    // The three sides leave (0, 1, 0) and (0, 0, 0) unjoined, so one line is added between them.
    // It belongs to the same undo step as the face.
    EXPECT_EQ(r.st.createFaceFromSelection(r.shared), "Face created (4 vertices)");
    EXPECT_EQ(r.lines(), 4u) << "one connector closes the gap";
    ASSERT_EQ(r.shared.faces.copy().size(), 1u);
    r.st.undo(r.shared);
    EXPECT_EQ(r.lines(), 3u);
    EXPECT_TRUE(r.shared.faces.copy().empty());
    r.st.lineSelection = {};
    EXPECT_EQ(r.st.createFaceFromSelection(r.shared).rfind("Create Face: ", 0), 0u);
}

TEST(VrWorkPlane, PlanesAreTurnedUp) {
    // z decides first, so (0, 1, -0.5) is flipped although its y is positive. With z = 0 it is y,
    // as in (1, -1, 0), and x counts when both are 0.
    const glm::vec3 cases[][2] = {{{0, 0, -1}, {0, 0, 1}},   {{0, -1, 0}, {0, 1, 0}}, {{-1, 0, 0}, {1, 0, 0}},
                                  {{0, 1, -0.5f}, {0, -1, 0.5f}}, {{1, -1, 0}, {-1, 1, 0}}};
    for (const auto& c : cases) EXPECT_EQ(tolm::turnNormalUp(c[0]), c[1]);
    Rig r;
    r.st.threePointArmed = true;
    r.place({0, 0, 1});
    r.place({1, 0, 1});
    EXPECT_EQ(r.st.toastText, "Plane: 1 pts left");
    r.place({0, -1, 1});  // clockwise seen from above: the normal is turned up
    EXPECT_TRUE(r.st.workPlaneLocked);
    EXPECT_EQ(r.st.workPlaneNormal, glm::vec3(0, 0, 1));
    EXPECT_TRUE(r.shared.planeLocked.load());
    // Command 14 releases a locked plane. Unlocked, it fits one to the flagged points, and with
    // none flagged it says so in a toast and leaves the plane unlocked.
    r.st.runCommand(r.shared, 14, 1);
    EXPECT_FALSE(r.st.workPlaneLocked);
    r.st.runCommand(r.shared, 14, 1);
    EXPECT_EQ(r.st.toastText, "PLAN: select cloud points first (left-trigger SELECT radial)");
    for (size_t i = 0; i < 20; ++i) r.shared.pointFlags.items[i * 7] = 1;
    r.st.runCommand(r.shared, 14, 1);
    EXPECT_TRUE(r.st.workPlaneLocked);
    EXPECT_NEAR(r.st.workPlaneNormal.z, 1.0f, 1e-5f);
    EXPECT_EQ(r.st.toastText, "Work plane set (20 selected pts)");
}

// Brute force: every visible point the shape test passes.
size_t bruteBrush(const Rig& r, int shape, const glm::mat3& R, const glm::vec3& apex, float rad) {
    // The distance test is a coarse bound before insideBrush: rad for the sphere, and rad x
    // sqrt(3), a cube's half diagonal, for the others. The pyramid is bounded from its centre,
    // which lies rad below the apex along the brush's z axis. insideBrush is the class's own, so a
    // match speaks for the search and not for the shape formula.
    size_t n = 0;
    for (const tolm::OctreePoint& p : r.cloud->points)
        if (!std::isnan(p.x) && glm::length(glm::vec3(p.x, p.y, p.z) - (shape == 2 ? apex - R[2] * rad : apex)) <=
                                    (shape == 0 ? rad : rad * 1.7321f + 1e-4f) &&
            tolm::XrSessionLogic::insideBrush(shape, glm::transpose(R), apex, rad, glm::vec3(p.x, p.y, p.z)))
            ++n;
    return n;
}

TEST(VrPointSelect, BrushAndBoxMatchBruteForce) {
    for (int shape = 0; shape < 3; ++shape) {
        Rig r;
        r.cloud->points[5].x = NAN;  // hidden points never count
        r.shared.ptSelMode.store(true);
        r.shared.ptSelShape.store(shape);
        r.shared.ptSelRadius.store(0.3f);
        // The pyramid's apex is 0.25 up, so with radius 0.3 its centre is at z = -0.05 and the
        // body crosses the plane z = 0.
        const glm::vec3 apex(0.112f, -0.213f, shape == 2 ? 0.25f : 0.0f);
        r.st.cursor[1] = apex;
        r.st.rightTriggerDown = true;
        r.st.pointSelectStep(r.shared);
        const size_t want = bruteBrush(r, shape, glm::mat3(1.0f), apex, 0.3f);
        EXPECT_GT(want, 10u);
        EXPECT_EQ(size_t(r.shared.selectedPointCount.load()), want) << shape;
        EXPECT_EQ(r.st.selectionIndices.size(), want) << "the overlay shows each";
        // The brush changed the flags itself and notes their revision, so its own edit can be told
        // from a desktop selection.
        EXPECT_EQ(r.st.ownPointFlagsRevision, r.shared.pointFlags.revision.load());
        r.shared.ptSelErase.store(true);
        r.st.pointSelectStep(r.shared);
        EXPECT_EQ(r.shared.selectedPointCount.load(), 0);
        EXPECT_TRUE(r.st.selectionOverlayStale);
    }
    Rig b;
    b.shared.ptSelMode.store(true);
    b.shared.ptSelTool.store(1);
    // Set by hand together with its count, as one point selected before the box starts. It
    // accounts for the + 1 below.
    b.shared.pointFlags.items[0] = 1;  // (-1, -1): outside the box, kept
    b.shared.selectedPointCount.store(1);
    // The first step with the trigger down fixes one corner, and later steps move the opposite
    // one.
    b.st.cursor[1] = {-0.5f, -0.5f, -0.1f};
    b.st.rightTriggerDown = true;
    b.st.pointSelectStep(b.shared);
    b.st.cursor[1] = {0.5f, 0.0f, 0.1f};
    b.st.pointSelectStep(b.shared);
    size_t inside = 0;
    for (const tolm::OctreePoint& p : b.cloud->points)
        if (p.x >= -0.5f && p.x <= 0.5f && p.y >= -0.5f && p.y <= 0.0f) ++inside;
    EXPECT_EQ(size_t(b.shared.selectedPointCount.load()), inside + 1);
    b.st.cursor[1] = {0.0f, 0.0f, 0.1f};  // the box shrinks: the points it left go back
    b.st.pointSelectStep(b.shared);
    size_t inside2 = 0;
    for (const tolm::OctreePoint& p : b.cloud->points)
        if (p.x >= -0.5f && p.x <= 0.0f && p.y >= -0.5f && p.y <= 0.0f) ++inside2;
    EXPECT_EQ(size_t(b.shared.selectedPointCount.load()), inside2 + 1);
    size_t flagged = 0;
    for (uint8_t f : b.shared.pointFlags.items) flagged += f;
    EXPECT_EQ(flagged, inside2 + 1);
}

TEST(VrPointSelect, OverlayFollowsADesktopSelectionInSlices) {
    Rig r;
    r.st.selectionCapacity = 1000000;
    for (size_t i = 0; i < r.shared.pointFlags.items.size(); i += 2) r.shared.pointFlags.items[i] = 1;
    // The flags were written directly, so the new revision is what tells the overlay that the
    // selection changed elsewhere.
    r.shared.pointFlags.revision.fetch_add(1);
    r.st.updateSelectionOverlay(r.shared);
    EXPECT_FALSE(r.st.selectionRebuilding) << "a small cloud is done in one slice";
    EXPECT_EQ(r.st.selectionIndices.size(), (r.shared.pointFlags.items.size() + 1) / 2);
    // Two entries go for different reasons: point 0 is hidden but still flagged, point 2 is
    // visible but no longer flagged. The stale flag starts the prune, with no new revision.
    r.cloud->points[0].x = NAN;
    r.shared.pointFlags.items[2] = 0;
    r.st.selectionOverlayStale = true;
    r.st.now = 1.0;
    r.st.updateSelectionOverlay(r.shared);
    EXPECT_EQ(r.st.selectionIndices.size(), (r.shared.pointFlags.items.size() + 1) / 2 - 2) << "the prune drops both";
}

TEST(VrRequests, DesktopRequestsAreServedOncePerChange) {
    Rig r;
    r.st.addLine(r.shared, {0, 0, 0}, {1, 0, 0});
    r.st.addLine(r.shared, {0, 0, 0}, {0, 1, 0});
    // The serve compares the counter with the value it saw last, so a jump of 2 counts as one
    // request.
    r.shared.undoRequests.fetch_add(2);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.lines(), 1u) << "two raises between frames undo one step";
    r.shared.redoRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.lines(), 2u);

    // The virtual drive's Menu opens the menu panel, and again closes it.
    ASSERT_FALSE(r.st.menuOpen);
    r.shared.menuToggleRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_TRUE(r.st.menuOpen);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_TRUE(r.st.menuOpen) << "served once per raise";
    r.shared.menuToggleRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_FALSE(r.st.menuOpen);

    // A line operation with an empty selection records nothing; select-all then delete.
    const size_t steps = r.st.undoStack.size();
    // Operation 0 deletes the selected lines and 9, used below, selects all. The value is stored
    // before the counter goes up, since the counter announces it.
    r.shared.pendingLineOp.store(0);
    r.shared.lineOpRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.st.undoStack.size(), steps);
    r.shared.pendingLineOp.store(9);
    r.shared.lineOpRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.st.lineSelection.size(), 2u);
    r.shared.pendingLineOp.store(0);
    r.shared.lineOpRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.lines(), 0u);
    EXPECT_EQ(r.st.undoStack.size(), steps + 1);

    // A desktop line arrives on the active layer and goes with one undo; a record is kept only.
    tolm::LineSeg l;
    l.a[0] = r.cloud->origin.x, l.b[0] = r.cloud->origin.x + 2;
    tolm::setFixedText(l.layer, "elsewhere");
    r.shared.lineInbox.edit([&](std::vector<tolm::LineSeg>& v) { v.push_back(l); });
    tolm::VrEditRecord rec;
    rec.kind = 1;
    r.shared.editInbox.edit([&](std::vector<tolm::VrEditRecord>& v) { v.push_back(rec); });
    // Lines are taken in before records, so the first undo below takes the record and the second
    // the line.
    tolm::xrServeInboxes(r.st, r.shared);
    ASSERT_EQ(r.lines(), 1u);
    EXPECT_STREQ(r.line(0).layer, "0");
    EXPECT_EQ(r.st.undoStack.back().kind, 2) << "the record is the newest step";
    r.st.undo(r.shared);
    r.st.undo(r.shared);
    EXPECT_EQ(r.lines(), 0u);

    // Clearing all lines, and a bookmark of the live view.
    r.addLine({0, 0, 0}, {1, 1, 1});
    r.shared.clearLinesRequest.store(true);
    r.shared.addBookmarkRequests.fetch_add(1);
    tolm::xrServeEarlyRequests(r.st, r.shared);
    EXPECT_EQ(r.lines(), 0u);
    EXPECT_EQ(r.shared.bookmarkCount.load(), 1);

    // Counters raised before a session are not served when it starts.
    Rig s;
    // A plan toggle with no points selected would leave a toast, as the work-plane test shows, so
    // an empty toast tells that xrStartRequests took the current count as already served.
    s.shared.planToggleRequests.fetch_add(3);
    tolm::xrStartRequests(s.st, s.shared);
    tolm::xrServeEarlyRequests(s.st, s.shared);
    EXPECT_TRUE(s.st.toastText.empty());
}

TEST(VrRequests, SelectionIsSharedBothWays) {
    Rig r;
    square(r);
    r.shared.selection.replace({2, 9, 0});
    tolm::xrSelectionFromDesktop(r.st, r.shared);
    EXPECT_EQ(r.st.lineSelection, std::vector<int32_t>({2, 0})) << "indices past the list are dropped";
    r.st.lineSelection.push_back(1);
    tolm::xrSelectionToDesktop(r.st, r.shared);
    EXPECT_EQ(r.shared.selection.copy().size(), 3u);
    // The desktop's {3} was not read in between, so writing the session's {2, 0, 1} now would lose
    // it.
    r.shared.selection.replace({3});
    tolm::xrSelectionToDesktop(r.st, r.shared);
    EXPECT_EQ(r.shared.selection.copy(), std::vector<int32_t>({3})) << "a desktop change not yet taken stays";
}

}  // namespace
