/*
 * Starts the program without a display, then with a display but no Vulkan driver, and checks its
 * exit status and messages.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "gui/gui_harness.h"

// A start-up failure tells why on standard error and ends with status 1, never waiting on a
// dialog.
TEST(StartupFailure, NoDisplay) {
    gui::TempDir dir;
    gui::Program program(gui::programEnv("", dir.path));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitForExit(), 1);
    EXPECT_NE(program.err().find("glfwInit failed\n"), std::string::npos) << program.err();
    EXPECT_NE(program.err().find("The window system could not be initialised (GLFW)."), std::string::npos);
}

TEST(StartupFailure, NoVulkanDriver) {
    gui::TempDir dir;
    // A real display lets GLFW start, so the failure reached is Vulkan's.
    gui::XServer x;
    ASSERT_TRUE(x.ok());
    auto env = gui::programEnv(x.display(), dir.path);
    gui::fs::path empty = dir.path / "empty_icd.json";
    // Leaves a zero-byte file: the Vulkan loader reads only the manifests named in
    // VK_ICD_FILENAMES, so drivers installed on the machine stay out of the test.
    std::fclose(std::fopen(empty.c_str(), "wb"));
    env["VK_ICD_FILENAMES"] = empty.string();
    gui::Program program(env);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitForExit(), 1);
    EXPECT_NE(program.err().find("Vulkan not supported\n"), std::string::npos) << program.err();
    EXPECT_NE(program.err().find("No Vulkan-capable graphics driver was found."), std::string::npos);
}
