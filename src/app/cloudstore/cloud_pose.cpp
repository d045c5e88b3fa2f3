/*
 * Builds a matrix from a pose and recovers a pose from a matrix. The way back relies on the way
 * out: setPoseFromMatrix reads scale and angles first, then calls poseToMatrix without translation
 * to find what is left to translate. Both must use the same pivot and order of rotations.
 */
#include "cloudstore/cloud_pose.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/small_helpers.h"

namespace tolm {

namespace {

constexpr double kRadPerDegree = 0.017453292519943295;

}  // namespace

glm::dmat4 poseToMatrix(const CloudPose& pose, const glm::dvec3& pivot) {
    glm::dmat4 X = glm::translate(glm::dmat4(1.0), glm::dvec3(pose.tx, pose.ty, pose.tz));
    X = glm::translate(X, pivot);
    X = glm::rotate(X, pose.rz * kRadPerDegree, glm::dvec3(0, 0, 1));
    X = glm::rotate(X, pose.ry * kRadPerDegree, glm::dvec3(0, 1, 0));
    X = glm::rotate(X, pose.rx * kRadPerDegree, glm::dvec3(1, 0, 0));
    X = glm::scale(X, glm::dvec3(std::max(pose.scale, 1e-9)));
    return glm::translate(X, -pivot);
}

void setPoseFromMatrix(CloudPose& pose, const glm::dmat4& X, const glm::dvec3& pivot) {
    // glm is column-major: X[c][r] is row r, column c.
    double s = std::sqrt(X[0][0] * X[0][0] + X[1][0] * X[1][0] + X[2][0] * X[2][0]);
    // The negated test also catches a NaN length.
    if (!(s > 1e-9)) s = 1.0;
    double R[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r * 3 + c] = X[c][r] / s;
    double angles[3];
    eulerDegreesZYX(R, angles);
    pose.rx = angles[0];
    pose.ry = angles[1];
    pose.rz = angles[2];
    pose.scale = s;
    CloudPose rotOnly = pose;
    rotOnly.tx = rotOnly.ty = rotOnly.tz = 0.0;
    // Turning and scaling about the pivot already shifts the last column. With pivot x 10 and
    // scale 2 it holds -10, so an X holding -7 there gives tx = 3.
    const glm::dmat4 X0 = poseToMatrix(rotOnly, pivot);
    pose.tx = X[3][0] - X0[3][0];
    pose.ty = X[3][1] - X0[3][1];
    pose.tz = X[3][2] - X0[3][2];
}

bool matricesNear(const glm::dmat4& a, const glm::dmat4& b, double eps) {
    // A NaN entry fails the negated test, so it never counts as near.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(a[c][r] - b[c][r]) <= eps)) return false;
    return true;
}

}  // namespace tolm
