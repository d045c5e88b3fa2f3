// Point picking: a near phase on the calling thread (front nodes, up to 131072 points), then
// the remaining candidate nodes on worker threads, each with its own candidate list.
#include "edit/point_pick.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "edit/hide_stack.h"
#include "edit/parallel_for.h"

namespace tolm {

namespace {

// A point that passed the pixel-radius test. d2 is its squared screen distance to the mouse in
// pixels and dist its distance to the eye after the model matrix; x, y, z stay in cloud
// coordinates, since pickPoint hands them back.
struct Candidate {
    float d2, dist, x, y, z;
};

struct Scanner {
    const OctreePoint* pts;
    const float* m;
    const glm::mat4* model;
    glm::vec3 eye;
    float W, H, mx, my, r2;
    const SectionFilter* filter;

    // Running minima of one list.
    struct State {
        // An entry was within the limit when it was added, but may lie beyond it once minDist has
        // dropped, so pickPoint filters the list again.
        std::vector<Candidate> list;
        float minDepth = 1e30f, minDist = 1e30f;
    };

    void scan(State& s, size_t first, size_t count) const {
        const glm::mat4& md = *model;
        for (size_t i = first; i < first + count; ++i) {
            const OctreePoint& p = pts[i];
            if (pointHidden(p) || !filter->contains(&p.x)) continue;
            float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
            // Negated so that a NaN w is refused too; a w at or below zero would make the
            // divisions below meaningless.
            if (!(w > 1e-5f)) continue;
            float sx = ((m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w * 0.5f + 0.5f) * W;
            float sy = ((m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w * 0.5f + 0.5f) * H;
            float d2 = (sx - mx) * (sx - mx) + (sy - my) * (sy - my);
            if (d2 > r2) continue;
            float depth = (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w;
            // Depth after the divide, the measure pickPoint compares with the nodes' minDepth;
            // dist below is a length and cannot stand in for it.
            s.minDepth = std::min(s.minDepth, depth);
            glm::vec3 wp = glm::vec3(md * glm::vec4(p.x, p.y, p.z, 1.0f)) - eye;
            float dist = std::sqrt(wp.x * wp.x + wp.y * wp.y + wp.z * wp.z);
            // The limit only falls as minDist falls, so a point refused here would fail the final
            // test as well. With minDist 10 the limit is 10.2, with 1 it is 1.05.
            if (dist > pickDepthLimit(s.minDist)) continue;
            s.list.push_back({d2, dist, p.x, p.y, p.z});
            s.minDist = std::min(s.minDist, dist);
            size_t sz = s.list.size();
            // Drops outdated entries when the size hits a power of two from 4096 on; if all of
            // them stay, the next sweep comes at 8192.
            if (sz >= 4096 && (sz & (sz - 1)) == 0) {
                const float lim = pickDepthLimit(s.minDist);
                s.list.erase(std::remove_if(s.list.begin(), s.list.end(),
                                            [&](const Candidate& c) { return c.dist > lim; }),
                             s.list.end());
            }
        }
    }
};

void updateRects(NodeRectCache& cache, const std::vector<OctreePoint>& points, const std::vector<LoadedNode>& nodes,
                 const PickView& view) {
    const float* m = &view.M[0][0];
    // Arrays are recognised by address and the matrix by its bytes, so the smallest camera move
    // recomputes the rectangles.
    if (cache.nodesData == nodes.data() && cache.pointsData == points.data() && cache.width == view.width &&
        cache.height == view.height && std::memcmp(cache.M, m, sizeof cache.M) == 0 &&
        cache.rects.size() == nodes.size())
        return;
    cache.nodesData = nodes.data();
    cache.pointsData = points.data();
    cache.width = view.width, cache.height = view.height;
    std::memcpy(cache.M, m, sizeof cache.M);
    cache.rects.resize(nodes.size());
    ++cache.rebuilds;
    const float W = float(view.width), H = float(view.height);
    for (size_t k = 0; k < nodes.size(); ++k) {
        const LoadedNode& nd = nodes[k];
        NodeRectCache::Rect r{1e30f, 1e30f, -1e30f, -1e30f, 1e30f, 0};
        for (int c = 0; c < 8; ++c) {
            // The bits of c choose the corner: c = 5 takes the far x and z sides and the near y
            // side.
            float x = nd.minX + ((c & 1) ? nd.edge : 0), y = nd.minY + ((c & 2) ? nd.edge : 0),
                  z = nd.minZ + ((c & 4) ? nd.edge : 0);
            float w = m[3] * x + m[7] * y + m[11] * z + m[15];
            // One corner without a usable projection spoils the whole rectangle. The loop stops
            // with partial bounds, so readers must test behind before using them.
            if (!(w > 1e-5f)) {
                r.behind = 1;
                break;
            }
            float sx = ((m[0] * x + m[4] * y + m[8] * z + m[12]) / w * 0.5f + 0.5f) * W;
            float sy = ((m[1] * x + m[5] * y + m[9] * z + m[13]) / w * 0.5f + 0.5f) * H;
            float depth = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
            r.x0 = std::min(r.x0, sx), r.x1 = std::max(r.x1, sx);
            r.y0 = std::min(r.y0, sy), r.y1 = std::max(r.y1, sy);
            r.minDepth = std::min(r.minDepth, depth);
        }
        cache.rects[k] = r;
    }
}

}  // namespace

bool pickPoint(const std::vector<OctreePoint>& points, const std::vector<LoadedNode>& nodes, const PickView& view,
               const SectionFilter& filter, float mouseX, float mouseY, float radiusPx, NodeRectCache& cache,
               glm::vec3& out) {
    if (view.width < 1 || view.height < 1 || points.empty()) return false;
    Scanner sc{points.data(), &view.M[0][0], &view.model, view.eye, float(view.width), float(view.height),
               mouseX, mouseY, radiusPx * radiusPx, &filter};
    Scanner::State main;
    main.list.reserve(64);
    std::vector<Scanner::State> workers;
    const size_t n = points.size();
    if (nodes.empty()) {
        const size_t T = workerCountFor(n);
        if (T < 2) {
            sc.scan(main, 0, n);
        } else {
            // One state per worker, so the scans share no mutable data and need no lock.
            workers.resize(T);
            parallelFor(n, T, [&](size_t w, size_t b, size_t e) { sc.scan(workers[w], b, e - b); });
        }
    } else {
        updateRects(cache, points, nodes, view);
        struct Cand {
            const LoadedNode* node;
            float key;
        };
        std::vector<Cand> cands;
        for (size_t k = 0; k < nodes.size(); ++k) {
            const LoadedNode& nd = nodes[k];
            // Also keeps n - first in countOf from wrapping below zero.
            if (nd.count == 0 || nd.first >= n) continue;
            const NodeRectCache::Rect& r = cache.rects[k];
            if (r.behind) {
                // No usable rectangle, so the node cannot be culled; this key sorts it first and
                // passes the depth cuts below.
                cands.push_back({&nd, -1e30f});
                continue;
            }
            if (mouseX >= r.x0 - radiusPx && mouseX <= r.x1 + radiusPx && mouseY >= r.y0 - radiusPx &&
                mouseY <= r.y1 + radiusPx)
                cands.push_back({&nd, r.minDepth});
        }
        std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.key < b.key; });
        auto countOf = [&](const LoadedNode* nd) { return std::min<size_t>(nd->count, n - nd->first); };
        size_t k = 0, scanned = 0;
        bool far = true;
        for (; k < cands.size(); ++k) {
            // Keys ascend, so the first node past the cut ends the search and makes the worker
            // phase needless. Until a point is hit, minDepth is 1e30 and nothing is cut.
            if (cands[k].key > main.minDepth + 0.002f) {
                far = false;
                break;
            }
            // Tested between nodes, so a node is scanned whole: two nodes of 100000 points both
            // run here, and a third goes to the workers.
            if (scanned >= 0x20000) break;
            sc.scan(main, cands[k].node->first, countOf(cands[k].node));
            scanned += countOf(cands[k].node);
        }
        if (far && k < cands.size()) {
            // Fixed before the workers start, so they read one shared bound instead of each
            // other's running minima.
            const float L = main.minDepth + 0.002f;
            size_t rest = 0;
            for (size_t j = k; j < cands.size(); ++j) rest += countOf(cands[j].node);
            // One worker per full 65536 points left, at least one: 200000 points ask for three.
            const size_t T = std::max<size_t>(1, std::min(rest / 65536, scanHardwareThreads()));
            const size_t remaining = cands.size() - k;
            workers.resize(std::max<size_t>(T, 1));
            parallelFor(remaining, T, [&](size_t w, size_t b, size_t e) {
                for (size_t j = k + b; j < k + e; ++j)
                    if (!(cands[j].key > L)) sc.scan(workers[w], cands[j].node->first, countOf(cands[j].node));
            });
        }
    }
    for (Scanner::State& w : workers) main.list.insert(main.list.end(), w.list.begin(), w.list.end());
    if (main.list.empty()) return false;
    // Each worker knew just its own minimum, so the nearest distance is taken anew over the merged
    // list.
    float m = 1e30f;
    for (const Candidate& c : main.list) m = std::min(m, c.dist);
    const float lim = pickDepthLimit(m);
    const Candidate* best = nullptr;
    // With distances 10, 10.1 and 10.5 and d2 of 9, 4 and 0, the limit 10.2 drops the third and
    // the second wins. Among equal d2 the first in the list stays.
    for (const Candidate& c : main.list)
        if (c.dist <= lim && (!best || c.d2 < best->d2)) best = &c;
    if (!best) return false;
    out = glm::vec3(best->x, best->y, best->z);
    return true;
}

}  // namespace tolm
