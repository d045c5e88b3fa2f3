// The bundle refiners' dense solve (on a copy, so a failed damping try costs nothing),
// Rodrigues' rotation and the pose step their rounds take.
#include "registration/adjust/dense_solve.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "registration/adjust/se3.h"

namespace tolm {

// The factorisation works on copies, and b is overwritten only after success, so a failed try
// leaves the right-hand side usable. An empty system counts as solved.
bool choleskySolve(std::vector<double> A, int n, std::vector<double>& b) {
    if (n <= 0) return true;
    if (A.size() < size_t(n) * size_t(n) || b.size() < size_t(n)) return false;
    std::vector<double> x(b.begin(), b.begin() + n);
    if (!pg::choleskySolve(A.data(), x.data(), n)) return false;
    std::copy(x.begin(), x.end(), b.begin());
    return true;
}

// Builds I + sin(theta) K + (1 - cos(theta)) K², where K v is the cross product of the unit axis
// and v. For w = (0, 0, pi/2) the x axis turns onto y.
glm::dmat3 expSo3(const glm::dvec3& w) {
    const double theta = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    // Avoids dividing by a zero angle; written negated, it also returns the identity for NaN.
    if (!(theta >= 1e-15)) return glm::dmat3(1.0);
    const glm::dvec3 k = w / theta;
    glm::dmat3 K(0.0);  // column-major: K[c][r]
    K[1][0] = -k.z;
    K[2][0] = k.y;
    K[0][1] = k.z;
    K[2][1] = -k.x;
    K[0][2] = -k.y;
    K[1][2] = k.x;
    return glm::dmat3(1.0) + std::sin(theta) * K + (1.0 - std::cos(theta)) * (K * K);
}

double rotationAngleDeg(const glm::dmat3& R) {
    // The trace is 1 + 2 cos(angle). Rounding can push the quotient just past 1, where acos would
    // give NaN, hence the clamp.
    const double c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

// Must come before the round's first add. It also clears extraColumns and meanExtra, so those are
// set after it, and unknowns has to count the extra columns too.
void PoseStep::begin(bool levelledPoses, int32_t unknowns) {
    levelled = levelledPoses;
    per = levelled ? 4 : 6;
    rotCount = levelled ? 1 : 3;
    N = unknowns;
    H.assign(size_t(N) * size_t(N), 0.0);
    g.assign(size_t(N), 0.0);
    x.clear();
    extraColumns.clear();
    meanExtra = 1e-12;
}

// Turning a point at q by a small w moves it along n by w · (q × n), which gives the rotation
// entries. Cloud B enters with the opposite sign, because the residual measures A against B.
void PoseStep::add(int32_t colA, const glm::dvec3& qa, int32_t colB, const glm::dvec3& qb, const glm::dvec3& n,
                   double res, double w, bool heightOnly) {
    // Left unset for a cloud that stays; the loops below skip its side.
    double Ja[6], Jb[6];
    auto fill = [&](double* J, const glm::dvec3& q, double sign) {
        const glm::dvec3 qxn = glm::cross(q, n);
        if (!levelled) {
            J[0] = sign * qxn.x, J[1] = sign * qxn.y, J[2] = sign * qxn.z;
            J[3] = sign * n.x, J[4] = sign * n.y, J[5] = sign * n.z;
        } else if (heightOnly) {
            // The normal is treated as exactly vertical, so a slight tilt in it can't pull on yaw,
            // x or y: n = (0.02, 0, -0.999) gives only -1 on the height.
            J[0] = J[1] = J[2] = 0.0;
            J[3] = sign * (n.z > 0.0 ? 1.0 : -1.0);
        } else {
            J[0] = sign * qxn.z, J[1] = sign * n.x, J[2] = sign * n.y, J[3] = sign * n.z;
        }
    };
    if (colA >= 0) fill(Ja, qa, 1.0);
    if (colB >= 0) fill(Jb, qb, -1.0);
    const int32_t cols[2] = {colA, colB};
    const double* Js[2] = {Ja, Jb};
    for (int X = 0; X < 2; ++X) {
        if (cols[X] < 0) continue;
        for (int k = 0; k < per; ++k) {
            g[size_t(cols[X] + k)] += w * Js[X][k] * res;
            for (int Y = 0; Y < 2; ++Y) {
                if (cols[Y] < 0) continue;
                for (int m = 0; m < per; ++m)
                    H[size_t(cols[X] + k) * size_t(N) + size_t(cols[Y] + m)] += w * Js[X][k] * Js[Y][m];
            }
        }
    }
}

// Call it besides add() with the same residual, since the pose gradient and pose blocks are not
// summed here.
void PoseStep::addExtra(int32_t colA, const glm::dvec3& qa, int32_t colB, const glm::dvec3& qb, int32_t xa, double da,
                        int32_t xb, double db, const glm::dvec3& n, double res, double w) {
    // The pose part is add()'s; here the rows and columns that touch an extra unknown.
    double Ja[6] = {0, 0, 0, 0, 0, 0}, Jb[6] = {0, 0, 0, 0, 0, 0};
    auto fill = [&](double* J, const glm::dvec3& q, double sign) {
        const glm::dvec3 qxn = glm::cross(q, n);
        if (!levelled) {
            J[0] = sign * qxn.x, J[1] = sign * qxn.y, J[2] = sign * qxn.z;
            J[3] = sign * n.x, J[4] = sign * n.y, J[5] = sign * n.z;
        } else {
            J[0] = sign * qxn.z, J[1] = sign * n.x, J[2] = sign * n.y, J[3] = sign * n.z;
        }
    };
    if (colA >= 0) fill(Ja, qa, 1.0);
    if (colB >= 0) fill(Jb, qb, -1.0);
    const int32_t extra[2] = {xa, xb};
    const double dx[2] = {da, db};
    for (int X = 0; X < 2; ++X) {
        if (extra[X] < 0) continue;
        const size_t e = size_t(extra[X]);
        g[e] += w * dx[X] * res;
        for (int Y = 0; Y < 2; ++Y)
            if (extra[Y] >= 0) H[e * size_t(N) + size_t(extra[Y])] += w * dx[X] * dx[Y];
        const int32_t cols[2] = {colA, colB};
        const double* Js[2] = {Ja, Jb};
        for (int Y = 0; Y < 2; ++Y) {
            if (cols[Y] < 0) continue;
            for (int m = 0; m < per; ++m) {
                const double v = w * dx[X] * Js[Y][m];
                // Written on both sides of the diagonal to keep H symmetric.
                H[e * size_t(N) + size_t(cols[Y] + m)] += v;
                H[size_t(cols[Y] + m) * size_t(N) + e] += v;
            }
        }
    }
}

// Rotations and translations are averaged apart because their units differ. The lower bound keeps
// the floor term in solve positive even without a free cloud.
void PoseStep::diagonalMeans(const std::vector<int32_t>& column, double& meanR, double& meanT) const {
    double mR = 0.0, mT = 0.0;
    int nR = 0, nT = 0;
    for (int32_t c : column) {
        if (c < 0) continue;
        for (int k = 0; k < per; ++k) {
            const double d = H[size_t(c + k) * size_t(N + 1)];
            if (k < rotCount) mR += d, ++nR;
            else mT += d, ++nT;
        }
    }
    meanR = std::max(nR ? mR / nR : 0.0, 1e-12);
    meanT = std::max(nT ? mT / nT : 0.0, 1e-12);
}

// Each try starts again from the untouched H and from -g, so the damping of a failed try doesn't
// add to the next. After false, x holds just the negated gradient and must not be applied.
bool PoseStep::solve(const std::vector<int32_t>& column, double floor, double meanR, double meanT) {
    bool solved = false;
    for (double mu = 1e-4; !solved && mu < 100.0; mu *= 10.0) {
        std::vector<double> A = H;
        for (int32_t c : column) {
            if (c < 0) continue;
            for (int k = 0; k < per; ++k) {
                const size_t idx = size_t(c + k) * size_t(N + 1);
                A[idx] = H[idx] + mu * H[idx] + floor * (k < rotCount ? meanR : meanT);
            }
        }
        for (int32_t c : extraColumns) {
            const size_t idx = size_t(c) * size_t(N + 1);
            A[idx] = H[idx] + mu * H[idx] + floor * meanExtra;
        }
        x.assign(size_t(N), 0.0);
        for (int32_t k = 0; k < N; ++k) x[size_t(k)] = -g[size_t(k)];
        solved = choleskySolve(std::move(A), N, x);
    }
    return solved;
}

void PoseStep::stepOf(int32_t col, glm::dvec3& w, glm::dvec3& t) const {
    const double* p = x.data() + col;
    if (levelled) w = {0.0, 0.0, p[0]}, t = {p[1], p[2], p[3]};
    else w = {p[0], p[1], p[2]}, t = {p[3], p[4], p[5]};
}

// One factor scales every cloud's step, which keeps the direction of the joint solution. With capT
// 0.5 and a largest shift of 2.0, sT is 0.25; if sR is 0.5, all steps shrink to a quarter.
double PoseStep::apply(const std::vector<int32_t>& column, const std::vector<glm::dvec3>& centres, double capT,
                       double capR, std::vector<glm::dmat4>& corrections, double* maxT, double* maxR) const {
    double mT = 0.0, mR = 0.0;
    for (int32_t c : column) {
        if (c < 0) continue;
        glm::dvec3 w, t;
        stepOf(c, w, t);
        mT = std::max(mT, glm::length(t));
        mR = std::max(mR, glm::length(w));
    }
    const double sT = mT <= capT ? 1.0 : capT / mT;
    const double sR = mR <= capR ? 1.0 : capR / mR;
    const double s = std::min({1.0, sT, sR});
    for (size_t i = 0; i < column.size() && i < centres.size() && i < corrections.size(); ++i) {
        if (column[i] < 0) continue;
        glm::dvec3 w, t;
        stepOf(column[i], w, t);
        const glm::dmat3 R = expSo3(s * w);
        const glm::dvec3 c = centres[i];
        glm::dmat4 D(R);
        // Maps p to R (p - c) + c + s t, a turn about the cloud's centre. It is multiplied on the
        // left, so the centre has to be given in the already corrected frame.
        D[3] = glm::dvec4(c - R * c + s * t, 1.0);
        corrections[i] = D * corrections[i];
    }
    // These are the sizes before scaling, so a capped step still reports how far the solution
    // wanted to go.
    if (maxT) *maxT = mT;
    if (maxR) *maxR = mR;
    return s;
}

}  // namespace tolm
