// Complex surfaces from one sort of voxel keys: occupied voxels are flooded into 26-connected
// patches, and each patch's orientation tensor decides whether it is spread enough to keep.
#include "analysis/geometry/complex_surfaces.h"

#include <algorithm>
#include <cmath>

#include "analysis/geometry/normals_pca.h"
#include "common/sym_eigen.h"

namespace tolm {

namespace {

// Groups candidate points into voxels, joins touching voxels into patches, and keeps patches whose
// normals point in varied enough directions. Sorting packed voxel keys puts a voxel's points side
// by side, and that one sorted array then serves the neighbour search, the per-patch sums and the
// final labels. It must therefore stay unchanged once the voxel table is built, since voxels refer
// to it by position. Kept patches are ranked by point count, and a label is the patch's index in
// the surface list.
constexpr int64_t kCsSpan = int64_t(1) << 21;  // voxel indices per axis a key can hold

// Packs three 21-bit fields with x highest, so keys sort by x, then y, then z. Indices must lie in
// 0 to 2^21 - 1, or they spill into the next field: (1, 2, 3) gives 2^42 + 2 * 2^21 + 3.
uint64_t csKey(int64_t ix, int64_t iy, int64_t iz) {
    return (uint64_t(ix) << 42) | (uint64_t(iy) << 21) | uint64_t(iz);
}

// One voxel as a slice of the sorted key array: count entries from first. A comp of -1 means the
// flood has not reached it.
struct CsVoxel {
    uint64_t key;
    uint32_t first;
    uint32_t count;
    int32_t comp;
};

// Running totals of one patch. t sums the products of each normal with itself, and lo and hi start
// inverted so that the first point sets both.
struct CsAcc {
    uint32_t points = 0, voxels = 0;
    double sum[3] = {0, 0, 0};
    double t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    std::vector<uint32_t> voxelList;
};

}  // namespace

bool findComplexSurfaces(const std::vector<float>& points, const std::vector<float>& normals, float voxel,
                         uint64_t minPoints, float spread, int maxSurfaces, std::vector<uint8_t>* labels,
                         std::vector<ComplexSurface>* surfaces, GeoCtl* ctl, std::string* error) {
    const size_t n = points.size() / 3;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // Outputs are reset before the checks, so a failure or a cancel before labelling leaves 254,
    // the mark for no surface, on each point.
    if (labels) labels->assign(n, 254);
    if (surfaces) surfaces->clear();
    if (n == 0 || points.size() != normals.size() || !labels || !surfaces) return fail("no candidate points");
    if (!(voxel >= 0.005f)) voxel = 0.005f;
    minPoints = std::max<uint64_t>(minPoints, 10);
    // At most 250 surfaces means labels 0 to 249, which fit a byte and stay clear of 254.
    maxSurfaces = std::clamp(maxSurfaces, 1, 250);

    // Voxel indices counted from the candidates' lowest corner, so that a key never aliases
    // two voxels wherever the cloud lies; a non-finite point joins nothing.
    std::vector<int64_t> vi(3 * n);
    std::vector<uint8_t> finite(n, 0);
    int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    for (size_t i = 0; i < n; ++i) {
        bool ok = true;
        for (int a = 0; a < 3; ++a) {
            const float f = std::floor(points[3 * i + a] / voxel);
            // Rejects NaN and infinity, and keeps the int64 casts and the later hi - lo within
            // range.
            if (!(std::fabs(f) < 4e18f)) { ok = false; break; }
            vi[3 * i + a] = int64_t(f);
        }
        if (!ok) continue;
        finite[i] = 1;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], vi[3 * i + a]);
            hi[a] = std::max(hi[a], vi[3 * i + a]);
        }
    }
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) any = any || finite[i];
    // Without a finite point lo and hi still hold the int64 extremes and their difference would
    // overflow. The run then goes on with no voxels and succeeds with no surfaces.
    if (any) {
        // One spare voxel on each side keeps the 26 neighbours of every voxel inside the key.
        for (int a = 0; a < 3; ++a)
            if (hi[a] - lo[a] + 3 > kCsSpan) return fail("the candidate points span too far for this voxel size -- use a larger voxel");
        for (size_t i = 0; i < n; ++i)
            if (finite[i])
                keyed.emplace_back(csKey(vi[3 * i] - lo[0] + 1, vi[3 * i + 1] - lo[1] + 1, vi[3 * i + 2] - lo[2] + 1),
                                   uint32_t(i));
    }
    std::vector<int64_t>().swap(vi);
    // Equal keys become neighbours, with ties ordered by point index, so the result does not
    // depend on how the sort treats equals.
    std::sort(keyed.begin(), keyed.end());
    if (ctl && ctl->cancel.load()) return fail("cancelled");
    if (ctl) ctl->progress.store(0.2f);

    std::vector<CsVoxel> vox;
    for (size_t s = 0; s < keyed.size();) {
        size_t e = s;
        while (e < keyed.size() && keyed[e].first == keyed[s].first) ++e;
        // A voxel with a single point is left out, which stops stray points from bridging patches;
        // that point keeps label 254. Voxels are appended in key order, as the binary search in
        // findVoxel requires.
        if (e - s >= 2) vox.push_back({keyed[s].first, uint32_t(s), uint32_t(e - s), -1});
        s = e;
    }
    auto findVoxel = [&](uint64_t key) -> int64_t {
        auto it = std::lower_bound(vox.begin(), vox.end(), key, [](const CsVoxel& v, uint64_t k) { return v.key < k; });
        return (it != vox.end() && it->key == key) ? int64_t(it - vox.begin()) : -1;
    };
    int32_t comps = 0;
    std::vector<uint32_t> stack;
    const uint64_t mask = (uint64_t(1) << 21) - 1;
    for (size_t v = 0; v < vox.size(); ++v) {
        if (vox[v].comp != -1) continue;
        if (ctl && ctl->cancel.load()) return fail("cancelled");
        const int32_t c = comps++;
        // A voxel gets its patch number when pushed, not when popped, so it enters the stack only
        // once. The explicit stack also spares deep recursion on large patches.
        vox[v].comp = c;
        stack.push_back(uint32_t(v));
        while (!stack.empty()) {
            const uint32_t cur = stack.back();
            stack.pop_back();
            const uint64_t k = vox[cur].key;
            const int64_t x = int64_t(k >> 42), y = int64_t((k >> 21) & mask), z = int64_t(k & mask);
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        if (!dx && !dy && !dz) continue;
                        const int64_t f = findVoxel(csKey(x + dx, y + dy, z + dz));
                        if (f >= 0 && vox[size_t(f)].comp == -1) {
                            vox[size_t(f)].comp = c;
                            stack.push_back(uint32_t(f));
                        }
                    }
        }
    }
    if (ctl) ctl->progress.store(0.6f);

    std::vector<CsAcc> acc(static_cast<size_t>(comps));
    for (size_t v = 0; v < vox.size(); ++v) {
        CsAcc& a = acc[size_t(vox[v].comp)];
        ++a.voxels;
        a.voxelList.push_back(uint32_t(v));
        for (uint32_t j = vox[v].first; j < vox[v].first + vox[v].count; ++j) {
            // Leads from the sorted position back to the caller's point index, which addresses
            // points, normals and labels alike.
            const uint32_t p = keyed[j].second;
            const float* q = &points[3 * size_t(p)];
            const float* nr = &normals[3 * size_t(p)];
            ++a.points;
            for (int r = 0; r < 3; ++r) {
                a.sum[r] += q[r];
                a.lo[r] = std::min(a.lo[r], q[r]);
                a.hi[r] = std::max(a.hi[r], q[r]);
                // The product is the same for a normal and its opposite, so inconsistently flipped
                // normals do not disturb the result.
                for (int s = 0; s < 3; ++s) a.t[r * 3 + s] += double(nr[r]) * nr[s];
            }
        }
    }
    struct Kept {
        ComplexSurface rec;
        int32_t comp;
    };
    std::vector<Kept> kept;
    for (int32_t c = 0; c < comps; ++c) {
        const CsAcc& a = acc[size_t(c)];
        if (a.points < minPoints) continue;
        double t[9];
        // Dividing by the count makes patches of different size comparable; with unit normals the
        // three eigenvalues sum to 1.
        for (int r = 0; r < 9; ++r) t[r] = a.t[r] / a.points;
        double values[3], vectors[9];
        symmetricEigen(t, 3, values, vectors);
        int order[3] = {0, 1, 2};
        std::stable_sort(order, order + 3, [&](int i, int j) { return values[i] > values[j]; });
        const float e1 = float(values[order[0]]), e2 = float(values[order[1]]), e3 = float(values[order[2]]);
        // The second eigenvalue measures the spread: with unit normals a flat patch gives about
        // (1, 0, 0) and fails any clearly positive threshold, while an evenly covered cylinder
        // gives about (0.5, 0.5, 0) and passes one of 0.2.
        if (spread > e2) continue;
        ComplexSurface r;
        r.points = a.points;
        r.voxels = a.voxels;
        r.cx = float(a.sum[0] / a.points);
        r.cy = float(a.sum[1] / a.points);
        r.cz = float(a.sum[2] / a.points);
        r.minX = a.lo[0]; r.minY = a.lo[1]; r.minZ = a.lo[2];
        r.maxX = a.hi[0]; r.maxY = a.hi[1]; r.maxZ = a.hi[2];
        r.e1 = e1; r.e2 = e2; r.e3 = e3;
        const int w = order[2];
        // Eigenvectors are stored as columns, so the components of column w are three apart. The
        // one with the smallest eigenvalue is the direction the normals lean towards least, which
        // for a cylinder is its axis.
        double ax[3] = {vectors[w], vectors[3 + w], vectors[6 + w]};
        const double len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        if (len > 0)
            for (double& x : ax) x /= len;
        r.axisX = float(ax[0]); r.axisY = float(ax[1]); r.axisZ = float(ax[2]);
        // Kind 0 has normals spread in all three directions. Otherwise the axis decides: 1 within
        // about 37 degrees of z, 2 when it leans further. Eigenvalues (0.5, 0.45, 0.05) with axisZ
        // = 0.9 give 1.
        r.kind = e3 >= 0.1f ? 0 : (std::fabs(r.axisZ) > 0.8f ? 1 : 2);
        kept.push_back({r, c});
    }
    // Sorting comes before the cut, so the cap drops the patches with the fewest points; equal
    // counts keep the order in which the flood found them.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.rec.points > b.rec.points; });
    if (kept.size() > size_t(maxSurfaces)) kept.resize(size_t(maxSurfaces));
    for (size_t s = 0; s < kept.size(); ++s) {
        surfaces->push_back(kept[s].rec);
        // Only kept patches write labels, so points of rejected or capped patches remain at 254.
        for (uint32_t v : acc[size_t(kept[s].comp)].voxelList)
            for (uint32_t j = vox[v].first; j < vox[v].first + vox[v].count; ++j) (*labels)[keyed[j].second] = uint8_t(s);
    }
    if (ctl) ctl->progress.store(1.0f);
    return true;
}

}  // namespace tolm
