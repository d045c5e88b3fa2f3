// Projects in the running program: two clouds and a DXF drawing saved through File > Save
// project..., then opened again from the command line in a fresh start, where one cloud is
// unloaded, the project saved and opened once more; bad project files fail with a clear
// message and nothing else changes.
#include <gtest/gtest.h>

#include <fstream>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

bool errHas(gui::Session& s, const std::string& text, int frames = 2000) {
    return s.waitUntil([&] { return s.program->err().find(text) != std::string::npos; }, frames);
}

std::string firstLine(const gui::fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    return line;
}

}  // namespace

TEST(Projects, SaveThenOpenFromTheCommandLine) {
    gui::TempDir files;
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(gui::writeSyntheticLas(files.path / ("scan" + std::to_string(i) + ".las"), 40,
                                       512000.0 + 30 * i, 6200000.0 + 7 * i)
                         .empty());
    const std::string project = (files.path / "site.nirpo").string();
    const std::string dxf = std::string(NIRPO_TESTDATA_DIR) + "/dxf/ezdxf_Leica_Disto_S910.dxf";
    {
        gui::Session s;
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
        // Two clouds through the Open panel.
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
        ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
        ASSERT_TRUE(s.type(files.path.string()));
        ASSERT_TRUE(s.key("Return"));
        ASSERT_TRUE(gui::clickWhenShown(s, "scan0.las", gui::kFileDialog));
        ASSERT_TRUE(s.hold("ctrl", true));
        ASSERT_TRUE(s.click("scan1.las", gui::kFileDialog));
        ASSERT_TRUE(s.hold("ctrl", false));
        ASSERT_TRUE(s.click("Open", gui::kFileDialog));
        ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Load as they are##folderask", "")) << s.program->err();
        Json cloud =
            gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 2; });
        ASSERT_EQ(cloud["open"].num(), 2) << s.program->err();

        // A drawing from a DXF, appended.
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
        ASSERT_TRUE(gui::answerFileDialog(s, dxf, "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Append", "Import DXF##dxfimp")) << s.program->err();
        ASSERT_TRUE(errHas(s, "[project] Appended 10 line(s) (+1 layer(s))")) << s.program->err();

        // File > Save project... on the untitled project asks where.
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, project));  // over the suggested name
        ASSERT_TRUE(errHas(s, "[project] Project saved.")) << s.program->err();
        ASSERT_TRUE(s.waitUntil([&] { return s.find("OK", "Project saved##saveok").type == Json::Object; }, 600));
        EXPECT_TRUE(gui::fs::exists(project));
        EXPECT_EQ(firstLine(s.dir.path / "nirpo_recent_projects.txt"), project);
        EXPECT_NE(s.client->windowName(s.window).find("site"), std::string::npos) << s.client->windowName(s.window);
        ASSERT_TRUE(s.click("OK", "Project saved##saveok"));

        // The default starting project: the item that clears it shows only while the file is there.
        const gui::fs::path defaultProject = s.dir.path / "nirpo_default.json";
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(s.waitUntil([&] { return s.find("Save as default starting project").type == Json::Object; }, 300));
        EXPECT_EQ(s.find("Clear default starting project").type, Json::Null);
        ASSERT_TRUE(s.click("Save as default starting project"));
        ASSERT_TRUE(s.waitUntil([&] { return gui::fs::exists(defaultProject); }, 600));
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Clear default starting project", ""));
        ASSERT_TRUE(errHas(s, "[project] Default starting project cleared.")) << s.program->err();
        EXPECT_FALSE(gui::fs::exists(defaultProject));
        // Nothing changed since: quitting does not ask.
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
    const std::string saved = gui::readText(project);
    EXPECT_NE(saved.find("scan0.las"), std::string::npos);
    EXPECT_NE(saved.find("scan1.las"), std::string::npos);

    // A fresh start with the project on the command line lands both clouds and its name.
    gui::Session s({project});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(errHas(s, "[project] Project loaded.")) << s.program->err();
    Json cloud =
        gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 2; });
    EXPECT_EQ(cloud["open"].num(), 2) << s.program->err();
    EXPECT_NE(s.client->windowName(s.window).find("site"), std::string::npos);

    // One cloud unloaded through its question; Ctrl+S writes the project without it, and
    // opening the project again lands the other one alone.
    ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
    ASSERT_TRUE(gui::clickInSight(s, "x##cunload", "Layers"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Unload", "Unload cloud?")) << s.program->err();
    ASSERT_EQ(gui::cloudStateWhen(s, [](const Json& c) { return c["open"].num() == 1; })["open"].num(), 1);
    ASSERT_TRUE(gui::keyUntil(s, "ctrl+s", [&] { return s.program->err().find("[project] Project saved.") != std::string::npos; }, 3, 600))
        << s.program->err();
    const std::string resaved = gui::readText(project);
    const bool kept0 = resaved.find("scan0.las") != std::string::npos;
    const bool kept1 = resaved.find("scan1.las") != std::string::npos;
    ASSERT_NE(kept0, kept1) << resaved;
    const std::string kept = kept0 ? "scan0.las landed" : "scan1.las landed";
    const size_t landedBefore = s.program->err().rfind(kept);
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
    ASSERT_TRUE(gui::answerFileDialog(s, project, "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            const std::string err = s.program->err();
            const size_t landed = err.rfind(kept);
            return landed != std::string::npos && landed != landedBefore &&
                   err.find("[project] Project loaded.", err.find("[project] Project saved.")) != std::string::npos;
        },
        4000))
        << s.program->err();
    cloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 1; });
    EXPECT_EQ(cloud["open"].num(), 1) << s.program->err();
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

TEST(Projects, BadProjectFilesFailAndTheProgramStaysUp) {
    gui::TempDir files;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"cut.nirpo", "{\"version\": 1, \"lines\": [[0, 0"}, {"v2.nirpo", "{\"version\": 2}"}};
    for (const auto& c : cases) {
        const gui::fs::path p = files.path / c.name;
        std::ofstream(p) << c.text;
        gui::Session s({p.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
        EXPECT_TRUE(errHas(s, "[project] Load failed: ")) << c.name << s.program->err();
        EXPECT_EQ(s.client->windowName(s.window).find(c.name), std::string::npos);
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
}
