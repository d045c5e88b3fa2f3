// Plane groups. A cube map of normal directions keeps the angle tests cheap: a gathering round
// tests the cell centres, then only the points of the cells that may hold members.
#include "analysis/geometry/plane_groups.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolm {

namespace {

struct PgCluster {
    double dir[3];
    std::vector<uint32_t> members;
};

struct PgGroup {
    PlaneGroup rec;
    std::vector<uint32_t> members;
};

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
    if (!(big > 0.0f)) { a = 0; b = 0; }
    else { a /= big; b /= big; }
    auto cellIdx = [G](float v) {
        float f = (v + 1.0f) * 0.5f * float(G);
        int i = std::isfinite(f) ? int(std::clamp(f, -1.0f, float(G))) : 0;
        return std::clamp(i, 0, G - 1);
    };
    return (face * G + cellIdx(a)) * G + cellIdx(b);
}

}  // namespace

int planeGroupCubeSide(float angleDeg) {
    angleDeg = std::clamp(angleDeg, 1.0f, 45.0f);
    return std::clamp(int(std::ceil(180.0 / double(angleDeg))), 8, 96);
}

bool groupPlanes(const std::vector<float>& points, const std::vector<float>& normals, float angleDeg,
                 float planeDistance, uint64_t minGroup, int maxGroups, std::vector<uint8_t>* labels,
                 std::vector<PlaneGroup>* groups, GeoCtl* ctl, std::string* error, int* directions) {
    const size_t n = normals.size() / 3;
    if (labels) labels->assign(n, 254);
    if (groups) groups->clear();
    if (directions) *directions = 0;
    if (n == 0 || points.size() != normals.size() || !labels || !groups) {
        if (error) *error = "no points to group";
        return false;
    }
    if (!(angleDeg >= 1.0f)) angleDeg = angleDeg > 45.0f ? 45.0f : 1.0f;
    angleDeg = std::min(angleDeg, 45.0f);
    if (!(planeDistance >= 0.0001f)) planeDistance = 0.0001f;
    if (minGroup == 0) minGroup = 1;
    maxGroups = std::clamp(maxGroups, 1, 250);
    const double tolRad = double(angleDeg) * M_PI / 180.0;
    const double cosTol = std::cos(tolRad);
    const int G = planeGroupCubeSide(angleDeg);
    const double cellCos = std::cos(std::min(M_PI, tolRad + std::sqrt(2.0) / G));
    const int cells = 6 * G * G;

    // Cube map.
    std::vector<float> centre(size_t(cells) * 3);
    for (int f = 0; f < 6; ++f) {
        const int axis = f / 2;
        const float sign = (f % 2 == 0) ? 1.0f : -1.0f;
        for (int i = 0; i < G; ++i)
            for (int j = 0; j < G; ++j) {
                const float a = 2.0f * (float(i) + 0.5f) / float(G) - 1.0f;
                const float b = 2.0f * (float(j) + 0.5f) / float(G) - 1.0f;
                float v[3];
                if (axis == 0) { v[0] = sign; v[1] = a; v[2] = b; }
                else if (axis == 1) { v[0] = a; v[1] = sign; v[2] = b; }
                else { v[0] = a; v[1] = b; v[2] = sign; }
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                float* c = &centre[size_t((f * G + i) * G + j) * 3];
                for (int q = 0; q < 3; ++q) c[q] = v[q] / len;
            }
    }
    std::vector<int32_t> cellOf(n);
    std::vector<int32_t> count(size_t(cells), 0);
    for (size_t p = 0; p < n; ++p) {
        cellOf[p] = pgCellOf(&normals[3 * p], G);
        ++count[size_t(cellOf[p])];
    }
    std::vector<uint32_t> offsets(size_t(cells) + 1, 0);
    for (int c = 0; c < cells; ++c) offsets[size_t(c) + 1] = offsets[size_t(c)] + uint32_t(count[size_t(c)]);
    std::vector<uint32_t> bucket(n);
    {
        std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (size_t p = 0; p < n; ++p) bucket[fill[size_t(cellOf[p])]++] = uint32_t(p);
    }
    std::vector<uint8_t> used(size_t(cells), 0), assigned(n, 0);

    std::vector<PgCluster> clusters;
    uint64_t assignedCount = 0;
    int misses = 0;
    std::vector<int> candidates;
    std::vector<uint32_t> members;
    while (clusters.size() < 1000) {
        if (ctl && ctl->cancel.load()) {
            if (error) *error = "cancelled";
            return false;
        }
        int seed = -1;
        for (int c = 0; c < cells; ++c)
            if (!used[size_t(c)] && count[size_t(c)] > 0 && (seed < 0 || count[size_t(c)] > count[size_t(seed)])) seed = c;
        if (seed < 0) break;
        double dir[3] = {centre[size_t(seed) * 3], centre[size_t(seed) * 3 + 1], centre[size_t(seed) * 3 + 2]};
        for (int r = 0; r < 4; ++r) {
            candidates.clear();
            members.clear();
            for (int c = 0; c < cells; ++c) {
                if (count[size_t(c)] == 0) continue;
                const float* cc = &centre[size_t(c) * 3];
                if (cc[0] * dir[0] + cc[1] * dir[1] + cc[2] * dir[2] >= cellCos) candidates.push_back(c);
            }
            double sum[3] = {0, 0, 0};
            for (int c : candidates)
                for (uint32_t o = offsets[size_t(c)]; o < offsets[size_t(c) + 1]; ++o) {
                    const uint32_t p = bucket[o];
                    if (assigned[p]) continue;
                    const float* nr = &normals[3 * size_t(p)];
                    if (nr[0] * dir[0] + nr[1] * dir[1] + nr[2] * dir[2] >= cosTol) {
                        members.push_back(p);
                        for (int q = 0; q < 3; ++q) sum[q] += nr[q];
                    }
                }
            if (r < 3) {
                const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
                if (len > 1e-12)
                    for (int q = 0; q < 3; ++q) dir[q] = sum[q] / len;
            }
        }
        if (members.size() < minGroup) {
            used[size_t(seed)] = 1;
            if (++misses >= 3) break;
            continue;
        }
        misses = 0;
        std::sort(members.begin(), members.end());  // candidate order differs from index order
        for (uint32_t p : members) {
            assigned[p] = 1;
            --count[size_t(cellOf[p])];
        }
        assignedCount += members.size();
        PgCluster cl;
        for (int q = 0; q < 3; ++q) cl.dir[q] = dir[q];
        cl.members = members;
        clusters.push_back(std::move(cl));
        if (ctl) ctl->progress.store(0.6f * float(assignedCount) / float(n));
    }
    if (directions) *directions = int(clusters.size());

    // Plane split of every cluster.
    std::vector<PgGroup> found;
    const uint64_t minRun = std::max<uint64_t>(5, minGroup / 50);
    std::vector<std::pair<float, uint32_t>> sv;
    std::vector<int64_t> bins;
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (ctl && ctl->cancel.load()) {
            if (error) *error = "cancelled";
            return false;
        }
        const PgCluster& cl = clusters[k];
        sv.clear();
        for (uint32_t p : cl.members) {
            const float* q = &points[3 * size_t(p)];
            sv.emplace_back(float(double(q[0]) * cl.dir[0] + double(q[1]) * cl.dir[1] + double(q[2]) * cl.dir[2]), p);
        }
        std::sort(sv.begin(), sv.end());
        const double w = planeDistance;
        const double s0 = sv.front().first;
        bins.resize(sv.size());
        for (size_t i = 0; i < sv.size(); ++i) bins[i] = int64_t(std::floor((double(sv[i].first) - s0) / w));
        size_t pos = 0;
        while (pos < sv.size()) {
            // Runs of whole bins, each of at least minRun members, bins consecutive.
            size_t end = pos;
            int64_t expect = bins[pos];
            while (end < sv.size() && bins[end] == expect) {
                size_t binEnd = end;
                while (binEnd < sv.size() && bins[binEnd] == expect) ++binEnd;
                if (binEnd - end < minRun) break;
                end = binEnd;
                ++expect;
            }
            if (end == pos) {
                const int64_t b = bins[pos];
                while (pos < sv.size() && bins[pos] == b) ++pos;
                continue;
            }
            if (end - pos >= minGroup) {
                PgGroup g;
                double mean = 0;
                for (size_t i = pos; i < end; ++i) mean += sv[i].first;
                mean /= double(end - pos);
                double var = 0, ang = 0;
                for (size_t i = pos; i < end; ++i) {
                    const double dd = sv[i].first - mean;
                    var += dd * dd;
                    const float* nr = &normals[3 * size_t(sv[i].second)];
                    const double dot = nr[0] * cl.dir[0] + nr[1] * cl.dir[1] + nr[2] * cl.dir[2];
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
                found.push_back(std::move(g));
            }
            pos = end;
        }
        if (ctl) ctl->progress.store(0.6f + 0.35f * float(k + 1) / float(std::max<size_t>(1, clusters.size())));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const PgGroup& a, const PgGroup& b) { return a.rec.count > b.rec.count; });
    if (found.size() > size_t(maxGroups)) found.resize(size_t(maxGroups));
    for (size_t g = 0; g < found.size(); ++g) {
        for (uint32_t p : found[g].members) (*labels)[p] = uint8_t(g);
        groups->push_back(found[g].rec);
    }
    if (ctl) ctl->progress.store(1.0f);
    return true;
}

}  // namespace tolm
