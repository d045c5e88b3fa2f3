#include "registration/engines/point_support.h"

#include <algorithm>
#include <cmath>

#include "common/sym_eigen.h"
#include "registration/engines/parallel_loops.h"

namespace tolm {

namespace pointsupport {

// Unit eigenvector of the smallest eigenvalue of the symmetric matrix
// [xx xy xz; xy yy yz; xz yz zz] by inverse iteration from (0.3, 0.5, 0.8).
void smallestEigenvector(double xx, double xy, double xz, double yy, double yz, double zz, float out[3]) {
    double v[3] = {0.3, 0.5, 0.8};
    const double c00 = yy * zz - yz * yz, c01 = xy * zz - xz * yz, c02 = xy * yz - xz * yy;
    const double det = xx * c00 - xy * c01 + xz * c02;
    for (int it = 0; it < 12; ++it) {
        if (std::fabs(det) < 1e-30) break;
        // Cramer's rule for M w = v.
        const double wx = (v[0] * c00 - xy * (v[1] * zz - yz * v[2]) + xz * (v[1] * yz - yy * v[2])) / det;
        const double wy = (xx * (v[1] * zz - yz * v[2]) - v[0] * c01 + xz * (xy * v[2] - v[1] * xz)) / det;
        const double wz = (xx * (yy * v[2] - v[1] * yz) - xy * (xy * v[2] - v[1] * xz) + v[0] * c02) / det;
        const double len = std::sqrt(wx * wx + wy * wy + wz * wz);
        if (len < 1e-300) break;
        v[0] = wx / len, v[1] = wy / len, v[2] = wz / len;
    }
    out[0] = float(v[0]), out[1] = float(v[1]), out[2] = float(v[2]);
}

// Voxel keys with the index of each voxel's representative; grows past half full.
struct VoxelPicks {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> picks;
    uint64_t used = 0;
    explicit VoxelPicks(uint64_t expected) {
        uint64_t size = 64;
        while (size < expected * 2) size *= 2;
        keys.assign(size, kVoxelEmptyKey);
        picks.assign(size, 0);
    }
    // The slot of key, claimed for it when new (*fresh set).
    uint64_t slot(uint64_t key, bool* fresh) {
        if ((used + 1) * 2 > keys.size()) grow();
        const uint64_t mask = keys.size() - 1;
        uint64_t s = mix64(key) & mask;
        while (keys[s] != kVoxelEmptyKey) {
            if (keys[s] == key) {
                *fresh = false;
                return s;
            }
            s = (s + 1) & mask;
        }
        keys[s] = key;
        ++used;
        *fresh = true;
        return s;
    }
    void grow() {
        std::vector<uint64_t> oldKeys;
        std::vector<uint32_t> oldPicks;
        oldKeys.swap(keys);
        oldPicks.swap(picks);
        keys.assign(oldKeys.size() * 2, kVoxelEmptyKey);
        picks.assign(oldKeys.size() * 2, 0);
        const uint64_t mask = keys.size() - 1;
        for (size_t k = 0; k < oldKeys.size(); ++k) {
            if (oldKeys[k] == kVoxelEmptyKey) continue;
            uint64_t s = mix64(oldKeys[k]) & mask;
            while (keys[s] != kVoxelEmptyKey) s = (s + 1) & mask;
            keys[s] = oldKeys[k];
            picks[s] = oldPicks[k];
        }
    }
};

// Whether point a stands for its voxel better than point b: the lower draw of its own
// coordinates, then the smaller x, y, z, then the smaller tag. Only equal points with equal
// tags fall back on the index, and they give the same output either way. Not the point nearest
// the voxel's centre: on a surface the voxels cut at one offset (a floor, a wall along the
// grid, or one turned a little off it) that pick prefers the points whose noise moved them
// towards the centres, so the sample stands off the surface by up to the noise, and a pair
// fitted on two such samples turns by hundredths of a degree.
bool betterPick(const std::vector<float>& pts, const std::vector<uint8_t>* tags, uint32_t a, uint32_t b) {
    const float* p = &pts[a * 3ull];
    const float* q = &pts[b * 3ull];
    const uint64_t da = pointDraw(p[0], p[1], p[2]), db = pointDraw(q[0], q[1], q[2]);
    if (da != db) return da < db;
    for (int k = 0; k < 3; ++k)
        if (p[k] != q[k]) return p[k] < q[k];
    const int ta = tags && a < tags->size() ? (*tags)[a] : 0;
    const int tb = tags && b < tags->size() ? (*tags)[b] : 0;
    if (ta != tb) return ta < tb;
    return a < b;
}

// One point a voxel, chosen by the points themselves so that the set and its order do not
// depend on the order the points come in: about three times the cap drawn by pointDraw, in
// each voxel the drawn point of the lowest draw, over the cap the voxels with the lowest draws
// of their keys kept; sorted by voxel key.
void voxelPick(const std::vector<float>& pts, const std::vector<uint8_t>* tags, double voxel, uint64_t cap,
               std::vector<uint32_t>& out) {
    out.clear();
    const uint64_t n = std::min<uint64_t>(pts.size() / 3, 0xFFFFFFFFull);
    if (n == 0 || cap == 0) return;
    const uint64_t want = cap > n / 3 ? n : 3 * cap;
    const uint64_t limit = pointDrawLimit(n, want);
    VoxelPicks picks(std::min<uint64_t>(want + 16, 4194304));
    const double size = std::max(voxel, 1e-4), inv = 1.0 / size;
    for (uint64_t i = 0; i < n; ++i) {
        const float* p = &pts[i * 3];
        if (std::isnan(p[0])) continue;
        if (limit != ~uint64_t(0) && pointDraw(p[0], p[1], p[2]) > limit) continue;
        int64_t ix, iy, iz;
        if (!voxelCoord(p[0], inv, ix) || !voxelCoord(p[1], inv, iy) || !voxelCoord(p[2], inv, iz)) continue;
        bool fresh = false;
        const uint64_t s = picks.slot(voxelKey(ix, iy, iz), &fresh);
        if (fresh) {
            picks.picks[s] = uint32_t(i);
            continue;
        }
        if (betterPick(pts, tags, uint32_t(i), picks.picks[s])) picks.picks[s] = uint32_t(i);
    }
    std::vector<std::pair<uint64_t, uint32_t>> chosen;  // (key, point)
    chosen.reserve(picks.used);
    for (size_t s = 0; s < picks.keys.size(); ++s)
        if (picks.keys[s] != kVoxelEmptyKey) chosen.emplace_back(picks.keys[s], picks.picks[s]);
    if (chosen.size() > cap) {
        auto rank = [](const std::pair<uint64_t, uint32_t>& x, const std::pair<uint64_t, uint32_t>& y) {
            const uint64_t dx = mix64(x.first ^ 0x5851f42d4c957f2dull), dy = mix64(y.first ^ 0x5851f42d4c957f2dull);
            return dx != dy ? dx < dy : x.first < y.first;
        };
        std::nth_element(chosen.begin(), chosen.begin() + std::ptrdiff_t(cap), chosen.end(), rank);
        chosen.resize(cap);
    }
    std::sort(chosen.begin(), chosen.end());
    out.reserve(chosen.size());
    for (const auto& c : chosen) out.push_back(c.second);
}

}  // namespace pointsupport

namespace {

// The scatter of points nb about their mean (xx, xy, xz, yy, yz, zz).
void scatterOf(const std::vector<float>& pts, const std::vector<uint32_t>& nb, double c[6]) {
    double mx = 0, my = 0, mz = 0;
    for (uint32_t j : nb) mx += pts[j * 3ull], my += pts[j * 3ull + 1], mz += pts[j * 3ull + 2];
    const double inv = 1.0 / double(nb.size());
    mx *= inv, my *= inv, mz *= inv;
    std::fill(c, c + 6, 0.0);
    for (uint32_t j : nb) {
        const double dx = pts[j * 3ull] - mx, dy = pts[j * 3ull + 1] - my, dz = pts[j * 3ull + 2] - mz;
        c[0] += dx * dx, c[1] += dx * dy, c[2] += dx * dz, c[3] += dy * dy, c[4] += dy * dz, c[5] += dz * dz;
    }
}

// Whether a widened patch's scatter is a plane (kWidePatchPlane): a scan line, a corner or a bush
// a metre across is not, and a normal read off it pulls a fit the wrong way.
bool widePatchIsPlane(const double c[6]) {
    const double m[9] = {c[0], c[1], c[2], c[1], c[3], c[4], c[2], c[4], c[5]};
    double ev[3];
    symmetricEigen(m, 3, ev, nullptr);
    return ev[0] <= kWidePatchPlane * ev[1];
}

}  // namespace

void estimateNormals(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                     std::vector<float>& normals, bool sparseZero, double reach, std::vector<uint8_t>* doublings) {
    const uint64_t n = pts.size() / 3;
    normals.assign(n * 3, 0.0f);
    if (doublings) doublings->assign(n, 0);
    parallelForBlocks(n, [&](uint64_t begin, uint64_t end, unsigned) {
        std::vector<uint32_t> nb;
        double c[6];
        for (uint64_t i = begin; i < end; ++i) {
            nb.clear();
            hash.radiusSearch(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2], radius, nb);
            bool found = nb.size() > 4;
            if (found) scatterOf(pts, nb, c);
            // Too few neighbours: wider patches, the first that is a plane giving the normal.
            uint8_t doubled = 0;
            for (double r = 2.0 * radius; !found && r <= reach * radius * 1.0001; r *= 2.0) {
                nb.clear();
                hash.radiusSearch(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2], r, nb);
                ++doubled;
                if (nb.size() <= 4) continue;
                scatterOf(pts, nb, c);
                found = widePatchIsPlane(c);
            }
            float* out = &normals[i * 3];
            if (!found) {
                out[0] = 0.0f, out[1] = 0.0f, out[2] = sparseZero ? 0.0f : 1.0f;
                continue;
            }
            if (doublings) (*doublings)[i] = doubled;
            pointsupport::smallestEigenvector(c[0] + 1e-9, c[1], c[2], c[3] + 1e-9, c[4], c[5] + 1e-9, out);
        }
    });
}

void nearestDistances(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                      std::vector<float>& out, const std::atomic<bool>* cancel) {
    const uint64_t n = pts.size() / 3;
    out.assign(n, -1.0f);
    parallelForBlocks(n, [&](uint64_t begin, uint64_t end, unsigned) {
        for (uint64_t i = begin; i < end; ++i) {
            if (cancel && i % 4096 == 0 && cancel->load(std::memory_order_relaxed)) return;
            if (std::isnan(pts[i * 3])) continue;
            float d2 = 0.0f;
            if (hash.nearest(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2], radius, &d2) >= 0)
                out[i] = std::sqrt(d2);
        }
    });
}

void voxelDownsampleIndices(const std::vector<float>& pts, double voxel, uint64_t cap,
                            std::vector<uint32_t>& out) {
    pointsupport::voxelPick(pts, nullptr, voxel, cap, out);
}

void voxelDownsample(const std::vector<float>& pts, double voxel, uint64_t cap, std::vector<float>& out) {
    std::vector<uint32_t> idx;
    voxelDownsampleIndices(pts, voxel, cap, idx);
    out.clear();
    out.reserve(idx.size() * 3);
    for (uint32_t i : idx) out.insert(out.end(), &pts[i * 3ull], &pts[i * 3ull] + 3);
}

void voxelDownsampleTagged(const std::vector<float>& pts, const std::vector<uint8_t>& tags, double voxel,
                           uint64_t cap, std::vector<float>& out, std::vector<uint8_t>& outTags) {
    std::vector<uint32_t> idx;
    pointsupport::voxelPick(pts, &tags, voxel, cap, idx);
    out.clear();
    outTags.clear();
    out.reserve(idx.size() * 3);
    outTags.reserve(idx.size());
    for (uint32_t i : idx) {
        out.insert(out.end(), &pts[i * 3ull], &pts[i * 3ull] + 3);
        outTags.push_back(i < tags.size() ? tags[i] : 0);
    }
}

}  // namespace tolm
