/*
 * Fits b = s R a + t to weighted point pairs by least squares, with a full rotation, a yaw only or
 * no rotation, depending on the options and the number of pairs in use. Each pass centres both
 * sets on their weighted means, finds the rotation, then the scale, then the translation, as each
 * needs the one before. Robust rounds repeat this with less weight on pairs that fit badly. The
 * final residuals are then measured against the caller's own weights, and failures leave a cleared
 * result with a reason.
 */
#include "registration/adjust/control_fit.h"
#include "common/sym_eigen.h"

#include <algorithm>
#include <cmath>

namespace tolm {

// Horn's quaternion method: the best rotation is the eigenvector of the largest eigenvalue of a
// symmetric 4x4 matrix built from the cross-covariance S, whose rows belong to a and columns to b.
// With S the identity, N is diag(3, -1, -1, -1), the quaternion is (1, 0, 0, 0) and R is the
// identity.
glm::dmat3 hornRotation(const glm::dmat3& S) {
    // S(r, c) is S[c][r] in glm's column-major layout.
    auto s = [&S](int r, int c) { return S[c][r]; };
    const double N[16] = {s(0, 0) + s(1, 1) + s(2, 2),
                          s(1, 2) - s(2, 1),
                          s(2, 0) - s(0, 2),
                          s(0, 1) - s(1, 0),
                          s(1, 2) - s(2, 1),
                          s(0, 0) - s(1, 1) - s(2, 2),
                          s(0, 1) + s(1, 0),
                          s(2, 0) + s(0, 2),
                          s(2, 0) - s(0, 2),
                          s(0, 1) + s(1, 0),
                          -s(0, 0) + s(1, 1) - s(2, 2),
                          s(1, 2) + s(2, 1),
                          s(0, 1) - s(1, 0),
                          s(2, 0) + s(0, 2),
                          s(1, 2) + s(2, 1),
                          -s(0, 0) - s(1, 1) + s(2, 2)};
    double values[4], vectors[16];
    symmetricEigen(N, 4, values, vectors);
    // Reads column 3 of a row-major array, relying on symmetricEigen to sort eigenvalues in
    // ascending order and put the vectors in columns.
    const double w = vectors[0 * 4 + 3], x = vectors[1 * 4 + 3], y = vectors[2 * 4 + 3],
                 z = vectors[3 * 4 + 3];
    const double nn = w * w + x * x + y * y + z * z;
    if (nn < 1e-18) return glm::dmat3(1.0);
    // Dividing by the squared length here makes R a proper rotation without normalising the
    // quaternion first.
    const double k = 2.0 / nn;
    glm::dmat3 R;  // R[col][row]
    R[0][0] = 1 - k * (y * y + z * z), R[1][0] = k * (x * y - w * z), R[2][0] = k * (x * z + w * y);
    R[0][1] = k * (x * y + w * z), R[1][1] = 1 - k * (x * x + z * z), R[2][1] = k * (y * z - w * x);
    R[0][2] = k * (x * z - w * y), R[1][2] = k * (y * z + w * x), R[2][2] = 1 - k * (x * x + y * y);
    return R;
}

namespace controlfit {

// A positive psi turns x towards y: at 90 degrees the x axis lands on y. z is untouched, which
// keeps the tilt.
glm::dmat3 yawRotation(double psi) {
    glm::dmat3 R(1.0);
    R[0][0] = std::cos(psi), R[0][1] = std::sin(psi);
    R[1][0] = -std::sin(psi), R[1][1] = std::cos(psi);
    return R;
}

bool fail(ControlFit* result, const char* error) {
    // Resets the whole result so that no figures of an earlier fit stand beside the error. It
    // returns false so callers can return it directly.
    if (result) {
        *result = ControlFit();
        result->error = error;
    }
    return false;
}

}  // namespace controlfit

bool fitControlPointTransform(const std::vector<glm::dvec3>& a, const std::vector<glm::dvec3>& b,
                              const std::vector<double>* weights, const ControlFitOptions& opt,
                              ControlFit* result) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 0) return controlfit::fail(result, "no point pairs");
    // Pairs without a weight of their own count as 1, so a short weight list is allowed. Surplus
    // points in the longer list are ignored.
    std::vector<double> w(n, 1.0);
    if (weights)
        for (size_t i = 0; i < n && i < weights->size(); ++i) w[i] = (*weights)[i];
    if (std::none_of(w.begin(), w.end(), [](double x) { return x > 0.0; }))
        return controlfit::fail(result, "every pair is switched off");

    ControlFit fit;
    // w keeps the caller's weights; u holds the working weights that the robust rounds lower.
    std::vector<double> u = w;
    // The first pass is the plain fit, so 2 robust rounds make 3 passes.
    const int passes = opt.robustRounds < 1 ? 1 : opt.robustRounds + 1;
    glm::dmat3 R(1.0);
    double s = 1.0;
    glm::dvec3 t(0.0);
    for (int pass = 0; pass < passes; ++pass) {
        double W = 0.0;
        glm::dvec3 abar(0.0), bbar(0.0);
        for (size_t i = 0; i < n; ++i)
            if (u[i] > 0.0) W += u[i], abar += u[i] * a[i], bbar += u[i] * b[i];
        if (!(W > 0.0)) return controlfit::fail(result, "every pair is switched off");
        abar /= W, bbar /= W;
        glm::dmat3 Saa(0.0), Sab(0.0);  // [col][row]
        double Y = 0.0, X = 0.0, spread = 0.0;
        int k = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!(u[i] > 0.0)) continue;
            const glm::dvec3 ap = a[i] - abar, bp = b[i] - bbar;
            Saa += u[i] * glm::outerProduct(ap, ap);
            Sab += u[i] * glm::outerProduct(ap, bp);  // element (r, c) = a'_r b'_c
            // Y and X sum the plan cross and dot products, so atan2(Y, X) is the best yaw: a' =
            // (1, 0) and b' = (0, 1) give Y = 1, X = 0 and 90 degrees.
            Y += u[i] * (ap.x * bp.y - ap.y * bp.x);
            X += u[i] * (ap.x * bp.x + ap.y * bp.y);
            spread += u[i] * glm::dot(ap, ap);
            ++k;
        }
        // k counts the pairs in use in this pass, not all those given. A levelled fit takes the
        // yaw branch however many pairs it has beyond one.
        if (!opt.levelled && k >= 3) {
            R = hornRotation(Sab);
            fit.kind = 3;
            double sym[9], values[3], vectors[9];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) sym[r * 3 + c] = Saa[c][r];
            symmetricEigen(sym, 3, values, vectors);
            // Compares the middle eigenvalue of the spread of a with the largest. On a line only
            // the largest is above zero, so the ratio is 0; points in a plane still have two and
            // fix the rotation.
            fit.weakGeometry = !(values[2] > 0.0) || values[1] / values[2] < opt.weakRatio;
            if (fit.weakGeometry)
                fit.note =
                    "the points are nearly collinear: the rotation about their line is barely determined";
        } else if (k == 1) {
            R = glm::dmat3(1.0);
            fit.kind = 0;
            fit.note = "one pair: a translation only";
        } else {
            R = controlfit::yawRotation(std::atan2(Y, X));
            fit.kind = 1;
            // Plan spread against total spread: points stacked on a vertical line have almost none
            // in plan. The 1e-12 makes coincident points count as weak too.
            fit.weakGeometry = Saa[0][0] + Saa[1][1] <= opt.weakRatio * (spread + 1e-12);
            if (fit.weakGeometry)
                fit.note = "the points sit on top of each other in plan: the yaw is barely determined";
            if (!opt.levelled)
                fit.note = "two pairs: yaw and position only -- a full rotation needs three";
            else if (!fit.weakGeometry)
                fit.note = "levelled: yaw and position, the tilt kept";
        }
        s = 1.0;
        // With R fixed, the best scale is num / spread: points at +-1 matched to +-2 give 4 / 2 =
        // 2. One pair, or points all in one place, cannot show a scale and keep 1.
        if (opt.solveScale && k >= 2 && spread > 1e-12) {
            double num = 0.0;
            for (size_t i = 0; i < n; ++i)
                if (u[i] > 0.0) num += u[i] * glm::dot(b[i] - bbar, R * (a[i] - abar));
            s = num / spread;
            if (!(s > 1e-9 && s < 1e9)) s = 1.0;
        }
        // Carries the centroid of a exactly onto that of b, so it must use the final R and s of
        // this pass.
        t = bbar - s * (R * abar);
        // No reweighting after the last pass, so u stays the weights that R, s and t were solved
        // with.
        if (pass + 1 < passes) {
            const double h = std::max(opt.huberThreshold, 1e-6);
            for (size_t i = 0; i < n; ++i) {
                if (!(w[i] > 0.0)) {
                    u[i] = 0.0;
                    continue;
                }
                const double e = glm::length(b[i] - (s * (R * a[i]) + t));
                // Huber weighting: with h = 0.01, a pair off by 0.04 keeps a quarter of its
                // weight. It starts from w every round, so reductions do not pile up and a pair
                // can regain its weight.
                u[i] = e <= h ? w[i] : w[i] * h / e;
            }
        }
    }
    fit.transform = glm::dmat4(s * R);
    fit.transform[3] = glm::dvec4(t, 1.0);
    fit.scale = s;
    fit.residuals.assign(n, glm::dvec3(0.0));
    fit.residualLengths.assign(n, 0.0);
    double sum = 0.0, sumH = 0.0, sumV = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Uses w rather than u, so a pair the robust rounds played down still counts fully in the
        // figures. Pairs switched off keep zero residuals.
        if (!(w[i] > 0.0)) continue;
        const glm::dvec3 r = b[i] - (s * (R * a[i]) + t);
        fit.residuals[i] = r;
        fit.residualLengths[i] = glm::length(r);
        ++fit.pairs;
        sum += glm::dot(r, r);
        sumH += r.x * r.x + r.y * r.y;
        sumV += r.z * r.z;
        if (fit.residualLengths[i] > fit.worst)
            fit.worst = fit.residualLengths[i], fit.worstIndex = int32_t(i);
    }
    // pairs is at least 1 here, because a fit with no positive weight was refused at the start.
    fit.rms = std::sqrt(sum / fit.pairs);
    fit.rmsHorizontal = std::sqrt(sumH / fit.pairs);
    fit.rmsVertical = std::sqrt(sumV / fit.pairs);
    if (result) *result = fit;
    return true;
}

}  // namespace tolm
