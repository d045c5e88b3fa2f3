// Plane groups. A cube map of normal directions keeps the angle tests cheap: a gathering round
// tests the cell centres, then only the points of the cells that may hold members.
#include "analysis/geometry/plane_groups.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolm {

namespace {

// Finds planes in a point cloud by first clustering normals by direction, then cutting each
// cluster into dense bands of offset. groupPlanes builds the cube map, pgGatherClusters takes
// clusters greedily from the fullest cells, and pgSplitCluster turns each into groups, which are
// ranked by size before labels are written. The map's count array is shared, changing state: it
// drops as points are assigned, while the buckets stay as built. Each point joins at most one
// cluster and so at most one group.
struct PgCluster {
    double dir[3];
    std::vector<uint32_t> members;
};

// Keeps the members beside the record because a group's label is its rank by size, known only
// after all clusters are split.
struct PgGroup {
    PlaneGroup rec;
    std::vector<uint32_t> members;
};

// Cell index of a normal: face (two per axis, positive side first), then row, then column. With G
// = 8, (0, 0, 1) has face 4 and row and column 4, giving (4 * 8 + 4) * 8 + 4 = 292. pgCubeCentres
// must use the same layout.
int pgCellOf(const float* nrm, int G) {
    const float ax = std::fabs(nrm[0]), ay = std::fabs(nrm[1]), az = std::fabs(nrm[2]);
    int axis;
    if (ax >= ay && ax >= az) axis = 0;
    else if (ay >= az) axis = 1;
    else axis = 2;
    const float big = axis == 0 ? ax : axis == 1 ? ay : az;
    const int face = axis * 2 + (nrm[axis] < 0 ? 1 : 0);
    float a, b;
    if (axis == 0) { a = nrm[1]; b = nrm[2]; }
    else if (axis == 1) { a = nrm[0]; b = nrm[2]; }
    else { a = nrm[0]; b = nrm[1]; }
    // A zero normal, as left by a failed fit, lands in the middle of face 0. It is counted there,
    // but its dot product of 0 never passes the angle test, whose cosine is at least about 0.707.
    if (!(big > 0.0f)) { a = 0; b = 0; }
    else { a /= big; b /= big; }
    auto cellIdx = [G](float v) {
        float f = (v + 1.0f) * 0.5f * float(G);
        // Clamped as a float first, since converting a NaN or an out-of-range float to int is
        // undefined. The second clamp brings v = 1, which gives G, back to the last cell.
        int i = std::isfinite(f) ? int(std::clamp(f, -1.0f, float(G))) : 0;
        return std::clamp(i, 0, G - 1);
    };
    return (face * G + cellIdx(a)) * G + cellIdx(b);
}

// The cube map of the normals: every cell's centre direction, and the points bucketed by cell.
struct PgCubeMap {
    int G = 8, cells = 0;
    std::vector<float> centre;  // x, y, z per cell
    // count holds the points of a cell not yet in a cluster, so it can be less than the cell's
    // bucket range.
    std::vector<int32_t> cellOf, count;
    std::vector<uint32_t> offsets, bucket;
};

void pgCubeCentres(PgCubeMap& m) {
    const int G = m.G;
    m.centre.assign(size_t(m.cells) * 3, 0.0f);
    for (int f = 0; f < 6; ++f) {
        const int axis = f / 2;
        const float sign = (f % 2 == 0) ? 1.0f : -1.0f;
        for (int i = 0; i < G; ++i)
            for (int j = 0; j < G; ++j) {
                // The inverse of the cell lookup, at the middle of the cell: with G = 8, i = 0
                // gives -0.875, which maps back to 0.5 and so to cell 0.
                const float a = 2.0f * (float(i) + 0.5f) / float(G) - 1.0f;
                const float b = 2.0f * (float(j) + 0.5f) / float(G) - 1.0f;
                float v[3];
                if (axis == 0) { v[0] = sign; v[1] = a; v[2] = b; }
                else if (axis == 1) { v[0] = a; v[1] = sign; v[2] = b; }
                else { v[0] = a; v[1] = b; v[2] = sign; }
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                float* c = &m.centre[size_t((f * G + i) * G + j) * 3];
                for (int q = 0; q < 3; ++q) c[q] = v[q] / len;
            }
    }
}

PgCubeMap pgCubeMap(const std::vector<float>& normals, int G) {
    PgCubeMap m;
    m.G = G;
    m.cells = 6 * G * G;
    pgCubeCentres(m);
    const size_t n = normals.size() / 3;
    m.cellOf.resize(n);
    m.count.assign(size_t(m.cells), 0);
    for (size_t p = 0; p < n; ++p) {
        m.cellOf[p] = pgCellOf(&normals[3 * p], G);
        ++m.count[size_t(m.cellOf[p])];
    }
    // Running sums give each cell's range in bucket, with one extra entry to end the last: counts
    // 2, 0, 3 give 0, 2, 2, 5.
    m.offsets.assign(size_t(m.cells) + 1, 0);
    for (int c = 0; c < m.cells; ++c) m.offsets[size_t(c) + 1] = m.offsets[size_t(c)] + uint32_t(m.count[size_t(c)]);
    m.bucket.resize(n);
    // Write cursors, one per cell, advanced in a copy so that offsets keeps the starts. Points end
    // up in index order within a cell.
    std::vector<uint32_t> fill(m.offsets.begin(), m.offsets.end() - 1);
    for (size_t p = 0; p < n; ++p) m.bucket[fill[size_t(m.cellOf[p])]++] = uint32_t(p);
    return m;
}

// One gathering from the seed cell's direction: four rounds over the cells that may hold
// members, the direction the members' mean after each of the first three.
void pgGather(const std::vector<float>& normals, const PgCubeMap& m, const std::vector<uint8_t>& assigned,
              double cosTol, double cellCos, double dir[3], std::vector<uint32_t>& members) {
    std::vector<int> candidates;
    for (int r = 0; r < 4; ++r) {
        candidates.clear();
        members.clear();
        for (int c = 0; c < m.cells; ++c) {
            // Cells whose points are all assigned are skipped here; in partly used ones the
            // assigned flags do the filtering.
            if (m.count[size_t(c)] == 0) continue;
            const float* cc = &m.centre[size_t(c) * 3];
            if (cc[0] * dir[0] + cc[1] * dir[1] + cc[2] * dir[2] >= cellCos) candidates.push_back(c);
        }
        double sum[3] = {0, 0, 0};
        for (int c : candidates)
            for (uint32_t o = m.offsets[size_t(c)]; o < m.offsets[size_t(c) + 1]; ++o) {
                const uint32_t p = m.bucket[o];
                if (assigned[p]) continue;
                const float* nr = &normals[3 * size_t(p)];
                if (nr[0] * dir[0] + nr[1] * dir[1] + nr[2] * dir[2] >= cosTol) {
                    members.push_back(p);
                    for (int q = 0; q < 3; ++q) sum[q] += nr[q];
                }
            }
        // The last round leaves the direction alone, so the returned members are exactly those
        // that pass the test against the returned direction.
        if (r < 3) {
            const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            // With no members, or normals that cancel out, the previous direction stands instead
            // of a division by almost zero.
            if (len > 1e-12)
                for (int q = 0; q < 3; ++q) dir[q] = sum[q] / len;
        }
    }
}

// The direction clusters, largest seed cell first, until three seeds in a row gather fewer
// than minGroup points; false when cancelled.
bool pgGatherClusters(const std::vector<float>& normals, PgCubeMap& m, double tolRad, uint64_t minGroup, GeoCtl* ctl,
                      std::vector<PgCluster>& clusters) {
    const size_t n = normals.size() / 3;
    const double cosTol = std::cos(tolRad);
    // A point lies at most sqrt(2) / G radians from its cell's centre, half the diagonal of a cell
    // of side 2 / G. Widening the tolerance by that much keeps cells whose centre is outside it
    // but whose points may not be: at 10 degrees and G = 18, centres up to about 14.5 degrees away
    // pass.
    const double cellCos = std::cos(std::min(M_PI, tolRad + std::sqrt(2.0) / m.G));
    std::vector<uint8_t> used(size_t(m.cells), 0), assigned(n, 0);
    uint64_t assignedCount = 0;
    int misses = 0;
    std::vector<uint32_t> members;
    while (clusters.size() < 1000) {
        if (ctl && ctl->cancel.load()) return false;
        int seed = -1;
        // The strict comparison gives ties to the lowest cell index, so the result is repeatable.
        for (int c = 0; c < m.cells; ++c)
            if (!used[size_t(c)] && m.count[size_t(c)] > 0 && (seed < 0 || m.count[size_t(c)] > m.count[size_t(seed)]))
                seed = c;
        if (seed < 0) break;
        double dir[3] = {m.centre[size_t(seed) * 3], m.centre[size_t(seed) * 3 + 1], m.centre[size_t(seed) * 3 + 2]};
        pgGather(normals, m, assigned, cosTol, cellCos, dir, members);
        if (members.size() < minGroup) {
            // Only the cell is retired as a seed. Its points stay unassigned and can still join a
            // cluster grown from another cell.
            used[size_t(seed)] = 1;
            if (++misses >= 3) break;
            continue;
        }
        misses = 0;
        std::sort(members.begin(), members.end());  // candidate order differs from index order
        for (uint32_t p : members) {
            assigned[p] = 1;
            // Keeps the next seed choice based on what is left. A successful seed cell may be
            // chosen again if it still has points.
            --m.count[size_t(m.cellOf[p])];
        }
        assignedCount += members.size();
        PgCluster cl;
        for (int q = 0; q < 3; ++q) cl.dir[q] = dir[q];
        cl.members = members;
        clusters.push_back(std::move(cl));
        if (ctl) ctl->progress.store(0.6f * float(assignedCount) / float(n));
    }
    return true;
}

// The group of the sorted offsets sv[pos, end) of cluster k.
PgGroup pgGroupOf(const std::vector<float>& normals, const PgCluster& cl, size_t k,
                  const std::vector<std::pair<float, uint32_t>>& sv, size_t pos, size_t end) {
    PgGroup g;
    double mean = 0;
    for (size_t i = pos; i < end; ++i) mean += sv[i].first;
    // Needs a non-empty range; the caller passes at least minGroup points, which is 1 or more.
    mean /= double(end - pos);
    double var = 0, ang = 0;
    for (size_t i = pos; i < end; ++i) {
        const double dd = sv[i].first - mean;
        var += dd * dd;
        const float* nr = &normals[3 * size_t(sv[i].second)];
        const double dot = nr[0] * cl.dir[0] + nr[1] * cl.dir[1] + nr[2] * cl.dir[2];
        // Rounding can push the dot product just past 1, where acos would return NaN.
        const double a = std::acos(std::clamp(dot, -1.0, 1.0));
        ang += a * a;
        g.members.push_back(sv[i].second);
    }
    const double cnt = double(end - pos);
    g.rec.nx = float(cl.dir[0]);
    g.rec.ny = float(cl.dir[1]);
    g.rec.nz = float(cl.dir[2]);
    g.rec.d = float(mean);
    g.rec.count = int32_t(end - pos);
    g.rec.thickness = float(std::sqrt(var / cnt));
    g.rec.spread = float(std::sqrt(ang / cnt) * 180.0 / M_PI);
    g.rec.direction = k > 65535 ? 65535 : uint16_t(k);
    return g;
}

// The planes of one direction cluster: its members' offsets along the direction in bins of the
// plane distance, runs of consecutive bins of at least minRun members each, the runs of at
// least minGroup members kept.
void pgSplitCluster(const std::vector<float>& points, const std::vector<float>& normals, const PgCluster& cl,
                    size_t k, double planeDistance, uint64_t minGroup, std::vector<PgGroup>& found) {
    // The threshold per bin grows with the group size but not below 5: minGroup 200 gives 5, 1000
    // gives 20.
    const uint64_t minRun = std::max<uint64_t>(5, minGroup / 50);
    std::vector<std::pair<float, uint32_t>> sv;
    for (uint32_t p : cl.members) {
        const float* q = &points[3 * size_t(p)];
        sv.emplace_back(float(double(q[0]) * cl.dir[0] + double(q[1]) * cl.dir[1] + double(q[2]) * cl.dir[2]), p);
    }
    // Equal offsets fall back to the point index, which fixes the order.
    std::sort(sv.begin(), sv.end());
    const double s0 = sv.front().first;
    std::vector<int64_t> bins(sv.size());
    // Bins count from the smallest offset, so they start at 0 and never decrease. At a plane
    // distance of 0.05, offsets 1.00, 1.02, 1.07 and 1.12 fall in bins 0, 0, 1 and 2.
    for (size_t i = 0; i < sv.size(); ++i) bins[i] = int64_t(std::floor((double(sv[i].first) - s0) / planeDistance));
    size_t pos = 0;
    while (pos < sv.size()) {
        size_t end = pos;
        int64_t expect = bins[pos];
        // A run grows one whole bin at a time; an empty bin breaks it because the next number is
        // then not the expected one.
        while (end < sv.size() && bins[end] == expect) {
            size_t binEnd = end;
            while (binEnd < sv.size() && bins[binEnd] == expect) ++binEnd;
            // A sparse bin ends the run and stays out of it. With minRun 5, bins of 8, 6, 2 and 9
            // points give runs of 14 and 9.
            if (binEnd - end < minRun) break;
            end = binEnd;
            ++expect;
        }
        // The very first bin was too sparse: step over all of it, or the loop would never advance.
        if (end == pos) {
            const int64_t b = bins[pos];
            while (pos < sv.size() && bins[pos] == b) ++pos;
            continue;
        }
        // A run that is too small is dropped whole, and its points keep the label 254. In the
        // example above, a minGroup of 10 keeps only the run of 14.
        if (end - pos >= minGroup) found.push_back(pgGroupOf(normals, cl, k, sv, pos, end));
        pos = end;
    }
}

}  // namespace

int planeGroupCubeSide(float angleDeg) {
    angleDeg = std::clamp(angleDeg, 1.0f, 45.0f);
    // Finer tolerances get finer cells, within limits: 10 degrees gives 18, 1 degree is held to 96
    // and 45 degrees is raised to 8.
    return std::clamp(int(std::ceil(180.0 / double(angleDeg))), 8, 96);
}

bool groupPlanes(const std::vector<float>& points, const std::vector<float>& normals, float angleDeg,
                 float planeDistance, uint64_t minGroup, int maxGroups, std::vector<uint8_t>* labels,
                 std::vector<PlaneGroup>* groups, GeoCtl* ctl, std::string* error, int* directions) {
    const size_t n = normals.size() / 3;
    // Outputs are reset before the checks and labels are filled in last, so a failed or cancelled
    // call leaves labels at 254 and groups empty.
    if (labels) labels->assign(n, 254);
    if (groups) groups->clear();
    if (directions) *directions = 0;
    if (n == 0 || points.size() != normals.size() || !labels || !groups) {
        if (error) *error = "no points to group";
        return false;
    }
    // The negated test also catches NaN, which becomes 1.
    if (!(angleDeg >= 1.0f)) angleDeg = angleDeg > 45.0f ? 45.0f : 1.0f;
    angleDeg = std::min(angleDeg, 45.0f);
    // NaN, zero and negative distances end up here too; the value is a divisor when offsets are
    // binned.
    if (!(planeDistance >= 0.0001f)) planeDistance = 0.0001f;
    // A minimum of 0 would accept an empty cluster, and the split reads its first member.
    if (minGroup == 0) minGroup = 1;
    // At most 250 groups keeps the labels at 0..249, clear of 254 and within a byte.
    maxGroups = std::clamp(maxGroups, 1, 250);
    PgCubeMap map = pgCubeMap(normals, planeGroupCubeSide(angleDeg));
    std::vector<PgCluster> clusters;
    if (!pgGatherClusters(normals, map, double(angleDeg) * M_PI / 180.0, minGroup, ctl, clusters)) {
        if (error) *error = "cancelled";
        return false;
    }
    if (directions) *directions = int(clusters.size());

    // Plane split of every cluster.
    std::vector<PgGroup> found;
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (ctl && ctl->cancel.load()) {
            if (error) *error = "cancelled";
            return false;
        }
        pgSplitCluster(points, normals, clusters[k], k, planeDistance, minGroup, found);
        // Gathering reports up to 0.6 and splitting up to 0.95; 1 is stored only once the labels
        // are written.
        if (ctl) ctl->progress.store(0.6f + 0.35f * float(k + 1) / float(std::max<size_t>(1, clusters.size())));
    }
    // Being stable, the sort leaves groups of equal size in cluster order, then by rising offset.
    std::stable_sort(found.begin(), found.end(),
                     [](const PgGroup& a, const PgGroup& b) { return a.rec.count > b.rec.count; });
    // Drops the smallest groups; their points stay at 254.
    if (found.size() > size_t(maxGroups)) found.resize(size_t(maxGroups));
    for (size_t g = 0; g < found.size(); ++g) {
        for (uint32_t p : found[g].members) (*labels)[p] = uint8_t(g);
        groups->push_back(found[g].rec);
    }
    if (ctl) ctl->progress.store(1.0f);
    return true;
}

}  // namespace tolm
