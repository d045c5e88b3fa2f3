// Faces and moves over a flat ground sheet as a draughtsman makes them: a rectangle drawn with
// the line tool, its four lines selected by click and Shift+click and filled with Shift+F, one
// line grabbed 2 m along X with a typed distance, the opposite line turned by a typed 90
// degrees. The project saved through the File menu and read back holds lines and a face whose
// corners followed both moves.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

#include "drawing/face_loops.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace {

using nirpo_test::Json;

bool fgFlatSheet(const gui::fs::path& dir, gui::fs::path* las) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "ground", dir.string(), "--size", "20", "--spacing", "0.25", "--slope", "0",
                                  "--sigma", "0", "--air", "0", "--low", "0", "--quiet"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *las = dir / "terrain_noise.las";
    return gui::fs::exists(*las);
}

size_t fgCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Save project... through the File menu under path; waits for the n-th saved message.
bool fgSaveAs(gui::Session& s, const std::string& path, size_t n) {
    if (!gui::clickWhenShown(s, "File", "") || !gui::clickWhenShown(s, "Save project...", "") ||
        !gui::focusField(s, "##fdname", gui::kFileDialog))
        return false;
    if (!s.key("End") || !s.key("shift+Home") || !s.key("Delete") || !s.type(path) || !s.key("Return")) return false;
    return s.waitUntil([&] { return fgCount(s.program->err(), "[project] Project saved.") >= n; }, 2000);
}

bool fgRead(const std::string& path, std::vector<tolm::LineSeg>* lines, std::vector<tolm::Face>* faces,
            std::string* error) {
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
