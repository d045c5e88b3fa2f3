// The drawing panels as a surveyor uses them over a flat ground sheet: lines drawn with the line
// tool, a layer added and made active, a line drawn onto it; all lines selected, deleted and
// brought back by Undo; a new work plane, one fitted to the selected lines; the section slab on
// one plane stepped up, then reported off. The project saved and read back holds the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"
#include "gui/drawing_prelude.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace {

using nirpo_test::Json;

bool dpStatusIs(gui::Session& s, const std::string& text, int frames = 600) {
    return s.waitUntil([&] { return s.windows()["status"].str() == text; }, frames);
}

bool dpShows(gui::Session& s, const std::string& label, const std::string& window, int frames = 600) {
    return s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
}

// An item of a panel brought into its visible part (scrolled to), then clicked.
bool dpClick(gui::Session& s, const std::string& label, const std::string& window) {
    if (!dpShows(s, label, window, 30) && gui::revealInWindow(s, label, window).type != Json::Object) return false;
    return s.click(label, window);
}

// One line with the line tool: two snapped clicks, a right click ending the chain.
bool dpDrawLine(gui::Session& s, int x0, int y0, int x1, int y1, int endX, int endY) {
    return s.clickAt(x0, y0) && s.clickAt(x1, y1) && s.clickAt(endX, endY, 3);
}

}  // namespace

TEST(DrawingPanels, LayersLinesWorkPlanesAndSection) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(gui::writeFlatSheet(data.path, &las));
    const std::string project = (data.path / "panels.nirpo").string();
    {
        gui::Session s({las.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
        gui::ScreenRect view;
        ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
        const int cx = view.cx(), cy = view.cy();
        ASSERT_TRUE(gui::startLineTool(s, cx, cy));
        ASSERT_TRUE(dpDrawLine(s, cx - 120, cy + 40, cx - 20, cy + 50, cx, cy - 100));
        ASSERT_TRUE(dpDrawLine(s, cx + 40, cy - 60, cx + 110, cy + 30, cx, cy - 100));
        ASSERT_TRUE(s.key("d"));

        // Layers: a new layer made active takes the next line drawn.
        ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Add layer", "Layers"));
        ASSERT_TRUE(s.waitUntil([&] { return s.findAll("##act", "Layers").size() >= 2; }, 600));
        int rx = 0, ry = 0;
        ASSERT_TRUE(gui::Session::centre(s.findAll("##act", "Layers")[1], rx, ry));
        ASSERT_TRUE(s.clickAt(rx, ry));  // handled once it returns; the line drawn next shows it
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(s.key("d"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(dpDrawLine(s, cx - 100, cy - 120, cx - 30, cy - 120, cx, cy + 100));
        ASSERT_TRUE(s.key("d"));

        // Draw / Edit: all three selected, deleted, and brought back by Undo.
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(dpClick(s, "Select all", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 3 lines", "Draw / Edit"));
        ASSERT_TRUE(dpClick(s, "Delete", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 0 lines", "Draw / Edit"));
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(s.key("ctrl+z"));
        ASSERT_TRUE(dpClick(s, "Select all", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 3 lines", "Draw / Edit"));

        // Work plane: a new level plane at the origin, then one fitted to the selected lines.
        ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
        ASSERT_TRUE(dpClick(s, "New##wpnew", "Work plane"));
        ASSERT_TRUE(dpStatusIs(s, "New work plane at the origin (0, 0, 0), level.")) << s.windows()["status"].str();
        // Tilt typed as 90 (Ctrl+click a drag field to type) turns it vertical.
        ASSERT_TRUE(dpShows(s, "##p_Tilt", "Work plane", 30) ||
                    gui::revealInWindow(s, "##p_Tilt", "Work plane").type == Json::Object);
        ASSERT_TRUE(s.hold("ctrl", true));
        ASSERT_TRUE(s.click("##p_Tilt", "Work plane"));
        ASSERT_TRUE(s.hold("ctrl", false));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 1200));
        ASSERT_TRUE(gui::clearField(s));
        ASSERT_TRUE(s.type("90"));
        ASSERT_TRUE(s.key("Return"));
        ASSERT_TRUE(s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); }, 1200))
            << "the typed tilt was not taken";
        ASSERT_TRUE(dpClick(s, "Set / clear", "Work plane"));
        ASSERT_TRUE(dpClick(s, "Work plane from selection", "Work plane"));
        ASSERT_TRUE(dpStatusIs(s, "Work plane set from the selected lines.")) << s.windows()["status"].str();

        // Section: the slab on the active plane steps up; with the slab off the step says so.
        ASSERT_TRUE(gui::showDockedPanel(s, "Section"));
        ASSERT_TRUE(dpClick(s, "Section slab (hide points outside)", "Section"));
        ASSERT_TRUE(dpClick(s, "Up (Ctrl+Up)##secup", "Section"));
        ASSERT_TRUE(s.waitUntil(
            [&] {
                const std::string t = s.windows()["status"].str();
                return t.rfind("Section slab on ", 0) == 0 && t.find(": +0.100 m along its normal") != std::string::npos;
            },
            600))
            << s.windows()["status"].str();
        // The slab off: clicked until its box is clear (a click on a moving panel can miss).
        auto slabTicked = [&] {
            return s.find("Section slab (hide points outside)", "Section")["status"]["checked"].boolean();
        };
        for (int attempt = 0; attempt < 3 && slabTicked(); ++attempt)
            if (dpClick(s, "Section slab (hide points outside)", "Section"))
                s.waitUntil([&] { return !slabTicked(); }, 300);
        ASSERT_FALSE(slabTicked());
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(s.key("ctrl+Up"));
        ASSERT_TRUE(dpStatusIs(s, "Section slab is off (Section panel > Section slab)."))
            << s.windows()["status"].str();

        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, project));
        ASSERT_TRUE(s.waitUntil(
            [&] { return s.program->err().find("[project] Project saved.") != std::string::npos; }, 2000))
            << s.program->err();
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
    tolm::VrShared shared;
    std::string layout, cloud, error, sections, panels;
    ASSERT_TRUE(tolm::readProjectFile(project, shared, &layout, &cloud, &error, &sections, nullptr, &panels, {},
                                      nullptr, nullptr, false, nullptr))
        << error;
    const std::vector<tolm::LineSeg> lines = shared.lines.copy();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(tolm::fixedText(lines[2].layer), "Layer 1");
    EXPECT_NE(tolm::fixedText(lines[0].layer), "Layer 1");
    const std::vector<tolm::Layer> layers = shared.layers.copy();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(tolm::fixedText(layers[1].name), "Layer 1");
    // The new plane tilted upright; the plane fitted to the level lines is level, and it cast the
    // slab that was stepped.
    bool upright = false, fitted = false;
    for (const tolm::WorkPlane& w : shared.savedPlanes.copy()) {
        if (std::fabs(w.n[2]) < 1e-3f) upright = true;
        if (std::fabs(w.n[2]) > 0.999f && w.slabOn && std::fabs(w.slabOffset - 0.1f) < 1e-4f) fitted = true;
    }
    EXPECT_TRUE(upright);
    EXPECT_TRUE(fitted);
}
