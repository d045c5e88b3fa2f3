// Step 5's geometry: segments joined into chains by their end points, and chains squared onto
// their dominant right-angle grid (walls of buildings) with short chamfers removed.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "vr/edgefinder/edge_geometry.h"

namespace tolm {

namespace {

// End points equal on a grid of 1/8192 m are the same point.
int64_t scKey(const glm::vec2& p) { return packGridKey(std::llround(p.x * 8192.0f), std::llround(p.y * 8192.0f)); }

}  // namespace

// Lists each segment under the keys of both its ends, then walks from segment to segment through
// shared keys. Each segment goes into exactly one chain, and a closed chain ends on a point with
// its first point's key. Segments (0,0)-(1,0) and (2,0)-(1,0) give the chain (0,0), (1,0), (2,0).
void traceSegmentChains(const std::vector<Seg2f>& segments, std::vector<std::vector<glm::vec2>>& chains) {
    chains.clear();
    const size_t n = segments.size();
    if (n == 0) return;
    std::vector<glm::vec2> a(n), b(n);
    std::unordered_map<int64_t, std::vector<uint32_t>> ends;
    for (uint32_t s = 0; s < n; ++s) {
        a[s] = {segments[s].x0, segments[s].y0};
        b[s] = {segments[s].x1, segments[s].y1};
        ends[scKey(a[s])].push_back(s);
        ends[scKey(b[s])].push_back(s);
    }
    std::vector<uint8_t> used(n, 0);
    const auto walk = [&](uint32_t start, std::vector<glm::vec2> chain) {
        const int64_t firstKey = scKey(chain.front());
        for (size_t appended = 0; appended < n;) {
            const int64_t lastKey = scKey(chain.back());
            uint32_t next = UINT32_MAX;
            // The lists were filled in ascending order, so at a junction the lowest unused index
            // wins, independent of hash order.
            for (uint32_t t : ends[lastKey])
                if (t != start && !used[t]) {
                    next = t;
                    break;
                }
            if (next == UINT32_MAX) break;
            used[next] = 1;
            chain.push_back(scKey(a[next]) == lastKey ? b[next] : a[next]);
            ++appended;
            if (scKey(chain.back()) == firstKey) break;
        }
        chains.push_back(std::move(chain));
    };
    for (uint32_t s = 0; s < n; ++s) {
        if (used[s]) continue;
        // A key listed once is an open end. Starting there, with the free end first, keeps an open
        // line from being picked up in the middle and cut in two.
        const size_t na = ends[scKey(a[s])].size(), nb = ends[scKey(b[s])].size();
        if (na != 1 && nb != 1) continue;
        used[s] = 1;
        if (nb == 1 && na != 1)
            walk(s, {b[s], a[s]});
        else
            walk(s, {a[s], b[s]});
    }
    for (uint32_t s = 0; s < n; ++s) {
        if (used[s]) continue;
        used[s] = 1;
        walk(s, {a[s], b[s]});
    }
}

namespace {

// Consecutive segments first to last, both inclusive. With cls 0 the run goes along x and value is
// its common y; with cls 1 it goes along y and value is its x; cls 2 is oblique and leaves value
// unused. first is negative for a run that wraps past the start of a closed polyline.
struct SqRun {
    int32_t cls = 2;
    int32_t first = 0, last = 0;
    float value = 0;
};

glm::vec2 sqRotate(const glm::vec2& p, float g) {
    const float c = std::cos(g), s = std::sin(g);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

}  // namespace

// Turns the polyline so that its main direction lies on the axes, groups the segments into runs,
// puts each near-axis run on one straight line, rebuilds the corners from neighbouring runs and
// turns back. P aliases polyline, which is replaced only by the final swap, so the early returns
// change nothing.
void squareToRightAngles(std::vector<glm::vec2>& polyline, float angleToleranceDeg, float stubLength) {
    const std::vector<glm::vec2>& P = polyline;
    const int32_t n = int32_t(P.size());
    const bool closed = n >= 4 && glm::length(P[0] - P[size_t(n - 1)]) < 1e-5f;
    // A closed polyline repeats its first vertex, so m counts without the repeat and mod wraps any
    // index, negative ones included.
    const int32_t m = closed ? n - 1 : n;
    const int32_t segs = n - 1;
    if (segs < 2 || m < 2) return;
    const auto mod = [&](int32_t i) { return ((i % m) + m) % m; };

    double sc = 0, ss = 0;
    for (int32_t i = 0; i < segs; ++i) {
        const glm::vec2 d = P[size_t(mod(i + 1))] - P[size_t(mod(i))];
        const float len = glm::length(d);
        if (len < 1e-9f) continue;
        // Four times the angle makes directions 90 degrees apart coincide: walls at 10 and 100
        // degrees both give 40. Weighting by length lets long walls decide.
        const double w = std::atan2(d.y, d.x);
        sc += len * std::cos(4.0 * w);
        ss += len * std::sin(4.0 * w);
    }
    // Equal lengths at 0 and 45 degrees cancel out, which leaves no main direction.
    if (std::fabs(sc) < 1e-9 && std::fabs(ss) < 1e-9) return;
    const float phi = float(std::atan2(ss, sc) / 4.0);

    std::vector<glm::vec2> Q(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) Q[size_t(i)] = sqRotate(P[size_t(i)], -phi);
    const auto segFrom = [&](int32_t i) { return Q[size_t(mod(i))]; };
    const auto segTo = [&](int32_t i) { return Q[size_t(mod(i + 1))]; };
    const auto segLen = [&](int32_t i) { return glm::length(segTo(i) - segFrom(i)); };

    const float pi = 3.14159265358979f;
    const float at = angleToleranceDeg * 0.01745329f;
    std::vector<SqRun> runs;
    for (int32_t i = 0; i < segs; ++i) {
        const glm::vec2 d = segTo(i) - segFrom(i);
        // Folds opposite directions together into 0 to pi/2: 170 degrees becomes 10, which is
        // class 0 at a tolerance of 15.
        const float r = std::fabs(std::remainder(std::atan2(d.y, d.x), pi));
        const int32_t cls = r <= at ? 0 : (std::fabs(r - pi / 2.0f) <= at ? 1 : 2);
        if (!runs.empty() && runs.back().cls == cls && cls != 2 && runs.back().last == i - 1)
            runs.back().last = i;
        else
            runs.push_back({cls, i, i, 0.0f});
    }
    if (closed && runs.size() > 1 && runs.front().cls == runs.back().cls && runs.front().cls != 2) {
        // The polyline may start in the middle of a wall: of 8 segments, runs 0..1 and 7..7 of one
        // class become -1..1.
        runs.front().first = runs.back().first - segs;
        runs.pop_back();
    }
    if (runs.size() < 2) return;

    const auto runLength = [&](const SqRun& run) {
        float sum = 0;
        for (int32_t i = run.first; i <= run.last; ++i) sum += segLen(i);
        return sum;
    };
    if (stubLength > 0 && runs.size() > 2) {
        // Drops an oblique run only between two perpendicular ones, whose lines then meet in one
        // corner. With stubLength 0.3 a chamfer of 0.2 between walls of 3 and 2 goes, but it stays
        // beside a wall of 0.3, half of which is 0.15. Going backwards keeps the indices still to
        // be visited valid after an erase.
        for (int32_t u = int32_t(runs.size()) - 1; u >= 0 && runs.size() >= 3; --u) {
            const int32_t R = int32_t(runs.size());
            if (u >= R) continue;
            if (runs[size_t(u)].cls != 2) continue;
            if (!closed && (u == 0 || u == R - 1)) continue;
            const SqRun& prev = runs[size_t((u - 1 + R) % R)];
            const SqRun& next = runs[size_t((u + 1) % R)];
            if (prev.cls == 2 || next.cls == 2 || prev.cls == next.cls) continue;
            const float len = runLength(runs[size_t(u)]);
            if (len < stubLength && len < 0.5f * runLength(prev) && len < 0.5f * runLength(next))
                runs.erase(runs.begin() + u);
        }
    }

    for (SqRun& run : runs) {
        if (run.cls == 2) continue;
        double sum = 0, weight = 0;
        for (int32_t i = run.first; i <= run.last; ++i) {
            const glm::vec2 mid = 0.5f * (segFrom(i) + segTo(i));
            // The tiny term keeps the weight above zero for a run of zero-length segments.
            // Midpoints at y 1.0 with length 3 and y 1.2 with length 1 give 1.05.
            const double w = double(segLen(i)) + 1e-9;
            sum += w * (run.cls == 0 ? mid.y : mid.x);
            weight += w;
        }
        run.value = float(sum / weight);
    }
    const auto onLine = [](const SqRun& run, glm::vec2 b) {
        if (run.cls == 0) b.y = run.value;
        if (run.cls == 1) b.x = run.value;
        return b;
    };
    // Perpendicular neighbours meet where their lines cross; next to an oblique run the old vertex
    // only slides onto the straight run's line, and between two oblique runs it stays put.
    const auto corner = [&](const SqRun& u, const SqRun& w) {
        const glm::vec2 b = Q[size_t(mod(u.last + 1))];
        if (u.cls == 0) return w.cls == 1 ? glm::vec2(w.value, u.value) : glm::vec2(b.x, u.value);
        if (u.cls == 1) return w.cls == 0 ? glm::vec2(u.value, w.value) : glm::vec2(u.value, b.y);
        return onLine(w, b);
    };
    std::vector<glm::vec2> verts;
    const size_t R = runs.size();
    if (closed) {
        for (size_t u = 0; u < R; ++u) verts.push_back(corner(runs[u], runs[(u + 1) % R]));
        verts.push_back(verts.front());
    } else {
        // An open end has no neighbour to meet, so on a straight run it moves only across the run
        // and keeps its position along it.
        verts.push_back(onLine(runs[0], Q[size_t(mod(runs[0].first))]));
        for (size_t u = 0; u + 1 < R; ++u) verts.push_back(corner(runs[u], runs[u + 1]));
        verts.push_back(onLine(runs[R - 1], Q[size_t(mod(runs[R - 1].last + 1))]));
    }
    std::vector<glm::vec2> out;
    for (const glm::vec2& q : verts) {
        const glm::vec2 p = sqRotate(q, phi);
        if (!out.empty() && glm::length(p - out.back()) <= 1e-6f) continue;
        out.push_back(p);
    }
    if (closed && out.size() > 1 && glm::length(out.front() - out.back()) > 1e-6f) out.push_back(out.front());
    polyline.swap(out);
}

}  // namespace tolm
