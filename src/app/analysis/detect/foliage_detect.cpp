// Foliage by local shape, one cloud at a time: a neighbourhood is foliage when it is neither a
// line nor a surface and its normals, where it has them, disagree (one too sparse to tell is
// judged again twice as wide). Labels are smoothed by a coarser majority (the ground and flat
// roofs under the leaves taken out again), then grouped into clusters of which only those large
// enough for their range, not line-like and not mostly on faces (a far house's eaves without
// normals, where a few planes hold the points) remain, each with the trunk under it (a narrow
// column down to the ground). Grids coarsen with range so the far, sparse points get
// neighbourhoods of their own.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <numeric>

#include "analysis/detect/detect_types.h"
#include "analysis/detect/foliage_faces.h"
#include "analysis/kd_tree.h"
#include "edit/parallel_for.h"
#include "edit/subsample_job.h"

namespace tolm {

// A flat hash of the cells that points fall in: open addressing over voxel keys.
struct CellGrid {
    double cell = 1.0;
    uint64_t mask = 0;
    std::vector<uint64_t> slotKey;   // key + 1, 0 = empty
    std::vector<uint32_t> slotCell;  // cell number of the slot
    std::vector<uint64_t> keys;      // cell keys in first-seen order
    std::vector<uint32_t> pointCell; // cell number of each listed point

    static uint64_t mix(uint64_t z) {
        z += 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint64_t keyOf(const float* p) const {
        return voxelKey(int64_t(std::floor(double(p[0]) / cell)), int64_t(std::floor(double(p[1]) / cell)),
                        int64_t(std::floor(double(p[2]) / cell)));
    }
    // Over the points (x, y, z floats) listed by index, or all of them when list is null.
    void build(const std::vector<float>& xyz, const std::vector<uint32_t>* list, double edge) {
        cell = edge;
        const size_t n = list ? list->size() : xyz.size() / 3;
        uint64_t cap = 16;
        while (cap < 2 * uint64_t(n)) cap <<= 1;
        mask = cap - 1;
        slotKey.assign(cap, 0);
        slotCell.assign(cap, 0);
        keys.clear();
        pointCell.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const size_t i = list ? (*list)[k] : k;
            pointCell[k] = insert(keyOf(&xyz[i * 3]));
        }
    }
    uint32_t insert(uint64_t key) {
        uint64_t s = mix(key) & mask;
        while (slotKey[s] != 0) {
            if (slotKey[s] == key + 1) return slotCell[s];
            s = (s + 1) & mask;
        }
        slotKey[s] = key + 1;
        slotCell[s] = uint32_t(keys.size());
        keys.push_back(key);
        return slotCell[s];
    }
    int64_t find(uint64_t key) const {
        uint64_t s = mix(key) & mask;
        while (slotKey[s] != 0) {
            if (slotKey[s] == key + 1) return slotCell[s];
            s = (s + 1) & mask;
        }
        return -1;
    }
    int64_t neighbour(uint32_t cellNo, int dx, int dy, int dz) const {
        int64_t x, y, z;
        unpackVoxelKey(keys[cellNo], x, y, z);
        return find(voxelKey(x + dx, y + dy, z + dz));
    }
};

namespace {

struct FdMoments {
    float n = 0;
    float s[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // dx, dy, dz, xx, xy, xz, yy, yz, zz
    float nn[6] = {0, 0, 0, 0, 0, 0};  // xx, xy, xz, yy, yz, zz of the unit normals
    float nrmCount = 0;
};

// Linearity and the spread ratios of a covariance given as moment sums about a corner.
void fdShape(double N, const double s[9], double& s1, double& s2, double& s3) {
    const double mx = s[0] / N, my = s[1] / N, mz = s[2] / N;
    const double cov[6] = {s[3] / N - mx * mx, s[4] / N - mx * my, s[5] / N - mx * mz,
                           s[6] / N - my * my, s[7] / N - my * mz, s[8] / N - mz * mz};
    double asc[3], normal[3];
    symmetricEigen3(cov[0], cov[1], cov[2], cov[3], cov[4], cov[5], asc, normal);
    const double l[3] = {asc[2], asc[1], asc[0]};  // largest first
    s1 = std::sqrt(std::max(l[0], 1e-12));
    s2 = std::sqrt(std::max(l[1], 0.0));
    s3 = std::sqrt(std::max(l[2], 0.0));
}

// How the normals of a neighbourhood spread, whichever way each one points (the scanner or
// the sky turns them all into one half of the sphere, where their mean alone would call
// foliage consistent). From the eigenvalues of their mean outer product, 1/3 each when they
// point every which way: consistency 1 when all are parallel, 0 when they are spread evenly;
// outOfPlane 0 when all lie in one plane (an edge's two faces, a trunk), 1 when spread evenly.
struct FdNormalSpread {
    double consistency = 1.0, outOfPlane = 0.0;
};

FdNormalSpread fdNormalSpread(const double nn[6], double M) {
    double lambda[3], axis[3];  // ascending
    symmetricEigen3(nn[0] / M, nn[1] / M, nn[2] / M, nn[3] / M, nn[4] / M, nn[5] / M, lambda, axis);
    return {(3.0 * lambda[2] - 1.0) / 2.0, 3.0 * std::max(lambda[0], 0.0)};
}

struct FdCloud {
    std::vector<uint32_t> input;  // input index of each finite point
    std::vector<float> xyz;       // relative to the centre
    std::vector<float> nrm;       // unit normal or zero
    std::vector<float> range;
    std::vector<uint8_t> band;
    bool scannerKnown = false;    // xyz is then relative to the scanner
};

bool fdCancelled(const std::atomic<bool>* c) { return c && c->load(); }

// The moment sums of the 3 x 3 x 3 cells about a cell, about that cell's corner, and the cells.
struct FdNeighbourhood {
    double N = 0, M = 0, s[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, nn[6] = {0, 0, 0, 0, 0, 0};
    uint32_t cells[27];
    int cellCount = 0;
};

FdNeighbourhood fdNeighbourhood(const CellGrid& g, const std::vector<FdMoments>& m, uint32_t cn) {
    FdNeighbourhood h;
    const double edge = g.cell;
    double* s = h.s;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int64_t nb = g.neighbour(cn, dx, dy, dz);
                if (nb < 0) continue;
                h.cells[h.cellCount++] = uint32_t(nb);
                const FdMoments& k = m[size_t(nb)];
                const double o[3] = {dx * edge, dy * edge, dz * edge};
                const double kn = k.n;
                const double S[3] = {k.s[0], k.s[1], k.s[2]};
                s[0] += S[0] + kn * o[0];
                s[1] += S[1] + kn * o[1];
                s[2] += S[2] + kn * o[2];
                s[3] += k.s[3] + 2 * o[0] * S[0] + kn * o[0] * o[0];
                s[4] += k.s[4] + o[1] * S[0] + o[0] * S[1] + kn * o[0] * o[1];
                s[5] += k.s[5] + o[2] * S[0] + o[0] * S[2] + kn * o[0] * o[2];
                s[6] += k.s[6] + 2 * o[1] * S[1] + kn * o[1] * o[1];
                s[7] += k.s[7] + o[2] * S[1] + o[1] * S[2] + kn * o[1] * o[2];
                s[8] += k.s[8] + 2 * o[2] * S[2] + kn * o[2] * o[2];
                h.N += kn;
                h.M += k.nrmCount;
                for (int a = 0; a < 6; ++a) h.nn[a] += k.nn[a];
            }
    return h;
}

// The points of each cell of a grid, cell after cell.
struct FdCellPoints {
    std::vector<uint32_t> start, points;
};

FdCellPoints fdCellPoints(const CellGrid& g) {
    FdCellPoints out;
    out.start.assign(g.keys.size() + 1, 0);
    for (uint32_t cn : g.pointCell) ++out.start[cn + 1];
    for (size_t c = 0; c < g.keys.size(); ++c) out.start[c + 1] += out.start[c];
    out.points.resize(g.pointCell.size());
    std::vector<uint32_t> at(out.start.begin(), out.start.end() - 1);
    for (size_t i = 0; i < g.pointCell.size(); ++i) out.points[at[g.pointCell[i]]++] = uint32_t(i);
    return out;
}

// What a foliage-labelled neighbourhood says of faces: nothing (not asked: the scanner unknown),
// leaves (its normals disagree, or its points fit no few faces), or faces.
constexpr uint8_t kFdUnjudged = 0, kFdLeaves = 1, kFdFaces = 2;

// The picked points labelled by the shape and normals of the 3 x 3 x 3 cells of the given edge
// around each, and in onFaces what their neighbourhood says of faces; a picked point whose
// neighbourhood holds too few points to tell is marked in sparse (when given) and stays
// unlabelled.
void fdFeatureCells(const FdCloud& C, double cellEdge, const FoliageParams& p, const std::vector<uint8_t>& pick,
                    std::vector<uint8_t>& label, std::vector<uint8_t>& onFaces, std::vector<uint8_t>* sparse) {
    CellGrid g;
    g.build(C.xyz, nullptr, cellEdge);
    const double edge = g.cell;
    std::vector<FdMoments> m(g.keys.size());
    std::vector<uint8_t> picked(g.keys.size(), 0);
    const size_t n = C.range.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cn = g.pointCell[i];
        int64_t cx, cy, cz;
        unpackVoxelKey(g.keys[cn], cx, cy, cz);
        const double dx = double(C.xyz[i * 3]) - double(cx) * edge, dy = double(C.xyz[i * 3 + 1]) - double(cy) * edge,
                     dz = double(C.xyz[i * 3 + 2]) - double(cz) * edge;
        FdMoments& k = m[cn];
        k.n += 1;
        const double add[9] = {dx, dy, dz, dx * dx, dx * dy, dx * dz, dy * dy, dy * dz, dz * dz};
        for (int q = 0; q < 9; ++q) k.s[q] += float(add[q]);
        const float* v = &C.nrm[i * 3];
        if (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) {
            const float outer[6] = {v[0] * v[0], v[0] * v[1], v[0] * v[2], v[1] * v[1], v[1] * v[2], v[2] * v[2]};
            for (int a = 0; a < 6; ++a) k.nn[a] += outer[a];
            k.nrmCount += 1;
        }
        if (pick[i]) picked[cn] = 1;
    }
    // Faces are told from a scan's columns of beams only with the scanner known.
    const bool faces = p.faceShare > 0.0 && C.scannerKnown;
    FdCellPoints cellPoints;
    if (faces) cellPoints = fdCellPoints(g);
    std::vector<uint32_t> pts;
    std::vector<uint8_t> cellLabel(g.keys.size(), 0), cellFaces(g.keys.size(), 0), few(g.keys.size(), 0);
    for (uint32_t cn = 0; cn < g.keys.size(); ++cn) {
        if (!picked[cn]) continue;
        const FdNeighbourhood h = fdNeighbourhood(g, m, cn);
        if (h.N < p.minNeighbours) {
            few[cn] = 1;
            continue;
        }
        double s1, s2, s3;
        fdShape(h.N, h.s, s1, s2, s3);
        const bool linear = (s1 - s2) / s1 >= p.maxLinearity;
        const bool flat = s3 / s1 <= p.minScatter;
        if (linear || flat) continue;
        // Compute normals leaves the points farther apart than its radius without one (a
        // scan's far crowns and houses): with fewer than three, whether its points fit a few
        // faces (a far house's eaves, where two or three meet) is noted for its cluster.
        if (h.M >= 3) {
            const FdNormalSpread spread = fdNormalSpread(h.nn, h.M);
            if (spread.consistency >= p.maxNormalConsistency || spread.outOfPlane < p.minNormalSpread) continue;
            cellFaces[cn] = kFdLeaves;
        } else if (faces) {
            pts.clear();
            for (int k = 0; k < h.cellCount; ++k)
                pts.insert(pts.end(), cellPoints.points.begin() + cellPoints.start[h.cells[k]],
                           cellPoints.points.begin() + cellPoints.start[h.cells[k] + 1]);
            cellFaces[cn] = foliageOnFaces(C.xyz, pts, p.minScatter * s1, p, g.keys[cn]) ? kFdFaces : kFdLeaves;
        }
        cellLabel[cn] = 1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!pick[i]) continue;
        label[i] = cellLabel[g.pointCell[i]];
        onFaces[i] = cellFaces[g.pointCell[i]];
        if (sparse && few[g.pointCell[i]]) (*sparse)[i] = 1;
    }
}

// Each band's points labelled by its own cells; those whose neighbourhood is too sparse to
// tell (the scattered leaves at a crown's edge, a thin bush) again by cells twice as wide.
void fdFeatures(const FdCloud& C, const FoliageParams& p, const std::vector<bool>& bandUsed, std::vector<uint8_t>& label,
                std::vector<uint8_t>& onFaces) {
    const size_t n = C.range.size();
    std::vector<uint8_t> sparse(n, 0), pick(n, 0);
    for (int b = 0; b < 3; ++b) {
        if (!bandUsed[size_t(b)]) continue;
        for (size_t i = 0; i < n; ++i) pick[i] = C.band[i] == b;
        fdFeatureCells(C, p.featureCell[b], p, pick, label, onFaces, &sparse);
    }
    if (!(p.sparseGrowth > 1.0)) return;
    for (int b = 0; b < 3; ++b) {
        bool any = false;
        for (size_t i = 0; i < n; ++i) any |= (pick[i] = sparse[i] && C.band[i] == b) != 0;
        if (any) fdFeatureCells(C, p.sparseGrowth * p.featureCell[b], p, pick, label, onFaces, nullptr);
    }
}

void fdSmoothBand(const FdCloud& C, int b, const FoliageParams& p, const std::vector<uint8_t>& label,
                  std::vector<uint8_t>& smooth) {
    CellGrid g;
    g.build(C.xyz, nullptr, p.smoothCell[b]);
    const size_t cells = g.keys.size(), n = C.range.size();
    std::vector<uint32_t> count(cells, 0), labelled(cells, 0);
    std::vector<int8_t> verdict(cells, -1);
    for (size_t i = 0; i < n; ++i) {
        ++count[g.pointCell[i]];
        labelled[g.pointCell[i]] += label[i];
    }
    for (size_t i = 0; i < n; ++i) {
        if (C.band[i] != b) continue;
        const uint32_t cn = g.pointCell[i];
        if (verdict[cn] < 0) {
            double N = 0, L = 0;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int64_t nb = g.neighbour(cn, dx, dy, dz);
                        if (nb < 0) continue;
                        N += count[size_t(nb)];
                        L += labelled[size_t(nb)];
                    }
            verdict[cn] = N > 0 && L >= N * p.smoothShare ? 1 : 0;
        }
        smooth[i] = uint8_t(verdict[cn]);
    }
}

// Points sampled for the angular step, and the range within which a point says little of it.
constexpr size_t kFdStepSamples = 20000;
constexpr float kFdStepMinRange = 0.5f;

// The scan's angular step: over a sample of its points, the median distance to the nearest
// other point divided by the range. A scanner spaces its points by angle, so their spacing
// grows with range. 0 when there is too little to tell.
double fdAngularStep(const FdCloud& C) {
    const size_t n = C.range.size();
    if (n < 2 || n > size_t(INT_MAX)) return 0.0;
    KdTree tree;
    kdTreeBuild(tree, C.xyz.data(), int32_t(n), 1);  // one cloud per worker thread already
    const size_t stride = std::max<size_t>(1, n / kFdStepSamples);
    std::vector<float> ratios;
    for (size_t i = 0; i < n; i += stride) {
        if (C.range[i] < kFdStepMinRange) continue;
        int idx[2];
        float d2[2];
        if (kdPointNeighbours(tree, int(i), 1, idx, d2) < 1 || !(d2[0] > 0.0f)) continue;
        ratios.push_back(std::sqrt(d2[0]) / C.range[i]);
    }
    if (ratios.empty()) return 0.0;
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

// The cells of one cloud: each band's feature and smoothing cells grown together until the
// feature cell spans minCellSpacings point spacings at the far end of the band (its 90th
// percentile range). Cells fixed in metres hold too few points of a sparse scan to give a
// shape: a bush's leaves there looked like loose points, not a volume.
FoliageParams fdCellsForCloud(const FdCloud& C, const FoliageParams& p) {
    FoliageParams q = p;
    if (!(p.minCellSpacings > 0.0)) return q;
    const double step = fdAngularStep(C);
    if (!(step > 0.0)) return q;
    std::vector<float> ranges[3];
    for (size_t i = 0; i < C.range.size(); ++i) ranges[C.band[i]].push_back(C.range[i]);
    for (int b = 0; b < 3; ++b) {
        std::vector<float>& r = ranges[b];
        if (r.empty()) continue;
        const size_t at = std::min(r.size() - 1, r.size() * 9 / 10);
        std::nth_element(r.begin(), r.begin() + long(at), r.end());
        const double wanted = p.minCellSpacings * step * double(r[at]);
        if (!(p.featureCell[b] > 0.0) || wanted <= p.featureCell[b]) continue;
        const double grow = wanted / p.featureCell[b];
        q.featureCell[b] *= grow;
        q.smoothCell[b] *= grow;
    }
    return q;
}

uint32_t fdFind(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Points with a level normal where level normals are common (the ground, a flat roof) leave
// the foliage labels.
void fdDropLevelGround(const FdCloud& C, const FoliageParams& p, std::vector<uint8_t>& label) {
    if (!(p.levelNormalCos < 1.0)) return;
    CellGrid g;
    g.build(C.xyz, nullptr, p.clusterCell);
    const size_t n = C.range.size();
    std::vector<uint32_t> normals(g.keys.size(), 0), level(g.keys.size(), 0);
    auto isLevel = [&](size_t i) { return std::fabs(C.nrm[i * 3 + 2]) >= p.levelNormalCos; };
    for (size_t i = 0; i < n; ++i) {
        const float* v = &C.nrm[i * 3];
        if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) continue;
        ++normals[g.pointCell[i]];
        level[g.pointCell[i]] += isLevel(i);
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cn = g.pointCell[i];
        if (label[i] && isLevel(i) && double(level[cn]) >= p.levelShare * double(normals[cn])) label[i] = 0;
    }
}

constexpr int kFdTrunkGap = 2;

// The trunks under the kept crowns (points flagged in kept): the non-crown cells just below a
// crown or an accepted trunk cell, grouped per level into 8-connected pieces; a piece no wider
// than the trunk width joins and carries the search one level down, a wider one ends it.
void fdGrowTrunks(const FdCloud& C, const FoliageParams& p, std::vector<uint8_t>& kept) {
    if (!(p.trunkMaxWidth > 0.0)) return;
    CellGrid g;
    g.build(C.xyz, nullptr, p.clusterCell);
    const size_t cells = g.keys.size(), n = C.range.size();
    // 0 plain, 1 crown, 2 trunk, 3 candidate, 4 refused
    std::vector<uint8_t> state(cells, 0);
    for (size_t i = 0; i < n; ++i)
        if (kept[i]) state[g.pointCell[i]] = 1;
    std::vector<uint32_t> candidates;
    // The cells under a cell, across up to kFdTrunkGap levels without points (a bush in front
    // of a trunk leaves such a gap in it).
    auto below = [&](uint32_t cn) {
        for (int dz = -1; dz >= -1 - kFdTrunkGap; --dz) {
            bool any = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int64_t nb = g.neighbour(cn, dx, dy, dz);
                    if (nb < 0) continue;
                    any = true;
                    if (state[size_t(nb)] == 0) state[size_t(nb)] = 3, candidates.push_back(uint32_t(nb));
                }
            if (any) return;
        }
    };
    for (uint32_t cn = 0; cn < cells; ++cn)
        if (state[cn] == 1) below(cn);
    const int64_t widest = int64_t(std::ceil(p.trunkMaxWidth / p.clusterCell - 1e-9));
    std::vector<uint32_t> piece, stack;
    while (!candidates.empty()) {
        std::vector<uint32_t> level;
        level.swap(candidates);
        for (uint32_t start : level) {
            if (state[start] != 3) continue;
            piece.clear();
            stack.assign(1, start);
            state[start] = 5;  // in the piece being grouped
            int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
            while (!stack.empty()) {
                const uint32_t cn = stack.back();
                stack.pop_back();
                piece.push_back(cn);
                int64_t x, y, z;
                unpackVoxelKey(g.keys[cn], x, y, z);
                lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
                lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int64_t nb = g.neighbour(cn, dx, dy, 0);
                        if (nb < 0 || (state[size_t(nb)] != 3 && state[size_t(nb)] != 0)) continue;
                        state[size_t(nb)] = 5;
                        stack.push_back(uint32_t(nb));
                    }
            }
            const bool narrow = hi[0] - lo[0] < widest && hi[1] - lo[1] < widest;
            for (uint32_t cn : piece) state[cn] = narrow ? 2 : 4;
            if (narrow)
                for (uint32_t cn : piece) below(cn);
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (state[g.pointCell[i]] == 2) kept[i] = 1;
}

// The labelled points grouped by touching cluster cells.
std::vector<std::vector<uint32_t>> fdClusters(const FdCloud& C, const FoliageParams& p, const std::vector<uint32_t>& fol) {
    CellGrid g;
    g.build(C.xyz, &fol, p.clusterCell);
    const size_t cells = g.keys.size();
    std::vector<uint32_t> parent(cells);
    std::iota(parent.begin(), parent.end(), 0u);
    for (uint32_t cn = 0; cn < cells; ++cn)
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int64_t nb = g.neighbour(cn, dx, dy, dz);
                    if (nb < 0) continue;
                    const uint32_t a = fdFind(parent, cn), c = fdFind(parent, uint32_t(nb));
                    if (a != c) parent[std::max(a, c)] = std::min(a, c);
                }
    std::vector<int64_t> clusterOf(cells, -1);
    std::vector<std::vector<uint32_t>> clusters;
    for (size_t k = 0; k < fol.size(); ++k) {
        const uint32_t root = fdFind(parent, g.pointCell[k]);
        if (clusterOf[root] < 0) {
            clusterOf[root] = int64_t(clusters.size());
            clusters.emplace_back();
        }
        clusters[size_t(clusterOf[root])].push_back(fol[k]);
    }
    return clusters;
}

// A cluster whose judged points lie mostly where faces meet is a house's eaves, corner or foot,
// not a crown (a crown's few such points are leaves that fit planes by chance). Judged whole, a
// house's eaves leave whole: taken apart, their pieces were no longer lines and stayed.
bool fdClusterOnFaces(const FoliageParams& p, const std::vector<uint32_t>& cl, const std::vector<uint8_t>& label,
                      const std::vector<uint8_t>& onFaces) {
    if (!(p.faceClusterShare > 0.0)) return false;
    size_t judged = 0, faces = 0;
    for (uint32_t i : cl) {
        if (!label[i] || onFaces[i] == kFdUnjudged) continue;
        ++judged;
        faces += onFaces[i] == kFdFaces;
    }
    return judged > 0 && double(faces) >= p.faceClusterShare * double(judged);
}

// A cluster stays when it is large enough for its range, wide enough and not a line.
bool fdClusterKept(const FdCloud& C, const FoliageParams& p, const std::vector<uint32_t>& cl) {
    const size_t m = cl.size();
    std::vector<float> ranges(m);
    for (size_t k = 0; k < m; ++k) ranges[k] = C.range[cl[k]];
    std::nth_element(ranges.begin(), ranges.begin() + long(m / 2), ranges.end());
    const double rr = std::max(0.1, double(ranges[m / 2]));
    const double f = std::min(1.0, p.referenceRange / rr);
    if (double(m) < std::max(p.clusterMinPoints * f * f, p.clusterMinPointsFloor)) return false;
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30}, s[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float* o = &C.xyz[size_t(cl[0]) * 3];
    for (uint32_t i : cl) {
        const float* q = &C.xyz[size_t(i) * 3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(q[a]));
            hi[a] = std::max(hi[a], double(q[a]));
        }
        const double dx = double(q[0]) - o[0], dy = double(q[1]) - o[1], dz = double(q[2]) - o[2];
        const double add[9] = {dx, dy, dz, dx * dx, dx * dy, dx * dz, dy * dy, dy * dz, dz * dz};
        for (int a = 0; a < 9; ++a) s[a] += add[a];
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (extent < std::sqrt(f) * p.clusterMinExtent) return false;
    double s1, s2, s3;
    fdShape(double(m), s, s1, s2, s3);
    return (s1 - s2) / s1 <= p.clusterMaxLinearity;
}

}  // namespace

// One cloud's pass; false when cancelled (the result then stays empty).
static bool detectFoliageInCloud(const FdCloud& C, const FoliageParams& given, const std::atomic<bool>* cancel,
                                 FoliageCloudResult& r) {
    const FoliageParams p = fdCellsForCloud(C, given);
    const size_t n = C.range.size();
    std::vector<bool> bandUsed(3, false);
    for (size_t i = 0; i < n; ++i) bandUsed[C.band[i]] = true;
    std::vector<uint8_t> label(n, 0), smooth(n, 0), onFaces(n, 0);
    if (fdCancelled(cancel)) return false;
    fdFeatures(C, p, bandUsed, label, onFaces);
    r.featurePoints = uint64_t(std::count(label.begin(), label.end(), uint8_t(1)));
    for (int b = 0; b < 3; ++b) {
        if (fdCancelled(cancel)) return false;
        if (bandUsed[b]) fdSmoothBand(C, b, p, label, smooth);
    }
    if (fdCancelled(cancel)) return false;
    fdDropLevelGround(C, p, smooth);
    std::vector<uint32_t> fol;
    for (size_t i = 0; i < n; ++i)
        if (smooth[i]) fol.push_back(uint32_t(i));
    if (fol.empty()) return true;
    std::vector<uint8_t> kept(n, 0);
    for (const std::vector<uint32_t>& cl : fdClusters(C, p, fol)) {
        if (!fdClusterKept(C, p, cl) || fdClusterOnFaces(p, cl, label, onFaces)) continue;
        ++r.clusters;
        for (uint32_t i : cl) kept[i] = 1;
    }
    fdGrowTrunks(C, p, kept);
    for (size_t i = 0; i < n; ++i)
        if (kept[i]) r.pointIndices.push_back(C.input[i]);
    return true;
}

namespace {

void fdGather(const FoliageCloudInput& in, const FoliageParams& p, FdCloud& C) {
    double centre[3] = {0, 0, 0};
    uint64_t finite = 0;
    for (uint64_t i = 0; i < in.count; ++i) {
        const float* q = pointAt(in.points, in.stride, i);
        if (std::isnan(q[0])) continue;
        ++finite;
        for (int a = 0; a < 3; ++a) centre[a] += q[a];
    }
    C.scannerKnown = !std::isnan(in.station[0]);
    if (C.scannerKnown) {
        for (int a = 0; a < 3; ++a) centre[a] = in.station[a];
    } else if (finite) {
        for (int a = 0; a < 3; ++a) centre[a] /= double(finite);
    }
    C.input.reserve(finite);
    C.xyz.reserve(finite * 3);
    C.nrm.reserve(finite * 3);
    C.range.reserve(finite);
    C.band.reserve(finite);
    for (uint64_t i = 0; i < in.count; ++i) {
        const float* q = pointAt(in.points, in.stride, i);
        if (std::isnan(q[0])) continue;
        float rel[3], n[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a) rel[a] = float(double(q[a]) - centre[a]);
        pointNormal(in.normals, in.normalStride, i, n);
        const float r = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
        C.input.push_back(uint32_t(i));
        C.xyz.insert(C.xyz.end(), rel, rel + 3);
        C.nrm.insert(C.nrm.end(), n, n + 3);
        C.range.push_back(r);
        C.band.push_back(r < p.nearRange ? 0 : (r < p.farRange ? 1 : 2));
    }
}

}  // namespace

bool detectFoliage(const std::vector<FoliageCloudInput>& clouds, const FoliageParams& p,
                   const std::atomic<bool>* cancel, std::atomic<float>* progress,
                   std::vector<FoliageCloudResult>* results, FoliageSummary* summary) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<FoliageCloudResult> local;
    std::vector<FoliageCloudResult>& res = results ? *results : local;
    res.assign(clouds.size(), FoliageCloudResult());
    int32_t T = p.threads > 0 ? p.threads : int32_t(std::max<size_t>(1, scanHardwareThreads()));
    T = std::max(1, std::min<int32_t>(T, int32_t(std::max<size_t>(1, clouds.size()))));
    std::atomic<size_t> next{0}, done{0};
    parallelFor(size_t(T), size_t(T), [&](size_t, size_t, size_t) {
        for (;;) {
            if (fdCancelled(cancel)) return;
            const size_t i = next.fetch_add(1);
            if (i >= clouds.size()) return;
            const FoliageCloudInput& in = clouds[i];
            const bool usable = in.points && in.count > 0 && in.stride >= 12;
            if (!in.normals) {
                res[i].passedOver = usable;
            } else if (usable) {
                FdCloud C;
                fdGather(in, p, C);
                if (!C.range.empty() && !detectFoliageInCloud(C, p, cancel, res[i])) return;
            }
            const size_t d = done.fetch_add(1) + 1;
            if (progress) progress->exchange(float(double(d) / double(clouds.size())));
        }
    });
    FoliageSummary sum;
    if (fdCancelled(cancel)) {
        sum.message = "cancelled";
    } else {
        for (size_t i = 0; i < clouds.size(); ++i) {
            if (res[i].passedOver) ++sum.cloudsPassedOver;
            if (!clouds[i].normals || !clouds[i].points || clouds[i].stride < 12) continue;
            ++sum.cloudsDone;
            sum.pointsExamined += int64_t(clouds[i].count);
            sum.pointsFound += int64_t(res[i].pointIndices.size());
            sum.clusters += int64_t(res[i].clusters);
        }
    }
    sum.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (summary) *summary = sum;
    return sum.message.empty();
}

}  // namespace tolm
