// The Surfaces panel on a running program: the resample rows clamp what is typed and "Apply
// optimised settings" sets its fields; points selected with the box tool are resampled and the
// resample undone, previewed and turned into one 3D surface; the surface clicked in the view is
// deleted and brought back; with no CAD program the send button is disabled and names "CAD"; the
// surface points go out as LAS through the file dialog (a cancelled dialog changes nothing), and
// Ctrl+Z takes the surface away again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/json_flat.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

const char* kSurfPanel = "Surfaces";
gui::ScreenRect gSurfView;

Json sfFind(gui::Session& s, const std::string& part) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"label":)";
    tolm::jsonAppendString(req, part);
    req += "}";
    Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

// An item of the panel whose label holds part, scrolled into sight when needed.
Json sfReveal(gui::Session& s, const std::string& part) {
    Json item = sfFind(s, part);
    if (item.type == Json::Object) return item;
    return gui::revealInWindow(s, [&] { return sfFind(s, part); }, kSurfPanel);
}

bool sfShown(gui::Session& s, const std::string& part, int frames = 600) {
    return s.waitUntil([&] { return sfReveal(s, part).type == Json::Object; }, frames);
}

// The number after part in the label that holds it; -1 while it is not shown.
long long sfNumber(gui::Session& s, const std::string& part) {
    Json item = sfReveal(s, part);
    if (item.type != Json::Object) return -1;
    const std::string label = item["label"].str();
    return std::atoll(label.c_str() + label.find(part) + part.size());
}

bool sfDisabled(gui::Session& s, const std::string& part) { return sfReveal(s, part)["status"]["disabled"].boolean(); }

// Clicks the item once it shows enabled.
bool sfClick(gui::Session& s, const std::string& part, int frames = 600) {
    if (!s.waitUntil(
            [&] {
                Json it = sfReveal(s, part);
                return it.type == Json::Object && !it["status"]["disabled"].boolean();
            },
            frames))
        return false;
    int x = 0, y = 0;
    return gui::Session::centre(sfReveal(s, part), x, y) && s.clickAt(x, y);
}

// Ctrl+click turns a drag into a text field; the value is typed and entered.
bool sfType(gui::Session& s, const std::string& label, const std::string& value) {
    int x = 0, y = 0;
    if (!gui::Session::centre(sfReveal(s, label), x, y)) return false;
    return s.hold("ctrl", true) && s.clickAt(x, y) && s.hold("ctrl", false) &&
           s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }) && s.key("ctrl+a") &&
           s.type(value) && s.key("Return") && s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); });
}

// Gives the program's window the keyboard (keys typed at the view go to it).
bool sfFocus(gui::Session& s) {
    const std::string cmd = "DISPLAY=" + s.x.display() + " xdotool windowfocus --sync " + std::to_string(s.window);
    return std::system(cmd.c_str()) == 0 && s.waitFrames(2);
}

bool sfStatusHas(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitUntil([&] { return s.windows()["status"].str().find(text) != std::string::npos; }, frames);
}

// Esc (puts a selection tool away, clears the drawing selection), then a click on the surface:
// again should the key have been lost, until the surface is selected.
bool sfSelectSurface(gui::Session& s, int x, int y) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!s.hover(x, y) || !s.key("Escape") || !s.waitFrames(2) || !s.clickAt(x, y)) return false;
        // The Sculpt card's surface rows show only while a surface is selected.
        if (s.waitUntil([&] { return sfReveal(s, "Lock boundary points").type == Json::Object; }, 300)) return true;
    }
    return false;
}

}  // namespace

TEST(SurfacesPanel, ResamplePreviewTransformUndoAndLasExport) {
    gui::TempDir files;
    const gui::fs::path las = files.path / "ground.las";
    ASSERT_FALSE(gui::writeSyntheticLas(las, 120, 512000.0, 6200000.0).empty());
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(gui::waitForCloudView(s, gSurfView)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, kSurfPanel));

    // The optimised settings switch the fill on at 0.5 m: the step tolerance in use is 1 m.
    ASSERT_TRUE(sfClick(s, "Apply optimised settings"));
    ASSERT_TRUE(sfStatusHas(s, "Resample: applied the settings tuned on the synthetic site."));
    ASSERT_TRUE(sfShown(s, "   in use: 1.00 m"));
    // A typed spacing beyond the range is stored clamped to 5 m.
    ASSERT_TRUE(sfType(s, "##p_Grid spacing", "9"));
    EXPECT_TRUE(sfShown(s, "   in use: 10.00 m"));
    ASSERT_TRUE(sfType(s, "##p_Grid spacing", "0.5"));
    ASSERT_TRUE(sfShown(s, "   in use: 1.00 m"));

    // Box-select most of the cloud in the view.
    ASSERT_TRUE(sfFocus(s));
    ASSERT_TRUE(s.clickAt(gSurfView.cx(), gSurfView.cy(), 2));
    ASSERT_TRUE(s.key("x"));
    const int dx = gSurfView.w * 35 / 100, dy = gSurfView.h * 35 / 100;
    ASSERT_TRUE(s.drag(gSurfView.cx() - dx, gSurfView.cy() - dy, gSurfView.cx() + dx, gSurfView.cy() + dy, 1, 6));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Resample selected (") > 100; })) << s.program->err();
    const long long picked = sfNumber(s, "Resample selected (");

    // Resample selected keeps one point a cell; Undo resample brings the points back selected.
    ASSERT_TRUE(sfClick(s, "Resample selected ("));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Undo resample (") == 1; }, 2000)) << s.windows()["status"].str();
    ASSERT_TRUE(sfClick(s, "Undo resample (1)"));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Undo resample (") == 0; }, 2000));
    EXPECT_EQ(sfNumber(s, "Resample selected ("), picked);

    // Live preview: once its points show, "Transform to 3D surface" is enabled and makes one
    // surface of them.
    ASSERT_TRUE(sfClick(s, "Live preview"));
    ASSERT_TRUE(sfClick(s, "Transform to 3D surface", 4000)) << s.program->err();
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Export ALL surface points as LAS... (") > 3; }, 4000))
        << s.windows()["status"].str();
    const long long points = sfNumber(s, "Export ALL surface points as LAS... (");
    // No CAD program is connected here: the send button names "CAD" and stays disabled. (The
    // panel only scrolls down from its top rows on: the wheel does not bring it back up here.)
    ASSERT_TRUE(sfShown(s, "Send surface points to CAD (0)"));
    EXPECT_TRUE(sfDisabled(s, "Send surface points to CAD (0)"));

    // Esc puts the box tool away; a click on the surface selects it, Delete asks and removes it,
    // and Ctrl+Z brings it back. The view looks at the sheet from an angle: the surface fills the
    // box only near its middle, where the cloud's pivot marker takes clicks.
    const int sx = gSurfView.cx() + dx * 3 / 10, sy = gSurfView.cy() - dy / 10;
    ASSERT_TRUE(sfSelectSurface(s, sx, sy)) << s.windows()["status"].str();
    EXPECT_EQ(s.windows()["status"].str(), "Selected 3D surface -- click its points to edit");
    const std::string kSurfModal = "Delete 3D surface(s)?##surfdel";
    ASSERT_TRUE(gui::keyUntil(s, "Delete", [&] { return s.find("Delete surface(s)", kSurfModal).type == Json::Object; }))
        << s.program->err();
    ASSERT_TRUE(s.click("Delete surface(s)", kSurfModal));
    ASSERT_TRUE(sfShown(s, "Export ALL surface points as LAS... (0 pts)"));
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(s, "ctrl+z", [&] { return sfNumber(s, "Export ALL surface points as LAS... (") == points; }));

    // A cancelled dialog writes nothing and leaves the status as it was.
    const std::string before = s.windows()["status"].str();
    ASSERT_TRUE(sfClick(s, "Export ALL surface points as LAS... ("));
    ASSERT_TRUE(gui::clickWhenShown(s, "Cancel", gui::kFileDialog));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type != Json::Object; }));
    EXPECT_EQ(s.windows()["status"].str(), before);

    // The LAS export: every surface point, edge points magenta, reported on the status line.
    const gui::fs::path out = files.path / "surface_points.las";
    ASSERT_TRUE(sfClick(s, "Export ALL surface points as LAS... ("));
    ASSERT_TRUE(gui::answerFileDialog(s, out.string()));
    ASSERT_TRUE(sfStatusHas(s, "Exported " + std::to_string(points) + " surface points to ")) << s.windows()["status"].str();
    std::ifstream f(out, std::ios::binary);
    std::string head(227, '\0');
    ASSERT_TRUE(f.read(head.data(), 227));
    uint32_t count = 0;
    std::memcpy(&count, head.data() + 107, 4);
    EXPECT_EQ(count, uint32_t(points));

    // Ctrl+Z over the view, step by step, takes the surface away again: nothing left to export.
    ASSERT_TRUE(sfShown(s, "Export ALL surface points as LAS... ("));
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+z", [&] { return sfFind(s, "Export ALL surface points as LAS... (0 pts)").type == Json::Object; }, 6));
    EXPECT_TRUE(sfDisabled(s, "Export ALL surface points as LAS... (0 pts)"));
}
