// Moving objects by free space: every station becomes a range panorama, a point that other
// stations saw clearly through is a seed, seeds are grouped in voxels into candidates, and a
// candidate the size and shape of a person or a vehicle, standing on the ground, is kept.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <array>
#include <numeric>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "analysis/detect/detect_internal.h"
#include "edit/parallel_for.h"

namespace tolm {

namespace {

// Finds objects that were present in one scan but gone in others, by comparing each cloud with the
// range panoramas of the other stations. The panoramas are built once and shared; then each cloud
// in turn gets a flag per point (0 undecided, 1 seen through, 2 confirmed static, 4 weakly seen
// through). Seed points with flag 1 are grouped into voxel components, which become candidates,
// gather nearby points, are measured and then tested. The steps on a cloud must keep their order,
// since each reads what the earlier ones left in the scene, the candidates or the flags.
constexpr double mdPi = 3.14159265358979323846;

// Everything measured about one candidate, filled step by step from the seed voxels to the tests.
// Heights start at 1e30 for no value yet, and readers check for less than 1e29 before they use
// one.
struct MdCandidate {
    MovingObjectStats stats;
    // Static points below this height are not counted as around the candidate, so the ground at
    // its foot does not count against it.
    float baseHeight = 0.0f;
    float groundMin = 1e30f;   // lowest static point in the candidate's own ground cells
    float groundRing = 1e30f;  // and in the ring around them
    float overGround = 1e30f;  // least height of a member, or a point it rests on, over its own cell's ground
    std::vector<uint32_t> restsOn;  // the unjudged points under it that it stands on
    // Sums over offsets from the first member rather than raw coordinates, since squares of large
    // coordinates would swallow the small spread that mdShape needs.
    double sums[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // dx, dy, dz, xx, xy, xz, yy, yz, zz
    float first[3] = {0, 0, 0};
    // The plain sum of all usable member normals. It is kept apart from mean, which is refined
    // later, because the scatter in mdTest needs the unrefined sum.
    double normalSum[3] = {0, 0, 0};
    uint32_t normalCount = 0;
    uint32_t flatCount = 0;
    bool hasMean = false;
    double mean[3] = {0, 0, 0};
    // Flat x, y, z triples of a thinned set of members, the layout planarShare reads.
    std::vector<float> samples;
};

// A connected group of seed voxels. The lo and hi are voxel indices and both inclusive, so the
// extent along an axis is hi - lo + 1 voxels.
struct MdComponent {
    std::vector<uint64_t> voxels;
    uint64_t points = 0;
    int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

struct MdMember {
    uint32_t point;
    int32_t cand;
};

bool mdCancelled(const std::atomic<bool>* c) { return c && c->load(); }
void mdProgress(std::atomic<float>* p, float v) {
    if (p) p->exchange(v);
}

// Each worker grows its own box and the boxes are joined afterwards, so no lock is needed. Points
// with a coordinate that is not finite are left out, as one infinity would stretch the box without
// limit. A cloud with no finite point returns a box with valid false, and the caller then skips
// it.
DetectBox mdBounds(const DetectCloudInput& c, int32_t threads) {
    const size_t T = detectWorkers(c.count, 65536, threads);
    std::vector<DetectBox> boxes(std::max<size_t>(T, 1));
    parallelFor(c.count, T, [&](size_t w, size_t b, size_t e) {
        DetectBox& bx = boxes[w];
        for (size_t i = b; i < e; ++i) {
            const float* p = pointAt(c.points, c.stride, i);
            if (std::isnan(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[0])) continue;
            for (int a = 0; a < 3; ++a) {
                bx.lo[a] = std::min(bx.lo[a], p[a]);
                bx.hi[a] = std::max(bx.hi[a], p[a]);
            }
            bx.valid = true;
        }
    });
    DetectBox out;
    for (const DetectBox& bx : boxes) {
        if (!bx.valid) continue;
        out.valid = true;
        for (int a = 0; a < 3; ++a) {
            out.lo[a] = std::min(out.lo[a], bx.lo[a]);
            out.hi[a] = std::max(out.hi[a], bx.hi[a]);
        }
    }
    return out;
}

// Per axis the gap is zero when q lies between the faces, so a station inside the box has distance
// 0. A station 3 m beyond it in x and 4 m in y is 5 m away.
double mdDistanceToBox(const double q[3], const DetectBox& b) {
    double s = 0.0;
    for (int a = 0; a < 3; ++a) {
        double g = 0.0;
        if (q[a] < b.lo[a]) g = b.lo[a] - q[a];
        if (q[a] > b.hi[a]) g = q[a] - b.hi[a];
        s += g * g;
    }
    return std::sqrt(s);
}

// Panoramas of the station clouds, each built by one worker pulling from a shared counter.
int32_t mdBuildPanoramas(const std::vector<DetectCloudInput>& clouds, const std::vector<int32_t>& stationList,
                         const MovingParams& p, int32_t T, const std::atomic<bool>* cancel,
                         std::vector<RangePanorama>& panoramas) {
    const uint64_t S = stationList.size();
    // The bin budget is shared equally between the stations. The caller has made sure that there
    // are at least two, so the division is defined.
    const uint64_t B = std::max<uint64_t>(1, p.panoramaBudget / S);
    const int32_t k = std::clamp(p.gridStep, 1, 8);
    uint64_t gridBins = 0;
    for (int32_t i : stationList) {
        const DetectCloudInput& c = clouds[size_t(i)];
        if (!gridUsable(c)) continue;
        // Rows and columns are divided by the step and rounded up, so 1000 rows at step 3 count as
        // 334.
        gridBins += uint64_t((c.gridRows + k - 1) / k) * uint64_t((c.gridColumns + k - 1) / k) * 2;
    }
    // The grids are used for all stations that have one or for none: their bins together must fit
    // the budget.
    const bool gridMode = p.useScanGrids && gridBins > 0 && gridBins <= p.panoramaBudget;
    std::atomic<uint64_t> next{0};
    std::atomic<int32_t> gridCount{0};
    const size_t W = size_t(std::min<uint64_t>(S, uint64_t(std::max(1, T))));
    // Each worker loops on the shared counter instead of taking a fixed range, so a station with a
    // large cloud does not hold up the others. An index is handed out once, and its worker alone
    // writes that panorama. After a cancel some panoramas stay unbuilt, so the caller has to check
    // the flag again.
    parallelFor(W, W, [&](size_t, size_t, size_t) {
        for (;;) {
            if (mdCancelled(cancel)) return;
            const uint64_t n = next.fetch_add(1);
            if (n >= S) return;
            const int32_t i = stationList[size_t(n)];
            const DetectCloudInput& c = clouds[size_t(i)];
            const glm::dvec3 st(c.station[0], c.station[1], c.station[2]);
            RangePanorama& pano = panoramas[size_t(i)];
            // When building from the grid fails, control falls through to the angular panorama
            // below, so the station can still judge.
            if (gridMode && gridUsable(c) &&
                pano.buildFromGrid(c.points, c.count, uint32_t(c.stride), c.gridCells, c.gridColumns, c.gridRows,
                                   &st, k)) {
                gridCount.fetch_add(1);
                continue;
            }
            // The coarser of two cell sizes in degrees: one keeps the panorama within its budget,
            // the other keeps enough points per bin for a sparse cloud. With B at 6,480,000 the
            // first is sqrt(0.01) = 0.1; with pointsPerBin 1 and 82,506 points the second is
            // sqrt(41253 / 41253) = 1.0, so 1.0 is taken. The clamp keeps the result from 0.1 to
            // 1.0.
            double cell = std::max(std::sqrt(64800.0 / double(B)),
                                   std::sqrt(std::max(p.pointsPerBin, 0.5) * 41253.0 / (double(c.count) / 2.0)));
            cell = std::clamp(cell, 0.1, 1.0);
            pano.build(c.points, c.count, uint32_t(c.stride), &st, cell, c.count);
        }
    });
    return gridCount.load();
}

// One worker's tallies, kept per worker and added up at the end so that the point loop shares no
// counter.
struct MdCounts {
    uint64_t tested = 0, confirmed = 0, through = 0, weak = 0;
};

// One flag per point from what the judges saw along its ray.
bool mdVisibility(const DetectCloudInput& c, const std::vector<const RangePanorama*>& judges, const MovingParams& p,
                  int32_t T, const std::atomic<bool>* cancel, std::vector<uint8_t>& flags, MovingCloudResult& res) {
    const size_t W = detectWorkers(c.count, 16384, T);
    std::vector<MdCounts> counts(std::max<size_t>(W, 1));
    const bool useNormals = c.normals && p.maxIncidenceTan > 0.0;
    // A beam into the sky returns nothing: an empty bin above a judge's horizon is free space,
    // the clearest there is (a person on a bank against the sky is judged by it).
    std::vector<int32_t> skyRows;
    for (const RangePanorama* J : judges) skyRows.push_back(J->skyRowAbove(p.skyAbove));
    parallelFor(c.count, W, [&](size_t w, size_t b, size_t e) {
        MdCounts& k = counts[w];
        for (size_t i = b; i < e; ++i) {
            // The cancel flag is read once per 65,536 points, which keeps the atomic load out of
            // the hot loop.
            if ((i & 0xFFFF) == 0 && mdCancelled(cancel)) return;
            const float* pt = pointAt(c.points, c.stride, i);
            if (std::isnan(pt[0])) continue;
            float n[3];
            const bool hasN = useNormals && pointNormal(c.normals, c.normalStride, i, n);
            int32_t confirmations = 0, through = 0;
            bool clear = false, weak = false, seen = false;
            for (size_t q = 0; q < judges.size(); ++q) {
                const RangePanorama* J = judges[q];
                const glm::dvec3 d = glm::dvec3(pt[0], pt[1], pt[2]) - J->station;
                const double r = glm::length(d);
                if (r < p.minRange || r > p.maxRange) continue;
                double a = 0.0;
                // A bin covers a patch of surface, and on a slanted surface the range changes
                // across that patch. The allowance a is the bin's width at range r times the
                // tangent of the angle between ray and normal. A 0.1 degree bin at 50 m is about
                // 0.087 m wide, so at 60 degrees (tangent 1.73) the allowance is about 0.15 m, if
                // maxIncidenceTan permits it.
                if (hasN) {
                    const double kk = std::fabs(d.x * n[0] + d.y * n[1] + d.z * n[2]) / r;
                    // Near grazing incidence the cosine kk goes to zero and the tangent has no
                    // bound, so the limit is used directly. The inner max guards the square root
                    // against a kk that rounding has put just above 1.
                    const double t = kk > 0.001 ? std::sqrt(std::max(0.0, 1.0 - kk * kk)) / kk : p.maxIncidenceTan;
                    a = (J->cellDeg * mdPi / 180.0) * r * std::min(p.maxIncidenceTan, t);
                }
                float m;
                bool near;
                int32_t bins;
                // A judge whose probe gives no answer has no say; if this holds for every judge,
                // the point is not counted as tested and keeps flag 0.
                if (!J->probe(d, r, p.surfaceTolAbs + p.surfaceTolRel * r, m, near, bins, skyRows[q])) continue;
                seen = true;
                if (near) {
                    ++confirmations;
                    // Without a voting threshold a single confirmation settles the point, so the
                    // remaining judges need not be asked. With one, all have to be heard to
                    // compare the counts.
                    if (p.minThroughStations <= 0) break;
                } else if (bins >= p.minBinsSeen) {
                    // The margin grows with the measured range m. With m at 20 m, a relative part
                    // of 0.01 and an absolute part of 0.1 m, f is 0.3 m, so a point at 19.6 m
                    // passes the first test (19.7 > 19.6). If the slant allowance is 0.2 m it
                    // fails the second (19.5 is less than 19.6) and counts as weak only.
                    const double f = double(m) * p.freeMarginRel + p.freeMarginAbs;
                    if (double(m) - f > r) {
                        if (double(m) - f - a > r) {
                            ++through;
                            clear = true;
                        } else {
                            weak = true;
                        }
                    }
                }
            }
            if (!seen) continue;
            ++k.tested;
            // Enough clear views can outvote confirmations, for instance where another object
            // stood in the same place in a second scan. With minThroughStations 2 and throughRatio
            // 2, four clear views overrule two confirmations but three do not.
            const bool overruled = p.minThroughStations > 0 && through >= p.minThroughStations &&
                                   double(through) >= double(confirmations) * p.throughRatio;
            if (confirmations > 0 && !overruled) {
                // A static vote that stands goes first, then a clear view, then a weak one. A
                // point that judges saw without any of these outcomes counts as tested and keeps
                // flag 0, the same as an unseen point.
                flags[i] = 2;
                ++k.confirmed;
            } else if (clear) {
                flags[i] = 1;
                ++k.through;
            } else if (weak) {
                flags[i] = 4;
                ++k.weak;
            }
        }
    });
    if (mdCancelled(cancel)) return false;
    for (const MdCounts& k : counts) {
        res.tested += k.tested;
        res.confirmed += k.confirmed;
        res.seenThrough += k.through;
        res.seenThroughWeak += k.weak;
    }
    return true;
}

// Flood fill over the occupied voxels, in which voxels that share a face, an edge or a corner
// belong together. An explicit stack replaces recursion, so a large component cannot exhaust the
// call stack. Two different components are therefore at least one empty voxel apart, and
// mdCandidates relies on this when it widens them by one voxel.
std::vector<MdComponent> mdComponents(const std::unordered_map<uint64_t, uint32_t>& voxels) {
    std::vector<MdComponent> out;
    std::unordered_map<uint64_t, bool> grouped;
    grouped.reserve(voxels.size());
    std::vector<uint64_t> stack;
    for (const auto& [key, count] : voxels) {
        if (grouped.count(key)) continue;
        MdComponent comp;
        int64_t c0[3];
        unpackVoxelKey(key, c0[0], c0[1], c0[2]);
        for (int a = 0; a < 3; ++a) comp.lo[a] = comp.hi[a] = c0[a];
        grouped[key] = true;
        stack.assign(1, key);
        while (!stack.empty()) {
            const uint64_t v = stack.back();
            stack.pop_back();
            comp.voxels.push_back(v);
            comp.points += voxels.at(v);
            int64_t c[3];
            unpackVoxelKey(v, c[0], c[1], c[2]);
            for (int a = 0; a < 3; ++a) {
                comp.lo[a] = std::min(comp.lo[a], c[a]);
                comp.hi[a] = std::max(comp.hi[a], c[a]);
            }
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!dx && !dy && !dz) continue;
                        const uint64_t nk = voxelKey(c[0] + dx, c[1] + dy, c[2] + dz);
                        if (!voxels.count(nk) || grouped.count(nk)) continue;
                        // Marked when pushed rather than when popped; otherwise a voxel with
                        // several neighbours in the group would be stacked and counted more than
                        // once.
                        grouped[nk] = true;
                        stack.push_back(nk);
                    }
        }
        out.push_back(std::move(comp));
    }
    return out;
}

// Covariance sums relative to the first member, diagonalised: thickness, width, thin axis.
void mdShape(MdCandidate& c) {
    const double n = double(c.stats.members);
    const double* s = c.sums;
    const double mx = s[0] / n, my = s[1] / n, mz = s[2] / n;
    // Mean of products minus product of means. For two members with dx 0 and 2 the xx entry is 4 /
    // 2 - 1 * 1 = 1, a standard deviation of 1 m.
    const double a[3][3] = {{s[3] / n - mx * mx, s[4] / n - mx * my, s[5] / n - mx * mz},
                            {s[4] / n - mx * my, s[6] / n - my * my, s[7] / n - my * mz},
                            {s[5] / n - mx * mz, s[7] / n - my * mz, s[8] / n - mz * mz}};
    double val[3], vec[3][3];
    jacobiSym3(a, val, vec);
    int idx[3] = {0, 1, 2};
    // jacobiSym3 returns its values in no set order, so an index is sorted from small to large.
    // Thickness is the spread along the thinnest axis and width along the middle one; the longest
    // is not stored.
    std::stable_sort(idx, idx + 3, [&](int x, int y) { return val[x] < val[y]; });
    // Rounding can leave the smallest eigenvalue of a flat set slightly below zero, hence the max
    // before the root.
    c.stats.thickness = float(std::sqrt(std::max(0.0, val[idx[0]])));
    c.stats.width = float(std::sqrt(std::max(0.0, val[idx[1]])));
    // Eigenvectors are the columns of vec, so row 2 is the thin axis's z part. Its sign is
    // arbitrary; 1 means a level sheet and 0 an upright one.
    c.stats.thinAxisZ = float(std::fabs(vec[2][idx[0]]));
}

// Finds the main facing direction of each candidate and counts the normals close to it. The plain
// mean is the start, and two passes then average only the normals within 30 degrees of the current
// mean, so that side faces stop pulling it away from the main face.
void mdNormals(const DetectCloudInput& c, const std::vector<MdMember>& members, std::vector<MdCandidate>& cands,
               const MovingParams& p) {
    float n[3];
    for (const MdMember& m : members) {
        if (!pointNormal(c.normals, c.normalStride, m.point, n)) continue;
        MdCandidate& k = cands[size_t(m.cand)];
        for (int a = 0; a < 3; ++a) k.normalSum[a] += n[a];
        ++k.normalCount;
    }
    for (MdCandidate& k : cands) {
        const double len = std::sqrt(k.normalSum[0] * k.normalSum[0] + k.normalSum[1] * k.normalSum[1] +
                                     k.normalSum[2] * k.normalSum[2]);
        // Normals that cancel each other out leave no direction. Such a candidate has no mean, is
        // passed over below and ends with a flatCount of 0.
        if (len >= 1e-9) {
            k.hasMean = true;
            for (int a = 0; a < 3; ++a) k.mean[a] = k.normalSum[a] / len;
        }
    }
    const double cos30 = std::cos(30.0 * mdPi / 180.0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::array<double, 3>> sums(cands.size(), {0.0, 0.0, 0.0});
        for (const MdMember& m : members) {
            MdCandidate& k = cands[size_t(m.cand)];
            if (!k.hasMean || !pointNormal(c.normals, c.normalStride, m.point, n)) continue;
            if (n[0] * k.mean[0] + n[1] * k.mean[1] + n[2] * k.mean[2] < cos30) continue;
            for (int a = 0; a < 3; ++a) sums[size_t(m.cand)][a] += n[a];
        }
        for (size_t i = 0; i < cands.size(); ++i) {
            const auto& s = sums[i];
            const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            // When no normal lies near the current mean, the earlier mean is kept rather than
            // divided by zero.
            if (!cands[i].hasMean || len < 1e-9) continue;
            for (int a = 0; a < 3; ++a) cands[i].mean[a] = s[a] / len;
        }
    }
    const double cosFlat = std::cos(std::max(p.flatFaceAngle, 1.0) * mdPi / 180.0);
    for (const MdMember& m : members) {
        MdCandidate& k = cands[size_t(m.cand)];
        if (!k.hasMean || !pointNormal(c.normals, c.normalStride, m.point, n)) continue;
        if (n[0] * k.mean[0] + n[1] * k.mean[1] + n[2] * k.mean[2] >= cosFlat) ++k.flatCount;
    }
}

// The candidate tests in their order; the reason of the first that fails, or null.
const char* mdTest(MdCandidate& k, const DetectCloudInput& c, const MovingParams& p, size_t candIndex,
                   size_t cloudIndex) {
    MovingObjectStats& s = k.stats;
    const double n = double(s.members);
    const bool normals = c.normals != nullptr;
    const double share = normals && p.flatFaceShare >= 0.0 ? p.seedShareNormals : p.seedShare;
    // With 300 members and a share of 0.3, at least 90 members must be seeds. This turns down a
    // few seeds that gathered many undecided points around them.
    if (double(s.seedMembers) < n * share) return "seed share";
    const double bottom = double(s.boxMin[2]);
    const double height = double(s.boxMax[2]) - bottom;
    if (height < p.minHeight) return "too low";
    const double wide = std::max(double(s.boxMax[0]) - s.boxMin[0], double(s.boxMax[1]) - s.boxMin[1]);
    if (height > p.maxHeight || wide > p.maxWidth) return "too big";
    // The lift: over the ground of the candidate's own cells, point by point, so that on a slope
    // the foot is measured against the ground it stands on, not the lowest ground of the cells.
    if (!(k.groundMin < 1e29f)) k.groundMin = k.groundRing;
    // The best known height wins: the least height of a member over a static return below it, else
    // the box bottom over the lowest ground, else -1 for unknown. An unknown lift is not tested,
    // so a candidate without ground under it is not rejected as lifted.
    const double lift = k.overGround < 1e29f ? double(k.overGround)
                        : k.groundMin < 1e29f ? bottom - double(k.groundMin)
                                              : -1.0;
    if (lift > -1.0) {
        s.lift = float(std::max(0.0, lift));
        if (p.maxLift >= 0.0 && lift > p.maxLift) return "lifted";
    }
    mdShape(k);
    if (p.minThickness > 0.0 && double(s.thickness) < p.minThickness) return "thin";
    // Among static returns and held up by them, well above the lowest ground of its cells: the
    // inside of a crown. On the ground the static points about a body (its own that another scan
    // saw solid, a hedge) say nothing.
    const bool offTheGround = !(k.groundMin < 1e29f) || bottom - double(k.groundMin) > p.maxLift;
    if (p.maxAroundRatio >= 0.0 && offTheGround && double(s.around) > p.maxAroundRatio * n) return "around";
    // The seed comes from the candidate's and the cloud's index, so the random draws, and with
    // them the verdict, repeat for the same candidate order.
    s.planarShare = planarShare(k.samples, std::max(p.planeTolerance, 0.005),
                                uint32_t((candIndex + 1) * 7919 + cloudIndex));
    if (normals) {
        // With no normal near the mean the share keeps its initial value; the flat face test below
        // skips a NaN.
        if (k.flatCount && k.normalCount) s.flatFaceShare = float(double(k.flatCount) / double(k.normalCount));
        if (k.normalCount) {
            const double len = std::sqrt(k.normalSum[0] * k.normalSum[0] + k.normalSum[1] * k.normalSum[1] +
                                         k.normalSum[2] * k.normalSum[2]) /
                               double(k.normalCount);
            // One minus the length of the average normal. Normals that all point one way give 0,
            // and two opposite pairs give 1, so foliage with leaves facing everywhere scores high.
            s.normalScatter = float(std::max(0.0, 1.0 - len));
        }
    }
    if (p.maxPlanarShare >= 0.0 && double(s.planarShare) > p.maxPlanarShare) return "planar";
    if (p.foliageAroundRatio >= 0.0 && normals && k.normalCount && double(s.around) > n * p.foliageAroundRatio &&
        double(s.normalScatter) > p.foliageScatter)
        return "foliage";
    if (p.flatFaceShare >= 0.0 && !std::isnan(s.flatFaceShare) && double(s.flatFaceShare) > p.flatFaceShare &&
        double(s.planarShare) > p.flatFacePlanar)
        return "one flat face";
    return nullptr;
}

// The candidates of one judged cloud and the maps the point pass reads: the dilated voxels of
// each, the 0.5 m ground cells under and around it, and the voxel columns beneath it.
struct MdScene {
    double voxel = 0.2;
    std::vector<MdCandidate> cands;
    std::vector<const MdComponent*> comps;              // of each candidate
    // Holds each candidate's own voxels and their direct neighbours, so that points at the fringe
    // of the seeds become members too.
    std::unordered_map<uint64_t, int32_t> dilated;      // voxel -> candidate
    // Slots number the ground cells in order of insertion, and candidates that stand close
    // together share them. The per-slot vectors in MdGathered are indexed by these numbers.
    std::unordered_map<uint64_t, uint32_t> groundSlot;  // ground cell (iz 0) -> slot
    std::vector<std::vector<std::pair<uint32_t, int32_t>>> groundOf;  // per candidate: slot, ring
    std::unordered_map<uint64_t, int32_t> column;       // voxel column (iz 0) -> candidate
};

// Ground cells are 0.5 m: a person's footprint, coarse enough to hold a static return.
constexpr double mdGroundCell = 0.5;

uint64_t mdGroundKey(const float* pt) {
    return voxelKey(int64_t(std::floor(double(pt[0]) / mdGroundCell)),
                    int64_t(std::floor(double(pt[1]) / mdGroundCell)), 0);
}

// A record for a component turned down before any point was gathered: its box comes from the voxel
// edges and its seed count is capped at what 32 bits hold. The + 1 takes the far edge of the last
// voxel.
RejectedCandidate mdTooBigByCells(const MdComponent& comp, double v) {
    RejectedCandidate r;
    r.reason = "too big (cells)";
    r.stats.seedMembers = uint32_t(std::min<uint64_t>(comp.points, UINT32_MAX));
    for (int a = 0; a < 3; ++a) {
        r.stats.boxMin[a] = float(double(comp.lo[a]) * v);
        r.stats.boxMax[a] = float(double(comp.hi[a] + 1) * v);
    }
    return r;
}

// Step 8: the seed components large enough and not too big become candidates.
void mdCandidates(const std::vector<MdComponent>& comps, const MovingParams& p, MdScene& sc, MovingCloudResult& res) {
    const double v = sc.voxel;
    for (const MdComponent& comp : comps) {
        if (sc.cands.size() >= 65535) break;
        if (comp.points < p.minPoints) continue;
        const double spanX = double(comp.hi[0] - comp.lo[0] + 1) * v, spanY = double(comp.hi[1] - comp.lo[1] + 1) * v;
        const double spanZ = double(comp.hi[2] - comp.lo[2] + 1) * v;
        // Whole voxels overstate the real size by less than two of them, so the limit is widened
        // by two and only sure cases are rejected here. With 0.2 m voxels, points from 0.19 to
        // 0.41 m span 0.22 m but touch three voxels, which is 0.6 m. The exact test follows in
        // mdTest.
        if (std::max(spanX, spanY) > p.maxWidth + 2 * v || spanZ > p.maxHeight + 2 * v) {
            res.rejected.push_back(mdTooBigByCells(comp, v));
            continue;
        }
        const int32_t k = int32_t(sc.cands.size());
        MdCandidate cand;
        cand.baseHeight = float(double(comp.lo[2]) * v + 0.15);
        sc.cands.push_back(std::move(cand));
        sc.comps.push_back(&comp);
        for (uint64_t key : comp.voxels) {
            int64_t x, y, z;
            unpackVoxelKey(key, x, y, z);
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sc.dilated.emplace(voxelKey(x + dx, y + dy, z + dz), k);
        }
        for (uint64_t key : comp.voxels) {
            int64_t x, y, z;
            unpackVoxelKey(key, x, y, z);
            // All voxels of a column map to a single entry with z 0, and the first candidate to
            // claim the column keeps it.
            sc.column.emplace(voxelKey(x, y, 0), k);
        }
        // The ground under the candidate's own cells, and in the ring of cells around them.
        const double minX = double(comp.lo[0]) * v, maxX = double(comp.hi[0] + 1) * v;
        const double minY = double(comp.lo[1]) * v, maxY = double(comp.hi[1] + 1) * v;
        // With a box from 1.2 to 1.8 m in x, x0 is 2 and x1 is 3. The loop then runs from cell 1
        // to cell 4, and cells 1 and 4 belong to the ring.
        const int64_t x0 = int64_t(std::floor(minX / mdGroundCell)), x1 = int64_t(std::floor(maxX / mdGroundCell));
        const int64_t y0 = int64_t(std::floor(minY / mdGroundCell)), y1 = int64_t(std::floor(maxY / mdGroundCell));
        sc.groundOf.emplace_back();
        for (int64_t cx = x0 - 1; cx <= x1 + 1; ++cx)
            for (int64_t cy = y0 - 1; cy <= y1 + 1; ++cy) {
                // The map's size before the insertion is the next free slot number. If the cell is
                // known already, emplace leaves it alone and returns the existing slot.
                const auto slot = sc.groundSlot.emplace(voxelKey(cx, cy, 0), uint32_t(sc.groundSlot.size())).first;
                const bool ring = cx < x0 || cx > x1 || cy < y0 || cy > y1;
                sc.groundOf.back().emplace_back(slot->second, ring ? 1 : 0);
            }
    }
}

// What the point pass collects: the members, the lowest static point of each ground cell, the
// static points around each candidate and the unjudged points in the columns beneath it.
struct MdGathered {
    std::vector<MdMember> members, beneath;
    std::vector<float> groundMin;                 // per ground slot
    std::vector<std::vector<float>> groundHeights;  // per ground slot, ascending
};

// Step 9: one pass over the cloud's points, per worker, then joined.
MdGathered mdGather(const DetectCloudInput& c, const std::vector<uint8_t>& flags, MdScene& sc, int32_t T) {
    const double s = 1.0 / sc.voxel;
    const size_t W = detectWorkers(c.count, 16384, T);
    struct Work {
        MdGathered g;
        std::vector<std::pair<uint32_t, float>> heights;
        std::vector<uint32_t> around;
    };
    std::vector<Work> work(std::max<size_t>(W, 1));
    parallelFor(c.count, W, [&](size_t w, size_t b, size_t e) {
        Work& wk = work[w];
        wk.g.groundMin.assign(sc.groundSlot.size(), 1e30f);
        wk.around.assign(sc.cands.size(), 0);
        for (size_t i = b; i < e; ++i) {
            const float* pt = pointAt(c.points, c.stride, i);
            if (std::isnan(pt[0])) continue;
            const uint64_t key = voxelKeyOfPoint(pt[0], pt[1], pt[2], s);
            const auto it = sc.dilated.find(key);
            const int32_t k = it == sc.dilated.end() ? -1 : it->second;
            // A confirmed static point can be ground or surroundings but does not become a member,
            // even inside a candidate's voxels. All other points in those voxels do, undecided
            // ones included, which fills the gaps between seeds.
            if (flags[i] == 2) {
                const auto g = sc.groundSlot.find(mdGroundKey(pt));
                if (g != sc.groundSlot.end()) {
                    wk.g.groundMin[g->second] = std::min(wk.g.groundMin[g->second], pt[2]);
                    wk.heights.emplace_back(g->second, pt[2]);
                }
                if (k >= 0 && pt[2] >= sc.cands[size_t(k)].baseHeight) ++wk.around[size_t(k)];
            } else if (k >= 0) {
                wk.g.members.push_back({uint32_t(i), k});
            } else if (flags[i] == 0 || flags[i] == 4) {
                int64_t x, y, z;
                unpackVoxelKey(key, x, y, z);
                const auto col = sc.column.find(voxelKey(x, y, 0));
                // Only points lower than the candidate's lowest seed voxel are noted here, and
                // mdRestingOn decides which of them connect. Seeds outside the widened voxels
                // reach neither list.
                if (col != sc.column.end() && z < sc.comps[size_t(col->second)]->lo[2])
                    wk.g.beneath.push_back({uint32_t(i), col->second});
            }
        }
    });
    MdGathered out;
    out.groundMin.assign(sc.groundSlot.size(), 1e30f);
    out.groundHeights.resize(sc.groundSlot.size());
    for (Work& wk : work) {
        for (const auto& [slot, z] : wk.heights) out.groundHeights[slot].push_back(z);
        if (wk.g.groundMin.empty()) continue;  // a worker without a chunk
        for (size_t q = 0; q < out.groundMin.size(); ++q) out.groundMin[q] = std::min(out.groundMin[q], wk.g.groundMin[q]);
        for (size_t k = 0; k < sc.cands.size(); ++k) sc.cands[k].stats.around += wk.around[k];
        out.members.insert(out.members.end(), wk.g.members.begin(), wk.g.members.end());
        out.beneath.insert(out.beneath.end(), wk.g.beneath.begin(), wk.g.beneath.end());
    }
    // mdOverGround searches these heights by bisection, so they must be ascending.
    for (std::vector<float>& h : out.groundHeights) std::sort(h.begin(), h.end());
    for (size_t k = 0; k < sc.cands.size(); ++k)
        for (const auto& [slot, ring] : sc.groundOf[k]) {
            float& g = ring ? sc.cands[k].groundRing : sc.cands[k].groundMin;
            g = std::min(g, out.groundMin[slot]);
        }
    return out;
}

// The height of a point over what it stands on: the highest static return below it in its own
// ground cell, when there is one. Not the cell's lowest: at a terrace's edge the cell also holds
// the wall's face and the ground at its foot.
float mdOverGround(const MdScene& sc, const MdGathered& g, const float* pt) {
    const auto it = sc.groundSlot.find(mdGroundKey(pt));
    if (it == sc.groundSlot.end()) return 1e30f;
    const std::vector<float>& h = g.groundHeights[it->second];
    const auto above = std::lower_bound(h.begin(), h.end(), pt[2]);
    return above == h.begin() ? 1e30f : pt[2] - *(above - 1);
}

// Step 10: the members' counts, box, moments and height over their own ground cells.
void mdTally(const DetectCloudInput& c, const std::vector<uint8_t>& flags, const MdGathered& g, MdScene& sc) {
    for (const MdMember& m : g.members) {
        MdCandidate& k = sc.cands[size_t(m.cand)];
        const float* pt = pointAt(c.points, c.stride, m.point);
        // The first member becomes the origin of the moment sums, so it has to be stored before
        // the count goes up and before any offset is taken.
        if (k.stats.members == 0)
            for (int a = 0; a < 3; ++a) k.first[a] = pt[a];
        ++k.stats.members;
        const uint8_t f = flags[m.point];
        if (f == 1) ++k.stats.seedMembers;
        if (f == 4) ++k.stats.weakMembers;
        for (int a = 0; a < 3; ++a) {
            k.stats.boxMin[a] = std::min(k.stats.boxMin[a], pt[a]);
            k.stats.boxMax[a] = std::max(k.stats.boxMax[a], pt[a]);
        }
        const double dx = double(pt[0]) - k.first[0], dy = double(pt[1]) - k.first[1], dz = double(pt[2]) - k.first[2];
        const double add[9] = {dx, dy, dz, dx * dx, dx * dy, dx * dz, dy * dy, dy * dz, dz * dz};
        for (int q = 0; q < 9; ++q) k.sums[q] += add[q];
        k.overGround = std::min(k.overGround, mdOverGround(sc, g, pt));
    }
}

// Step 11: what a candidate rests on. Points no judge could judge (its lower body hidden from
// the other stations behind a bank, say) that fill the voxels straight beneath its own, each
// under one above, are still the object as far as the scans tell: its bottom and its height
// over the ground are taken from them. A gap without points, or static points, ends the
// column; straight down only, so the unjudged ground beside the feet stays out.
void mdRestingOn(const DetectCloudInput& c, const MdGathered& g, MdScene& sc) {
    const double s = 1.0 / sc.voxel;
    std::vector<std::vector<uint32_t>> under(sc.cands.size());
    for (const MdMember& m : g.beneath) under[size_t(m.cand)].push_back(m.point);
    for (size_t k = 0; k < sc.cands.size(); ++k) {
        if (under[k].empty()) continue;
        std::unordered_map<uint64_t, std::vector<uint32_t>> byVoxel;
        for (uint32_t i : under[k]) {
            const float* pt = pointAt(c.points, c.stride, i);
            byVoxel[voxelKeyOfPoint(pt[0], pt[1], pt[2], s)].push_back(i);
        }
        std::vector<std::pair<int64_t, uint64_t>> order;  // z, key: highest first
        for (const auto& [key, pts] : byVoxel) {
            int64_t x, y, z;
            unpackVoxelKey(key, x, y, z);
            order.emplace_back(z, key);
        }
        // From the top down, because a voxel is accepted only if the one above it has been reached
        // already. In another order a column would break off where a lower voxel came first.
        std::sort(order.begin(), order.end(), std::greater<>());
        std::unordered_map<uint64_t, bool> reached;
        MdCandidate& cand = sc.cands[k];
        for (const auto& [zz, key] : order) {
            int64_t x, y, z;
            unpackVoxelKey(key, x, y, z);
            const uint64_t up = voxelKey(x, y, z + 1);
            const auto d = sc.dilated.find(up);
            // The voxel above must belong to this same candidate; touching a neighbour's widened
            // voxels does not connect the column.
            const bool touches = reached.count(up) > 0 || (d != sc.dilated.end() && d->second == int32_t(k));
            if (!touches) continue;
            reached.emplace(key, true);
            for (uint32_t i : byVoxel[key]) {
                const float* pt = pointAt(c.points, c.stride, i);
                for (int a = 0; a < 3; ++a) {
                    cand.stats.boxMin[a] = std::min(cand.stats.boxMin[a], pt[a]);
                    cand.stats.boxMax[a] = std::max(cand.stats.boxMax[a], pt[a]);
                }
                cand.overGround = std::min(cand.overGround, mdOverGround(sc, g, pt));
                // Kept apart from the members and added to the object only if the candidate passes
                // its tests.
                cand.restsOn.push_back(i);
            }
        }
    }
}

void mdSamples(const DetectCloudInput& c, const std::vector<MdMember>& members, std::vector<MdCandidate>& cands) {
    std::vector<uint32_t> seen(cands.size(), 0);
    for (const MdMember& m : members) {
        MdCandidate& k = cands[size_t(m.cand)];
        // Thins large candidates to bound the cost of the plane search. Up to 5,999 members the
        // step is 1 and all are taken; 10,000 members give step 3 and 3,334 samples.
        const uint32_t step = std::max<uint32_t>(1, k.stats.members / 3000);
        if (seen[size_t(m.cand)]++ % step != 0) continue;
        const float* pt = pointAt(c.points, c.stride, m.point);
        k.samples.insert(k.samples.end(), pt, pt + 3);
    }
}

// Steps 12 to 15: each candidate tested; the kept ones become objects with their members.
void mdKeep(const DetectCloudInput& c, size_t cloudIndex, const MovingParams& p, const std::vector<MdMember>& members,
            std::vector<MdCandidate>& cands, MovingCloudResult& res) {
    std::vector<int32_t> objectOf(cands.size(), -1);
    for (size_t k = 0; k < cands.size(); ++k) {
        MdCandidate& cand = cands[k];
        if (cand.stats.members == 0 || cand.stats.seedMembers < p.minPoints) continue;
        if (const char* why = mdTest(cand, c, p, k, cloudIndex)) {
            res.rejected.push_back({cand.stats, why});
            continue;
        }
        objectOf[k] = int32_t(res.objects.size());
        res.objects.push_back(cand.stats);
    }
    // Members lie inside the widened voxels and resting points outside them, and each voxel or
    // column has one candidate, so a point enters this list once.
    std::vector<std::pair<uint32_t, int32_t>> taken;
    for (const MdMember& m : members)
        if (objectOf[size_t(m.cand)] >= 0) taken.emplace_back(m.point, objectOf[size_t(m.cand)]);
    for (size_t k = 0; k < cands.size(); ++k)
        if (objectOf[k] >= 0)
            for (uint32_t i : cands[k].restsOn) taken.emplace_back(i, objectOf[k]);
    // Sorted by point index, which leaves pointIndices ascending and objectOfPoint parallel to it.
    std::sort(taken.begin(), taken.end());
    for (const auto& [i, o] : taken) {
        res.pointIndices.push_back(i);
        res.objectOfPoint.push_back(o);
    }
}

// Steps 8 to 16 on one judged cloud.
bool mdObjects(const DetectCloudInput& c, size_t cloudIndex, const DetectBox& box,
               const std::vector<const RangePanorama*>& judges, const MovingParams& p, int32_t T,
               const std::atomic<bool>* cancel, std::vector<uint8_t>& flags, MovingCloudResult& res) {
    MdScene sc;
    sc.voxel = std::max(p.voxel, 0.02);
    std::unordered_map<uint64_t, uint32_t> voxels;
    for (uint64_t i = 0; i < c.count; ++i) {
        if (flags[i] != 1) continue;
        const float* pt = pointAt(c.points, c.stride, i);
        ++voxels[voxelKeyOfPoint(pt[0], pt[1], pt[2], 1.0 / sc.voxel)];
    }
    const std::vector<MdComponent> comps = mdComponents(voxels);
    mdCandidates(comps, p, sc, res);
    // Without candidates the pass over all points is spared. Oversized components have been
    // recorded by then.
    if (sc.cands.empty()) return true;
    const MdGathered g = mdGather(c, flags, sc, T);
    if (mdCancelled(cancel)) return false;
    mdTally(c, flags, g, sc);
    mdRestingOn(c, g, sc);
    if (c.normals) mdNormals(c, g.members, sc.cands, p);
    mdSamples(c, g.members, sc.cands);
    mdKeep(c, cloudIndex, p, g.members, sc.cands, res);
    if (res.objects.empty()) return true;
    // Comes last because it works on the objects that were kept, and only when there are some.
    completeObjectBases(c, box, flags, judges, p, T, res);
    return true;
}

}  // namespace

// Estimates the largest share of the samples lying on one plane: 200 planes through three random
// samples each, and the best count wins. If 410 of 500 samples lie within the tolerance of the
// best plane, the result is 0.82. Fewer than 20 samples return 0, since a few points fit a plane
// too easily.
float planarShare(const std::vector<float>& samples, double tolerance, uint32_t seed) {
    const size_t n = samples.size() / 3;
    if (n < 20) return 0.0f;
    uint32_t state = seed * 2654435761u + 12345u;
    auto draw = [&]() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so they are shifted out
        // before the remainder is taken.
        return size_t((state >> 8) % uint32_t(n));
    };
    size_t best = 0;
    for (int t = 0; t < 200; ++t) {
        const size_t ia = draw(), ib = draw(), ic = draw();
        const glm::dvec3 a(samples[ia * 3], samples[ia * 3 + 1], samples[ia * 3 + 2]);
        const glm::dvec3 b(samples[ib * 3], samples[ib * 3 + 1], samples[ib * 3 + 2]);
        const glm::dvec3 cc(samples[ic * 3], samples[ic * 3 + 1], samples[ic * 3 + 2]);
        glm::dvec3 nrm = glm::cross(b - a, cc - a);
        const double len = glm::length(nrm);
        // Three samples that coincide or lie on a line span no plane. The trial is given up but
        // still counts towards the 200.
        if (len < 1e-6) continue;
        nrm /= len;
        size_t count = 0;
        for (size_t i = 0; i < n; ++i) {
            const glm::dvec3 q(samples[i * 3], samples[i * 3 + 1], samples[i * 3 + 2]);
            if (std::fabs(glm::dot(q - a, nrm)) <= tolerance) ++count;
        }
        best = std::max(best, count);
    }
    return float(double(best) / double(n));
}

// Diagonalises a symmetric 3x3 matrix by turning away one off-diagonal entry at a time. Column i
// of V is the unit eigenvector of values[i], and the values are not sorted. Turning one entry to
// zero can bring back another, so the sweeps repeat until the squared off-diagonal sum is
// negligible, at most 32 times.
void jacobiSym3(const double in[3][3], double values[3], double V[3][3]) {
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            a[i][j] = in[i][j];
            V[i][j] = i == j ? 1.0 : 0.0;
        }
    for (int sweep = 0; sweep < 32; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off < 1e-18) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (std::fabs(a[p][q]) < 1e-20) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // The smaller of the two roots, which keeps the turn within 45 degrees and the
                // iteration stable. For diagonal entries 2 and 2 with 1 beside them, theta is 0
                // and t is 1, so c and s are both 0.707 and the diagonal becomes 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The columns were turned above and the rows follow, which together keep the
                // matrix symmetric. V gets only the column turn, so that it collects the product
                // of all rotations.
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = V[k][p], vkq = V[k][q];
                    V[k][p] = c * vkp - s * vkq;
                    V[k][q] = s * vkp + c * vkq;
                }
            }
    }
    for (int i = 0; i < 3; ++i) values[i] = a[i][i];
}

// Returns true when every cloud was worked through, even if nothing was found; false comes with a
// message for too few clouds, too few stations or a cancel. A cancel leaves the results of the
// clouds done so far in place. Both results and summary may be null.
bool detectMovingObjects(const std::vector<DetectCloudInput>& clouds, const MovingParams& p,
                         const std::atomic<bool>* cancel, std::atomic<float>* progress,
                         std::vector<MovingCloudResult>* results, MovingSummary* summary) {
    const auto t0 = std::chrono::steady_clock::now();
    MovingSummary sum;
    std::vector<MovingCloudResult> local;
    std::vector<MovingCloudResult>& res = results ? *results : local;
    // Done before the first early return, so the caller gets one entry per cloud, in the same
    // order, even on failure.
    res.assign(clouds.size(), MovingCloudResult());
    auto finish = [&](const char* message, bool ok) {
        if (message) sum.message = message;
        sum.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (summary) *summary = sum;
        return ok;
    };
    if (clouds.size() < 2) return finish("fewer than two clouds", false);
    const int32_t T = p.threads > 0 ? p.threads : int32_t(std::max<size_t>(1, scanHardwareThreads()));
    std::vector<DetectBox> boxes(clouds.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
        if (!cloudUsable(clouds[i])) continue;
        sum.pointsExamined += int64_t(clouds[i].count);
        boxes[i] = mdBounds(clouds[i], T);
    }
    std::vector<int32_t> stationList;
    // A cloud needs a usable box and a scanner position to act as a judge. One without a position
    // can still be judged by the others.
    for (size_t i = 0; i < clouds.size(); ++i)
        if (boxes[i].valid && hasStation(clouds[i])) stationList.push_back(int32_t(i));
    if (stationList.size() < 2) return finish("fewer than two clouds with a scanner position", false);
    sum.stationClouds = int32_t(stationList.size());
    std::vector<RangePanorama> panoramas(clouds.size());
    // Adds the time since the previous call to the given stage and restarts the clock: stage 0 is
    // the panoramas, 1 the visibility and 2 the rest.
    auto lap = [last = std::chrono::steady_clock::now()](double& into) mutable {
        const auto now = std::chrono::steady_clock::now();
        into += std::chrono::duration<double>(now - last).count();
        last = now;
    };
    sum.gridPanoramas = mdBuildPanoramas(clouds, stationList, p, T, cancel, panoramas);
    lap(sum.stageSeconds[0]);
    // The build returns early on a cancel without saying so, and panoramas left unbuilt must not
    // be used.
    if (mdCancelled(cancel)) return finish("cancelled", false);
    mdProgress(progress, 0.1f);
    for (size_t i = 0; i < clouds.size(); ++i) {
        if (mdCancelled(cancel)) return finish("cancelled", false);
        mdProgress(progress, 0.1f + 0.9f * float(i) / float(clouds.size()));
        const DetectBox& box = boxes[i];
        if (!box.valid) continue;
        const DetectCloudInput& c = clouds[i];
        double centre[3];
        for (int a = 0; a < 3; ++a)
            centre[a] = hasStation(c) ? c.station[a] : 0.5 * (double(box.lo[a]) + double(box.hi[a]));
        std::vector<std::pair<double, int32_t>> order;
        for (int32_t j : stationList) {
            // A cloud cannot judge itself, since its own scan would confirm its points.
            if (size_t(j) == i || !panoramas[size_t(j)].valid) continue;
            // A station farther from the box than maxRange is out of range for every point of the
            // cloud, so leaving it out changes no result and saves its probes.
            if (mdDistanceToBox(clouds[size_t(j)].station, box) > p.maxRange) continue;
            const double* q = clouds[size_t(j)].station;
            const double d = std::sqrt((q[0] - centre[0]) * (q[0] - centre[0]) + (q[1] - centre[1]) * (q[1] - centre[1]) +
                                       (q[2] - centre[2]) * (q[2] - centre[2]));
            order.emplace_back(d, j);
        }
        // Nearest station first, with equal distances settled by index, so the order is
        // repeatable. It pays off when one confirmation is enough: mdVisibility stops at the
        // first, and near stations are asked before far ones.
        std::sort(order.begin(), order.end());
        std::vector<const RangePanorama*> judges;
        for (const auto& o : order) judges.push_back(&panoramas[size_t(o.second)]);
        MovingCloudResult& r = res[i];
        r.stations = int32_t(judges.size());
        if (judges.empty()) continue;
        std::vector<uint8_t> flags(c.count, 0);
        lap(sum.stageSeconds[2]);
        if (!mdVisibility(c, judges, p, T, cancel, flags, r)) return finish("cancelled", false);
        lap(sum.stageSeconds[1]);
        // With fewer seeds in the whole cloud than one candidate needs, no component can qualify.
        if (r.seenThrough < p.minPoints) continue;
        if (!mdObjects(c, i, box, judges, p, T, cancel, flags, r)) return finish("cancelled", false);
        lap(sum.stageSeconds[2]);
        sum.pointsFound += int64_t(r.pointIndices.size());
        sum.objects += int32_t(r.objects.size());
    }
    mdProgress(progress, 1.0f);
    return finish(nullptr, true);
}

}  // namespace tolm
