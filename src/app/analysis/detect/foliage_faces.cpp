// Faces among the points of a neighbourhood without normals: a far house's wall, soffit and
// fascia meet at its eaves, where no neighbourhood is flat, yet each is a plane its points fit
// (or, seen by one row of beams, a line). Planes through the scanner are left out: they hold a
// column or row of beams, whatever lies along it (a crown's leaves at every depth).
#include "analysis/detect/foliage_faces.h"

#include <algorithm>
#include <cmath>

#include "edit/subsample_job.h"

namespace tolm {

namespace {

uint64_t ffMix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The faces a corner may hold (wall, soffit and fascia of two sides meet at a house's corner,
// the soffits in one plane), the planes tried for each, and the fewest points a face holds.
constexpr int kFdMaxFaces = 4;
constexpr int kFdFaceTries = 40;
constexpr size_t kFdLineMinPoints = 3;

struct FdPlane {
    double n[3] = {0, 0, 1}, d = 0;  // n . x = d
    size_t held = 0;
};

// The points of pts[0, count) within tolerance of the plane, moved to the end of that range;
// how many.
size_t fdTakeOnPlane(const std::vector<float>& xyz, const FdPlane& q, double tolerance,
                     std::vector<uint32_t>& pts, size_t count) {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        const float* x = &xyz[size_t(pts[k]) * 3];
        if (std::fabs(q.n[0] * x[0] + q.n[1] * x[1] + q.n[2] * x[2] - q.d) > tolerance)
            std::swap(pts[kept++], pts[k]);
    }
    return count - kept;
}

size_t fdCountOnPlane(const std::vector<float>& xyz, const FdPlane& q, double tolerance,
                      const std::vector<uint32_t>& pts, size_t count) {
    size_t held = 0;
    for (size_t k = 0; k < count; ++k) {
        const float* x = &xyz[size_t(pts[k]) * 3];
        held += std::fabs(q.n[0] * x[0] + q.n[1] * x[1] + q.n[2] * x[2] - q.d) <= tolerance;
    }
    return held;
}

// A plane seen from the scanner (at the origin) at a grazing angle of at least minSine at the
// point x: a plane through the scanner holds one of its columns or rows of beams (a crown's
// leaves at every depth along them), whatever lies there.
bool fdFacesScanner(const double n[3], const double x[3], double minSine) {
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    return r > 0 && std::fabs(n[0] * x[0] + n[1] * x[1] + n[2] * x[2]) >= minSine * r;
}

// The plane through the points held by q fitted to them, when it faces the scanner.
bool fdRefitPlane(const std::vector<float>& xyz, const FdPlane& q, double tolerance,
                  const std::vector<uint32_t>& pts, size_t count, double minSine, FdPlane& out) {
    double N = 0, c[3] = {0, 0, 0}, cov[6] = {0, 0, 0, 0, 0, 0};
    for (size_t k = 0; k < count; ++k) {
        const float* x = &xyz[size_t(pts[k]) * 3];
        if (std::fabs(q.n[0] * x[0] + q.n[1] * x[1] + q.n[2] * x[2] - q.d) > tolerance) continue;
        N += 1;
        for (int a = 0; a < 3; ++a) c[a] += x[a];
        cov[0] += double(x[0]) * x[0], cov[1] += double(x[0]) * x[1], cov[2] += double(x[0]) * x[2];
        cov[3] += double(x[1]) * x[1], cov[4] += double(x[1]) * x[2], cov[5] += double(x[2]) * x[2];
    }
    if (N < 3) return false;
    for (double& v : c) v /= N;
    double lambda[3], n[3];
    symmetricEigen3(cov[0] / N - c[0] * c[0], cov[1] / N - c[0] * c[1], cov[2] / N - c[0] * c[2],
                    cov[3] / N - c[1] * c[1], cov[4] / N - c[1] * c[2], cov[5] / N - c[2] * c[2], lambda, n);
    if (!fdFacesScanner(n, c, minSine)) return false;
    for (int a = 0; a < 3; ++a) out.n[a] = n[a];
    out.d = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
    out.held = fdCountOnPlane(xyz, out, tolerance, pts, count);
    return true;
}

// The best of kFdFaceTries planes through three of pts[0, count) (drawn by the seeded stream)
// that faces the scanner, refitted to the points it holds.
FdPlane fdBestFace(const std::vector<float>& xyz, const std::vector<uint32_t>& pts, size_t count,
                   double tolerance, double minSine, uint64_t& stream) {
    FdPlane best;
    auto draw = [&]() {
        stream = ffMix(stream);
        return pts[stream % count];
    };
    for (int t = 0; t < kFdFaceTries; ++t) {
        const float *a = &xyz[size_t(draw()) * 3], *b = &xyz[size_t(draw()) * 3],
                    *c = &xyz[size_t(draw()) * 3];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        FdPlane q;
        q.n[0] = u[1] * v[2] - u[2] * v[1], q.n[1] = u[2] * v[0] - u[0] * v[2],
        q.n[2] = u[0] * v[1] - u[1] * v[0];
        const double len = std::sqrt(q.n[0] * q.n[0] + q.n[1] * q.n[1] + q.n[2] * q.n[2]);
        // Three points nearly on a line (one scan line) leave the plane's turn about it open.
        if (!(len > 0.2 * std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                                    (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]))))
            continue;
        for (double& x : q.n) x /= len;
        const double at[3] = {a[0], a[1], a[2]};
        if (!fdFacesScanner(q.n, at, minSine)) continue;
        q.d = q.n[0] * at[0] + q.n[1] * at[1] + q.n[2] * at[2];
        q.held = fdCountOnPlane(xyz, q, tolerance, pts, count);
        if (q.held > best.held) best = q;
    }
    FdPlane fit;
    if (best.held >= 3 && fdRefitPlane(xyz, best, tolerance, pts, count, minSine, fit) &&
        fit.held >= best.held)
        return fit;
    return best;
}

// The most points of pts[0, count) on one line through two of them (kFdFaceTries drawn by the
// seeded stream), to within tolerance, moved to the end of that range; how many. A face seen
// by one row or column of beams (a soffit from below, the ground at a wall's foot) is such a
// line; three points of leaves seldom are, unlike four on a plane.
size_t fdTakeBestLine(const std::vector<float>& xyz, std::vector<uint32_t>& pts, size_t count,
                      double tolerance, uint64_t& stream) {
    auto at = [&](size_t k) { return &xyz[size_t(pts[k]) * 3]; };
    auto off = [&](const float* a, const double d[3], const float* x) {
        const double v[3] = {double(x[0]) - a[0], double(x[1]) - a[1], double(x[2]) - a[2]};
        const double t = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
        return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - t * t;  // squared distance from the line
    };
    size_t bestHeld = 0, bestA = 0, bestB = 0;
    for (int t = 0; t < kFdFaceTries && count >= 2; ++t) {
        stream = ffMix(stream);
        const size_t ia = stream % count;
        stream = ffMix(stream);
        const size_t ib = stream % count;
        const float *a = at(ia), *b = at(ib);
        double d[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (!(len > tolerance)) continue;
        for (double& x : d) x /= len;
        size_t held = 0;
        for (size_t k = 0; k < count; ++k) held += off(a, d, at(k)) <= tolerance * tolerance;
        if (held > bestHeld) bestHeld = held, bestA = ia, bestB = ib;
    }
    if (bestHeld < kFdLineMinPoints) return bestHeld;
    const float *a0 = at(bestA), *b0 = at(bestB);
    const float a[3] = {a0[0], a0[1], a0[2]};
    double d[3] = {double(b0[0]) - a[0], double(b0[1]) - a[1], double(b0[2]) - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= len;
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k)
        if (off(a, d, at(k)) > tolerance * tolerance) std::swap(pts[kept++], pts[k]);
    return count - kept;
}

// Whether at most kFdMaxFaces planes facing the scanner hold faceShare of the points pts: a
// far house's eaves or corner, where faces meet and no neighbourhood is flat, but not a
// crown's leaves at every depth.
}  // namespace

bool foliageOnFaces(const std::vector<float>& xyz, std::vector<uint32_t>& pts, double tolerance,
                    const FoliageParams& p, uint64_t seed) {
    const size_t allowed = size_t(std::floor((1.0 - p.faceShare) * double(pts.size())));
    size_t left = pts.size();
    uint64_t stream = seed;
    for (int f = 0; f < kFdMaxFaces && left > allowed && left >= 3; ++f) {
        const FdPlane q = fdBestFace(xyz, pts, left, tolerance, p.faceMinGrazing, stream);
        if (double(q.held) >= double(p.minNeighbours)) {
            left -= fdTakeOnPlane(xyz, q, tolerance, pts, left);
            continue;
        }
        const size_t onLine = fdTakeBestLine(xyz, pts, left, tolerance, stream);
        if (onLine < kFdLineMinPoints) break;
        left -= onLine;
    }
    return left <= allowed;
}

}  // namespace tolm
