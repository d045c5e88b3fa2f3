// Drawing over a flat ground sheet with the line tool as a draughtsman does: D, clicks snapped
// to the cloud, typed lengths, an axis lock, a Shift click, a click beside a line end and a
// dimension; then a line selected with its handles shown, and the dimension's handle dragged
// onto a line end. The project saved through the File menu and read back holds the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/drawing_prelude.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace {

using nirpo_test::Json;

glm::dvec3 ltVec(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

bool ltErrHas(gui::Session& s, const std::string& text, int frames = 2000) {
    return s.waitUntil([&] { return s.program->err().find(text) != std::string::npos; }, frames);
}

}  // namespace

TEST(LineTool, DrawsSnappedTypedAndLockedLines) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(gui::writeFlatSheet(data.path, &las));
    const std::string project = (data.path / "drawn.nirpo").string();
    {
        gui::Session s({las.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
        gui::ScreenRect view;
        ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
        const int cx = view.cx() - 40, cy = view.cy();
        ASSERT_TRUE(gui::startLineTool(s, cx, cy));
        // Two clicks on the sheet: the first line.
        ASSERT_TRUE(s.clickAt(cx - 80, cy + 10));
        ASSERT_TRUE(s.clickAt(cx + 30, cy + 20));
        // 2.5 m toward the cursor, typed with a decimal comma.
        ASSERT_TRUE(s.hover(cx + 30, cy + 90));
        ASSERT_TRUE(s.type("2,5"));
        ASSERT_TRUE(s.key("Return"));
        // X locks world X (no work plane): 3 m along it.
        ASSERT_TRUE(s.hover(cx + 100, cy + 60));
        ASSERT_TRUE(s.key("x"));
        ASSERT_TRUE(s.waitFrames(2));
        ASSERT_TRUE(s.type("3"));
        ASSERT_TRUE(s.key("Return"));
        // A Shift click steps the direction by 15 degrees.
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(cx + 60, cy - 50));
        ASSERT_TRUE(s.hold("shift", false));
        // A right click ends the chain; a click a few pixels from the first end starts on it.
        ASSERT_TRUE(s.clickAt(cx - 150, cy - 60, 3));
        ASSERT_TRUE(s.clickAt(cx - 77, cy + 12));
        ASSERT_TRUE(s.clickAt(cx - 120, cy + 70));
        ASSERT_TRUE(s.clickAt(cx - 150, cy - 60, 3));
        // A dimension: both ends, then its offset.
        const int ax = cx - 200, ay = cy + 120;
        ASSERT_TRUE(s.key("6"));
        ASSERT_TRUE(s.waitFrames(2));
        ASSERT_TRUE(s.clickAt(ax, ay));
        ASSERT_TRUE(s.clickAt(cx - 120, cy + 130));
        ASSERT_TRUE(s.clickAt(cx - 160, cy + 190));
        ASSERT_TRUE(s.key("d"));  // the line tool off: clicks select
        ASSERT_TRUE(s.waitFrames(2));

        // A clicked line shows handles at its ends.
        const gui::ScreenRect endBox{cx - 90, cy, 20, 20};
        gui::Image before, after;
        ASSERT_TRUE(gui::waitForStill(s, endBox, before));
        ASSERT_TRUE(s.clickAt(cx - 25, cy + 15));
        EXPECT_TRUE(gui::waitForImage(
            s, endBox, [&](const gui::Image& img) { return gui::meanDifference(before, img) > 3.0; }, after, 600));

        // The dimension selected by a click on its dimension line (the offset click lies on it);
        // its first handle dragged onto the first line's start snaps there (read back below).
        ASSERT_TRUE(s.clickAt(cx - 160, cy + 190));
        ASSERT_TRUE(s.hover(ax + 20, ay - 20));
        ASSERT_TRUE(s.drag(ax, ay, cx - 80, cy + 10, 1, 8));

        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, project));
        ASSERT_TRUE(ltErrHas(s, "[project] Project saved.")) << s.program->err();
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
    tolm::VrShared shared;
    std::string layout, cloud, error, sections, panels;
    ASSERT_TRUE(tolm::readProjectFile(project, shared, &layout, &cloud, &error, &sections, nullptr, &panels, {},
                                      nullptr, nullptr, false, nullptr))
        << error;
    const std::vector<tolm::LineSeg> lines = shared.lines.copy();
    ASSERT_EQ(lines.size(), 5u);
    // A chain: each line starts where the last ended.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(ltVec(lines[i].a), ltVec(lines[i - 1].b)) << i;
    // The clicked ends are sheet points: the sheet is level (its points to LAS precision).
    const double z = lines[0].a[2];
    EXPECT_NEAR(lines[0].b[2], z, 1e-5);
    const glm::dvec3 d0 = ltVec(lines[0].b) - ltVec(lines[0].a);
    EXPECT_GT(glm::length(d0), 0.5);
    // Typed 2.5 m.
    EXPECT_NEAR(glm::length(ltVec(lines[1].b) - ltVec(lines[1].a)), 2.5, 1e-9);
    // X and 3 m: along world X only.
    const glm::dvec3 d2 = ltVec(lines[2].b) - ltVec(lines[2].a);
    EXPECT_NEAR(std::fabs(d2.x), 3.0, 1e-9);
    EXPECT_EQ(d2.y, 0.0);
    EXPECT_EQ(d2.z, 0.0);
    // Shift: a 15-degree step in the level work plane the landed cloud brings.
    const glm::dvec3 d3 = ltVec(lines[3].b) - ltVec(lines[3].a);
    const double steps = std::atan2(d3.y, d3.x) * 180.0 / 3.14159265358979323846 / 15.0;
    EXPECT_NEAR(steps, std::round(steps), 1e-6) << d3.x << " " << d3.y;
    EXPECT_EQ(d3.z, 0.0);
    // The click beside the first end lands on it exactly.
    EXPECT_EQ(ltVec(lines[4].a), ltVec(lines[0].a));
    EXPECT_NEAR(lines[4].b[2], z, 1e-5);
    // The dimension, with an offset.
    const std::vector<tolm::Dimension> dims = shared.copyDimensions();
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_GT(glm::length(ltVec(dims[0].off)), 0.1);
    // Its first handle dragged onto the first line's start.
    EXPECT_EQ(ltVec(dims[0].a), ltVec(lines[0].a));
}
