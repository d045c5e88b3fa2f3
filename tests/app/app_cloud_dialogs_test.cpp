// Unloading one cloud and giving one cloud a global shift: the questions hold the cloud by id,
// so clouds closed meanwhile never make them act on another; an unload keeps the rest of the
// project, and a shift moves only that cloud (its pivots with it) through a real reload.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/las12_writer.h"
#include "project/cloud_dialogs.h"
#include "project/gui/project_dialogs.h"
#include "shell/gui/app.h"
#include "support/headless_imgui.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;

namespace {

using app_test::memoryCloud;

std::string cloudDialogsFileText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool cloudDialogsWriteLas(const std::string& path, double x0) {
    tolm::Las12Writer w;
    if (!w.open(path)) return false;
    tolm::Las12Header h;
    for (int i = 0; i < 200; ++i) {
        tolm::Las12Record r;
        r.x = static_cast<int32_t>(x0 * 1000) + i * 10;
        r.y = (i * 37) % 1000;
        r.z = (i * 13) % 200;
        w.add(r);
    }
    h.min[0] = x0;
    h.max[0] = x0 + 1.99;
    h.max[1] = 0.999;
    h.max[2] = 0.199;
    return w.finish(h);
}

glm::dvec3 cloudDialogsWorldPoint(const App& a, int slot, size_t i) {
    const tolm::LoadedOctree& c = *a.clouds[size_t(slot)].cloud;
    return c.origin + glm::dvec3(c.points[i].x, c.points[i].y, c.points[i].z);
}

}  // namespace

TEST(CloudDialogTexts, FarWarningFiguresAndHeadings) {
    // 12 km: 12,000 x 2^-23 x 1000 = 1.43 mm, printed with no decimals.
    EXPECT_EQ(tolm::cloudShiftDistanceLine(12000.0), "About 12.0 km between their centres. Positions are 32-bit,");
    EXPECT_EQ(tolm::cloudShiftResolutionLine(12000.0), "so left there it resolves to about 1 mm.");
    EXPECT_NEAR(tolm::floatSpacingMm(12000.0), 1.43, 0.005);
    const struct {
        bool far;
        size_t open;
        const char* heading;
    } cases[] = {{false, 2, "Global shift of 'b'"},
                 {true, 2, "'b' sits far from the cloud already open."},
                 {true, 3, "'b' sits far from the clouds already open."}};
    for (const auto& c : cases) EXPECT_EQ(tolm::cloudShiftHeading("b", c.far, c.open), c.heading);
    const double s[3] = {-60000.0, 0.5, 2.0};
    EXPECT_EQ(tolm::cloudShiftAppliedStatus("b", s), "'b': global shift -60000.000 0.500 2.000 applied; reloading");
    const double same[3] = {-60000.0, 0.5, 2.0}, other[3] = {-60000.0, 0.5, 2.0000001};
    EXPECT_TRUE(tolm::sameShift(s, same));
    EXPECT_FALSE(tolm::sameShift(s, other));
    const double nan[3] = {0.0, std::nan(""), 0.0};
    EXPECT_FALSE(tolm::finiteShift(nan));
    EXPECT_TRUE(tolm::finiteShift(s));
}

// The question names a cloud by id: another cloud closed before the answer does not make it
// unload the wrong one, and the other clouds, their links, the selection, the active cloud
// and the drawing stay; the project written next lists only the clouds still open.
TEST(CloudDialogs, UnloadByIdKeepsTheRestOfTheProject) {
    app_test::AppRig rig("unloadid");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    const char* names[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) a.cloudLands(memoryCloud({1000.0 + i, 2000, 0}), rig.path(std::string(names[i]) + ".las"));
    ASSERT_EQ(a.clouds.size(), 4u);
    const uint64_t idA = a.clouds[0].id, idB = a.clouds[1].id, idC = a.clouds[2].id, idD = a.clouds[3].id;
    a.bundleLinks = {{idA, idB}, {idB, idD}, {idC, idD}};
    a.setActiveCloud(3);
    a.selectedCloudIds = {idB, idD};
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.lines.mutex);
        a.shared.lines.items.resize(3);
    }

    app_test::roleStep(a, *a.projectDialogs, tolm::requestUnloadCloud, 2);  // "c"
    EXPECT_EQ(a.projectDialogs->cloudDialogs.unloadId, idC);
    app_test::roleStep(a, *a.projectDialogs, tolm::requestUnloadCloud, 7);  // no such slot: nothing asked in its place
    EXPECT_EQ(a.projectDialogs->cloudDialogs.unloadId, idC);
    a.unloadCloud(0);  // "a" goes first: the slots move up
    ASSERT_TRUE(app_test::servicesStep(a, tolm::unloadCloudById, a.projectDialogs->cloudDialogs.unloadId));
    EXPECT_FALSE(app_test::servicesStep(a, tolm::unloadCloudById, idC));  // once only

    ASSERT_EQ(a.clouds.size(), 2u);
    EXPECT_EQ(a.clouds[0].id, idB);
    EXPECT_EQ(a.clouds[1].id, idD);
    ASSERT_GE(a.activeCloud, 0);
    EXPECT_EQ(a.clouds[size_t(a.activeCloud)].id, idD);
    ASSERT_EQ(a.bundleLinks.size(), 1u);
    EXPECT_EQ(a.bundleLinks[0].idA, idB);
    EXPECT_EQ(a.bundleLinks[0].idB, idD);
    EXPECT_EQ(a.selectedCloudIds.count(idB), 1u);
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.lines.mutex);
        EXPECT_EQ(a.shared.lines.items.size(), 3u);
    }

    std::string error;
    ASSERT_TRUE(a.writeProject(rig.path("site.nirpo"), &error)) << error;
    const std::string text = cloudDialogsFileText(rig.path("site.nirpo"));
    EXPECT_NE(text.find("b.las"), std::string::npos);
    EXPECT_NE(text.find("d.las"), std::string::npos);
    EXPECT_EQ(text.find("c.las"), std::string::npos);
    EXPECT_EQ(text.find("a.las"), std::string::npos);
    nirpo_test::destroyHeadlessImGui(ctx);
}

// A shift reloads the cloud from its file: its points and pivots move by the change of shift,
// its pose and id stay, and the other cloud and the drawing keep their world places. A
// reload that fails puts the old shift back.
TEST(CloudDialogs, ShiftMovesOnlyThatCloudThroughItsReload) {
    app_test::AppRig rig("cloudshift");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();  // a failed load notes its time
    const std::string near = rig.path("near.las"), far = rig.path("far.las");
    ASSERT_TRUE(cloudDialogsWriteLas(near, 1000.0));
    ASSERT_TRUE(cloudDialogsWriteLas(far, 1000.0));
    auto settle = [&] {
        for (int i = 0; i < 120000 && (a.loader.busy.load() || !a.reloadPath.empty() || a.projectDialogs->cloudDialogs.reloadId); ++i) {
            app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
            app_test::roleStep(a, *a.projectDialogs, tolm::cloudShiftLandingStep);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
        app_test::roleStep(a, *a.projectDialogs, tolm::cloudShiftLandingStep);
    };
    for (const std::string& p : {near, far}) {
        a.loader.start(p, 20, 5000000000ull, 2, 0);
        while (a.loader.busy.load() || !a.loader.done.load()) std::this_thread::yield();
        app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
    }
    ASSERT_EQ(a.clouds.size(), 2u) << a.loader.statusText();
    const uint64_t farId = a.clouds[1].id;
    a.clouds[1].pose.transformLocked = false;
    a.clouds[1].pivots.push_back({"P", {1.0, 2.0, 3.0}});
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.lines.mutex);
        a.shared.lines.items.resize(2);
    }
    const glm::dvec3 nearBefore = cloudDialogsWorldPoint(a, 0, 5);
    const glm::dvec3 farBefore = cloudDialogsWorldPoint(a, 1, 5);

    app_test::roleStep(a, *a.projectDialogs, tolm::requestCloudShift, 1);
    EXPECT_EQ(a.projectDialogs->cloudDialogs.shiftId, farId);
    EXPECT_FALSE(a.projectDialogs->cloudDialogs.shiftFar);
    EXPECT_TRUE(a.projectDialogs->cloudDialogs.shiftOpen);

    const double zero[3] = {0, 0, 0}, shift[3] = {10.0, -4.0, 0.5};
    std::string error;
    // The shift it has already.
    EXPECT_FALSE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, farId, zero, &error));
    EXPECT_FALSE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, 987654, shift, &error));
    EXPECT_EQ(error, "The cloud is no longer open.");
    a.loader.busy = true;
    EXPECT_FALSE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, farId, shift, &error));
    EXPECT_EQ(error, "Wait for the load / save to finish (and stop VR) first.");
    a.loader.busy = false;

    ASSERT_TRUE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, farId, shift, &error)) << error;
    EXPECT_EQ(a.shared.statusText(), "'far': global shift 10.000 -4.000 0.500 applied; reloading");
    settle();
    ASSERT_EQ(a.clouds.size(), 2u);
    const int k = a.cloudSlotById(farId);
    ASSERT_EQ(k, 1);
    const glm::dvec3 moved = cloudDialogsWorldPoint(a, 1, 5) - farBefore;
    EXPECT_NEAR(moved.x, 10.0, 1e-3);
    EXPECT_NEAR(moved.y, -4.0, 1e-3);
    EXPECT_NEAR(moved.z, 0.5, 1e-3);
    const glm::dvec3 nearAfter = cloudDialogsWorldPoint(a, 0, 5);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(nearAfter[c], nearBefore[c], 1e-6);
    EXPECT_DOUBLE_EQ(a.clouds[1].shift[0], 10.0);
    EXPECT_FALSE(a.clouds[1].pose.transformLocked);
    ASSERT_EQ(a.clouds[1].pivots.size(), 1u);
    EXPECT_NEAR(a.clouds[1].pivots[0].p[0], 11.0, 1e-9);
    EXPECT_NEAR(a.clouds[1].pivots[0].p[1], -2.0, 1e-9);
    EXPECT_NEAR(a.clouds[1].pivots[0].p[2], 3.5, 1e-9);
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.lines.mutex);
        EXPECT_EQ(a.shared.lines.items.size(), 2u);
    }

    // The file goes away: the reload fails and the cloud keeps the shift its points have.
    test_support::removeTestTree(rig.path("far.octree"));
    fs::remove(far);
    const double again[3] = {20.0, 0.0, 0.0};
    ASSERT_TRUE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, farId, again, &error)) << error;
    settle();
    ASSERT_EQ(a.cloudSlotById(farId), 1);
    EXPECT_DOUBLE_EQ(a.clouds[1].shift[0], 10.0);
    EXPECT_NEAR(a.clouds[1].pivots[0].p[0], 11.0, 1e-9);
    EXPECT_NE(a.shared.statusText().find("the global shift was not applied"), std::string::npos)
        << a.shared.statusText();
    nirpo_test::destroyHeadlessImGui(ctx);
}

// A cloud that lands far from the others is asked about by id: the slot the landing named is
// taken over when the dialog opens.
TEST(CloudDialogs, AFarLandingAsksForThatCloudById) {
    app_test::AppRig rig("farask");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.cloudLands(memoryCloud({500000, 6000000, 100}), rig.path("a.las"));
    a.cloudLands(memoryCloud({560000, 6000000, 100}), rig.path("b.las"));
    ASSERT_EQ(a.cloudOpen->shiftAskCloud, 1);
    const uint64_t idB = a.clouds[1].id;
    ImGui::NewFrame();
    app_test::roleStep(a, *a.projectDialogs, tolm::drawCloudShiftDialog);
    ImGui::EndFrame();
    EXPECT_EQ(a.projectDialogs->cloudDialogs.shiftId, idB);
    EXPECT_TRUE(a.projectDialogs->cloudDialogs.shiftFar);
    EXPECT_DOUBLE_EQ(a.projectDialogs->cloudDialogs.shiftEdit[0], -60000.0);
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, -1);
    EXPECT_FALSE(a.cloudOpen->shiftAskPopup);
    nirpo_test::destroyHeadlessImGui(ctx);
}
