// Simulated terrestrial scans of simple rooms: axis-aligned boxes seen from a station by
// rays on an azimuth/elevation grid, so each scan has occlusion and free space like a real one.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace testscene {

struct Box {
    glm::dvec3 lo, hi;
};

struct Room {
    Box shell;                // seen from inside: floor, ceiling and walls
    std::vector<Box> solids;  // furniture and pillars, seen from outside
};

// An 8 x 6 x 3 m room with furniture that fixes yaw and position.
Room furnishedRoom();

// Points seen from station: `columns` azimuth steps by `rows` elevation steps between -60
// and +80 degrees; noise (m, along the ray) from a fixed seed.
std::vector<float> scan(const Room& room, const glm::dvec3& station, int columns, int rows, double noise,
                        uint32_t seed);

// A rigid transform: yaw about z (degrees), small tilts about x and y (degrees), translation.
glm::dmat4 rigid(double yawDeg, const glm::dvec3& t, double tiltXDeg = 0.0, double tiltYDeg = 0.0);

// Points moved by m.
std::vector<float> transformed(const std::vector<float>& pts, const glm::dmat4& m);

// Angle (degrees) and translation (m) between two poses.
double angleBetweenDeg(const glm::dmat4& a, const glm::dmat4& b);
double shiftBetween(const glm::dmat4& a, const glm::dmat4& b);

}  // namespace testscene
