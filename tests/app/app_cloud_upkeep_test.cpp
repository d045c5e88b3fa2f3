// The frame's cloud upkeep without a window: a hidden active cloud (or its hidden layer) puts
// away the tools that edit its points, clears the point selection and says so once; hidden
// clouds leave the multi-selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "render/gui/view_window_state.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "shell/gui/app.h"

namespace {

using app_test::memoryCloud;

struct UpkeepRig : app_test::AppRig {
    UpkeepRig() : AppRig("cloudupkeep") {
        for (const char* n : {"a.las", "b.las", "c.las"}) app->cloudLands(memoryCloud({0, 0, 0}), path(n));
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
        app->setActiveCloud(0);
    }
    App& a() { return *app; }
    // The frame steps from the drawn-cloud list to the cloud tools, in the loop's order.
    void frame() {
        app->syncCloudDrawList();
        app->upkeepCloudSelection();
        app->upkeepActiveCloudEditability();
        app_test::roleStep(*app, *app->cloudList, tolm::upkeepCloudTools);
    }
    // A point selection of the active cloud, as a tool leaves it.
    void selectPoints() {
        tolm::VrShared& s = app->shared;
        std::lock_guard<tolm::RankedMutex> g(s.pointFlags.mutex);
        s.pointFlags.items.assign(app->cloud->points.size(), 0);
        s.pointFlags.items[2] = s.pointFlags.items[3] = 1;
        s.selectedPointCount.store(2);
    }
    bool pointsSelected() {
        tolm::VrShared& s = app->shared;
        std::lock_guard<tolm::RankedMutex> g(s.pointFlags.mutex);
        return s.selectedPointCount.load() != 0 ||
               std::any_of(s.pointFlags.items.begin(), s.pointFlags.items.end(),
                           [](uint8_t f) { return f != 0; });
    }
    // Puts slot k on a layer of its own and shows or hides that layer.
    void ownLayer(int k, bool visible) {
        tolm::VrShared& s = app->shared;
        std::lock_guard<tolm::RankedMutex> g(s.layers.mutex);
        if (app->clouds[size_t(k)].layer < 1) {
            s.layers.items.push_back(s.layers.items.front());
            app->clouds[size_t(k)].layer = static_cast<int32_t>(s.layers.items.size() - 1);
        }
        s.layers.items[size_t(app->clouds[size_t(k)].layer)].visible = visible ? 1 : 0;
    }
};

const std::string kHiddenA =
    "'a' is hidden, so it is not selected -- a hidden cloud cannot be cropped or have points selected. Show "
    "it (or "
    "click a visible cloud) to work on it.";

}  // namespace

// Hiding the active cloud, or its layer, disarms the crop, selection and brush tools and the
// pivot gizmo every frame, but clears the point flags and sets the status only on the frame it
// became hidden. A tool that draws on the drawing stays armed.
TEST(AppCloudUpkeep, HidingTheActiveCloudPutsAwayItsPointToolsOnce) {
    struct Case {
        const char* what;
        int tool, target;
        bool byLayer;
    };
    const Case cases[] = {
        {"crop box, cloud hidden", tolm::ToolBox, tolm::TargetCrop, false},
        {"selection polygon, cloud hidden", tolm::ToolPolygon, tolm::TargetPoints, false},
        {"brush, layer hidden", tolm::ToolBrush, tolm::TargetPoints, true},
        {"crop polygon, layer hidden", tolm::ToolPolygon, tolm::TargetCrop, true},
    };
    for (const Case& c : cases) {
        UpkeepRig rig;
        App& a = rig.a();
        rig.frame();
        a.shared.setStatus("before");
        a.armPointTool(c.tool, c.target);
        a.view.pointTool.polygon = {{1.0f, 1.0f}, {5.0f, 1.0f}};
        a.view.pointTool.boxDragging = a.view.pointTool.brushPainting = true;
        a.cloudList->gizmoArmed = true;
        rig.selectPoints();
        rig.frame();  // shown: nothing changes
        ASSERT_EQ(a.view.pointTool.tool, c.tool) << c.what;
        EXPECT_TRUE(a.cloudList->gizmoArmed) << c.what;
        EXPECT_TRUE(rig.pointsSelected()) << c.what;
        EXPECT_EQ(a.shared.statusText(), "before") << c.what;

        if (c.byLayer)
            rig.ownLayer(0, false);
        else
            a.viewWindows->viewCloudStyle.visible = false;
        const uint64_t flagsRevision = a.shared.pointFlags.revision.load();
        rig.frame();
        EXPECT_EQ(a.view.pointTool.tool, tolm::ToolNone) << c.what;
        EXPECT_TRUE(a.view.pointTool.polygon.empty()) << c.what;
        EXPECT_FALSE(a.view.pointTool.boxDragging) << c.what;
        EXPECT_FALSE(a.view.pointTool.brushPainting) << c.what;
        EXPECT_FALSE(a.cloudList->gizmoArmed) << c.what;
        EXPECT_FALSE(rig.pointsSelected()) << c.what;
        EXPECT_EQ(a.shared.pointFlags.revision.load(), flagsRevision + 1) << c.what;
        EXPECT_EQ(a.shared.statusText(), kHiddenA) << c.what;

        // Later frames while it stays hidden: no second clear, no second status; a tool that
        // draws lines stays armed, the gizmo stays down.
        a.shared.setStatus("later");
        rig.selectPoints();
        a.cloudList->gizmoArmed = true;
        a.view.pointTool.toggle(tolm::ToolBox, tolm::TargetDrawing);
        rig.frame();
        rig.frame();
        EXPECT_EQ(a.shared.statusText(), "later") << c.what;
        EXPECT_EQ(a.shared.pointFlags.revision.load(), flagsRevision + 1) << c.what;
        EXPECT_TRUE(rig.pointsSelected()) << c.what;
        EXPECT_EQ(a.view.pointTool.tool, tolm::ToolBox) << c.what;
        EXPECT_FALSE(a.cloudList->gizmoArmed) << c.what;

        // Shown again, then hidden again with the tool armed again: said once more. Hidden
        // with no crop or selection under way, it is not said (the flags are still cleared).
        if (c.byLayer)
            rig.ownLayer(0, true);
        else
            a.viewWindows->viewCloudStyle.visible = true;
        rig.frame();
        EXPECT_EQ(a.shared.statusText(), "later") << c.what;
        a.armPointTool(c.tool, c.target);
        if (c.byLayer)
            rig.ownLayer(0, false);
        else
            a.viewWindows->viewCloudStyle.visible = false;
        rig.frame();
        EXPECT_EQ(a.shared.statusText(), kHiddenA) << c.what;
        EXPECT_EQ(a.shared.pointFlags.revision.load(), flagsRevision + 2) << c.what;
        if (c.byLayer)
            rig.ownLayer(0, true);
        else
            a.viewWindows->viewCloudStyle.visible = true;
        rig.frame();
        a.shared.setStatus("quiet");
        if (c.byLayer)
            rig.ownLayer(0, false);
        else
            a.viewWindows->viewCloudStyle.visible = false;
        rig.frame();
        EXPECT_EQ(a.shared.statusText(), "quiet") << c.what;
        EXPECT_EQ(a.shared.pointFlags.revision.load(), flagsRevision + 3) << c.what;
    }
}

// A hidden cloud made active by a guided run or a project that opens, with no crop or selection
// asked for, leaves the status line alone; asked to crop or select it, the user is told why not.
TEST(AppCloudUpkeep, AnotherHiddenCloudMadeActiveIsSaidOnlyWhenACropOrSelectionIsAsked) {
    struct Case {
        const char* what;
        int tool, target;
        const char* said;  // null: the status line stays
    };
    const Case cases[] = {
        {"nothing asked for", tolm::ToolNone, 0, nullptr},
        {"a line tool on the drawing", tolm::ToolBox, tolm::TargetDrawing, nullptr},
        {"a crop box asked for", tolm::ToolBox, tolm::TargetCrop, "The selected cloud is hidden"},
        {"a selection polygon asked for", tolm::ToolPolygon, tolm::TargetPoints, "The selected cloud is hidden"},
    };
    for (const Case& c : cases) {
        UpkeepRig rig;
        App& a = rig.a();
        a.clouds[1].style.visible = false;
        rig.frame();
        a.shared.setStatus("before");
        a.setActiveCloud(1);  // its style, hidden, becomes the view's copy
        rig.frame();
        rig.frame();
        EXPECT_EQ(a.shared.statusText(), "before") << c.what;
        if (c.tool != tolm::ToolNone) a.armPointTool(c.tool, c.target);
        rig.frame();
        if (c.said)
            EXPECT_EQ(a.shared.statusText().rfind(c.said, 0), 0u) << c.what << ": " << a.shared.statusText();
        else
            EXPECT_EQ(a.shared.statusText(), "before") << c.what;
    }
}

// Hidden clouds leave the multi-selection (the active one by the view's copy of its shown flag);
// an id whose cloud is not open stays.
TEST(AppCloudUpkeep, HiddenCloudsLeaveTheMultiSelection) {
    UpkeepRig rig;
    App& a = rig.a();
    const uint64_t A = a.clouds[0].id, B = a.clouds[1].id, C = a.clouds[2].id, gone = 999;
    a.selectedCloudIds = {A, B, C, gone};
    auto selected = [&] { return std::set<uint64_t>(a.selectedCloudIds.begin(), a.selectedCloudIds.end()); };
    rig.frame();
    EXPECT_EQ(selected(), (std::set<uint64_t>{A, B, C, gone}));
    a.clouds[1].style.visible = false;
    rig.frame();
    EXPECT_EQ(selected(), (std::set<uint64_t>{A, C, gone}));
    rig.ownLayer(2, false);
    rig.frame();
    EXPECT_EQ(selected(), (std::set<uint64_t>{A, gone}));
    // The active slot's own style is not what the view draws with; its copy in the view is.
    a.clouds[0].style.visible = false;
    rig.frame();
    EXPECT_EQ(selected(), (std::set<uint64_t>{A, gone}));
    a.viewWindows->viewCloudStyle.visible = false;
    rig.frame();
    EXPECT_EQ(selected(), (std::set<uint64_t>{gone}));
}
