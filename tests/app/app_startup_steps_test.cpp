#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cloudstore/gui/cloud_open_state.h"
#include "project/gui/project_state.h"
#include "shell/gui/app.h"

// One file named on the command line: a project (whatever the case of its extension) or a
// cloud; either way the default project is not loaded.
TEST(AppStartupSteps, CommandLineFileIsAProjectOrACloud) {
    struct Case {
        const char* file;
        bool project;
    } cases[] = {{"/data/site.NIRPO", true}, {"/data/site.json", true}, {"/data/scan.laz", false}};
    for (const Case& c : cases) {
        auto app = std::make_unique<App>();
        app->projectState->loadDefaultPending = true;
        app->takeCommandLineFiles({{c.file}, {}});
        EXPECT_FALSE(app->projectState->loadDefaultPending) << c.file;
        EXPECT_EQ(app->projectState->cmdProjectPath, c.project ? c.file : "") << c.file;
        EXPECT_EQ(app->cloudOpen->cmdCloudPending, !c.project) << c.file;
        EXPECT_EQ(app->cloudPath, c.project ? "" : c.file) << c.file;
    }
    auto none = std::make_unique<App>();
    none->projectState->loadDefaultPending = true;
    none->takeCommandLineFiles({});
    EXPECT_TRUE(none->projectState->loadDefaultPending);
}

// Start-up leaves one locked "ORIGIN" plane, active and on; the frame loop keeps the active
// saved plane equal to the live one and adds "Plane N" when no saved plane is active.
TEST(AppStartupSteps, WorkPlanesStartAtOriginAndFollowTheLivePlane) {
    auto app = std::make_unique<App>();
    app->resetWorkPlanes();
    std::vector<tolm::WorkPlane> planes = app->shared.savedPlanes.copy();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_STREQ(planes[0].name, "ORIGIN");
    EXPECT_EQ(planes[0].locked, 1);
    EXPECT_FLOAT_EQ(planes[0].slabThick, 1.0f);
    EXPECT_EQ(app->shared.activeSavedPlane.load(), 0);
    EXPECT_TRUE(app->shared.workPlaneOn.load());

    {
        std::lock_guard<tolm::RankedMutex> lock(app->shared.workPlane.mutex);
        app->shared.workPlane.p[2] = 5.0f;
        app->shared.workPlane.roll = 30.0f;
    }
    app->syncLiveWorkPlane();
    planes = app->shared.savedPlanes.copy();
    EXPECT_FLOAT_EQ(planes[0].p[2], 5.0f);
    EXPECT_FLOAT_EQ(planes[0].roll, 30.0f);

    app->shared.activeSavedPlane.store(-1);
    app->syncLiveWorkPlane();
    planes = app->shared.savedPlanes.copy();
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_STREQ(planes[1].name, "Plane 2");
    EXPECT_FLOAT_EQ(planes[1].slabThick, app->shared.sectionThickness.load());
    EXPECT_EQ(app->shared.activeSavedPlane.load(), 1);

    app->shared.workPlaneOn.store(false);
    app->shared.running.store(true);
    app->vrRunning = true;
    app->syncLiveWorkPlane();
    EXPECT_EQ(app->shared.activeSavedPlane.load(), -1);
}
