// Fitted planes and their images. The image pass visits every point once; a grid over the
// planes' slabs lets each point test only the planes that pass near it.
#include "analysis/geometry/fitted_planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "analysis/geometry/normals_pca.h"
#include "common/sym_eigen.h"

namespace tolm {

// Fits a plane to each labelled group, bounds it with a rectangle and paints the cloud points near
// it into an image. fitGroupPlanes drives the work: it sorts point indices by group, lets
// fpFitGroup fit and frame each one, sizes the images to a shared pixel budget, builds a grid of
// the planes near each cell, and draws all points in parallel. The order matters, because the grid
// is built from the final image sizes and the drawing reads both. Workers share the distance codes
// and point counts through atomics, and the codes become colours once drawing has ended.
bool fitPlaneToIndices(const std::vector<float>& points, const uint32_t* indices, size_t count, double centroid[3],
                       double normal[3]) {
    if (count < 3) return false;
    // Sums run in double, and the scatter is taken about the centroid, so large coordinates do not
    // swamp small offsets.
    double c[3] = {0, 0, 0};
    for (size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) c[a] += points[3 * size_t(indices[i]) + a];
    for (double& v : c) v /= double(count);
    double s[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const float* p = &points[3 * size_t(indices[i])];
        const double x = p[0] - c[0], y = p[1] - c[1], z = p[2] - c[2];
        s[0] += x * x; s[1] += x * y; s[2] += x * z; s[3] += y * y; s[4] += y * z; s[5] += z * z;
    }
    // s holds the six distinct terms of the symmetric scatter matrix; this spreads them over the
    // full 3 x 3.
    double m[9] = {s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]};
    double values[3], vectors[9];
    symmetricEigen(m, 3, values, vectors);
    // The points scatter least across the plane, so the eigenvector of the smallest eigenvalue is
    // its normal. Eigenvectors are stored as columns, hence the stride of 3 below.
    const int w = smallestEigenIndex(values);
    double nr[3] = {vectors[w], vectors[3 + w], vectors[6 + w]};
    const double len = std::sqrt(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]);
    // Written as a negated test so that a NaN length fails too.
    if (!(len >= 1e-12)) return false;
    for (int a = 0; a < 3; ++a) {
        centroid[a] = c[a];
        normal[a] = nr[a] / len;
    }
    return true;
}

// Sorts the points, then walks them forwards for the lower chain and backwards for the upper one.
// Three or more distinct points on one line come back as just their two ends, which fpFitGroup
// rejects.
std::vector<HullPoint> convexHull2d(std::vector<HullPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](const HullPoint& p, const HullPoint& q) {
        return p.a < q.a || (p.a == q.a && p.b < q.b);
    });
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const HullPoint& p, const HullPoint& q) { return p.a == q.a && p.b == q.b; }),
              pts.end());
    if (pts.size() < 3) return pts;
    auto cross = [](const HullPoint& o, const HullPoint& p, const HullPoint& q) {
        return (p.a - o.a) * (q.b - o.b) - (p.b - o.b) * (q.a - o.a);
    };
    std::vector<HullPoint> h(2 * pts.size());
    size_t k = 0;
    // A point is popped when it makes no left turn with its successor: for (0,0), (1,0), (2,0) the
    // cross product is 0 and the middle one goes.
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    // t stops the backward walk from popping points of the finished lower chain.
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
        h[k++] = pts[i - 1];
    }
    // The backward walk ends on the starting point again, so the last entry is a duplicate.
    h.resize(k - 1);
    return h;
}

// The total goes down roughly with the square of f, since f stretches the pixel in both
// directions. This relation lets the caller compute a fitting scale from a first call with f = 1.
int64_t sizePlaneImages(std::vector<FittedPlane>& planes, float pixelSize, double f) {
    int64_t total = 0;
    for (FittedPlane& p : planes) {
        // The longer side gets about 4096 pixels at most when f is 1: a side of 81.92 with
        // pixelSize 0.01 gives a pixel of 0.02.
        p.pixel = float(std::max(double(std::max(p.width, p.height)) / 4096.0, double(pixelSize)) * f);
        p.cols = int32_t(std::max(1.0, std::ceil(double(p.width) / p.pixel)));
        p.rows = int32_t(std::max(1.0, std::ceil(double(p.height) / p.pixel)));
        total += int64_t(p.cols) * p.rows;
    }
    return total;
}

namespace {

// Rounds to three decimals, so in-plane positions that differ by less become equal and
// convexHull2d can merge them.
double fpRound3(double x) { return std::round(x * 1000.0) / 1000.0; }

// Steps 2-10 of one group; false skips it.
bool fpFitGroup(const std::vector<float>& points, const std::vector<uint32_t>& idx, const PlaneGroup& grp, int g,
                float keepShare, float margin, FittedPlane& out) {
    // The first fit uses the whole group and serves to rank the points by distance; the second
    // uses only the nearest share, so outliers lose their pull on the plane.
    const size_t c = idx.size();
    double cen[3], nrm[3];
    if (!fitPlaneToIndices(points, idx.data(), c, cen, nrm)) return false;
    std::vector<std::pair<float, uint32_t>> dist(c);
    for (size_t i = 0; i < c; ++i) {
        const float* p = &points[3 * size_t(idx[i])];
        dist[i] = {float(std::fabs((p[0] - cen[0]) * nrm[0] + (p[1] - cen[1]) * nrm[1] + (p[2] - cen[2]) * nrm[2])),
                   idx[i]};
    }
    // At least 3 points are kept, as a plane needs them: 1000 points with a share of 0.8 keep 800.
    // Smaller groups have already failed the first fit.
    size_t keep = size_t(std::max<long long>(3, std::llround(double(c) * keepShare)));
    // Only a partition is needed: the nearest keep entries come first, in no particular order.
    if (keep < c) std::nth_element(dist.begin(), dist.begin() + long(keep), dist.end());
    keep = std::min(keep, c);
    std::vector<uint32_t> kept(keep);
    for (size_t i = 0; i < keep; ++i) kept[i] = dist[i].second;
    if (!fitPlaneToIndices(points, kept.data(), keep, cen, nrm)) return false;
    // An eigenvector's sign is arbitrary, so the normal is turned to the side of the group's own
    // normal. d must be computed after this flip.
    if (nrm[0] * grp.nx + nrm[1] * grp.ny + nrm[2] * grp.nz < 0)
        for (double& v : nrm) v = -v;
    const double d = nrm[0] * cen[0] + nrm[1] * cen[1] + nrm[2] * cen[2];
    double u[3];
    // Both forms are perpendicular to the normal. The switch at 0.9 keeps u well away from zero
    // length: the second form is used only when nx² + ny² is above about 0.19.
    if (std::fabs(nrm[2]) >= 0.9) { u[0] = 0; u[1] = -nrm[2]; u[2] = nrm[1]; }
    else { u[0] = -nrm[1]; u[1] = nrm[0]; u[2] = 0; }
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= ul;
    // v = n x u completes a right-handed frame, already of unit length.
    const double v[3] = {nrm[1] * u[2] - nrm[2] * u[1], nrm[2] * u[0] - nrm[0] * u[2], nrm[0] * u[1] - nrm[1] * u[0]};
    double sq = 0;
    std::vector<HullPoint> ab(keep);
    double amin = 1e300, amax = -1e300, bmin = 1e300, bmax = -1e300;
    for (size_t i = 0; i < keep; ++i) {
        const float* p = &points[3 * size_t(kept[i])];
        const double q[3] = {p[0] - cen[0], p[1] - cen[1], p[2] - cen[2]};
        const double dn = q[0] * nrm[0] + q[1] * nrm[1] + q[2] * nrm[2];
        // Collects the squared distances of the kept points only, so rms describes the fitted
        // share and not the whole group.
        sq += dn * dn;
        ab[i].a = fpRound3(q[0] * u[0] + q[1] * u[1] + q[2] * u[2]);
        ab[i].b = fpRound3(q[0] * v[0] + q[1] * v[1] + q[2] * v[2]);
        amin = std::min(amin, ab[i].a); amax = std::max(amax, ab[i].a);
        bmin = std::min(bmin, ab[i].b); bmax = std::max(bmax, ab[i].b);
    }
    // The dense part: cells holding at least a tenth of the median count.
    const double cell = std::max(std::max(amax - amin, bmax - bmin) / 1024.0, 0.1);
    // The extra cell takes points lying exactly on the maximum: an extent of 1 with cells of 0.1
    // needs index 10, hence 11 cells.
    const int gw = std::max(1, int(std::ceil((amax - amin) / cell)) + 1);
    const int gh = std::max(1, int(std::ceil((bmax - bmin) / cell)) + 1);
    std::vector<uint32_t> cnt(size_t(gw) * size_t(gh), 0);
    std::vector<int32_t> cellOf(keep);
    for (size_t i = 0; i < keep; ++i) {
        const int cx = std::clamp(int((ab[i].a - amin) / cell), 0, gw - 1);
        const int cy = std::clamp(int((ab[i].b - bmin) / cell), 0, gh - 1);
        cellOf[i] = cy * gw + cx;
        ++cnt[size_t(cellOf[i])];
    }
    // Empty cells are left out, otherwise they could pull the median to 0 in a sparse rectangle.
    // At least one cell is filled, so the median exists.
    std::vector<uint32_t> nz;
    for (uint32_t x : cnt)
        if (x) nz.push_back(x);
    std::nth_element(nz.begin(), nz.begin() + long(nz.size() / 2), nz.end());
    const uint32_t med = nz[nz.size() / 2];
    // The tenth is rounded up and is never below 2: a median of 45 asks for 5 points, a median of
    // 8 for 2. A point alone in its cell is therefore not dense.
    const uint32_t threshold = std::max<uint32_t>(2, (med + 9) / 10);
    std::vector<HullPoint> dense;
    for (size_t i = 0; i < keep; ++i)
        if (cnt[size_t(cellOf[i])] >= threshold) dense.push_back(ab[i]);
    // Very sparse groups may have no dense part, so all kept points are used instead.
    if (dense.size() < 3) dense = ab;
    const std::vector<HullPoint> hull = convexHull2d(std::move(dense));
    // Fewer than 3 corners means the points lie on one line or coincide, and no rectangle has an
    // area.
    if (hull.size() < 3) return false;
    // Smallest rectangle on one of at most 400 hull edges.
    const size_t h = hull.size();
    // A smallest enclosing rectangle has a side along a hull edge, so trying edges is enough.
    // Above 400 edges an even sample is tried and the result is approximate: with 1000 edges k =
    // 1, 2, 3 picks edges 2, 5, 7.
    const size_t E = std::min<size_t>(h, 400);
    double best = 1e300, ex = 1, ey = 0, b1lo = 0, b1hi = 0, b2lo = 0, b2hi = 0;
    for (size_t k = 0; k < E; ++k) {
        const size_t i = k * h / E;
        const HullPoint& p0 = hull[i];
        const HullPoint& p1 = hull[(i + 1) % h];
        const double dx = p1.a - p0.a, dy = p1.b - p0.b;
        const double len = std::sqrt(dx * dx + dy * dy);
        // An edge this short has no reliable direction.
        if (len < 1e-9) continue;
        const double cx = dx / len, cy = dy / len;
        double lo1 = 1e300, hi1 = -1e300, lo2 = 1e300, hi2 = -1e300;
        for (const HullPoint& q : hull) {
            // p1v is the coordinate along the edge and p2v the one across it; their ranges give
            // the rectangle's sides.
            const double p1v = q.a * cx + q.b * cy, p2v = q.b * cx - q.a * cy;
            lo1 = std::min(lo1, p1v); hi1 = std::max(hi1, p1v);
            lo2 = std::min(lo2, p2v); hi2 = std::max(hi2, p2v);
        }
        const double area = (hi2 - lo2) * (hi1 - lo1);
        if (area < best) {
            best = area; ex = cx; ey = cy; b1lo = lo1; b1hi = hi1; b2lo = lo2; b2hi = hi2;
        }
    }
    if (best >= 1e300) return false;
    double U[3], V[3];
    // Turns the edge direction found in the (u, v) frame back into a 3D axis.
    for (int a = 0; a < 3; ++a) U[a] = ex * u[a] + ey * v[a];
    V[0] = nrm[1] * U[2] - nrm[2] * U[1];
    V[1] = nrm[2] * U[0] - nrm[0] * U[2];
    V[2] = nrm[0] * U[1] - nrm[1] * U[0];
    // n x U = ex v - ey u, so p2 is the coordinate along V.
    out = FittedPlane{};
    out.group = g;
    out.nx = float(nrm[0]); out.ny = float(nrm[1]); out.nz = float(nrm[2]);
    out.d = float(d);
    out.groupPoints = int32_t(c);
    out.fitted = int32_t(keep);
    out.rms = float(std::sqrt(sq / double(keep)));
    // The origin is the rectangle's low corner moved out by the margin on both axes, so columns
    // and rows count up from 0. Width and height therefore grow by two margins.
    out.originX = float(cen[0] + (b1lo - margin) * U[0] + (b2lo - margin) * V[0]);
    out.originY = float(cen[1] + (b1lo - margin) * U[1] + (b2lo - margin) * V[1]);
    out.originZ = float(cen[2] + (b1lo - margin) * U[2] + (b2lo - margin) * V[2]);
    out.ux = float(U[0]); out.uy = float(U[1]); out.uz = float(U[2]);
    out.vx = float(V[0]); out.vy = float(V[1]); out.vz = float(V[2]);
    out.width = float(b1hi - b1lo + 2.0 * margin);
    out.height = float(b2hi - b2lo + 2.0 * margin);
    // Provisional; sizePlaneImages sets the real pixel size before any drawing.
    out.pixel = 0.01f;
    return true;
}

// The grid of the image pass: which planes' slabs may pass through each cell.
struct FpGrid {
    // Low corner of the box round all slabs; cell indices count from here.
    double min[3] = {0, 0, 0};
    double cell = 1;
    int64_t n[3] = {1, 1, 1};
    // The planes of cell c are lists[offsets[c]] up to but not including lists[offsets[c + 1]], so
    // offsets has one entry more than there are cells.
    std::vector<uint32_t> offsets;
    std::vector<uint16_t> lists;
};

// Gives the cell range of the box round the slab, the rectangle thickened by band on both sides.
// For a tilted plane the box holds many cells the slab misses, so the caller still tests each
// cell's distance.
void fpSlabCells(const FittedPlane& p, float band, const FpGrid& gr, int64_t lo[3], int64_t hi[3]) {
    double cmin[3] = {1e300, 1e300, 1e300}, cmax[3] = {-1e300, -1e300, -1e300};
    const double o[3] = {p.originX, p.originY, p.originZ};
    const double U[3] = {p.ux, p.uy, p.uz}, V[3] = {p.vx, p.vy, p.vz}, N[3] = {p.nx, p.ny, p.nz};
    // The three bits of c choose the width, height and normal side, which gives all eight corners.
    for (int c = 0; c < 8; ++c) {
        const double su = (c & 1) ? p.width : 0, sv = (c & 2) ? p.height : 0, sn = (c & 4) ? band : -band;
        for (int a = 0; a < 3; ++a) {
            const double x = o[a] + su * U[a] + sv * V[a] + sn * N[a];
            cmin[a] = std::min(cmin[a], x);
            cmax[a] = std::max(cmax[a], x);
        }
    }
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::clamp<int64_t>(int64_t(std::floor((cmin[a] - gr.min[a]) / gr.cell)), 0, gr.n[a] - 1);
        hi[a] = std::clamp<int64_t>(int64_t(std::floor((cmax[a] - gr.min[a]) / gr.cell)), 0, gr.n[a] - 1);
    }
}

// Raises the byte to code unless it is already as high. A failed exchange reloads cur, so the loop
// ends when either this code or a higher one is stored. Relaxed order is enough because the byte
// guards no other data.
void fpAtomicMax(uint8_t* byte, uint8_t code) {
    std::atomic_ref<uint8_t> ref(*byte);
    uint8_t cur = ref.load(std::memory_order_relaxed);
    while (cur < code && !ref.compare_exchange_weak(cur, code, std::memory_order_relaxed)) {
    }
}

// The image pass's body: the points [begin, end) into the planes' distance codes.
void drawPlaneImagePoints(const std::vector<float>& points, uint64_t begin, uint64_t end, const FpGrid& gr,
                          std::vector<FittedPlane>& planes, std::vector<std::vector<uint8_t>>& codes,
                          std::vector<std::atomic<uint32_t>>& drawn, float band, GeoCtl* ctl) {
    if (ctl && ctl->cancel.load()) return;
    // Counted per block and added once at the end, so workers do not contend for the shared
    // counters at every point.
    std::vector<uint32_t> local(planes.size(), 0);
    for (uint64_t i = begin; i < end; ++i) {
        const float x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
        // Non-finite coordinates must go before the conversions to integer below, which are
        // undefined for them.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        const double f[3] = {(x - gr.min[0]) / gr.cell, (y - gr.min[1]) / gr.cell, (z - gr.min[2]) / gr.cell};
        // Tested before the cast, because truncation would turn -0.3 into cell 0.
        if (f[0] < 0 || f[1] < 0 || f[2] < 0) continue;
        if (f[0] >= double(gr.n[0]) || f[1] >= double(gr.n[1]) || f[2] >= double(gr.n[2])) continue;
        // x runs fastest, then y, then z; the list builder in fitGroupPlanes uses the same layout.
        const int64_t cell = (int64_t(f[2]) * gr.n[1] + int64_t(f[1])) * gr.n[0] + int64_t(f[0]);
        for (uint32_t o = gr.offsets[size_t(cell)]; o < gr.offsets[size_t(cell) + 1]; ++o) {
            const uint16_t pi = gr.lists[o];
            const FittedPlane& p = planes[pi];
            const float dist = x * p.nx + y * p.ny + z * p.nz - p.d;
            // A listed plane only passes near the cell, so each point still needs its own distance
            // test.
            if (std::fabs(dist) > band) continue;
            const float qx = x - p.originX, qy = y - p.originY, qz = z - p.originZ;
            const float col = (qx * p.ux + qy * p.uy + qz * p.uz) / p.pixel;
            const float row = (qx * p.vx + qy * p.vy + qz * p.vz) / p.pixel;
            if (col < 0 || row < 0) continue;
            const int64_t c = int64_t(col), r = int64_t(row);
            if (c >= p.cols || r >= p.rows) continue;
            // Codes run from 1 to 255, leaving 0 for an untouched pixel: distance 0 gives 1, half
            // the band 128, the full band 255. As the highest code wins, a pixel shows its
            // farthest point whatever order the workers run in.
            const uint8_t code = uint8_t(lroundf(std::min(std::fabs(dist) / band, 1.0f) * 254.0f) + 1);
            fpAtomicMax(&codes[pi][size_t(r) * size_t(p.cols) + size_t(c)], code);
            // A point near several planes is counted for each of them.
            ++local[pi];
        }
    }
    for (size_t pi = 0; pi < local.size(); ++pi)
        if (local[pi]) drawn[pi].fetch_add(local[pi]);
}

}  // namespace

bool fitGroupPlanes(const std::vector<float>& points, const std::vector<uint8_t>& labels,
                    const std::vector<PlaneGroup>& groups, float keepShare, float margin, float band, float pixelSize,
                    uint64_t maxPixels, std::vector<FittedPlane>* planes, GeoCtl* ctl, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!planes) return fail("no groups to fit");
    planes->clear();
    const size_t n = points.size() / 3;
    if (n == 0 || labels.size() != n || groups.empty()) return fail("no groups to fit");
    // The comparison is false for NaN, which therefore becomes 0.5; the negated tests below treat
    // NaN the same way.
    keepShare = (keepShare >= 0.5f) ? std::min(keepShare, 1.0f) : 0.5f;
    if (!(margin >= 0.0f)) margin = 0.0f;
    if (!(band >= 0.0001f)) band = 0.0001f;
    if (!(pixelSize >= 0.0001f)) pixelSize = 0.0001f;
    maxPixels = std::max<uint64_t>(maxPixels, 65536);
    const size_t ng = groups.size();
    // Counting sort by label: labels {1, 0, 1} with two groups give off = {0, 1, 3} and bucket =
    // {1, 0, 2}. Labels at or above the group count belong to no group and are left out.
    std::vector<uint32_t> off(ng + 1, 0);
    for (uint8_t l : labels)
        if (l < ng) ++off[size_t(l) + 1];
    for (size_t g = 0; g < ng; ++g) off[g + 1] += off[g];
    std::vector<uint32_t> bucket(off[ng]);
    {
        // A separate write cursor per group, since off is still needed for the group ranges.
        std::vector<uint32_t> fill(off.begin(), off.end() - 1);
        for (size_t i = 0; i < n; ++i)
            if (labels[i] < ng) bucket[fill[labels[i]]++] = uint32_t(i);
    }
    for (size_t g = 0; g < ng; ++g) {
        if (ctl && ctl->cancel.load()) return fail("cancelled");
        std::vector<uint32_t> idx;
        for (uint32_t o = off[g]; o < off[g + 1]; ++o) {
            const float* p = &points[3 * size_t(bucket[o])];
            // One non-finite point would turn the group's centroid into NaN and lose the whole
            // fit.
            if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) idx.push_back(bucket[o]);
        }
        FittedPlane fp;
        // Groups that cannot be fitted are skipped, so a plane's position may differ from its
        // group number, which is kept in the plane's group field.
        if (fpFitGroup(points, idx, groups[g], int(g), keepShare, margin, fp)) planes->push_back(std::move(fp));
        if (ctl) ctl->progress.store(0.25f * float(g + 1) / float(ng));
    }
    if (planes->empty()) return fail("no group could be fitted");
    if (planes->size() > 65535) planes->resize(65535);  // plane indices of the grid are 16-bit

    int64_t total = sizePlaneImages(*planes, pixelSize, 1.0);
    // The square root turns the excess in pixels into a scale per side, and 1.01 leaves room for
    // rounding up: 4,000,000 pixels against a limit of 1,000,000 give f = 2.02 and about 980,000
    // pixels.
    if (uint64_t(total) > maxPixels)
        total = sizePlaneImages(*planes, pixelSize, 1.01 * std::sqrt(double(total) / double(maxPixels)));
    // Stretches the rectangle to whole pixels from its fixed origin. It must come before the grid,
    // whose slabs have to cover the final images.
    for (FittedPlane& p : *planes) {
        p.width = float(p.cols) * p.pixel;
        p.height = float(p.rows) * p.pixel;
    }

    // Point grid over the slabs.
    FpGrid gr;
    double bmin[3] = {1e300, 1e300, 1e300}, bmax[3] = {-1e300, -1e300, -1e300};
    for (const FittedPlane& p : *planes) {
        for (int c = 0; c < 8; ++c) {
            const double su = (c & 1) ? p.width : 0, sv = (c & 2) ? p.height : 0, sn = (c & 4) ? band : -band;
            const double x[3] = {p.originX + su * p.ux + sv * p.vx + sn * p.nx,
                                 p.originY + su * p.uy + sv * p.vy + sn * p.ny,
                                 p.originZ + su * p.uz + sv * p.vz + sn * p.nz};
            for (int a = 0; a < 3; ++a) {
                bmin[a] = std::min(bmin[a], x[a]);
                bmax[a] = std::max(bmax[a], x[a]);
            }
        }
    }
    // The floor keeps the volume above zero when the box is flat.
    const double volume = std::max((bmax[0] - bmin[0]) * (bmax[1] - bmin[1]) * (bmax[2] - bmin[2]), 1e-6);
    // Aims at about 16 million cells for large scenes and never goes below 0.25: a volume of
    // 128,000,000 gives cells of 2.
    gr.cell = std::max(std::cbrt(volume / 16000000.0), 0.25);
    for (int a = 0; a < 3; ++a) {
        gr.min[a] = bmin[a];
        gr.n[a] = std::max<int64_t>(1, int64_t(std::ceil((bmax[a] - bmin[a]) / gr.cell)) + 1);
    }
    const size_t cells = size_t(gr.n[0] * gr.n[1] * gr.n[2]);
    gr.offsets.assign(cells + 1, 0);
    // No point of a cell is farther than this from its centre.
    const double halfDiag = gr.cell * std::sqrt(3.0) / 2.0;
    // The first pass counts the planes per cell and the second writes them into lists. Both must
    // apply the same cell test, or the writes would not match the reserved space.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint32_t> fill;
        if (pass == 1) {
            // The counts sit one slot ahead, so a running sum turns them into start positions.
            for (size_t c = 0; c < cells; ++c) gr.offsets[c + 1] += gr.offsets[c];
            gr.lists.resize(gr.offsets[cells]);
            fill.assign(gr.offsets.begin(), gr.offsets.end() - 1);
        }
        for (size_t pi = 0; pi < planes->size(); ++pi) {
            if (ctl && ctl->cancel.load()) return fail("cancelled");
            const FittedPlane& p = (*planes)[pi];
            int64_t lo[3], hi[3];
            fpSlabCells(p, band, gr, lo, hi);
            for (int64_t iz = lo[2]; iz <= hi[2]; ++iz)
                for (int64_t iy = lo[1]; iy <= hi[1]; ++iy)
                    for (int64_t ix = lo[0]; ix <= hi[0]; ++ix) {
                        const double cx = gr.min[0] + (double(ix) + 0.5) * gr.cell;
                        const double cy = gr.min[1] + (double(iy) + 0.5) * gr.cell;
                        const double cz = gr.min[2] + (double(iz) + 0.5) * gr.cell;
                        // Adding halfDiag keeps each cell that could hold a point within the band,
                        // at the price of some that hold none.
                        if (std::fabs(cx * p.nx + cy * p.ny + cz * p.nz - p.d) > band + halfDiag) continue;
                        const size_t c = size_t((iz * gr.n[1] + iy) * gr.n[0] + ix);
                        if (pass == 0) ++gr.offsets[c + 1];
                        else gr.lists[fill[c]++] = uint16_t(pi);
                    }
        }
    }
    if (ctl) ctl->progress.store(0.35f);
    std::vector<std::vector<uint8_t>> codes(planes->size());
    for (size_t pi = 0; pi < planes->size(); ++pi)
        codes[pi].assign(size_t((*planes)[pi].rows) * size_t((*planes)[pi].cols), 0);
    std::vector<std::atomic<uint32_t>> drawn(planes->size());
    for (auto& dv : drawn) dv.store(0);
    parallelForWorkers(
        n, 65536,
        [&](uint64_t b, uint64_t e) { drawPlaneImagePoints(points, b, e, gr, *planes, codes, drawn, band, ctl); },
        ctl, 0.35f, 0.6f);
    // A cancelled pass leaves images half drawn, so no planes are returned.
    if (ctl && ctl->cancel.load()) {
        planes->clear();
        return fail("cancelled");
    }
    for (size_t pi = 0; pi < planes->size(); ++pi) {
        FittedPlane& p = (*planes)[pi];
        p.drawnPoints = drawn[pi].load();
        p.rgba.assign(codes[pi].size() * 4, 0);
        uint32_t filled = 0;
        for (size_t px = 0; px < codes[pi].size(); ++px) {
            const uint8_t code = codes[pi][px];
            // Untouched pixels keep all four bytes at 0 and stay transparent.
            if (!code) continue;
            ++filled;
            // Colour runs from white on the plane to pure red at the edge of the band: code 1
            // gives 255, code 128 gives 128, code 255 gives 0.
            const uint8_t g = uint8_t(lroundf((1.0f - float(code - 1) / 254.0f) * 255.0f));
            uint8_t* o = &p.rgba[px * 4];
            o[0] = 255; o[1] = g; o[2] = g; o[3] = 255;
        }
        // Counts pixels, whereas drawnPoints counts points, several of which may share a pixel.
        p.filled = filled;
    }
    if (ctl) ctl->progress.store(1.0f);
    return true;
}

}  // namespace tolm
