/*
 * Builds the whole App without opening a window and checks the state it starts in, the state of a
 * fresh cloud slot, and that the services object is a live view of the App's members. The tests
 * that build an App point NIRPO_SETTINGS_DIR at a temporary folder of their own and clear it once
 * the App exists, so the variable must be set before construction. The folder is removed at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "exchange/gui/live_cad_state.h"
#include "panels/gui/panel_layout_state.h"
#include "project/gui/project_state.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;

// A start with no settings files: every member at its starting value, nothing read or
// written, and the settings paths beside the executable.
TEST(App, StartsWithItsDefaults) {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    fs::path dir = fs::temp_directory_path() / ("nirpo_app_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
    auto app = std::make_unique<App>();
    ::unsetenv("NIRPO_SETTINGS_DIR");

    // An empty folder after construction shows that the App wrote no settings file merely by
    // starting; the paths below are only names at this point.
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(app->recentFilesPath, (dir / "nirpo_recent.txt").string());
    EXPECT_EQ(app->recentProjectsPath, (dir / "nirpo_recent_projects.txt").string());
    EXPECT_EQ(app->guiColoursPath, (dir / "nirpo_colors.txt").string());
    EXPECT_EQ(app->scalesPath, (dir / "nirpo_scales.txt").string());
    EXPECT_EQ(app->layoutsPath, (dir / "nirpo_layouts.txt").string());
    EXPECT_EQ(app->autosavePath, (dir / "nirpo_autosave.json").string());
    EXPECT_EQ(app->defaultProjectPath, (dir / "nirpo_default.json").string());

    EXPECT_EQ(app->window, nullptr);
    // Both cloud indices start at -1 because the list is empty, and 0 would already name a first
    // cloud.
    EXPECT_EQ(app->activeCloud, -1);
    EXPECT_EQ(app->selectedCloud, -1);
    EXPECT_TRUE(app->clouds.empty());
    EXPECT_EQ(app->cloudOpen->detailPercent, 100);
    EXPECT_EQ(app->cloudOpen->budgetMillions, 5000);
    EXPECT_EQ(app->cloudOpen->memoryGuard, 1);
    EXPECT_EQ(app->recentProjectsCap, 128u);
    EXPECT_EQ(app->panelLayout->currentLayout, -1);
    EXPECT_TRUE(app->projectState->captureCleanHash);
    EXPECT_FALSE(app->projectState->saveRequested);
    EXPECT_EQ(app->liveCadState->cadPushedSignature, ~0ull);
    EXPECT_TRUE(app->panels.spectator3d);
    EXPECT_FALSE(app->panels.registration);
    EXPECT_FALSE(app->panels.guiColours);
    EXPECT_TRUE(app->panelLayout->compactUi);
    EXPECT_EQ(app->regRun->reg.pointsPerCloud, 400000);
    EXPECT_FLOAT_EQ(app->refine->refineV3RefWeight, 4.0f);
    EXPECT_FLOAT_EQ(app->cloudList->styleTemplate.pointSize, 2.5f);
    EXPECT_EQ(app->cloudList->styleTemplate.mixingMode, 1);
    EXPECT_TRUE(app->folderAsk.layout.fresh);
    EXPECT_DOUBLE_EQ(app->folderAsk.layout.gap, 5.0);
    EXPECT_EQ(app->projectMeta().project, "");
    test_support::removeTestTree(dir);
}

TEST(App, NewCloudSlotIsLockedAtTheIdentity) {
    App::CloudSlot s;
    EXPECT_TRUE(s.pose.transformLocked);
    EXPECT_DOUBLE_EQ(s.pose.scale, 1.0);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(s.scanTime));
    EXPECT_EQ(s.transform, glm::dmat4(1.0));
    EXPECT_EQ(s.layer, -1);
    EXPECT_EQ(s.activePivot, -1);
}

// The services are made once, with the App, and handed out by reference: what a role writes
// through them is the App's own state, and what the App changes later they see.
TEST(App, ItsServicesAreTheAppsOwnStateForItsWholeLife) {
    fs::path dir = fs::temp_directory_path() / ("nirpo_app_sv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
    auto app = std::make_unique<App>();
    ::unsetenv("NIRPO_SETTINGS_DIR");
    const App& constApp = *app;

    // The reference is taken before the App is changed, so the reads through it further down would
    // show stale values if the services held copies.
    tolm::AppServices& sv = app->services();
    EXPECT_EQ(&sv, &app->services());
    EXPECT_EQ(&sv, &constApp.services());
    sv.projectName = "Ground floor";
    EXPECT_EQ(app->projectName, "Ground floor");
    // Adding a slot may move the vector's elements, but not the vector itself, which is why the
    // list's address can still be compared afterwards.
    app->clouds.emplace_back();
    app->clouds.back().id = 7;
    app->clouds.back().name = "Hall";
    app->activeCloud = 0;
    EXPECT_EQ(&sv.clouds, &app->clouds);
    EXPECT_EQ(sv.activeCloud, 0);
    // The slot sits at index 0 with id 7: the name is looked up by id, and the active index 0 must
    // be turned into id 7.
    EXPECT_STREQ(sv.cloudNameById(7), "Hall");
    EXPECT_EQ(sv.activeCloudId(), 7u);
    test_support::removeTestTree(dir);
}
