/*
 * Applies one affine change to everything positional in a cloud, either in place or into copies
 * that are swapped in later. Both ways split the matrix with retransformChange and then run the
 * same helpers over points, saved positions, node cubes and normals, so they give the same result.
 * Worker threads each write their own slice and their own bounds slot, and the slots are merged
 * after the join, so the helpers need no lock of their own. The swap goes ahead only if the
 * cloud's arrays, sizes, origin and refresh count still match those recorded for the move.
 */
#include "cloudstore/cloud_retransform.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>
#include "platform/thread_budget.h"

namespace tolm {

namespace {

// D as a float 3x4, row by row.
struct RetransformAffine {
    float m[3][4];
    void apply(float& x, float& y, float& z) const {
        // All three results are computed before any is stored, since x, y and z are both input and
        // output.
        const float nx = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
        const float ny = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
        const float nz = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
        x = nx;
        y = ny;
        z = nz;
    }
};

struct RetransformBounds {
    // Starts inverted (lo above hi), so an empty box changes nothing when merged and can be
    // recognised by hi.x < lo.x.
    glm::vec3 lo{1e30f}, hi{-1e30f};
    void add(float x, float y, float z) {
        lo = glm::min(lo, glm::vec3(x, y, z));
        hi = glm::max(hi, glm::vec3(x, y, z));
    }
    void merge(const RetransformBounds& o) {
        lo = glm::min(lo, o.lo);
        hi = glm::max(hi, o.hi);
    }
};

// Runs fn(begin, end, partIndex) over contiguous parts of [0, n); one part runs inline.
template <class Fn>
void runRetransformParts(size_t n, size_t parts, Fn fn) {
    if (n == 0) return;
    // Rounded up so that the parts cover all of n. parts must not be 0 here; retransformParts
    // returns at least 1.
    const size_t chunk = (n + parts - 1) / parts;
    if (parts <= 1) {
        fn(size_t{0}, n, size_t{0});
        return;
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < parts; ++t) {
        const size_t b = t * chunk, e = std::min(n, b + chunk);
        // Rounding up can use up the items early: 5 items in 4 parts give chunks of 2, so the
        // ranges are 0-2, 2-4 and 4-5, and the fourth part has nothing to do.
        if (b >= e) break;
        // Each thread gets its own copy of fn, but what fn captured by reference belongs to the
        // caller. The joins below keep those references valid.
        threads.emplace_back([=] { fn(b, e, t); });
    }
    for (std::thread& th : threads) th.join();
}

void retransformPoints(std::vector<OctreePoint>& pts, const RetransformAffine& A, size_t parts,
                       std::vector<RetransformBounds>& bounds) {
    runRetransformParts(pts.size(), parts, [&](size_t b, size_t e, size_t t) {
        RetransformBounds& pb = bounds[t];
        for (size_t i = b; i < e; ++i) {
            OctreePoint& p = pts[i];
            A.apply(p.x, p.y, p.z);
            // A hidden point has NaN in x. NaN times any coefficient, even 0, is NaN, so the point
            // stays hidden after the move and must be kept out of the bounds.
            if (!std::isnan(p.x)) pb.add(p.x, p.y, p.z);
        }
    });
}

void retransformSaved(std::vector<float>& saved, const RetransformAffine& A, size_t parts,
                      std::vector<RetransformBounds>& bounds) {
    const size_t triples = saved.size() / 3;
    runRetransformParts(triples, parts, [&](size_t b, size_t e, size_t t) {
        RetransformBounds& pb = bounds[t];
        for (size_t i = b; i < e; ++i) {
            float* v = &saved[i * 3];
            A.apply(v[0], v[1], v[2]);
            pb.add(v[0], v[1], v[2]);
        }
    });
}

void retransformNodeCubes(std::vector<LoadedNode>& nodes, const RetransformAffine& A) {
    for (LoadedNode& n : nodes) {
        glm::vec3 lo(1e30f), hi(-1e30f);
        // The bits of c pick the corner: c = 5 adds the edge in x and z but not in y.
        for (int c = 0; c < 8; ++c) {
            float x = n.minX + ((c & 1) ? n.edge : 0.0f);
            float y = n.minY + ((c & 2) ? n.edge : 0.0f);
            float z = n.minZ + ((c & 4) ? n.edge : 0.0f);
            A.apply(x, y, z);
            lo = glm::min(lo, glm::vec3(x, y, z));
            hi = glm::max(hi, glm::vec3(x, y, z));
        }
        n.minX = lo.x;
        n.minY = lo.y;
        n.minZ = lo.z;
        // The node must stay an axis-aligned cube, so it takes the longest side of the box around
        // its moved corners. A cube of edge 1 turned 45 degrees about Z gets edge 1.414.
        n.edge = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    }
}

void retransformNormals(std::vector<PackedNormal>& normals, const float R[3][3], size_t parts) {
    runRetransformParts(normals.size(), parts, [&](size_t b, size_t e, size_t) {
        for (size_t i = b; i < e; ++i) {
            PackedNormal& n = normals[i];
            if (!n.valid) continue;
            const float x = n.x, y = n.y, z = n.z;
            const glm::vec3 v(R[0][0] * x + R[0][1] * y + R[0][2] * z,
                              R[1][0] * x + R[1][1] * y + R[1][2] * z,
                              R[2][0] * x + R[2][1] * y + R[2][2] * z);
            // Stored components are whole numbers up to 127, so the turned vector is rescaled to
            // length 127 before rounding. A vector of almost no length has no direction and is
            // marked invalid instead of being divided by.
            const float len = glm::length(v);
            if (len < 0.001f) {
                n.valid = 0;
                continue;
            }
            auto pack = [&](float c) {
                return static_cast<int8_t>(std::clamp(std::lround(c * 127.0f / len), -127L, 127L));
            };
            n.x = pack(v.x);
            n.y = pack(v.y);
            n.z = pack(v.z);
        }
    });
}

}  // namespace

size_t retransformParts(size_t n, size_t hardwareThreads) {
    // 200,000 items on 8 threads give 3 parts; 10,000 items give 0 by division and are raised to
    // 1.
    return std::max<size_t>(1, std::min(n / 65536, std::max<size_t>(1, hardwareThreads)));
}

namespace {

// D split as the bakes use it: the float affine, the rotation without scale, whether it turns.
struct RetransformChange {
    RetransformAffine A;
    float R[3][3];
    bool turns = false;
    double scale = 1.0;
    RetransformOutcome outcome;
};

RetransformChange retransformChange(const glm::dmat4& D) {
    RetransformChange ch;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) ch.A.m[r][c] = static_cast<float>(D[c][r]);
    // The length of the first column stands for the scale of all three axes, so D is taken to
    // scale uniformly.
    ch.scale = glm::length(glm::dvec3(D[0]));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // A zero scale leaves R all zeros. That counts as a turn, and retransformNormals then
            // marks the normals invalid.
            const double v = ch.scale > 0.0 ? D[c][r] / ch.scale : 0.0;
            ch.R[r][c] = static_cast<float>(v);
            if (std::fabs(v - (r == c ? 1.0 : 0.0)) > 1e-9) ch.turns = true;
        }
    // R[2][2] is the cosine of the angle between the old and new vertical. A turn about Z keeps it
    // at 1, so heading changes alone do not count as tilting.
    ch.outcome.tilted = ch.R[2][2] < static_cast<float>(std::cos(0.5 * 0.017453292519943295));
    return ch;
}

// Moves the arrays in place and returns the bounds of what they hold.
RetransformBounds retransformArrays(std::vector<OctreePoint>& points, std::vector<float>& horizontalSaved,
                                    std::vector<float>& confidenceSaved, const RetransformAffine& A, size_t hw) {
    const size_t pointParts = retransformParts(points.size(), hw);
    std::vector<RetransformBounds> bounds(pointParts);
    retransformPoints(points, A, pointParts, bounds);
    for (std::vector<float>* saved : {&horizontalSaved, &confidenceSaved}) {
        const size_t parts = retransformParts(saved->size() / 3, hw);
        std::vector<RetransformBounds> sb(parts);
        retransformSaved(*saved, A, parts, sb);
        // The saved positions of hidden points count towards the bounds, so the box still covers
        // them when they are shown again.
        bounds.insert(bounds.end(), sb.begin(), sb.end());
    }
    RetransformBounds all;
    for (const RetransformBounds& b : bounds) all.merge(b);
    return all;
}

}  // namespace

RetransformOutcome retransformCloudPositions(LoadedOctree& cloud, const glm::dmat4& D) {
    RetransformChange ch = retransformChange(D);
    const size_t hw = platform::usableCores();
    std::unique_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    const RetransformBounds all =
        retransformArrays(cloud.points, cloud.horizontalSaved, cloud.confidenceSaved, ch.A, hw);
    if (all.hi.x >= all.lo.x) {
        cloud.boundsMin = all.lo;
        cloud.boundsMax = all.hi;
    }
    retransformNodeCubes(cloud.nodes, ch.A);
    // Moving or scaling alone leaves directions unchanged, so the normals are rewritten only for a
    // turn.
    if (ch.turns && cloud.hasNormals()) {
        retransformNormals(cloud.normals, ch.R, retransformParts(cloud.normals.size(), hw));
        ch.outcome.normalsRotated = true;
    }
    cloud.cubeSize = static_cast<float>(cloud.cubeSize * ch.scale);
    return ch.outcome;
}

MovedPositions::Source movedPositionsSource(const LoadedOctree& cloud) {
    MovedPositions::Source s;
    // The array addresses and sizes serve as a cheap fingerprint: comparing two sources never
    // reads the arrays themselves.
    s.points = cloud.points.data();
    s.normals = cloud.normals.data();
    s.horizontalSaved = cloud.horizontalSaved.data();
    s.confidenceSaved = cloud.confidenceSaved.data();
    s.sizes[0] = cloud.points.size();
    s.sizes[1] = cloud.normals.size();
    s.sizes[2] = cloud.horizontalSaved.size();
    s.sizes[3] = cloud.confidenceSaved.size();
    s.sizes[4] = cloud.nodes.size();
    s.origin = cloud.origin;
    s.refreshes = cloud.refreshes;
    return s;
}

MovedPositions movedPositions(const LoadedOctree& cloud, const glm::dmat4& D, size_t threads) {
    RetransformChange ch = retransformChange(D);
    const size_t hw = std::max<size_t>(1, threads);
    MovedPositions m;
    m.of = movedPositionsSource(cloud);
    // Copied, then moved in place: the copy streams at memory speed, and the move is the bake's own.
    m.points = cloud.points;
    m.horizontalSaved = cloud.horizontalSaved;
    m.confidenceSaved = cloud.confidenceSaved;
    const RetransformBounds all = retransformArrays(m.points, m.horizontalSaved, m.confidenceSaved, ch.A, hw);
    // With no visible or saved position the box is still inverted; the flag keeps the swap from
    // copying it into the cloud.
    m.boundsSet = all.hi.x >= all.lo.x;
    m.boundsMin = all.lo;
    m.boundsMax = all.hi;
    m.nodes = cloud.nodes;
    retransformNodeCubes(m.nodes, ch.A);
    // Without a turn m.normals stays empty and normalsMoved false, so the swap leaves the cloud's
    // own normals in place.
    if (ch.turns && cloud.hasNormals()) {
        m.normals = cloud.normals;
        retransformNormals(m.normals, ch.R, retransformParts(m.normals.size(), hw));
        m.normalsMoved = true;
        ch.outcome.normalsRotated = true;
    }
    m.cubeSize = static_cast<float>(cloud.cubeSize * ch.scale);
    m.outcome = ch.outcome;
    return m;
}

bool swapInMovedPositions(LoadedOctree& cloud, MovedPositions& m, const MovedPositions::Source& source) {
    std::unique_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    // Checked under the same lock as the swap, so nothing can change in between. Both the cloud
    // and the move must match what was recorded when the move was asked for.
    if (!(movedPositionsSource(cloud) == source) || !(m.of == source)) return false;
    // Swapping vectors exchanges their buffers without copying points, so the exclusive lock is
    // held only briefly.
    cloud.points.swap(m.points);
    cloud.horizontalSaved.swap(m.horizontalSaved);
    cloud.confidenceSaved.swap(m.confidenceSaved);
    cloud.nodes.swap(m.nodes);
    if (m.normalsMoved) cloud.normals.swap(m.normals);
    if (m.boundsSet) {
        cloud.boundsMin = m.boundsMin;
        cloud.boundsMax = m.boundsMax;
    }
    cloud.cubeSize = m.cubeSize;
    return true;
}

}  // namespace tolm
