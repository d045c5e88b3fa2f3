/*
 * Checks how view settings travel between the shared block and the local view state. Pulling
 * copies block values into the view and interface scales, bringing some into range on the way;
 * publishing writes them back together with the camera. The tests either read single fields after
 * a pull or turn a whole block into text, so that one comparison covers every setting the block
 * visits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/view_settings.h"
#include "shell/vr_shared.h"

namespace {

// Every setting of the block as text, to compare two blocks whole.
std::string blockText(tolm::VrShared& s) {
    std::string out;
    s.visitSettings([&](const char* key, auto& value, auto) {
        out += key;
        out += '=';
        // to_string prints floating-point values with six decimals, so smaller differences do not
        // show in the comparison.
        out += std::to_string(value.load());
        out += '\n';
    });
    return out;
}

}  // namespace

TEST(ViewSettings, StartUpValuesPublishAsTheBlocksResetValues) {
    tolm::VrShared fresh, published;
    tolm::ViewSettings view;
    EXPECT_EQ(view.pointSize, 1.0f);  // the start-up value, before any pull
    tolm::UiScales ui{1.0f, 1.5f, 1.3f};
    // Puts the block off its reset value first, so the comparison fails if publishing skips this
    // field.
    published.spec2dPointSize = 7.0f;
    tolm::publishViewSettings(view, ui, tolm::ViewCameraValues{}, published);
    EXPECT_EQ(blockText(published), blockText(fresh));
}

TEST(ViewSettings, PullHoldsRangedValues) {
    tolm::VrShared s;
    s.spec2dLineRamp = 9;
    s.spec2dBrushRadius = 1.0f;
    s.spec2dWaterMinCells = 0;
    s.spec2dWeldTol = 0.0f;
    s.spec2dFontScale = 4.0f;
    s.spec2dOrthoClip = std::nanf("");
    s.spec2dPointSize = 250.0f;  // no range: copied
    tolm::ViewSettings v;
    tolm::UiScales ui;
    tolm::pullViewSettings(v, ui, s);
    // Values outside a range land on its nearest end: 9 becomes 5, 1.0 becomes 3.0 and 0 becomes
    // 4.
    EXPECT_EQ(v.depthScale, 5);
    EXPECT_EQ(v.brushRadius, 3.0f);
    EXPECT_EQ(v.waterMinCells, 4);
    EXPECT_EQ(v.weldTolerance, 0.0001f);
    EXPECT_EQ(ui.fontScale, 2.5f);
    // NaN comes through the pull unchanged; it is not replaced by an end of the range.
    EXPECT_TRUE(std::isnan(v.clipPercent));
    EXPECT_EQ(v.pointSize, 250.0f);
}

TEST(ViewSettings, OrbitAndPanButtonsStayApart) {
    struct Case {
        // Orbit has priority. When both name the same button, pan moves to 2, or to 0 if orbit
        // holds 2. Orbit is brought into range before that check: 5/2 becomes 2/2, and then pan
        // goes to 0.
        int orbit, pan, wantOrbit, wantPan;
    } cases[] = {{0, 0, 0, 2}, {2, 2, 2, 0}, {5, 2, 2, 0}, {1, 1, 1, 2}, {0, 1, 0, 1}};
    for (const Case& c : cases) {
        tolm::VrShared s;
        s.spec2dOrbitBtn = c.orbit;
        s.spec2dPanBtn = c.pan;
        tolm::ViewSettings v;
        tolm::UiScales ui;
        tolm::pullViewSettings(v, ui, s);
        EXPECT_EQ(v.orbitButton, c.wantOrbit) << c.orbit << "/" << c.pan;
        EXPECT_EQ(v.panButton, c.wantPan) << c.orbit << "/" << c.pan;
    }
}

TEST(ViewSettings, AutoPlaneModeIsHeldAsAFlag) {
    struct Case {
        // Any positive number arms the mode and is published back as 1; zero and negative numbers
        // become 0.
        int stored;
        bool armed;
        int published;
    } cases[] = {{2, true, 1}, {3, true, 1}, {1, true, 1}, {0, false, 0}, {-4, false, 0}};
    for (const Case& c : cases) {
        tolm::VrShared s;
        s.spec2dAutoPlaneMode = c.stored;
        tolm::ViewSettings v;
        tolm::UiScales ui;
        tolm::pullViewSettings(v, ui, s);
        EXPECT_EQ(v.autoPlaneArmed, c.armed);
        tolm::publishViewSettings(v, ui, {}, s);
        EXPECT_EQ(s.spec2dAutoPlaneMode.load(), c.published);
    }
}

TEST(ViewSettings, ColoursSurviveAPullAndAPublish) {
    tolm::VrShared s;
    tolm::ViewSettings v;
    tolm::UiScales ui;
    for (uint32_t b = 0; b < 256; ++b) {
        // Takes each channel through all 256 values, green in reverse: b = 10 gives (10, 245, 10).
        // A conversion that lost one step anywhere would fail here.
        uint32_t packed = (b << 16) | ((255 - b) << 8) | b;
        s.spec2dBg = packed;
        tolm::pullViewSettings(v, ui, s);
        tolm::publishViewSettings(v, ui, {}, s);
        ASSERT_EQ(s.spec2dBg.load(), packed);
    }
    v.guideColour = {0.999f, 1.0f, 0.0f};
    tolm::publishViewSettings(v, ui, {}, s);
    // Packing cuts the fraction off: 0.999 * 255 = 254.7 becomes 254. The first component goes to
    // the high byte, the third to the low one.
    EXPECT_EQ(s.spec2dGuideColor.load(), (254u << 16) | (255u << 8));
    v.guideColour = {-0.5f, 2.0f, std::nanf("")};  // out of range: clamped, never undefined
    EXPECT_EQ(tolm::packViewColour(v.guideColour), 255u << 8);
}

TEST(ViewSettings, CameraIsPublishedButNeverTakenBack) {
    tolm::VrShared s;
    tolm::ViewSettings v;
    tolm::UiScales ui;
    tolm::ViewCameraValues cam{1.0f, -0.2f, 12.0f, 0.1f, {1, 2, 3}};
    tolm::publishViewSettings(v, ui, cam, s);
    EXPECT_EQ(s.specCamDist.load(), 12.0f);
    EXPECT_EQ(s.specCamTgtZ.load(), 3.0f);
    // Changes the block behind the view's back. After the pull, publishing cam to a new block must
    // still give yaw 1.
    s.specCamYaw = 2.0f;
    tolm::pullViewSettings(v, ui, s);
    tolm::VrShared again;
    tolm::publishViewSettings(v, ui, cam, again);
    EXPECT_EQ(again.specCamYaw.load(), 1.0f);
    // The two blocks may differ in the yaw alone. The 12 characters of "specCamYaw=2" are swapped
    // and the decimals after them stay, so all other settings must match exactly.
    EXPECT_EQ(blockText(again), blockText(s).replace(blockText(s).find("specCamYaw=2"), 12, "specCamYaw=1"));
}
