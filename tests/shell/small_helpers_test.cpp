/*
 * Checks small pure helpers: the window title, free names for new items, Euler angles from a
 * rotation matrix and the colours of a scale bar. The angle test builds matrices from known angles
 * with its own rotation function and expects the same angles back. The colour test reads bytes
 * from an output array that each call overwrites.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cloudstore/small_helpers.h"

using namespace tolm;

TEST(SmallHelpers, WindowTitle) {
    EXPECT_EQ(windowTitle(""), "NIRPO 2.8.3");
    EXPECT_EQ(windowTitle("Site A"), "NIRPO 2.8.3 - Site A");
}

TEST(SmallHelpers, UniqueName) {
    EXPECT_EQ(uniqueName({}, "Scale"), "Scale");
    EXPECT_EQ(uniqueName({"Scale", "Scale 2"}, "Scale"), "Scale 3");
    EXPECT_EQ(uniqueName({"Other"}, "Scale"), "Scale");
    // With S and S 2 to S 999 all taken the search gives up and returns the base name, so a caller
    // can get a name that is already in use.
    std::vector<std::string> all{"S"};
    for (int n = 2; n <= 999; ++n) all.push_back("S " + std::to_string(n));
    EXPECT_EQ(uniqueName(all, "S"), "S");
    struct Rec {
        std::string name;
        int x;
    };
    std::vector<Rec> recs{{"Plane", 1}};
    EXPECT_EQ(uniqueNameIn(recs, "Plane"), "Plane 2");
}

namespace {
// R = Rz * Ry * Rx in row order.
void rotation(double xd, double yd, double zd, double R[9]) {
    // The angles arrive in degrees. The element in row 2, column 0 is -sin(y) alone, which is what
    // lets Y be recovered on its own.
    const double k = M_PI / 180.0;
    double cx = std::cos(xd * k), sx = std::sin(xd * k), cy = std::cos(yd * k), sy = std::sin(yd * k),
           cz = std::cos(zd * k), sz = std::sin(zd * k);
    double m[9] = {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,
                   sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,
                   -sy,     cy * sx,                cy * cx};
    for (int i = 0; i < 9; ++i) R[i] = m[i];
}
}  // namespace

TEST(SmallHelpers, EulerAngles) {
    struct Case {
        // Y stays strictly between -90 and 90 in these cases; beyond that another angle triple
        // gives the same matrix and the round trip would not be unique.
        double x, y, z;
    } cases[] = {{0, 0, 0}, {10, 20, 30}, {-45, 60, 170}, {5, -80, -120}};
    for (const Case& c : cases) {
        double R[9], a[3];
        rotation(c.x, c.y, c.z, R);
        eulerDegreesZYX(R, a);
        EXPECT_NEAR(a[0], c.x, 1e-9);
        EXPECT_NEAR(a[1], c.y, 1e-9);
        EXPECT_NEAR(a[2], c.z, 1e-9);
    }
    // 90 degrees about Y: gimbal lock, Z is 0.
    double R[9], a[3];
    rotation(0, 90, 0, R);
    eulerDegreesZYX(R, a);
    EXPECT_NEAR(a[1], 90.0, 1e-9);
    // At Y = 90 only a combination of X and Z is determined. Z is fixed at exactly 0, hence the
    // exact comparison, and X takes the whole remaining turn.
    EXPECT_EQ(a[2], 0.0);
    EXPECT_NEAR(a[0], 0.0, 1e-9);
}

TEST(SmallHelpers, ColourScaleBarColours) {
    unsigned char c[3];
    colourScaleBarColour({}, 0.5f, c);
    EXPECT_EQ(c[0] + c[1] + c[2], 0);

    std::vector<GradStop> one{{0.3f, 1.0f, 0.5f, 0.0f}};
    for (float t : {0.0f, 0.5f, 1.0f}) {
        colourScaleBarColour(one, t, c);
        EXPECT_EQ(c[0], 255);
        // 0.5 * 255 is 127.5; the fraction is cut off, not rounded up to 128.
        EXPECT_EQ(c[1], 127);
        EXPECT_EQ(c[2], 0);
    }
    // Equal positions: the first stop everywhere.
    std::vector<GradStop> same{{0.5f, 1, 0, 0}, {0.5f, 0, 0, 1}};
    // The two stops span no distance, so interpolating between them would divide by zero.
    colourScaleBarColour(same, 0.9f, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[2], 0);
    // Unsorted stops are sorted; outside the range the end colours hold.
    std::vector<GradStop> two{{1.0f, 0, 0, 1}, {0.0f, 1, 0, 0}};
    colourScaleBarColour(two, 0.5f, c);
    EXPECT_EQ(c[0], 127);
    EXPECT_EQ(c[2], 127);
    std::vector<GradStop> mid{{0.25f, 1, 0, 0}, {0.75f, 0, 0, 1}};
    colourScaleBarColour(mid, 0.1f, c);
    EXPECT_EQ(c[0], 255);
    colourScaleBarColour(mid, 0.9f, c);
    EXPECT_EQ(c[2], 255);
}
