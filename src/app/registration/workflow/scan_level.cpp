/*
 * Measures which way is up in a scan from three independent sources, its floor, its ceiling and
 * its walls, and builds the moves that turn a tilted scan level. scanUps gathers the three
 * directions, ScanUps::agreed decides whether they can be believed together, and levelFirst
 * compares them with a target up. levellingMove then makes the rotation about a pivot, and
 * levelAgainMove reuses it for a scan that has already been placed. Directions are compared
 * through upAngleDeg, in degrees.
 */
#include "registration/workflow/scan_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "analysis/kd_tree.h"
#include "common/sym_eigen.h"
#include "registration/engines/levelling_plane.h"
#include "registration/engines/match_features.h"
#include "registration/engines/match_support.h"
#include "registration/workflow/tilt_note.h"

namespace tolm {

bool scanFloorUp(const std::vector<float>& aboutScanner, glm::dvec3& up) {
    // The floor's band is three point spacings of a scan's near floor: about 1 cm.
    const LevellingPlane f = findLevellingPlane(aboutScanner, 0.01);
    // up is written only on success, so a caller's default direction survives a miss.
    if (!f.found || f.span < kLevelFloorSpanM) return false;
    up = glm::normalize(glm::dvec3(f.normal[0], f.normal[1], f.normal[2]));
    return true;
}

bool scanWallsUp(const std::vector<float>& aboutScanner, const glm::dvec3& near, glm::dvec3& up) {
    // The surfaces within 12 m in 5 cm cells, each normal from its 16 nearest.
    std::vector<float> within, cells, normals;
    for (size_t i = 0; i + 2 < aboutScanner.size(); i += 3) {
        const float* p = &aboutScanner[i];
        // A point with a NaN coordinate fails this comparison and is left out.
        if (double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2] <= 144.0) within.insert(within.end(), p, p + 3);
    }
    voxelCentroids(within, 0.05, cells);
    const int32_t n = int32_t(cells.size() / 3);
    if (n < 500) return false;
    KdTree tree;
    kdTreeBuild(tree, cells.data(), n, 1);
    kdNormals(cells, tree, 16, glm::dvec3(0.0), normals);
    const double plumb = std::sin(10.0 * M_PI / 180.0);
    double scatter[9] = {};
    int walls = 0;
    for (int32_t i = 0; i < n; ++i) {
        const glm::dvec3 v(normals[size_t(i) * 3], normals[size_t(i) * 3 + 1], normals[size_t(i) * 3 + 2]);
        // A wall's normal lies nearly square to near. Sin 10 deg is about 0.174, so a normal 5 deg
        // off square gives 0.087 and stays, while a floor's gives about 1 and goes.
        if (std::fabs(glm::dot(v, near)) > plumb) continue;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) scatter[3 * r + c] += v[r] * v[c];
        ++walls;
    }
    if (walls < 200) return false;
    double values[3], vectors[9];
    // The values come smallest first. 1000 normals all along x give about 0, 0, 1000 and are
    // refused; 500 along x and 500 along y give 0, 500, 500 and leave one clear direction, the up.
    symmetricEigen(scatter, 3, values, vectors);
    // Walls facing one way only leave two directions they do not spread across.
    if (values[1] < 0.1 * values[2]) return false;
    up = glm::normalize(glm::dvec3(vectors[0], vectors[3], vectors[6]));
    // An eigenvector's sign is arbitrary, so near picks the end that points up.
    if (glm::dot(up, near) < 0.0) up = -up;
    return true;
}

bool scanCeilingUp(const std::vector<float>& aboutScanner, glm::dvec3& up) {
    // Upside down the ceiling is the floor.
    std::vector<float> flipped(aboutScanner);
    for (size_t i = 2; i < flipped.size(); i += 3) flipped[i] = -flipped[i];
    glm::dvec3 n;
    if (!scanFloorUp(flipped, n)) return false;
    // Mirroring z reverses the slope: a ceiling with upward normal (0.01, 0, 1) is found as
    // (-0.01, 0, 1), and negating x and y brings it back.
    up = glm::normalize(glm::dvec3(-n.x, -n.y, n.z));
    return true;
}

bool ScanUps::agreed() const {
    return floorFound && ceilingFound && wallsFound && upAngleDeg(floor, ceiling) <= kLevelCeilingAgreeDeg &&
           upAngleDeg(floor, walls) <= kLevelWallsAgreeDeg;
}

// Halfway between the two unit normals. A direction that was not found counts as its +Z default,
// so ask agreed() first.
glm::dvec3 ScanUps::up() const { return glm::normalize(floor + ceiling); }

ScanUps scanUps(const std::vector<float>& aboutScanner) {
    ScanUps u;
    u.floorFound = scanFloorUp(aboutScanner, u.floor);
    u.ceilingFound = scanCeilingUp(aboutScanner, u.ceiling);
    // The floor's normal is the better guide to which surfaces are plumb; without it the frame's z
    // has to do.
    u.wallsFound = scanWallsUp(aboutScanner, u.floorFound ? u.floor : glm::dvec3(0.0, 0.0, 1.0), u.walls);
    return u;
}

bool levelFirst(const ScanUps& ups, const glm::dvec3& target, double* tiltDeg) {
    if (!ups.agreed()) return false;
    const double tilt = upAngleDeg(ups.up(), target);
    // Reported once the three ups agree, even when the scan then proves level enough to be left
    // alone.
    if (tiltDeg) *tiltDeg = tilt;
    // Both must exceed the limit: a floor and ceiling 0.7 deg off with walls only 0.4 deg off
    // leave the scan as it is.
    return tilt > kLevelFirstDeg && upAngleDeg(ups.walls, target) > kLevelFirstDeg;
}

double upAngleDeg(const glm::dvec3& a, const glm::dvec3& b) {
    // The arctangent stays accurate at small angles, where a cosine hardly moves: at 0.3 deg it
    // differs from 1 by about 0.000014. The inputs need not be unit length.
    return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b)) * 180.0 / M_PI;
}

double pairLevelOffDeg(const glm::dmat4& bInA, const glm::dvec3& upA, const glm::dvec3& upB) {
    // Only the rotation part of the pose is used, as a direction has no position to shift.
    return upAngleDeg(upA, glm::dmat3(bInA) * upB);
}

glm::dmat4 levellingMove(const glm::dvec3& up, const glm::dvec3& target, const glm::dvec3& pivot) {
    const glm::dvec3 axis = glm::cross(up, target);
    const double s = glm::length(axis);
    // Parallel directions give no axis to turn about, and dividing by s would fail.
    if (s < 1e-12) return glm::dmat4(1.0);
    const double angle = std::atan2(s, glm::dot(up, target));
    const glm::dmat4 turn = glm::rotate(glm::dmat4(1.0), angle, axis / s);
    // Read from the right: the pivot goes to the origin, the turn is made, and the pivot goes
    // back, so the scanner's own place does not move.
    return glm::translate(glm::dmat4(1.0), pivot) * turn * glm::translate(glm::dmat4(1.0), -pivot);
}

glm::dmat4 levelAgainMove(const glm::dmat4& transform, const glm::dvec3& upInScan, const glm::dvec3& pivot) {
    return levellingMove(glm::dmat3(transform) * upInScan, glm::dvec3(0.0, 0.0, 1.0), pivot);
}

std::string levelledFirstNote(std::vector<LevelledScan> scans) {
    if (scans.empty()) return {};
    std::vector<std::pair<std::string, double>> named;
    for (const LevelledScan& l : scans) named.emplace_back(l.name, l.tiltDeg);
    return "  Levelled first: " + std::to_string(scans.size()) + (scans.size() == 1 ? " scan" : " scans") +
           " stood off level by their floors and ceilings (" + mostTiltedList(std::move(named)) +
           "); each was turned level about its scanner before the pairs were read.";
}

}  // namespace tolm
