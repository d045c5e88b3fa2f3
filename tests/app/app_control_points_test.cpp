// The control-point commands of the App on in-memory clouds: the centre of a point's picks,
// loading named points, Georeference, the initial fit and Adjust to control points, each with
// its one undo step and its clear refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_step.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/loaded_octree.h"
#include "registration/adjust/gui/control_points_state.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;

namespace {

// Each cloud built by cpCloud has this origin, so at an identity pose a surveyed value is the
// local pick plus this vector: local (1, 0, 0) is surveyed at (500001, 4000000, 100).
const glm::dvec3 kCpOrigin(500000.0, 4000000.0, 100.0);  // a projected grid: the survey's frame

// Twenty points half a metre apart along x, with y cycling through 0..3 and z through 0..2. The
// bounds below are written by hand to match: the last point lies at 19 * 0.5 = 9.5 past offsetX. A
// change to the loop needs the same change there.
std::shared_ptr<tolm::LoadedOctree> cpCloud(float offsetX) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < 20; ++i) {
        tolm::OctreePoint p;
        p.x = offsetX + 0.5f * float(i);
        p.y = float(i % 4);
        p.z = float(i % 3);
        c->points.push_back(p);
    }
    c->boundsMin = glm::vec3(offsetX, 0, 0);
    c->boundsMax = glm::vec3(offsetX + 9.5f, 3, 2);
    c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
    c->origin = kCpOrigin;
    c->totalPoints = c->points.size();
    c->nodes.push_back(tolm::LoadedNode{});
    return c;
}

// An App with the given number of clouds, 12 m apart along x: cloud 0 spans 0..9.5, cloud 1
// 12..21.5, cloud 2 24..33.5 and cloud 3 36..45.5. All start at identity poses, which the tests
// take as the truth.
struct CpRig {
    // Named by process only, so two rigs in one test share the folder, and the first one destroyed
    // removes it. Let one rig end before the next begins.
    fs::path dir = fs::temp_directory_path() / ("nirpo_cp_" + std::to_string(::getpid()));
    std::unique_ptr<App> app;
    explicit CpRig(int clouds) {
        fs::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        // Made after the settings variable is set, so nothing the App does while it is constructed
        // can see the user's own settings folder.
        app = std::make_unique<App>();
        app->cloud = tolm::makeEmptyOctree();
        app->installCallbacks();
        for (int k = 0; k < clouds; ++k) {
            app->cloudLands(cpCloud(12.0f * float(k)), path(k));
            // Relies on cloudLands having appended the slot. The clouds are unlocked because a
            // locked one is left where it is by the fit; the initial-fit test locks slot 2 again
            // to check that.
            app->clouds.back().pose.transformLocked = false;
        }
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    ~CpRig() {
        ::unsetenv("NIRPO_SETTINGS_DIR");
        test_support::removeTestTree(dir);
    }
    // Slot 0 is a.las, slot 1 b.las and so on. A pick names its cloud by this path, so it has to
    // be the same string that was given to cloudLands; no such file is written here.
    std::string path(int k) const { return (dir / (std::string(1, char('a' + k)) + ".las")).string(); }
    App& a() { return *app; }
    App::CloudSlot& slot(int k) { return app->clouds[size_t(k)]; }
    // Moves slot k to the pose m (with its own undo group, cleared afterwards).
    void place(int k, const glm::dmat4& m) {
        // The pose is set first, then the slot is retransformed from it. Tests that later compare
        // poses closely mostly read slot(k).transform back instead of keeping m.
        app->setCloudPoseFromMatrix(slot(k), m);
        app->retransformCloud(k, false);
    }
    // A surveyed point at `local` of cloud k as the truth places it (identity poses).
    tolm::ControlPoint surveyed(const std::string& name, std::initializer_list<std::pair<int, glm::dvec3>> picks) {
        tolm::ControlPoint cp;
        cp.name = name;
        const auto& first = *picks.begin();
        // Only the first pick sets the surveyed value, so the list must not be empty and further
        // picks must mark the same spot. A pick at (9, 3, 1) gives the world value (500009,
        // 4000003, 101).
        cp.world = first.second + kCpOrigin;
        for (const auto& [k, local] : picks) cp.obs.push_back({path(k), local});
        return cp;
    }
    // A copy taken at the time of the call. The commands write residuals into the shared list, so
    // a test has to call this again after each command to see them.
    std::vector<tolm::ControlPoint> points() const { return app->shared.controlPoints.copy(); }
    std::string status() const { return app->shared.statusText(); }
};

// Compares element by element, so one tolerance covers both the rotation terms and the translation
// in metres. A difference equal to tol passes, which lets a tolerance of 0.0 mean that the pose
// was not touched at all.
bool cpNear(const glm::dmat4& a, const glm::dmat4& b, double tol) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::fabs(a[c][r] - b[c][r]) > tol) return false;
    return true;
}

// Turns about the z axis through the local origin first and shifts afterwards, so the last column
// is exactly t. With 1 degree and a shift of (0.5, 0.2, 0), the point (12, 1, 0) lands near
// (12.481, 1.409, 0).
glm::dmat4 cpYaw(double deg, const glm::dvec3& t) {
    return glm::rotate(glm::translate(glm::dmat4(1.0), t), glm::radians(deg), glm::dvec3(0, 0, 1));
}

}  // namespace

TEST(ControlPointsApp, PicksCentreIgnoresClosedClouds) {
    CpRig rig(2);
    App& a = rig.a();
    tolm::ControlPoint cp;
    cp.obs = {{rig.path(0), {1, 0, 0}}, {rig.path(1), {3, 0, 0}}, {"/no/such/cloud.las", {100, 0, 0}}};
    glm::dvec3 centre(-7.0);
    double spread = 0.0;
    // Only the picks at x = 1 and x = 3 count: the centre is 2 and each lies 1 from it. Had the
    // closed cloud's pick at 100 been included, the centre would be near 34.7.
    EXPECT_EQ(a.controlPointPicksCentre(cp, centre, spread), 2);
    EXPECT_NEAR(centre.x, 2.0, 1e-12);
    EXPECT_NEAR(spread, 1.0, 1e-12);
    cp.obs.erase(cp.obs.begin() + 1);
    EXPECT_EQ(a.controlPointPicksCentre(cp, centre, spread), 1);
    // A single pick has nothing to be compared with, and -1 says so; 0 would read as perfect
    // agreement.
    EXPECT_EQ(spread, -1.0);
    cp.obs = {{"/no/such/cloud.las", {1, 0, 0}}};
    centre = glm::dvec3(-7.0);
    EXPECT_EQ(a.controlPointPicksCentre(cp, centre, spread), 0);
    // With no usable pick the centre keeps the value the caller put in, so the returned count must
    // be checked before the centre is used.
    EXPECT_EQ(centre.x, -7.0);
}

TEST(ControlPointsApp, NamedPointsLoadWithNumberedNamesAndOnlyOnce) {
    CpRig rig(1);
    App& a = rig.a();
    a.loadNamedPoints({});  // nothing chosen
    EXPECT_EQ(a.controlPoints->cpMessage, "Loaded 0 named points from nothing (0 new, 0 already in the list). Now pick each one in the cloud it was measured in.");
    // A tie point already holds the name T, so the loaded T has to take a number while this entry
    // stays first in the list.
    tolm::ControlPoint tie;
    tie.name = "T";
    tie.hasWorld = false;
    a.shared.controlPoints.replace({tie});
    // A repeated name, two empty names and a name already in the list. They become P1, P1_2, CP,
    // CP_2 and T_2, which with the tie point makes six entries.
    rig.slot(0).namedPoints = {{"P1", {1, 2, 3}}, {"P1", {4, 5, 6}}, {"", {0, 0, 0}}, {"", {1, 1, 1}}, {"T", {2, 2, 2}}};
    const uint64_t id = rig.slot(0).id;
    a.loadNamedPoints({id});
    auto list = rig.points();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1].name, "P1");
    EXPECT_EQ(list[2].name, "P1_2");
    EXPECT_EQ(list[3].name, "CP");
    EXPECT_EQ(list[4].name, "CP_2");
    EXPECT_EQ(list[5].name, "T_2");
    EXPECT_NEAR(list[1].world.x, kCpOrigin.x + 1.0, 1e-9);
    // Three names were given a number: P1_2, CP_2 and T_2. The first unnamed point becomes plain
    // CP and is not counted among them.
    EXPECT_EQ(a.controlPoints->cpMessage, "Loaded 5 named points from " + rig.slot(0).name +
                               " (5 new, 0 already in the list, 3 with a repeated name given a number). Now pick each "
                               "one in the cloud it was measured in.");
    EXPECT_EQ(rig.status(), a.controlPoints->cpMessage);
    // All five are recognised although some are stored under changed names, so the check for a
    // point already loaded cannot rest on the bare name.
    a.loadNamedPoints({id});
    EXPECT_EQ(rig.points().size(), 6u);
    EXPECT_NE(a.controlPoints->cpMessage.find("(0 new, 5 already in the list)"), std::string::npos) << a.controlPoints->cpMessage;
    // Thousands of unnamed points load at once, each with its own number.
    rig.slot(0).namedPoints.clear();
    // Distinct x values at y = 50 keep these points apart from each other and from the five loaded
    // before, so all 3000 count as new.
    for (int i = 0; i < 3000; ++i) rig.slot(0).namedPoints.push_back({"", {double(i), 50.0, 0.0}});
    a.loadNamedPoints({id});
    list = rig.points();
    ASSERT_EQ(list.size(), 3006u);
    // CP and CP_2 are taken, so the 3000 new points run from CP_3 to CP_3002.
    EXPECT_EQ(list.back().name, "CP_3002");
}

TEST(ControlPointsApp, GeoreferencePutsAMovedBlockBackWithOneUndo) {
    CpRig rig(2);
    App& a = rig.a();
    // Point A is picked at the same local spot in both clouds. As the two clouds share one pose,
    // its picks coincide, which is why its spread is expected to be 0 further down.
    a.shared.controlPoints.replace({rig.surveyed("A", {{0, {1, 0, 0}}, {1, {1, 0, 0}}}),
                                    rig.surveyed("B", {{0, {9, 3, 1}}}), rig.surveyed("C", {{1, {20, 1, 0.5}}})});
    // The same pose goes to both clouds: they agree with each other and only the block as a whole
    // is off the survey.
    const glm::dmat4 block = cpYaw(2.0, {0.4, -0.3, 0.05});
    std::vector<glm::dmat4> start;
    for (int k = 0; k < 2; ++k) rig.place(k, block), start.push_back(rig.slot(k).transform);
    // Drops the undo groups left by place(), so the single undo below can only take back the
    // georeferencing, and an empty stack after it proves there was one group.
    a.view.drawingUndo.undoStack.clear();
    a.georeference();
    // The surveyed values were made for identity poses, so a correct fit brings each cloud back to
    // identity.
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(cpNear(rig.slot(k).transform, glm::dmat4(1.0), 1e-6)) << k;
    for (const auto& cp : rig.points()) EXPECT_LT(cp.residualLength, 1e-6) << cp.name;
    EXPECT_NEAR(rig.points()[0].pickSpread, 0.0, 1e-9);
    EXPECT_EQ(a.controlPoints->cpMessage.rfind("Georeferenced on 3 control points: RMS 0.000 m", 0), 0u) << a.controlPoints->cpMessage;
    EXPECT_NE(a.controlPoints->cpMessage.find("2 clouds moved."), std::string::npos);
    a.undoRedo(true);
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(cpNear(rig.slot(k).transform, start[size_t(k)], 1e-9)) << k;
    EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());

    // With "Solve a scale": the scale is reported, the block still moves rigidly.
    a.controlPoints->cpSolveScale = true;
    // The undo has put the block back off the survey, so this run has a real move to make.
    a.georeference();
    EXPECT_NE(a.controlPoints->cpMessage.find("Scale solved: 1.000000"), std::string::npos) << a.controlPoints->cpMessage;
    // A uniform scale s in the pose would make this determinant s cubed; 1 means rotation only.
    const glm::dmat3 R(rig.slot(0).transform);
    EXPECT_NEAR(glm::determinant(R), 1.0, 1e-9);
}

TEST(ControlPointsApp, GeoreferenceScaleIsReportedNotApplied) {
    CpRig rig(1);
    App& a = rig.a();
    a.controlPoints->cpSolveScale = true;
    // Surveyed values 0.1 % larger than the picks: a scale of 1.001, and residuals to show it.
    std::vector<tolm::ControlPoint> list;
    const glm::dvec3 picks[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    for (int i = 0; i < 3; ++i) {
        tolm::ControlPoint cp;
        cp.name = "S" + std::to_string(i);
        // The pick at 10 m is surveyed at 10.01 m. A rigid move cannot close that 10 mm, so a
        // residual must remain at the second point.
        cp.world = picks[i] * 1.001 + kCpOrigin;
        cp.obs = {{rig.path(0), picks[i]}};
        list.push_back(cp);
    }
    a.shared.controlPoints.replace(list);
    a.georeference();
    EXPECT_NE(a.controlPoints->cpMessage.find("Scale solved: 1.001000"), std::string::npos) << a.controlPoints->cpMessage;
    // Had the solved scale gone into the pose, this would be 1.001 cubed, about 1.003.
    EXPECT_NEAR(glm::determinant(glm::dmat3(rig.slot(0).transform)), 1.0, 1e-9);
    EXPECT_GT(rig.points()[1].residualLength, 0.001);
}

TEST(ControlPointsApp, RefusalsMoveNothing) {
    {
        // This rig sits in a block of its own so that it is destroyed before the next is built.
        // Both use the same folder and environment variable, and a later destructor would take
        // them away from the live rig.
        CpRig rig(0);
        rig.a().georeference();
        EXPECT_EQ(rig.a().controlPoints->cpMessage, "No cloud is open.");
        rig.a().adjustToControlPoints();
        EXPECT_EQ(rig.a().controlPoints->cpMessage, "No cloud is open.");
        rig.a().loadNamedPoints({1});
        EXPECT_EQ(rig.a().controlPoints->cpMessage, "No cloud is open.");
    }
    CpRig rig(2);
    App& a = rig.a();
    a.georeference();
    EXPECT_EQ(a.controlPoints->cpMessage, "No control point has both a surveyed value and a pick in an open cloud.");
    a.adjustToControlPoints();
    EXPECT_EQ(a.controlPoints->cpMessage, "No control point has both a surveyed value and a pick in an open cloud.");
    // A survey a kilometre off: nothing moves.
    tolm::ControlPoint far = rig.surveyed("F", {{0, {1, 0, 0}}}), far2 = rig.surveyed("G", {{0, {5, 1, 0}}});
    far.world += glm::dvec3(1500.0, 0.0, 0.0);
    far2.world += glm::dvec3(1500.0, 0.0, 0.0);
    a.shared.controlPoints.replace({far, far2});
    // Without this the adjustment would stop at its rule of three points a bundle. Levelled, two
    // points get far enough for the distance to be what it refuses.
    a.controlPoints->cpLevelled = true;
    a.georeference();
    EXPECT_EQ(a.controlPoints->cpMessage.rfind("The fit would carry the block ", 0), 0u) << a.controlPoints->cpMessage;
    EXPECT_NE(a.controlPoints->cpMessage.find("Nothing was moved."), std::string::npos);
    EXPECT_EQ(rig.status(), a.controlPoints->cpMessage);
    a.adjustToControlPoints();
    EXPECT_EQ(a.controlPoints->cpMessage.rfind("The adjustment would carry the block more than a kilometre", 0), 0u) << a.controlPoints->cpMessage;
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(cpNear(rig.slot(k).transform, glm::dmat4(1.0), 0.0)) << k;
    // A refused command must not leave an undo step either, or the next Undo would appear to do
    // nothing.
    EXPECT_TRUE(a.view.drawingUndo.undoStack.empty());
    // Initial fit without a reference.
    a.controlPoints->cpReference = -1;
    // The active cloud is cleared together with the chosen reference, so neither can supply the
    // cloud that does not move.
    a.activeCloud = -1;
    a.initialFitOnControlPoints();
    EXPECT_EQ(a.controlPoints->cpMessage, "Choose a reference cloud -- the one that does not move.");
}

TEST(ControlPointsApp, InitialFitMovesCloudsSharingTwoPointsButNotLockedOnes) {
    CpRig rig(3);
    App& a = rig.a();
    // Cloud 1 sits 0.5 m and 1 degree off the reference; cloud 2 is locked.
    const glm::dmat4 off = cpYaw(1.0, {0.5, 0.2, 0.0});
    rig.place(1, off);
    rig.place(2, off);
    rig.slot(2).pose.transformLocked = true;
    const glm::dvec3 p1(12, 1, 0), p2(18, 2, 1);  // the same features, in the truth's frame
    // The same local position is used in all three clouds. They share one origin, so the picks
    // coincide in the world only when the poses are equal, and fitting onto cloud 0 has to bring a
    // cloud to identity.
    auto tie = [&](const std::string& name, const glm::dvec3& p) {
        tolm::ControlPoint cp;
        cp.name = name;
        cp.hasWorld = false;  // tie points count for the initial fit
        // Seen in clouds 1 and 2 where the truth has it: their poses carry it off.
        cp.obs = {{rig.path(0), p}, {rig.path(1), p}, {rig.path(2), p}};
        return cp;
    };
    a.shared.controlPoints.replace({tie("T1", p1), tie("T2", p2)});
    a.controlPoints->cpReference = 0;
    a.view.drawingUndo.undoStack.clear();
    a.initialFitOnControlPoints();
    EXPECT_TRUE(cpNear(rig.slot(1).transform, glm::dmat4(1.0), 1e-6)) << a.controlPoints->cpMessage;
    // Cloud 2 has the same two points and the same error as cloud 1, so only its lock can have
    // kept it in place.
    EXPECT_TRUE(cpNear(rig.slot(2).transform, off, 1e-12));
    // The message lists the locked cloud as well, while the status line below counts only the one
    // that was fitted.
    EXPECT_EQ(a.controlPoints->cpMessage, "Initial fit onto " + rig.slot(0).name + ":\n" + rig.slot(1).name +
                               ": 2 points, RMS 0.000 m, worst 0.000 m\n" + rig.slot(2).name + ": locked, left where it is\n");
    EXPECT_EQ(rig.status(), "1 cloud(s) fitted onto " + rig.slot(0).name);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 1u);
    // One shared point only: the cloud is not mentioned.
    a.shared.controlPoints.replace({tie("T1", p1)});
    a.initialFitOnControlPoints();
    // Locked cloud 2 shares just one point now too, so it drops out before its lock matters and
    // this sentence replaces the whole list.
    EXPECT_EQ(a.controlPoints->cpMessage, "No other cloud shares two control points with " + rig.slot(0).name +
                               ". Pick the same point in both clouds first.");
}

TEST(ControlPointsApp, AdjustBendsADriftingBundleOntoItsPointsWithOneUndo) {
    CpRig rig(4);
    App& a = rig.a();
    // A chain of three registered clouds whose far end drifted 16 cm and 0.3 degrees; cloud 3
    // is a bundle of its own with a single control point.
    const glm::dmat4 drift1 = cpYaw(0.15, {0.05, 0.02, 0.0}), drift2 = cpYaw(0.3, {0.15, 0.06, 0.0});
    rig.place(1, drift1);
    rig.place(2, drift2);
    for (int k = 0; k < 3; ++k) rig.slot(k).bundleFollow = false;
    // The links join 0 to 1 and 1 to 2. Cloud 3 appears in none, which makes it a bundle by
    // itself.
    a.bundleLinks = {{rig.slot(0).id, rig.slot(1).id}, {rig.slot(1).id, rig.slot(2).id}};
    // Taken from the poses after place() has drifted them, so the links agree with the clouds at
    // the start. Computed earlier, they would hold another shape and the first run would not begin
    // from a consistent bundle.
    for (auto& l : a.bundleLinks)
        l.relative = glm::inverse(rig.slot(a.cloudSlotById(l.idA)).transform) * rig.slot(a.cloudSlotById(l.idB)).transform;
    auto pick = [&](const std::string& name, int k, const glm::dvec3& truth) {
        tolm::ControlPoint cp;
        cp.name = name;
        cp.world = truth + kCpOrigin;
        cp.obs = {{rig.path(k), truth}};  // the cloud saw it there; its drifted pose carries it off
        return cp;
    };
    // Two points hold cloud 0 and two hold cloud 2. Cloud 1 has none and is tied to the survey
    // only through its links. G5 is the one point of cloud 3, too few to place it.
    a.shared.controlPoints.replace({pick("G1", 0, {1, 1, 0}), pick("G2", 0, {8, 2, 1}), pick("G3", 2, {26, 1, 0}),
                                    pick("G4", 2, {33, 3, 1}), pick("G5", 3, {40, 1, 0})});
    std::vector<glm::dmat4> start;
    for (int k = 0; k < 4; ++k) start.push_back(rig.slot(k).transform);
    a.view.drawingUndo.undoStack.clear();
    a.controlPoints->cpLevelled = true;
    a.controlPoints->cpSigmaLink = 0.2f;  // a loose registration: the points may bend it
    a.adjustToControlPoints();
    for (const auto& cp : rig.points()) {
        if (cp.name == "G5") {
            // The bundle of G5 was left out of the adjustment, so it has no residual; -1 marks
            // that and must not be read as a length.
            EXPECT_EQ(cp.residualLength, -1.0);
            continue;
        }
        EXPECT_LT(cp.residualLength, 0.03) << cp.name << "\n" << a.controlPoints->cpMessage;
    }
    EXPECT_TRUE(cpNear(rig.slot(3).transform, start[3], 0.0));  // too few points: left where it is
    // Column 3 is the translation. The far cloud has to move by more than 1 cm, which shows that
    // the small residuals come from a real correction.
    EXPECT_GT(glm::length(glm::dvec3(rig.slot(2).transform[3] - start[2][3])), 0.01) << a.controlPoints->cpMessage;
    // Cloud 3 and its pick G5 are in neither count.
    EXPECT_EQ(a.controlPoints->cpMessage.rfind("Adjusted 3 clouds to 4 control-point picks.", 0), 0u) << a.controlPoints->cpMessage;
    EXPECT_NE(a.controlPoints->cpMessage.find("2 connections updated. Bundles with too few control points were left where they are: 1"),
              std::string::npos)
        << a.controlPoints->cpMessage;
    // One saved pose for each adjusted cloud; cloud 3, which stayed out, has none.
    EXPECT_EQ(a.regRun->regPreSolvePoses.size(), 3u);
    // The links took the new relative poses.
    const auto& l = a.bundleLinks[1];
    EXPECT_TRUE(cpNear(l.relative, glm::inverse(rig.slot(1).transform) * rig.slot(2).transform, 1e-9));
    // One Undo restores all; the links then keep the adjusted shape and are reported stale.
    a.undoRedo(true);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(cpNear(rig.slot(k).transform, start[size_t(k)], 1e-9)) << k;
    a.adjustToControlPoints();
    EXPECT_NE(a.controlPoints->cpMessage.find("kept an older shape than the clouds"), std::string::npos) << a.controlPoints->cpMessage;
    // Unlevelled needs three points a bundle.
    a.undoRedo(true);
    a.controlPoints->cpLevelled = false;
    // Two points were enough to pass the count check when levelled, as the kilometre refusal
    // shows; with levelling off the same number is refused.
    a.shared.controlPoints.replace({pick("G1", 0, {1, 1, 0}), pick("G2", 0, {8, 2, 1})});
    a.adjustToControlPoints();
    EXPECT_EQ(a.controlPoints->cpMessage, "No bundle has three surveyed control points picked in its clouds -- that is what holds it in place.");
}

// A V1 run of the Refine bundle window fills the window's results when the multiway pump has
// landed it: a row per cloud with its RMS, correspondences and correction, none when the
// pump refused the result, nothing for a run started elsewhere.
TEST(ControlPointsApp, RefineWindowV1RunFillsItsResults) {
    // The first two cases differ in their note alone, the first and third in who started the run.
    // For a run that is not the window's, both present and ok stay false.
    struct Case {
        const char* note;
        bool fromWindow;
        bool present, ok;
    };
    const Case cases[] = {
        {"Multiway refinement: 1 cloud refined in 3 rounds", true, true, true},
        {"Multiway refinement: a cloud of the bundle was moved, reloaded or closed while it ran -- nothing was "
         "changed; run it again.",
         true, true, false},
        {"Multiway refinement: 1 cloud refined in 3 rounds", false, false, false},
    };
    for (const Case& c : cases) {
        CpRig rig(2);
        App& a = *rig.app;
        tolm::RefineOutcome out;
        // True in all the cases, even the refused one. The refusal can therefore be told only from
        // the text of refineNote, and rewording the pump's messages can break that.
        out.ok = true;
        // The four lists below run in parallel: entry i of the corrections, RMS values and counts
        // belongs to the cloud with ids[i].
        out.ids = {a.clouds[0].id, a.clouds[1].id};
        out.corrections = {glm::dmat4(1.0), glm::translate(glm::dmat4(1.0), glm::dvec3(0.1, 0.0, 0.0))};
        out.cloudRms = {0.004, 0.006};
        out.cloudCount = {900, 800};
        // Named by id, not by slot. It is what marks the first row as the cloud that stays.
        a.refine->refineStaying = a.clouds[0].id;
        a.refine->refineNote = c.note;
        a.refine->refineV1FromWindow = c.fromWindow;
        app_test::regLinkStep(a, *a.refine, tolm::refineV1Landed, out);
        // The flag is used up whatever the result, so a later run started elsewhere is not taken
        // for the window's own.
        EXPECT_FALSE(a.refine->refineV1FromWindow);
        const tolm::RefineResults& r = a.refine->refineResults;
        EXPECT_EQ(r.present, c.present) << c.note;
        EXPECT_EQ(r.ok, c.ok) << c.note;
        EXPECT_FALSE(r.isV2 || r.isV3);
        // Covers both the refused run and the one started elsewhere: neither may leave rows
        // behind.
        if (!c.ok) {
            EXPECT_TRUE(r.rows.empty());
            continue;
        }
        EXPECT_EQ(r.summary, c.note);
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_TRUE(r.rows[0].stays);
        EXPECT_FALSE(r.rows[1].stays);
        EXPECT_EQ(r.rows[1].name, a.clouds[1].name);
        EXPECT_NEAR(r.rows[1].rmsAfter, 0.006, 1e-12);
        EXPECT_EQ(r.rows[1].count, 800u);
        // The second correction is a pure shift of 0.1 m along x, so the row shows that distance
        // and no turn.
        EXPECT_NEAR(r.rows[1].moved, 0.1, 1e-9);
        EXPECT_NEAR(r.rows[1].turned, 0.0, 1e-6);
    }
}
