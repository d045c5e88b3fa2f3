// The dense solve, the rotation of a rotation vector and the pose step that both bundle
// refiners (surfaces and scans) share, so their normal equations and damping behave alike.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// Solves A x = b for a symmetric positive definite n x n matrix (row-major, taken by value so
// the caller's copy survives a failed try); b becomes x. False when a pivot is not positive,
// b then untouched.
bool choleskySolve(std::vector<double> A, int n, std::vector<double>& b);

// Rotation matrix of a rotation vector (axis times angle, radians); identity below 1e-15.
glm::dmat3 expSo3(const glm::dvec3& w);

// The angle of a rotation matrix, degrees.
double rotationAngleDeg(const glm::dmat3& R);

// One Gauss-Newton step of a bundle's poses from point-to-plane residuals. Every free cloud
// has per unknowns at its column (levelled: yaw, then tx ty tz; else rx ry rz, then tx ty tz),
// turning about the centre its residuals are measured from; a cloud that stays has column -1.
struct PoseStep {
    bool levelled = false;
    int per = 6, rotCount = 3;
    int32_t N = 0;
    std::vector<double> H, g;  // the normal matrix (N x N, row-major) and the gradient
    std::vector<double> x;     // the solved step

    void begin(bool levelledPoses, int32_t unknowns);
    // One residual res along the unit normal n, weight w, between a point of cloud A at qa from
    // A's centre and one of cloud B at qb from B's centre. heightOnly: a levelled horizontal
    // surface, which only holds the height.
    void add(int32_t colA, const glm::dvec3& qa, int32_t colB, const glm::dvec3& qb, const glm::dvec3& n, double res,
             double w, bool heightOnly);
    // Unknowns of one each beyond the poses (a scan's range scale): the solve damps them as
    // the others, against meanExtra.
    std::vector<int32_t> extraColumns;
    double meanExtra = 1e-12;
    // The residual's derivatives along extra unknowns xa and xb (-1: none), added with the
    // poses' of the last add().
    void addExtra(int32_t colA, const glm::dvec3& qa, int32_t colB, const glm::dvec3& qb, int32_t xa, double da,
                  int32_t xb, double db, const glm::dvec3& n, double res, double w);
    // The mean diagonal of the rotation and of the translation unknowns (at least 1e-12 each).
    void diagonalMeans(const std::vector<int32_t>& column, double& meanR, double& meanT) const;
    // Levenberg-Marquardt: the diagonal grown by 1e-4, 1e-3, ... (below 100) times itself plus
    // floor times the mean (meanR for rotations, meanT for translations), until the system
    // solves; false when none does.
    bool solve(const std::vector<int32_t>& column, double floor, double meanR, double meanT);
    void stepOf(int32_t col, glm::dvec3& w, glm::dvec3& t) const;
    // Applies the step to the corrections about the centres, scaled down so that no cloud moves
    // more than capT or turns more than capR (radians). Returns the scale; the largest step
    // before it in maxT and maxR.
    double apply(const std::vector<int32_t>& column, const std::vector<glm::dvec3>& centres, double capT, double capR,
                 std::vector<glm::dmat4>& corrections, double* maxT, double* maxR) const;
};

}  // namespace tolm
