// Moving open clouds without a window: bundles from links, bundle moves past locked clouds,
// grouped undo and redo of a move with its followers, the frame-origin move, pivots, the
// follow hook and the figures that judge a pair of clouds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_role_step.h"
#include "cloudstore/cloud_pose.h"
#include "cloudstore/cloud_retransform.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/loaded_octree.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;

namespace {

// A cloud of n points along x around its origin, with one loaded node.
std::shared_ptr<tolm::LoadedOctree> movesCloud(const glm::dvec3& origin, int n = 8) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < n; ++i) {
        tolm::OctreePoint p;
        p.x = 0.37f * static_cast<float>(i);
        p.y = 1.25f;
        p.z = -2.5f;
        c->points.push_back(p);
    }
    c->boundsMin = glm::vec3(0, 1.25f, -2.5f);
    c->boundsMax = glm::vec3(0.37f * static_cast<float>(n - 1), 1.25f, -2.5f);
    c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
    c->origin = origin;
    c->totalPoints = static_cast<uint64_t>(n);
    tolm::LoadedNode node;
    node.minX = -1.0f;
    node.minY = 0.0f;
    node.minZ = -3.0f;
    c->nodes.push_back(node);
    return c;
}

struct MovesRig {
    fs::path dir = fs::temp_directory_path() / ("nirpo_moves_" + std::to_string(::getpid()));
    std::unique_ptr<App> app;
    explicit MovesRig(int clouds) {
        fs::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        app = std::make_unique<App>();
        app->cloud = tolm::makeEmptyOctree();
        app->installCallbacks();
        for (int k = 0; k < clouds; ++k) {
            app->cloudLands(movesCloud({1000.0 + 10.0 * k, 2000.0, 50.0}), (dir / (std::string(1, char('a' + k)) + ".las")).string());
            app->clouds.back().pose.transformLocked = false;
        }
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    ~MovesRig() {
        ::unsetenv("NIRPO_SETTINGS_DIR");
        test_support::removeTestTree(dir);
    }
    App::CloudSlot& slot(int k) { return app->clouds[size_t(k)]; }
    uint64_t id(int k) { return app->clouds[size_t(k)].id; }
    void link(int a, int b) { app->bundleLinks.push_back({id(a), id(b)}); }
    // A finished move of slot k by (dx, 0, 0), with or without its followers.
    glm::dmat4 move(int k, double dx, bool follow) {
        const glm::dmat4 before = slot(k).transform;
        slot(k).pose.tx += dx;
        app->cloudList->followBundles = app->cloudList->followSelection = follow;
        app->retransformCloud(k, false);
        app->cloudList->followBundles = app->cloudList->followSelection = false;
        return before;
    }
    std::string status() { return app->shared.statusText(); }
};

// The world position of point i: frame origin plus its float position.
glm::dvec3 worldOf(const tolm::LoadedOctree& c, size_t i) {
    return c.origin + glm::dvec3(c.points[i].x, c.points[i].y, c.points[i].z);
}

bool nearMatrix(const glm::dmat4& a, const glm::dmat4& b, double eps) {
    return tolm::matricesNear(a, b, eps);
}

}  // namespace

TEST(AppCloudMoves, BundlesComeFromTheLinkTable) {
    MovesRig rig(6);
    App& a = *rig.app;
    rig.link(0, 1);
    rig.link(2, 3);
    rig.link(1, 2);
    rig.link(4, 5);
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> lists;
    std::vector<int> numbers;
    a.computeBundles(bundleOf, lists, numbers);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], (std::vector<uint64_t>{rig.id(0), rig.id(1), rig.id(2), rig.id(3)}));
    EXPECT_TRUE(lists[1].empty());
    EXPECT_EQ(numbers, (std::vector<int>{1, 0, 2}));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bundleOf.at(rig.id(k)), 0);
    EXPECT_EQ(bundleOf.at(rig.id(5)), 2);

    a.flagBundleOf(rig.id(4));
    EXPECT_TRUE(rig.slot(4).bundleFollow && rig.slot(5).bundleFollow);
    EXPECT_FALSE(rig.slot(0).bundleFollow);
    a.bundleLinks.clear();
    a.flagBundleOf(rig.id(0));  // in no bundle: nothing changes
    EXPECT_FALSE(rig.slot(0).bundleFollow);
}

TEST(AppCloudMoves, ABundleMovePassesLockedMembersBy) {
    MovesRig rig(4);
    App& a = *rig.app;
    rig.link(0, 1);
    rig.link(1, 2);
    rig.link(2, 3);
    rig.slot(2).pose.transformLocked = true;
    const glm::vec3 lockedFirst(rig.slot(2).cloud->points[0].x, 0, 0);
    const glm::dmat4 before = rig.move(0, 3.0, false);
    std::vector<uint64_t> moved;
    std::unordered_map<uint64_t, glm::dmat4> prev;
    EXPECT_EQ(a.setCloudTransformWithBundle(0, 0, before, &prev, &moved, "alignment"), 1);
    EXPECT_EQ(moved, (std::vector<uint64_t>{rig.id(1), rig.id(3)}));
    EXPECT_EQ(prev.size(), 2u);
    EXPECT_DOUBLE_EQ(rig.slot(1).transform[3][0], 3.0);
    EXPECT_DOUBLE_EQ(rig.slot(3).transform[3][0], 3.0);
    EXPECT_EQ(rig.slot(2).cloud->points[0].x, lockedFirst.x);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 2u);  // the two followers; the caller records its own
    // Aligned onto a cloud of its own bundle: the bundle is not carried along.
    const glm::dmat4 again = rig.move(0, 1.0, false);
    EXPECT_EQ(a.setCloudTransformWithBundle(0, rig.id(3), again, nullptr, nullptr, "alignment"), 0);
    EXPECT_DOUBLE_EQ(rig.slot(1).transform[3][0], 3.0);
}

TEST(AppCloudMoves, AMoveWithTwoFollowersIsOneUndoStep) {
    MovesRig rig(3);
    App& a = *rig.app;
    rig.link(0, 1);
    rig.link(0, 2);
    for (int k = 0; k < 3; ++k) rig.slot(k).bundleFollow = true;
    const glm::dmat4 start[3] = {rig.slot(0).transform, rig.slot(1).transform, rig.slot(2).transform};
    const float firstX = rig.slot(2).cloud->points[1].x;
    const glm::dmat4 before = rig.move(0, 5.0, true);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(rig.slot(k).transform[3][0], 5.0) << k;
    a.pushCloudMoveUndo(0, before, "drag");
    ASSERT_EQ(a.view.drawingUndo.undoStack.size(), 3u);
    EXPECT_EQ(a.view.drawingUndo.undoStack[1].label, "bundle follow");
    EXPECT_NE(a.view.drawingUndo.undoStack[0].gestureId, 0);
    EXPECT_EQ(a.view.drawingUndo.undoGroup, 0);
    EXPECT_TRUE(a.cloudList->bundleFollowRecord.empty());

    // Edit > Undo and Redo are enabled exactly when Ctrl+Z and Ctrl+Y would act.
    EXPECT_TRUE(app_test::servicesStep(a, tolm::undoRedoCanAct, true));
    EXPECT_FALSE(app_test::servicesStep(a, tolm::undoRedoCanAct, false));
    a.undoRedo(true);
    EXPECT_FALSE(app_test::servicesStep(a, tolm::undoRedoCanAct, true));
    EXPECT_TRUE(app_test::servicesStep(a, tolm::undoRedoCanAct, false));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(nearMatrix(rig.slot(k).transform, start[k], 1e-12)) << k;
    EXPECT_EQ(rig.slot(2).cloud->points[1].x, firstX);
    EXPECT_EQ(rig.status(), "Undo: 3 clouds taken back as one step");
    EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());
    a.undoRedo(false);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(rig.slot(k).transform[3][0], 5.0) << k;
    EXPECT_EQ(rig.status(), "Redo: 3 clouds again as one step");

    // Two moves never share a group.
    const glm::dmat4 b2 = rig.move(0, 1.0, false);
    a.pushCloudMoveUndo(0, b2, "drag");
    const glm::dmat4 b3 = rig.move(0, 1.0, false);
    a.pushCloudMoveUndo(0, b3, "drag");
    const auto& st = a.view.drawingUndo.undoStack;
    EXPECT_NE(st[st.size() - 1].gestureId, st[st.size() - 2].gestureId);
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: 'a' drag taken back");
}

// Edit > Undo of a drawing step says what it took back: a 3D surface edit changes nothing else
// on screen that tells the user the step ran.
TEST(AppCloudMoves, UndoOfADrawingStepIsSaid) {
    MovesRig rig(1);
    App& a = *rig.app;
    tolm::pushSurfacesUndo(a.view.drawingUndo, a.shared, {});
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: a 3D surface edit taken back");
    a.undoRedo(false);
    EXPECT_EQ(rig.status(), "Redo: a 3D surface edit again");
    tolm::pushLinesFacesUndo(a.view.drawingUndo, a.shared, {}, {}, std::vector<tolm::Surface3D>{});
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: a line, face and 3D surface edit taken back");
}

TEST(AppCloudMoves, UndoOfAClosedCloudAndUndoRefusedMidGesture) {
    MovesRig rig(2);
    App& a = *rig.app;
    const glm::dmat4 before = rig.move(1, 2.0, false);
    a.pushCloudTransformUndo(1, before, "move");
    a.pushCloudTransformUndo(1, rig.slot(1).transform, "move");  // did not move: nothing recorded
    ASSERT_EQ(a.view.drawingUndo.undoStack.size(), 1u);

    struct Busy {
        const char* what;
        std::function<void(App&, bool)> set;
    };
    const Busy cases[] = {
        {"gesture", [](App& x, bool on) { x.cloudList->gestureKind = on ? 1 : 0; }},
        {"gizmo drag", [](App& x, bool on) { x.cloudList->gizmoHandle = on ? 2 : -1; }},
        {"rotate pick", [](App& x, bool on) { x.cloudList->rotatePickCentre = on; }},
        {"cloud drag", [](App& x, bool on) { x.view.cloudDragging = on; }},
        {"load", [](App& x, bool on) { x.loader.busy.store(on); }},
        {"reload", [](App& x, bool on) { x.reloadPath = on ? "b.las" : ""; }},
    };
    for (const Busy& c : cases) {
        c.set(a, true);
        a.undoRedo(true);
        EXPECT_EQ(rig.status(), "Undo: finish the cloud gesture (or wait for the load) first") << c.what;
        EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(rig.slot(1).transform[3][0], 2.0) << c.what;
        c.set(a, false);
    }
    const std::string name = rig.slot(1).name;
    a.unloadCloud(1);
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: '" + name + "' is no longer open");
    EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());
    EXPECT_EQ(a.view.drawingUndo.redoStack.size(), 1u);
}

TEST(AppCloudMoves, AnOriginShiftKeepsCloudsPlanesAndHiddenPointsInPlace) {
    MovesRig rig(3);
    App& a = *rig.app;
    // Far from the first cloud: a shift that float rounding would smear by decimetres.
    rig.slot(1).cloud->horizontalSaved = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};  // one triple and a stray pair
    // Points far out in floats come near the new origin: a shift rounded to float first would
    // leave them 0.12 m off; moved in double they land to the micrometre.
    for (tolm::OctreePoint& p : rig.slot(0).cloud->points) p.x += 3456789.0f;
    rig.slot(2).pose.ry = 10.0;
    a.retransformCloud(2, false);
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.savedPlanes.mutex);
        a.shared.savedPlanes.items.clear();
        tolm::WorkPlane origin;
        std::strcpy(origin.name, "ORIGIN");
        origin.locked = 1;
        tolm::WorkPlane wall;
        std::strcpy(wall.name, "wall");
        wall.p[0] = 12.5f;
        wall.p[1] = -3.0f;
        a.shared.savedPlanes.items = {origin, wall};
    }
    a.shared.workPlaneOn.store(true);
    a.shared.workPlane.p[0] = 7.0f;
    const glm::dvec3 delta(3456789.123, -2345.5, 12.25);
    std::vector<glm::dvec3> worldBefore;
    std::vector<glm::dmat4> worldMatrix;
    for (const App::CloudSlot& s : a.clouds) {
        for (size_t i = 0; i < s.cloud->points.size(); ++i) worldBefore.push_back(worldOf(*s.cloud, i));
        worldMatrix.push_back(glm::translate(glm::dmat4(1.0), s.cloud->origin) * s.transform);
    }
    const glm::dvec3 savedBefore = rig.slot(1).cloud->origin + glm::dvec3(1.0, 2.0, 3.0);
    const glm::dvec3 planeBefore = rig.slot(0).cloud->origin + glm::dvec3(12.5, -3.0, 0.0);
    const double shift[3] = {delta.x, delta.y, delta.z};
    ASSERT_TRUE(a.shiftFrameOrigin(shift, -1));
    size_t n = 0;
    for (size_t k = 0; k < a.clouds.size(); ++k) {
        const tolm::LoadedOctree& c = *a.clouds[k].cloud;
        EXPECT_EQ(c.origin, glm::dvec3(1000, 2000, 50) + delta);
        for (size_t i = 0; i < c.points.size(); ++i, ++n) {
            const glm::dvec3 w = worldOf(c, i);
            // Within the float resolution at the new coordinates (about 0.25 m at 3,500 km).
            const double ulp = std::ldexp(1.0, std::ilogb(std::max(1.0, glm::length(w - c.origin))) - 23);
            EXPECT_NEAR(w.x, worldBefore[n].x, ulp) << k << " " << i;
            EXPECT_NEAR(w.y, worldBefore[n].y, ulp);
            EXPECT_NEAR(w.z, worldBefore[n].z, ulp);
        }
        // The pose still says the same thing in the world.
        const glm::dmat4 after = glm::translate(glm::dmat4(1.0), c.origin) * a.clouds[k].transform;
        EXPECT_TRUE(nearMatrix(after, worldMatrix[k], 1e-6)) << k;
        const glm::dmat4 fromPose = tolm::poseToMatrix(a.clouds[k].pose, a.clouds[k].pivotPoint());
        EXPECT_TRUE(nearMatrix(fromPose, a.clouds[k].transform, 1e-6)) << k;
    }
    const auto& saved = rig.slot(1).cloud->horizontalSaved;
    EXPECT_NEAR(rig.slot(1).cloud->origin.x + saved[0], savedBefore.x, 0.5);
    EXPECT_EQ(saved[3], 4.0f);  // the incomplete triple is left alone
    const auto planes = a.shared.savedPlanes.copy();
    EXPECT_EQ(planes[0].p[0], 0.0f);  // ORIGIN marks the new frame origin
    EXPECT_EQ(planes[0].p[1], 0.0f);
    EXPECT_NEAR(rig.slot(0).cloud->origin.x + planes[1].p[0], planeBefore.x, 0.5);
    EXPECT_NEAR(rig.slot(0).cloud->origin.y + planes[1].p[1], planeBefore.y, 1e-3);
    EXPECT_EQ(a.shared.workPlane.p[0], static_cast<float>(7.0 - delta.x));

    // Kept cloud: its floats and pose stay, it rides along with the frame.
    const glm::vec3 keptFirst(rig.slot(1).cloud->points[0].x, rig.slot(1).cloud->points[0].y, 0);
    const double tx = rig.slot(1).pose.tx;
    const double back[3] = {-1000.0, 0.0, 0.0};
    ASSERT_TRUE(a.shiftFrameOrigin(back, 1));
    EXPECT_EQ(rig.slot(1).cloud->points[0].x, keptFirst.x);
    EXPECT_EQ(rig.slot(1).pose.tx, tx);
    EXPECT_DOUBLE_EQ(rig.slot(1).cloud->origin.x, rig.slot(0).cloud->origin.x);

    // Refused while VR runs: nothing changes.
    a.shared.running.store(true);
    const glm::dvec3 o = rig.slot(0).cloud->origin;
    EXPECT_FALSE(a.shiftFrameOrigin(shift, -1));
    EXPECT_EQ(rig.slot(0).cloud->origin, o);
    a.shared.running.store(false);
}

TEST(AppCloudMoves, AnOriginShiftStepIsUndoneAndKeptWhileVrRuns) {
    MovesRig rig(2);
    App& a = *rig.app;
    const double d[3] = {1500.0, 0.0, 0.0};
    const glm::dvec3 o0 = rig.slot(0).cloud->origin;
    const glm::dvec3 w1 = worldOf(*rig.slot(1).cloud, 0);
    ASSERT_TRUE(a.shiftFrameOrigin(d, 1));
    a.pushOriginShiftUndo(1, d, "pivot match");
    EXPECT_NEAR(worldOf(*rig.slot(1).cloud, 0).x, w1.x + 1500.0, 1e-6);
    a.shared.running.store(true);
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: the frame cannot move while VR runs -- stop VR first");
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 1u);  // still there to undo once VR stops
    EXPECT_TRUE(a.view.drawingUndo.redoStack.empty());
    a.shared.running.store(false);
    a.undoRedo(true);
    EXPECT_EQ(rig.status(), "Undo: the frame origin moved back (" + rig.slot(1).name + "'s pivot match)");
    EXPECT_EQ(rig.slot(0).cloud->origin, o0);
    EXPECT_NEAR(worldOf(*rig.slot(1).cloud, 0).x, w1.x, 1e-6);
}

TEST(AppCloudMoves, PivotsAreNumberedAndChoosingOneNeverMovesTheCloud) {
    MovesRig rig(1);
    App& a = *rig.app;
    App::CloudSlot& s = rig.slot(0);
    s.pose.rz = 30.0;
    s.pose.rx = 5.0;
    s.pose.scale = 1.5;
    s.pose.tx = 4.0;
    a.retransformCloud(0, false);
    const glm::dmat4 placed = s.transform;
    for (const glm::dvec3 w : {glm::dvec3(1, 2, 3), glm::dvec3(-4, 0, 9), glm::dvec3(0.5, 0.5, 0.5)}) {
        a.addPivot(0, w);
        EXPECT_TRUE(glm::length(a.cloudToWorld(0, s.pivotPoint()) - w) < 1e-9);
    }
    ASSERT_EQ(s.pivots.size(), 3u);
    EXPECT_EQ(s.pivots[0].name, "Pivot 1");
    EXPECT_EQ(s.pivots[2].name, "Pivot 3");
    EXPECT_EQ(s.activePivot, 2);
    a.addPivot(0, glm::dvec3(0, 0, 0));
    EXPECT_EQ(s.pivots[3].name, "Pivot 4");
    for (int k : {0, 3, -1, 17, 1}) {
        a.selectPivot(0, k);
        EXPECT_EQ(s.activePivot, (k >= 0 && k < 4) ? k : -1);
        EXPECT_TRUE(nearMatrix(tolm::poseToMatrix(s.pose, s.pivotPoint()), placed, 1e-9)) << k;
        a.retransformCloud(0, false);
        EXPECT_TRUE(nearMatrix(s.transform, placed, 1e-9)) << k;
    }
    EXPECT_EQ(a.cloudSlotById(s.id), 0);
    EXPECT_EQ(a.cloudSlotById(999), -1);
    EXPECT_STREQ(a.cloudNameById(s.id), s.name.c_str());
}

TEST(AppCloudMoves, TheFollowHook) {
    MovesRig rig(3);
    App& a = *rig.app;
    rig.link(0, 1);
    rig.link(1, 2);
    rig.slot(1).bundleFollow = rig.slot(2).bundleFollow = true;
    // The moved cloud is not flagged: its flagged bundle-mates stay.
    rig.move(0, 2.0, true);
    EXPECT_DOUBLE_EQ(rig.slot(1).transform[3][0], 0.0);
    EXPECT_TRUE(a.cloudList->bundleFollowRecord.empty());

    // A locked follower keeps its pose and gets no record.
    rig.slot(0).bundleFollow = true;
    rig.slot(2).pose.transformLocked = true;
    rig.move(0, 2.0, true);
    EXPECT_DOUBLE_EQ(rig.slot(1).transform[3][0], 2.0);
    EXPECT_DOUBLE_EQ(rig.slot(2).transform[3][0], 0.0);
    ASSERT_EQ(a.cloudList->bundleFollowRecord.size(), 1u);
    EXPECT_EQ(a.cloudList->bundleFollowRecord[0].first, rig.id(1));
    a.cloudList->bundleFollowRecord.clear();

    // Moved away and back within 1e-9: the follower takes its recorded matrix exactly.
    rig.slot(1).pose.rz = 17.0;
    a.retransformCloud(1, false);
    const glm::dmat4 start = rig.slot(1).transform;
    const glm::dmat4 turn = glm::rotate(glm::dmat4(1.0), 0.3, glm::dvec3(0.2, 0.4, 1.0));
    a.cloudList->followBundles = true;
    app_test::roleStep(a, *a.cloudList, tolm::followMovedCloud, 0, turn, false);
    EXPECT_TRUE(a.cloudList->followBundles);  // restored as it was on entry
    a.cloudList->followBundles = false;
    // Back by the inverse, off by 1e-10: home again, so no "bundle follow" step is left over.
    app_test::roleStep(a, *a.cloudList, tolm::followMovedCloud, 0, glm::translate(glm::dmat4(1.0), glm::dvec3(1e-10, 0, 0)) * glm::inverse(turn), false);
    EXPECT_FALSE(a.cloudList->followBundles);  // a caller that had it off does not find it on
    EXPECT_TRUE(nearMatrix(rig.slot(1).transform, start, 1e-14));
    a.pushBundleFollowUndo();
    EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());

    // A preview shows the follower moved without touching its points.
    const float px = rig.slot(1).cloud->points[0].x;
    app_test::roleStep(a, *a.cloudList, tolm::followMovedCloud, 0, glm::translate(glm::dmat4(1.0), glm::dvec3(1, 0, 0)), true);
    EXPECT_EQ(rig.slot(1).cloud->points[0].x, px);
    EXPECT_EQ(a.cloudList->previewTransforms.count(rig.slot(1).cloud.get()), 1u);
    app_test::roleStep(a, *a.cloudList, tolm::commitPreviewTransforms);
    EXPECT_NE(rig.slot(1).cloud->points[0].x, px);
}

TEST(AppCloudMoves, SceneKindsAndFreeSpaceGates) {
    MovesRig rig(0);
    App& a = *rig.app;
    a.cloudList->detectedSceneKinds[1] = 2;
    a.cloudList->userSceneKinds[1] = 1;
    a.cloudList->detectedSceneKinds[2] = 2;
    EXPECT_EQ(a.cloudSceneKind(1), 1);
    EXPECT_EQ(a.cloudSceneKind(2), 2);
    EXPECT_EQ(a.cloudSceneKind(3), 0);
    EXPECT_FALSE(a.pairFailsFreeSpace(1, 3, -1.0, -1.0));  // not measured
    EXPECT_TRUE(a.pairFailsFreeSpace(1, 3, 0.99, 0.99));
    EXPECT_EQ(a.pairFailsFreeSpace(1, 2, 0.3, 0.1), a.pairFailsFreeSpace(2, 1, 0.3, 0.1));
    // A link's confidence: its own overlap and RMSE, with its row's structure when there is one.
    double c = 0.0;
    ASSERT_TRUE(a.pairConfidence(1, 2, 0.5, 0.01, &c));
    EXPECT_DOUBLE_EQ(c, 1.0);
    App::RegPair row;
    row.idA = 2;
    row.idB = 1;
    row.result.hasStructure = true;
    row.result.structure = 0.0;
    a.regRun->regPairs.push_back(row);
    ASSERT_TRUE(a.pairConfidence(1, 2, 0.5, 0.01, &c));
    EXPECT_NEAR(c, std::cbrt(0.3), 1e-12);
    EXPECT_FALSE(a.pairConfidence(1, 2, 0.0, 0.0, &c));
}

// A move baked behind the window (a solve's landing opens the road) lands as the move made at
// once, point for point; a cloud changed before its bake lands (an edit that refreshes it) is
// baked again from where it then is, the edit kept; a second move of a baking cloud waits for its
// bake and starts from there; one Ctrl+Z takes a baked move back.
TEST(AppCloudMoves, ABakeBehindLandsAsTheMoveAtOnceAndYieldsToAChange) {
    MovesRig rig(2);
    App& a = *rig.app;
    a.cloudList->bakeBehindMinPoints = 0;
    auto behind = [&](int k, double dx, void (*meanwhile)(App&, int)) {
        tolm::AppServices s = a.services();
        tolm::openBakesBehind(*a.cloudList, s, true);
        const glm::dmat4 before = rig.slot(k).transform;
        rig.slot(k).pose.tx += dx;
        a.retransformCloud(k, false);
        a.pushCloudTransformUndo(k, before, "test move");
        EXPECT_TRUE(rig.slot(k).baking);
        EXPECT_EQ(rig.slot(k).transform, before) << "its transform is the one its points hold till it lands";
        if (meanwhile) meanwhile(a, k);
        tolm::openBakesBehind(*a.cloudList, s, false);
        tolm::settleBakesBehind(*a.cloudList, s);
        EXPECT_FALSE(rig.slot(k).baking);
        EXPECT_FALSE(tolm::landBakesBehind(*a.cloudList, s));
    };
    const std::vector<tolm::OctreePoint> start = rig.slot(0).cloud->points;
    tolm::LoadedOctree atOnce = *rig.slot(0).cloud;
    tolm::retransformCloudPositions(atOnce, glm::translate(glm::dmat4(1.0), glm::dvec3(3.0, 0.0, 0.0)));
    behind(0, 3.0, nullptr);
    ASSERT_EQ(std::memcmp(rig.slot(0).cloud->points.data(), atOnce.points.data(), start.size() * sizeof(tolm::OctreePoint)),
              0);
    EXPECT_EQ(rig.slot(0).transform, tolm::poseToMatrix(rig.slot(0).pose, rig.slot(0).pivotPoint()));
    EXPECT_FLOAT_EQ(rig.slot(0).cloud->boundsMin.x, start[0].x + 3.0f);

    // An edit before it lands: point 2 hidden, its refresh asked; the bake yields and is made again.
    behind(0, 2.0, [](App& app, int k) {
        tolm::LoadedOctree& c = *app.clouds[size_t(k)].cloud;
        c.points[2].x = c.points[2].y = c.points[2].z = std::nanf("");
        app.view.queueRefresh(&c);
    });
    EXPECT_TRUE(std::isnan(rig.slot(0).cloud->points[2].x)) << "the edit is kept";
    EXPECT_FLOAT_EQ(rig.slot(0).cloud->points[3].x, start[3].x + 5.0f);

    // A second move of a baking cloud starts from where its bake puts it.
    behind(0, 1.0, [](App& app, int k) {
        app.clouds[size_t(k)].pose.tx += 1.0;
        app.retransformCloud(k, false);
    });
    EXPECT_FLOAT_EQ(rig.slot(0).cloud->points[3].x, start[3].x + 7.0f);

    // Its undo record was written as it was asked (the second move wrote none here).
    a.undoRedo(true);
    EXPECT_FLOAT_EQ(rig.slot(0).cloud->points[3].x, start[3].x + 6.0f) << rig.status();
}
