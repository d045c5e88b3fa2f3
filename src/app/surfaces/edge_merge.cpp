/*
 * Pulls resampled points onto nearby edges and limit lines, and lays extra points along the lines.
 * Edge samples are hashed by grid cell, so a plain sample searches just the cells around its own,
 * while limit segments are tested one by one. Distances are measured in plan, along the frame's u
 * and v axes, but the new position is taken in 3D and so brings the height of the edge or line
 * with it. A moved sample is flagged as an edge, and its cell numbers are not recomputed here.
 */
#include "surfaces/edge_merge.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tolm {
namespace {

// Rim samples count as edges only while edgeHoles is on; otherwise they are plain samples that may
// be moved.
bool isEdgeSample(const ResPoint& p, const ResampleSettings& st) {
    return p.edge || (p.rim && st.edgeHoles);
}

// floor(v) as a cell number, kept inside the 64-bit range.
int64_t limitCell(float v) {
    double f = std::floor(double(v));
    // The negated test also catches NaN, whose cast to an integer would be undefined.
    if (!(f > -9e18)) return INT64_MIN / 2;
    if (f > 9e18) return INT64_MAX / 2;
    return int64_t(f);
}

float planDistance(const GridFrame& f, const glm::vec3& a, const glm::vec3& b) {
    glm::vec3 d = a - b;
    float x = glm::dot(d, f.u), y = glm::dot(d, f.v);
    return std::sqrt(x * x + y * y);
}

}  // namespace

uint32_t mergeOntoDetectedEdges(std::vector<ResPoint>& out, const GridFrame& f, const ResampleSettings& st) {
    const float r = st.edgeMergeRad * f.s;
    // Search radius in whole cells, rounded up so the window covers r: a radius of 1.5 cells gives
    // R = 2.
    const int64_t R = std::max<int64_t>(1, int64_t(std::ceil(r / std::max(f.s, 1e-6f))));
    std::unordered_map<uint64_t, std::vector<uint32_t>> edges;
    // Filled before anything moves, so samples merged later carry the edge flag but attract no
    // others.
    for (size_t k = 0; k < out.size(); ++k)
        if (isEdgeSample(out[k], st)) edges[cellKey(out[k].i, out[k].j)].push_back(uint32_t(k));
    if (edges.empty()) return 0;
    auto cellEdges = [&](int64_t i, int64_t j) -> const std::vector<uint32_t>* {
        auto it = edges.find(cellKey(i, j));
        return it == edges.end() ? nullptr : &it->second;
    };

    // Nearest other edge sample in plan within two cells, or -1; the pair gives the local
    // direction of the edge.
    std::vector<int64_t> partner(out.size(), -1);
    for (const auto& [key, list] : edges)
        for (uint32_t e : list) {
            const ResPoint& pe = out[e];
            int64_t best = -1;
            float bestD = 0;
            for (int di = -2; di <= 2; ++di)
                for (int dj = -2; dj <= 2; ++dj) {
                    const auto* l = cellEdges(pe.i + di, pe.j + dj);
                    if (!l) continue;
                    for (uint32_t q : *l) {
                        if (q == e) continue;
                        float d = planDistance(f, out[q].pos(), pe.pos());
                        // A partner at the same plan position gives no direction, so it is passed
                        // over.
                        if (!(d * d > 1e-12f)) continue;
                        if (best < 0 || d < bestD) best = q, bestD = d;
                    }
                }
            partner[e] = best;
        }

    uint32_t merged = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        ResPoint& p = out[k];
        if (isEdgeSample(p, st) || p.limitPoint || p.topEdge) continue;
        int64_t best = -1;
        float bestD = 0;
        for (int64_t di = -R; di <= R; ++di)
            for (int64_t dj = -R; dj <= R; ++dj) {
                const auto* l = cellEdges(p.i + di, p.j + dj);
                if (!l) continue;
                for (uint32_t q : *l) {
                    float d = planDistance(f, out[q].pos(), p.pos());
                    if (d > r) continue;
                    if (best < 0 || d <= bestD) best = q, bestD = d;  // the later one wins a tie
                }
            }
        if (best < 0) continue;
        const glm::vec3 e = out[size_t(best)].pos();
        int64_t q = partner[size_t(best)];
        glm::vec3 target = e;
        if (q >= 0) {
            glm::vec3 eq = out[size_t(q)].pos() - e;
            float l2 = glm::dot(eq, eq);
            // Projects p onto the stretch from e to its partner. With e at (0,0,0), the partner at
            // (2,0,0) and p at (0.5,0.3,0) the factor is 1/4 and p lands on (0.5,0,0).
            if (l2 > 1e-12f) target = e + std::clamp(glm::dot(p.pos() - e, eq) / l2, 0.0f, 1.0f) * eq;
        }
        p.setPos(target);
        p.edge = 1;
        ++merged;
    }
    return merged;
}

void mergeOntoOpenLimitLines(std::vector<ResPoint>& out, const std::vector<LimitSegment>& limits,
                             const GridFrame& f, const ResampleSettings& st) {
    const float r = std::max(st.edgeMergeRad, 0.0f) * f.s;
    if (!st.edgeMerge || !(r > 1e-6f) || limits.empty()) return;
    for (ResPoint& p : out) {
        // Samples already flagged as edges are moved too, unlike in mergeOntoDetectedEdges.
        if (p.limitPoint || p.topEdge) continue;
        float best = 0, bestT = 0;
        int64_t seg = -1;
        for (size_t k = 0; k < limits.size(); ++k) {
            const LimitSegment& l = limits[k];
            glm::vec3 ab = l.b - l.a, ap = p.pos() - l.a;
            float abu = glm::dot(ab, f.u), abv = glm::dot(ab, f.v);
            float apu = glm::dot(ap, f.u), apv = glm::dot(ap, f.v);
            float l2 = abu * abu + abv * abv;
            float t = l2 > 1e-12f ? std::clamp((apu * abu + apv * abv) / l2, 0.0f, 1.0f) : 0.0f;
            float du = apu - t * abu, dv = apv - t * abv;
            float d = std::sqrt(du * du + dv * dv);
            if (seg < 0 || d < best) best = d, bestT = t, seg = int64_t(k);
        }
        if (seg < 0 || !(best < r)) continue;
        const LimitSegment& l = limits[size_t(seg)];
        // bestT was found in plan but is applied in 3D: at 0.25 along a line rising from 10 to 14
        // the sample gets height 11.
        p.setPos(l.a + bestT * (l.b - l.a));
        p.edge = 1;
    }
}

void appendLimitPoints(std::vector<ResPoint>& out, const std::vector<LimitSegment>& limits,
                       const GridFrame& f, bool asEdges) {
    auto add = [&](const glm::vec3& q) {
        ResPoint p;
        p.setPos(q);
        p.red = p.green = p.blue = p.intensity = 255;
        p.i = limitCell(f.planA(q) / f.s);
        p.j = limitCell(f.planB(q) / f.s);
        if (asEdges)
            p.edge = 1;
        else
            p.limitPoint = 1;
        out.push_back(p);
    };
    for (const LimitSegment& l : limits) {
        float L = glm::length(l.b - l.a);
        if (!std::isfinite(L)) continue;
        glm::vec3 d = L > 1e-6f ? (l.b - l.a) / L : glm::vec3(0.0f);
        add(l.a);
        // The 1e-4 margin keeps the last step from doubling the end point: length 0.9 at spacing
        // 0.3 gives 0, 0.3, 0.6 and then l.b.
        if (L - 1e-4f > f.s)
            for (int64_t k = 1; float(k) * f.s < L - 1e-4f; ++k) add(l.a + d * (float(k) * f.s));
        if (L > 1e-6f) add(l.b);
    }
}

}  // namespace tolm
