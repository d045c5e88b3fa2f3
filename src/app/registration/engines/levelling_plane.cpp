// Floor search of the gravity-levelled match.
#include "registration/engines/levelling_plane.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "analysis/kd_tree.h"
#include "registration/engines/match_features.h"
#include "registration/engines/match_support.h"
#include "registration/engines/voxel_hash.h"

namespace tolm {

namespace levellingplane {

// Height of the floor under a scanner-centred cloud from a histogram of level centroids near
// the origin; false when no radius gives a clear peak.
bool floorFromHistogram(const std::vector<float>& points, double& z0) {
    const size_t n = points.size() / 3;
    std::vector<float> near, cents, normals;
    // The smallest radius with a clear peak wins: a wider disc is tried only when the narrower one
    // has too few points, too few level centroids or too weak a peak.
    for (double R : {4.0, 8.0, 16.0}) {
        near.clear();
        for (size_t i = 0; i < n; ++i) {
            const float* p = &points[i * 3];
            if (double(p[0]) * p[0] + double(p[1]) * p[1] <= R * R && p[2] >= -8.0f && p[2] <= 0.5f)
                near.insert(near.end(), p, p + 3);
        }
        if (near.size() / 3 < 12000) continue;
        voxelCentroids(near, 0.1, cents);
        const int32_t nc = int32_t(cents.size() / 3);
        if (nc < 400) continue;
        KdTree tree;
        kdTreeBuild(tree, cents.data(), nc);
        kdNormals(cents, tree, 16, glm::dvec3(0.0), normals);
        // 85 bins of 0.1 m cover the heights -8 to 0.5 m that the point filter above lets through;
        // changing that range means changing the bin count and the offset of 8 with it.
        int bins[85] = {};
        int counted = 0;
        for (int32_t i = 0; i < nc; ++i) {
            const double z = cents[size_t(i) * 3 + 2];
            // The normal's sign does not matter here, only that it lies within about 18 degrees of
            // vertical. Heights above -0.15 m are dropped, so level surfaces at or above the
            // origin cannot become the peak.
            if (std::fabs(normals[size_t(i) * 3 + 2]) < 0.95f || z > -0.15) continue;
            const double bf = (z + 8.0) / 0.1;
            if (!(bf >= 0.0) || bf >= 85.0) continue;
            ++bins[int(bf)];
            ++counted;
        }
        if (counted < 60) continue;
        int bestB = -1, bestSum = -1;
        // Three neighbouring bins are summed so that a floor straddling a bin edge is not split
        // into two weak peaks. On equal sums the lowest window stays.
        for (int b = 1; b <= 83; ++b) {
            const int sum = bins[b - 1] + bins[b] + bins[b + 1];
            if (sum > bestSum) bestSum = sum, bestB = b;
        }
        if (bestSum < 20) continue;
        // The middle of the centre bin: bin 62 gives 62.5 * 0.1 - 8 = -1.75 m.
        z0 = (bestB + 0.5) * 0.1 - 8.0;
        return true;
    }
    return false;
}

}  // namespace levellingplane

// Works in stages: a rough floor height, a slab of points around it, a random three-point plane
// search, a least-squares refinement, then support counted against the refined plane. An early
// return leaves the default result, with found false and the normal straight up.
LevellingPlane findLevellingPlane(const std::vector<float>& points, double s) {
    LevellingPlane out;
    const size_t n = points.size() / 3;
    if (n < 500) return out;
    float lo[3] = {points[0], points[1], points[2]}, hi[3] = {points[0], points[1], points[2]};
    for (size_t i = 1; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], points[i * 3 + size_t(c)]);
            hi[c] = std::max(hi[c], points[i * 3 + size_t(c)]);
        }
    // The origin counts as a scanner position only when the cloud reaches more than 0.5 m past it
    // on both sides in x and y and has points below it.
    const bool centred = lo[0] < -0.5f && hi[0] > 0.5f && lo[1] < -0.5f && hi[1] > 0.5f && lo[2] < 0.0f;
    double z0 = 0.0;
    if (!centred || !levellingplane::floorFromHistogram(points, z0)) {
        std::vector<float> zs(n);
        for (size_t i = 0; i < n; ++i) zs[i] = points[i * 3 + 2];
        // The 2nd percentile of height rather than the minimum, so that a few stray low points do
        // not set the floor: of 10000 points, the one at rank 200. The slab then runs from 0.15 m
        // below it to 0.55 m above.
        const size_t rank = n / 50;
        std::nth_element(zs.begin(), zs.begin() + std::ptrdiff_t(rank), zs.end());
        z0 = double(zs[rank]) + 0.2;
    }
    std::vector<size_t> slab;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &points[i * 3];
        if (!(p[2] > z0 - 0.35 && p[2] < z0 + 0.35)) continue;
        // Around a known origin only the nearest 10 m in plan are used.
        if (centred && double(p[0]) * p[0] + double(p[1]) * p[1] > 100.0) continue;
        slab.push_back(i);
    }
    if (slab.size() < 300) return out;
    // About 15000 slab points kept by their own draws and taken in draw order: the sample, and
    // with it the indices the plane search draws, are the same whatever order the cloud comes in.
    const uint64_t limit = pointDrawLimit(slab.size(), 15000);
    std::vector<std::pair<uint64_t, const float*>> kept;
    for (size_t i : slab) {
        const float* p = &points[i * 3];
        const uint64_t d = pointDraw(p[0], p[1], p[2]);
        if (d <= limit) kept.emplace_back(d, p);
    }
    // Equal draws are ordered by coordinates, so only identical points can tie and the order stays
    // independent of the input's. The pointers refer into points, which must stay unchanged until
    // the copy below.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first
                                  : std::lexicographical_compare(a.second, a.second + 3, b.second, b.second + 3);
    });
    std::vector<double> pts;
    pts.reserve(kept.size() * 3);
    for (const auto& e : kept) pts.insert(pts.end(), e.second, e.second + 3);
    const int m = int(pts.size() / 3);
    if (m < 100) return out;

    // A fixed seed makes repeated runs on the same cloud draw the same triples.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> draw(0, m - 1);
    // The inlier distance is three spacings but at least 1 cm: a spacing of 0.02 gives 0.06, one
    // of 0.002 gives 0.01.
    const double t = std::max(0.01, 3.0 * s);
    double bn[3] = {0, 0, 1}, bc = -z0;
    int bestCount = 0;
    for (int h = 0; h < 400; ++h) {
        const double* p0 = &pts[size_t(draw(rng)) * 3];
        const double* p1 = &pts[size_t(draw(rng)) * 3];
        const double* p2 = &pts[size_t(draw(rng)) * 3];
        const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        double nr[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double len = std::sqrt(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]);
        // The three draws may repeat a point or fall on a line; the cross product is then near
        // zero and cannot be normalised.
        if (len < 1e-9) continue;
        for (double& c : nr) c /= len;
        // Planes tilted more than about 32 degrees are passed over before the costly count, which
        // keeps walls out.
        if (std::fabs(nr[2]) < 0.85) continue;
        const double cst = -(nr[0] * p0[0] + nr[1] * p0[1] + nr[2] * p0[2]);
        int count = 0;
        for (int i = 0; i < m; ++i) {
            const double* p = &pts[size_t(i) * 3];
            count += std::fabs(nr[0] * p[0] + nr[1] * p[1] + nr[2] * p[2] + cst) < t;
        }
        if (count > bestCount) {
            bestCount = count;
            std::copy(nr, nr + 3, bn);
            bc = cst;
        }
    }
    if (bestCount < 80) return out;

    // Least-squares z = a x + b y + c over the band of the best plane.
    std::vector<const double*> band;
    // The band is twice as wide as the search's inlier distance, so points the rough three-point
    // plane just misses still take part in the fit. It includes all the winner's inliers, at least
    // 80.
    for (int i = 0; i < m; ++i) {
        const double* p = &pts[size_t(i) * 3];
        if (std::fabs(bn[0] * p[0] + bn[1] * p[1] + bn[2] * p[2] + bc) <= 2.0 * t) band.push_back(p);
    }
    double nrm[3] = {bn[0], bn[1], bn[2]};
    if (band.size() >= 51) {
        double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
        const double cnt = double(band.size());
        for (const double* p : band) {
            sxx += p[0] * p[0], sxy += p[0] * p[1], sx += p[0], syy += p[1] * p[1], sy += p[1];
            sxz += p[0] * p[2], syz += p[1] * p[2], sz += p[2];
        }
        auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
            return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        };
        // Cramer's rule on the 3 x 3 normal equations. A determinant near zero means the points do
        // not spread in both x and y; the searched normal is then kept.
        const double D = det3(sxx, sxy, sx, sxy, syy, sy, sx, sy, cnt);
        if (std::fabs(D) >= 1e-15) {
            const double A = det3(sxz, sxy, sx, syz, syy, sy, sz, sy, cnt) / D;
            const double B = det3(sxx, sxz, sx, sxy, syz, sy, sx, sz, cnt) / D;
            // z = A x + B y + c rewritten as a normal. The constant c is not solved for, since the
            // offset is taken from the band's median below.
            nrm[0] = -A, nrm[1] = -B, nrm[2] = 1.0;
        }
    }
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    for (double& c : nrm) c /= len;
    // The flip has to come before the offset is measured, so that the normal and the offset agree
    // in sign.
    if (nrm[2] < 0.0)
        for (double& c : nrm) c = -c;
    std::vector<double> dots;
    for (const double* p : band) dots.push_back(nrm[0] * p[0] + nrm[1] * p[1] + nrm[2] * p[2]);
    double h = -bc;
    if (!dots.empty()) {
        // The median along the normal keeps clutter at the band's edges from shifting the offset
        // as a mean would.
        std::nth_element(dots.begin(), dots.begin() + std::ptrdiff_t(dots.size() / 2), dots.end());
        h = dots[dots.size() / 2];
    }
    // Support is counted afresh over the whole sample, because the refined plane differs from the
    // one the search scored.
    int support = 0;
    double mn[2] = {1e300, 1e300}, mx[2] = {-1e300, -1e300};
    for (int i = 0; i < m; ++i) {
        const double* p = &pts[size_t(i) * 3];
        if (std::fabs(nrm[0] * p[0] + nrm[1] * p[1] + nrm[2] * p[2] - h) > t) continue;
        ++support;
        for (int c = 0; c < 2; ++c) mn[c] = std::min(mn[c], p[c]), mx[c] = std::max(mx[c], p[c]);
    }
    std::copy(nrm, nrm + 3, out.normal);
    out.offset = h;
    out.support = support;
    out.supportShare = double(support) / double(m);
    // Without support the extents still hold their 1e300 starting values, so the span is set to
    // zero instead.
    out.span = support ? std::min(mx[0] - mn[0], mx[1] - mn[1]) : 0.0;
    // The other fields are filled even when this is false, so a caller has to check found before
    // relying on the plane. The span asks for 1.5 m in both x and y, which a long narrow strip
    // along an axis does not reach.
    out.found = support >= 300 && out.span >= 1.5 && nrm[2] > 0.85;
    return out;
}

void levellingRotation(const double normal[3], double rot[9]) {
    const double h = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1]);
    const double c = std::clamp(normal[2], -1.0, 1.0);
    // A vertical normal gives no rotation axis and would divide by zero below. Pointing up it
    // yields the identity, pointing down a half turn about x.
    if (h < 1e-9) {
        const double s = c >= 0.0 ? 1.0 : -1.0;
        const double r[9] = {1, 0, 0, 0, s, 0, 0, 0, s};
        std::copy(r, r + 9, rot);
        return;
    }
    const double angle = std::atan2(h, c);
    // The axis is the normal crossed with +Z, scaled by the angle between them. A normal of (0.1,
    // 0, 0.995) gives about (0, -0.1, 0), a turn about -y that brings its x part back to zero.
    const double w[3] = {normal[1] / h * angle, -normal[0] / h * angle, 0.0};
    poseRotationFromVector(w, rot);
}

}  // namespace tolm
