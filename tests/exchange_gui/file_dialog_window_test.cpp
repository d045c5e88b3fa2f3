/*
 * Runs the file dialog in a headless ImGui context and checks which paths it returns. Each test
 * fills the dialog state, draws two frames so that its items can be found, then clicks by label; a
 * click looks the label up through the automation command, feeds mouse and key events to ImGui and
 * draws frames. Those frames set the shared closed flag, after which the tests read the result.
 */
#include <gtest/gtest.h>

#include "support/headless_imgui.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dock/gui/dock.h"
#include "exchange/gui/file_dialog_window.h"
#include "imgui_internal.h"
#include "shell/automation.h"
#include "shell/gui/automation_gui.h"
#include "support/json_value.h"

namespace fs = std::filesystem;
using namespace tolm;

// The dialog driven as the automation harness drives the program: items found by their
// labels, clicked with the mouse, Ctrl held for a second file.
class FileDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("nirpo_fdw_" + std::to_string(::getpid()));
        fs::create_directories(root / "sub");
        for (const char* f : {"a.las", "b.las", "c.las"}) std::ofstream(root / f) << "x";
        std::ofstream(root / "sub" / "inner.e57") << "x";
        // The socket path also carries the process id, and it is in the environment before
        // automationStart runs.
        sock = (fs::temp_directory_path() / ("nirpo_fdw_sock_" + std::to_string(::getpid()))).string();
        ::setenv("NIRPO_AUTOMATION_SOCKET", sock.c_str(), 1);
        ctx = nirpo_test::createHeadlessImGui();
        automationStart(nullptr);
    }
    void TearDown() override {
        automationStop();
        nirpo_test::destroyHeadlessImGui(ctx);
        ::unsetenv("NIRPO_AUTOMATION_SOCKET");
        fs::remove_all(root);
    }
    void frame() {
        ImGui::NewFrame();
        // The flag is only ever set here, so a close in the middle of a click's several frames is
        // still seen after it.
        if (drawFileDialog(dialog)) closed = true;
        ImGui::Render();
        automationFrame();
    }
    // The rectangle is x, y, width, height: 10, 20, 100, 30 gives the centre (60, 35). The label
    // goes into the JSON text unescaped, so it must hold no quote or backslash.
    ImVec2 centreOf(const std::string& label) {
        nirpo_test::Json r;
        EXPECT_TRUE(
            nirpo_test::Json::parse(automationDispatch("{\"cmd\":\"find\",\"label\":\"" + label + "\"}"), r));
        EXPECT_TRUE(r["found"].boolean()) << label;
        const nirpo_test::Json& rect = r["item"]["rect"];
        EXPECT_EQ(rect.type, nirpo_test::Json::Array) << label;
        return ImVec2(static_cast<float>(rect[0].num() + rect[2].num() / 2),
                      static_cast<float>(rect[1].num() + rect[3].num() / 2));
    }
    // Press and release each get a frame of their own, after one that moves the mouse there, so
    // ImGui sees a hover, then a press, then a release. Ctrl stays down for the whole click and is
    // let go before the last frame, so it cannot leak into the next click.
    void click(const std::string& label, bool ctrl = false, bool twice = false) {
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 p = centreOf(label);
        io.AddMousePosEvent(p.x, p.y);
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
        frame();
        for (int k = 0; k < (twice ? 2 : 1); ++k) {
            io.AddMouseButtonEvent(0, true);
            frame();
            io.AddMouseButtonEvent(0, false);
            frame();
        }
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
        frame();
    }
    fs::path root;
    std::string sock;
    ImGuiContext* ctx = nullptr;
    FileDialogWindow dialog;
    bool closed = false;
};

TEST_F(FileDialogWindowTest, PicksSeveralFilesWithCtrl) {
    beginFileDialog(dialog, openDialogSpec(OpenDialog::files), root.string());
    frame();
    frame();
    click("a.las");
    click("c.las", true);
    EXPECT_FALSE(closed);
    click("Open");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(dialog.result,
              (std::vector<std::string>{(root / "a.las").string(), (root / "c.las").string()}));
}

TEST_F(FileDialogWindowTest, EntersAFolderAndCancels) {
    beginFileDialog(dialog, openDialogSpec(OpenDialog::files), root.string());
    frame();
    frame();
    click("sub/", false, true);
    EXPECT_EQ(dialog.model.folder, (root / "sub").string());
    frame();
    // Called for its checks alone: it fails when the entered folder's file is not listed.
    centreOf("inner.e57");
    click("Cancel");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(dialog.result.empty());
}

// Saving a mesh: the question names the file really written and the material library beside
// it; keeping them returns to the dialog, replacing closes with the final path.
TEST_F(FileDialogWindowTest, SaveAsksAboutEveryFileItWouldReplace) {
    std::ofstream(root / "ground.obj") << "x";
    std::ofstream(root / "ground.mtl") << "x";
    SaveCompanions withMaterial;
    withMaterial.materialLibrary = true;
    beginSaveDialog(dialog, SaveDialog::mesh, "ground", root.string(), withMaterial);
    frame();
    frame();
    click("Save");
    EXPECT_FALSE(closed);
    ASSERT_TRUE(dialog.askingOverwrite);
    // The two are ground.obj, whose extension the dialog added to the name, and ground.mtl.
    EXPECT_EQ(dialog.pending.existing.size(), 2u);
    click("Keep it##fdkeep");
    EXPECT_FALSE(dialog.askingOverwrite);
    EXPECT_FALSE(closed);
    click("Save");
    click("Replace");
    ASSERT_TRUE(closed);
    // Only the mesh path is returned; the material library is asked about but is not a result.
    EXPECT_EQ(dialog.result, (std::vector<std::string>{(root / "ground.obj").string()}));
}

// A new name with another format's filter takes that format's extension, and nothing exists
// to ask about.
TEST_F(FileDialogWindowTest, SaveTakesTheChosenFormatsExtension) {
    beginSaveDialog(dialog, SaveDialog::mesh, "ground.obj", root.string());
    fileDialogSetFilter(dialog.model, 1);  // Binary STL
    frame();
    frame();
    click("Save");
    ASSERT_TRUE(closed);
    EXPECT_EQ(dialog.result, (std::vector<std::string>{(root / "ground.stl").string()}));
}
