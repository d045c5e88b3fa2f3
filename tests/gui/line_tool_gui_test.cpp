// Drawing over a flat ground sheet with the line tool as a draughtsman does: D, clicks snapped
// to the cloud with the work plane on, typed lengths, an axis lock, a Shift click, a click beside a line end and a
// dimension; a rectangle, a polyline, a circle through its three points, a point marker and a
// measure; a click beside a line end with its snap off; then a line selected with its handles
// shown, and the dimension's handle dragged onto a line end. The project saved through the File
// menu and read back holds the result. Every key is pressed until its effect shows in the
// tool's line over the view or in the status line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/json_flat.h"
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

// A line of the line tool drawn over the view that holds text.
bool ltPill(gui::Session& s, const std::string& text) {
    std::string req = R"({"cmd":"list","q":)";
    tolm::jsonAppendString(req, text);
    return !s.request(req + "}")["items"].a.empty();
}

// The word of the snap marker at the cursor ("CLOUD", "PLANE", ...).
bool ltMarkerSays(gui::Session& s, const std::string& word) {
    std::string req = R"({"cmd":"list","q":)";
    tolm::jsonAppendString(req, word);
    const Json found = s.request(req + "}");
    for (const Json& item : found["items"].a)
        if (item["label"].str() == word) return true;
    return false;
}

bool ltStatusHas(gui::Session& s, const std::string& text) {
    return s.windows()["status"].str().find(text) != std::string::npos;
}

// The typed-length line ("L 2.5_ m   Enter: place ...").
constexpr const char* kLtTyped = "_ m   Enter";

// Types a length until the tool's line shows it: what arrived of a lost try is cleared with Esc
// first (Esc with nothing typed would end the shape).
bool ltTypeLength(gui::Session& s, const std::string& text, const std::string& shown) {
    for (int i = 0; i < 3; ++i) {
        if (ltPill(s, kLtTyped) &&
            !(s.key("Escape") && s.waitUntil([&] { return !ltPill(s, kLtTyped); }, 300)))
            continue;
        if (!s.type(text)) return false;
        if (s.waitUntil([&] { return ltPill(s, "L " + shown + "_ m"); }, 300)) return true;
    }
    return false;
}

// Enter places the typed length: pressed until the typed line has gone.
bool ltPlaceTyped(gui::Session& s) {
    return gui::keyUntil(s, "Return", [&] { return !ltPill(s, kLtTyped); });
}

// A shape chosen by its digit, once its prompt shows.
bool ltShape(gui::Session& s, const std::string& digit, const std::string& prompt) {
    return gui::keyUntil(s, digit, [&] { return ltPill(s, prompt); });
}

// A snap key pressed until the status line reports the snap "ON" or "OFF".
bool ltSnap(gui::Session& s, const std::string& key, bool on) {
    const std::string text = std::string(on ? " snap ON (" : " snap OFF (") + key + ")";
    return gui::keyUntil(s, key, [&] { return ltStatusHas(s, text); });
}

// The lines' ends as points.
glm::dvec3 ltA(const tolm::LineSeg& l) {
    return ltVec(l.a);
}
glm::dvec3 ltB(const tolm::LineSeg& l) {
    return ltVec(l.b);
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
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return ltPill(s, "LINE  click"); })) << "D: the line tool";
        ASSERT_TRUE(ltSnap(s, "F7", true));
        // The work plane the landed cloud brings stays on: over the sheet the cloud point takes
        // the click, and the marker says so.
        ASSERT_TRUE(s.hover(cx - 80, cy + 10));
        EXPECT_TRUE(s.waitUntil([&] { return ltMarkerSays(s, "CLOUD"); }, 600));
        // Two clicks on the sheet: the first line.
        ASSERT_TRUE(s.clickAt(cx - 80, cy + 10));
        ASSERT_TRUE(s.clickAt(cx + 30, cy + 20));
        // 2.5 m toward the cursor, typed with a decimal comma.
        ASSERT_TRUE(s.hover(cx + 30, cy + 90));
        ASSERT_TRUE(ltTypeLength(s, "2,5", "2.5"));
        ASSERT_TRUE(ltPlaceTyped(s));
        // X locks world X (no work plane): 3 m along it.
        ASSERT_TRUE(s.hover(cx + 100, cy + 60));
        ASSERT_TRUE(gui::keyUntil(s, "x", [&] { return ltPill(s, "AXIS LOCK X"); }));
        ASSERT_TRUE(ltTypeLength(s, "3", "3"));
        ASSERT_TRUE(ltPlaceTyped(s));
        // A Shift click steps the direction by 15 degrees.
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(cx + 60, cy - 50));
        ASSERT_TRUE(s.hold("shift", false));
        // A right click ends the chain; a click a few pixels from the first end starts on it.
        ASSERT_TRUE(s.clickAt(cx - 150, cy - 60, 3));
        ASSERT_TRUE(s.clickAt(cx - 77, cy + 12));
        ASSERT_TRUE(s.clickAt(cx - 100, cy + 60));
        ASSERT_TRUE(s.clickAt(cx - 150, cy - 60, 3));

        // The shapes, on the sheet's empty right part. A rectangle: two corners and a side point.
        ASSERT_TRUE(ltShape(s, "2", "RECT"));
        ASSERT_TRUE(s.clickAt(cx + 119, cy + 24));
        ASSERT_TRUE(s.clickAt(cx + 209, cy + 24));
        ASSERT_TRUE(s.clickAt(cx + 209, cy + 51));
        // A polyline of three points, ended by a right click.
        const int px[3] = {cx + 289, cx + 329, cx + 299}, py[3] = {cy - 21, cy - 11, cy + 4};
        ASSERT_TRUE(ltShape(s, "7", "POLYLINE"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.clickAt(px[i], py[i]));
        ASSERT_TRUE(s.clickAt(cx + 260, cy - 60, 3));
        // A circle through the polyline's three points (each click snaps to its end).
        ASSERT_TRUE(ltShape(s, "3", "CIRCLE 3P"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.clickAt(px[i], py[i]));
        // Point info: the point, then where its box goes.
        ASSERT_TRUE(ltShape(s, "0", "POINT INFO"));
        ASSERT_TRUE(s.clickAt(cx + 149, cy - 41));
        ASSERT_TRUE(s.clickAt(cx + 159, cy - 71));
        // A measure adds nothing to the drawing.
        ASSERT_TRUE(ltShape(s, "9", "MEASURE"));
        ASSERT_TRUE(s.clickAt(cx + 119, cy - 21));
        ASSERT_TRUE(s.clickAt(cx + 169, cy - 31));
        // With the end and on-line snaps off, a click a few pixels from the rectangle's first
        // corner lands on the cloud beside it, not on the corner.
        ASSERT_TRUE(ltShape(s, "1", "LINE  click"));
        ASSERT_TRUE(ltSnap(s, "F1", false));
        ASSERT_TRUE(ltSnap(s, "F5", false));
        ASSERT_TRUE(s.clickAt(cx + 115, cy + 20));
        ASSERT_TRUE(s.clickAt(cx + 129, cy + 74));
        ASSERT_TRUE(s.clickAt(cx + 260, cy - 60, 3));
        ASSERT_TRUE(ltSnap(s, "F5", true));
        ASSERT_TRUE(ltSnap(s, "F1", true));
        // A dimension: both ends, then its offset, on the work plane beside the sheet.
        const int ax = cx - 200, ay = cy + 120;
        ASSERT_TRUE(ltShape(s, "6", "DIMENSION  click both ends, then a third point sets the offset"));
        ASSERT_TRUE(s.clickAt(ax, ay));
        ASSERT_TRUE(s.clickAt(cx - 120, cy + 130));
        // The prompt follows the clicks: the third sets the offset.
        EXPECT_TRUE(s.waitUntil([&] { return ltPill(s, "DIMENSION  click the offset side"); }, 600));
        ASSERT_TRUE(s.clickAt(cx - 160, cy + 190));
        // The line tool off: clicks select.
        ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return !ltPill(s, "LINE  click"); }));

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
    // The chain (4), the line from beside its first end, the rectangle (4), the polyline (2),
    // the circle (32), the line from beside the rectangle's corner.
    ASSERT_EQ(lines.size(), 44u);
    // A chain: each line starts where the last ended.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(ltVec(lines[i].a), ltVec(lines[i - 1].b)) << i;
    // The clicked ends are sheet points, not the work plane's: the sheet is level (its points to
    // LAS precision), and its points lie on a 0.25 m grid.
    const double z = lines[0].a[2];
    EXPECT_NEAR(lines[0].b[2], z, 1e-5);
    const auto onSheet = [&](const double* p) {
        const auto node = [](double v) { return std::fabs(v / 0.25 - std::round(v / 0.25)) < 1e-4; };
        return node(p[0]) && node(p[1]) && std::fabs(p[2] - z) < 1e-5;
    };
    EXPECT_TRUE(onSheet(lines[0].a));
    EXPECT_TRUE(onSheet(lines[0].b));
    EXPECT_TRUE(onSheet(lines[4].b));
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
    // The rectangle: four lines closed at right angles, its first two corners sheet points.
    const tolm::LineSeg* rect = &lines[5];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ltB(rect[i]), ltA(rect[(i + 1) % 4])) << i;
        const glm::dvec3 e = ltB(rect[i]) - ltA(rect[i]), f = ltB(rect[(i + 1) % 4]) - ltA(rect[(i + 1) % 4]);
        EXPECT_GT(glm::length(e), 0.5) << i;
        EXPECT_NEAR(glm::dot(e, f) / (glm::length(e) * glm::length(f)), 0.0, 1e-5) << i;
    }
    EXPECT_TRUE(onSheet(rect[0].a));
    EXPECT_TRUE(onSheet(rect[0].b));
    // The polyline: one line per span, open.
    const tolm::LineSeg* poly = &lines[9];
    EXPECT_EQ(ltB(poly[0]), ltA(poly[1]));
    EXPECT_GT(glm::length(ltB(poly[1]) - ltA(poly[0])), 0.3);
    const glm::dvec3 polyPts[3] = {ltA(poly[0]), ltB(poly[0]), ltB(poly[1])};
    // The circle: 32 lines closed, through the polyline's three points.
    const tolm::LineSeg* circle = &lines[11];
    glm::dvec3 centre(0.0);
    for (int i = 0; i < 32; ++i) {
        EXPECT_LT(glm::length(ltA(circle[(i + 1) % 32]) - ltB(circle[i])), 1e-5) << i;
        centre += ltA(circle[i]) / 32.0;
    }
    const double radius = glm::length(ltA(circle[0]) - centre);
    EXPECT_GT(radius, 0.2);
    for (const glm::dvec3& p : polyPts) EXPECT_NEAR(glm::length(p - centre), radius, 1e-4 * radius + 1e-5);
    // Beside the rectangle's corner with its snaps off: a sheet point a little off the corner.
    const double off = glm::length(ltA(lines[43]) - ltA(rect[0]));
    EXPECT_GT(off, 1e-3);
    EXPECT_LT(off, 0.6);
    EXPECT_TRUE(onSheet(lines[43].a));
    // The dimension with an offset, and the point marker "P1" on the sheet (the measure added
    // nothing).
    const std::vector<tolm::Dimension> dims = shared.copyDimensions();
    ASSERT_EQ(dims.size(), 2u);
    const tolm::Dimension& dim = dims[0].k == 0 ? dims[0] : dims[1];
    const tolm::Dimension& marker = dims[0].k == 0 ? dims[1] : dims[0];
    EXPECT_EQ(dim.k, 0);
    EXPECT_GT(glm::length(ltVec(dim.off)), 0.1);
    EXPECT_EQ(marker.k, 1);
    EXPECT_STREQ(marker.nm, "P1");
    EXPECT_TRUE(onSheet(marker.a));
    // The dimension's first handle dragged onto the first line's start.
    EXPECT_EQ(ltVec(dim.a), ltVec(lines[0].a));
}
