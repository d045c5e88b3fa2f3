// Faces and moves over a flat ground sheet as a draughtsman makes them: a rectangle drawn with
// the line tool, its four lines selected by click and Shift+click and filled with Shift+F, the
// face clicked and deleted with its lines kept, then brought back with Ctrl+Z, one
// line grabbed 2 m along X with a typed distance, the opposite line turned by a typed 90
// degrees. The project saved before and after the moves and read back holds lines and a face
// whose corners followed both moves. Then two loose lines made a face with two connectors, a
// grab cancelled by a right click, the face cut by the knife, a corner slid along its line, one
// half turned into a 3D surface whose corner is Ctrl+dragged up along its normal, the other
// half extruded 1 m along its normal: the project read back holds the lifted corner and the cap.
// Last, on a second quad, the knife put away with Esc and a closed cut round a hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json_flat.h"
#include "drawing/face_loops.h"
#include "gui/drawing_prelude.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace {

size_t fgCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Save project... through the File menu under path; waits for the n-th saved message and
// closes the summary.
bool fgSaveAs(gui::Session& s, const std::string& path, size_t n) {
    if (!gui::clickWhenShown(s, "File", "") || !gui::clickWhenShown(s, "Save project...", "") ||
        !gui::answerFileDialog(s, path))
        return false;
    if (!s.waitUntil([&] { return fgCount(s.program->err(), "[project] Project saved.") >= n; }, 2000)) return false;
    // The save's summary is a modal window over the view: OK closes it.
    if (!s.waitUntil([&] { return s.find("OK", "Project saved##saveok").type == nirpo_test::Json::Object; }, 600))
        return false;
    return s.click("OK", "Project saved##saveok");
}

std::string fgStatus(gui::Session& s) {
    return s.windows()["status"].str();
}

bool fgStatusStarts(gui::Session& s, const std::string& text, int frames = 600) {
    return s.waitForStatus(gui::textStarts(text), frames);
}

// A tool's line drawn over the view that holds text (a gesture in progress).
bool fgPill(gui::Session& s, const std::string& text) {
    std::string req = R"({"cmd":"list","q":)";
    tolm::jsonAppendString(req, text);
    return !s.request(req + "}")["items"].a.empty();
}

// One loose line with the line tool on: two clicks, a right click ends it.
bool fgLooseLine(gui::Session& s, int x0, int y0, int x1, int y1) {
    return s.clickAt(x0, y0) && s.clickAt(x1, y1) && s.clickAt(x1 + 40, y1 + 40, 3);
}

bool fgRead(const std::string& path, std::vector<tolm::LineSeg>* lines, std::vector<tolm::Face>* faces,
            std::string* error) {
    tolm::VrShared shared;
    std::string layout, cloud, sections, panels;
    if (!tolm::readProjectFile(path, shared, &layout, &cloud, error, &sections, nullptr, &panels, {}, nullptr,
                               nullptr, false, nullptr))
        return false;
    *lines = shared.lines.copy();
    *faces = shared.faces.copy();
    return true;
}

}  // namespace

TEST(FaceGestures, CreateFaceGrabAndRotateFollowTheFace) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(gui::writeFlatSheet(data.path, &las));
    const std::string before = (data.path / "face.nirpo").string();
    const std::string after = (data.path / "moved.nirpo").string();
    {
        gui::Session s({las.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
        gui::ScreenRect view;
        ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
        const int cx = view.cx(), cy = view.cy();
        const int x0 = cx - 100, x1 = cx + 100, y0 = cy - 70, y1 = cy + 70;
        // The rectangle: four clicks, the fifth on the first end, a right click ends the chain.
        ASSERT_TRUE(gui::startLineTool(s, cx, cy));
        for (auto [x, y] : std::vector<std::pair<int, int>>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}})
            ASSERT_TRUE(s.clickAt(x, y));
        ASSERT_TRUE(s.clickAt(cx, cy, 3));
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return fgStatus(s) == "Line tool off"; })) << fgStatus(s);
        // Click and Shift+click the four lines, then Shift+F.
        ASSERT_TRUE(s.clickAt(cx, y0));
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(x1, cy));
        ASSERT_TRUE(s.clickAt(cx, y1));
        ASSERT_TRUE(s.clickAt(x0, cy));
        const bool filled = gui::keyUntil(s, "f", [&] { return s.statusSeen(gui::textStarts("Face created")); });
        ASSERT_TRUE(s.hold("shift", false));
        ASSERT_TRUE(filled) << s.statusLog();
        ASSERT_TRUE(fgSaveAs(s, before, 1)) << s.program->err();
        {
            // The save's thumbnail is the view as shown, read back (no frame drawn for it).
            std::ifstream saved(before);
            const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("\"thumb\""), std::string::npos) << "the saved project has no thumbnail";
        }
        // Esc clears the selection; a click inside the face selects it through its lines; Delete
        // asks, "Delete face, keep lines" takes the face alone, Ctrl+Z brings it back (the face
        // read back at the end). The Draw / Edit panel tells the selection and the Undo count.
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] {
            return gui::revealInWindow(s, "Selected: 0 lines", "Draw / Edit").type == nirpo_test::Json::Object;
        })) << fgStatus(s);
        ASSERT_TRUE(s.clickAt(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitForStatus(gui::textIs("Selected face (4 lines)"), 600)) << s.statusLog();
        const std::string kFaceModal = "Delete face(s)?##facedel";
        bool asked = false;
        for (int tries = 0; tries < 3 && !asked; ++tries) {
            ASSERT_TRUE(s.hover(cx + 10, cy + 10));
            ASSERT_TRUE(s.key("Delete"));
            asked = s.waitUntil(
                [&] { return s.find("Delete face, keep lines", kFaceModal).type == nirpo_test::Json::Object; }, 300);
        }
        ASSERT_TRUE(asked) << s.program->err();
        ASSERT_TRUE(s.click("Delete face, keep lines", kFaceModal));
        ASSERT_TRUE(s.waitForStatus(gui::textIs("Face(s) deleted, lines kept"), 600)) << s.statusLog();
        // Ctrl+Z is pressed over the view again only while the Undo count has not dropped: a
        // second undo would take back the Shift+F too.
        const long long beforeUndo = gui::drawingUndoCount(s);
        ASSERT_GT(beforeUndo, 0) << fgStatus(s);
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        const bool undone = gui::chordUntil(s, "ctrl", "z", [&] {
            if (gui::drawingUndoCount(s) < beforeUndo) return true;
            s.hover(cx + 10, cy + 10);  // the count is read with the pointer over the panel
            return false;
        });
        ASSERT_TRUE(undone) << "status: " << fgStatus(s) << "; undo steps: " << gui::drawingUndoCount(s);
        // The top line alone, G, X, "2", Enter (the view hovered again after the panel).
        ASSERT_TRUE(s.clickAt(cx + 20, y0));
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(gui::keyUntil(s, "g", [&] { return fgPill(s, "LINES MOVE"); })) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "x", [&] { return fgPill(s, "[X]"); })) << "no X lock";
        ASSERT_TRUE(gui::keyUntil(s, "2", [&] { return fgPill(s, "typed 2 m"); })) << "the typed 2 was not taken";
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !fgPill(s, "LINES MOVE"); }));
        // The bottom line, R, "90", Enter.
        ASSERT_TRUE(s.clickAt(cx - 20, y1));
        ASSERT_TRUE(s.hover(cx + 10, cy - 10));
        ASSERT_TRUE(gui::keyUntil(s, "r", [&] { return fgPill(s, "ROTATE about"); })) << fgStatus(s);
        ASSERT_TRUE(s.type("90"));
        ASSERT_TRUE(s.waitUntil([&] { return fgPill(s, "+90.00 deg  (typed)"); }, 600)) << "the typed 90 was not taken";
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !fgPill(s, "ROTATE about"); }));
        ASSERT_TRUE(fgSaveAs(s, after, 2)) << s.program->err();

        // Left of it, two loose lines: Shift+F joins them with two connectors into a face.
        const int lx0 = cx - 300, lx1 = cx - 160, ly0 = cy - 50, ly1 = cy + 50, lm = (lx0 + lx1) / 2;
        ASSERT_TRUE(s.hover(lm, cy));
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return fgStatus(s) == "Line tool on (D turns it off)"; }));
        ASSERT_TRUE(fgLooseLine(s, lx0, ly0, lx1, ly0));
        ASSERT_TRUE(fgLooseLine(s, lx0, ly1, lx1, ly1));
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return fgStatus(s) == "Line tool off"; }));
        ASSERT_TRUE(s.clickAt(lm, ly0));
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(lm, ly1));
        ASSERT_TRUE(s.hold("shift", false));
        std::string created;
        ASSERT_TRUE(gui::chordUntil(s, "shift", "f", [&] { return s.statusSeen(gui::textStarts("Face created"), &created); }))
            << s.statusLog();
        EXPECT_EQ(created, "Face created (4 vertices, 2 connector(s))");

        // A line grabbed and the grab cancelled by a right click: nothing moves.
        ASSERT_TRUE(s.clickAt(lm - 30, ly1));
        ASSERT_TRUE(gui::keyUntil(s, "g", [&] { return fgPill(s, "LINES MOVE"); }));
        ASSERT_TRUE(s.hover(lm - 10, ly1 + 30));
        ASSERT_TRUE(s.clickAt(lm - 10, ly1 + 30, 3));
        ASSERT_TRUE(fgStatusStarts(s, "Reposition: cancelled")) << fgStatus(s);

        // The knife: the face clicked, K, two clicks outside it on opposite sides, Enter.
        ASSERT_TRUE(s.clickAt(lm + 10, cy + 5));
        ASSERT_TRUE(fgStatusStarts(s, "Selected face (4 lines)")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "k", [&] { return fgStatus(s).rfind("Knife: click a path", 0) == 0; }))
            << fgStatus(s);
        ASSERT_TRUE(s.clickAt(lm - 10, ly0 - 40));
        ASSERT_TRUE(s.clickAt(lm + 10, ly1 + 40));
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return fgStatus(s).rfind("Knife:", 0) != 0; })) << fgStatus(s);
        EXPECT_TRUE(s.statusSeen(gui::textStarts("Face sliced in two ("))) << s.statusLog();

        // The slide: a corner clicked, Shift+V, a move down its connector and a click.
        ASSERT_TRUE(s.clickAt(lx0, ly0));
        ASSERT_TRUE(gui::chordUntil(s, "shift", "v", [&] { return fgStatus(s).rfind("Slide: move", 0) == 0; }))
            << fgStatus(s);
        ASSERT_TRUE(s.hover(lx0, ly0 + 15));
        ASSERT_TRUE(s.hover(lx0 + 2, ly0 + 25));
        ASSERT_TRUE(s.clickAt(lx0 + 2, ly0 + 25));
        ASSERT_TRUE(fgStatusStarts(s, "Vertex slid along its line")) << fgStatus(s);

        // Face -> 3D surface on the left half: Accept meshes it, the lines stay.
        ASSERT_TRUE(s.clickAt(lx0 + 20, cy + 5));
        ASSERT_TRUE(fgStatusStarts(s, "Selected face (")) << fgStatus(s);
        ASSERT_TRUE(gui::showDockedPanel(s, "Surfaces"));
        ASSERT_TRUE(gui::clickInSight(s, "Face -> 3D surface", "Surfaces"));
        ASSERT_TRUE(gui::clickInSight(s, "Accept (Enter)##f2s", "Surfaces")) << s.statusLog();
        std::string converted;
        ASSERT_TRUE(s.waitForStatus(gui::textStarts("Face converted to a 3D surface ("), 600, &converted)) << s.statusLog();
        EXPECT_NE(converted.find("); lines kept"), std::string::npos) << converted;
        // The surface clicked, then its corner Ctrl+dragged up: along its normal, set on release
        // (snaps suspended with F10, or the sheet's points would hold it at their level).
        ASSERT_TRUE(s.clickAt(lx0 + 20, cy + 5));
        ASSERT_TRUE(fgStatusStarts(s, "Selected 3D surface")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "F10", [&] { return fgStatus(s) == "All snaps suspended (F10 restores them)"; }));
        ASSERT_TRUE(s.hold("ctrl", true));
        const bool dragged = s.drag(lx0, ly1, lx0, ly1 - 40, 1, 6);
        ASSERT_TRUE(s.hold("ctrl", false));
        ASSERT_TRUE(dragged);
        EXPECT_TRUE(fgStatusStarts(s, "Surface point: dragging along the surface normal")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "F10", [&] { return fgStatus(s) == "Snaps restored (F10)"; }));
        ASSERT_TRUE(s.hover(lx1 - 20, cy + 5));

        // The extrude: the right half's edges, E, N, "1", Enter: a cap 1 m along its normal.
        ASSERT_TRUE(s.clickAt(lx1 - 20, cy + 5));
        ASSERT_TRUE(fgStatusStarts(s, "Selected face (")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "e", [&] { return fgPill(s, "LINES EXTRUDE"); }));
        ASSERT_TRUE(gui::keyUntil(s, "n", [&] { return fgPill(s, "[N]"); })) << "no normal lock";
        ASSERT_TRUE(s.type("1"));
        ASSERT_TRUE(s.waitUntil([&] { return fgPill(s, "EXTRUDE  1.000 m"); }, 600));
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !fgPill(s, "LINES EXTRUDE"); }));

        // Below the two halves, a second quad from two loose lines (each chain ended by a right
        // click beside its last end). The knife armed on it and Esc: nothing is cut. Then three
        // clicks inside and a click on the first point: a closed cut, two faces round a hole.
        const int qx0 = lx0, qx1 = cx - 170, qy0 = cy + 115, qy1 = cy + 185, qm = (qx0 + qx1) / 2, qc = cy + 150;
        ASSERT_TRUE(s.hover(qm, qc));
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return fgStatus(s) == "Line tool on (D turns it off)"; }));
        for (int y : {qy0, qy1}) {
            ASSERT_TRUE(s.clickAt(qx0, y));
            ASSERT_TRUE(s.clickAt(qx1, y));
            ASSERT_TRUE(s.clickAt(qx1 + 15, y + 20, 3));
        }
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return fgStatus(s) == "Line tool off"; }));
        ASSERT_TRUE(s.clickAt(qm, qy0));
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(qm, qy1));
        ASSERT_TRUE(s.hold("shift", false));
        ASSERT_TRUE(gui::chordUntil(s, "shift", "f", [&] { return s.statusSeen(gui::textStarts("Face created")); }))
            << s.statusLog();
        ASSERT_TRUE(s.clickAt(qm + 40, qc));
        ASSERT_TRUE(fgStatusStarts(s, "Selected face (4 lines)")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "k", [&] { return fgStatus(s).rfind("Knife: click a path", 0) == 0; }))
            << fgStatus(s);
        ASSERT_TRUE(s.clickAt(qm - 20, qc - 18));
        ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return fgStatus(s) == "Knife: cancelled"; })) << fgStatus(s);
        ASSERT_TRUE(s.clickAt(qm + 40, qc));
        ASSERT_TRUE(fgStatusStarts(s, "Selected face (4 lines)")) << fgStatus(s);
        ASSERT_TRUE(gui::keyUntil(s, "k", [&] { return fgStatus(s).rfind("Knife: click a path", 0) == 0; }))
            << fgStatus(s);
        for (auto [x, y] : std::vector<std::pair<int, int>>{{qm - 20, qc - 18}, {qm + 20, qc - 18}, {qm, qc + 15}})
            ASSERT_TRUE(s.clickAt(x, y));
        ASSERT_TRUE(s.clickAt(qm - 20, qc - 18));
        ASSERT_TRUE(fgStatusStarts(s, "Knife: cut-out -> two faces (")) << fgStatus(s);
        const std::string extruded = (data.path / "extruded.nirpo").string();
        ASSERT_TRUE(fgSaveAs(s, extruded, 3)) << s.program->err();
        EXPECT_EQ(s.close(), 0) << s.program->err();

        std::vector<tolm::LineSeg> xlines;
        std::vector<tolm::Face> xfaces;
        std::string xerror;
        ASSERT_TRUE(fgRead(extruded, &xlines, &xfaces, &xerror)) << xerror;
        // The sheet is level: one face lies wholly 1 m above or below it (the cap).
        const double z0 = xlines[0].a[2];
        int caps = 0;
        for (const tolm::Face& f : xfaces) {
            bool all = !f.v.empty();
            for (size_t i = 2; i < f.v.size(); i += 3) all = all && std::fabs(std::fabs(f.v[i] - z0) - 1.0) < 1e-6;
            caps += all ? 1 : 0;
        }
        EXPECT_EQ(caps, 1) << xfaces.size() << " faces";
        // The surface's dragged corner left the sheet's level.
        tolm::VrShared read;
        std::string layout, cloud, sections, panels;
        ASSERT_TRUE(tolm::readProjectFile(extruded, read, &layout, &cloud, &xerror, &sections, nullptr, &panels, {},
                                          nullptr, nullptr, false, nullptr))
            << xerror;
        ASSERT_EQ(read.surfaces.items.size(), 1u);
        double lifted = 0.0;
        const std::vector<double>& v = read.surfaces.items[0].vertices;
        for (size_t i = 2; i < v.size(); i += 3) lifted = std::max(lifted, std::fabs(v[i] - z0));
        EXPECT_GT(lifted, 0.05);
    }
    std::vector<tolm::LineSeg> lines0, lines;
    std::vector<tolm::Face> faces0, faces;
    std::string error;
    ASSERT_TRUE(fgRead(before, &lines0, &faces0, &error)) << error;
    ASSERT_TRUE(fgRead(after, &lines, &faces, &error)) << error;
    // Shift+F on a closed loop: one face of 4 corners, no new line.
    ASSERT_EQ(lines0.size(), 4u);
    ASSERT_EQ(faces0.size(), 1u);
    EXPECT_EQ(faces0[0].v.size(), 12u);
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(faces.size(), 1u);
    const std::vector<glm::dvec3> ring = tolm::faceRing(faces[0]);
    ASSERT_EQ(ring.size(), 4u);
    // Every corner sits on a line end: the face followed both moves.
    for (const glm::dvec3& c : ring) {
        bool onEnd = false;
        for (const tolm::LineSeg& l : lines)
            onEnd = onEnd || tolm::samePoint(c, tolm::toVec(l.a)) || tolm::samePoint(c, tolm::toVec(l.b));
        EXPECT_TRUE(onEnd) << c.x << " " << c.y;
    }
    // The top line: both ends exactly 2 m along X (the landed cloud's level work plane).
    for (int e = 0; e < 2; ++e) {
        const glm::dvec3 was = tolm::toVec(e ? lines0[0].b : lines0[0].a);
        const glm::dvec3 now = tolm::toVec(e ? lines[0].b : lines[0].a);
        EXPECT_NEAR(now.x - was.x, 2.0, 1e-9);
        EXPECT_EQ(now.y, was.y);
        EXPECT_EQ(now.z, was.z);
    }
    // The bottom line turned 90 degrees about its centre.
    const glm::dvec3 c0 = tolm::toVec(lines0[2].a), d0 = tolm::toVec(lines0[2].b);
    const glm::dvec3 m = 0.5 * (c0 + d0);
    const glm::dvec3 c1 = tolm::toVec(lines[2].a), d1 = tolm::toVec(lines[2].b);
    EXPECT_NEAR(c1.x, m.x - (c0.y - m.y), 1e-6);
    EXPECT_NEAR(c1.y, m.y + (c0.x - m.x), 1e-6);
    EXPECT_NEAR(d1.x, m.x - (d0.y - m.y), 1e-6);
    // The side lines were stretched to the moved ends.
    EXPECT_TRUE(tolm::samePoint(tolm::toVec(lines[1].a), tolm::toVec(lines[0].b)));
    EXPECT_TRUE(tolm::samePoint(tolm::toVec(lines[3].b), tolm::toVec(lines[0].a)));
    EXPECT_TRUE(tolm::samePoint(tolm::toVec(lines[1].b), c1));
    EXPECT_TRUE(tolm::samePoint(tolm::toVec(lines[3].a), d1));
}
