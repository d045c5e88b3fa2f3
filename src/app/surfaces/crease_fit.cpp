/*
 * Refines the positions of resampled samples one at a time, from the raw points in and around each
 * sample's cell. creaseFit gathers those points, takes their covariance and its eigenvectors, and
 * uses the result to choose between one plane, a robust plane through a height band, and the
 * meeting line of two planes. A sample that passes none of the tests keeps the position it came in
 * with. No sample reads another's result, so order does not matter; concurrent calls share the
 * atomic counters and write to out without locks, so their ranges must not overlap.
 */
#include "surfaces/crease_fit.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {
namespace {

// Share of the smallest eigenvalue in the sum, which relies on values[0] being the smallest.
// Values 0.01, 1, 1 give about 0.005, nearly flat; the largest possible result is then 1/3.
// Coincident points have a sum near zero and get 1.0, so they read as not planar.
double surfaceVariationOf(const double values[3]) {
    double sum = values[0] + values[1] + values[2];
    return sum > 1e-18 ? values[0] / sum : 1.0;
}

// Closest points of the infinite lines p1 + s d1 and p2 + t d2 (in float).
void creaseClosestPoints(const glm::vec3& p1, const glm::vec3& d1, const glm::vec3& p2, const glm::vec3& d2,
                         glm::vec3& on1, glm::vec3& on2) {
    glm::vec3 w = p1 - p2;
    float a = glm::dot(d1, d1), b = glm::dot(d1, d2), c = glm::dot(d2, d2);
    float d = glm::dot(d1, w), e = glm::dot(d2, w);
    float den = a * c - b * b;
    // Parallel lines make den vanish. s = 0 then keeps p1 itself, and t becomes the projection of
    // p1 onto the second line.
    float s = std::abs(den) > 1e-9f ? (b * e - c * d) / den : 0.0f;
    float t = c > 1e-9f ? (b * s + e) / c : 0.0f;
    on1 = p1 + s * d1;
    on2 = p2 + t * d2;
}

// Tukey-reweighted plane through the band points, height at the plan origin (the cell centre).
bool bandPlaneHeight(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& h,
                     std::vector<float>& w, std::vector<float>& res, std::vector<float>& tmp, float& F) {
    // Solves the weighted normal equations of h = c0 + c1 a + c2 b by Cramer's rule, three times:
    // first with equal weights, then twice with weights from the previous residuals. c0 is the
    // height at a = b = 0, so callers must pass a and b relative to the wanted place.
    const size_t m = h.size();
    w.assign(m, 1.0f);
    for (int it = 0; it < 3; ++it) {
        double S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (size_t q = 0; q < m; ++q) {
            double ww = w[q], x = a[q], y = b[q], z = h[q];
            S[0] += ww, S[1] += ww * x, S[2] += ww * y, S[3] += ww * x * x, S[4] += ww * x * y;
            S[5] += ww * y * y, S[6] += ww * z, S[7] += ww * x * z, S[8] += ww * y * z;
        }
        double m00 = S[0], m01 = S[1], m02 = S[2], m11 = S[3], m12 = S[4], m22 = S[5];
        double det =
            m00 * (m11 * m22 - m12 * m12) - m01 * (m01 * m22 - m12 * m02) + m02 * (m01 * m12 - m11 * m02);
        // Points in one line in plan leave the slope undetermined and det near zero. The negated
        // test also rejects NaN.
        if (!(std::abs(det) > 1e-12)) return false;
        double r0 = S[6], r1 = S[7], r2 = S[8];
        double c0 =
            (r0 * (m11 * m22 - m12 * m12) - m01 * (r1 * m22 - m12 * r2) + m02 * (r1 * m12 - m11 * r2)) / det;
        F = float(c0);
        if (it == 2) break;
        double c1 =
            (m00 * (r1 * m22 - m12 * r2) - r0 * (m01 * m22 - m12 * m02) + m02 * (m01 * r2 - r1 * m02)) / det;
        double c2 =
            (m00 * (m11 * r2 - r1 * m12) - m01 * (m01 * r2 - r1 * m02) + r0 * (m01 * m12 - m11 * m02)) / det;
        res.resize(m);
        for (size_t q = 0; q < m; ++q) res[q] = float(std::abs(h[q] - (c0 + c1 * a[q] + c2 * b[q])));
        // The median works on a copy, because res must stay in step with the points for the
        // weights below.
        tmp = res;
        // 1.4826 turns a median absolute residual into a standard deviation for normal noise. The
        // floor of 0.02 keeps K above zero when most points lie exactly on the plane. A residual
        // of K/2 gets weight 0.75 * 0.75 = 0.5625, and one of K or more gets 0.
        float sigma = std::max(1.4826f * upperMedian(tmp), 0.02f);
        float K = 4.685f * sigma;
        for (size_t q = 0; q < m; ++q) {
            float x = res[q] / K;
            w[q] = x < 1.0f ? (1.0f - x * x) * (1.0f - x * x) : 0.0f;
        }
    }
    return true;
}

}  // namespace

// Two passes, mean first, so that the products are formed from small offsets and keep their
// precision at large coordinates. The mask runs parallel to list, not to points. cov is ordered
// xx, xy, xz, yy, yz, zz.
size_t neighbourhoodCovariance(const OctreePoint* points, const std::vector<uint32_t>& list,
                               const std::vector<uint8_t>* mask, uint8_t side, glm::dvec3& mean,
                               double cov[6]) {
    glm::dvec3 sum(0.0);
    size_t n = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        if (mask && (*mask)[k] != side) continue;
        const OctreePoint& p = points[list[k]];
        sum += glm::dvec3(p.x, p.y, p.z);
        ++n;
    }
    if (n == 0) return 0;
    glm::dvec3 m = sum / double(n);
    double c[6] = {0, 0, 0, 0, 0, 0};
    for (size_t k = 0; k < list.size(); ++k) {
        if (mask && (*mask)[k] != side) continue;
        const OctreePoint& p = points[list[k]];
        glm::dvec3 d = glm::dvec3(p.x, p.y, p.z) - m;
        c[0] += d.x * d.x, c[1] += d.x * d.y, c[2] += d.x * d.z;
        c[3] += d.y * d.y, c[4] += d.y * d.z, c[5] += d.z * d.z;
    }
    mean = m;
    for (int i = 0; i < 6; ++i) cov[i] = c[i] / double(n);
    return n;
}

// Alternates between fitting a plane to each side and moving every point to the nearer plane,
// until no point changes side or six fits are done. On failure out may be partly written, so use
// it only after true.
bool fitTwoPlanes(const OctreePoint* points, const std::vector<uint32_t>& list, const glm::dvec3& mean,
                  const glm::dvec3& split, std::vector<uint8_t>& side, TwoPlanes& out) {
    side.resize(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
        const OctreePoint& p = points[list[k]];
        side[k] = glm::dot(glm::dvec3(p.x, p.y, p.z) - mean, split) >= 0.0 ? 0 : 1;
    }
    double lambdaA = 0, lambdaB = 0;
    size_t nA = 0, nB = 0;
    for (int it = 0; it <= 5; ++it) {
        double cov[6], val[3], vec[9];
        nA = neighbourhoodCovariance(points, list, &side, 0, out.pointA, cov);
        if (nA < 4) return false;
        symEigen3(cov, val, vec);
        out.normalA = {vec[0], vec[1], vec[2]};
        out.variationA = surfaceVariationOf(val);
        lambdaA = val[0];
        nB = neighbourhoodCovariance(points, list, &side, 1, out.pointB, cov);
        if (nB < 4) return false;
        symEigen3(cov, val, vec);
        out.normalB = {vec[0], vec[1], vec[2]};
        out.variationB = surfaceVariationOf(val);
        lambdaB = val[0];
        // The loop leaves after a fit and before another reassignment, so the planes, counts and
        // side mask agree with each other.
        if (it == 5) break;
        bool changed = false;
        for (size_t k = 0; k < list.size(); ++k) {
            const OctreePoint& p = points[list[k]];
            glm::dvec3 q(p.x, p.y, p.z);
            double dA = std::abs(glm::dot(q - out.pointA, out.normalA));
            double dB = std::abs(glm::dot(q - out.pointB, out.normalB));
            uint8_t s = dB < dA ? 1 : 0;
            changed = changed || s != side[k];
            side[k] = s;
        }
        if (!changed) break;
    }
    // A side's smallest eigenvalue is its mean squared distance from its plane, so this is the
    // mean over all points. Six points at 0.01 and three at 0.04 give 0.18 / 9 = 0.02. That makes
    // it comparable with the smallest eigenvalue of the undivided neighbourhood.
    out.residual = (double(nA) * lambdaA + double(nB) * lambdaB) / double(list.size());
    return true;
}

bool bandRefit(const std::vector<uint32_t>& list, const OctreePoint* points, const GridFrame& f,
               const glm::vec3& c, float refHeight, float& heightOut) {
    // Kept per thread so that the buffers' capacity is reused from sample to sample; the contents
    // are rebuilt on each call.
    thread_local std::vector<float> a, b, h, w, res, tmp;
    a.clear(), b.clear(), h.clear();
    for (uint32_t idx : list) {
        glm::vec3 q(points[idx].x, points[idx].y, points[idx].z);
        float hq = f.height(q);
        if (std::abs(hq - refHeight) > 2.0f * f.s) continue;
        glm::vec3 d = q - c;
        a.push_back(glm::dot(d, f.u));
        b.push_back(glm::dot(d, f.v));
        h.push_back(hq);
    }
    if (h.size() < 6) return false;
    float F = 0.0f;
    if (!bandPlaneHeight(a, b, h, w, res, tmp, F)) return false;
    auto [lo, hi] = std::minmax_element(h.begin(), h.end());
    // With points on one side of c the plane is extrapolated, and the clamp stops it from leaving
    // the heights actually present.
    heightOut = std::clamp(F, *lo, *hi);
    return true;
}

// Solves (c + t n - P) . N = 0 for t. With n = (0, 0, 1), N = (0.6, 0, 0.8) and P - c = (1, 0, 2),
// t = 2.2 / 0.8 = 2.75. The jump is tested on the unclamped t, and p is untouched when the result
// is false.
bool placeOnPlane(const glm::dvec3& P, const glm::dvec3& N, const GridFrame& f, const glm::vec3& c, float hp,
                  float lowest, float highest, ResPoint& p) {
    glm::dvec3 n(f.n);
    double d = glm::dot(N, n);
    if (std::abs(d) < 0.25) return false;
    double t = glm::dot(P - glm::dvec3(c), N) / d;
    if (std::abs(t - double(hp)) > 3.0 * double(f.s)) return false;
    float tc = std::clamp(float(t), lowest, highest);
    p.setPos(c + tc * f.n);
    return true;
}

void creaseFit(const FitInput& in, CreaseMode mode, CreaseCounters& counters, std::vector<ResPoint>& out,
               size_t begin, size_t end) {
    const GridFrame& f = in.frame;
    const ResampleSettings& st = *in.settings;
    // Compared with the absolute dot product of the two normals, since a plane normal's sign is
    // arbitrary. An edgeAngle of 30 requires a dot product of at most 0.866.
    const double cosAngle = std::cos(double(st.edgeAngle) * M_PI / 180.0);
    std::vector<uint32_t> list;
    std::vector<uint8_t> sideMask;
    uint64_t pending = 0;
    uint32_t rims = 0;
    end = std::min(end, out.size());
    for (size_t k = begin; k < end; ++k) {
        if (k % 1024 == 0) {
            // fetch_add returns the old value, so pending is added again. Batching keeps workers
            // off the shared counter for most samples. This pass reports from 0.85 to 0.95, for
            // example 0.90 at half done.
            uint64_t done = counters.processed.fetch_add(pending) + pending;
            pending = 0;
            if (in.progress) {
                if (in.progress->cancelled()) break;
                in.progress->report(
                    0.85f + 0.1f * float(double(done) / double(std::max<uint64_t>(counters.total, 1))));
            }
        }
        ++pending;
        ResPoint& p = out[k];

        list.clear();
        int empty = 0;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                const uint32_t* first;
                uint32_t count;
                in.cellPoints(p.i + di, p.j + dj, first, count);
                if ((di != 0 || dj != 0) && count == 0) ++empty;
                list.insert(list.end(), first, first + count);
            }
        // empty counts the eight surrounding cells, not the sample's own. A rim sample keeps its
        // position, and one already marked topEdge is flagged but left out of the rim count.
        if (mode.v2 && st.edgeHoles && empty >= st.edgeHoleGap) {
            p.rim = 1;
            if (!p.topEdge) ++rims;
            continue;
        }
        if (list.size() < 6) continue;

        glm::dvec3 m;
        double cov[6], val[3], vec[9];
        neighbourhoodCovariance(in.points, list, nullptr, 0, m, cov);
        symEigen3(cov, val, vec);
        double lsum = val[0] + val[1] + val[2];
        if (!(lsum > 1e-18)) continue;
        const bool planar = val[0] / lsum <= double(st.edgePlanar);
        const glm::dvec3 e0(vec[0], vec[1], vec[2]);

        const glm::vec3 c = f.cellCentre(p.i, p.j, 0.0f);
        // Height before any move, the reference for the jump limits below, so it must be read
        // before p is placed.
        const float hp = f.height(p.pos());
        float lowest = 1e30f, highest = -1e30f;
        for (uint32_t idx : list) {
            float h = f.height({in.points[idx].x, in.points[idx].y, in.points[idx].z});
            lowest = std::min(lowest, h), highest = std::max(highest, h);
        }
        const float ref = st.vertAware ? p.height : hp;
        auto planePlacement = [&]() { return placeOnPlane(m, e0, f, c, hp, lowest, highest, p); };
        auto tryBand = [&]() {
            float F;
            if (!bandRefit(list, in.points, f, c, ref, F)) return false;
            p.setPos(c + F * f.n);
            return true;
        };

        if (mode.eigenvalue) {
            if (planar) planePlacement();
            continue;
        }
        // In V2 a planar neighbourhood skips the crease search once either placement succeeds.
        // Plain Edges searches for a crease first and falls back to the plane if that is rejected.
        if (mode.v2 && planar && (planePlacement() || tryBand())) continue;
        // Compared as signed numbers, so a negative setting does not turn into a huge count.
        if (int64_t(list.size()) < int64_t(st.edgeMinPts)) {
            if (planar) planePlacement();
            continue;
        }

        TwoPlanes best;
        double bestR = 1e30;
        bool found = false;
        // The refinement can settle on different splits depending on its start, so each
        // eigenvector is tried and the lowest residual wins.
        for (int e = 0; e < 3; ++e) {
            TwoPlanes tp;
            glm::dvec3 dir(vec[3 * e], vec[3 * e + 1], vec[3 * e + 2]);
            if (fitTwoPlanes(in.points, list, m, dir, sideMask, tp) && tp.residual < bestR) {
                best = tp;
                bestR = tp.residual;
                found = true;
            }
        }
        // Two planes must explain the points clearly better than one: residual 0.004 against
        // val[0] = 0.04 is a ratio of 0.1. The 1e-12 test guards that division and rejects
        // neighbourhoods that are already flat.
        bool accepted = found && val[0] > 1e-12 && best.residual / val[0] <= double(st.edgeStrength) &&
                        best.variationA <= double(st.edgeHalfPlanar) &&
                        best.variationB <= double(st.edgeHalfPlanar) &&
                        std::abs(glm::dot(best.normalA, best.normalB)) <= cosAngle;
        if (!accepted) {
            bool placed = planar && planePlacement();
            if (!placed && mode.v2) tryBand();
            continue;
        }

        glm::dvec3 d = glm::cross(best.normalA, best.normalB);
        if (glm::length(d) < 1e-9) continue;
        d = glm::normalize(d);
        const glm::dvec3 &nA = best.normalA, &nB = best.normalB;
        // The third plane passes through m at right angles to d, so X is the point of the crease
        // line nearest the neighbourhood's mean.
        double rA = glm::dot(nA, best.pointA), rB = glm::dot(nB, best.pointB), rD = glm::dot(d, m);
        double det = glm::dot(nA, glm::cross(nB, d));
        if (std::abs(det) < 1e-9) continue;
        // Cramer's rule on the rows nA, nB, d.
        glm::dvec3 X = (rA * glm::cross(nB, d) + rB * glm::cross(d, nA) + rD * glm::cross(nA, nB)) / det;
        glm::vec3 Q, onVertical;
        creaseClosestPoints(glm::vec3(X), glm::vec3(d), c, f.n, Q, onVertical);
        float h = glm::dot(Q - c, f.n);
        float planDist = glm::length((Q - c) - h * f.n);
        if (planDist <= f.s * st.edgeReach && std::abs(h - hp) <= 3.0f * f.s) {
            float hc = std::clamp(h, lowest, highest);
            // Only the height is clamped. Shifting along f.n keeps the sample on the crease in
            // plan, even away from the cell centre.
            p.setPos(Q + (hc - h) * f.n);
            p.edge = 1;
            continue;
        }
        const uint32_t* first;
        uint32_t count;
        in.cellPoints(p.i, p.j, first, count);
        if (count == 0) continue;
        double sumA = 0, sumB = 0;
        for (uint32_t q = 0; q < count; ++q) {
            const OctreePoint& cp = in.points[first[q]];
            glm::dvec3 x(cp.x, cp.y, cp.z);
            sumA += std::abs(glm::dot(x - best.pointA, nA));
            sumB += std::abs(glm::dot(x - best.pointB, nB));
        }
        // The crease is out of reach, so the sample goes to the plane that fits its own cell
        // better. Sums of 1.0 and 0.9 are too alike to choose and leave it in place; 1.0 and 0.5
        // select the plane with 0.5.
        double larger = std::max(sumA, sumB), smaller = std::min(sumA, sumB);
        if (larger > 1e-12 && smaller / larger > 0.8) continue;
        if (sumA <= sumB)
            placeOnPlane(best.pointA, nA, f, c, hp, lowest, highest, p);
        else
            placeOnPlane(best.pointB, nB, f, c, hp, lowest, highest, p);
    }
    counters.processed.fetch_add(pending);
    counters.rim.fetch_add(rims);
    // Raised last, also after cancelling, so a thread that sees this call finished also sees its
    // processed and rim counts.
    counters.finished.fetch_add(1);
}

}  // namespace tolm
