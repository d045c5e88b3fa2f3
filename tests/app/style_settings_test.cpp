/*
 * Feeds the shared settings values at and beyond their limits, applies them, and reads the results
 * from the desktop copies, the analysis settings and the live camera. Applying is repeatable, so
 * later passes change a few inputs on the same App.
 */
#include <gtest/gtest.h>

#include <memory>

#include "panels/gui/vr_copies_state.h"
#include "shell/gui/app.h"

// The shared settings copied into the desktop's copies, with the clamps the copies need.
TEST(AppStyleSettings, CopiesAndClamps) {
    auto app = std::make_unique<App>();
    tolm::VrShared& s = app->shared;
    s.resetSettings();
    app->vrCopies->baseDistance = 5.5f;
    s.pointAtten = 0.0f;
    s.spec2dMsTol = 0.0f;
    s.spec2dMsCxMinPts = 5.4f;
    s.spec2dNrmHue = 400.0f;
    // Slightly below a quarter turn, yet it must come out as exactly 1.5707963; further down -1.6
    // gives -1.5707963, while 1.5 passes unchanged.
    s.specCamPitch = 1.57f;
    s.specCamYaw = 0.25f;
    s.edlStrength = 2.5f;
    // Filled beforehand so that the empty checks prove applying the settings clears both
    // selections.
    app->view.drawingSelection.selectedSurfaces = {0, 1};
    app->view.drawingSelection.selectedSurfacePoints = {{0, 3}};

    app->applyStyleSettings();

    EXPECT_FALSE(app->vrCopies->biggerWhenCloser);
    EXPECT_FLOAT_EQ(app->vrCopies->baseDistance, 5.5f);  // kept when the attenuation is off
    EXPECT_FLOAT_EQ(app->vrCopies->edlStrength, 2.5f);
    EXPECT_FLOAT_EQ(app->analysis.spec2dMsTol, 1.0f);
    // 5.4 comes out as the whole number 10, not as 5.
    EXPECT_EQ(app->analysis.spec2dMsCxMinPts, 10);
    EXPECT_FLOAT_EQ(app->analysis.spec2dNrmHue, 180.0f);
    EXPECT_EQ(app->view.live.camera.pitch, 1.5707963f);
    EXPECT_FLOAT_EQ(app->view.live.camera.yaw, 0.25f);
    EXPECT_TRUE(app->view.drawingSelection.selectedSurfaces.empty());
    EXPECT_TRUE(app->view.drawingSelection.selectedSurfacePoints.empty());

    s.pointAtten = 3.0f;
    s.specCamPitch = -1.6f;
    app->applyStyleSettings();
    EXPECT_TRUE(app->vrCopies->biggerWhenCloser);
    EXPECT_FLOAT_EQ(app->vrCopies->baseDistance, 3.0f);
    EXPECT_EQ(app->view.live.camera.pitch, -1.5707963f);
    s.specCamPitch = 1.5f;
    app->applyStyleSettings();
    EXPECT_FLOAT_EQ(app->view.live.camera.pitch, 1.5f);
}
