// Faces and moves over a flat ground sheet as a draughtsman makes them: a rectangle drawn with
// the line tool, its four lines selected by click and Shift+click and filled with Shift+F, the
// face clicked and deleted with its lines kept, then brought back with Ctrl+Z, one
// line grabbed 2 m along X with a typed distance, the opposite line turned by a typed 90
// degrees. The project saved before and after the moves and read back holds lines and a face
// whose corners followed both moves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
        ASSERT_TRUE(s.key("d"));
        ASSERT_TRUE(s.waitFrames(3));
        // Click and Shift+click the four lines, then Shift+F.
        ASSERT_TRUE(s.clickAt(cx, y0));
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(x1, cy));
        ASSERT_TRUE(s.clickAt(cx, y1));
        ASSERT_TRUE(s.clickAt(x0, cy));
        ASSERT_TRUE(s.key("f"));
        ASSERT_TRUE(s.hold("shift", false));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(fgSaveAs(s, before, 1)) << s.program->err();
        // Esc clears the selection; a click inside the face selects it through its lines; Delete
        // asks, "Delete face, keep lines" takes the face alone, Ctrl+Z brings it back (the face
        // read back at the end).
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.key("Escape"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.clickAt(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["status"].str() == "Selected face (4 lines)"; }, 600))
            << s.windows()["status"].str();
        const std::string kFaceModal = "Delete face(s)?##facedel";
        bool asked = false;
        for (int tries = 0; tries < 3 && !asked; ++tries) {
            ASSERT_TRUE(s.key("Delete"));
            asked = s.waitUntil(
                [&] { return s.find("Delete face, keep lines", kFaceModal).type == nirpo_test::Json::Object; }, 300);
        }
        ASSERT_TRUE(asked) << s.program->err();
        ASSERT_TRUE(s.click("Delete face, keep lines", kFaceModal));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["status"].str() == "Face(s) deleted, lines kept"; }, 600))
            << s.windows()["status"].str();
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.key("ctrl+z"));
        ASSERT_TRUE(s.waitFrames(3));
        // The top line alone, G, X, "2", Enter (the view hovered again after the dialog).
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitFrames(5));
        ASSERT_TRUE(s.clickAt(cx + 20, y0));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.hover(cx + 10, cy + 10));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.key("g"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.key("x"));
        ASSERT_TRUE(s.waitFrames(2));
        ASSERT_TRUE(s.type("2"));
        ASSERT_TRUE(s.waitFrames(2));
        ASSERT_TRUE(s.key("Return"));
        ASSERT_TRUE(s.waitFrames(3));
        // The bottom line, R, "90", Enter.
        ASSERT_TRUE(s.clickAt(cx - 20, y1));
        ASSERT_TRUE(s.hover(cx + 10, cy - 10));
        ASSERT_TRUE(s.key("r"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(s.type("90"));
        ASSERT_TRUE(s.waitFrames(2));
        ASSERT_TRUE(s.key("Return"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(fgSaveAs(s, after, 2)) << s.program->err();
        EXPECT_EQ(s.close(), 0) << s.program->err();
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
