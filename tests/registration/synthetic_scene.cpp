/*
 * Casts rays from a station into a room of boxes, giving point clouds whose true geometry is
 * known, and moves and compares them by rigid poses. For each ray the scan takes the distance to
 * the shell, shortens it to the nearest solid entered, adds noise along the ray and appends x, y,
 * z. The seed is the only source of randomness, so equal arguments repeat a cloud within one
 * build.
 */
#include "synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

namespace testscene {

Room furnishedRoom() {
    Room r;
    r.shell = Box{{0, 0, 0}, {8, 6, 3}};
    r.solids = {
        Box{{1.0, 1.0, 0.0}, {2.2, 1.6, 0.8}},   // table
        Box{{5.5, 0.0, 0.0}, {7.9, 0.6, 2.0}},   // cupboard on a wall
        Box{{3.6, 3.6, 0.0}, {4.0, 4.0, 3.0}},   // pillar
        Box{{0.0, 4.5, 0.0}, {0.5, 6.0, 1.1}},   // sideboard
        Box{{6.0, 4.0, 0.0}, {7.0, 4.8, 0.45}},  // low bench
    };
    return r;
}

namespace {

// Entry distance of a ray into a box (slab test), or +inf.
double enterBox(const Box& b, const glm::dvec3& o, const glm::dvec3& d) {
    // Starting at 0 drops boxes behind the ray. From (2.5, 2.5, 1.5) along the horizontal
    // diagonal, the pillar's x and y slabs both give 1.56 to 2.12, so the ray enters at 1.56.
    double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-12) {
            if (o[a] < b.lo[a] || o[a] > b.hi[a]) return std::numeric_limits<double>::infinity();
            continue;
        }
        double ta = (b.lo[a] - o[a]) / d[a], tb = (b.hi[a] - o[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    // A start inside the box leaves t0 at 0 and counts as a miss.
    return t0 <= t1 && t0 > 1e-9 ? t0 : std::numeric_limits<double>::infinity();
}

// Exit distance of a ray from inside a box.
double leaveBox(const Box& b, const glm::dvec3& o, const glm::dvec3& d) {
    // Needs a start inside the box: on each axis only the face ahead counts, and the nearest of
    // them is the exit.
    double t = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (d[a] > 1e-12) t = std::min(t, (b.hi[a] - o[a]) / d[a]);
        if (d[a] < -1e-12) t = std::min(t, (b.lo[a] - o[a]) / d[a]);
    }
    return t;
}

}  // namespace

std::vector<float> scan(const Room& room, const glm::dvec3& station, int columns, int rows, double noise,
                        uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<float> out;
    out.reserve(size_t(columns) * size_t(rows) * 3);
    for (int c = 0; c < columns; ++c) {
        // Half a step keeps rays at cell centres: 720 columns start at 0.25 degrees, not along x.
        const double az = 2.0 * M_PI * (c + 0.5) / columns;
        for (int r = 0; r < rows; ++r) {
            const double el = (-60.0 + 140.0 * (r + 0.5) / rows) * M_PI / 180.0;
            const glm::dvec3 d(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
            double t = leaveBox(room.shell, station, d);
            for (const Box& b : room.solids) t = std::min(t, enterBox(b, station, d));
            if (!std::isfinite(t)) continue;
            t += noise * nd(rng);
            const glm::dvec3 p = station + t * d;
            out.push_back(float(p.x));
            out.push_back(float(p.y));
            out.push_back(float(p.z));
        }
    }
    return out;
}

glm::dmat4 rigid(double yawDeg, const glm::dvec3& t, double tiltXDeg, double tiltYDeg) {
    glm::dmat4 m(1.0);
    m = glm::translate(m, t);
    // Each call multiplies on the right, so a point is tilted about x, then y, then yawed, and
    // shifted last.
    m = glm::rotate(m, yawDeg * M_PI / 180.0, glm::dvec3(0, 0, 1));
    m = glm::rotate(m, tiltYDeg * M_PI / 180.0, glm::dvec3(0, 1, 0));
    m = glm::rotate(m, tiltXDeg * M_PI / 180.0, glm::dvec3(1, 0, 0));
    return m;
}

std::vector<float> transformed(const std::vector<float>& pts, const glm::dmat4& m) {
    std::vector<float> out(pts.size());
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        const glm::dvec4 p = m * glm::dvec4(pts[i], pts[i + 1], pts[i + 2], 1.0);
        out[i] = float(p.x), out[i + 1] = float(p.y), out[i + 2] = float(p.z);
    }
    return out;
}

double angleBetweenDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = a * glm::inverse(b);
    // The length of v is twice the sine of the angle and the trace gives its cosine; atan2 of both
    // stays accurate for tiny angles, where acos would not.
    const glm::dvec3 v(d[1][2] - d[2][1], d[2][0] - d[0][2], d[0][1] - d[1][0]);
    return std::atan2(0.5 * glm::length(v), (d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0) * 180.0 / M_PI;
}

double shiftBetween(const glm::dmat4& a, const glm::dmat4& b) {
    return glm::length(glm::dvec3(a[3]) - glm::dvec3(b[3]));
}

}  // namespace testscene
