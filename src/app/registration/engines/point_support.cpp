#include "registration/engines/point_support.h"

#include <algorithm>
#include <cmath>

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

// Open-addressing set of voxel keys; grows past half full.
struct KeySet {
    std::vector<uint64_t> slots;
    uint64_t used = 0;
    explicit KeySet(uint64_t expected) {
        uint64_t size = 64;
        while (size < expected * 2) size *= 2;
        slots.assign(size, kVoxelEmptyKey);
    }
    // True when the key was not there yet.
    bool insert(uint64_t key) {
        if ((used + 1) * 2 > slots.size()) grow();
        const uint64_t mask = slots.size() - 1;
        uint64_t s = mix64(key) & mask;
        while (slots[s] != kVoxelEmptyKey) {
            if (slots[s] == key) return false;
            s = (s + 1) & mask;
        }
        slots[s] = key;
        ++used;
        return true;
    }
    void grow() {
        std::vector<uint64_t> old;
        old.swap(slots);
        slots.assign(old.size() * 2, kVoxelEmptyKey);
        const uint64_t mask = slots.size() - 1;
        for (uint64_t k : old) {
            if (k == kVoxelEmptyKey) continue;
            uint64_t s = mix64(k) & mask;
            while (slots[s] != kVoxelEmptyKey) s = (s + 1) & mask;
            slots[s] = k;
        }
    }
};

}  // namespace pointsupport

void estimateNormals(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                     std::vector<float>& normals, bool sparseZero) {
    const uint64_t n = pts.size() / 3;
    normals.assign(n * 3, 0.0f);
    parallelForBlocks(n, [&](uint64_t begin, uint64_t end, unsigned) {
        std::vector<uint32_t> nb;
        for (uint64_t i = begin; i < end; ++i) {
            nb.clear();
            hash.radiusSearch(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2], radius, nb);
            float* out = &normals[i * 3];
            if (nb.size() <= 4) {
                out[0] = 0.0f, out[1] = 0.0f, out[2] = sparseZero ? 0.0f : 1.0f;
                continue;
            }
            double mx = 0, my = 0, mz = 0;
            for (uint32_t j : nb) mx += pts[j * 3ull], my += pts[j * 3ull + 1], mz += pts[j * 3ull + 2];
            const double inv = 1.0 / double(nb.size());
            mx *= inv, my *= inv, mz *= inv;
            double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
            for (uint32_t j : nb) {
                const double dx = pts[j * 3ull] - mx, dy = pts[j * 3ull + 1] - my,
                             dz = pts[j * 3ull + 2] - mz;
                xx += dx * dx, xy += dx * dy, xz += dx * dz, yy += dy * dy, yz += dy * dz, zz += dz * dz;
            }
            pointsupport::smallestEigenvector(xx + 1e-9, xy, xz, yy + 1e-9, yz, zz + 1e-9, out);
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
    out.clear();
    const uint64_t n = std::min<uint64_t>(pts.size() / 3, 0xFFFFFFFFull);
    if (n == 0 || cap == 0) return;
    const uint64_t stride = std::max<uint64_t>(n / std::max<uint64_t>(3 * cap, 1), 1);
    pointsupport::KeySet seen(std::min<uint64_t>(n / stride + 16, 4194304));
    const double inv = 1.0 / std::max(voxel, 1e-4);
    std::vector<uint32_t> picked;
    for (uint64_t i = 0; i < n; i += stride) {
        const float* p = &pts[i * 3];
        if (std::isnan(p[0])) continue;
        int64_t ix, iy, iz;
        if (!voxelCoord(p[0], inv, ix) || !voxelCoord(p[1], inv, iy) || !voxelCoord(p[2], inv, iz)) continue;
        if (seen.insert(voxelKey(ix, iy, iz))) picked.push_back(uint32_t(i));
    }
    if (picked.size() <= cap) {
        out.swap(picked);
        return;
    }
    const double step = double(picked.size()) / double(cap);
    out.reserve(cap);
    for (double pos = 0.0; out.size() < cap; pos += step) {
        const uint64_t at = uint64_t(std::floor(pos));
        if (at >= picked.size()) break;
        out.push_back(picked[at]);
    }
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
    voxelDownsampleIndices(pts, voxel, cap, idx);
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
