// The settings of the simulated scan job and the frames its outputs are written in.
#pragma once

#include <cmath>
#include <cstdint>

#include <glm/vec3.hpp>

namespace tolm {

struct ScanJobParams {
    uint32_t seed = 7;
    // house
    double houseW = 14.0, houseD = 10.0, wallH = 2.8, wallThick = 0.2;
    int32_t roomsX = 3, roomsY = 2;  // the job clamps both to 1..8
    double doorW = 0.9, doorH = 2.1;
    double windowW = 1.2, windowH = 1.2, windowSill = 0.9;
    int32_t windowsPerWall = 1;
    double extraDoorChance = 0.25;
    int32_t roofType = 1;  // 0 flat, 1 gable
    double roofPitchDeg = 30, roofOverhang = 0.5;
    double glassReturn = 0.3;
    int32_t furnitureMin = 2, furnitureMax = 6;
    // site
    double siteW = 60, siteD = 50;
    int32_t trees = 12, bushes = 20;
    double treeHeightMin = 4, treeHeightMax = 9;
    double hillHeight = 4, hillRadius = 12, hillPosX = 0.75, hillPosY = 0.72;
    double terrainRough = 0.15;
    double roadWidth = 6, roadPos = 0.12;
    double originX = 0, originY = 0, originZ = 0;
    // scanner
    int32_t pointsPerScan = 200000;  // the job clamps to 1000..20,000,000
    double scanSpacing = 10, tripodHeight = 1.6;
    double elevMinDeg = -70, elevMaxDeg = 90, maxRange = 80;
    bool stationsRooms = true, stationsDoors = true, stationsOutside = true;
    // Stations in the order a surveyor walks them (from the first room, each next the nearest
    // not yet scanned), each scan with a scan time in that order; false keeps the placement
    // order (rooms, doorways, outside) and writes no times.
    bool walkOrder = true;
    // People walking about the site: at each station every one stands somewhere else (job.json
    // says where, per scan). 0 leaves the site still; the job clamps to 0..50.
    int32_t movers = 0;
    // noise
    double rangeNoise = 0.003, rangeNoisePerM = 0.0002, angleNoiseDeg = 0.01;
    double outlierFrac = 0.002, dropoutFrac = 0.02;
    double intensityNoise = 0.05, colourNoise = 8;
    double poseErrPos = 0.3, poseErrYawDeg = 3, poseErrTiltDeg = 0;
    // The tilt drawn by poseErrTiltDeg is the scanner's own (it stood that far off level): its
    // scanner-local frame (frame 1) and its true pose carry the tilt, and the perturbed pose
    // (frame 0) is a level guess. Off, the tilt is an error of the perturbed pose only and the
    // scanner-local frame is level.
    bool scannerTilt = false;
    double rangeScaleErr = 0.0005;
    // output
    int32_t outputFrame = 0;  // 0 perturbed world, 1 scanner-local, 2 true world
    bool writeReference = true;
    double referenceSpacing = 0.05;
    bool writeObj = true;
    // Each scan's scanner position, in the scan's own frame, in its station file beside it.
    bool stationFiles = true;
    // Scans written as LAZ (about a fifth of the disk of LAS at a real job's size).
    bool compressed = false;
};

// The name of an output frame in the summary; any code but 1 and 2 is the perturbed world.
inline const char* outputFrameName(int32_t code) {
    return code == 1 ? "scanner-local" : code == 2 ? "true world" : "perturbed world";
}

// A rotation stored row by row.
struct Mat3 {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

inline Mat3 rotX(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{1, 0, 0, 0, c, -s, 0, s, c}};
}
inline Mat3 rotY(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}
inline Mat3 rotZ(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

inline Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

inline glm::dvec3 operator*(const Mat3& a, const glm::dvec3& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

inline Mat3 transposed(const Mat3& a) {
    return {{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

}  // namespace tolm
