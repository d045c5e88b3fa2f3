// A scan of a small furnished room, shared by the tests of the layout check and of Guided
// registration's last look at its joins.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/trigonometric.hpp>
#include <glm/vec3.hpp>

namespace test_scenes {

// A scan from inside a 6 x 4 x 2.8 m room with one block in a corner, in the scanner's own
// frame (its station at the origin): one point a step (a degree unless asked) in azimuth and
// elevation.
inline std::vector<float> furnishedRoomScan(const glm::dvec3& station, int perDegree = 1) {
    const glm::dvec3 lo(0.0, 0.0, 0.0), hi(6.0, 4.0, 2.8);
    const glm::dvec3 blockLo(4.5, 2.8, 0.0), blockHi(5.8, 3.8, 1.0);
    std::vector<float> out;
    for (int az = 0; az < 360 * perDegree; ++az)
        for (int el = -60 * perDegree; el <= 80 * perDegree; ++el) {
            const double a = glm::radians(double(az) / perDegree), e = glm::radians(double(el) / perDegree);
            const glm::dvec3 d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
            double t = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (d[k] > 1e-12) t = std::min(t, (hi[k] - station[k]) / d[k]);
                if (d[k] < -1e-12) t = std::min(t, (lo[k] - station[k]) / d[k]);
            }
            double enter = -1e9, leave = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(d[k]) < 1e-12) {
                    if (station[k] < blockLo[k] || station[k] > blockHi[k]) leave = -1.0;
                    continue;
                }
                const double t1 = (blockLo[k] - station[k]) / d[k], t2 = (blockHi[k] - station[k]) / d[k];
                enter = std::max(enter, std::min(t1, t2));
                leave = std::min(leave, std::max(t1, t2));
            }
            if (leave >= enter && enter > 0.0) t = std::min(t, enter);
            const glm::dvec3 p = d * t;
            out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
        }
    return out;
}

}  // namespace test_scenes
