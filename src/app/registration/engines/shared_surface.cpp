// Shared surface between the clouds of a block: a spread sample of each cloud looked up in every
// other cloud's voxel hash whose box it falls in, in parallel over the samples.
#include "registration/engines/shared_surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "registration/engines/parallel_loops.h"
#include "registration/engines/voxel_hash.h"

namespace tolm {

namespace {

// For every ordered pair of clouds i and j, the code counts how many of i's sample points have a
// point of j within the gate, then divides by the samples drawn from i. sharedSurfacePairs first
// builds each cloud's box, hash and samples in a plain loop; the parallel part only reads these
// and adds to the counts. The box check comes before the hash lookup, padded by the gate so that a
// point just outside still counts. Pairs that reach both minimums go through ssMostPerCloud last.
struct SsBox {
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool holds(const float* p, float pad) const {
        for (int k = 0; k < 3; ++k)
            if (!(p[k] >= lo[k] - pad && p[k] <= hi[k] + pad)) return false;
        return true;
    }
};

// Coordinates that are not finite are skipped axis by axis. A cloud with none that are finite
// leaves lo above hi, a box that holds no point.
SsBox ssBoxOf(const std::vector<float>& xyz) {
    SsBox b;
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(xyz[i + size_t(k)])) {
                b.lo[k] = std::min(b.lo[k], xyz[i + size_t(k)]);
                b.hi[k] = std::max(b.hi[k], xyz[i + size_t(k)]);
            }
    return b;
}

// Keeps the pairs among each cloud's mostPerCloud largest shares.
std::vector<SharedSurfacePair> ssMostPerCloud(std::vector<SharedSurfacePair> found, size_t n, int32_t most) {
    std::vector<std::vector<size_t>> of(n);
    for (size_t k = 0; k < found.size(); ++k) {
        of[size_t(found[k].a)].push_back(k);
        of[size_t(found[k].b)].push_back(k);
    }
    std::vector<uint8_t> keep(found.size(), 0);
    for (std::vector<size_t>& list : of) {
        // The stable sort leaves equal shares in the order the pairs were found, so ties at the
        // cut fall the same way each time.
        std::stable_sort(list.begin(), list.end(), [&](size_t x, size_t y) { return found[x].share > found[y].share; });
        // One cloud's vote is enough to keep a pair, so a cloud may end with more than `most`:
        // with most 1 and shares 0.9 for (0,1) and 0.5 for (0,2), cloud 2 still keeps (0,2).
        for (size_t k = 0; k < list.size() && k < size_t(std::max(most, 0)); ++k) keep[list[k]] = 1;
    }
    std::vector<SharedSurfacePair> out;
    for (size_t k = 0; k < found.size(); ++k)
        if (keep[k]) out.push_back(found[k]);
    return out;
}

}  // namespace

std::vector<SharedSurfacePair> sharedSurfacePairs(const std::vector<const std::vector<float>*>& clouds,
                                                  const SharedSurfaceOptions& options) {
    const size_t n = clouds.size();
    const double gate = std::max(options.gate, 1e-3);
    std::vector<SsBox> boxes(n);
    std::vector<VoxelHash> hashes(n);
    std::vector<uint64_t> sampled(n, 0);
    struct Sample {
        uint32_t cloud;
        uint32_t point;
    };
    std::vector<Sample> samples;
    for (size_t i = 0; i < n; ++i) {
        if (!clouds[i] || clouds[i]->size() < 3) continue;
        const std::vector<float>& xyz = *clouds[i];
        boxes[i] = ssBoxOf(xyz);
        hashes[i].build(xyz, gate);
        const uint64_t points = xyz.size() / 3, want = std::max<uint64_t>(options.samplesPerCloud, 1);
        // Rounded up so the sample never exceeds want: 10000 points and want 4000 give stride 3
        // and at most 3334 samples, where stride 2 would give 5000.
        const uint64_t stride = std::max<uint64_t>(1, (points + want - 1) / want);
        for (uint64_t p = 0; p < points; p += stride) {
            if (!std::isfinite(xyz[p * 3])) continue;
            samples.push_back({uint32_t(i), uint32_t(p)});
            // The divisor of this cloud's share; left at zero, it also takes the cloud out of the
            // lookups and the pairs.
            ++sampled[i];
        }
    }
    auto counts = std::make_unique<std::atomic<uint64_t>[]>(n * n);
    for (size_t k = 0; k < n * n; ++k) counts[k].store(0);
    parallelForBlocks(samples.size(), [&](uint64_t begin, uint64_t end, unsigned) {
        // Tallied per block and added once at its end, so workers do not contend for the shared
        // counters at each hit.
        std::vector<uint64_t> local(n * n, 0);
        for (uint64_t s = begin; s < end; ++s) {
            const size_t i = samples[s].cloud;
            const float* p = &(*clouds[i])[size_t(samples[s].point) * 3];
            for (size_t j = 0; j < n; ++j)
                if (j != i && sampled[j] > 0 && boxes[j].holds(p, float(gate)) &&
                    hashes[j].nearest(p[0], p[1], p[2], gate) >= 0)
                    ++local[i * n + j];
        }
        for (size_t k = 0; k < n * n; ++k)
            if (local[k]) counts[k].fetch_add(local[k], std::memory_order_relaxed);
    });
    std::vector<SharedSurfacePair> found;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            if (sampled[a] == 0 || sampled[b] == 0) continue;
            const uint64_t ab = counts[a * n + b].load(), ba = counts[b * n + a].load();
            const double shareA = double(ab) / double(sampled[a]), shareB = double(ba) / double(sampled[b]);
            const bool fromA = shareA >= shareB;
            // With 400 of 4000 samples from a and 600 of 2000 from b, the pair gets share 0.3 and
            // 600 points, both from b's side.
            SharedSurfacePair q{int32_t(a), int32_t(b), fromA ? shareA : shareB, fromA ? ab : ba};
            if (q.share >= options.minShare && q.points >= options.minPoints) found.push_back(q);
        }
    return ssMostPerCloud(std::move(found), n, options.mostPerCloud);
}

}  // namespace tolm
