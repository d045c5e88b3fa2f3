#include "surfaces/resample_records.h"

#include <algorithm>
#include <limits>

namespace tolm {
namespace {

glm::vec3 unitOr(const glm::vec3& a, const glm::vec3& fallback) {
    float l = glm::length(a);
    return l > 0.0f && std::isfinite(l) ? a / l : fallback;
}

}  // namespace

GridFrame makeGridFrame(const glm::vec3& origin, const glm::vec3& u, const glm::vec3& v, const glm::vec3& n,
                        float resSpacing) {
    GridFrame f;
    f.o = origin;
    f.u = unitOr(u, {1, 0, 0});
    f.v = unitOr(v, {0, 1, 0});
    f.n = unitOr(n, {0, 0, 1});
    f.s = std::max(resSpacing, 0.01f);
    if (!(f.s == f.s)) f.s = 0.01f;
    return f;
}

GridFrame horizontalGridFrame(float resSpacing) {
    return makeGridFrame({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, resSpacing);
}

bool cellOf(const GridFrame& f, const glm::vec3& p, int32_t& i, int32_t& j) {
    float a = std::floor(f.planA(p) / f.s), b = std::floor(f.planB(p) / f.s);
    // Cells must fit the 32-bit halves of the key.
    const float lim = 2147483520.0f;  // largest float below 2^31
    if (!(a >= -lim && a <= lim && b >= -lim && b <= lim)) return false;
    i = int32_t(a);
    j = int32_t(b);
    return true;
}

bool linesFormClosedLoop(const std::vector<LimitSegment>& segs) {
    const size_t n = segs.size();
    if (n < 3) return false;
    auto d = [](const glm::dvec3& a, const glm::dvec3& b) { return glm::length(a - b); };
    std::vector<glm::dvec3> A(n), B(n);
    double mean = 0.0;
    for (size_t k = 0; k < n; ++k) {
        A[k] = glm::dvec3(segs[k].a);
        B[k] = glm::dvec3(segs[k].b);
        mean += d(A[k], B[k]);
    }
    const double tol = std::max(0.001, 0.01 * mean / double(n));

    // Weld the ends; any end touched by one edge only dangles and would need a connector.
    std::vector<glm::dvec3> verts;
    std::vector<int> degree;
    auto weld = [&](const glm::dvec3& p) {
        for (size_t v = 0; v < verts.size(); ++v)
            if (d(verts[v], p) <= tol) return v;
        verts.push_back(p);
        degree.push_back(0);
        return verts.size() - 1;
    };
    std::vector<std::pair<size_t, size_t>> edges(n);
    for (size_t k = 0; k < n; ++k) {
        size_t a = weld(A[k]), b = weld(B[k]);
        edges[k] = {a, b};
        degree[a] += 1;
        if (b != a) degree[b] += 1;
    }
    std::vector<size_t> dangling;
    for (size_t v = 0; v < verts.size(); ++v)
        if (degree[v] == 1) dangling.push_back(v);
    if (dangling.size() >= 2) {
        // A connector is made unless every dangling pair is already joined by an edge.
        for (size_t x = 0; x < dangling.size(); ++x)
            for (size_t y = x + 1; y < dangling.size(); ++y) {
                bool joined = false;
                for (const auto& e : edges)
                    joined = joined || (e.first == dangling[x] && e.second == dangling[y]) ||
                             (e.first == dangling[y] && e.second == dangling[x]);
                if (!joined) return false;
            }
    }

    // Chain walk from the first segment: link the nearest free end strictly within the
    // tolerance each time, then the ring must close.
    std::vector<char> used(n, 0);
    used[0] = 1;
    glm::dvec3 first = A[0], last = B[0];
    for (size_t step = 1; step < n; ++step) {
        double best = tol;
        size_t pick = n;
        bool viaA = true;
        for (size_t k = 0; k < n; ++k) {
            if (used[k]) continue;
            double da = d(A[k], last), db = d(B[k], last);
            if (da < best) best = da, pick = k, viaA = true;
            if (db < best) best = db, pick = k, viaA = false;
        }
        if (pick == n) return false;
        used[pick] = 1;
        last = viaA ? B[pick] : A[pick];
    }
    return d(last, first) <= tol;
}

}  // namespace tolm
