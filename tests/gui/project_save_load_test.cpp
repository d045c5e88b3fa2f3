// Projects in the running program: two clouds and a DXF drawing (appended; another DXF
// replaces it and Ctrl+Z brings it back; a binary one is refused) saved through File > Save
// project... (whose dialog starts in the clouds' folder) into a project folder beside them,
// after the exit question's "Save and quit" was cancelled; a save into a folder no one may
// write fails and changes nothing. The project then opens from the command line in a fresh
// start with both clouds, where one cloud is unloaded, the project saved and opened once more,
// and a far-away project joined with its proposed shift, one Ctrl+Z taking it out again. Bad
// project files fail with a clear message and nothing else changes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

namespace {

using nirpo_test::Json;

bool errHas(gui::Session& s, const std::string& text, int frames = 2000) {
    return s.waitUntil([&] { return s.program->err().find(text) != std::string::npos; }, frames);
}

// A file picked in the Open panel and loaded.
bool prOpenFile(gui::Session& s, const std::string& path) {
    return gui::clickWhenShown(s, "Browse...", "Open") && gui::answerFileDialog(s, path, "Open") &&
           gui::clickInSight(s, "Load", "Open");
}

// Ticks a checkbox until it shows ticked (a click that arrives with a busy frame can be lost).
bool prTicked(gui::Session& s, const std::string& label, const std::string& window) {
    auto ticked = [&] { return s.find(label, window)["status"]["checked"].boolean(); };
    for (int i = 0; i < 3 && !ticked(); ++i)
        if (gui::clickInSight(s, label, window)) s.waitUntil(ticked, 300);
    return ticked();
}

// Opens a combo until `entry` is listed in its pop-up, clicking again should a click be lost
// (a second click on an open combo would close it, so the list is looked at first).
bool prComboShows(gui::Session& s, const std::string& combo, const std::string& window, const std::string& entry) {
    auto listed = [&] { return s.find(entry, "##Combo_").type == Json::Object; };
    for (int i = 0; i < 3; ++i) {
        if (listed()) return true;
        if (!gui::clickInSight(s, combo, window)) return false;
        if (s.waitUntil(listed, 300)) return true;
    }
    return listed();
}

// The drawn lines a project file holds (empty when it does not read).
std::vector<tolm::LineSeg> prLines(const std::string& path) {
    tolm::VrShared shared;
    std::string layout, cloud, sections, panels, error;
    if (!tolm::readProjectFile(path, shared, &layout, &cloud, &error, &sections, nullptr, &panels, {}, nullptr,
                               nullptr, false, nullptr))
        return {};
    return shared.lines.copy();
}

// One Ctrl+Z, watched through the Draw / Edit panel's redo count (a second press would undo
// one step more, so the key is pressed again only when the first was lost).
bool prUndoOnce(gui::Session& s) {
    const char* panel = "Draw / Edit";
    return gui::showDockedPanel(s, panel) &&
           gui::keyUntil(s, "ctrl+z", [&] { return s.find("Redo (Ctrl+Y) (1)", panel).type == Json::Object; });
}

// Saves the open project with Ctrl+S: true once one more "Project saved." is written.
bool prQuickSave(gui::Session& s) {
    auto saves = [&] {
        const std::string err = s.program->err();
        size_t n = 0;
        for (size_t at = err.find("[project] Project saved."); at != std::string::npos;
             at = err.find("[project] Project saved.", at + 1))
            ++n;
        return n;
    };
    const size_t before = saves();
    return gui::keyUntil(s, "ctrl+s", [&] { return saves() > before; }, 3, 600);
}

// What stands between a key and the program, for a failure's message.
std::string prKeyScene(gui::Session& s) {
    const Json w = s.windows();
    return "focus '" + w["nav_window"].str() + "', modal '" + w["modal"]["name"].str() +
           "', text input " + (w["want_text_input"].boolean() ? "on" : "off") + ", status '" + w["status"].str() + "'\n";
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
    // The usual layout: the project's own folder beside the scans.
    gui::fs::create_directories(files.path / "project");
    const std::string project = (files.path / "project" / "site.nirpo").string();
    const std::string testdata = NIRPO_TESTDATA_DIR;
    const std::string dxf = testdata + "/dxf/ezdxf_Leica_Disto_S910.dxf";
    std::string scales;  // the settings file of the user's colour scales, as the first start left it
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

        // Save project... of the untitled project starts where the clouds are (their folder
        // holds "project/"), not at the root.
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        EXPECT_TRUE(s.waitUntil([&] { return s.find("project/", gui::kFileDialog).type == Json::Object; }, 600))
            << "the save dialog did not start in the clouds' folder";
        ASSERT_TRUE(gui::clickWhenShown(s, "Cancel", gui::kFileDialog));
        ASSERT_TRUE(s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type == Json::Null; }, 600));

        // A drawing from a DXF, appended.
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
        ASSERT_TRUE(gui::answerFileDialog(s, dxf, "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Append", "Import DXF##dxfimp")) << s.program->err();
        ASSERT_TRUE(errHas(s, "[project] Appended 10 line(s) (+1 layer(s))")) << s.program->err();

        // A binary DXF is refused with the reader's reason and asks nothing.
        ASSERT_TRUE(prOpenFile(s, testdata + "/dxf/ezdxf_bin_dxf_r12.dxf"));
        EXPECT_TRUE(s.waitForStatus(gui::textHas("DXF: binary DXF -- save it as ASCII DXF"), 600))
            << s.windows()["status"].str();
        EXPECT_EQ(s.find("Append", "Import DXF##dxfimp").type, Json::Null);

        // Another DXF replaces the drawing; one Ctrl+Z brings the appended one back (read back
        // from the saved project below).
        ASSERT_TRUE(prOpenFile(s, testdata + "/dxf/ezdxf_Minimal_DXF_AC1006.dxf"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Replace drawing", "Import DXF##dxfimp")) << s.program->err();
        ASSERT_TRUE(errHas(s, "[project] Imported 1 line(s) (+1 layer(s))")) << s.program->err();
        ASSERT_TRUE(prUndoOnce(s));

        // Quitting with unsaved work asks; "Save and quit" with its dialog cancelled stays open.
        s.client->requestClose(s.window);
        ASSERT_TRUE(gui::clickWhenShown(s, "Save and quit", "Exit NIRPO?")) << s.program->err();
        ASSERT_TRUE(gui::clickWhenShown(s, "Cancel", gui::kFileDialog));
        ASSERT_TRUE(s.waitUntil([&] { return s.find("Cancel", gui::kFileDialog).type == Json::Null; }, 600));
        ASSERT_GE(s.frame(), 0) << "the program quit: " << s.program->err();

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
        EXPECT_EQ(prLines(project).size(), 10u) << "the replace was not undone";

        // A save into a folder no one may write in (root included) fails clearly and loses
        // nothing: the saved file and the project's name stay.
        const std::string before = gui::readText(project);
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, "/proc/site.nirpo"));
        ASSERT_TRUE(errHas(s, "[project] Save failed: ")) << s.program->err();
        // On the status line too, with the file and the system's reason.
        EXPECT_TRUE(s.waitForStatus(gui::textHas("Save failed: cannot write /proc/site.nirpo"))) << s.statusLog();
        EXPECT_EQ(gui::readText(project), before);
        EXPECT_FALSE(gui::fs::exists("/proc/site.nirpo"));
        EXPECT_NE(s.client->windowName(s.window).find("site"), std::string::npos) << s.client->windowName(s.window);
        EXPECT_EQ(s.find("OK", "Project saved##saveok").type, Json::Null);

        // A name typed with a folder that is not there ("../elsewhere/site.nirpo", from the
        // project's folder) asks to create it; Cancel makes nothing and says so.
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, "../elsewhere/site.nirpo"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Cancel##savemkdir", "Create the folder?##savemkdir")) << s.program->err();
        EXPECT_TRUE(s.waitForStatus(gui::textIs("Not saved: the folder " + (files.path / "elsewhere").string() +
                                                " does not exist.")))
            << s.statusLog();
        EXPECT_FALSE(gui::fs::exists(files.path / "elsewhere"));
        EXPECT_EQ(gui::readText(project), before);

        // A colour scale of the user's own: the intensity colouring's "Custom..." opens the
        // scales and "New" adds one, written beside the program for its next start (below).
        ASSERT_TRUE(gui::showDockedPanel(s, "View 3D"));
        ASSERT_TRUE(prTicked(s, "Colour by intensity", "View 3D"));
        auto managerUp = [&] { return s.find("New", "Colour scales").type == Json::Object; };
        for (int i = 0; i < 3 && !managerUp(); ++i)
            if (prComboShows(s, "##p_Intensity scale", "View 3D", "Custom...") &&
                gui::clickWhenShown(s, "Custom...", "##Combo_"))
                s.waitUntil(managerUp, 300);
        ASSERT_TRUE(managerUp());
        const gui::fs::path scalesFile = s.dir.path / "nirpo_scales.txt";
        auto written = [&] { return gui::readText(scalesFile).find("name=Scale\n") != std::string::npos; };
        for (int i = 0; i < 3 && !written(); ++i)
            if (gui::clickWhenShown(s, "New", "Colour scales")) s.waitUntil(written, 300);
        ASSERT_TRUE(written());
        for (int i = 0; i < 3 && managerUp(); ++i)
            if (gui::clickWhenShown(s, "Close", "Colour scales")) s.waitUntil([&] { return !managerUp(); }, 300);
        ASSERT_FALSE(managerUp());
        scales = gui::readText(scalesFile);

        // The default starting project: the item that clears it shows only while the file is there.
        const gui::fs::path defaultProject = s.dir.path / "nirpo_default.json";
        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(s.waitFor([&] { return s.find("Save as default starting project").type == Json::Object; }));
        EXPECT_EQ(s.find("Clear default starting project").type, Json::Null);
        ASSERT_TRUE(s.click("Save as default starting project"));
        ASSERT_TRUE(s.waitUntil([&] { return gui::fs::exists(defaultProject); }, 600));
        EXPECT_TRUE(s.waitForStatus(gui::textIs("Saved as the default starting project."))) << s.statusLog();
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

    // A fresh start with the project on the command line lands both clouds, which sit beside
    // the project's folder, and its name; the program's settings folder is the first start's
    // (its colour scales file carried over).
    gui::Session s({project});
    std::ofstream(s.dir.path / "nirpo_scales.txt") << scales;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(errHas(s, "[project] Project loaded.")) << s.program->err();
    Json cloud =
        gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 2; });
    EXPECT_EQ(cloud["open"].num(), 2) << s.program->err();
    EXPECT_NE(s.client->windowName(s.window).find("site"), std::string::npos);

    // The colour scale made at the first start is offered again.
    ASSERT_TRUE(gui::showDockedPanel(s, "View 3D"));
    ASSERT_TRUE(prTicked(s, "Colour by intensity", "View 3D"));
    EXPECT_TRUE(prComboShows(s, "##p_Intensity scale", "View 3D", "Scale"));
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return s.find("Custom...", "##Combo_").type == Json::Null; }));

    // One cloud unloaded through its question; Ctrl+S writes the project without it, and
    // opening the project again lands the other one alone.
    ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
    ASSERT_TRUE(gui::clickInSight(s, "x##cunload", "Layers"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Unload", "Unload cloud?")) << s.program->err();
    ASSERT_EQ(gui::cloudStateWhen(s, [](const Json& c) { return c["open"].num() == 1; })["open"].num(), 1);
    ASSERT_TRUE(prQuickSave(s)) << prKeyScene(s) << s.program->err();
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

    // A project some 6,000 km away (a drawing in local coordinates) joined: the shift is asked,
    // applied, and its line lands beside the cloud; one Ctrl+Z takes it out again.
    const std::string far = (files.path / "far.nirpo").string();
    {
        tolm::VrShared drawing;
        tolm::LineSeg l;
        l.a[0] = 10.0, l.a[1] = 10.0, l.b[0] = 14.0, l.b[1] = 10.0;
        drawing.lines.replace({l});
        std::string error;
        ASSERT_TRUE(tolm::writeProjectFile(far, drawing, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr))
            << error;
    }
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));  // the landed project's layout may have hidden it
    ASSERT_TRUE(prTicked(s, "Join", "Open"));
    ASSERT_TRUE(prOpenFile(s, far));
    ASSERT_TRUE(gui::clickWhenShown(s, "Apply the shift", "Join far-away project##joinshift")) << s.program->err();
    ASSERT_TRUE(errHas(s, "[project] Project joined.")) << s.program->err();
    ASSERT_TRUE(prQuickSave(s)) << prKeyScene(s) << s.program->err();
    std::vector<tolm::LineSeg> lines = prLines(project);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_LT(std::fabs(lines.back().a[0] - 512000.0), 1000.0) << lines.back().a[0];
    EXPECT_LT(std::fabs(lines.back().a[1] - 6200000.0), 1000.0) << lines.back().a[1];
    EXPECT_DOUBLE_EQ(lines.back().b[0] - lines.back().a[0], 4.0);
    ASSERT_TRUE(prUndoOnce(s));
    ASSERT_TRUE(prQuickSave(s)) << prKeyScene(s) << s.program->err();
    EXPECT_EQ(prLines(project).size(), 10u);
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
