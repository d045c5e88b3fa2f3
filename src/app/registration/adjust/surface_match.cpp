// V2's matching pass: the planes of connected clouds paired through four gates (angle,
// distance, overlap, near) and turned into point-to-plane samples where both clouds have
// points; complex samples fitted to the nearest agreeing complex point of a connected cloud.
#include "registration/adjust/surface_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/mat3x3.hpp>

#include "registration/engines/voxel_hash.h"

namespace tolm::pr {

// Sides, cell size and counts are copied unscaled, so the correction has to be rigid. The
// occupancy image is not copied, which is why overlapSamples takes the measured plane beside the
// moved one.
Plane planeToWorld(const Plane& p, const glm::dmat4& correction) {
    const glm::dmat3 R(correction);
    const glm::dvec3 t(correction[3]);
    Plane out;
    out.normal = R * p.normal;
    out.origin = R * p.origin + t;
    out.axisU = R * p.axisU;
    out.axisV = R * p.axisV;
    out.sideU = p.sideU;
    out.sideV = p.sideV;
    out.cell = p.cell;
    out.cols = p.cols;
    out.rows = p.rows;
    out.filled = p.filled;
    out.rms = p.rms;
    return out;
}

// Tests the occupied cells of A against the occupancy of B and returns the shared area in square
// units of the cell size. Up to 64 of the shared cell centres are appended to out as points of A
// measured against B's plane. The result depends on direction, so matchPlanes calls it both ways.
// Geometry comes from the moved planes, occupancy from the measured ones.
double overlapSamples(const Plane& A, const Plane& Ameas, const Plane& B, const Plane& Bmeas, int32_t cloudA,
                      int32_t cloudB, std::vector<Sample>& out) {
    double sMin = 1e300, sMax = -1e300, tMin = 1e300, tMax = -1e300;
    for (int c = 0; c < 4; ++c) {
        // Bit 0 of c selects the far end along U and bit 1 the far end along V, so c = 3 is the
        // corner opposite the origin. The box of these corners in B's axes lets pairs lying apart
        // leave before any cell is visited.
        const glm::dvec3 corner = A.origin + ((c & 1) ? A.sideU : 0.0) * A.axisU + ((c & 2) ? A.sideV : 0.0) * A.axisV;
        const double s = glm::dot(corner - B.origin, B.axisU), t = glm::dot(corner - B.origin, B.axisV);
        sMin = std::min(sMin, s), sMax = std::max(sMax, s), tMin = std::min(tMin, t), tMax = std::max(tMax, t);
    }
    if (sMax < 0.0 || sMin > B.sideU || tMax < 0.0 || tMin > B.sideV) return 0.0;
    if (A.cols <= 0 || A.rows <= 0 || !(B.cell > 0.0)) return 0.0;
    const size_t aCells = size_t(A.cols) * size_t(A.rows), bCells = size_t(B.cols) * size_t(B.rows);
    // The images must hold at least cols * rows entries, since the loops below index them without
    // further checks.
    if (Ameas.occupancy.size() < aCells || Bmeas.occupancy.size() < bCells) return 0.0;
    // Strides over large images so that about 4096 cells are visited. With 256 x 128 cells, 32768
    // / 4096 is 8, its root 2.83 rounds up to 3, and 86 x 43 = 3698 cells are tested.
    const int step = std::max(1, int(std::ceil(std::sqrt(double(A.cols) * double(A.rows) / 4096.0))));
    std::vector<glm::dvec3> hits;
    for (int r = 0; r < A.rows; r += step)
        for (int c = 0; c < A.cols; c += step) {
            if (!Ameas.occupancy[size_t(r) * size_t(A.cols) + size_t(c)]) continue;
            const glm::dvec3 P = A.origin + A.axisU * ((c + 0.5) * A.cell) + A.axisV * ((r + 0.5) * A.cell);
            const double s = glm::dot(P - B.origin, B.axisU) / B.cell, t = glm::dot(P - B.origin, B.axisV) / B.cell;
            // The negated comparisons also drop NaN, and the limits keep the integer casts below
            // inside B's image.
            if (!(s >= 0.0) || !(t >= 0.0) || s >= double(B.cols) || t >= double(B.rows)) continue;
            if (Bmeas.occupancy[size_t(int(t)) * size_t(B.cols) + size_t(int(s))]) hits.push_back(P);
        }
    const size_t m = hits.size();
    // A hit stands for a block of step x step cells. 100 hits with step 3 and cell 0.05 give 100 *
    // 0.15 * 0.15 = 2.25.
    const double area = double(m) * (step * A.cell) * (step * A.cell);
    if (m > 0) {
        const size_t K = std::min<size_t>(64, m);
        const double offset = glm::dot(B.normal, B.origin);
        for (size_t k = 0; k < K; ++k)
            out.push_back(Sample{cloudA, cloudB, hits[m * k / K], B.normal, offset, area / double(K)});
    }
    return area;
}

// The residuals are unweighted: a sample's own weight plays no part. A residual enters the sums of
// both its clouds but the overall total once, so the cloud counts add up to more than the number
// of samples. A cloud without samples reports 0, as does an empty list.
double sampleRms(int32_t clouds, const std::vector<Sample>& samples, std::vector<double>* cloudRms,
                 std::vector<uint64_t>* cloudCount) {
    std::vector<double> sums(size_t(std::max(clouds, 0)), 0.0);
    std::vector<uint64_t> counts(sums.size(), 0);
    double total = 0.0;
    for (const Sample& s : samples) {
        const double r = glm::dot(s.normal, s.point) - s.offset;
        total += r * r;
        for (int32_t c : {s.cloudA, s.cloudB})
            if (c >= 0 && c < clouds) sums[size_t(c)] += r * r, ++counts[size_t(c)];
    }
    if (cloudRms) {
        cloudRms->assign(sums.size(), 0.0);
        for (size_t i = 0; i < sums.size(); ++i)
            (*cloudRms)[i] = counts[i] ? std::sqrt(sums[i] / double(counts[i])) : 0.0;
    }
    if (cloudCount) *cloudCount = counts;
    return samples.empty() ? 0.0 : std::sqrt(total / double(samples.size()));
}

// Moves the measured planes by the current corrections, sends the plane pairs of connected clouds
// through the gates from cheapest to dearest, then adds the complex samples. The outputs are reset
// first, so a call replaces the earlier matching and can be repeated after the corrections change.
// Returns the number of plane pairs matched; complex samples are counted separately.
int32_t matchPlanes(const Work& work, std::vector<Sample>& samples, std::vector<int32_t>& matchCounts,
                    std::vector<uint64_t>* complexFitted, uint64_t* complexTotal, bool verbose) {
    const Options& o = *work.options;
    const size_t n = size_t(work.n);
    samples.clear();
    matchCounts.assign(n, 0);
    if (complexFitted) complexFitted->assign(n, 0);
    if (complexTotal) *complexTotal = 0;
    int32_t matches = 0;
    size_t candidates = 0, rejAngle = 0, rejDist = 0, rejOverlap = 0, rejNear = 0;
    std::vector<std::vector<Plane>> moved(n);
    for (size_t i = 0; i < n; ++i)
        for (const Plane& p : work.planes[i]) moved[i].push_back(planeToWorld(p, work.corrections[i]));
    const double cosAngle = std::cos(double(o.matchAngle) * M_PI / 180.0);
    const double md = o.matchDistance;
    std::vector<Sample> temp;
    for (const auto& [a, b] : work.connections) {
        const bool both = work.hasStation[size_t(a)] && work.hasStation[size_t(b)];
        for (size_t ia = 0; ia < moved[size_t(a)].size(); ++ia) {
            const Plane& A = moved[size_t(a)][ia];
            for (size_t ib = 0; ib < moved[size_t(b)].size(); ++ib) {
                const Plane& B = moved[size_t(b)][ib];
                ++candidates;
                const double dot = glm::dot(A.normal, B.normal);
                // With a station on both sides the sign of the normals counts, so two opposite
                // faces of a wall (dot near -1) do not pair. If either station is missing the sign
                // is ignored and only the angle between the planes matters.
                if ((both ? dot : std::fabs(dot)) < cosAngle) {
                    ++rejAngle;
                    continue;
                }
                const glm::dvec3 cA = A.origin + A.axisU * (A.sideU / 2) + A.axisV * (A.sideV / 2);
                const glm::dvec3 cB = B.origin + B.axisU * (B.sideU / 2) + B.axisV * (B.sideV / 2);
                const double dA = std::fabs(glm::dot(cA - B.origin, B.normal));
                const double dB = std::fabs(glm::dot(cB - A.origin, A.normal));
                // Only a pair failing both ways is rejected. With a limit of 0.05, distances 0.08
                // and 0.03 pass, because a slight tilt can carry the centre of one plane far from
                // the other's while the reverse distance stays small.
                if (dA > md && dB > md) {
                    ++rejDist;
                    if (verbose && std::fabs(dot) > 0.99)
                        std::fprintf(stderr, "   dist-reject %d:%zu %d:%zu  n (%+.2f %+.2f %+.2f) dt %+.3f  %.3f / %.3f m\n",
                                     a, ia, b, ib, A.normal.x, A.normal.y, A.normal.z, dot, dA, dB);
                    continue;
                }
                temp.clear();
                const Plane& Am = work.planes[size_t(a)][ia];
                const Plane& Bm = work.planes[size_t(b)][ib];
                // Both directions append to temp, so the gates below judge the samples of the two
                // together, while the overlap gate needs just the larger area to be sufficient.
                const double areaAB = overlapSamples(A, Am, B, Bm, a, b, temp);
                const double areaBA = overlapSamples(B, Bm, A, Am, b, a, temp);
                if (std::max(areaAB, areaBA) < o.minOverlap) {
                    ++rejOverlap;
                    if (verbose)
                        std::fprintf(stderr,
                                     "   overlap-reject %d:%zu %d:%zu  n (%+.2f %+.2f %+.2f)  %.3f / %.3f m  overlap %.2f / %.2f m2\n",
                                     a, ia, b, ib, A.normal.x, A.normal.y, A.normal.z, dA, dB, areaAB, areaBA);
                    continue;
                }
                size_t nearCount = 0;
                double meanR = 0.0;
                for (const Sample& s : temp) {
                    const double r = glm::dot(s.normal, s.point) - s.offset;
                    meanR += r;
                    if (std::fabs(r) <= md) ++nearCount;
                }
                // At least half of the samples must lie within the match distance; exactly half
                // passes, for example 32 of 64.
                if (2 * nearCount < temp.size()) {
                    ++rejNear;
                    continue;
                }
                if (verbose)
                    std::fprintf(stderr,
                                 "   MATCH %d:%zu %d:%zu  n (%+.2f %+.2f %+.2f)  %.3f / %.3f m  overlap %.2f / %.2f m2  mean r %+.4f\n",
                                 a, ia, b, ib, A.normal.x, A.normal.y, A.normal.z, dA, dB, areaAB, areaBA,
                                 meanR / double(std::max<size_t>(1, temp.size())));
                // Samples beyond the distance are left out even though their pair is accepted, so
                // an accepted pair may contribute fewer samples than temp held.
                for (const Sample& s : temp)
                    if (std::fabs(glm::dot(s.normal, s.point) - s.offset) <= md) samples.push_back(s);
                ++matches;
                ++matchCounts[size_t(a)];
                ++matchCounts[size_t(b)];
            }
        }
    }
    uint64_t complexCount = 0;
    if (o.useComplex) {
        std::vector<std::vector<glm::dvec3>> sp(n), sn(n), tp(n), tn(n);
        std::vector<std::vector<float>> tf(n);
        std::vector<VoxelHash> hashes(n);
        for (size_t i = 0; i < n; ++i) {
            const glm::dmat4& Q = work.corrections[i];
            const glm::dmat3 R(Q);
            for (size_t k = 0; k < work.complexPos[i].size(); ++k) {
                sp[i].push_back(glm::dvec3(Q * glm::dvec4(work.complexPos[i][k], 1.0)));
                sn[i].push_back(R * work.complexNrm[i][k]);
            }
            for (size_t k = 0; k < work.targetPos[i].size(); ++k) {
                tp[i].push_back(glm::dvec3(Q * glm::dvec4(work.targetPos[i][k], 1.0)));
                tn[i].push_back(R * work.targetNrm[i][k]);
                // The hash is built from single precision copies in the same order as tp and tn,
                // so the index it returns addresses those arrays, and residuals still use the
                // double precision positions.
                tf[i].insert(tf[i].end(), {float(tp[i].back().x), float(tp[i].back().y), float(tp[i].back().z)});
            }
            if (!tf[i].empty()) hashes[i].build(tf[i], std::max(double(o.matchDistance), 0.02));
        }
        const double cosC = std::cos(double(o.complexAngle) * M_PI / 180.0);
        // A complex sample stands for one voxel face, which puts its weight in the same unit as
        // the plane areas. With voxel 0.1 and a factor of 1 the weight is 0.01.
        const double weight = double(o.complexWeight) * double(o.complexVoxel) * double(o.complexVoxel);
        for (const auto& [a, b] : work.connections) {
            const bool both = work.hasStation[size_t(a)] && work.hasStation[size_t(b)];
            for (int dir = 0; dir < 2; ++dir) {
                const size_t src = size_t(dir == 0 ? a : b), dst = size_t(dir == 0 ? b : a);
                if (sp[src].empty() || tp[dst].empty()) continue;
                for (size_t k = 0; k < sp[src].size(); ++k) {
                    const glm::dvec3& p = sp[src][k];
                    // Only the one target returned here is tested. If its normal disagrees, the
                    // sample is dropped without trying another.
                    const int32_t t = hashes[dst].nearest(float(p.x), float(p.y), float(p.z), md);
                    if (t < 0) continue;
                    const glm::dvec3& q = tp[dst][size_t(t)];
                    const glm::dvec3& m = tn[dst][size_t(t)];
                    double c = glm::dot(m, sn[src][k]);
                    if (!both) c = std::fabs(c);
                    if (c < cosC) continue;
                    if (std::fabs(glm::dot(p - q, m)) > md) continue;
                    // The plane belongs to the target: its normal and dot(m, q) as offset make the
                    // residual the distance of p from the target's tangent plane.
                    samples.push_back(Sample{int32_t(src), int32_t(dst), p, m, glm::dot(m, q), weight});
                    ++complexCount;
                    // Both clouds are credited, so the per-cloud counts sum to twice complexTotal.
                    if (complexFitted) ++(*complexFitted)[src], ++(*complexFitted)[dst];
                }
            }
        }
    }
    if (complexTotal) *complexTotal = complexCount;
    if (verbose)
        std::fprintf(stderr, "MATCHING: %zu candidates -> %d matches; rejected: angle %zu, distance %zu, overlap %zu, near %zu; complex samples %zu\n",
                     candidates, matches, rejAngle, rejDist, rejOverlap, rejNear, size_t(complexCount));
    return matches;
}

}  // namespace tolm::pr
