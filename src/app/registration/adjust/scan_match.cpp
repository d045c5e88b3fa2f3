// V3's correspondences: each scan's samples spread over the directions its surfaces face,
// their partners found by projecting them into the connected scans' range images (the surface
// that scanner saw along the ray), and the reference's thinned, normal-carrying levels.
#include "registration/adjust/scan_refine.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <glm/mat3x3.hpp>

#include "analysis/parallel_for.h"
#include "registration/engines/point_support.h"

namespace tolm::sr {

namespace {

// Pairs sampled points of each scan with points on connected scans and on a reference cloud,
// giving two positions, a normal and a weight per pair. pickSamples chooses the points, and
// findCorrespondences runs scanCorrespondences over the scans in parallel with a separate list for
// each. A partner comes either from projecting the sample into the other scan's range image or, in
// mode 1, from a nearest-point hash built first under the current corrections.
// buildReferenceLevels prepares the thinned reference clouds, one per level, with the normals and
// hashes that the reference search needs.
int srBucketOf(const glm::vec3& n) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int axis;
    float dom, u, v;
    if (ax >= ay && ax >= az) {
        axis = 0, dom = n.x, u = n.y, v = n.z;
    } else if (ay >= az) {
        axis = 1, dom = n.y, u = n.x, v = n.z;
    } else {
        axis = 2, dom = n.z, u = n.x, v = n.y;
    }
    // Faces run from 0 to 5, with the even number for the positive side of an axis.
    const int face = 2 * axis + (dom > 0.0f ? 0 : 1);
    // The floor avoids a division by zero for a zero normal.
    const float m = std::max(std::fabs(dom), 1e-12f);
    // Splits -1 to 1 into three equal parts; t = 1 would give 3 and is clamped to 2.
    auto index = [](float t) { return std::clamp(int(std::trunc((t + 1.0f) * 1.5f)), 0, 2); };
    // Six faces of nine parts make 54 buckets. The normal (0, 0, 1) has face 4 and both indices 1,
    // which gives (4 * 3 + 1) * 3 + 1 = 40.
    return (face * 3 + index(u / m)) * 3 + index(v / m);
}

// The coarsest level, l = L - 1, gets the full gate and each finer one a third of the last, down
// to minGate. With a coarsest gate of 0.9 and three levels, the gates are 0.1, 0.3 and 0.9.
double srLevelGate(const Options& o, int L, int l) {
    return std::max(o.coarsestGate / std::pow(3.0, double(L - 1 - l)), o.minGate);
}

}  // namespace

// Returns indices into work.points, drawn from the level's filled cells with a positive weight. If
// there are no more candidates than the target, all are returned in image order; a level that does
// not exist gives an empty list.
std::vector<int32_t> pickSamples(const ScanWork& work, int32_t scan, int32_t level, const Options& options) {
    std::vector<int32_t> cands;
    if (level < 0 || size_t(level) >= work.images.size()) return cands;
    for (int32_t p : work.images[size_t(level)].cells)
        if (p >= 0 && work.weights[size_t(p)] > 0.0f) cands.push_back(p);
    const size_t target = size_t(std::max(options.samplesPerScan, 100));
    if (cands.size() <= target) return cands;
    // Seeding from the level and scan makes repeated runs pick the same samples, while different
    // scans draw differently.
    std::mt19937 rng(uint32_t(level) * 131u + uint32_t(scan) * 7u + 1234u);
    if (options.spreadSamples) {
        std::vector<std::vector<int32_t>> buckets(54);
        for (int32_t p : cands) buckets[size_t(srBucketOf(work.normals[size_t(p)]))].push_back(p);
        for (auto& b : buckets) std::shuffle(b.begin(), b.end(), rng);
        std::vector<int32_t> out;
        out.reserve(target);
        // Takes one point from each bucket per pass, so rare directions are not drowned by large
        // surfaces. With 5000 floor points, 30 wall points and a target of 100, all 30 wall points
        // are taken and the floor fills the other 70.
        for (size_t pass = 0; out.size() < target; ++pass) {
            bool took = false;
            for (auto& b : buckets) {
                if (pass < b.size() && out.size() < target) {
                    out.push_back(b[pass]);
                    took = true;
                }
            }
            if (!took) break;
        }
        return out;
    }
    std::shuffle(cands.begin(), cands.end(), rng);
    cands.resize(target);
    return cands;
}

// Appends pairs for scan i, first against its adjacent scans and then against the reference. It
// just reads the shared state, which lets several scans run at once. The tests go from partner
// distance to normal agreement to distance along the normal, and a sample failing one adds no pair
// for that partner.
void scanCorrespondences(const MatchState& state, int32_t i, int32_t level, double gate,
                         std::vector<Correspondence>& out) {
    const Problem& pb = *state.problem;
    const Options& o = *state.options;
    const ScanWork& wi = *pb.works[size_t(i)];
    if (!wi.usable) return;
    const glm::dmat4& Pi = pb.corrections[size_t(i)];
    // The 3 by 3 part turns normals without applying the translation.
    const glm::dmat3 Ri(Pi);
    const std::vector<int32_t>& samples = state.samples[size_t(i)];
    auto sigmaOf = [&](double range) { return o.sigma0 + o.sigmaPerMetre * range; };
    for (int32_t j : state.adjacency[size_t(i)]) {
        const ScanWork& wj = *pb.works[size_t(j)];
        if (!wj.usable || size_t(level) >= wj.images.size()) continue;
        const glm::dmat4& Pj = pb.corrections[size_t(j)];
        // Scan j's images and station are in its own frame, so a sample has to be brought back
        // through j's correction before it can be projected.
        const glm::dmat4 Pjinv = glm::inverse(Pj);
        const glm::dmat3 Rj(Pj);
        const LevelImage& im = wj.images[size_t(level)];
        const int32_t width0 = wj.images[0].width;
        for (int32_t s : samples) {
            const glm::dvec3 q = glm::dvec3(Pi * glm::dvec4(pb.scaled(size_t(i), wi.points[size_t(s)]), 1.0));
            const glm::dvec3 qj = glm::dvec3(Pjinv * glm::dvec4(q, 1.0));
            int32_t partner = -1;
            if (o.correspondenceMode == 1) {
                if (size_t(j) >= state.hashes.size() || state.hashIndex[size_t(j)].empty()) continue;
                // The search radius is wider than the gate because the gate itself is applied
                // later, to the distance along the normal.
                const int32_t h = state.hashes[size_t(j)].nearest(float(q.x), float(q.y), float(q.z), 3.0 * gate);
                if (h < 0) continue;
                // The hash answers with a position in its own compact point list; hashIndex turns
                // that into an index into wj.points.
                partner = state.hashIndex[size_t(j)][size_t(h)];
            } else {
                const glm::dvec3 d = qj - wj.station;
                int32_t cell = -1;
                if (wj.fromGrid) {
                    const int32_t bin = directionCell(d, wj.lookupStep, wj.azimuthBins, wj.elevationBins);
                    int32_t k = wj.lookup[size_t(bin)];
                    // A direction between the other scan's rays may hit an empty bin. The first
                    // filled neighbour in row order will do, since the 3 by 3 search in the image
                    // below still picks by distance.
                    if (k < 0) {
                        const int32_t br = bin / wj.azimuthBins, bc = bin % wj.azimuthBins;
                        for (int32_t dr = -1; dr <= 1 && k < 0; ++dr) {
                            const int32_t rr = br + dr;
                            if (rr < 0 || rr >= wj.elevationBins) continue;
                            for (int32_t dc = -1; dc <= 1 && k < 0; ++dc) {
                                const int32_t cc = ((bc + dc) % wj.azimuthBins + wj.azimuthBins) % wj.azimuthBins;
                                k = wj.lookup[size_t(rr) * size_t(wj.azimuthBins) + size_t(cc)];
                            }
                        }
                    }
                    if (k < 0) continue;
                    // Each pyramid level halves rows and columns, so a shift by the level finds
                    // the coarser cell. For k = 2605 and width 1000, row 2 and column 605 become
                    // row 0 and column 151 at level 2.
                    const int32_t row = (k / width0) >> level, col = (k % width0) >> level;
                    if (row >= im.height || col >= im.width) continue;
                    cell = row * im.width + col;
                } else {
                    cell = directionCell(d, im.step, im.width, im.height);
                }
                const int32_t cr = cell / im.width, cc0 = cell % im.width;
                double best = 0.0;
                // Chooses the candidate closest in space among the nine cells, not the one closest
                // in direction. The value of best has no meaning until partner is set.
                for (int32_t dr = -1; dr <= 1; ++dr) {
                    const int32_t rr = cr + dr;
                    if (rr < 0 || rr >= im.height) continue;
                    for (int32_t dc = -1; dc <= 1; ++dc) {
                        const int32_t cc = ((cc0 + dc) % im.width + im.width) % im.width;
                        const int32_t p = im.cells[size_t(rr) * size_t(im.width) + size_t(cc)];
                        // A zero weight marks a point whose normal was missing, too uneven or too
                        // grazing.
                        if (p < 0 || !(wj.weights[size_t(p)] > 0.0f)) continue;
                        const glm::dvec3 e = pb.scaled(size_t(j), wj.points[size_t(p)]) - qj;
                        const double dd = glm::dot(e, e);
                        if (partner < 0 || dd < best) partner = p, best = dd;
                    }
                }
                if (partner < 0) continue;
            }
            const glm::dvec3 local = pb.scaled(size_t(j), wj.points[size_t(partner)]);
            // Limits the offset along the surface too, which the later test along the normal does
            // not see.
            if (glm::length(local - qj) > 3.0 * gate) continue;
            const glm::dvec3 ni = Ri * glm::dvec3(wi.normals[size_t(s)]);
            const glm::dvec3 nj = Rj * glm::dvec3(wj.normals[size_t(partner)]);
            // Both normals face their own scanner, so the two sides of a thin wall give a dot
            // product near -1 instead of passing as one surface.
            if (glm::dot(ni, nj) < state.cosLimit) continue;
            glm::dvec3 n = o.bisectorNormal ? ni + nj : nj;
            const double len = glm::length(n);
            // Nearly opposite normals cancel in the sum and leave no usable direction; the negated
            // form also rejects a NaN.
            if (!(len >= 1e-9)) continue;
            n /= len;
            const glm::dvec3 pbw = glm::dvec3(Pj * glm::dvec4(local, 1.0));
            // Measures distance along the normal, so a pair may be offset sideways on a flat
            // surface and still pass.
            if (std::fabs(glm::dot(n, q - pbw)) > gate) continue;
            double w = 1.0;
            if (o.noiseWeights) {
                const double sa = sigmaOf(wi.ranges[size_t(s)]), sb = sigmaOf(wj.ranges[size_t(partner)]);
                // Steep incidence counts more and noisy long ranges less. With both incidence
                // weights 1 and both sigmas 0.005, the result is 1 / 0.00005 * 0.0001 = 2.
                w = double(wi.weights[size_t(s)]) * double(wj.weights[size_t(partner)]) / (sa * sa + sb * sb) * 1e-4;
            }
            out.push_back(Correspondence{i, j, q, pbw, n, w});
        }
    }
    if (state.refLevels.empty() || size_t(level) >= state.refLevels.size()) return;
    const RefLevel& ref = state.refLevels[size_t(level)];
    if (ref.points.empty()) return;
    // The station is moved by the same correction as the samples, so that it can be compared with
    // reference points in the common frame.
    const glm::dvec3 S = glm::dvec3(Pi * glm::dvec4(wi.station, 1.0));
    for (int32_t s : samples) {
        const glm::dvec3 q = glm::dvec3(Pi * glm::dvec4(pb.scaled(size_t(i), wi.points[size_t(s)]), 1.0));
        // Unlike the search between scans, this one uses the plain gate as its radius.
        const int32_t k = ref.hash.nearest(float(q.x), float(q.y), float(q.z), gate);
        if (k < 0) continue;
        const glm::dvec3 pr(ref.points[3 * size_t(k)], ref.points[3 * size_t(k) + 1], ref.points[3 * size_t(k) + 2]);
        glm::dvec3 nr(ref.normals[3 * size_t(k)], ref.normals[3 * size_t(k) + 1], ref.normals[3 * size_t(k) + 2]);
        // Reference points carry no scanner position, so their normals are turned towards this
        // scan's station before the two are compared.
        if (glm::dot(S - pr, nr) < 0.0) nr = -nr;
        const glm::dvec3 ni = Ri * glm::dvec3(wi.normals[size_t(s)]);
        if (glm::dot(nr, ni) < state.cosLimit) continue;
        glm::dvec3 n = o.bisectorNormal ? nr + ni : nr;
        const double len = glm::length(n);
        if (!(len >= 1e-9)) continue;
        n /= len;
        if (std::fabs(glm::dot(n, q - pr)) > gate) continue;
        double w = 1.0;
        if (o.noiseWeights) {
            const double sa = sigmaOf(wi.ranges[size_t(s)]);
            // The reference has no range of its own, so it is given the base sigma alone.
            w = double(wi.weights[size_t(s)]) / (o.sigma0 * o.sigma0 + sa * sa) * 1e-4;
        }
        // The index -1 in place of a partner scan marks the fixed reference.
        out.push_back(Correspondence{i, -1, q, pr, n, w * o.referenceWeight});
    }
}

// Replaces the contents of out. The lists are joined in scan order after the parallel loop, so the
// order of the pairs does not depend on how the threads ran.
void findCorrespondences(MatchState& state, int32_t level, double gate, std::vector<Correspondence>& out) {
    const Problem& pb = *state.problem;
    const size_t n = pb.works.size();
    if (state.options->correspondenceMode == 1) {
        // The hashed points are stored in corrected positions, so they are rebuilt on each call to
        // follow the current corrections.
        state.hashPoints.assign(n, {});
        state.hashIndex.assign(n, {});
        state.hashes.assign(n, VoxelHash{});
        for (size_t j = 0; j < n; ++j) {
            const ScanWork& w = *pb.works[j];
            // A scan skipped here keeps an empty hashIndex, which scanCorrespondences tests before
            // it searches.
            if (!w.usable || size_t(level) >= w.images.size()) continue;
            const glm::dmat4& P = pb.corrections[j];
            for (int32_t p : w.images[size_t(level)].cells) {
                if (p < 0 || !(w.weights[size_t(p)] > 0.0f)) continue;
                const glm::dvec3 q = glm::dvec3(P * glm::dvec4(pb.scaled(j, w.points[size_t(p)]), 1.0));
                state.hashPoints[j].insert(state.hashPoints[j].end(), {float(q.x), float(q.y), float(q.z)});
                state.hashIndex[j].push_back(p);
            }
            state.hashes[j].build(state.hashPoints[j], std::max(gate, 0.02));
        }
    }
    // One list per scan lets the workers append without locking.
    std::vector<std::vector<Correspondence>> lists(n);
    parallelForWorkers(
        uint64_t(n), 1,
        [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) scanCorrespondences(state, int32_t(i), level, gate, lists[i]);
        },
        nullptr, 0.0f, 0.0f);
    out.clear();
    for (auto& l : lists) out.insert(out.end(), l.begin(), l.end());
}

// Returns true with no levels when the reference is too small, which simply turns the reference
// search off. False means cancelled, and out may then hold unfinished levels.
bool buildReferenceLevels(const RefIn& ref, const Problem& problem, const Options& options, int levels,
                          Control* control, std::vector<RefLevel>& out, uint64_t* referencePoints, std::string* error) {
    out.clear();
    if (referencePoints) *referencePoints = 0;
    // This counts floats, three per point, so the limit is 1000 points.
    if (ref.xyz.size() < 3000) return true;
    const int L = std::clamp(levels, 1, 5);
    if (control) {
        control->stage.store(3);
        control->current.store(0);
        control->total.store(L);
    }
    // The box is taken from the scans' points before any correction, and the margin of 2 on each
    // side leaves them room to move. Without points it stays inverted and rejects the whole
    // reference.
    glm::dvec3 lo(1e300), hi(-1e300);
    for (const ScanWork* w : problem.works)
        for (const glm::vec3& p : w->points) {
            lo = glm::min(lo, glm::dvec3(p));
            hi = glm::max(hi, glm::dvec3(p));
        }
    lo -= glm::dvec3(2.0);
    hi += glm::dvec3(2.0);
    std::vector<float> kept;
    for (size_t i = 0; i + 2 < ref.xyz.size(); i += 3) {
        const float x = ref.xyz[i], y = ref.xyz[i + 1], z = ref.xyz[i + 2];
        if (std::isnan(x)) continue;
        if (x < lo.x || x > hi.x || y < lo.y || y > hi.y || z < lo.z || z > hi.z) continue;
        kept.insert(kept.end(), {x, y, z});
    }
    if (referencePoints) *referencePoints = kept.size() / 3;
    out.resize(size_t(L));  // built in place: each hash points at its own level's array
    for (int l = 0; l < L; ++l) {
        // Cancelling is checked between levels, so a level already begun is completed first.
        if (control && control->cancel && control->cancel->load()) {
            if (error) *error = "cancelled";
            return false;
        }
        if (control) control->current.store(l);
        const double gate = srLevelGate(options, L, l);
        // Four voxels span the gate, down to a smallest voxel: a gate of 0.3 asks for 0.075.
        const double voxel = std::max(gate / 4.0, options.minReferenceVoxel);
        RefLevel& lv = out[size_t(l)];
        voxelDownsample(kept, voxel, options.maxReferencePoints, lv.points);
        VoxelHash tmp;
        // This temporary hash serves the normal estimate, whose radius is three voxels; the stored
        // one is sized for partner searches.
        tmp.build(lv.points, 3.0 * voxel);
        estimateNormals(lv.points, tmp, 3.0 * voxel, lv.normals, true);
        // The cell follows the gate until the voxel floor takes over: gate 0.08 with voxel 0.05
        // gives 0.1.
        lv.hash.build(lv.points, std::max(2.0 * voxel, gate));
    }
    return true;
}

}  // namespace tolm::sr
