// Overlay logic: radial sectors and menu rules, HUD chip hits, guide texts, menu-panel buttons
// and sliders, the angle dial, grid caps, length texts and the toast.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "vr/overlay/drawing_aids.h"
#include "vr/overlay/menu_panel.h"
#include "vr/overlay/radial_menus.h"
#include "vr/overlay/wrist_hud.h"

namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

TEST(OverlayRadial, SectorsForStickAngles) {
    struct Case {
        float degrees;  // clockwise from forward
        float magnitude;
        int items;
        int want;
    };
    // Sectors are centred on their item, so with 8 items item 0 covers 22.5 degrees either way,
    // and the boundary itself belongs to the next item. With 7 items a sector is 51.4 degrees: 270
    // / 51.4 = 5.25, nearest to 5. A deflection of exactly 0.4 still selects nothing.
    const Case cases[] = {
        {0, 1, 8, 0},      {22.5f, 1, 8, 1}, {22.4f, 1, 8, 0},  {-0.5f, 1, 8, 0}, {90, 1, 8, 2},
        {180, 1, 6, 3},    {270, 1, 7, 5},   {45, 0.4f, 8, -1}, {45, 0.41f, 8, 1}, {123, 0.9f, 1, 0},
    };
    for (const Case& c : cases) {
        // Sine goes to x and cosine to y because the angle is measured clockwise from forward, not
        // counterclockwise from the x axis.
        const float x = c.magnitude * std::sin(c.degrees * kDeg), y = c.magnitude * std::cos(c.degrees * kDeg);
        EXPECT_EQ(tolm::radialHighlight(x, y, c.items), c.want) << c.degrees << " deg, " << c.items << " items";
    }
    EXPECT_EQ(tolm::classLabel(6), "BLDG");
    EXPECT_EQ(tolm::classLabel(18), "HNOISE");
    EXPECT_EQ(tolm::classLabel(200), "CLS 200");
    EXPECT_EQ(tolm::radialItemLabel(tolm::RadialExtras, 0, {}), "AUTO-EDGE");
    // With no class codes the menu still counts one item, which keeps the sector width finite.
    EXPECT_EQ(tolm::radialItemCount(tolm::RadialClass, 0), 1);
}

// Keeps the menu state and the inputs from frame to frame. Buttons stay as the test last set them,
// so a press lasts until it is cleared, while the stick returns to centre unless a frame passes a
// deflection. The clock advances 11 ms before the step, so time strictly increases.
struct RadialDrive {
    tolm::RadialState st;
    tolm::RadialInputs in;
    tolm::RadialAction frame(float stickDeg = 0, float m = 0) {
        in.stickX = m * std::sin(stickDeg * kDeg);
        in.stickY = m * std::cos(stickDeg * kDeg);
        in.now += 0.011;
        return tolm::radialStep(st, in);
    }
};

TEST(OverlayRadial, OpenChooseAndFlickRules) {
    RadialDrive d;
    // Left grip with the stick picks a tool on release.
    d.in.buttons.leftGrip = true;
    // The grip alone opens TOOL. The stick is moved in the next frame and must still be out in the
    // frame of the release, since that is where the choice is reported.
    d.frame();
    EXPECT_EQ(d.st.openRadial, tolm::RadialTool);
    d.frame(90, 1);
    d.in.buttons.leftGrip = false;
    tolm::RadialAction a = d.frame(90, 1);
    EXPECT_EQ(a.kind, tolm::RadialAction::Choose);
    EXPECT_EQ(a.item, 2);
    EXPECT_EQ(d.st.openRadial, tolm::RadialNone);
    // After the choice the stick stays claimed for a while although the menu is closed: 0.4 s
    // later it still is, 0.6 s later it is free again.
    EXPECT_TRUE(tolm::radialHoldsStick(d.st, d.in.now + 0.4));
    EXPECT_FALSE(tolm::radialHoldsStick(d.st, d.in.now + 0.6));
    // A stick at 0.4 or less closes TOOL without a choice.
    d.in.buttons.leftGrip = true;
    d.frame(0, 0.4f);
    d.in.buttons.leftGrip = false;
    EXPECT_EQ(d.frame(0, 0.4f).item, -1);

    // Grip and trigger in the same frame: SELECT.
    d.in.buttons.leftGrip = d.in.buttons.leftTrigger = true;
    // Both buttons go down between two frames, so the step sees them together; SELECT has to win
    // over the TOOL menu that the grip would open by itself.
    d.frame();
    EXPECT_EQ(d.st.openRadial, tolm::RadialSelect);
    d.in.buttons.leftGrip = d.in.buttons.leftTrigger = false;
    d.frame();

    // X and a flick toggle a snap bit once until the stick comes back below 0.5.
    d.in.buttons.leftX = true;
    // X is pressed for one frame and then released. Unlike TOOL, SNAP does not need the button
    // held, and the flicks below arrive with it up.
    d.frame();
    d.in.buttons.leftX = false;
    EXPECT_EQ(d.st.openRadial, tolm::RadialSnap);
    int flicks = 0;
    // 0.3 is too small to fire, 0.9 fires, and the next two frames are the same flick still held
    // out, so the sum of the comparisons is 1.
    for (float m : {0.3f, 0.9f, 0.95f, 0.9f}) flicks += d.frame(60, m).kind == tolm::RadialAction::Flick;
    EXPECT_EQ(flicks, 1);
    EXPECT_EQ(d.st.openRadial, tolm::RadialSnap) << "SNAP stays open for more toggles";
    // Falling to 0.2 reports nothing but re-arms the flick, so the next push to 0.9 toggles again.
    EXPECT_EQ(d.frame(0, 0.2f).kind, tolm::RadialAction::None);
    a = d.frame(60, 0.9f);
    EXPECT_EQ(a.kind, tolm::RadialAction::Flick);
    EXPECT_EQ(a.item, 1);
    EXPECT_EQ(tolm::snapItemBit(a.item), 8u) << "CLOUD";

    // Right B and a flick: EXTRAS fires in the first frame and closes.
    d.in.buttons.rightB = true;
    // B is pressed without SNAP being closed first, so EXTRAS replaces it. The centred stick of
    // this frame also makes the push after it count as a new flick.
    d.frame();
    d.in.buttons.rightB = false;
    EXPECT_EQ(d.st.openRadial, tolm::RadialExtras);
    a = d.frame(60, 0.9f);
    EXPECT_EQ(a.kind, tolm::RadialAction::Flick);
    EXPECT_EQ(a.menu, tolm::RadialExtras);
    EXPECT_EQ(a.item, 1) << "MOVE";
    EXPECT_EQ(d.st.openRadial, tolm::RadialNone);

    // With point selection on right B never opens EXTRAS; right A with another menu open does
    // not open CLASS; the menu panel closes any menu.
    d.in.pointSelectOn = true;
    d.in.buttons.rightB = true;
    d.frame();
    d.in.buttons.rightB = false;
    EXPECT_EQ(d.st.openRadial, tolm::RadialNone);
    // The class menu is marked ready and given two codes, so that the refusal of right A below
    // comes from the open HUD menu and not from an empty class list.
    d.in.classMenuReady = true;
    d.in.classCodes = {2, 6};
    d.in.buttons.leftY = true;
    d.frame();
    d.in.buttons.leftY = false;
    d.in.buttons.rightA = true;
    d.frame();
    EXPECT_EQ(d.st.openRadial, tolm::RadialHud);
    // This frame still holds right A down, and the open menu panel takes precedence over it: the
    // HUD menu closes and nothing else opens.
    d.in.menuPanelOpen = true;
    d.frame();
    EXPECT_EQ(d.st.openRadial, tolm::RadialNone);
}

TEST(OverlayHud, ChipHitsOnSharedEdgesAndRays) {
    struct Case {
        float x, y;
        int chip;
    };
    // Positions are panel-local. DESEL is hit at x = -0.062 and nothing at -0.06, so its right
    // edge lies between the two and a gap follows before CONT. The last row lies below the chips
    // and must give -1, not the nearest one.
    const Case cases[] = {
        {0.05f, 0.0f, tolm::ChipSnap},    {-0.062f, -0.05f, tolm::ChipDesel}, {-0.002f, -0.05f, tolm::ChipCont},
        {-0.06f, -0.05f, -1},             {-0.002f, -0.1f, tolm::ChipUndo},   {0.118f, -0.122f, tolm::ChipRedo},
        {0.0f, -0.2f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::hudChipAt(c.x, c.y), c.chip) << c.x << "," << c.y;
    // A shared edge goes to the later chip: DESEL's right edge overlaps nothing, so check one
    // that two rectangles both contain.
    EXPECT_EQ(tolm::hudChipAt(0.002f, -0.03f), tolm::ChipOrth);

    // The panel is shifted but not turned, so a ray straight down -Z keeps its x and y, and the
    // local hit can be read off the ray's origin.
    const glm::mat4 panel = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -1));
    float lx = 0, ly = 0;
    ASSERT_TRUE(tolm::rayPanelHit({0.05f, 0.02f, 0}, {0, 0, -1}, panel, lx, ly));
    EXPECT_NEAR(lx, 0.05f, 1e-6f);
    EXPECT_NEAR(ly, 0.02f, 1e-6f);
    EXPECT_FALSE(tolm::rayPanelHit({0, 0, 0}, {1, 0, 0}, panel, lx, ly)) << "parallel";
    // The plane does cross this line, but at a distance of -1 along it, so the hit has to be
    // rejected by its sign.
    EXPECT_FALSE(tolm::rayPanelHit({0, 0, 0}, {0, 0, 1}, panel, lx, ly)) << "behind";
    EXPECT_TRUE(tolm::guideCloseAt(0.3f, 0.224f));
    EXPECT_FALSE(tolm::guideCloseAt(0.29f, 0.2f));
}

TEST(OverlayHud, GuideTextsFromTheBindings) {
    struct Case {
        int32_t tap, hold;
        const char* want;
    };
    // The text is the tap label, followed by a separator and the hold label if there is one. A
    // hold without a tap keeps the leading separator, and a command with no label, such as 3,
    // reads as unbound.
    const Case cases[] = {{1, 0, "Draw / grab"}, {0, 5, " / Next tool"}, {0, 0, "-"}, {3, 0, "-"}, {2, 12, "Undo / Redo"}};
    for (const Case& c : cases) {
        std::array<int32_t, 12> click{}, hold{};
        // Both tables hold two sets of six buttons; the guide for button 4 reads the second set,
        // index 10. The other entries stay zero, so a lookup in the wrong place would give a dash.
        click[6 + 4] = c.tap;
        hold[6 + 4] = c.hold;
        EXPECT_EQ(tolm::buttonGuideText(click, hold, 4), c.want);
    }
    EXPECT_STREQ(tolm::vrCommandGuideLabel(20), "Recenter");
    // An unlabelled command must return an empty string, not null: the string comparison would
    // fail on a null pointer.
    EXPECT_STREQ(tolm::vrCommandGuideLabel(7), "");
}

TEST(OverlayMenu, ButtonsPerPageAndSliderValues) {
    struct Case {
        int page;
        bool selection, sectionOn;
        size_t buttons, sliders;
        std::vector<int32_t> mustHave;
    };
    // On page 0 the section adds a fifth slider, while a selection replaces the sliders with more
    // buttons, even with the section on. Page 7 does not exist and falls back to page 0's counts.
    // The id lists are samples, not the full set of buttons.
    const Case cases[] = {
        {0, false, false, 10, 4, {68, 41, 42, 40}},
        {0, false, true, 10, 5, {68}},
        {0, true, true, 17, 0, {70, 71, 72, 73, 74, 90, 80, 81, 40}},
        {1, true, false, 10, 0, {52, 53, 54, 55}},
        {2, false, false, 6, 0, {50, 51, 57, 66, 67, 60}},
        {7, false, false, 10, 4, {50}},
    };
    // Ranges and values share one index per slider, so their order must match the order in which
    // the sliders are built.
    const float ranges[5][2] = {{1, 24}, {0.1f, 10}, {1, 12}, {0.05f, 2}, {0, 30}};
    const float values[5] = {3, 1, 2, 0.5f, 4};
    for (const Case& c : cases) {
        const std::vector<tolm::XrLabel> list = tolm::buildMenuPanel(c.page, c.selection, false, false, c.sectionOn);
        EXPECT_EQ(list.size(), c.buttons) << c.page;
        for (int32_t id : c.mustHave)
            EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const tolm::XrLabel& l) { return l.id == id; }))
                << c.page << " lacks " << id;
        EXPECT_EQ(tolm::menuSliders(c.page, c.selection, c.sectionOn, ranges, values).size(), c.sliders) << c.page;
    }
    EXPECT_TRUE(tolm::buildMenuPanel(7, false, false, false, false)[0].lit) << "MAIN is lit for any other page";
    EXPECT_EQ(tolm::buildMenuPanel(0, true, false, false, false).back().lit, true) << "DESEL lit with a selection";

    std::vector<tolm::XrLabel> planes;
    // Eight names are passed but seven rows fit, each adding a name and then a delete entry. Row r
    // therefore sits at 2r and 2r + 1, which makes entry 2 the name of row 1, the current plane.
    tolm::appendSavedPlaneRows(planes, {"a", "b", "c", "d", "e", "f", "g", "h"}, 1);
    EXPECT_EQ(planes.size(), 14u) << "seven rows of name and delete";
    EXPECT_EQ(planes.back().id, 146);
    EXPECT_TRUE(planes[2].lit);
    // Rows are appended to whatever the list holds, so it is emptied first. No planes at all gives
    // one entry with id -1, which no button id in these tables uses.
    planes.clear();
    tolm::appendSavedPlaneRows(planes, {}, -1);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].id, -1);

    const auto sliders = tolm::menuSliders(0, false, true, ranges, values);
    struct Drag {
        float lx, ly;
        bool on;
        float value;
    };
    // The first slider runs from 1 to 24. Past its right end the value is clamped to 24, but x =
    // -0.2 on the left is refused, and so is y = -0.175, outside the strip.
    const tolm::MenuSlider& pt = sliders[0];
    for (const Drag& g : {Drag{-0.13f, -0.15f, true, 1}, Drag{0.215f, -0.16f, true, 24}, Drag{0.5f, -0.15f, true, 24},
                          Drag{0.0f, -0.175f, false, 0}, Drag{-0.2f, -0.15f, false, 0}}) {
        float v = -1;
        EXPECT_EQ(tolm::menuSliderDrag(pt, g.lx, g.ly, v), g.on) << g.lx << "," << g.ly;
        // The value is compared only for an accepted drag; a refused one leaves nothing meaningful
        // to check.
        if (g.on) {
            EXPECT_NEAR(v, g.value, 1e-4f);
        }
    }
    // The slider is copied because the list is const. Its readout is not the raw value: 0.5, with
    // 0.5 as the second argument, shows as 1.0x, while the first slider prints its value of 3
    // directly.
    tolm::MenuSlider scale = sliders[1];
    scale.value = 0.5f;
    EXPECT_EQ(tolm::menuSliderText(scale, 0.5f), "1.0x");
    EXPECT_EQ(tolm::menuSliderText(pt, 1.0f), "3.0");
}

TEST(OverlayAids, DialAnglesColoursGridCapsAndTexts) {
    struct Case {
        float degrees;
        int deg;
        bool exact90, exact45;
    };
    // Angles fold into the range above -180 up to and including 180, so 270 becomes -90 and 181
    // becomes -179. The flags go by the rounded degree: 89.5 counts as an exact 90. Multiples of
    // 90 do not also count as 45s.
    for (const Case& c : {Case{270, -90, true, false}, Case{45, 45, false, true}, Case{180, 180, true, false},
                          Case{181, -179, false, false}, Case{89.5f, 90, true, false}, Case{0, 0, true, false}}) {
        const tolm::DialAngle a = tolm::dialAngle(c.degrees);
        EXPECT_EQ(a.deg, c.deg) << c.degrees;
        EXPECT_EQ(a.exact90, c.exact90) << c.degrees;
        EXPECT_EQ(a.exact45, c.exact45) << c.degrees;
    }
    EXPECT_EQ(tolm::dialLerp(100, 200, 0.5f), 150);
    EXPECT_EQ(tolm::dialLerp(100, 200, 2.0f), 200);
    EXPECT_EQ(tolm::dialLerp(100, 200, -1.0f), 100);

    tolm::AngleDialView dial;
    dial.degrees = 270;
    dial.length = 1.0f;
    std::vector<tolm::PointVertex> lines;
    std::string label;
    float size = 0;
    uint8_t rgb[3];
    glm::vec3 at;
    tolm::buildAngleDial(dial, 1.0f, 0.0, lines, label, size, rgb, at);
    EXPECT_EQ(label, "-90 DEG");
    // A right angle enlarges the label by 1.2: 0.012 * 1.2 = 0.0144. The 45 degree dial below has
    // the plain size.
    EXPECT_FLOAT_EQ(size, 0.0144f);
    EXPECT_LT(at.y, 0.0f) << "the short way round, toward -V";
    EXPECT_LE(lines.size(), 1024u);
    // The vertices are drawn as separate lines, two per line, so the cap must not cut a pair in
    // half.
    EXPECT_EQ(lines.size() % 2, 0u);
    dial.degrees = 45;
    tolm::buildAngleDial(dial, 1.0f, 0.0, lines, label, size, rgb, at);
    EXPECT_FLOAT_EQ(size, 0.012f);
    EXPECT_EQ(rgb[0], 170);

    struct Grid {
        float size, spacing;
        size_t vertices;
    };
    // Each direction has 2n + 1 lines of two vertices, 4(2n + 1) in all, with n counted over half
    // the size. The first grid has n = 1, giving 12. The second asks for 0.01 but is held to 0.02:
    // 0.5 / 0.02 = 25, giving 4 * 51. The third would need about 40000 vertices and stops at 8192.
    for (const Grid& g : {Grid{0.4f, 0.25f, 12}, Grid{1.0f, 0.01f, 4 * 51}, Grid{200, 0.02f, 8192}}) {
        std::vector<tolm::PointVertex> grid;
        tolm::buildPlaneGrid({0, 0, 1}, {0, 0, 0}, g.size, g.spacing, nullptr, nullptr, grid);
        EXPECT_EQ(grid.size(), g.vertices) << g.size << " at " << g.spacing;
    }
    std::vector<tolm::PointVertex> grid;
    const glm::vec3 p(0.1f, 0.1f, 0.5f), q(0.1f, 0.1f, 0.0f);
    // The cursor is 0.5 above the plane and the second point is its foot on it: one line down and
    // a cross of two lines make 6 extra vertices.
    tolm::buildPlaneGrid({0, 0, 1}, {0, 0, 0}, 0.5f, 0.25f, &p, &q, grid);
    EXPECT_EQ(grid.size(), 12u + 6u) << "plane cursor: the line and its cross";

    EXPECT_EQ(tolm::vrLengthText(0.5), "50.0 CM");
    // The switch to metres includes 1.0 itself, so 100.0 CM is not shown for it.
    EXPECT_EQ(tolm::vrLengthText(1.0), "1.00 M");
    EXPECT_STREQ(tolm::orthoModeMessage(0), "");
    EXPECT_STREQ(tolm::orthoModeMessage(2), "Ortho: WORLD (axis lock)");

    std::vector<tolm::PointVertex> tubes, outline;
    tolm::buildShapePreview({{{0, 0, 0}, {0, 0, 1}}}, 2.0f, 2, tubes, outline);
    EXPECT_EQ(tubes.size(), 48u);
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].b, 255) << "locked to axis 2: blue";

    tolm::VrTextAtlas atlas;
    atlas.ready = true;
    // One glyph is enough: the text is a single letter, so the vertex count below comes from one
    // quad.
    atlas.glyphs['A'] = {0, 0, 1, 1, 0, -10, 12, 10, 10};
    std::vector<tolm::PointVertex> backing;
    std::vector<tolm::TextVertex> text;
    // The first number is the time the toast ends and the second the current time: ending at 1.0
    // it is gone at 2.0, ending at 3.0 it still shows.
    EXPECT_FALSE(tolm::buildToast("A", 1.0, 2.0, atlas, backing, text)) << "after its time";
    EXPECT_FALSE(tolm::buildToast("", 3.0, 2.0, atlas, backing, text));
    EXPECT_TRUE(tolm::buildToast("A", 3.0, 2.0, atlas, backing, text));
    // Six vertices are two triangles: one quad behind the text and one for the letter.
    EXPECT_EQ(backing.size(), 6u);
    EXPECT_EQ(text.size(), 6u);
}

}  // namespace
