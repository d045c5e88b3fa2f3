// The App's project signature (it moves with each stored field and only with them), unsaved
// cloud edits, a moved cloud's scanner station, the source E57 test, display isolation and
// re-applied display filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "render/gui/view_window_state.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include <glm/gtc/matrix_transform.hpp>

#include "edit/crops_file.h"
#include "edit/point_edits.h"
#include "formats/e57_test_writer.h"
#include "app/app_rig.h"
#include "shell/gui/app.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<tolm::LoadedOctree> cleaningCloud(const glm::dvec3& origin, int n = 10) {
    return app_test::memoryCloud(origin, n);
}

// Clouds land under paths in the rig's own folder, so tests can put companion files beside them by
// the same name. The cloud that landed last is the active one.
struct CleaningRig : app_test::AppRig {
    CleaningRig() : app_test::AppRig("cleaning") {}
    void land(const std::string& name, const glm::dvec3& origin = glm::dvec3(0.0)) {
        app->cloudLands(cleaningCloud(origin), path(name));
    }
};

}  // namespace

// Each stored field moves the signature; changes below the stored resolution do not.
TEST(AppProjectState, SignatureMovesWithEachStoredField) {
    CleaningRig rig;
    App& a = *rig.app;
    rig.land("a.las");
    rig.land("b.las");
    a.clouds[0].pivots.push_back({"p", {0, 0, 0}});
    // Reading the signature twice must give the same value, or the comparisons below would report
    // changes that no field made.
    const uint64_t h0 = a.projectStateHash();
    EXPECT_EQ(a.projectStateHash(), h0);
    struct Case {
        const char* what;
        std::function<void(App&)> change;
        bool moves;
    };
    // Pivots are compared at millimetre steps: 0.0004 m rounds to 0 and leaves the signature,
    // 0.0006 m rounds to 0.001 and moves it. A transform's translation is finer, so 0.4 mm counts
    // there. In glm's column order transform[0][3] is in the fourth row, which doesn't count. The
    // active cloud's visibility is changed through viewCloudStyle and the other cloud's through
    // its slot, as b.las landed last.
    const std::vector<Case> cases = {
        {"pivot 0.4 mm", [](App& x) { x.clouds[0].pivots[0].p[0] = 0.0004; }, false},
        {"pivot 0.6 mm", [](App& x) { x.clouds[0].pivots[0].p[0] = 0.0006; }, true},
        {"translation 0.4 mm", [](App& x) { x.clouds[1].transform[3][0] += 0.0004; }, true},
        {"fourth row", [](App& x) { x.clouds[1].transform[0][3] += 0.5; }, false},
        {"shift", [](App& x) { x.clouds[1].shift[2] += 1.0; }, true},
        {"layer", [](App& x) { x.clouds[1].layer = 3; }, true},
        {"visible (inactive)", [](App& x) { x.clouds[0].style.visible = false; }, true},
        {"visible (active)", [](App& x) { x.viewWindows->viewCloudStyle.visible = false; }, true},
        {"point size", [](App& x) { x.clouds[0].style.pointSize = 4.0f; }, true},
        {"bundle follow", [](App& x) { x.clouds[0].bundleFollow = true; }, true},
        {"link", [](App& x) { x.bundleLinks.push_back({1, 2, glm::dmat4(1.0), -1, -1}); }, true},
        {"project details", [](App& x) { x.setProjectDetail({"Dam survey", "", "", "", "", ""}); }, true},
        {"setting", [](App& x) { x.shared.snapMode = 3; }, true},
        {"camera", [](App& x) { x.shared.specCamYaw = 2.0f; }, false},
        {"lines revision", [](App& x) { x.shared.lines.revision.fetch_add(1); }, true},
        {"control point", [](App& x) { x.shared.controlPoints.edit([](auto& v) { v.push_back({}); }); }, true},
        {"saved plane", [](App& x) { x.shared.savedPlanes.edit([](auto& v) { v.push_back({}); }); }, true},
        {"active saved plane", [](App& x) { x.shared.activeSavedPlane = 0; }, true},
    };
    // Each case gets a fresh rig, so a change can't hide behind, or add to, the one before it.
    for (const Case& k : cases) {
        CleaningRig r;
        r.land("a.las");
        r.land("b.las");
        r.app->clouds[0].pivots.push_back({"p", {0, 0, 0}});
        const uint64_t before = r.app->projectStateHash();
        k.change(*r.app);
        EXPECT_EQ(r.app->projectStateHash() != before, k.moves) << k.what;
    }
    // The same clouds opened in another order sign differently.
    CleaningRig other;
    // The pivot goes on index 1 here because a.las now lands second; the clouds' contents match
    // the first rig's and only their order differs.
    other.land("b.las");
    other.land("a.las");
    other.app->clouds[1].pivots.push_back({"p", {0, 0, 0}});
    EXPECT_NE(other.app->projectStateHash(), h0);
}

TEST(AppProjectState, UnsavedEditsWithoutEditRecords) {
    CleaningRig rig;
    App& a = *rig.app;
    // The text starts out filled to show that the call clears it even when there is no cloud at
    // the index.
    std::string text = "stale";
    EXPECT_FALSE(a.cloudUnsavedEdits(0, &text));
    EXPECT_EQ(text, "");
    rig.land("a.las");
    EXPECT_FALSE(a.cloudUnsavedEdits(0, &text));
    // An index below zero is answered with false, and the text pointer may be null.
    EXPECT_FALSE(a.cloudUnsavedEdits(-1, nullptr));
    EXPECT_EQ(a.saveCloudCrops(), "");
}

// Point edits and crops follow their cloud through a change of the active cloud: the unsaved
// state names the edited one, the project state moves with a crop, and a save writes each
// cloud's crops beside its own octree.
TEST(AppProjectState, EditsAndCropsOfTheActiveAndTheOtherClouds) {
    CleaningRig rig;
    App& a = *rig.app;
    rig.land("a.las");
    rig.land("b.las");  // lands active
    // Both clouds need an existing octree folder, because the crops are written into it.
    for (int k = 0; k < 2; ++k) {
        a.clouds[size_t(k)].octreeDir = rig.path(k == 0 ? "a.octree" : "b.octree");
        fs::create_directories(a.clouds[size_t(k)].octreeDir);
    }
    const uint64_t before = a.projectStateHash();
    // The outline is in pixels of the 200 x 200 view and reaches one pixel past each edge, so
    // points on the border fall inside. The scale of 0.05 brings the cloud into the view, and the
    // crop takes all 10 points of the default cloud.
    const std::vector<glm::vec2> wholeView = {{-1, -1}, {201, -1}, {201, 201}, {-1, 201}};
    ASSERT_EQ(tolm::cropByOutline(a.view.edits, a.cloud->points, glm::scale(glm::mat4(1.0f), glm::vec3(0.05f)), 200, 200, wholeView, true,
                                  glm::dmat4(1.0)),
              10u);
    EXPECT_NE(a.projectStateHash(), before) << "a crop is a change of the project";
    EXPECT_FALSE(a.cloudUnsavedEdits(1, nullptr)) << "crops are saved with the project, not in the cloud";

    // From here a.view.edits and a.cloud are those of cloud 0; the crop just made has to stay with
    // cloud 1.
    a.setActiveCloud(0);
    // One flag for each point; only point 3 is marked, hence the single deletion.
    std::vector<uint8_t> flags(a.cloud->points.size(), 0);
    flags[3] = 1;
    ASSERT_EQ(tolm::deleteFlagged(a.view.edits, a.cloud->points, flags), 1u);
    std::string text;
    EXPECT_TRUE(a.cloudUnsavedEdits(0, &text));
    EXPECT_EQ(text, "edited points");
    EXPECT_FALSE(a.cloudUnsavedEdits(1, nullptr));
    EXPECT_TRUE(a.hasUnsavedEdits());
    EXPECT_EQ(a.unsavedEditsText(), "  - 1 deleted points\n");

    // The save must reach cloud 1's crop although cloud 0 is active. Cloud 0 has only a deleted
    // point, which is no crop, so no crops.txt appears in its folder.
    EXPECT_EQ(a.saveCloudCrops(), "");
    std::vector<tolm::Crop> crops;
    ASSERT_TRUE(tolm::readCrops(a.clouds[1].octreeDir, crops));
    EXPECT_EQ(crops.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(a.clouds[0].octreeDir) / "crops.txt"));

    // Going back the other way moves cloud 0's deletion out of the view; it must still be reported
    // for cloud 0 and not for the cloud that is now active.
    a.setActiveCloud(1);
    EXPECT_TRUE(a.cloudUnsavedEdits(0, nullptr)) << "the edits went with their cloud";
    EXPECT_FALSE(a.cloudUnsavedEdits(1, nullptr));
}

// The station file's position follows the cloud's shift, origin and transform; malformed files
// give nothing.
TEST(AppProjectState, StationOfAMovedCloud) {
    CleaningRig rig;
    App& a = *rig.app;
    rig.land("scan.las", glm::dvec3(100, 200, 10));
    App::CloudSlot& s = a.clouds[0];
    struct Case {
        const char* text;
        bool ok;
    };
    // The file must hold exactly three finite numbers: six or two numbers, a nan and an empty file
    // are all refused.
    const Case cases[] = {{"101.5 202.5 13.5\n", true}, {"1 2 3 4 5 6", false}, {"1 2", false},
                          {"nan 2 3", false},         {"", false}};
    for (const Case& k : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the station is read. The name is the cloud's path with .station.txt added.
        std::ofstream(rig.path("scan.las.station.txt")) << k.text;
        double w[3] = {0, 0, 0};
        EXPECT_EQ(a.cloudStationWorld(s, w), k.ok) << k.text;
    }
    std::ofstream(rig.path("scan.las.station.txt")) << "101.5 202.5 13.5\n";
    s.transform = glm::dmat4(1.0);
    // Column 3 is the translation, so this moves the cloud by (10, -5, 1) without rotating it.
    s.transform[3] = glm::dvec4(10, -5, 1, 1);
    double w[3];
    ASSERT_TRUE(a.cloudStationWorld(s, w));
    // The order is shift first, then origin, then transform. With an origin of (100, 200, 10) and
    // no shift, 101.5, 202.5, 13.5 becomes 1.5, 2.5, 3.5 locally and 11.5, -2.5, 4.5 in the world.
    const glm::dvec3 local = glm::dvec3(101.5, 202.5, 13.5) + glm::dvec3(s.shift[0], s.shift[1], s.shift[2]) -
                             s.cloud->origin;
    EXPECT_NEAR(w[0], local.x + 10, 1e-9);
    EXPECT_NEAR(w[1], local.y - 5, 1e-9);
    EXPECT_NEAR(w[2], local.z + 1, 1e-9);
}

// blk_convert with unrotated poses: true; a rotated pose, another writer or an unreadable file:
// false; the answer is cached by path.
TEST(AppProjectState, SourceE57Test) {
    CleaningRig rig;
    App& a = *rig.app;
    auto write = [&](const std::string& name, const std::string& library, double qw, double qz) {
        e57test::File f;
        f.libraryVersion = library;
        e57test::Scan s = e57test::xyzScan("s", {0, 1, 2}, {0, 1, 2}, {0, 0, 0});
        s.hasPose = true;
        // The rotation is a quaternion with w at index 0 and z at index 3; (1, 0) is no rotation.
        s.rotation[0] = qw, s.rotation[3] = qz;
        f.scans.push_back(s);
        std::ofstream(rig.path(name), std::ios::binary) << e57test::buildE57(f).bytes;
    };
    write("level.e57", "blk_convert 2.1", 1, 0);
    // A quaternion holds half the angle, so cos and sin of 0.05 turn the scan by 0.1 rad, about
    // 5.7 degrees, around z.
    write("tilted.e57", "blk_convert 2.1", std::cos(0.05), std::sin(0.05));
    write("other.e57", "libE57Format 3.0", 1, 0);
    std::ofstream(rig.path("broken.e57")) << "not an e57 file";
    struct Case {
        std::string path;
        bool answer;
    };
    // A cloud converted from the E57 keeps its name with .las or .octree added, and both lead back
    // to the same source file. A missing file answers false like an unreadable one.
    const Case cases[] = {{rig.path("level.e57"), true},        {rig.path("level.e57.las"), true},
                          {rig.path("level.e57.octree"), true}, {rig.path("tilted.e57"), false},
                          {rig.path("other.e57"), false},       {rig.path("broken.e57"), false},
                          {rig.path("missing.e57"), false}};
    for (const Case& k : cases) {
        App::CloudSlot s;
        s.path = k.path;
        EXPECT_EQ(a.readSourceE57(s), k.answer) << k.path;
    }
    // With the file gone, a true answer can only come from the result remembered in the loop
    // above. It is asked through a new slot, so the memory belongs to the app and not to the slot.
    fs::remove(rig.path("level.e57"));
    App::CloudSlot s;
    s.path = rig.path("level.e57");
    EXPECT_TRUE(a.readSourceE57(s));  // cached
}

// Showing one cloud alone and bringing the others back, its hidden layer included.
TEST(AppDisplay, IsolationAndRestore) {
    CleaningRig rig;
    App& a = *rig.app;
    rig.land("a.las");
    rig.land("b.las");
    rig.land("c.las");
    // Cloud 1 is put on a hidden layer, so making its own style visible wouldn't be enough to show
    // it; isolating it must switch the layer on as well.
    a.shared.layers.edit([](auto& v) { v.resize(2); v[1].visible = 0; });
    a.clouds[1].layer = 1;
    ASSERT_EQ(a.activeCloud, 2);
    a.viewWindows->viewCloudStyle.visible = false;  // the active cloud's style lives in the view
    a.showOnlyCloud(1);
    EXPECT_TRUE(a.isolationActive());
    EXPECT_TRUE(a.clouds[1].style.visible);
    EXPECT_FALSE(a.clouds[0].style.visible);
    EXPECT_EQ(a.shared.layers.copy()[1].visible, 1);
    // Searching backwards from position 0 matches only at the start, so this tests the status
    // text's prefix.
    EXPECT_EQ(a.shared.statusText().rfind("Showing only 'b", 0), 0u);
    a.restoreCloudsView();
    EXPECT_FALSE(a.isolationActive());
    EXPECT_TRUE(a.clouds[0].style.visible);
    // The active cloud was hidden before the isolation. Restoring brings back the remembered
    // state, so it stays hidden, and so does layer 1, instead of everything being shown.
    EXPECT_FALSE(a.viewWindows->viewCloudStyle.visible);
    EXPECT_EQ(a.shared.layers.copy()[1].visible, 0);
    EXPECT_EQ(a.shared.statusText(), "Clouds view restored (3 clouds)");
    // Every remembered cloud closed: the isolation ends quietly.
    a.showOnlyCloud(0);
    while (!a.clouds.empty()) a.unloadCloud(0);
    EXPECT_FALSE(a.isolationActive());
    // An id of 0 means that no cloud is isolated.
    EXPECT_EQ(a.cloudList->isolatedCloudId, 0u);
}

// The horizontal filter re-applies exactly, copying settings names the targets, and colour
// by normal needs normals.
TEST(AppDisplay, FiltersAndPointSettings) {
    CleaningRig rig;
    App& a = *rig.app;
    for (const char* n : {"a.las", "b.las", "c.las", "d.las", "e.las", "f.las"}) rig.land(n);
    tolm::LoadedOctree& c0 = *a.clouds[0].cloud;
    // Every normal lies along x except that of point 3, which points up; it is the one point the
    // horizontal filter takes out.
    c0.normals.assign(c0.points.size(), tolm::PackedNormal{127, 0, 0, 1});
    c0.normals[3] = tolm::PackedNormal{0, 0, 127, 1};
    // A copy of the points, taken before filtering, to compare with after the filter is switched
    // off.
    const auto before = c0.points;
    c0.horizontalFilter = true;
    EXPECT_EQ(a.reapplyPointFilters(0), 1u);
    // The second run reports the same one point: the count is of the points filtered out now, not
    // of those newly removed.
    EXPECT_EQ(a.reapplyPointFilters(0), 1u);
    // A filtered point stays in the array with a NaN coordinate, so indices into points and
    // normals still match.
    EXPECT_TRUE(std::isnan(c0.points[3].x));
    c0.horizontalFilter = false;
    EXPECT_EQ(a.reapplyPointFilters(0), 0u);
    // Comparing bytes shows that the hidden point got its exact coordinates back, not merely close
    // ones.
    EXPECT_EQ(0, std::memcmp(before.data(), c0.points.data(), before.size() * sizeof(tolm::OctreePoint)));
    EXPECT_TRUE(a.colourByNormal(0));
    EXPECT_TRUE(a.cloudColouredByNormal(0));
    EXPECT_FALSE(a.colourByNormal(1));
    // Six clouds leave five targets for cloud 0's settings. The status names three and counts the
    // other 2, and since only cloud 0 was given normals, all 5 are reported as lacking them.
    a.copyPointSettings(0, true, nullptr);
    const std::string status = a.shared.statusText();
    EXPECT_NE(status.find("copied to 5 clouds: "), std::string::npos) << status;
    EXPECT_NE(status.find(" and 2 more  -- "), std::string::npos) << status;
    EXPECT_NE(status.find("5 of them have no normals yet"), std::string::npos) << status;
    EXPECT_FALSE(a.cloudList->normalsNote.empty());
    // An index past the last cloud filters nothing and returns 0.
    EXPECT_EQ(a.reapplyPointFilters(99), 0u);
}
