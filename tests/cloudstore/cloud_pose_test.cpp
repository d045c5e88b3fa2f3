/*
 * Checks the two directions between a CloudPose and its matrix, poseToMatrix and
 * setPoseFromMatrix, which both need the same pivot to agree. Angles are in degrees and the scale
 * is uniform.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_pose.h"

using namespace tolm;

TEST(CloudPose, DefaultsAndDegenerateMatrices) {
    CloudPose p;
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_TRUE(p.transformLocked);
    p.scale = 0.0;
    const glm::dmat4 tiny = poseToMatrix(p, glm::dvec3(1, 2, 3));
    // A scale of 0 is raised to 1e-9, so the matrix keeps columns of nonzero length.
    EXPECT_NEAR(glm::length(glm::dvec3(tiny[0])), 1e-9, 1e-15);

    CloudPose q;
    q.rx = 10;
    q.transformLocked = false;
    // A zero matrix holds no directions to read angles from: the scale falls back to 1 and the
    // earlier rx of 10 is cleared.
    setPoseFromMatrix(q, glm::dmat4(0.0), glm::dvec3(0.0));
    EXPECT_EQ(q.scale, 1.0);
    EXPECT_EQ(q.rx, 0.0);
    EXPECT_EQ(q.ry, 0.0);
    EXPECT_EQ(q.rz, 0.0);
    EXPECT_FALSE(q.transformLocked);  // never changed by setting the pose
}

// A pose within the range of the Euler angles comes back from its matrix unchanged, and
// choosing another pivot re-expresses the same placement.
TEST(CloudPose, MatrixRoundTripAndPivotChange) {
    // ry stays short of 90 degrees either way, since there rx and rz turn about the same axis and
    // the angles are no longer unique.
    const CloudPose poses[] = {
        {1, 2, 3, 10, 20, 30, 1.0, true},
        {-500, 7.5, 0.25, -170, 89.9, 179, 2.5, false},
        {0, 0, 0, 0, -89.9, -179.9, 0.01, true},
        {1e5, -2e5, 30, 45, 0, -45, 1.0, true},
    };
    const glm::dvec3 pivots[] = {glm::dvec3(0.0), glm::dvec3(12.5, -3, 100), glm::dvec3(-1e4, 2e4, 5)};
    for (const CloudPose& p : poses)
        for (const glm::dvec3& pivot : pivots) {
            const glm::dmat4 X = poseToMatrix(p, pivot);
            CloudPose q;
            setPoseFromMatrix(q, X, pivot);
            EXPECT_NEAR(q.rx, p.rx, 1e-7);
            EXPECT_NEAR(q.ry, p.ry, 1e-7);
            EXPECT_NEAR(q.rz, p.rz, 1e-7);
            EXPECT_NEAR(q.scale, p.scale, 1e-12);
            EXPECT_NEAR(q.tx, p.tx, 1e-6);
            EXPECT_NEAR(q.ty, p.ty, 1e-6);
            EXPECT_NEAR(q.tz, p.tz, 1e-6);

            CloudPose other;
            const glm::dvec3 otherPivot = pivot + glm::dvec3(3, -4, 5);
            setPoseFromMatrix(other, X, otherPivot);
            // Compares matrices, not fields, because the translation depends on the pivot chosen.
            EXPECT_TRUE(matricesNear(poseToMatrix(other, otherPivot), X, 1e-6));
        }
}

TEST(CloudPose, RotationActsAboutThePivotAndTranslationLast) {
    CloudPose p;
    p.rz = 90;
    p.tx = 10;
    const glm::dmat4 X = poseToMatrix(p, glm::dvec3(1, 0, 0));
    const glm::dvec4 pivotImage = X * glm::dvec4(1, 0, 0, 1);
    EXPECT_NEAR(pivotImage.x, 11.0, 1e-12);
    EXPECT_NEAR(pivotImage.y, 0.0, 1e-12);
    // The point lies 1 along x from the pivot, turns to 1 along y, giving (1, 1, 0), then shifts
    // by 10 to (11, 1, 0). Translating first would give (1, 11, 0).
    const glm::dvec4 q = X * glm::dvec4(2, 0, 0, 1);
    EXPECT_NEAR(q.x, 11.0, 1e-12);
    EXPECT_NEAR(q.y, 1.0, 1e-12);
}
