// The shared rig of the global search tests: ray-cast scans of an L-shaped room, a search state
// over them, and the starts and free-space results the gates are read on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/reg_roads.h"
#include "registration/engines/search_state.h"
#include "registration/workflow/global_register.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synthetic_scene.h"
#include "support/test_tree.h"

using namespace tolm;

namespace {

constexpr double kGsNan = std::numeric_limits<double>::quiet_NaN();

// An L-shaped room: a 14 x 10 m box with its north-east corner filled, leaving a 6 m wide
// west wing and a 4 m wide south wing, with some furniture.
testscene::Room gsLRoom() {
    testscene::Room r;
    r.shell = testscene::Box{{0, 0, 0}, {14, 10, 3}};
    r.solids = {
        testscene::Box{{6, 4, 0}, {14, 10, 3}},       // the filled corner
        testscene::Box{{1, 1, 0}, {2.2, 1.6, 0.8}},   // table
        testscene::Box{{4, 7, 0}, {4.4, 7.4, 3}},     // pillar
        testscene::Box{{9, 0, 0}, {11.5, 0.6, 2}},    // cupboard
        testscene::Box{{0, 8.5, 0}, {0.5, 10, 1.1}},  // sideboard
    };
    return r;
}

// Scans of the L-shaped room: station i at stations[i], moved by frames[i] into its own frame.
struct GsScene {
    std::vector<std::vector<float>> points;
    std::vector<glm::dvec3> stations;  // in each cloud's own frame
    std::vector<glm::dmat4> frames;    // own frame from world
    std::vector<BlockCloud> clouds;
    void link(bool withStations) {
        clouds.assign(points.size(), BlockCloud());
        for (size_t i = 0; i < points.size(); ++i) {
            clouds[i].points = &points[i];
            if (withStations) clouds[i].station = {stations[i].x, stations[i].y, stations[i].z};
        }
    }
    // The true pose of b in a's frame.
    glm::dmat4 truth(size_t a, size_t b) const { return frames[a] * glm::inverse(frames[b]); }
};

GsScene gsScene(const testscene::Room& room, const std::vector<glm::dvec3>& world, const std::vector<glm::dmat4>& frames,
                int columns = 720, int rows = 300) {
    GsScene s;
    for (size_t i = 0; i < world.size(); ++i) {
        s.points.push_back(
            testscene::transformed(testscene::scan(room, world[i], columns, rows, 0.002, uint32_t(i + 1)), frames[i]));
        s.stations.push_back(glm::dvec3(frames[i] * glm::dvec4(world[i], 1.0)));
        s.frames.push_back(frames[i]);
    }
    return s;
}

// Two scans of the L-shaped room, the second turned and far away in its own frame.
const GsScene& gsTwo() {
    static const GsScene s = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {10.0, 2.0, 1.5}},
                                     {glm::dmat4(1.0), testscene::rigid(70.0, {60.0, -35.0, 0.4})});
    return s;
}

// A search state prepared as the driver prepares it, for calling the stages on their own.
struct GsState {
    SearchParams params;
    SearchState s;
    GsState(const std::vector<BlockCloud>& clouds, const SearchParams& p) : params(p) {
        s.clouds = &clouds;
        s.params = &params;
        const size_t n = clouds.size();
        s.maps.resize(n);
        s.stations.resize(n);
        s.stationKnown.assign(n, 0);
        s.newCloud.assign(n, 0);
        s.wantPanoramas = params.buildPanoramas || params.freeSpaceTest;
        s.data = std::vector<SearchCloud>(n);
        for (size_t i = 0; i < n; ++i) {
            if (!clouds[i].points) continue;
            buildWallMap(*clouds[i].points, clouds[i].station, params, s.maps[i]);
            s.stationKnown[i] = !std::isnan(clouds[i].station[0]);
            s.stations[i] = s.stationKnown[i] ? glm::dvec3(clouds[i].station[0], clouds[i].station[1], clouds[i].station[2])
                                              : glm::dvec3(s.maps[i].centreX, s.maps[i].centreY, 0.0);
            prepareSearchCloud(s, i);
        }
    }
};

// A trial's free-space figures from its two ways: the worse first, then each way.
std::array<double, 4> gsFreeFigures(const std::array<double, 2>& ways) {
    return {std::max(ways[0], ways[1]), ways[0], ways[1], 0.0};
}

// A pair's result with its two free-space ways, each a share of 15,000 points (-1: not measured).
BlockResult gsFreeResult(const std::array<double, 2>& ways, bool ok) {
    BlockResult r;
    r.ok = ok;
    r.freeSpace = {std::max(ways[0], ways[1]), ways[0], ways[1]};
    if (ways[0] >= 0.0) r.freeTested = {15000, 15000};
    return r;
}

WallStart gsStart(const glm::dmat4& pose, double score, double yaw, int32_t cell) {
    WallStart w;
    w.pose = pose;
    w.score = score;
    w.yawDeg = yaw;
    w.cellX = cell;
    return w;
}

}  // namespace
