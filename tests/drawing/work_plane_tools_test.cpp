/*
 * Checks the tools that derive a work plane or a direction: axes of the current plane, a plane
 * fitted to selected lines, the extrude direction, the section slab tied to saved planes, and tilt
 * and azimuth. The last test covers typed lengths and face corners that follow a moved line end.
 * Most cases build a new shared state, set the plane or the selection through the helpers, and
 * compare the result with exact geometry. Refused inputs are checked as well, mostly by values set
 * beforehand that must still be there afterwards.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "drawing/face_loops.h"
#include "drawing/drawing_aids.h"
#include "drawing/line_edit.h"
#include "drawing/saved_planes.h"
#include "drawing/work_plane_axes.h"
#include "drawing/work_plane_tools.h"
#include "draw_view_fixture.h"

using draw_test::line;

namespace {

// Deletes saved plane i; true when the last slab went with it.
bool wptErase(tolm::VrShared& s, int i) {
    bool dropped = false;
    tolm::deleteSavedPlane(s, i, &dropped);
    return dropped;
}

// Normal and roll go in under the plane's mutex, and the on flag is stored after the lock is
// released. The normal is kept even when the flag is off, so a case can hold a stale normal that
// must be ignored.
void wptSetPlane(tolm::VrShared& s, bool on, glm::vec3 n, float roll = 0.0f) {
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        for (int k = 0; k < 3; ++k) s.workPlane.n[k] = n[k];
        s.workPlane.roll = roll;
    }
    s.workPlaneOn.store(on);
}

void wptExpect(const glm::dvec3& a, const glm::dvec3& b, const char* what, double tol = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Entries in extra come first, so stale indices stand ahead of the valid ones and must not stop
// the rest from being read.
void wptSelectAll(tolm::VrShared& s, std::vector<int32_t> extra = {}) {
    std::vector<int32_t> sel = std::move(extra);
    for (size_t i = 0; i < s.lines.copy().size(); ++i) sel.push_back(int32_t(i));
    s.selection.replace(sel);
}

}  // namespace

TEST(WorkPlaneTools, AxesOfLevelVerticalAndNoPlaneAndTheGrabNormal) {
    struct Case {
        const char* what;
        bool on;
        glm::vec3 n;
        float roll;
        int axis;
        glm::dvec3 grab, expect;
    } cases[] = {
        {"level roll 90 u", true, {0, 0, 1}, 90, 0, {}, {0, 1, 0}},
        {"level roll 90 v", true, {0, 0, 1}, 90, 1, {}, {-1, 0, 0}},
        {"vertical u", true, {1, 0, 0}, 0, 0, {}, {0, 1, 0}},
        {"vertical v", true, {1, 0, 0}, 0, 1, {}, {0, 0, 1}},
        {"vertical n", true, {2, 0, 0}, 0, 2, {}, {1, 0, 0}},
        {"no plane u", false, {1, 0, 0}, 0, 0, {}, {1, 0, 0}},
        {"no plane n", false, {1, 0, 0}, 0, 2, {}, {0, 0, 1}},
        {"zero normal v", true, {0, 0, 0}, 0, 1, {}, {0, 1, 0}},
        {"axis 3 grab", true, {1, 0, 0}, 0, 3, {0, 3, 4}, {0, 0.6, 0.8}},
        {"axis 3 no grab", false, {1, 0, 0}, 0, 3, {0, 0, 1e-12}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        tolm::VrShared s;
        wptSetPlane(s, c.on, c.n, c.roll);
        // Axis 3 takes the grab vector instead of a plane axis and normalises it: (0,3,4) has
        // length 5 and gives (0, 0.6, 0.8). A grab of length 1e-12 falls back to world up.
        wptExpect(tolm::workPlaneAxis(s, c.axis, c.grab), c.expect, c.what);
    }
}

TEST(WorkPlaneTools, PlanesFromOneToFourSelectedLines) {
    // A level square at z = 2 drawn as four lines; the cloud's origin is (100, 0, 0).
    const std::vector<tolm::LineSeg> square = {line({100, 0, 2}, {104, 0, 2}), line({104, 0, 2}, {104, 4, 2}),
                                               line({104, 4, 2}, {100, 4, 2}), line({100, 4, 2}, {100, 0, 2})};
    struct Case {
        size_t lines;
        bool fits;
        const char* message;
        bool normal;  // planeFromSelectedLines succeeds
    } cases[] = {
        {1, false, "Select at least 2 lines to define a plane.", false},
        {2, true, "Work plane set from the selected lines.", false},
        {3, true, "Work plane set from the selected lines.", false},
        {4, true, "Work plane set from the selected lines.", true},
    };
    for (const auto& c : cases) {
        tolm::VrShared s;
        draw_test::setLines(s, std::vector<tolm::LineSeg>(square.begin(), square.begin() + long(c.lines)));
        wptSelectAll(s, {-1, 99});  // stale entries are skipped
        // The value -7 marks outputs that were never written; a refused fit must leave it in
        // place.
        glm::vec3 centroid(-7.0f), normal(-7.0f);
        std::string message;
        EXPECT_EQ(tolm::fitPlaneToSelectedLines(s, {100, 0, 0}, centroid, normal, &message), c.fits) << c.lines;
        EXPECT_EQ(message, c.message);
        if (c.fits) {
            // Only the size of z is compared, since either side of the plane is a valid normal.
            EXPECT_NEAR(std::fabs(normal.z), 1.0f, 1e-5f);
            EXPECT_NEAR(centroid.z, 2.0f, 1e-5f);
            // The lines lie at x = 100 to 104, so a centroid still in world coordinates would fail
            // here. With the origin taken off, it falls between 0 and 4.
            EXPECT_LT(centroid.x, 4.0f);  // cloud-local
        } else {
            EXPECT_EQ(centroid, glm::vec3(-7.0f));
        }
        glm::dvec3 n(-7.0);
        // Stricter than the fit above: of these cases only the full square of four lines yields a
        // normal, while two lines are enough for the fit.
        EXPECT_EQ(tolm::planeFromSelectedLines(s, n), c.normal) << c.lines;
        if (c.normal)
            EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-6);
        else
            EXPECT_EQ(n, glm::dvec3(-7.0));
    }
    // Two collinear lines give samples but no plane.
    tolm::VrShared s;
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}), line({2, 0, 0}, {3, 0, 0})});
    wptSelectAll(s);
    glm::vec3 c, n;
    std::string message;
    EXPECT_FALSE(tolm::fitPlaneToSelectedLines(s, {}, c, n, &message));
    EXPECT_EQ(message, "Selected lines are collinear -- can't define a plane.");
}

TEST(WorkPlaneTools, ExtrudeDirectionAndTheSlabOfADeletedPlane) {
    tolm::VrShared s;
    tolm::Face cap;
    // The normal has length 2, so the expected (0,1,0) also shows that the direction is
    // normalised.
    cap.n[0] = 0, cap.n[1] = 2, cap.n[2] = 0;
    wptExpect(tolm::extrudeDirection(s, {cap}), {0, 1, 0}, "cap face");
    wptSetPlane(s, true, {3, 0, 0});
    wptExpect(tolm::extrudeDirection(s, {}), {1, 0, 0}, "work plane");
    // The normal (3,0,0) is still stored, but with the plane off the direction falls back to world
    // up.
    wptSetPlane(s, false, {3, 0, 0});
    wptExpect(tolm::extrudeDirection(s, {}), {0, 0, 1}, "up");

    // The slab goes only when the planes cast it, and only when the last casting plane goes.
    s.sectionEnabled.store(true);
    s.sectionRelPlane.store(false);
    // Set beforehand so that a call which changes nothing can be told from one that reports.
    s.setStatus("kept");
    tolm::dropSlabOfDeletedPlane(s);
    EXPECT_TRUE(s.sectionEnabled.load());
    EXPECT_EQ(s.statusText(), "kept");
    s.sectionRelPlane.store(true);
    tolm::appendSavedPlane(s, {0, 0, 1}, {}, 0);
    tolm::appendSavedPlane(s, {1, 0, 0}, {}, 0);
    s.savedPlanes.edit([](auto& p) { p[0].slabOn = p[1].slabOn = 1; });
    // Deleting index 0 moves the other plane down to index 0, so the same call twice removes both.
    // The first still leaves a casting plane and returns false.
    EXPECT_FALSE(wptErase(s, 0));
    EXPECT_TRUE(wptErase(s, 0));
    // Deleting the plane only reports that the last slab went; turning the section off and setting
    // the status text is this separate call.
    tolm::dropSlabOfDeletedPlane(s);
    EXPECT_FALSE(s.sectionEnabled.load());
    EXPECT_FALSE(s.sectionRelPlane.load());
    EXPECT_EQ(s.statusText(), "Section slab turned off -- the only work plane casting it was deleted");
}

TEST(WorkPlaneTools, TiltAndAzimuthRoundTrip) {
    struct Case {
        float tilt, azimuth;
        glm::dvec3 u;  // the plane's level axis
    } cases[] = {{0, 0, {1, 0, 0}}, {0, 45, {0.70710678, 0.70710678, 0}}, {90, 0, {1, 0, 0}},
                 {90, 180, {-1, 0, 0}}, {90, 270, {0, -1, 0}}, {180, 30, {0.8660254, 0.5, 0}}};
    for (const auto& c : cases) {
        glm::vec3 n;
        float roll;
        tolm::planeFromTiltAzimuth(c.tilt, c.azimuth, n, roll);
        // At tilt 0 the azimuth alone turns the level axis: 45 degrees gives (0.707, 0.707, 0).
        wptExpect(tolm::workPlaneAxisOf(glm::dvec3(n), roll, 0), c.u, "u axis", 1e-6);  // float planes
        float tilt, azimuth;
        // The angles are read back from the normal and roll alone. Level planes, at tilt 0 and
        // 180, must still return their azimuth, which the normal cannot hold, so it has to come
        // from the roll.
        tolm::workPlaneTiltAzimuth(n, roll, tilt, azimuth);
        EXPECT_NEAR(tilt, c.tilt, 1e-3f);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-3f);
    }
}

TEST(WorkPlaneTools, TypedLineEdits) {
    const tolm::LineSeg l = line({0, 0, 0}, {1, 0, 0});
    struct Case {
        double length;
        bool ok;
        double bx;
    } cases[] = {{2.0, true, 2.0}, {0.5, true, 0.5}, {0.0, false, 1.0}, {1e-7, false, 1.0}, {NAN, false, 1.0},
                 {INFINITY, false, 1.0}, {-1.0, false, 1.0}};
    for (const auto& c : cases) {
        // Starts as a copy of the line, so a refused length shows as an end still at x = 1.
        // Accepted lengths keep the start and move the end along the line: 2.0 puts it at x = 2.
        tolm::LineSeg out = l;
        EXPECT_EQ(tolm::lineWithLength(l, c.length, out), c.ok) << c.length;
        EXPECT_DOUBLE_EQ(out.b[0], c.bx);
    }
    tolm::LineSeg dot = line({1, 1, 1}, {1, 1, 1}), out;
    // Both ends coincide, so there is no direction to stretch along, even though the length itself
    // is valid.
    EXPECT_FALSE(tolm::lineWithLength(dot, 2.0, out));
    EXPECT_FALSE(tolm::lineFinite(line({0, NAN, 0}, {1, 0, 0})));
    // A face corner on the moved end follows it; others stay.
    tolm::Face f;
    // The second corner is within 0.001 of the moved point in x but a full metre away in y. It
    // must stay, so the distance has to count more than one coordinate.
    f.v = {1, 0, 0, 1.0005, 1, 0, 0, 0, 0};
    std::vector<tolm::Face> faces = {f};
    EXPECT_TRUE(tolm::followMovedVertices(faces, {{1, 0, 0}}, {{2, 0, 0}}, 0.001));
    EXPECT_EQ(faces[0].v, (std::vector<double>{2, 0, 0, 1.0005, 1, 0, 0, 0, 0}));
    // No corner lies near (5,5,5), and false tells the caller that no face changed.
    EXPECT_FALSE(tolm::followMovedVertices(faces, {{5, 5, 5}}, {{6, 6, 6}}, 0.001));
}
