// Simulated terrestrial scans for the registration and k-d tree benchmarks: a furnished
// two-room floor seen from a station by rays on an azimuth/elevation grid, so each scan has
// the occlusion, density fall-off and free space of a real one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace benchscene {

struct Box {
    glm::dvec3 lo, hi;
};

struct Floor {
    Box shell;                // seen from inside
    std::vector<Box> solids;  // walls with doorways, furniture, pillars
};

// A 16 x 10 x 3 m floor split by a wall with a doorway into rooms of 7 and 9 m, furnished.
inline Floor furnishedFloor() {
    Floor f;
    f.shell = Box{{0, 0, 0}, {16, 10, 3}};
    f.solids = {
        Box{{6.9, 0.0, 0.0}, {7.1, 4.0, 3.0}},  // dividing wall, doorway between y 4 and 5.2
        Box{{6.9, 5.2, 0.0}, {7.1, 10.0, 3.0}},   Box{{6.9, 4.0, 2.1}, {7.1, 5.2, 3.0}},  // lintel
        Box{{1.0, 1.0, 0.0}, {2.2, 1.6, 0.8}},                                            // table
        Box{{4.5, 0.0, 0.0}, {6.5, 0.6, 2.0}},                                            // cupboard
        Box{{3.6, 6.6, 0.0}, {4.0, 7.0, 3.0}},                                            // pillar
        Box{{0.0, 8.5, 0.0}, {0.5, 10.0, 1.1}},                                           // sideboard
        Box{{10.0, 2.0, 0.0}, {11.5, 2.8, 0.45}},                                         // bench
        Box{{13.0, 7.0, 0.0}, {15.0, 9.5, 0.9}},                                          // desk
        Box{{12.0, 4.5, 0.0}, {12.4, 4.9, 3.0}},                                          // pillar
        Box{{15.4, 0.5, 0.0}, {16.0, 3.0, 2.2}},                                          // shelf
    };
    return f;
}

namespace detail {

inline double enterBox(const Box& b, const glm::dvec3& o, const glm::dvec3& d) {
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
    return t0 <= t1 && t0 > 1e-9 ? t0 : std::numeric_limits<double>::infinity();
}

inline double leaveBox(const Box& b, const glm::dvec3& o, const glm::dvec3& d) {
    double t = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (d[a] > 1e-12) t = std::min(t, (b.hi[a] - o[a]) / d[a]);
        if (d[a] < -1e-12) t = std::min(t, (b.lo[a] - o[a]) / d[a]);
    }
    return t;
}

}  // namespace detail

// columns x rows rays between -60 and +80 degrees of elevation; range noise in metres.
inline std::vector<float> scan(const Floor& f, const glm::dvec3& station, int columns, int rows, double noise,
                               uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<float> out;
    out.reserve(size_t(columns) * size_t(rows) * 3);
    for (int c = 0; c < columns; ++c) {
        const double az = 2.0 * M_PI * (c + 0.5) / columns;
        for (int r = 0; r < rows; ++r) {
            const double el = (-60.0 + 140.0 * (r + 0.5) / rows) * M_PI / 180.0;
            const glm::dvec3 d(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
            double t = detail::leaveBox(f.shell, station, d);
            for (const Box& b : f.solids) t = std::min(t, detail::enterBox(b, station, d));
            if (!std::isfinite(t)) continue;
            t += noise * nd(rng);
            const glm::dvec3 p = station + t * d;
            out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
        }
    }
    return out;
}

inline glm::dmat4 rigid(double yawDeg, const glm::dvec3& t) {
    return glm::rotate(glm::translate(glm::dmat4(1.0), t), yawDeg * M_PI / 180.0, glm::dvec3(0, 0, 1));
}

inline std::vector<float> transformed(const std::vector<float>& pts, const glm::dmat4& m) {
    std::vector<float> out(pts.size());
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        const glm::dvec4 p = m * glm::dvec4(pts[i], pts[i + 1], pts[i + 2], 1.0);
        out[i] = float(p.x), out[i + 1] = float(p.y), out[i + 2] = float(p.z);
    }
    return out;
}

// Rotation angle of a * b^-1; atan2 keeps small angles exact where acos of the trace
// rounds to zero.
inline double angleErrorDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = a * glm::inverse(b);
    const glm::dvec3 v(d[1][2] - d[2][1], d[2][0] - d[0][2], d[0][1] - d[1][0]);
    return std::atan2(0.5 * glm::length(v), (d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0) * 180.0 / M_PI;
}

inline double shiftErrorM(const glm::dmat4& a, const glm::dmat4& b) {
    return glm::length(glm::dvec3(a[3]) - glm::dvec3(b[3]));
}

// Two 1-million-point scans of the floor from two stations of the first room, 3.6 m apart,
// both seeing into the second room through the doorway; the source handed over moved by
// `moved`.
struct ScanPair {
    std::vector<float> ref, src;
    glm::dvec3 stationRef, stationSrc;
    glm::dmat4 truth;  // the pose that carries the source back onto the reference
};

inline ScanPair floorPair(const glm::dmat4& moved, int columns = 2000, int rows = 500) {
    const Floor f = furnishedFloor();
    ScanPair p;
    p.stationRef = {2.5, 5.5, 1.5};
    const glm::dvec3 s{5.6, 3.7, 1.6};
    p.ref = scan(f, p.stationRef, columns, rows, 0.003, 11);
    p.src = transformed(scan(f, s, columns, rows, 0.003, 12), moved);
    p.stationSrc = glm::dvec3(moved * glm::dvec4(s, 1.0));
    p.truth = glm::inverse(moved);
    return p;
}

}  // namespace benchscene
